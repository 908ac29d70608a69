// The n_tty echo buffer and its interpreter (see n_tty_echo.h).
#include <orvek/atomic.h>
#include <orvek/compiler.h>

#include "n_tty_echo.h"

#define EMASK(x) ((x) & (ECHO_BUF_SIZE - 1))

static inline u8 echo_buf(struct n_tty_echo *e, size_t i)
{
	smp_rmb();
	return e->echo_buf[EMASK(i)];
}

static inline void add_echo_byte(u8 c, struct n_tty_echo *e)
{
	e->echo_buf[EMASK(e->echo_head)] = c;
	// The interpreter must see the byte before the new head.
	smp_wmb();
	e->echo_head++;
}

extern "C" void n_tty_echo_move_back_col(struct n_tty_echo *e)
{
	add_echo_byte(ECHO_OP_START, e);
	add_echo_byte(ECHO_OP_MOVE_BACK_COL, e);
}

extern "C" void n_tty_echo_set_canon_col(struct n_tty_echo *e)
{
	add_echo_byte(ECHO_OP_START, e);
	add_echo_byte(ECHO_OP_SET_CANON_COL, e);
}

extern "C" void n_tty_echo_erase_tab(struct n_tty_echo *e, unsigned int num_chars, int after_tab)
{
	add_echo_byte(ECHO_OP_START, e);
	add_echo_byte(ECHO_OP_ERASE_TAB, e);
	num_chars &= 7;
	if (after_tab)
		num_chars |= 0x80;
	add_echo_byte((u8)num_chars, e);
}

extern "C" void n_tty_echo_char_raw(struct n_tty_echo *e, u8 c)
{
	if (c == ECHO_OP_START) {
		add_echo_byte(ECHO_OP_START, e);
		add_echo_byte(ECHO_OP_START, e);
	} else {
		add_echo_byte(c, e);
	}
}

extern "C" void n_tty_echo_char(struct n_tty_echo *e, u8 c, bool echo_ctl)
{
	if (c == ECHO_OP_START) {
		add_echo_byte(ECHO_OP_START, e);
		add_echo_byte(ECHO_OP_START, e);
	} else {
		if (echo_ctl && n_tty_iscntrl(c) && c != '\t')
			add_echo_byte(ECHO_OP_START, e);
		add_echo_byte(c, e);
	}
}

extern "C" size_t n_tty_echo_process(struct n_tty_echo *e, const struct n_tty_echo_io *io)
{
	int space, old_space;
	size_t tail;
	u8 c;

	old_space = space = io->write_room(io->ctx);

	tail = e->echo_tail;
	while (EMASK(e->echo_commit) != EMASK(tail)) {
		c = echo_buf(e, tail);
		if (c == ECHO_OP_START) {
			u8 op;
			int no_space_left = 0;

			// An operation whose bytes are not all stored yet is
			// resumed at the next push.
			if (EMASK(e->echo_commit) == EMASK(tail + 1))
				goto not_yet_stored;
			op = echo_buf(e, tail + 1);

			switch (op) {
			case ECHO_OP_ERASE_TAB: {
				unsigned int num_chars, num_bs;

				if (EMASK(e->echo_commit) == EMASK(tail + 2))
					goto not_yet_stored;
				num_chars = echo_buf(e, tail + 2);
				// Without a tab before it the count runs from
				// the start of the line's column.
				if (!(num_chars & 0x80))
					num_chars += e->canon_column;
				num_bs = 8 - (num_chars & 7);
				if ((int)num_bs > space) {
					no_space_left = 1;
					break;
				}
				space -= (int)num_bs;
				while (num_bs--) {
					io->put_char(io->ctx, '\b');
					if (e->column > 0)
						e->column--;
				}
				tail += 3;
				break;
			}
			case ECHO_OP_SET_CANON_COL:
				e->canon_column = e->column;
				tail += 2;
				break;
			case ECHO_OP_MOVE_BACK_COL:
				if (e->column > 0)
					e->column--;
				tail += 2;
				break;
			case ECHO_OP_START:
				if (space < 1) {
					no_space_left = 1;
					break;
				}
				io->put_char(io->ctx, ECHO_OP_START);
				e->column++;
				space--;
				tail += 2;
				break;
			default:
				// A control character shown as a caret and the
				// character XOR 0x40.
				if (space < 2) {
					no_space_left = 1;
					break;
				}
				io->put_char(io->ctx, '^');
				io->put_char(io->ctx, op ^ 0100);
				e->column += 2;
				space -= 2;
				tail += 2;
			}
			if (no_space_left)
				break;
		} else {
			if (io->opost) {
				int retval = io->output_char(io->ctx, c, space);
				if (retval < 0)
					break;
				space -= retval;
			} else {
				if (!space)
					break;
				io->put_char(io->ctx, c);
				space -= 1;
			}
			tail += 1;
		}
	}

	// A stalled device: drop the oldest items, whole, never part of one.
	while (e->echo_commit > tail && e->echo_commit - tail >= ECHO_DISCARD_WATERMARK) {
		if (echo_buf(e, tail) == ECHO_OP_START) {
			if (echo_buf(e, tail + 1) == ECHO_OP_ERASE_TAB)
				tail += 3;
			else
				tail += 2;
		} else {
			tail++;
		}
	}

not_yet_stored:
	e->echo_tail = tail;
	return (size_t)(old_space - space);
}
