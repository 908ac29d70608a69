// Steps of the print engine shared between the engine (vsprintf.cpp) and
// the pointer renderers (vsprintf_ptr.cpp). Every renderer takes the
// output position buf and the buffer end, writes only before end, and
// returns the position after its full output (possibly beyond end).
#pragma once

#include <orvek/bug.h>
#include <orvek/printk.h>
#include <orvek/sprintf.h>
#include <orvek/types.h>

// Flag bits of printf_spec.flags.
#define SIGN 1	   // signed conversion
#define LEFT 2	   // left-justify
#define PLUS 4	   // '+' on non-negative signed numbers
#define SPACE 8	   // ' ' on non-negative signed numbers
#define ZEROPAD 16 // pad numbers with zeros; ' ' + ZEROPAD is '0'
#define SMALL 32   // lower-case hex; OR-ing it into a digit lower-cases it
#define SPECIAL 64 // '0x' or '0' prefix



namespace vsprintf_impl {

inline void put_char(char *&buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	++buf;
}

char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec);
char *special_hex_number(char *buf, char *end, unsigned long long num, int size);
char *widen_string(char *buf, int n, char *end, struct printf_spec spec);
char *string_nocheck(char *buf, char *end, const char *s, struct printf_spec spec);
char *error_string(char *buf, char *end, const char *s, struct printf_spec spec);
const char *check_pointer_msg(const void *ptr);
int check_pointer(char **buf, char *end, const void *ptr, struct printf_spec spec);
char *string(char *buf, char *end, const char *s, struct printf_spec spec);
char *pointer_string(char *buf, char *end, const void *ptr, struct printf_spec spec);
// Decimal digits at *s (the first is a digit), advancing *s; 32-bit
// arithmetic.
int skip_atoi(const char **s);

// Renders "%p": fmt points at the character after the 'p', whose letters
// choose the renderer for typed objects. The caller skips those letters.
char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec);

} // namespace vsprintf_impl
