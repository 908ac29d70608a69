// Sequence buffers: a caller-owned, fixed-size text buffer that collects
// output piece by piece and records overflow instead of failing piece by
// piece, so that a producer writes a whole record and checks once. Every
// write returns 0 when the whole piece fit and -1 when it did not; then
// the buffer is marked overflowed (len = size + 1), partial text does not
// count, and every later write fails too. No locking: the owner
// serialises access.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

typedef long loff_t; // a 64-bit file offset

struct seq_buf {
	char *buffer;
	size_t size;
	size_t len; // bytes used; size + 1 once overflowed
	loff_t readpos; // how much seq_buf_to_user has handed out
};

static inline void seq_buf_clear(struct seq_buf *s)
{
	s->len = 0;
	s->readpos = 0;
}

static inline void seq_buf_init(struct seq_buf *s, char *buf, unsigned int size)
{
	s->buffer = buf;
	s->size = size;
	seq_buf_clear(s);
}

static inline bool seq_buf_has_overflowed(const struct seq_buf *s)
{
	return s->len > s->size;
}

static inline void seq_buf_set_overflow(struct seq_buf *s)
{
	s->len = s->size + 1;
}

// The used part: min(len, size) bytes.
static inline unsigned int seq_buf_used(const struct seq_buf *s)
{
	return (unsigned int)(s->len < s->size ? s->len : s->size);
}

__BEGIN_DECLS
__printf(2, 0) int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args);
__printf(2, 3) int seq_buf_printf(struct seq_buf *s, const char *fmt, ...);
int seq_buf_bprintf(struct seq_buf *s, const char *fmt, const u32 *binary);
int seq_buf_puts(struct seq_buf *s, const char *str);
int seq_buf_putc(struct seq_buf *s, unsigned char c);
int seq_buf_putmem(struct seq_buf *s, const void *mem, unsigned int len);
// Chunks of up to 8 bytes, each printed last byte first and followed by a
// space: 01 02 03 gives "030201 ".
int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, unsigned int len);
int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type, int rowsize,
		     int groupsize, const void *buf, size_t len, bool ascii);
// Unread text to user space: the bytes copied, -EBUSY when all was read,
// -EFAULT when nothing could be copied.
int seq_buf_to_user(struct seq_buf *s, char *ubuf, int cnt);
__END_DECLS
