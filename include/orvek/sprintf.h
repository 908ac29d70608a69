// The formatted-print engine. Printers never write past size bytes, always
// terminate when size is not 0, and return the length the whole output
// would have had (the scnprintf forms: what was stored). "%p" never shows a
// raw kernel address.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// What one decoded piece of a format is.
enum format_type {
	FORMAT_TYPE_NONE,
	FORMAT_TYPE_WIDTH,
	FORMAT_TYPE_PRECISION,
	FORMAT_TYPE_CHAR,
	FORMAT_TYPE_STR,
	FORMAT_TYPE_PTR,
	FORMAT_TYPE_PERCENT_CHAR,
	FORMAT_TYPE_INVALID,
	FORMAT_TYPE_LONG_LONG,
	FORMAT_TYPE_ULONG,
	FORMAT_TYPE_LONG,
	FORMAT_TYPE_UBYTE,
	FORMAT_TYPE_BYTE,
	FORMAT_TYPE_USHORT,
	FORMAT_TYPE_SHORT,
	FORMAT_TYPE_UINT,
	FORMAT_TYPE_INT,
	FORMAT_TYPE_SIZE_T,
	FORMAT_TYPE_PTRDIFF,
};

// Largest field width and precision the packed fields hold.
#define FIELD_WIDTH_MAX ((1 << 23) - 1)
#define PRECISION_MAX ((1 << 15) - 1)

// One conversion, packed into eight bytes so that it travels by value.
// flags: 1 signed, 2 left-justify, 4 plus, 8 space, 16 zero-pad,
// 32 lower-case hex, 64 alternate form.
struct printf_spec {
	unsigned int type : 8;
	signed int field_width : 24;
	unsigned int flags : 8;
	unsigned int base : 8;
	signed int precision : 16;
} __packed;
static_assert(sizeof(struct printf_spec) == 8, "printf_spec is passed in one register");

__BEGIN_DECLS

__printf(3, 0) int vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
__printf(3, 4) int snprintf(char *buf, size_t size, const char *fmt, ...);
__printf(3, 0) int vscnprintf(char *buf, size_t size, const char *fmt, va_list args);
__printf(3, 4) int scnprintf(char *buf, size_t size, const char *fmt, ...);
__printf(2, 0) int vsprintf(char *buf, const char *fmt, va_list args);
__printf(2, 3) int sprintf(char *buf, const char *fmt, ...);

// Decimal digits of num right-aligned in width characters, unterminated;
// the characters written, or 0 when they do not fit in size.
int num_to_str(char *buf, int size, unsigned long long num, unsigned int width);

// Binary argument buffers: vbin_printf stores the arguments of fmt in
// bin_buf (size 32-bit words) and returns the words needed; bstr_printf
// renders fmt from such a buffer later.
__printf(3, 0) int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args);
__printf(3, 4) int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...);
int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf);

__END_DECLS
