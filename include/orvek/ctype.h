// Byte classification and case mapping. There is no locale: every byte is
// classified through the one 256-entry table _ctype (ISO 8859-1), so the
// bytes 0xA0-0xFF have classes too.
#pragma once

#include <orvek/compiler.h>

#define _U 0x01  // upper-case letter
#define _L 0x02  // lower-case letter
#define _D 0x04  // decimal digit
#define _C 0x08  // control character
#define _P 0x10  // punctuation
#define _S 0x20  // white space
#define _X 0x40  // hexadecimal letter (A-F, a-f; digits carry _D)
#define _SP 0x80 // hard space (0x20 and 0xA0)

__BEGIN_DECLS
extern const unsigned char _ctype[256];
__END_DECLS

static inline unsigned char __ismask(int c)
{
	return _ctype[(unsigned char)c];
}

static inline int isalnum(int c) { return (__ismask(c) & (_U | _L | _D)) != 0; }
static inline int isalpha(int c) { return (__ismask(c) & (_U | _L)) != 0; }
static inline int iscntrl(int c) { return (__ismask(c) & _C) != 0; }
static inline int isdigit(int c) { return (__ismask(c) & _D) != 0; }
static inline int isgraph(int c) { return (__ismask(c) & (_P | _U | _L | _D)) != 0; }
static inline int islower(int c) { return (__ismask(c) & _L) != 0; }
static inline int isprint(int c) { return (__ismask(c) & (_P | _U | _L | _D | _SP)) != 0; }
static inline int ispunct(int c) { return (__ismask(c) & _P) != 0; }
static inline int isspace(int c) { return (__ismask(c) & _S) != 0; }
static inline int isupper(int c) { return (__ismask(c) & _U) != 0; }
static inline int isxdigit(int c) { return (__ismask(c) & (_D | _X)) != 0; }
static inline int isascii(int c) { return (unsigned char)c <= 0x7f; }
static inline int toascii(int c) { return (unsigned char)c & 0x7f; }
static inline int isodigit(int c) { return c >= '0' && c <= '7'; }

static inline unsigned char __tolower(unsigned char c)
{
	return isupper(c) ? c + ('a' - 'A') : c;
}

static inline unsigned char __toupper(unsigned char c)
{
	return islower(c) ? c - ('a' - 'A') : c;
}

// Case mapping follows the table: 0xC0-0xDE (not 0xD7) map to 0xE0-0xFE,
// and upper-casing maps 0xDF and 0xFF down by 32 as well.
static inline int tolower(int c) { return __tolower((unsigned char)c); }
static inline int toupper(int c) { return __toupper((unsigned char)c); }

// ASCII-only lower-casing for callers that know c is a letter.
static inline char _tolower(const char c)
{
	return c | 0x20;
}
