// Sequence buffers. Allocation-free; the owner serialises access. The
// copy to user space lives in seq_buf_user.cpp.
#include <orvek/bug.h>
#include <orvek/hexdump.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/seq_buf.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

namespace {

// A buffer of size 0 is a caller's bug, reported on every write; the
// write then goes on and fails.
void check_size(const struct seq_buf *s)
{
	WARN_ON(s->size == 0);
}

bool can_fit(const struct seq_buf *s, size_t len)
{
	return s->len + len <= s->size;
}

} // namespace

// One byte always stays free for the terminator the print engine writes.
int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args)
{
	check_size(s);
	if (s->len < s->size) {
		int len = vsnprintf(s->buffer + s->len, s->size - s->len, fmt, args);
		if (s->len + (size_t)len < s->size) {
			s->len += (size_t)len;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_printf(struct seq_buf *s, const char *fmt, ...)
{
	va_list ap;
	int ret;

	va_start(ap, fmt);
	ret = seq_buf_vprintf(s, fmt, ap);
	va_end(ap);
	return ret;
}

int seq_buf_bprintf(struct seq_buf *s, const char *fmt, const u32 *binary)
{
	check_size(s);
	if (s->len < s->size) {
		int len = bstr_printf(s->buffer + s->len, s->size - s->len, fmt, binary);
		if (s->len + (size_t)len < s->size) {
			s->len += (size_t)len;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

// The terminator is stored but not counted.
int seq_buf_puts(struct seq_buf *s, const char *str)
{
	size_t len = strlen(str) + 1;

	check_size(s);
	if (can_fit(s, len)) {
		memcpy(s->buffer + s->len, str, len);
		s->len += len - 1;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putc(struct seq_buf *s, unsigned char c)
{
	check_size(s);
	if (can_fit(s, 1)) {
		s->buffer[s->len++] = (char)c;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem(struct seq_buf *s, const void *mem, unsigned int len)
{
	check_size(s);
	if (can_fit(s, len)) {
		memcpy(s->buffer + s->len, mem, len);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, unsigned int len)
{
	const unsigned int MAX_MEMHEX_BYTES = 8;
	char hex[MAX_MEMHEX_BYTES * 2 + 1];
	const u8 *data = (const u8 *)mem;

	check_size(s);
	while (len) {
		unsigned int start_len = min(len, MAX_MEMHEX_BYTES);
		unsigned int j = 0;

		// Each chunk is one little-endian number, most significant
		// byte first.
		for (int i = (int)start_len - 1; i >= 0; i--) {
			hex[j++] = hex_asc_hi(data[i]);
			hex[j++] = hex_asc_lo(data[i]);
		}
		hex[j++] = ' ';

		seq_buf_putmem(s, hex, j);
		if (seq_buf_has_overflowed(s))
			return -1;
		len -= start_len;
		data += start_len;
	}
	return 0;
}

int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type, int rowsize,
		     int groupsize, const void *buf, size_t len, bool ascii)
{
	return hex_dump_rows(prefix_type, rowsize, groupsize, buf, len, ascii,
			     [&](const char *row, const char *text) {
				     return seq_buf_printf(s, "%s%s%s\n", prefix_str, row, text);
			     });
}
