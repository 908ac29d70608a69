// Bytes to hexadecimal text and back, and hex-dump lines: an optional
// offset or address, the bytes in hexadecimal, then the bytes as text.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

enum {
	DUMP_PREFIX_NONE,
	DUMP_PREFIX_ADDRESS,
	DUMP_PREFIX_OFFSET,
};

__BEGIN_DECLS

// Digit tables, shared with the print engine.
extern const char hex_asc[];
extern const char hex_asc_upper[];

// 0-15 for an ASCII hexadecimal digit, else -1; no data-dependent branch.
int hex_to_bin(unsigned char ch);
// 2*count digits into count bytes; 0, or -EINVAL at the first bad pair
// (the bytes before it stay written).
[[nodiscard]] int hex2bin(u8 *dst, const char *src, size_t count);
// 2*count lower-case digits, unterminated; returns dst + 2*count.
char *bin2hex(char *dst, const void *src, size_t count);

// One row (at most rowsize bytes of buf) into linebuf, terminated. Returns
// the characters placed, or when linebuf is too small the characters a
// whole line needs.
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii);
// len bytes of buf as consecutive log lines at level (a KERN_* string).
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii);

__END_DECLS

#define hex_asc_lo(x) hex_asc[((x) & 0x0f)]
#define hex_asc_hi(x) hex_asc[((x) & 0xf0) >> 4]

static inline char *hex_byte_pack(char *buf, u8 byte)
{
	*buf++ = hex_asc_hi(byte);
	*buf++ = hex_asc_lo(byte);
	return buf;
}

static inline char *hex_byte_pack_upper(char *buf, u8 byte)
{
	*buf++ = hex_asc_upper[(byte & 0xf0) >> 4];
	*buf++ = hex_asc_upper[byte & 0x0f];
	return buf;
}
