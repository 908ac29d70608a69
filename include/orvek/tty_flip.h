// Flip buffers: how drivers hand received characters to the line
// discipline. A driver stores characters with their status flags in its
// port's chain from any context and pushes them; a work item delivers
// them to the port's client in process context.
#pragma once

#include <orvek/compiler.h>
#include <orvek/tty_port.h>
#include <orvek/types.h>

struct tty_ldisc;
struct tty_struct;

__BEGIN_DECLS
int tty_buffer_request_room(struct tty_port *port, size_t size);
size_t tty_insert_flip_string_fixed_flag(struct tty_port *port, const u8 *chars, u8 flag, size_t size);
size_t tty_insert_flip_string_flags(struct tty_port *port, const u8 *chars, const u8 *flags, size_t size);
size_t __tty_insert_flip_char(struct tty_port *port, u8 ch, u8 flag);
size_t tty_prepare_flip_string(struct tty_port *port, u8 **chars, size_t size);
void tty_flip_buffer_push(struct tty_port *port);
size_t tty_insert_flip_string_and_push_buffer(struct tty_port *port, const u8 *chars, size_t size);
void tty_buffer_flush(struct tty_struct *tty, struct tty_ldisc *ld);
__END_DECLS

// The fast path: store into the tail while it has room of the right kind.
static inline size_t tty_insert_flip_char(struct tty_port *port, u8 ch, u8 flag)
{
	struct tty_buffer *tb = port->buf.tail;
	int change = (tb->flags & FLIPBUF_NO_FLAGS) && flag != FLIP_NORMAL;

	if (!change && tb->used < tb->size) {
		if (~tb->flags & FLIPBUF_NO_FLAGS)
			tb->data[tb->size + tb->used] = flag;
		tb->data[tb->used++] = ch;
		return 1;
	}
	return __tty_insert_flip_char(port, ch, flag);
}

static inline size_t tty_insert_flip_string(struct tty_port *port, const u8 *chars, size_t size)
{
	return tty_insert_flip_string_fixed_flag(port, chars, FLIP_NORMAL, size);
}
