// Text to integer: the shared radix fix-up and digit loop, the strict
// kstrto* parsers and the lenient simple_strto* parsers.
#include <orvek/ctype.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>

const char *_parse_integer_fixup_radix(const char *s, unsigned int *base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			if (_tolower(s[1]) == 'x' && isxdigit(s[2]))
				*base = 16;
			else
				*base = 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && s[0] == '0' && _tolower(s[1]) == 'x')
		s += 2;
	return s;
}

// Returns the number of digits consumed with KSTRTOX_OVERFLOW set when the
// value did not fit; the stored value then wrapped modulo 2^64.
unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *p,
				  size_t max_chars)
{
	unsigned long long res = 0;
	unsigned int rv = 0;

	while (max_chars--) {
		unsigned int c = (unsigned char)*s;
		unsigned int lc = c | 0x20;
		unsigned int val;

		if (c >= '0' && c <= '9')
			val = c - '0';
		else if (lc >= 'a' && lc <= 'f')
			val = lc - 'a' + 10;
		else
			break;
		if (val >= base)
			break;
		// The division is needed only once the value is large enough
		// that one more digit might overflow.
		if (unlikely(res & (~0ULL << 60))) {
			if (res > (~0ULL - val) / base)
				rv |= KSTRTOX_OVERFLOW;
		}
		res = res * base + val;
		rv++;
		s++;
	}
	*p = res;
	return rv;
}

unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *p)
{
	return _parse_integer_limit(s, base, p, INT_MAX);
}

static int _kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	unsigned long long v;
	unsigned int rv;

	s = _parse_integer_fixup_radix(s, &base);
	rv = _parse_integer(s, base, &v);
	if (rv & KSTRTOX_OVERFLOW)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = v;
	return 0;
}

int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	if (s[0] == '+')
		s++;
	return _kstrtoull(s, base, res);
}

int kstrtoll(const char *s, unsigned int base, long long *res)
{
	unsigned long long tmp;
	int rv;

	if (s[0] == '-') {
		rv = _kstrtoull(s + 1, base, &tmp);
		if (rv < 0)
			return rv;
		if ((long long)-tmp > 0)
			return -ERANGE;
		*res = (long long)(0ULL - tmp);
	} else {
		rv = kstrtoull(s, base, &tmp);
		if (rv < 0)
			return rv;
		if ((long long)tmp < 0)
			return -ERANGE;
		*res = (long long)tmp;
	}
	return 0;
}

int _kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	unsigned long long tmp;
	int rv = kstrtoull(s, base, &tmp);

	if (rv < 0)
		return rv;
	*res = tmp;
	return 0;
}

int _kstrtol(const char *s, unsigned int base, long *res)
{
	long long tmp;
	int rv = kstrtoll(s, base, &tmp);

	if (rv < 0)
		return rv;
	*res = tmp;
	return 0;
}

// The narrower forms parse at full width, then check that the value
// survives the conversion to the result type unchanged.
template <typename T>
static int kstrto_unsigned(const char *s, unsigned int base, T *res)
{
	unsigned long long tmp;
	int rv = kstrtoull(s, base, &tmp);

	if (rv < 0)
		return rv;
	if (tmp != (T)tmp)
		return -ERANGE;
	*res = (T)tmp;
	return 0;
}

template <typename T>
static int kstrto_signed(const char *s, unsigned int base, T *res)
{
	long long tmp;
	int rv = kstrtoll(s, base, &tmp);

	if (rv < 0)
		return rv;
	if (tmp != (T)tmp)
		return -ERANGE;
	*res = (T)tmp;
	return 0;
}

int kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
	return kstrto_unsigned(s, base, res);
}

int kstrtoint(const char *s, unsigned int base, int *res)
{
	return kstrto_signed(s, base, res);
}

int kstrtou16(const char *s, unsigned int base, u16 *res)
{
	return kstrto_unsigned(s, base, res);
}

int kstrtos16(const char *s, unsigned int base, s16 *res)
{
	return kstrto_signed(s, base, res);
}

int kstrtou8(const char *s, unsigned int base, u8 *res)
{
	return kstrto_unsigned(s, base, res);
}

int kstrtos8(const char *s, unsigned int base, s8 *res)
{
	return kstrto_signed(s, base, res);
}

int kstrtobool(const char *s, bool *res)
{
	if (!s)
		return -EINVAL;

	switch (s[0]) {
	case 'y': case 'Y': case 't': case 'T': case '1':
		*res = true;
		return 0;
	case 'n': case 'N': case 'f': case 'F': case '0':
		*res = false;
		return 0;
	case 'o': case 'O':
		switch (s[1]) {
		case 'n': case 'N':
			*res = true;
			return 0;
		case 'f': case 'F':
			*res = false;
			return 0;
		default:
			break;
		}
		break;
	default:
		break;
	}
	return -EINVAL;
}

unsigned long long simple_strntoull(const char *s, size_t max_chars, char **endp, unsigned int base)
{
	unsigned long long result = 0;
	const char *cp = _parse_integer_fixup_radix(s, &base);
	size_t prefix_chars = (size_t)(cp - s);

	if (prefix_chars < max_chars) {
		unsigned int rv = _parse_integer_limit(cp, base, &result, max_chars - prefix_chars);
		cp += rv & ~KSTRTOX_OVERFLOW;
	} else {
		cp = s + max_chars;
	}
	if (endp)
		*endp = (char *)cp;
	return result;
}

unsigned long long simple_strtoull(const char *s, char **endp, unsigned int base)
{
	return simple_strntoull(s, INT_MAX, endp, base);
}

unsigned long simple_strtoul(const char *s, char **endp, unsigned int base)
{
	return simple_strtoull(s, endp, base);
}

long simple_strtol(const char *s, char **endp, unsigned int base)
{
	if (*s == '-')
		return -(long)simple_strtoull(s + 1, endp, base);
	return (long)simple_strtoull(s, endp, base);
}

// A '-' takes one of the max_chars; with max_chars 0 there is no room for
// it, and the whole is handed to the unsigned reader, which reads nothing.
long long simple_strntoll(const char *s, size_t max_chars, char **endp, unsigned int base)
{
	// Negated as unsigned: "-9223372036854775808" must not overflow.
	if (*s == '-' && max_chars > 0)
		return (long long)(0ULL - simple_strntoull(s + 1, max_chars - 1, endp, base));
	return (long long)simple_strntoull(s, max_chars, endp, base);
}

long long simple_strtoll(const char *s, char **endp, unsigned int base)
{
	return simple_strntoll(s, INT_MAX, endp, base);
}
