// Text utilities: capacities in human units, C-style escaping and
// unescaping, printable copies of untrusted strings, arrays of numbered
// names, padding copies and integer lists from user space.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/types.h>

enum string_size_units {
	STRING_UNITS_10, // powers of 1000: B, kB, MB...
	STRING_UNITS_2,	 // powers of 1024: B, KiB, MiB...
};

// string_unescape classes.
#define UNESCAPE_SPACE 0x01   // \n \t \r \v \f
#define UNESCAPE_OCTAL 0x02   // \NNN
#define UNESCAPE_HEX 0x04     // \xHH
#define UNESCAPE_SPECIAL 0x08 // \" \\ \a \e
#define UNESCAPE_ANY (UNESCAPE_SPACE | UNESCAPE_OCTAL | UNESCAPE_HEX | UNESCAPE_SPECIAL)

// string_escape_mem classes and pass-through rules.
#define ESCAPE_SPACE 0x01
#define ESCAPE_SPECIAL 0x02
#define ESCAPE_NULL 0x04
#define ESCAPE_OCTAL 0x08
#define ESCAPE_ANY (ESCAPE_SPACE | ESCAPE_OCTAL | ESCAPE_SPECIAL | ESCAPE_NULL)
#define ESCAPE_NP 0x10 // pass printable bytes (0xA0-0xFF included) through
#define ESCAPE_ANY_NP (ESCAPE_ANY | ESCAPE_NP)
#define ESCAPE_HEX 0x20
#define ESCAPE_NA 0x40	 // pass 7-bit bytes through
#define ESCAPE_NAP 0x80	 // pass 7-bit printable bytes through
#define ESCAPE_APPEND 0x100 // escape the bytes of `only` in addition to the classes

__BEGIN_DECLS

// size * blk_size as "4.00 MiB" into buf (at most len bytes).
void string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf, int len);

// Decodes the escapes of the classes in flags from src into dst (size
// bytes with the terminator; 0: unbounded); src and dst may coincide.
// Returns the length written, terminator excluded.
int string_unescape(char *src, char *dst, size_t size, unsigned int flags);

// Escapes isz bytes into at most osz bytes of dst, unterminated; returns
// the full output length. dst may be NULL with osz 0 to measure.
int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only);

// Allocated copy in which form feed, newline, carriage return, tab,
// vertical tab, bell, escape, backslash and double quote become "\xHH".
char *kstrdup_quotable(const char *src, gfp_t gfp);

// prefix-0 .. prefix-(n-1) and a final NULL; NULL on failure.
char **kasprintf_strarray(gfp_t gfp, const char *prefix, size_t n);
void kfree_strarray(char **array, size_t n);

// Copies count bytes and pads dest up to dest_len with pad; never writes
// more than dest_len bytes.
void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad);

// Integers and ranges ("1,3-5") from count user bytes: 0 with *array =
// {n, v1..vn} (free with kfree), -ENOENT for none, -ENOMEM, or the copy's
// error.
int parse_int_array_user(const char *from, size_t count, int **array);

__END_DECLS

static inline int string_unescape_inplace(char *buf, unsigned int flags)
{
	return string_unescape(buf, buf, 0, flags);
}

static inline int string_unescape_any(char *src, char *dst, size_t size)
{
	return string_unescape(src, dst, size, UNESCAPE_ANY);
}

static inline int string_escape_str(const char *src, char *dst, size_t sz, unsigned int flags,
				    const char *only)
{
	return string_escape_mem(src, __builtin_strlen(src), dst, sz, flags, only);
}
