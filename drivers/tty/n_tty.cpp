// n_tty, the default line discipline: the 4096-byte read buffer with its
// receive-side flow control, canonical line editing with echo, signal
// characters, VMIN/VTIME reads and output processing.
//
// Concurrency: the receive path runs in the flip-buffer work of the port,
// one block at a time, with termios_rwsem held for reading. Readers are
// serialised by atomic_read_lock and advance read_tail only; the receive
// path advances the heads only. commit_head and canon_head are published
// with release stores after the bytes they cover; read_tail is published
// with release stores by readers. Every byte of output (echo processing,
// block and single-character output, raw writes) is emitted under
// output_lock, which also guards the column tracking. Echo bytes are
// appended by the receive path alone without a lock; an interpreter that
// meets a half-written operation stops before it and resumes later.
#include <orvek/bitmap.h>
#include <orvek/bitops.h>
#include <orvek/find.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/jiffies.h>
#include <orvek/mutex.h>
#include <orvek/pid.h>
#include <orvek/poll.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>
#include <orvek/string.h>
#include <orvek/tty.h>
#include <orvek/tty_flip.h>
#include <orvek/uaccess.h>
#include <orvek/vmalloc.h>
#include <arch/uaccess.h>
#include <uapi/orvek/siginfo.h>
#include <uapi/orvek/signal.h>

#include "n_tty_echo.h"

#define N_TTY_BUF_MASK (N_TTY_BUF_SIZE - 1)

// Free space below which the driver is throttled, and the readable amount
// at or below which it is unthrottled again.
#define TTY_THRESHOLD_THROTTLE 128
#define TTY_THRESHOLD_UNTHROTTLE 128

#define ECHO_COMMIT_WATERMARK 256
#define ECHO_BLOCK 256

struct n_tty_data {
	size_t read_head;
	size_t commit_head;
	size_t canon_head;
	struct n_tty_echo echo;		// echo indices and buffer; see n_tty_echo.h
	unsigned long char_map[256 / BITS_PER_LONG];

	unsigned long overrun_time;
	int num_overrun;
	bool no_room;

	unsigned char lnext : 1, erasing : 1, raw : 1, real_raw : 1, icanon : 1;

	u8 read_buf[N_TTY_BUF_SIZE];
	unsigned long read_flags[N_TTY_BUF_SIZE / BITS_PER_LONG];

	size_t read_tail;
	size_t lookahead_count;

	struct mutex atomic_read_lock;
	struct mutex output_lock;
};

#define MASK(x) ((x) & N_TTY_BUF_MASK)

static inline struct n_tty_data *ldata_of(struct tty_struct *tty)
{
	return (struct n_tty_data *)tty->disc_data;
}

static inline size_t read_cnt(struct n_tty_data *ldata)
{
	return ldata->read_head - ldata->read_tail;
}

static inline u8 read_buf(struct n_tty_data *ldata, size_t i)
{
	return ldata->read_buf[MASK(i)];
}

static inline u8 *read_buf_addr(struct n_tty_data *ldata, size_t i)
{
	return &ldata->read_buf[MASK(i)];
}

static inline bool is_continuation(u8 c, struct tty_struct *tty)
{
	return I_FLAG(tty, IFLAG_UTF8) && n_tty_is_utf8_continuation(c);
}

static void tty_notify_readers(struct tty_struct *tty)
{
	kill_fasync(&tty->fasync, SIGIO, POLL_IN);
	wake_up_interruptible_poll(&tty->read_wait, EPOLLIN | EPOLLRDNORM);
}

// ---- Receive-side flow control ----

static void n_tty_kick_worker(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (unlikely(READ_ONCE(ldata->no_room))) {
		WRITE_ONCE(ldata->no_room, false);
		if (tty->port->itty == nullptr && printk_ratelimit())
			WARN(1, "scheduling with invalid itty\n");
		if (test_bit(TTYF_LDISC_HALTED, &tty->flags) && printk_ratelimit())
			WARN(1, "scheduling buffer work for halted ldisc\n");
		tty_buffer_restart_work(tty->port);
	}
}

static size_t chars_in_buffer(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t head = ldata->icanon ? ldata->canon_head : ldata->commit_head;

	return head - ldata->read_tail;
}

static void n_tty_write_wakeup(struct tty_struct *tty)
{
	clear_bit(TTYF_DO_WRITE_WAKEUP, &tty->flags);
	kill_fasync(&tty->fasync, SIGIO, POLL_OUT);
}

static void n_tty_check_throttle(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (ldata->icanon && ldata->canon_head == ldata->read_tail)
		return;
	while (1) {
		tty->flow_change = FLOW_THROTTLE_SAFE;
		if (N_TTY_BUF_SIZE - read_cnt(ldata) >= TTY_THRESHOLD_THROTTLE)
			break;
		if (!tty_throttle_safe(tty))
			break;
	}
	tty->flow_change = 0;
}

static void n_tty_check_unthrottle(struct tty_struct *tty)
{
	if (tty->driver->type == TTYDRV_TYPE_PTY) {
		if (chars_in_buffer(tty) > TTY_THRESHOLD_UNTHROTTLE)
			return;
		n_tty_kick_worker(tty);
		tty_wakeup(tty->link);
		return;
	}
	while (1) {
		tty->flow_change = FLOW_UNTHROTTLE_SAFE;
		if (chars_in_buffer(tty) > TTY_THRESHOLD_UNTHROTTLE)
			break;
		n_tty_kick_worker(tty);
		if (!tty_unthrottle_safe(tty))
			break;
	}
	tty->flow_change = 0;
}

static inline void put_tty_queue(u8 c, struct n_tty_data *ldata)
{
	*read_buf_addr(ldata, ldata->read_head) = c;
	ldata->read_head++;
}

static void reset_buffer_flags(struct n_tty_data *ldata)
{
	ldata->read_head = ldata->canon_head = ldata->read_tail = 0;
	ldata->commit_head = 0;
	ldata->lnext = 0;
	ldata->erasing = 0;
	ldata->lookahead_count = 0;
	bitmap_zero(ldata->read_flags, N_TTY_BUF_SIZE);
}

static void n_tty_packet_mode_flush(struct tty_struct *tty)
{
	unsigned long flags;

	if (tty->link && tty->link->ctrl.packet) {
		spin_lock_irqsave(&tty->ctrl.lock, flags);
		tty->ctrl.pktstatus |= PKTSTAT_FLUSH_READ;
		spin_unlock_irqrestore(&tty->ctrl.lock, flags);
		wake_up_interruptible(&tty->link->read_wait);
	}
}

static void n_tty_flush_buffer(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	reset_buffer_flags(ldata_of(tty));
	n_tty_kick_worker(tty);
	if (tty->link)
		n_tty_packet_mode_flush(tty);
	up_write(&tty->termios_rwsem);
}

// ---- Output processing ----

// Returns the device room used, or -1 when space is too small (nothing is
// emitted then). Caller holds output_lock.
static int do_output_char(u8 c, struct tty_struct *tty, int space)
{
	struct n_tty_echo *e = &ldata_of(tty)->echo;
	int spaces;

	if (!space)
		return -1;
	switch (c) {
	case '\n':
		if (O_FLAG(tty, ONLRET))
			e->column = 0;
		if (O_FLAG(tty, ONLCR)) {
			if (space < 2)
				return -1;
			e->canon_column = e->column = 0;
			tty->ops->write(tty, (const u8 *)"\r\n", 2);
			return 2;
		}
		e->canon_column = e->column;
		break;
	case '\r':
		if (O_FLAG(tty, ONOCR) && e->column == 0)
			return 0;
		if (O_FLAG(tty, OCRNL)) {
			c = '\n';
			if (O_FLAG(tty, ONLRET))
				e->canon_column = e->column = 0;
			break;
		}
		e->canon_column = e->column = 0;
		break;
	case '\t':
		spaces = 8 - (int)(e->column & 7);
		if (O_FLAG(tty, TABDLY) == TAB3) {
			if (space < spaces)
				return -1;
			e->column += (unsigned int)spaces;
			tty->ops->write(tty, (const u8 *)"        ", (size_t)spaces);
			return spaces;
		}
		e->column += (unsigned int)spaces;
		break;
	case '\b':
		if (e->column > 0)
			e->column--;
		break;
	default:
		if (!n_tty_iscntrl(c)) {
			if (O_FLAG(tty, OFLAG_LOWER_TO_UPPER))
				c = n_tty_toupper(c);
			if (!is_continuation(c, tty))
				e->column++;
		}
		break;
	}
	tty_put_char(tty, c);
	return 1;
}

static int process_output(u8 c, struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int space, retval;

	mutex_lock(&ldata->output_lock);
	space = (int)tty_write_room(tty);
	retval = do_output_char(c, tty, space);
	mutex_unlock(&ldata->output_lock);
	return retval < 0 ? -1 : 0;
}

static ssize_t process_output_block(struct tty_struct *tty, const u8 *buf, size_t nr)
{
	struct n_tty_data *ldata = ldata_of(tty);
	struct n_tty_echo *e = &ldata->echo;
	int space;
	size_t i;
	const u8 *cp;

	mutex_lock(&ldata->output_lock);
	space = (int)tty_write_room(tty);
	if (space <= 0) {
		mutex_unlock(&ldata->output_lock);
		return space;
	}
	if (nr > (size_t)space)
		nr = (size_t)space;

	for (i = 0, cp = buf; i < nr; i++, cp++) {
		u8 c = *cp;

		switch (c) {
		case '\n':
			if (O_FLAG(tty, ONLRET))
				e->column = 0;
			if (O_FLAG(tty, ONLCR))
				goto break_out;
			e->canon_column = e->column;
			break;
		case '\r':
			if (O_FLAG(tty, ONOCR) && e->column == 0)
				goto break_out;
			if (O_FLAG(tty, OCRNL))
				goto break_out;
			e->canon_column = e->column = 0;
			break;
		case '\t':
			goto break_out;
		case '\b':
			if (e->column > 0)
				e->column--;
			break;
		default:
			if (!n_tty_iscntrl(c)) {
				if (O_FLAG(tty, OFLAG_LOWER_TO_UPPER))
					goto break_out;
				if (!is_continuation(c, tty))
					e->column++;
			}
			break;
		}
	}
break_out:
	ssize_t written = tty->ops->write(tty, buf, i);
	mutex_unlock(&ldata->output_lock);
	return written;
}

// The echo interpreter's view of the tty: output goes through the
// driver and the column rules above.
static int echo_write_room(void *ctx)
{
	return (int)tty_write_room((struct tty_struct *)ctx);
}

static int echo_output_char(void *ctx, u8 c, int space)
{
	return do_output_char(c, (struct tty_struct *)ctx, space);
}

static void echo_put_char(void *ctx, u8 c)
{
	tty_put_char((struct tty_struct *)ctx, c);
}

static size_t __process_echoes(struct tty_struct *tty)
{
	struct n_tty_echo_io io = {
		.ctx = tty,
		.write_room = echo_write_room,
		.output_char = echo_output_char,
		.put_char = echo_put_char,
		.opost = O_FLAG(tty, OPOST) != 0,
	};
	return n_tty_echo_process(&ldata_of(tty)->echo, &io);
}

static void commit_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	struct n_tty_echo *e = &ldata->echo;
	size_t nr, old, echoed, head;

	mutex_lock(&ldata->output_lock);
	head = e->echo_head;
	e->echo_mark = head;
	old = e->echo_commit - e->echo_tail;
	// Echo is pushed during input only once a further 256-byte block has
	// filled; the rest waits for the end of the received block.
	nr = head - e->echo_tail;
	if (nr < ECHO_COMMIT_WATERMARK || (nr % ECHO_BLOCK > old % ECHO_BLOCK)) {
		mutex_unlock(&ldata->output_lock);
		return;
	}
	e->echo_commit = head;
	echoed = __process_echoes(tty);
	mutex_unlock(&ldata->output_lock);
	if (echoed && tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

static void process_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	struct n_tty_echo *e = &ldata->echo;
	size_t echoed;

	if (e->echo_mark == e->echo_tail)
		return;
	mutex_lock(&ldata->output_lock);
	e->echo_commit = e->echo_mark;
	echoed = __process_echoes(tty);
	mutex_unlock(&ldata->output_lock);
	if (echoed && tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

static void flush_echoes(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	struct n_tty_echo *e = &ldata->echo;

	if ((!L_FLAG(tty, ECHO) && !L_FLAG(tty, ECHONL)) || e->echo_commit == e->echo_head)
		return;
	mutex_lock(&ldata->output_lock);
	e->echo_commit = e->echo_head;
	__process_echoes(tty);
	mutex_unlock(&ldata->output_lock);
}

static void echo_char(u8 c, struct tty_struct *tty)
{
	n_tty_echo_char(&ldata_of(tty)->echo, c, L_FLAG(tty, LFLAG_ECHO_CTL) != 0);
}

static void echo_char_raw(u8 c, struct n_tty_data *ldata)
{
	n_tty_echo_char_raw(&ldata->echo, c);
}

static void finish_erasing(struct n_tty_data *ldata)
{
	if (ldata->erasing) {
		echo_char_raw('/', ldata);
		ldata->erasing = 0;
	}
}

// ---- Line editing ----

static void eraser(u8 c, struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);
	enum { ERASE, WERASE, KILL } kill_type;
	size_t head;
	size_t cnt;
	int seen_alnums;

	if (ldata->read_head == ldata->canon_head)
		return;
	if (c == CC_OF(tty, VERASE))
		kill_type = ERASE;
	else if (c == CC_OF(tty, CC_WORD_ERASE))
		kill_type = WERASE;
	else {
		if (!L_FLAG(tty, ECHO)) {
			ldata->read_head = ldata->canon_head;
			return;
		}
		if (!L_FLAG(tty, ECHOK) || !L_FLAG(tty, LFLAG_ECHO_KILL_ERASE) || !L_FLAG(tty, ECHOE)) {
			ldata->read_head = ldata->canon_head;
			finish_erasing(ldata);
			echo_char(c, tty);
			if (L_FLAG(tty, ECHOK))
				echo_char_raw('\n', ldata);
			return;
		}
		kill_type = KILL;
	}

	seen_alnums = 0;
	while (MASK(ldata->read_head) != MASK(ldata->canon_head)) {
		head = ldata->read_head;

		// Step back over one character with its continuation bytes.
		do {
			head--;
			c = read_buf(ldata, head);
		} while (is_continuation(c, tty) && MASK(head) != MASK(ldata->canon_head));

		// A partial character is never erased.
		if (is_continuation(c, tty))
			break;

		if (kill_type == WERASE) {
			if (n_tty_isalnum(c) || c == '_')
				seen_alnums++;
			else if (seen_alnums)
				break;
		}
		cnt = ldata->read_head - head;
		ldata->read_head = head;
		if (L_FLAG(tty, ECHO)) {
			if (L_FLAG(tty, LFLAG_ECHO_PRINT)) {
				if (!ldata->erasing) {
					echo_char_raw('\\', ldata);
					ldata->erasing = 1;
				}
				echo_char(c, tty);
				while (--cnt > 0) {
					head++;
					echo_char_raw(read_buf(ldata, head), ldata);
					n_tty_echo_move_back_col(&ldata->echo);
				}
			} else if (kill_type == ERASE && !L_FLAG(tty, ECHOE)) {
				echo_char(CC_OF(tty, VERASE), tty);
			} else if (c == '\t') {
				unsigned int num_chars = 0;
				int after_tab = 0;
				size_t tail = ldata->read_head;

				// Columns from the previous tab (or the start of
				// the line) to this one.
				while (MASK(tail) != MASK(ldata->canon_head)) {
					tail--;
					c = read_buf(ldata, tail);
					if (c == '\t') {
						after_tab = 1;
						break;
					} else if (n_tty_iscntrl(c)) {
						if (L_FLAG(tty, LFLAG_ECHO_CTL))
							num_chars += 2;
					} else if (!is_continuation(c, tty)) {
						num_chars++;
					}
				}
				n_tty_echo_erase_tab(&ldata->echo, num_chars, after_tab);
			} else {
				if (n_tty_iscntrl(c) && L_FLAG(tty, LFLAG_ECHO_CTL)) {
					echo_char_raw('\b', ldata);
					echo_char_raw(' ', ldata);
					echo_char_raw('\b', ldata);
				}
				if (!n_tty_iscntrl(c) || L_FLAG(tty, LFLAG_ECHO_CTL)) {
					echo_char_raw('\b', ldata);
					echo_char_raw(' ', ldata);
					echo_char_raw('\b', ldata);
				}
			}
		}
		if (kill_type == ERASE)
			break;
	}
	if (ldata->read_head == ldata->canon_head && L_FLAG(tty, ECHO))
		finish_erasing(ldata);
}

static void __isig(int sig, struct tty_struct *tty)
{
	struct pid *tty_pgrp = tty_get_pgrp(tty);

	if (tty_pgrp) {
		kill_pgrp(tty_pgrp, sig, 1);
		put_pid(tty_pgrp);
	}
}

static void isig(int sig, struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (L_FLAG(tty, NOFLSH)) {
		__isig(sig, tty);
		return;
	}
	up_read(&tty->termios_rwsem);
	down_write(&tty->termios_rwsem);

	__isig(sig, tty);

	mutex_lock(&ldata->output_lock);
	ldata->echo.echo_head = ldata->echo.echo_tail = 0;
	ldata->echo.echo_mark = ldata->echo.echo_commit = 0;
	mutex_unlock(&ldata->output_lock);

	tty_driver_flush_buffer(tty);
	reset_buffer_flags(ldata);
	n_tty_packet_mode_flush(tty);

	up_write(&tty->termios_rwsem);
	down_read(&tty->termios_rwsem);
}

static void n_tty_receive_break(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (I_FLAG(tty, IGNBRK))
		return;
	if (I_FLAG(tty, BRKINT)) {
		isig(SIGINT, tty);
		return;
	}
	if (I_FLAG(tty, PARMRK)) {
		put_tty_queue(0xff, ldata);
		put_tty_queue(0x00, ldata);
	}
	put_tty_queue(0x00, ldata);
}

static void n_tty_receive_overrun(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	ldata->num_overrun++;
	if (time_is_before_jiffies(ldata->overrun_time + HZ) || time_after(ldata->overrun_time, jiffies)) {
		printk(KERN_WARNING "%s %s: %d input overrun(s)\n", tty_driver_name(tty), tty_name(tty),
		       ldata->num_overrun);
		ldata->overrun_time = jiffies;
		ldata->num_overrun = 0;
	}
}

static void n_tty_receive_parity_error(struct tty_struct *tty, u8 c)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (I_FLAG(tty, INPCK)) {
		if (I_FLAG(tty, IGNPAR))
			return;
		if (I_FLAG(tty, PARMRK)) {
			put_tty_queue(0xff, ldata);
			put_tty_queue(0x00, ldata);
			put_tty_queue(c, ldata);
		} else {
			put_tty_queue(0x00, ldata);
		}
	} else {
		put_tty_queue(c, ldata);
	}
}

static void n_tty_receive_char_flagged(struct tty_struct *tty, u8 c, u8 flag)
{
	switch (flag) {
	case FLIP_BREAK:
		n_tty_receive_break(tty);
		break;
	case FLIP_PARITY:
	case FLIP_FRAME:
		n_tty_receive_parity_error(tty, c);
		break;
	case FLIP_OVERRUN:
		n_tty_receive_overrun(tty);
		break;
	default:
		printk(KERN_ERR "%s %s: unknown flag %u\n", tty_driver_name(tty), tty_name(tty), flag);
		break;
	}
}

static bool n_tty_is_char_flow_ctrl(struct tty_struct *tty, u8 c)
{
	return c == CC_OF(tty, VSTART) || c == CC_OF(tty, VSTOP);
}

// Returns whether c was a flow-control character (and consumed).
static bool n_tty_receive_char_flow_ctrl(struct tty_struct *tty, u8 c, bool lookahead_done)
{
	if (!n_tty_is_char_flow_ctrl(tty, c))
		return false;
	if (lookahead_done)
		return true;
	if (c == CC_OF(tty, VSTART)) {
		start_tty(tty);
		process_echoes(tty);
		return true;
	}
	stop_tty(tty);
	return true;
}

static void n_tty_receive_handle_newline(struct tty_struct *tty, u8 c)
{
	struct n_tty_data *ldata = ldata_of(tty);

	set_bit(MASK(ldata->read_head), ldata->read_flags);
	put_tty_queue(c, ldata);
	smp_store_release(&ldata->canon_head, ldata->read_head);
	tty_notify_readers(tty);
}

static void n_tty_receive_signal_char(struct tty_struct *tty, int signal, u8 c)
{
	isig(signal, tty);
	if (I_FLAG(tty, IXON))
		start_tty(tty);
	if (L_FLAG(tty, ECHO)) {
		echo_char(c, tty);
		commit_echoes(tty);
	} else {
		process_echoes(tty);
	}
}

static bool n_tty_receive_char_canon(struct tty_struct *tty, u8 c)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (c == CC_OF(tty, VERASE) || c == CC_OF(tty, VKILL) ||
	    (c == CC_OF(tty, CC_WORD_ERASE) && L_FLAG(tty, IEXTEN))) {
		eraser(c, tty);
		commit_echoes(tty);
		return true;
	}
	if (c == CC_OF(tty, CC_LITERAL_NEXT) && L_FLAG(tty, IEXTEN)) {
		ldata->lnext = 1;
		if (L_FLAG(tty, ECHO)) {
			finish_erasing(ldata);
			if (L_FLAG(tty, LFLAG_ECHO_CTL)) {
				echo_char_raw('^', ldata);
				echo_char_raw('\b', ldata);
				commit_echoes(tty);
			}
		}
		return true;
	}
	if (c == CC_OF(tty, CC_REPRINT) && L_FLAG(tty, ECHO) && L_FLAG(tty, IEXTEN)) {
		size_t tail = ldata->canon_head;

		finish_erasing(ldata);
		echo_char(c, tty);
		echo_char_raw('\n', ldata);
		while (MASK(tail) != MASK(ldata->read_head)) {
			echo_char(read_buf(ldata, tail), tty);
			tail++;
		}
		commit_echoes(tty);
		return true;
	}
	if (c == '\n') {
		if (L_FLAG(tty, ECHO) || L_FLAG(tty, ECHONL)) {
			echo_char_raw('\n', ldata);
			commit_echoes(tty);
		}
		n_tty_receive_handle_newline(tty, c);
		return true;
	}
	if (c == CC_OF(tty, VEOF)) {
		c = 0;
		n_tty_receive_handle_newline(tty, c);
		return true;
	}
	if (c == CC_OF(tty, VEOL) || (c == CC_OF(tty, CC_EOL2) && L_FLAG(tty, IEXTEN))) {
		if (L_FLAG(tty, ECHO)) {
			if (ldata->canon_head == ldata->read_head)
				n_tty_echo_set_canon_col(&ldata->echo);
			echo_char(c, tty);
			commit_echoes(tty);
		}
		if (c == 0xff && I_FLAG(tty, PARMRK))
			put_tty_queue(c, ldata);
		n_tty_receive_handle_newline(tty, c);
		return true;
	}
	return false;
}

static void n_tty_receive_char_special(struct tty_struct *tty, u8 c, bool lookahead_done)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (I_FLAG(tty, IXON) && n_tty_receive_char_flow_ctrl(tty, c, lookahead_done))
		return;

	if (L_FLAG(tty, ISIG)) {
		if (c == CC_OF(tty, VINTR)) {
			n_tty_receive_signal_char(tty, SIGINT, c);
			return;
		} else if (c == CC_OF(tty, VQUIT)) {
			n_tty_receive_signal_char(tty, SIGQUIT, c);
			return;
		} else if (c == CC_OF(tty, VSUSP)) {
			n_tty_receive_signal_char(tty, SIGTSTP, c);
			return;
		}
	}

	if (tty->flow.stopped && !tty->flow.tco_stopped && I_FLAG(tty, IXON) && I_FLAG(tty, IXANY)) {
		start_tty(tty);
		process_echoes(tty);
	}

	if (c == '\r') {
		if (I_FLAG(tty, IGNCR))
			return;
		if (I_FLAG(tty, ICRNL))
			c = '\n';
	} else if (c == '\n' && I_FLAG(tty, INLCR)) {
		c = '\r';
	}

	if (ldata->icanon && n_tty_receive_char_canon(tty, c))
		return;

	if (L_FLAG(tty, ECHO)) {
		finish_erasing(ldata);
		if (c == '\n') {
			echo_char_raw('\n', ldata);
		} else {
			if (ldata->canon_head == ldata->read_head)
				n_tty_echo_set_canon_col(&ldata->echo);
			echo_char(c, tty);
		}
		commit_echoes(tty);
	}
	if (c == 0xff && I_FLAG(tty, PARMRK))
		put_tty_queue(c, ldata);
	put_tty_queue(c, ldata);
}

static void n_tty_receive_char(struct tty_struct *tty, u8 c)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (tty->flow.stopped && !tty->flow.tco_stopped && I_FLAG(tty, IXON) && I_FLAG(tty, IXANY)) {
		start_tty(tty);
		process_echoes(tty);
	}
	if (L_FLAG(tty, ECHO)) {
		finish_erasing(ldata);
		if (ldata->canon_head == ldata->read_head)
			n_tty_echo_set_canon_col(&ldata->echo);
		echo_char(c, tty);
		commit_echoes(tty);
	}
	if (c == 0xff && I_FLAG(tty, PARMRK))
		put_tty_queue(c, ldata);
	put_tty_queue(c, ldata);
}

static void n_tty_receive_char_closing(struct tty_struct *tty, u8 c, bool lookahead_done)
{
	if (I_FLAG(tty, ISTRIP))
		c &= 0x7f;
	if (I_FLAG(tty, IFLAG_UPPER_TO_LOWER) && L_FLAG(tty, IEXTEN))
		c = n_tty_tolower(c);

	if (I_FLAG(tty, IXON)) {
		if (!n_tty_receive_char_flow_ctrl(tty, c, lookahead_done) && tty->flow.stopped &&
		    !tty->flow.tco_stopped && I_FLAG(tty, IXANY) && c != CC_OF(tty, VINTR) &&
		    c != CC_OF(tty, VQUIT) && c != CC_OF(tty, VSUSP)) {
			start_tty(tty);
			process_echoes(tty);
		}
	}
}

static void n_tty_receive_char_lnext(struct tty_struct *tty, u8 c, u8 flag)
{
	struct n_tty_data *ldata = ldata_of(tty);

	ldata->lnext = 0;
	if (likely(flag == FLIP_NORMAL)) {
		if (I_FLAG(tty, ISTRIP))
			c &= 0x7f;
		if (I_FLAG(tty, IFLAG_UPPER_TO_LOWER) && L_FLAG(tty, IEXTEN))
			c = n_tty_tolower(c);
		n_tty_receive_char(tty, c);
	} else {
		n_tty_receive_char_flagged(tty, c, flag);
	}
}

static void n_tty_lookahead_flow_ctrl(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	u8 flag = FLIP_NORMAL;

	ldata->lookahead_count += count;
	if (!I_FLAG(tty, IXON))
		return;
	while (count--) {
		if (fp)
			flag = *fp++;
		if (likely(flag == FLIP_NORMAL))
			n_tty_receive_char_flow_ctrl(tty, *cp, false);
		cp++;
	}
}

static void n_tty_receive_buf_real_raw(struct tty_struct *tty, const u8 *cp, size_t count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t head = MASK(ldata->read_head);
	size_t n = min_t(size_t, count, N_TTY_BUF_SIZE - head);

	memcpy(read_buf_addr(ldata, head), cp, n);
	ldata->read_head += n;
	cp += n;
	count -= n;

	head = MASK(ldata->read_head);
	n = min_t(size_t, count, N_TTY_BUF_SIZE - head);
	memcpy(read_buf_addr(ldata, head), cp, n);
	ldata->read_head += n;
}

static void n_tty_receive_buf_raw(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	u8 flag = FLIP_NORMAL;

	while (count--) {
		if (fp)
			flag = *fp++;
		if (likely(flag == FLIP_NORMAL))
			put_tty_queue(*cp++, ldata);
		else
			n_tty_receive_char_flagged(tty, *cp++, flag);
	}
}

static void n_tty_receive_buf_closing(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count,
				      bool lookahead_done)
{
	u8 flag = FLIP_NORMAL;

	while (count--) {
		if (fp)
			flag = *fp++;
		if (likely(flag == FLIP_NORMAL))
			n_tty_receive_char_closing(tty, *cp, lookahead_done);
		cp++;
	}
}

static void n_tty_receive_buf_standard(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count,
				       bool lookahead_done)
{
	struct n_tty_data *ldata = ldata_of(tty);
	u8 flag = FLIP_NORMAL;

	while (count--) {
		u8 c = *cp++;

		if (fp)
			flag = *fp++;
		if (ldata->lnext) {
			n_tty_receive_char_lnext(tty, c, flag);
			continue;
		}
		if (unlikely(flag != FLIP_NORMAL)) {
			n_tty_receive_char_flagged(tty, c, flag);
			continue;
		}
		if (I_FLAG(tty, ISTRIP))
			c &= 0x7f;
		if (I_FLAG(tty, IFLAG_UPPER_TO_LOWER) && L_FLAG(tty, IEXTEN))
			c = n_tty_tolower(c);
		if (L_FLAG(tty, LFLAG_EXTPROC)) {
			put_tty_queue(c, ldata);
			continue;
		}
		if (test_bit(c, ldata->char_map))
			n_tty_receive_char_special(tty, c, lookahead_done);
		else
			n_tty_receive_char(tty, c);
	}
}

static void __receive_buf(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	struct n_tty_data *ldata = ldata_of(tty);
	bool preops = I_FLAG(tty, ISTRIP) || (I_FLAG(tty, IFLAG_UPPER_TO_LOWER) && L_FLAG(tty, IEXTEN));
	size_t la_count = min_t(size_t, ldata->lookahead_count, count);

	if (ldata->real_raw) {
		n_tty_receive_buf_real_raw(tty, cp, count);
	} else if (ldata->raw || (L_FLAG(tty, LFLAG_EXTPROC) && !preops)) {
		n_tty_receive_buf_raw(tty, cp, fp, count);
	} else if (tty->closing && !L_FLAG(tty, LFLAG_EXTPROC)) {
		if (la_count > 0)
			n_tty_receive_buf_closing(tty, cp, fp, la_count, true);
		if (count > la_count)
			n_tty_receive_buf_closing(tty, cp + la_count, fp ? fp + la_count : nullptr, count - la_count,
						  false);
	} else {
		if (la_count > 0)
			n_tty_receive_buf_standard(tty, cp, fp, la_count, true);
		if (count > la_count)
			n_tty_receive_buf_standard(tty, cp + la_count, fp ? fp + la_count : nullptr,
						   count - la_count, false);
		flush_echoes(tty);
		if (tty->ops->flush_chars)
			tty->ops->flush_chars(tty);
	}
	ldata->lookahead_count -= la_count;

	if (ldata->icanon && !L_FLAG(tty, LFLAG_EXTPROC))
		return;
	smp_store_release(&ldata->commit_head, ldata->read_head);
	if (read_cnt(ldata))
		tty_notify_readers(tty);
}

static size_t n_tty_receive_buf_common(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count,
				       bool flow)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t n, rcvd = 0;
	int room, overflow;

	down_read(&tty->termios_rwsem);
	do {
		size_t tail = smp_load_acquire(&ldata->read_tail);

		room = N_TTY_BUF_SIZE - (int)(ldata->read_head - tail);
		if (I_FLAG(tty, PARMRK))
			room = (room + 2) / 3;
		room--;
		if (room <= 0) {
			// A canonical line longer than the buffer keeps
			// accepting input into its last slot, so that erase
			// and the final newline still act.
			overflow = ldata->icanon && ldata->canon_head == tail;
			if (overflow && room < 0)
				ldata->read_head--;
			room = overflow;
			WRITE_ONCE(ldata->no_room, flow && !room);
		} else {
			overflow = 0;
		}

		n = min_t(size_t, count, (size_t)room);
		if (!n)
			break;
		if (!overflow || !fp || *fp != FLIP_PARITY)
			__receive_buf(tty, cp, fp, n);
		cp += n;
		if (fp)
			fp += n;
		count -= n;
		rcvd += n;
	} while (!test_bit(TTYF_LDISC_CHANGING, &tty->flags));

	tty->receive_room = (unsigned int)room;

	if (tty->driver->type == TTYDRV_TYPE_PTY) {
		if (overflow) {
			tty->flow_change = FLOW_UNTHROTTLE_SAFE;
			tty_unthrottle_safe(tty);
			tty->flow_change = 0;
		}
	} else {
		n_tty_check_throttle(tty);
	}

	if (unlikely(ldata->no_room)) {
		// Pairs with the barrier in the reader after it moved read_tail.
		smp_mb();
		if (!chars_in_buffer(tty))
			n_tty_kick_worker(tty);
	}
	up_read(&tty->termios_rwsem);
	return rcvd;
}

static void n_tty_receive_buf(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	n_tty_receive_buf_common(tty, cp, fp, count, false);
}

static size_t n_tty_receive_buf2(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count)
{
	return n_tty_receive_buf_common(tty, cp, fp, count, true);
}

// ---- Mode switch, open, close ----

static void n_tty_set_termios(struct tty_struct *tty, const struct ktermios *old)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (!old || (old->c_lflag ^ tty->termios.c_lflag) & (ICANON | LFLAG_EXTPROC)) {
		bitmap_zero(ldata->read_flags, N_TTY_BUF_SIZE);
		ldata->erasing = 0;
		ldata->lnext = 0;
		// Input received in non-canonical mode becomes one line.
		if (L_FLAG(tty, ICANON) && read_cnt(ldata)) {
			set_bit(MASK(ldata->read_head - 1), ldata->read_flags);
			ldata->canon_head = ldata->read_head;
		} else {
			ldata->canon_head = ldata->read_tail;
		}
		ldata->commit_head = ldata->read_head;
	}

	ldata->icanon = L_FLAG(tty, ICANON) != 0;

	if (I_FLAG(tty, ISTRIP) || I_FLAG(tty, IFLAG_UPPER_TO_LOWER) || I_FLAG(tty, IGNCR) || I_FLAG(tty, ICRNL) ||
	    I_FLAG(tty, INLCR) || L_FLAG(tty, ICANON) || I_FLAG(tty, IXON) || L_FLAG(tty, ISIG) ||
	    L_FLAG(tty, ECHO) || I_FLAG(tty, PARMRK)) {
		bitmap_zero(ldata->char_map, 256);

		if (I_FLAG(tty, IGNCR) || I_FLAG(tty, ICRNL))
			set_bit('\r', ldata->char_map);
		if (I_FLAG(tty, INLCR))
			set_bit('\n', ldata->char_map);

		if (L_FLAG(tty, ICANON)) {
			set_bit(CC_OF(tty, VERASE), ldata->char_map);
			set_bit(CC_OF(tty, VKILL), ldata->char_map);
			set_bit(CC_OF(tty, VEOF), ldata->char_map);
			set_bit('\n', ldata->char_map);
			set_bit(CC_OF(tty, VEOL), ldata->char_map);
			if (L_FLAG(tty, IEXTEN)) {
				set_bit(CC_OF(tty, CC_WORD_ERASE), ldata->char_map);
				set_bit(CC_OF(tty, CC_LITERAL_NEXT), ldata->char_map);
				set_bit(CC_OF(tty, CC_EOL2), ldata->char_map);
				if (L_FLAG(tty, ECHO))
					set_bit(CC_OF(tty, CC_REPRINT), ldata->char_map);
			}
		}
		if (I_FLAG(tty, IXON)) {
			set_bit(CC_OF(tty, VSTART), ldata->char_map);
			set_bit(CC_OF(tty, VSTOP), ldata->char_map);
		}
		if (L_FLAG(tty, ISIG)) {
			set_bit(CC_OF(tty, VINTR), ldata->char_map);
			set_bit(CC_OF(tty, VQUIT), ldata->char_map);
			set_bit(CC_OF(tty, VSUSP), ldata->char_map);
		}
		// A control-character slot holding 0 is disabled.
		clear_bit(0, ldata->char_map);
		ldata->raw = 0;
		ldata->real_raw = 0;
	} else {
		ldata->raw = 1;
		if ((I_FLAG(tty, IGNBRK) || (!I_FLAG(tty, BRKINT) && !I_FLAG(tty, PARMRK))) &&
		    (I_FLAG(tty, IGNPAR) || !I_FLAG(tty, INPCK)) && (tty->driver->flags & TTYDRV_REAL_RAW))
			ldata->real_raw = 1;
		else
			ldata->real_raw = 0;
	}

	// A terminal stopped by VSTOP restarts when IXON is switched off.
	if (!I_FLAG(tty, IXON) && old && (old->c_iflag & IXON) && !tty->flow.tco_stopped) {
		start_tty(tty);
		process_echoes(tty);
	}

	wake_up_interruptible(&tty->write_wait);
	wake_up_interruptible(&tty->read_wait);
}

static void n_tty_close(struct tty_struct *tty)
{
	struct n_tty_data *ldata = ldata_of(tty);

	if (tty->link)
		n_tty_packet_mode_flush(tty);
	down_write(&tty->termios_rwsem);
	vfree(ldata);
	tty->disc_data = nullptr;
	up_write(&tty->termios_rwsem);
}

static int n_tty_open(struct tty_struct *tty)
{
	struct n_tty_data *ldata = (struct n_tty_data *)vzalloc(sizeof(*ldata));

	if (!ldata)
		return -ENOMEM;
	ldata->overrun_time = jiffies;
	mutex_init(&ldata->atomic_read_lock);
	mutex_init(&ldata->output_lock);

	tty->disc_data = ldata;
	tty->closing = 0;
	// Buffer work may resume.
	clear_bit(TTYF_LDISC_HALTED, &tty->flags);
	n_tty_set_termios(tty, nullptr);
	tty_unthrottle(tty);
	return 0;
}

// ---- Reading ----

static bool input_available_p(struct tty_struct *tty, int poll)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t amt = poll && !CC_OF(tty, VTIME) && CC_OF(tty, VMIN) ? CC_OF(tty, VMIN) : 1;

	if (ldata->icanon && !L_FLAG(tty, LFLAG_EXTPROC))
		return ldata->canon_head != ldata->read_tail;
	return ldata->commit_head - ldata->read_tail >= amt;
}

// Copies n bytes from read_tail to the caller's buffer; with ICANON and
// without ECHO the bytes (a password, typically) are cleared after.
static void tty_copy(struct tty_struct *tty, u8 *to, size_t tail, size_t n)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t size = N_TTY_BUF_SIZE - tail;
	u8 *from = read_buf_addr(ldata, tail);

	if (n > size) {
		memcpy(to, from, size);
		if (L_FLAG(tty, ICANON) && !L_FLAG(tty, ECHO))
			memset(from, 0, size);
		to += size;
		n -= size;
		from = ldata->read_buf;
	}
	memcpy(to, from, n);
	if (L_FLAG(tty, ICANON) && !L_FLAG(tty, ECHO))
		memset(from, 0, n);
}

static bool copy_from_read_buf(struct tty_struct *tty, u8 **kbp, size_t *nr)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t n;
	bool is_eof;
	size_t head = smp_load_acquire(&ldata->commit_head);
	size_t tail = MASK(ldata->read_tail);

	n = min_t(size_t, head - ldata->read_tail, N_TTY_BUF_SIZE - tail);
	n = min_t(size_t, *nr, n);
	if (n) {
		u8 *from = read_buf_addr(ldata, tail);

		memcpy(*kbp, from, n);
		is_eof = n == 1 && *from == CC_OF(tty, VEOF);
		if (L_FLAG(tty, ICANON) && !L_FLAG(tty, ECHO))
			memset(from, 0, n);
		smp_store_release(&ldata->read_tail, ldata->read_tail + n);
		// Under EXTPROC a lone VEOF in canonical mode is a zero-length read.
		if (L_FLAG(tty, LFLAG_EXTPROC) && ldata->icanon && is_eof && head == ldata->read_tail)
			return false;
		*kbp += n;
		*nr -= n;
		return head != ldata->read_tail;
	}
	return false;
}

static bool canon_copy_from_read_buf(struct tty_struct *tty, u8 **kbp, size_t *nr)
{
	struct n_tty_data *ldata = ldata_of(tty);
	size_t n, size, more, c;
	size_t eol;
	size_t tail, canon_head;
	int found = 0;

	if (!*nr)
		return false;

	canon_head = smp_load_acquire(&ldata->canon_head);
	n = min_t(size_t, *nr, canon_head - ldata->read_tail);

	tail = MASK(ldata->read_tail);
	size = min_t(size_t, tail + n, N_TTY_BUF_SIZE);

	eol = find_next_bit(ldata->read_flags, size, tail);
	more = n - (size - tail);
	if (eol == N_TTY_BUF_SIZE && more) {
		// The line wraps past the end of the buffer.
		eol = find_first_bit(ldata->read_flags, more);
		found = eol != more;
	} else {
		found = eol != size;
	}

	n = eol - tail;
	if (n > N_TTY_BUF_SIZE)
		n += N_TTY_BUF_SIZE;
	c = n + found;

	// An end-of-file byte (a flagged 0) is consumed but not copied.
	if (!found || read_buf(ldata, eol) != 0)
		n = c;

	tty_copy(tty, *kbp, tail, n);
	*kbp += n;
	*nr -= n;

	if (found)
		clear_bit(eol, ldata->read_flags);
	smp_store_release(&ldata->read_tail, ldata->read_tail + c);

	if (found)
		return false;
	return ldata->read_tail != canon_head;
}

// An end of file right after a line that exactly filled the caller's
// buffer is consumed with that line.
static void canon_skip_eof(struct n_tty_data *ldata)
{
	size_t tail, canon_head;

	canon_head = smp_load_acquire(&ldata->canon_head);
	tail = ldata->read_tail;
	if (tail == canon_head)
		return;
	tail &= N_TTY_BUF_MASK;
	if (!test_bit(tail, ldata->read_flags) || read_buf(ldata, tail) != 0)
		return;
	clear_bit(tail, ldata->read_flags);
	smp_store_release(&ldata->read_tail, ldata->read_tail + 1);
}

static int job_control(struct tty_struct *tty, struct file *file)
{
	if (file->f_op->write_iter == redirected_tty_write)
		return 0;
	return __tty_check_change(tty, SIGTTIN);
}

static ssize_t n_tty_read(struct tty_struct *tty, struct file *file, u8 *kbuf, size_t nr, void **cookie,
			  unsigned long offset)
{
	struct n_tty_data *ldata = ldata_of(tty);
	u8 *kb = kbuf;
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	int minimum, time;
	ssize_t retval = 0;
	long timeout;
	bool packet;
	size_t old_tail;

	(void)offset;
	// A continued read still holds atomic_read_lock and termios_rwsem.
	if (*cookie) {
		if (ldata->icanon && !L_FLAG(tty, LFLAG_EXTPROC)) {
			if (!nr)
				canon_skip_eof(ldata);
			else if (canon_copy_from_read_buf(tty, &kb, &nr))
				return kb - kbuf;
		} else {
			if (copy_from_read_buf(tty, &kb, &nr))
				return kb - kbuf;
		}
		n_tty_kick_worker(tty);
		n_tty_check_unthrottle(tty);
		up_read(&tty->termios_rwsem);
		mutex_unlock(&ldata->atomic_read_lock);
		*cookie = nullptr;
		return kb - kbuf;
	}

	retval = job_control(tty, file);
	if (retval < 0)
		return retval;

	if (file->f_flags & O_NONBLOCK) {
		if (!mutex_trylock(&ldata->atomic_read_lock))
			return -EAGAIN;
	} else {
		if (mutex_lock_interruptible(&ldata->atomic_read_lock))
			return -ERESTARTSYS;
	}
	down_read(&tty->termios_rwsem);

	minimum = time = 0;
	timeout = MAX_SCHEDULE_TIMEOUT;
	if (!ldata->icanon) {
		minimum = CC_OF(tty, VMIN);
		if (minimum) {
			time = (HZ / 10) * CC_OF(tty, VTIME);
		} else {
			timeout = (HZ / 10) * CC_OF(tty, VTIME);
			minimum = 1;
		}
	}

	packet = tty->ctrl.packet;
	old_tail = ldata->read_tail;

	add_wait_queue(&tty->read_wait, &wait);
	while (nr) {
		if (packet && tty->link->ctrl.pktstatus) {
			u8 cs;
			unsigned long flags;

			if (kb != kbuf)
				break;
			spin_lock_irqsave(&tty->link->ctrl.lock, flags);
			cs = tty->link->ctrl.pktstatus;
			tty->link->ctrl.pktstatus = 0;
			spin_unlock_irqrestore(&tty->link->ctrl.lock, flags);
			*kb++ = cs;
			nr--;
			break;
		}

		if (!input_available_p(tty, 0)) {
			up_read(&tty->termios_rwsem);
			tty_buffer_flush_work(tty->port);
			down_read(&tty->termios_rwsem);
			if (!input_available_p(tty, 0)) {
				if (test_bit(TTYF_OTHER_CLOSED, &tty->flags)) {
					retval = -EIO;
					break;
				}
				if (tty_hung_up_p(file))
					break;
				// The hangup is done before the hung-up flag is
				// set; this flag ends reads during it.
				if (test_bit(TTYF_HUPPING, &tty->flags))
					break;
				if (!timeout)
					break;
				if ((file->f_flags & O_NONBLOCK) || test_bit(TTYF_LDISC_CHANGING, &tty->flags)) {
					retval = -EAGAIN;
					break;
				}
				if (signal_pending(current)) {
					retval = -ERESTARTSYS;
					break;
				}
				up_read(&tty->termios_rwsem);
				timeout = wait_woken(&wait, TASK_INTERRUPTIBLE, timeout);
				down_read(&tty->termios_rwsem);
				continue;
			}
		}

		if (ldata->icanon && !L_FLAG(tty, LFLAG_EXTPROC)) {
			if (canon_copy_from_read_buf(tty, &kb, &nr))
				goto more_to_be_read;
		} else {
			// The first byte of a packet-mode data read is 0.
			if (packet && kb == kbuf) {
				*kb++ = PKTSTAT_DATA;
				nr--;
			}
			if (copy_from_read_buf(tty, &kb, &nr) && kb - kbuf >= minimum)
				goto more_to_be_read;
		}

		n_tty_check_unthrottle(tty);

		if (kb - kbuf >= minimum)
			break;
		if (time)
			timeout = time;
	}
	if (old_tail != ldata->read_tail) {
		// Pairs with the barrier in the receive path after no_room.
		smp_mb();
		n_tty_kick_worker(tty);
	}
	up_read(&tty->termios_rwsem);

	remove_wait_queue(&tty->read_wait, &wait);
	mutex_unlock(&ldata->atomic_read_lock);

	if (kb - kbuf)
		retval = kb - kbuf;
	return retval;

more_to_be_read:
	// More is ready: keep both locks for the caller's next call.
	remove_wait_queue(&tty->read_wait, &wait);
	*cookie = cookie;
	return kb - kbuf;
}

// ---- Writing ----

static ssize_t n_tty_write(struct tty_struct *tty, struct file *file, const u8 *buf, size_t nr)
{
	struct n_tty_data *ldata = ldata_of(tty);
	const u8 *b = buf;
	DEFINE_WAIT_FUNC(wait, woken_wake_function);
	ssize_t num, retval = 0;

	if (L_FLAG(tty, TOSTOP) && file->f_op->write_iter != redirected_tty_write) {
		retval = tty_check_change(tty);
		if (retval)
			return retval;
	}

	down_read(&tty->termios_rwsem);
	process_echoes(tty);

	add_wait_queue(&tty->write_wait, &wait);
	while (1) {
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		if (tty_hung_up_p(file) || (tty->link && !tty->link->count)) {
			retval = -EIO;
			break;
		}
		if (O_FLAG(tty, OPOST)) {
			while (nr > 0) {
				num = process_output_block(tty, b, nr);
				if (num < 0) {
					if (num == -EAGAIN)
						break;
					retval = num;
					goto break_out;
				}
				b += num;
				nr -= (size_t)num;
				if (nr == 0)
					break;
				if (process_output(*b, tty) < 0)
					break;
				b++;
				nr--;
			}
			if (tty->ops->flush_chars)
				tty->ops->flush_chars(tty);
		} else {
			while (nr > 0) {
				mutex_lock(&ldata->output_lock);
				ssize_t c = tty->ops->write(tty, b, nr);
				mutex_unlock(&ldata->output_lock);
				if (c < 0) {
					retval = c;
					goto break_out;
				}
				if (!c)
					break;
				b += c;
				nr -= (size_t)c;
			}
		}
		if (!nr)
			break;
		if ((file->f_flags & O_NONBLOCK) || test_bit(TTYF_LDISC_CHANGING, &tty->flags)) {
			retval = -EAGAIN;
			break;
		}
		up_read(&tty->termios_rwsem);
		wait_woken(&wait, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
		down_read(&tty->termios_rwsem);
	}
break_out:
	remove_wait_queue(&tty->write_wait, &wait);
	if (nr && tty->fasync)
		set_bit(TTYF_DO_WRITE_WAKEUP, &tty->flags);
	up_read(&tty->termios_rwsem);
	return (b - buf) ? b - buf : retval;
}

static unsigned int n_tty_poll(struct tty_struct *tty, struct file *file, struct poll_table_struct *wait)
{
	__poll_t mask = 0;

	poll_wait(file, &tty->read_wait, wait);
	poll_wait(file, &tty->write_wait, wait);
	if (input_available_p(tty, 1)) {
		mask |= EPOLLIN | EPOLLRDNORM;
	} else {
		tty_buffer_flush_work(tty->port);
		if (input_available_p(tty, 1))
			mask |= EPOLLIN | EPOLLRDNORM;
	}
	if (tty->ctrl.packet && tty->link->ctrl.pktstatus)
		mask |= EPOLLPRI | EPOLLIN | EPOLLRDNORM;
	if (test_bit(TTYF_OTHER_CLOSED, &tty->flags))
		mask |= EPOLLHUP;
	if (tty_hung_up_p(file))
		mask |= EPOLLHUP;
	if (tty->ops->write && !mutex_is_locked(&tty->atomic_write_lock) && tty_chars_in_buffer(tty) < 256 &&
	    tty_write_room(tty) > 0)
		mask |= EPOLLOUT | EPOLLWRNORM;
	return mask;
}

static unsigned long inq_canon(struct n_tty_data *ldata)
{
	size_t nr, head, tail;

	if (ldata->canon_head == ldata->read_tail)
		return 0;
	head = ldata->canon_head;
	tail = ldata->read_tail;
	nr = head - tail;
	// End-of-file bytes are not readable data.
	while (MASK(head) != MASK(tail)) {
		if (test_bit(MASK(tail), ldata->read_flags) && read_buf(ldata, tail) == 0)
			nr--;
		tail++;
	}
	return nr;
}

static int n_tty_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	struct n_tty_data *ldata = ldata_of(tty);
	int retval;

	switch (cmd) {
	case TTYIO_OUTPUT_PENDING:
		return put_user((int)tty_chars_in_buffer(tty), (int __user *)arg);
	case TTYIO_INPUT_PENDING:
		down_write(&tty->termios_rwsem);
		if (L_FLAG(tty, ICANON) && !L_FLAG(tty, LFLAG_EXTPROC))
			retval = (int)inq_canon(ldata);
		else
			retval = (int)read_cnt(ldata);
		up_write(&tty->termios_rwsem);
		return put_user((unsigned int)retval, (unsigned int __user *)arg);
	default:
		return n_tty_ioctl_helper(tty, cmd, arg);
	}
}

static struct tty_ldisc_ops n_tty_ops = {
	.name = "n_tty",
	.num = N_TTY,
	.open = n_tty_open,
	.close = n_tty_close,
	.flush_buffer = n_tty_flush_buffer,
	.read = n_tty_read,
	.write = n_tty_write,
	.ioctl = n_tty_ioctl,
	.set_termios = n_tty_set_termios,
	.poll = n_tty_poll,
	.receive_buf = n_tty_receive_buf,
	.write_wakeup = n_tty_write_wakeup,
	.receive_buf2 = n_tty_receive_buf2,
	.lookahead_buf = n_tty_lookahead_flow_ctrl,
};

extern "C" void n_tty_inherit_ops(struct tty_ldisc_ops *ops)
{
	*ops = n_tty_ops;
	ops->owner = nullptr;
}

extern "C" void n_tty_init(void)
{
	tty_register_ldisc(&n_tty_ops);
}
