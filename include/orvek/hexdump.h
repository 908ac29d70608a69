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

#ifdef __cplusplus
#include <orvek/kernel.h>
#include <orvek/sprintf.h>

// The rows of a hex dump (rowsize 16 or 32; anything else is 16), each
// handed to emit(row prefix, row text): the prefix is the row's address
// or offset and ": " as prefix_type asks, or empty. Stops at the first
// non-zero result of emit and returns it; 0 when every row went out.
template <typename Emit>
int hex_dump_rows(int prefix_type, int rowsize, int groupsize, const void *buf, size_t len, bool ascii,
		  Emit emit)
{
	const u8 *ptr = (const u8 *)buf;
	// 32 bytes in groups of 1 with the ASCII column: 32 * 3 + 2 + 32 + 1.
	char linebuf[32 * 3 + 2 + 32 + 1];
	char prefix[2 + 16 + 2 + 1];

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	for (size_t i = 0; i < len; i += (size_t)rowsize) {
		hex_dump_to_buffer(ptr + i, min(len - i, (size_t)rowsize), rowsize, groupsize, linebuf,
				   sizeof(linebuf), ascii);
		prefix[0] = '\0';
		if (prefix_type == DUMP_PREFIX_ADDRESS)
			snprintf(prefix, sizeof(prefix), "%p: ", (const void *)(ptr + i));
		else if (prefix_type == DUMP_PREFIX_OFFSET)
			snprintf(prefix, sizeof(prefix), "%.8x: ", (unsigned int)i);
		int ret = emit(prefix, linebuf);
		if (ret)
			return ret;
	}
	return 0;
}
#endif
