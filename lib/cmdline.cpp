// Boot-option text: integers, integer lists with ranges, sizes, flag
// lists and name/value parameters. Nothing here allocates or fails; a
// malformed text ends the parse at the first byte that does not fit.
#include <orvek/cmdline.h>
#include <orvek/ctype.h>
#include <orvek/kstrtox.h>
#include <orvek/string.h>

// A position left unchanged when no digit follows: a lone '-' is not
// consumed either.
int get_option(char **str, int *pint)
{
	char *start = *str;
	char *cur = start;
	int value;

	if (!cur || !*cur)
		return 0;
	if (*cur == '-')
		value = (int)-simple_strtoull(++cur, str, 0);
	else
		value = (int)simple_strtoull(cur, str, 0);
	if (pint)
		*pint = value;
	if (cur == *str) {
		*str = start;
		return 0;
	}
	if (**str == ',') {
		(*str)++;
		return 2;
	}
	if (**str == '-')
		return 3;
	return 1;
}

// *str is at the '-' of a range whose lower bound is *pint: fills up to n
// slots from pint on with the bound and its successors below the upper
// bound, and returns upper minus lower. The upper bound is left unread.
static int get_range(char **str, int *pint, int n)
{
	(*str)++;
	int upper = (int)simple_strtol(*str, nullptr, 0);
	int inc_counter = upper - *pint;

	for (int x = *pint; n && x < upper; x++, n--)
		*pint++ = x;
	return inc_counter;
}

char *get_options(const char *str, int nints, int *ints)
{
	bool validate = nints == 0;
	int i = 1;

	while (i < nints || validate) {
		int *pint = validate ? ints : ints + i;
		int res = get_option((char **)&str, pint);

		if (res == 0)
			break;
		if (res == 3) {
			int n = validate ? 0 : nints - i;
			int range_nums = get_range((char **)&str, pint, n);
			if (range_nums < 0)
				break;
			// The upper bound is read again as the next integer.
			i += range_nums - 1;
		}
		i++;
		if (res == 1)
			break;
	}
	// A range cut short by the end of the array counts only what it
	// stored.
	ints[0] = (nints && i - 1 > nints - 1) ? nints - 1 : i - 1;
	return (char *)str;
}

unsigned long long memparse(const char *ptr, char **retptr)
{
	char *endptr;
	unsigned long long ret = simple_strtoull(ptr, &endptr, 0);

	switch (*endptr) {
	case 'E':
	case 'e':
		ret <<= 10;
		[[fallthrough]];
	case 'P':
	case 'p':
		ret <<= 10;
		[[fallthrough]];
	case 'T':
	case 't':
		ret <<= 10;
		[[fallthrough]];
	case 'G':
	case 'g':
		ret <<= 10;
		[[fallthrough]];
	case 'M':
	case 'm':
		ret <<= 10;
		[[fallthrough]];
	case 'K':
	case 'k':
		ret <<= 10;
		endptr++;
		break;
	default:
		break;
	}
	if (retptr)
		*retptr = endptr;
	return ret;
}

bool parse_option_str(const char *str, const char *option)
{
	size_t len = strlen(option);

	while (*str) {
		if (!strncmp(str, option, len)) {
			str += len;
			if (!*str || *str == ',')
				return true;
		}
		while (*str && *str != ',')
			str++;
		if (*str == ',')
			str++;
	}
	return false;
}

char *next_arg(char *args, char **param, char **val)
{
	unsigned int i, equals = 0;
	bool in_quote = false, quoted = false;

	if (*args == '"') {
		args++;
		in_quote = true;
		quoted = true;
	}

	for (i = 0; args[i]; i++) {
		if (isspace(args[i]) && !in_quote)
			break;
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		args[equals] = '\0';
		*val = args + equals + 1;
		// The quotes are not part of the value.
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';

	if (args[i]) {
		args[i] = '\0';
		args += i + 1;
	} else {
		args += i;
	}
	return skip_spaces(args);
}
