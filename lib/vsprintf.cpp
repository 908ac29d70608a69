// The formatted-print engine: format decoding, number and string
// rendering, the bounded printers and the binary argument buffers; the
// "%p" renderers are in vsprintf_ptr.cpp. It keeps no state between calls
// apart from the once-only flags of its warnings, allocates nothing and
// runs in any context.
#include <orvek/ctype.h>
#include <orvek/err.h>
#include <orvek/hexdump.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

#include "vsprintf_internal.h"

using namespace vsprintf_impl;

namespace {

// The 100 two-digit pairs, units digit first, so that digits come out
// least significant first two at a time.
struct decpair_table {
	char d[200];
};

consteval decpair_table make_decpair()
{
	decpair_table t{};
	for (int n = 0; n < 100; n++) {
		t.d[2 * n] = (char)('0' + n % 10);
		t.d[2 * n + 1] = (char)('0' + n / 10);
	}
	return t;
}

constexpr decpair_table decpair = make_decpair();

inline char *put_pair(char *buf, unsigned int n)
{
	buf[0] = decpair.d[2 * n];
	buf[1] = decpair.d[2 * n + 1];
	return buf + 2;
}

// r < 10^8: its digits without leading zeros. Division by 100 is a
// reciprocal multiplication, exact over these ranges.
char *put_dec_trunc8(char *buf, unsigned int r)
{
	unsigned int q;

	if (r < 100)
		goto out_r;
	q = (unsigned int)((r * (u64)42949673) >> 32);
	buf = put_pair(buf, r - 100 * q);
	r = q;
	if (r < 100)
		goto out_r;
	q = (unsigned int)((r * (u64)42949673) >> 32);
	buf = put_pair(buf, r - 100 * q);
	r = q;
	if (r < 100)
		goto out_r;
	q = (r * 5243) >> 19;
	buf = put_pair(buf, r - 100 * q);
	r = q;
out_r:
	put_pair(buf, r);
	return buf + (r < 10 ? 1 : 2);
}

// r < 10^8: exactly eight digits, leading zeros included.
char *put_dec_full8(char *buf, unsigned int r)
{
	unsigned int q;

	q = (unsigned int)((r * (u64)42949673) >> 32);
	buf = put_pair(buf, r - 100 * q);
	r = q;
	q = (unsigned int)((r * (u64)42949673) >> 32);
	buf = put_pair(buf, r - 100 * q);
	r = q;
	q = (r * 5243) >> 19;
	buf = put_pair(buf, r - 100 * q);
	r = q;
	return put_pair(buf, r);
}

// n != 0; at most 20 digits, least significant first.
char *put_dec(char *buf, unsigned long long n)
{
	if (n >= 100000000) {
		unsigned long long q = n / 100000000;
		buf = put_dec_full8(buf, (unsigned int)(n - q * 100000000));
		n = q;
		if (n >= 100000000) {
			q = n / 100000000;
			buf = put_dec_full8(buf, (unsigned int)(n - q * 100000000));
			n = q;
		}
	}
	return put_dec_trunc8(buf, (unsigned int)n);
}

} // namespace

namespace vsprintf_impl {

char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec)
{
	char tmp[3 * sizeof(num)];
	char sign = 0;
	char locase = (char)(spec.flags & SMALL);
	bool need_pfx = (spec.flags & SPECIAL) && spec.base != 10;
	bool is_zero = num == 0;
	int field_width = spec.field_width;
	int precision = spec.precision;
	int i;

	if (spec.flags & LEFT)
		spec.flags &= ~ZEROPAD;
	if (spec.flags & SIGN) {
		if ((long long)num < 0) {
			sign = '-';
			num = -num;
			field_width--;
		} else if (spec.flags & PLUS) {
			sign = '+';
			field_width--;
		} else if (spec.flags & SPACE) {
			sign = ' ';
			field_width--;
		}
	}
	if (need_pfx) {
		if (spec.base == 16)
			field_width -= 2;
		else if (!is_zero)
			field_width--;
	}

	i = 0;
	if (num < spec.base) {
		tmp[i++] = hex_asc_upper[num] | locase;
	} else if (spec.base != 10) {
		unsigned int mask = spec.base - 1;
		unsigned int shift = spec.base == 16 ? 4 : 3;
		do {
			tmp[i++] = hex_asc_upper[num & mask] | locase;
			num >>= shift;
		} while (num);
	} else {
		i = (int)(put_dec(tmp, num) - tmp);
	}

	if (i > precision)
		precision = i;
	field_width -= precision;
	if (!(spec.flags & (ZEROPAD | LEFT)))
		while (--field_width >= 0)
			put_char(buf, end, ' ');
	if (sign)
		put_char(buf, end, sign);
	if (need_pfx) {
		if (spec.base == 16 || !is_zero)
			put_char(buf, end, '0');
		if (spec.base == 16)
			put_char(buf, end, (char)('X' | locase));
	}
	if (!(spec.flags & LEFT)) {
		char c = (char)(' ' + (spec.flags & ZEROPAD));
		while (--field_width >= 0)
			put_char(buf, end, c);
	}
	while (i <= --precision)
		put_char(buf, end, '0');
	while (--i >= 0)
		put_char(buf, end, tmp[i]);
	while (--field_width >= 0)
		put_char(buf, end, ' ');
	return buf;
}

// A zero-padded "0x" number of exactly size bytes' worth of digits.
char *special_hex_number(char *buf, char *end, unsigned long long num, int size)
{
	struct printf_spec spec;

	spec.type = FORMAT_TYPE_PTR;
	spec.field_width = 2 + 2 * size;
	spec.flags = SPECIAL | SMALL | ZEROPAD;
	spec.base = 16;
	spec.precision = -1;
	return number(buf, end, num, spec);
}

// Moves the len characters at buf right by spaces, keeping only what fits
// before end, and fills the gap with spaces.
static void move_right(char *buf, char *end, unsigned int len, unsigned int spaces)
{
	if (buf >= end)
		return;
	size_t size = (size_t)(end - buf);
	if (size <= spaces) {
		memset(buf, ' ', size);
		return;
	}
	if (len) {
		if (len > size - spaces)
			len = (unsigned int)(size - spaces);
		memmove(buf + spaces, buf, len);
	}
	memset(buf, ' ', spaces);
}

// n characters were just written, ending at buf; pads them to the field
// width with spaces on the side the spec asks for.
char *widen_string(char *buf, int n, char *end, struct printf_spec spec)
{
	if (likely(n >= spec.field_width))
		return buf;
	unsigned int spaces = (unsigned int)(spec.field_width - n);
	if (!(spec.flags & LEFT)) {
		move_right(buf - n, end, (unsigned int)n, spaces);
		return buf + spaces;
	}
	while (spaces--)
		put_char(buf, end, ' ');
	return buf;
}

char *string_nocheck(char *buf, char *end, const char *s, struct printf_spec spec)
{
	size_t lim = spec.precision < 0 ? (size_t)-1 : (size_t)spec.precision;
	int len = 0;

	while (lim--) {
		char c = *s++;
		if (!c)
			break;
		put_char(buf, end, c);
		++len;
	}
	return widen_string(buf, len, end, spec);
}

// Messages that stand in for an unprintable value: never cut shorter by
// a missing precision than a pointer's width.
char *error_string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	if (spec.precision == -1)
		spec.precision = 2 * sizeof(void *);
	return string_nocheck(buf, end, s, spec);
}

const char *check_pointer_msg(const void *ptr)
{
	if (!ptr)
		return "(null)";
	if ((unsigned long)ptr < 4096 || IS_ERR_VALUE(ptr))
		return "(efault)";
	return nullptr;
}

int check_pointer(char **buf, char *end, const void *ptr, struct printf_spec spec)
{
	const char *err_msg = check_pointer_msg(ptr);

	if (err_msg) {
		*buf = error_string(*buf, end, err_msg, spec);
		return -EFAULT;
	}
	return 0;
}

char *string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	if (check_pointer(&buf, end, s, spec))
		return buf;
	return string_nocheck(buf, end, s, spec);
}

// The pointer value in lower-case hex, zero-padded to 16 digits unless
// the format gave a width.
char *pointer_string(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	spec.base = 16;
	spec.flags |= SMALL;
	if (spec.field_width == -1) {
		spec.field_width = 2 * sizeof(ptr);
		spec.flags |= ZEROPAD;
	}
	return number(buf, end, (unsigned long)ptr, spec);
}

int skip_atoi(const char **s)
{
	unsigned int i = 0;

	do {
		i = i * 10 + (unsigned int)(*((*s)++) - '0');
	} while (isdigit(**s));
	return (int)i;
}

} // namespace vsprintf_impl

namespace {

void set_field_width(struct printf_spec *spec, int width)
{
	spec->field_width = width;
	if (WARN_ONCE(spec->field_width != width, "field width %d too large\n", width))
		spec->field_width = clamp(width, -FIELD_WIDTH_MAX, FIELD_WIDTH_MAX);
}

void set_precision(struct printf_spec *spec, int prec)
{
	spec->precision = prec;
	if (WARN_ONCE(spec->precision != prec, "precision %d too large\n", prec))
		spec->precision = clamp(prec, 0, PRECISION_MAX);
}

// Decodes the next piece of fmt into spec and returns the characters it
// consumed. A '*' returns early with type WIDTH or PRECISION; the caller
// fetches the argument and calls again to finish the conversion.
int format_decode(const char *fmt, struct printf_spec *spec)
{
	const char *start = fmt;
	char qualifier;

	if (spec->type == FORMAT_TYPE_WIDTH) {
		if (spec->field_width < 0) {
			spec->field_width = -spec->field_width;
			spec->flags |= LEFT;
		}
		spec->type = FORMAT_TYPE_NONE;
		goto precision;
	}
	if (spec->type == FORMAT_TYPE_PRECISION) {
		if (spec->precision < 0)
			spec->precision = 0;
		spec->type = FORMAT_TYPE_NONE;
		goto qualifier;
	}

	spec->type = FORMAT_TYPE_NONE;
	for (; *fmt; ++fmt)
		if (*fmt == '%')
			break;
	if (fmt != start || !*fmt)
		return (int)(fmt - start);

	spec->flags = 0;
	for (;;) {
		bool found = true;

		++fmt;
		switch (*fmt) {
		case '-': spec->flags |= LEFT; break;
		case '+': spec->flags |= PLUS; break;
		case ' ': spec->flags |= SPACE; break;
		case '#': spec->flags |= SPECIAL; break;
		case '0': spec->flags |= ZEROPAD; break;
		default: found = false;
		}
		if (!found)
			break;
	}

	spec->field_width = -1;
	if (isdigit(*fmt)) {
		spec->field_width = skip_atoi(&fmt);
	} else if (*fmt == '*') {
		spec->type = FORMAT_TYPE_WIDTH;
		return (int)(++fmt - start);
	}

precision:
	spec->precision = -1;
	if (*fmt == '.') {
		++fmt;
		if (isdigit(*fmt)) {
			spec->precision = skip_atoi(&fmt);
			if (spec->precision < 0)
				spec->precision = 0;
		} else if (*fmt == '*') {
			spec->type = FORMAT_TYPE_PRECISION;
			return (int)(++fmt - start);
		}
	}

qualifier:
	qualifier = 0;
	if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L' || *fmt == 'z' || *fmt == 't') {
		qualifier = *fmt++;
		if (qualifier == 'h' && *fmt == 'h') {
			qualifier = 'H';
			++fmt;
		} else if (qualifier == 'l' && *fmt == 'l') {
			qualifier = 'L';
			++fmt;
		}
	}

	spec->base = 10;
	switch (*fmt) {
	case 'c':
		spec->type = FORMAT_TYPE_CHAR;
		return (int)(++fmt - start);
	case 's':
		spec->type = FORMAT_TYPE_STR;
		return (int)(++fmt - start);
	case 'p':
		spec->type = FORMAT_TYPE_PTR;
		return (int)(++fmt - start);
	case '%':
		spec->type = FORMAT_TYPE_PERCENT_CHAR;
		return (int)(++fmt - start);
	case 'o':
		spec->base = 8;
		break;
	case 'x':
		spec->flags |= SMALL;
		[[fallthrough]];
	case 'X':
		spec->base = 16;
		break;
	case 'd':
	case 'i':
		spec->flags |= SIGN;
		break;
	case 'u':
		break;
	default:
		WARN_ONCE(true, "Please remove unsupported %%%c in format string\n", *fmt);
		spec->type = FORMAT_TYPE_INVALID;
		return (int)(fmt - start);
	}

	switch (qualifier) {
	case 'L':
		spec->type = FORMAT_TYPE_LONG_LONG;
		break;
	case 'l':
		spec->type = (spec->flags & SIGN) ? FORMAT_TYPE_LONG : FORMAT_TYPE_ULONG;
		break;
	case 'z':
		spec->type = FORMAT_TYPE_SIZE_T;
		break;
	case 't':
		spec->type = FORMAT_TYPE_PTRDIFF;
		break;
	case 'H':
		spec->type = (spec->flags & SIGN) ? FORMAT_TYPE_BYTE : FORMAT_TYPE_UBYTE;
		break;
	case 'h':
		spec->type = (spec->flags & SIGN) ? FORMAT_TYPE_SHORT : FORMAT_TYPE_USHORT;
		break;
	default:
		spec->type = (spec->flags & SIGN) ? FORMAT_TYPE_INT : FORMAT_TYPE_UINT;
		break;
	}
	return (int)(++fmt - start);
}

// Narrows an integer argument fetched at its promoted width to the width
// of its conversion; 64-bit types come through unchanged.
unsigned long long narrow_num(unsigned int type, unsigned long long v)
{
	switch (type) {
	case FORMAT_TYPE_UBYTE: return (unsigned char)v;
	case FORMAT_TYPE_BYTE: return (unsigned long long)(long long)(signed char)v;
	case FORMAT_TYPE_USHORT: return (unsigned short)v;
	case FORMAT_TYPE_SHORT: return (unsigned long long)(long long)(short)v;
	case FORMAT_TYPE_INT: return (unsigned long long)(long long)(int)v;
	case FORMAT_TYPE_UINT: return (unsigned int)v;
	default: return v;
	}
}

bool is_64bit_type(unsigned int type)
{
	switch (type) {
	case FORMAT_TYPE_LONG_LONG:
	case FORMAT_TYPE_ULONG:
	case FORMAT_TYPE_LONG:
	case FORMAT_TYPE_SIZE_T:
	case FORMAT_TYPE_PTRDIFF:
		return true;
	default:
		return false;
	}
}

// %c: the byte, padded with spaces on the side the spec asks for.
char *put_format_char(char *buf, char *end, char c, struct printf_spec spec)
{
	if (!(spec.flags & LEFT))
		while (--spec.field_width > 0)
			put_char(buf, end, ' ');
	put_char(buf, end, c);
	while (--spec.field_width > 0)
		put_char(buf, end, ' ');
	return buf;
}

char *copy_literal(char *buf, char *end, const char *text, int len)
{
	if (buf < end) {
		size_t copy = (size_t)len;
		if (copy > (size_t)(end - buf))
			copy = (size_t)(end - buf);
		memcpy(buf, text, copy);
	}
	return buf + len;
}

// end = buf + size, except that an end past the top of the address space
// becomes the highest address.
char *buffer_end(char *buf, size_t size)
{
	uintptr_t b = (uintptr_t)buf;

	if (b + size < b)
		return (char *)~(uintptr_t)0;
	return (char *)(b + size);
}

void terminate(char *buf, char *str, char *end)
{
	if (end == buf)
		return;
	if (str < end)
		*str = '\0';
	else
		end[-1] = '\0';
}

} // namespace

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	struct printf_spec spec = {};

	if (WARN_ONCE(size > (size_t)INT_MAX, "WARNING: vsnprintf with size %zu\n", size))
		return 0;

	char *str = buf;
	char *end = buffer_end(buf, size);

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = format_decode(fmt, &spec);

		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
			str = copy_literal(str, end, old_fmt, read);
			break;
		case FORMAT_TYPE_WIDTH:
			set_field_width(&spec, va_arg(args, int));
			break;
		case FORMAT_TYPE_PRECISION:
			set_precision(&spec, va_arg(args, int));
			break;
		case FORMAT_TYPE_CHAR:
			str = put_format_char(str, end, (char)(unsigned char)va_arg(args, int), spec);
			break;
		case FORMAT_TYPE_STR:
			str = string(str, end, va_arg(args, char *), spec);
			break;
		case FORMAT_TYPE_PTR:
			str = pointer(fmt, str, end, va_arg(args, void *), spec);
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			put_char(str, end, '%');
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		default: {
			unsigned long long num;
			if (is_64bit_type(spec.type))
				num = va_arg(args, unsigned long long);
			else
				num = narrow_num(spec.type, va_arg(args, unsigned int));
			str = number(str, end, num, spec);
			break;
		}
		}
	}
out:
	terminate(buf, str, end);
	return (int)(str - buf);
}

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int i = vsnprintf(buf, size, fmt, args);

	if (likely((size_t)i < size))
		return i;
	if (size != 0)
		return (int)(size - 1);
	return 0;
}

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, INT_MAX, fmt, args);
}

int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsnprintf(buf, INT_MAX, fmt, args);
	va_end(args);
	return i;
}

int num_to_str(char *buf, int size, unsigned long long num, unsigned int width)
{
	char tmp[sizeof(num) * 3];
	int len;

	if (num <= 9) {
		tmp[0] = (char)('0' + num);
		len = 1;
	} else {
		len = (int)(put_dec(tmp, num) - tmp);
	}
	if (size < 0 || len > size || width > (unsigned int)size)
		return 0;

	unsigned int pad = width > (unsigned int)len ? width - (unsigned int)len : 0;
	for (unsigned int i = 0; i < pad; i++)
		buf[i] = ' ';
	for (int i = 0; i < len; i++)
		buf[pad + (unsigned int)i] = tmp[len - i - 1];
	return len + (int)pad;
}

// Binary argument buffers. Arguments follow one another in format order,
// little-endian: 8-byte values 4-byte aligned, smaller ones aligned to
// their size (1-byte ones unaligned), strings inline with their NUL.

namespace {

inline size_t align_up(size_t off, size_t a)
{
	return (off + a - 1) & ~(a - 1);
}

// Pointer conversions whose renderer reads only the pointer value: the
// value is stored and the rendering happens in bstr_printf.
bool ptr_stored_as_value(char c)
{
	switch (c) {
	case 'S': case 's': case 'x': case 'K': case 'e':
		return true;
	default:
		return !isalnum(c);
	}
}

struct bin_writer {
	char *base;
	size_t size;
	size_t off;

	void put(const void *v, size_t len, size_t align)
	{
		off = align_up(off, align);
		if (off + len <= size)
			memcpy(base + off, v, len);
		off += len;
	}
};

struct bin_reader {
	const char *p;

	template <typename T>
	T get(size_t align)
	{
		T v;
		p = (const char *)align_up((uintptr_t)p, align);
		memcpy(&v, p, sizeof(T));
		p += sizeof(T);
		return v;
	}
};

size_t bin_size_of(unsigned int type)
{
	switch (type) {
	case FORMAT_TYPE_UBYTE:
	case FORMAT_TYPE_BYTE:
		return 1;
	case FORMAT_TYPE_USHORT:
	case FORMAT_TYPE_SHORT:
		return 2;
	default:
		return is_64bit_type(type) ? 8 : 4;
	}
}

} // namespace

int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args)
{
	struct printf_spec spec = {};
	bin_writer w = {(char *)bin_buf, size * sizeof(u32), 0};

	while (*fmt) {
		int read = format_decode(fmt, &spec);

		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
		case FORMAT_TYPE_PERCENT_CHAR:
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		case FORMAT_TYPE_WIDTH:
		case FORMAT_TYPE_PRECISION: {
			int v = va_arg(args, int);
			w.put(&v, 4, 4);
			// Pointer texts rendered now need the width.
			if (*fmt == 'p')
				set_field_width(&spec, v);
			break;
		}
		case FORMAT_TYPE_CHAR: {
			char c = (char)va_arg(args, int);
			w.put(&c, 1, 1);
			break;
		}
		case FORMAT_TYPE_STR: {
			const char *s = va_arg(args, const char *);
			const char *err_msg = check_pointer_msg(s);
			if (err_msg)
				s = err_msg;
			size_t len = strlen(s) + 1;
			if (w.off + len < w.size)
				memcpy(w.base + w.off, s, len);
			w.off += len;
			break;
		}
		case FORMAT_TYPE_PTR: {
			void *ptr = va_arg(args, void *);
			if (ptr_stored_as_value(*fmt)) {
				w.put(&ptr, 8, 4);
			} else {
				// Objects behind the pointer may be gone by the time
				// the buffer is rendered: render them now.
				char *start = w.base + w.off;
				char *end = w.base + w.size;
				char *pos = pointer(fmt, start, end, ptr, spec);
				w.off += (size_t)(pos - start);
				if (w.off < w.size)
					w.base[w.off] = '\0';
				else if (w.size)
					w.base[w.size - 1] = '\0';
				w.off++;
			}
			while (isalnum(*fmt))
				fmt++;
			break;
		}
		default: {
			size_t len = bin_size_of(spec.type);
			if (len == 8) {
				unsigned long long v = va_arg(args, unsigned long long);
				w.put(&v, 8, 4);
			} else {
				unsigned int v = va_arg(args, unsigned int);
				w.put(&v, len, len);
			}
			break;
		}
		}
	}
out:
	return (int)(align_up(w.off, sizeof(u32)) / sizeof(u32));
}

int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int ret = vbin_printf(bin_buf, size, fmt, args);
	va_end(args);
	return ret;
}

int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf)
{
	struct printf_spec spec = {};
	bin_reader r = {(const char *)bin_buf};

	if (WARN_ONCE(size > (size_t)INT_MAX, "WARNING: bstr_printf with size %zu\n", size))
		return 0;

	char *str = buf;
	char *end = buffer_end(buf, size);

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = format_decode(fmt, &spec);

		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
			str = copy_literal(str, end, old_fmt, read);
			break;
		case FORMAT_TYPE_WIDTH:
			set_field_width(&spec, r.get<int>(4));
			break;
		case FORMAT_TYPE_PRECISION:
			set_precision(&spec, r.get<int>(4));
			break;
		case FORMAT_TYPE_CHAR:
			str = put_format_char(str, end, r.get<char>(1), spec);
			break;
		case FORMAT_TYPE_STR: {
			const char *s = r.p;
			r.p += strlen(s) + 1;
			str = string(str, end, s, spec);
			break;
		}
		case FORMAT_TYPE_PTR:
			if (ptr_stored_as_value(*fmt)) {
				str = pointer(fmt, str, end, r.get<void *>(4), spec);
			} else {
				// Rendered by vbin_printf: copied as far as there is
				// room, always counted and always skipped.
				int len = (int)strlen(r.p);
				str = copy_literal(str, end, r.p, len);
				r.p += len + 1;
			}
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			put_char(str, end, '%');
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		default: {
			unsigned long long num;
			switch (bin_size_of(spec.type)) {
			case 1: num = r.get<u8>(1); break;
			case 2: num = r.get<u16>(2); break;
			case 4: num = r.get<u32>(4); break;
			default: num = r.get<u64>(4); break;
			}
			str = number(str, end, narrow_num(spec.type, num), spec);
			break;
		}
		}
	}
out:
	terminate(buf, str, end);
	return (int)(str - buf);
}
