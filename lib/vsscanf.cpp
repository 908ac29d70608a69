// Formatted scanning. Allocation-free; any context. Classes come from the
// kernel's own table, so white space includes 0xA0.
#include <orvek/ctype.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>
#include <orvek/sscanf.h>
#include <orvek/string.h>

#include "vsprintf_internal.h"

namespace {

// A set of byte values for "%[".
struct byte_set {
	unsigned long bits[256 / BITS_PER_LONG];

	void add(unsigned char c) { bits[c / BITS_PER_LONG] |= 1UL << (c % BITS_PER_LONG); }
	bool has(unsigned char c) const { return (bits[c / BITS_PER_LONG] >> (c % BITS_PER_LONG)) & 1; }
	void complement()
	{
		for (unsigned long &w : bits)
			w = ~w;
	}
	void remove(unsigned char c) { bits[c / BITS_PER_LONG] &= ~(1UL << (c % BITS_PER_LONG)); }
};

bool digit_fits_base(char digit, unsigned int base)
{
	if (!digit)
		return false;
	if (base == 16)
		return isxdigit(digit);
	if (!isdigit(digit))
		return false;
	return base != 8 || digit <= '7';
}

} // namespace

int vsscanf(const char *buf, const char *fmt, va_list args)
{
	const char *str = buf;
	int num = 0;

	while (*fmt) {
		// White space in the format matches any amount, none included.
		if (isspace(*fmt)) {
			fmt = skip_spaces(++fmt);
			str = skip_spaces(str);
		}

		// Anything else that is not a conversion must match exactly.
		if (*fmt != '%' && *fmt) {
			if (*fmt++ != *str++)
				break;
			continue;
		}
		if (!*fmt)
			break;
		++fmt;

		// "%*": skip a field up to the next white space in both.
		if (*fmt == '*') {
			if (!*str)
				break;
			while (!isspace(*fmt) && *fmt != '%' && *fmt) {
				if (*fmt == '[')
					return num;
				fmt++;
			}
			while (!isspace(*str) && *str)
				str++;
			continue;
		}

		s16 field_width = -1;
		if (isdigit(*fmt)) {
			field_width = (s16)vsprintf_impl::skip_atoi(&fmt);
			if (field_width <= 0)
				break;
		}

		// 'H' stands for "hh", 'L' for "ll" (and 'L' alone).
		char qualifier = 0;
		if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L' || *fmt == 'z') {
			qualifier = *fmt++;
			if (qualifier == *fmt) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}
		if (!*fmt)
			break;

		if (*fmt == 'n') {
			*va_arg(args, int *) = (int)(str - buf);
			++fmt;
			continue;
		}
		if (!*str)
			break;

		unsigned int base = 10;
		bool is_sign = false;

		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = 1;
			do {
				*s++ = *str++;
			} while (--field_width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = SHRT_MAX;
			str = skip_spaces(str);
			while (*str && !isspace(*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case '[': {
			char *s = va_arg(args, char *);
			byte_set set = {};
			unsigned int len = 0;
			bool negate = *fmt == '^';

			if (field_width == -1)
				return num;
			if (negate)
				++fmt;
			for (; *fmt && *fmt != ']'; ++fmt, ++len)
				set.add((unsigned char)*fmt);
			if (!*fmt || !len)
				return num;
			++fmt;
			if (negate) {
				set.complement();
				set.remove(0);
			}
			if (!set.has((unsigned char)*str))
				return num;
			while (set.has((unsigned char)*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			++num;
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			[[fallthrough]];
		case 'd':
			is_sign = true;
			[[fallthrough]];
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				return num;
			continue;
		default:
			return num;
		}

		str = skip_spaces(str);
		char digit = *str;
		if (is_sign && digit == '-') {
			if (field_width == 1)
				break;
			digit = str[1];
		}
		if (!digit_fits_base(digit, base))
			break;

		size_t max_chars = field_width >= 0 ? (size_t)field_width : (size_t)INT_MAX;
		char *next;
		unsigned long long val;
		if (is_sign)
			val = (unsigned long long)simple_strntoll(str, max_chars, &next, base);
		else
			val = simple_strntoull(str, max_chars, &next, base);

		switch (qualifier) {
		case 'H':
			if (is_sign)
				*va_arg(args, signed char *) = (signed char)val;
			else
				*va_arg(args, unsigned char *) = (unsigned char)val;
			break;
		case 'h':
			if (is_sign)
				*va_arg(args, short *) = (short)val;
			else
				*va_arg(args, unsigned short *) = (unsigned short)val;
			break;
		case 'l':
			if (is_sign)
				*va_arg(args, long *) = (long)val;
			else
				*va_arg(args, unsigned long *) = (unsigned long)val;
			break;
		case 'L':
			if (is_sign)
				*va_arg(args, long long *) = (long long)val;
			else
				*va_arg(args, unsigned long long *) = val;
			break;
		case 'z':
			*va_arg(args, size_t *) = (size_t)val;
			break;
		default:
			if (is_sign)
				*va_arg(args, int *) = (int)val;
			else
				*va_arg(args, unsigned int *) = (unsigned int)val;
			break;
		}
		num++;
		str = next;
	}
	return num;
}

int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsscanf(buf, fmt, args);
	va_end(args);
	return i;
}
