// The echo buffer of n_tty: a byte stream of characters to output and
// operations (0xFF followed by an operation byte) that the interpreter
// turns into terminal output, tracking the output column.
//
// Only the receive path appends (without a lock); everything that
// consumes echo bytes or changes the columns holds the discipline's
// output_lock. An interpreter that meets a half-written operation stops
// before it and resumes at the next push.
#pragma once

#include <orvek/types.h>

#define ECHO_BUF_SIZE 4096
#define ECHO_OP_START 0xff
#define ECHO_OP_MOVE_BACK_COL 0x80
#define ECHO_OP_SET_CANON_COL 0x81
#define ECHO_OP_ERASE_TAB 0x82
// Committed echo still unprocessed at or beyond this is discarded, oldest
// whole items first, so that a stalled device cannot wrap the buffer.
#define ECHO_DISCARD_WATERMARK (ECHO_BUF_SIZE - (256 + 32))

struct n_tty_echo {
	size_t echo_head;	// appended by the receive path
	size_t echo_commit;	// handed to output; under output_lock
	size_t echo_mark;	// echo_head at the last commit; under output_lock
	size_t echo_tail;	// output done; under output_lock
	unsigned int column;	// under output_lock
	unsigned int canon_column;	// under output_lock
	u8 echo_buf[ECHO_BUF_SIZE];
};

// Output side of the interpreter. output_char applies output processing
// and returns the room used or -1 when space is too small; put_char emits
// one byte as it is.
struct n_tty_echo_io {
	void *ctx;
	int (*write_room)(void *ctx);
	int (*output_char)(void *ctx, u8 c, int space);
	void (*put_char)(void *ctx, u8 c);
	bool opost;
};

// ISO 8859-1 character classes.
static inline bool n_tty_iscntrl(u8 c)
{
	return c < 0x20 || c == 0x7f;
}
static inline bool n_tty_isupper(u8 c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7);
}
static inline bool n_tty_islower(u8 c)
{
	return (c >= 'a' && c <= 'z') || (c >= 0xdf && c != 0xf7);
}
static inline bool n_tty_isalnum(u8 c)
{
	return (c >= '0' && c <= '9') || n_tty_isupper(c) || n_tty_islower(c);
}
static inline u8 n_tty_tolower(u8 c)
{
	return n_tty_isupper(c) ? (u8)(c + 0x20) : c;
}
static inline u8 n_tty_toupper(u8 c)
{
	return (n_tty_islower(c) && c != 0xdf && c != 0xff) ? (u8)(c - 0x20) : c;
}
static inline bool n_tty_is_utf8_continuation(u8 c)
{
	return (c & 0xc0) == 0x80;
}

__BEGIN_DECLS
void n_tty_echo_char(struct n_tty_echo *e, u8 c, bool echo_ctl);
void n_tty_echo_char_raw(struct n_tty_echo *e, u8 c);
void n_tty_echo_move_back_col(struct n_tty_echo *e);
void n_tty_echo_set_canon_col(struct n_tty_echo *e);
void n_tty_echo_erase_tab(struct n_tty_echo *e, unsigned int num_chars, int after_tab);
// Runs the committed echo bytes; returns the output room used.
size_t n_tty_echo_process(struct n_tty_echo *e, const struct n_tty_echo_io *io);
__END_DECLS
