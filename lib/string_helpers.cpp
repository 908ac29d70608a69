// Capacities in human units, escaping and unescaping, padded copies.
// Allocation-free; any context. The allocating helpers live in
// string_helpers_alloc.cpp.
#include <orvek/ctype.h>
#include <orvek/hexdump.h>
#include <orvek/kernel.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/string_helpers.h>

void string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf, int len)
{
	static const char *const units_10[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
	static const char *const units_2[] = {"B",   "KiB", "MiB", "GiB", "TiB",
					      "PiB", "EiB", "ZiB", "YiB"};
	static const char *const *const units_str[] = {units_10, units_2};
	static const unsigned int divisor[] = {1000, 1024};
	static const unsigned int rounding[] = {500, 50, 5};
	unsigned int u = units == STRING_UNITS_2 ? 1 : 0;
	unsigned int i = 0, j, remainder = 0;
	char tmp[12] = "";
	const char *unit;

	if (len <= 0)
		return;
	if (blk_size == 0)
		size = 0;
	if (size == 0)
		goto out;

	// Both factors below 2^32, so that their product cannot overflow.
	while (blk_size >> 32) {
		blk_size /= divisor[u];
		i++;
	}
	while (size >> 32) {
		size /= divisor[u];
		i++;
	}
	size *= blk_size;
	while (size >= divisor[u]) {
		remainder = (unsigned int)(size % divisor[u]);
		size /= divisor[u];
		i++;
	}

	// Three significant digits: j fraction digits after 1, 2 or 3 whole ones.
	j = 0;
	for (u64 sf_cap = size; sf_cap * 10 < 1000; sf_cap *= 10)
		j++;

	if (u == 1)
		remainder = (remainder * 1000) >> 10;
	remainder += rounding[j];
	if (remainder >= 1000) {
		remainder -= 1000;
		size += 1;
	}
	if (j) {
		snprintf(tmp, sizeof(tmp), ".%03u", remainder);
		tmp[j + 1] = '\0';
	}
out:
	unit = i < ARRAY_SIZE(units_2) ? units_str[u][i] : "UNK";
	snprintf(buf, (size_t)len, "%u%s %s", (unsigned int)size, tmp, unit);
}

namespace {

// Each decoder looks at the character after the backslash, writes one
// byte and advances *src on success; on failure nothing moves.
bool unescape_space(char **src, char **dst)
{
	char c;

	switch (**src) {
	case 'n': c = '\n'; break;
	case 't': c = '\t'; break;
	case 'r': c = '\r'; break;
	case 'v': c = '\v'; break;
	case 'f': c = '\f'; break;
	default: return false;
	}
	*(*dst)++ = c;
	++*src;
	return true;
}

// Up to three digits, but none once the value has reached 32, so that it
// stays within a byte.
bool unescape_octal(char **src, char **dst)
{
	char *p = *src;
	unsigned int num;

	if (!isodigit(*p))
		return false;
	num = (unsigned int)(*p++ & 7);
	while (num < 32 && isodigit(*p) && p - *src < 3) {
		num <<= 3;
		num += (unsigned int)(*p++ & 7);
	}
	*(*dst)++ = (char)num;
	*src = p;
	return true;
}

bool unescape_hex(char **src, char **dst)
{
	char *p = *src;
	int digit, num;

	if (*p++ != 'x')
		return false;
	num = digit = hex_to_bin((unsigned char)*p++);
	if (digit < 0)
		return false;
	digit = hex_to_bin((unsigned char)*p);
	if (digit >= 0) {
		p++;
		num = (num << 4) | digit;
	}
	*(*dst)++ = (char)num;
	*src = p;
	return true;
}

bool unescape_special(char **src, char **dst)
{
	char c;

	switch (**src) {
	case '\"': c = '\"'; break;
	case '\\': c = '\\'; break;
	case 'a': c = '\a'; break;
	case 'e': c = '\e'; break;
	default: return false;
	}
	*(*dst)++ = c;
	++*src;
	return true;
}

} // namespace

// The output never exceeds size - 1 bytes: an escape is only started with
// room for the two bytes an unrecognised one copies.
int string_unescape(char *src, char *dst, size_t size, unsigned int flags)
{
	char *out = dst;
	size_t room = size ? size - 1 : (size_t)-1;

	while (*src && room) {
		if (src[0] == '\\' && src[1] != '\0' && room >= 2) {
			src++;
			if (((flags & UNESCAPE_SPACE) && unescape_space(&src, &out)) ||
			    ((flags & UNESCAPE_OCTAL) && unescape_octal(&src, &out)) ||
			    ((flags & UNESCAPE_HEX) && unescape_hex(&src, &out)) ||
			    ((flags & UNESCAPE_SPECIAL) && unescape_special(&src, &out))) {
				room--;
				continue;
			}
			*out++ = '\\';
			room--;
		}
		*out++ = *src++;
		room--;
	}
	*out = '\0';
	return (int)(out - dst);
}

namespace {

// Writes only the first osz bytes; the count always advances. Indices,
// not pointers: dst may be NULL when the caller only measures.
struct escape_out {
	char *dst;
	size_t osz;
	size_t pos;

	void put(char c)
	{
		if (pos < osz)
			dst[pos] = c;
		++pos;
	}
};

bool escape_space(unsigned char c, escape_out &o)
{
	char to;

	switch (c) {
	case '\n': to = 'n'; break;
	case '\r': to = 'r'; break;
	case '\t': to = 't'; break;
	case '\v': to = 'v'; break;
	case '\f': to = 'f'; break;
	default: return false;
	}
	o.put('\\');
	o.put(to);
	return true;
}

bool escape_special(unsigned char c, escape_out &o)
{
	char to;

	switch (c) {
	case '\\': to = '\\'; break;
	case '\a': to = 'a'; break;
	case '\e': to = 'e'; break;
	case '"': to = '"'; break;
	default: return false;
	}
	o.put('\\');
	o.put(to);
	return true;
}

void escape_octal(unsigned char c, escape_out &o)
{
	o.put('\\');
	o.put((char)('0' + ((c >> 6) & 07)));
	o.put((char)('0' + ((c >> 3) & 07)));
	o.put((char)('0' + (c & 07)));
}

void escape_hex(unsigned char c, escape_out &o)
{
	o.put('\\');
	o.put('x');
	o.put(hex_asc_hi(c));
	o.put(hex_asc_lo(c));
}

} // namespace

int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only)
{
	escape_out o = {dst, dst ? osz : 0, 0};
	size_t only_len = only ? strlen(only) : 0;
	bool is_dict = only_len != 0;
	bool is_append = flags & ESCAPE_APPEND;

	while (isz--) {
		unsigned char c = (unsigned char)*src++;
		bool in_dict = is_dict && memchr(only, c, only_len);

		// Bytes outside a given set pass, unless the set only adds to
		// the classes.
		if (is_dict && !in_dict && !is_append) {
			o.put((char)c);
			continue;
		}
		// With append, the set's bytes are escaped even when the
		// pass-through rules would let them through.
		if (!(is_append && in_dict)) {
			if (((flags & ESCAPE_NAP) && isascii(c) && isprint(c)) ||
			    ((flags & ESCAPE_NP) && isprint(c)) || ((flags & ESCAPE_NA) && isascii(c))) {
				o.put((char)c);
				continue;
			}
		}
		if ((flags & ESCAPE_SPACE) && escape_space(c, o))
			continue;
		if ((flags & ESCAPE_SPECIAL) && escape_special(c, o))
			continue;
		if ((flags & ESCAPE_NULL) && c == '\0') {
			o.put('\\');
			o.put('0');
			continue;
		}
		if (flags & ESCAPE_OCTAL) {
			escape_octal(c, o);
			continue;
		}
		if (flags & ESCAPE_HEX) {
			escape_hex(c, o);
			continue;
		}
		o.put((char)c);
	}
	return (int)o.pos;
}

void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad)
{
	if (dest_len > count) {
		memcpy(dest, src, count);
		memset((char *)dest + count, pad, dest_len - count);
	} else {
		memcpy(dest, src, dest_len);
	}
}
