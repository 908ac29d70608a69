// Option tokens: matching option text against pattern tables, and the
// converters of the captured pieces.
#include <orvek/ctype.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>
#include <orvek/parser.h>
#include <orvek/slab.h>
#include <orvek/string.h>

// Reads a number at s as the lenient reader does and returns where it
// stopped, or null when it read no digit: a lone sign or a "0x" prefix
// with nothing behind it is no number.
static char *read_number(char *s, unsigned int base, bool is_signed)
{
	char *end;
	const char *digits = s;

	if (is_signed) {
		simple_strtol(s, &end, base);
		if (*digits == '-')
			digits++;
	} else {
		simple_strtoul(s, &end, base);
	}
	digits = _parse_integer_fixup_radix(digits, &base);
	return end > digits ? end : nullptr;
}

// Matches the whole of s against one pattern, capturing into args.
static bool match_one(char *s, const char *p, substring_t args[])
{
	int argc = 0;

	if (!p)
		return true;

	for (;;) {
		long len = -1;
		const char *meta = strchr(p, '%');

		if (!meta)
			return strcmp(p, s) == 0;
		if (strncmp(p, s, (size_t)(meta - p)))
			return false;
		s += meta - p;
		p = meta + 1;

		if (isdigit(*p)) {
			len = (long)simple_strtoul(p, (char **)&p, 10);
		} else if (*p == '%') {
			if (*s++ != '%')
				return false;
			p++;
			continue;
		}

		if (argc >= MAX_OPT_ARGS)
			return false;
		args[argc].from = s;
		switch (*p++) {
		case 's': {
			size_t str_len = strlen(s);
			if (str_len == 0)
				return false;
			if (len == -1 || (size_t)len > str_len)
				len = (long)str_len;
			args[argc].to = s + len;
			break;
		}
		case 'd':
			args[argc].to = read_number(s, 0, true);
			break;
		case 'u':
			args[argc].to = read_number(s, 0, false);
			break;
		case 'o':
			args[argc].to = read_number(s, 8, false);
			break;
		case 'x':
			args[argc].to = read_number(s, 16, false);
			break;
		default:
			return false;
		}
		if (!args[argc].to)
			return false;
		s = args[argc].to;
		argc++;
	}
}

int match_token(char *s, const match_table_t table, substring_t args[])
{
	const struct match_token *p;

	for (p = table; !match_one(s, p->pattern, args); p++)
		;
	return p->token;
}

static int match_number(substring_t *s, int *result, unsigned int base)
{
	char *buf = match_strdup(s);
	int ret = 0;

	if (!buf)
		return -ENOMEM;
	char *end = read_number(buf, base, true);
	if (!end) {
		ret = -EINVAL;
	} else {
		long val = simple_strtol(buf, nullptr, base);
		if (val < (long)INT_MIN || val > (long)INT_MAX)
			ret = -ERANGE;
		else
			*result = (int)val;
	}
	kfree(buf);
	return ret;
}

int match_int(substring_t *s, int *result)
{
	return match_number(s, result, 0);
}

int match_octal(substring_t *s, int *result)
{
	return match_number(s, result, 8);
}

int match_hex(substring_t *s, int *result)
{
	return match_number(s, result, 16);
}

int match_uint(substring_t *s, unsigned int *result)
{
	char *buf = match_strdup(s);

	if (!buf)
		return -ENOMEM;
	int ret = kstrtouint(buf, 10, result);
	kfree(buf);
	return ret;
}

int match_u64(substring_t *s, u64 *result)
{
	char *buf = match_strdup(s);

	if (!buf)
		return -ENOMEM;
	unsigned long long val;
	int ret = kstrtoull(buf, 0, &val);
	if (!ret)
		*result = val;
	kfree(buf);
	return ret;
}

bool match_wildcard(const char *pattern, const char *str)
{
	const char *s = str;
	const char *p = pattern;
	bool star = false;

	while (*s) {
		switch (*p) {
		case '?':
			s++;
			p++;
			break;
		case '*':
			star = true;
			str = s;
			if (!*++p)
				return true;
			pattern = p;
			break;
		default:
			if (*s == *p) {
				s++;
				p++;
			} else {
				if (!star)
					return false;
				str++;
				s = str;
				p = pattern;
			}
			break;
		}
	}
	if (*p == '*')
		++p;
	return !*p;
}

size_t match_strlcpy(char *dest, const substring_t *src, size_t size)
{
	size_t ret = (size_t)(src->to - src->from);

	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src->from, len);
		dest[len] = '\0';
	}
	return ret;
}

char *match_strdup(const substring_t *s)
{
	return kmemdup_nul(s->from, (size_t)(s->to - s->from), GFP_KERNEL);
}
