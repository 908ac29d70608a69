// The serial core: UART drivers register a uart_driver and attach a
// uart_port per line; this file is the TTY driver and tty_port glue of
// every line, the transmit ring, start-up and shut-down, line settings,
// modem lines and the console and polling hooks.
//
// Locking: port_mutex serialises attach and detach of all ports. Per line
// the tty_port mutex (the port mutex) serialises open, close, hangup,
// start-up, shut-down and the requests; uart_port.lock (interrupts off)
// guards the ring, mctrl, x_char, hw_stopped, status, icount and every
// register access. Paths without the port mutex hold a reference on the
// attached port (uart_port_ref) so that detach waits for them.
#include <orvek/bitops.h>
#include <orvek/binfmts.h>
#include <orvek/bug.h>
#include <orvek/capability.h>
#include <orvek/delay.h>
#include <orvek/device.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/gfp.h>
#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/kasprintf.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>
#include <orvek/mm.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/ratelimit.h>
#include <orvek/sched.h>
#include <orvek/seq_file.h>
#include <orvek/serial_core.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/sysfs.h>
#include <orvek/tty.h>
#include <orvek/tty_flip.h>
#include <orvek/uaccess.h>
#include <arch/uaccess.h>
#include <uapi/orvek/capability.h>

static DEFINE_MUTEX(port_mutex);

static void uart_change_pm(struct uart_state *state, enum uart_pm_state pm_state);
static void uart_port_shutdown(struct tty_port *port);

static inline bool uart_is_console(const struct uart_port *port)
{
	return uart_console(port);
}

// ---- References on the attached port ----

static struct uart_port *uart_port_ref(struct uart_state *state)
{
	int v = atomic_read(&state->refcount);

	do {
		if (v == 0)
			return nullptr;
	} while (!atomic_try_cmpxchg(&state->refcount, &v, v + 1));
	return state->uart_port;
}

static inline void uart_port_deref(struct uart_port *uport)
{
	if (atomic_dec_and_test(&uport->state->refcount))
		wake_up(&uport->state->remove_wait);
}

#define uart_port_lock(state, flags)                                    \
	({                                                              \
		struct uart_port *__uport = uart_port_ref(state);       \
		if (__uport)                                            \
			spin_lock_irqsave(&__uport->lock, flags);       \
		__uport;                                                \
	})

#define uart_port_unlock(uport, flags)                                  \
	({                                                              \
		struct uart_port *__uport = uport;                      \
		if (__uport) {                                          \
			spin_unlock_irqrestore(&__uport->lock, flags);  \
			uart_port_deref(__uport);                       \
		}                                                       \
	})

static inline struct uart_port *uart_port_check(struct uart_state *state)
{
	return state->uart_port;
}

extern "C" void uart_write_wakeup(struct uart_port *port)
{
	struct uart_state *state = port->state;

	BUG_ON(!state);
	tty_port_tty_wakeup(&state->port);
}

static void uart_stop(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	unsigned long flags;

	port = uart_port_lock(state, flags);
	if (port)
		port->ops->stop_tx(port);
	uart_port_unlock(port, flags);
}

static void __uart_start(struct uart_state *state)
{
	struct uart_port *port = state->uart_port;

	if (port && !uart_tx_stopped(port))
		port->ops->start_tx(port);
}

static void uart_start(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	unsigned long flags;

	port = uart_port_lock(state, flags);
	__uart_start(state);
	uart_port_unlock(port, flags);
}

static void uart_update_mctrl(struct uart_port *port, unsigned int set, unsigned int clear)
{
	unsigned long flags;
	unsigned int old;

	spin_lock_irqsave(&port->lock, flags);
	old = port->mctrl;
	port->mctrl = (old & ~clear) | set;
	if (old != port->mctrl && !(port->rs485.flags & SER_RS485_ENABLED))
		port->ops->set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);
}

#define uart_set_mctrl(port, set) uart_update_mctrl(port, set, 0)
#define uart_clear_mctrl(port, clear) uart_update_mctrl(port, 0, clear)

static void uart_port_dtr_rts(struct uart_port *uport, bool active)
{
	if (active)
		uart_set_mctrl(uport, TTYMODEM_DTR | TTYMODEM_RTS);
	else
		uart_clear_mctrl(uport, TTYMODEM_DTR | TTYMODEM_RTS);
}

// ---- Line settings ----

static void uart_change_line_settings(struct tty_struct *tty, struct uart_state *state, const struct ktermios *old)
{
	struct uart_port *uport = uart_port_check(state);
	struct ktermios *termios;
	bool old_hw_stopped;

	if (!tty || uport->type == 0)
		return;
	termios = &tty->termios;
	uport->ops->set_termios(uport, termios, old);

	spin_lock_irq(&uport->lock);
	if (termios->c_cflag & CFLAG_HW_FLOW)
		uport->status |= UARTST_CTS_ENABLE;
	else
		uport->status &= ~UARTST_CTS_ENABLE;
	if (termios->c_cflag & CLOCAL)
		uport->status &= ~UARTST_DCD_ENABLE;
	else
		uport->status |= UARTST_DCD_ENABLE;

	old_hw_stopped = uport->hw_stopped;
	uport->hw_stopped = uart_softcts_mode(uport) && !(uport->ops->get_mctrl(uport) & TTYMODEM_CTS);
	if (uport->hw_stopped != old_hw_stopped) {
		if (!old_hw_stopped)
			uport->ops->stop_tx(uport);
		else
			__uart_start(state);
	}
	spin_unlock_irq(&uport->lock);
}

// 0 on success, 1 when the line opens without hardware, or an error.
static int uart_port_startup(struct tty_struct *tty, struct uart_state *state, bool init_hw)
{
	struct uart_port *uport = uart_port_check(state);
	unsigned long flags;
	unsigned long page;
	int retval = 0;

	if (uport->type == 0)
		return 1;

	uart_change_pm(state, UART_PM_STATE_ON);

	page = get_zeroed_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	spin_lock_irqsave(&uport->lock, flags);
	if (!state->xmit.buf) {
		state->xmit.buf = (u8 *)page;
		state->xmit.head = state->xmit.tail = 0;
		page = 0;
	}
	spin_unlock_irqrestore(&uport->lock, flags);
	// The page is freed outside the port lock.
	if (page)
		free_page(page);

	retval = uport->ops->startup(uport);
	if (retval == 0) {
		if (uart_console(uport) && uport->cons->cflag) {
			tty->termios.c_cflag = (tcflag_t)uport->cons->cflag;
			tty->termios.c_ispeed = uport->cons->ispeed;
			tty->termios.c_ospeed = uport->cons->ospeed;
			uport->cons->cflag = 0;
			uport->cons->ispeed = 0;
			uport->cons->ospeed = 0;
		}
		uart_change_line_settings(tty, state, nullptr);
		if (init_hw && C_FLAG(tty, CFLAG_BAUD_MASK))
			uart_port_dtr_rts(uport, true);
	}
	// A privileged opener keeps a line whose start-up failed, so that it
	// can still be reconfigured.
	if (retval && capable(CAP_SYS_ADMIN))
		return 1;
	return retval;
}

static int uart_startup(struct tty_struct *tty, struct uart_state *state, bool init_hw)
{
	struct tty_port *port = &state->port;
	int retval;

	if (tty_port_initialized(port))
		return 0;
	retval = uart_port_startup(tty, state, init_hw);
	if (retval)
		set_bit(TTYF_IO_ERROR, &tty->flags);
	return retval;
}

static void uart_shutdown(struct tty_struct *tty, struct uart_state *state)
{
	struct uart_port *uport = uart_port_check(state);
	struct tty_port *port = &state->port;
	unsigned long flags;
	u8 *xmit_buf;

	if (tty)
		set_bit(TTYF_IO_ERROR, &tty->flags);

	if (tty_port_initialized(port)) {
		clear_bit(TTYPORT_INITIALIZED, &port->iflags);
		if (uport && uart_console(uport) && tty) {
			uport->cons->cflag = (int)tty->termios.c_cflag;
			uport->cons->ispeed = tty->termios.c_ispeed;
			uport->cons->ospeed = tty->termios.c_ospeed;
		}
		if (!tty || C_FLAG(tty, HUPCL))
			uart_port_dtr_rts(uport, false);
		uart_port_shutdown(port);
	}
	clear_bit(TTYPORT_SUSPENDED, &port->iflags);

	spin_lock_irqsave(&uport->lock, flags);
	xmit_buf = state->xmit.buf;
	state->xmit.buf = nullptr;
	spin_unlock_irqrestore(&uport->lock, flags);
	free_page((unsigned long)xmit_buf);
}

static void uart_change_pm(struct uart_state *state, enum uart_pm_state pm_state)
{
	struct uart_port *port = uart_port_check(state);

	if (state->pm_state != pm_state) {
		if (port && port->ops->pm)
			port->ops->pm(port, pm_state, state->pm_state);
		state->pm_state = pm_state;
	}
}

// ---- Terminal operations ----

static int uart_put_char(struct tty_struct *tty, u8 c)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	struct circ_buf *circ;
	unsigned long flags;
	int ret = 0;

	circ = &state->xmit;
	port = uart_port_lock(state, flags);
	if (!circ->buf) {
		uart_port_unlock(port, flags);
		return 0;
	}
	if (port && CIRC_SPACE(circ->head, circ->tail, UART_XMIT_SIZE) != 0) {
		circ->buf[circ->head] = c;
		circ->head = (circ->head + 1) & (UART_XMIT_SIZE - 1);
		ret = 1;
	}
	uart_port_unlock(port, flags);
	return ret;
}

static void uart_flush_chars(struct tty_struct *tty)
{
	uart_start(tty);
}

static ssize_t uart_write(struct tty_struct *tty, const u8 *buf, size_t count)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	struct circ_buf *circ;
	unsigned long flags;
	ssize_t ret = 0;

	// A missing state means install failed and close did not run.
	if (WARN_ON(!state))
		return -EL3HLT;

	port = uart_port_lock(state, flags);
	circ = &state->xmit;
	if (!circ->buf) {
		uart_port_unlock(port, flags);
		return 0;
	}
	while (port) {
		int c = CIRC_SPACE_TO_END(circ->head, circ->tail, UART_XMIT_SIZE);

		if ((size_t)c > count)
			c = (int)count;
		if (c <= 0)
			break;
		memcpy(circ->buf + circ->head, buf, (size_t)c);
		circ->head = (circ->head + c) & (UART_XMIT_SIZE - 1);
		buf += c;
		count -= (size_t)c;
		ret += c;
	}
	__uart_start(state);
	uart_port_unlock(port, flags);
	return ret;
}

static unsigned int uart_write_room(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	unsigned long flags;
	unsigned int ret;

	port = uart_port_lock(state, flags);
	ret = (unsigned int)CIRC_SPACE(state->xmit.head, state->xmit.tail, UART_XMIT_SIZE);
	uart_port_unlock(port, flags);
	return ret;
}

static unsigned int uart_chars_in_buffer(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	unsigned long flags;
	unsigned int ret;

	port = uart_port_lock(state, flags);
	ret = (unsigned int)CIRC_CNT(state->xmit.head, state->xmit.tail, UART_XMIT_SIZE);
	uart_port_unlock(port, flags);
	return ret;
}

static void uart_flush_buffer(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	unsigned long flags;

	if (WARN_ON(!state))
		return;
	printk(KERN_DEBUG "uart_flush_buffer(%d) called\n", tty->index);

	port = uart_port_lock(state, flags);
	if (!port)
		return;
	state->xmit.head = state->xmit.tail = 0;
	if (port->ops->flush_buffer)
		port->ops->flush_buffer(port);
	uart_port_unlock(port, flags);
	tty_port_tty_wakeup(&state->port);
}

static void uart_send_xchar(struct tty_struct *tty, u8 ch)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	unsigned long flags;

	port = uart_port_ref(state);
	if (!port)
		return;
	if (port->ops->send_xchar) {
		port->ops->send_xchar(port, (char)ch);
	} else {
		spin_lock_irqsave(&port->lock, flags);
		port->x_char = ch;
		if (ch)
			port->ops->start_tx(port);
		spin_unlock_irqrestore(&port->lock, flags);
	}
	uart_port_deref(port);
}

static void uart_throttle(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	unsigned int mask = UARTST_SYNC_FIFO;
	struct uart_port *port;

	port = uart_port_ref(state);
	if (!port)
		return;
	if (I_FLAG(tty, IXOFF))
		mask |= UARTST_AUTOXOFF;
	if (C_FLAG(tty, CFLAG_HW_FLOW))
		mask |= UARTST_AUTORTS;
	if (port->status & mask) {
		port->ops->throttle(port);
		mask &= ~port->status;
	}
	if (mask & UARTST_AUTORTS)
		uart_clear_mctrl(port, TTYMODEM_RTS);
	if (mask & UARTST_AUTOXOFF)
		uart_send_xchar(tty, CC_OF(tty, VSTOP));
	uart_port_deref(port);
}

static void uart_unthrottle(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	unsigned int mask = UARTST_SYNC_FIFO;
	struct uart_port *port;

	port = uart_port_ref(state);
	if (!port)
		return;
	if (I_FLAG(tty, IXOFF))
		mask |= UARTST_AUTOXOFF;
	if (C_FLAG(tty, CFLAG_HW_FLOW))
		mask |= UARTST_AUTORTS;
	if (port->status & mask) {
		port->ops->unthrottle(port);
		mask &= ~port->status;
	}
	if (mask & UARTST_AUTORTS)
		uart_set_mctrl(port, TTYMODEM_RTS);
	if (mask & UARTST_AUTOXOFF)
		uart_send_xchar(tty, CC_OF(tty, VSTART));
	uart_port_deref(port);
}

static int uart_get_info(struct tty_port *port, struct serial_struct *retinfo)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport;
	int ret = -ENODEV;

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	if (!uport)
		goto out;
	retinfo->type = (int)uport->type;
	retinfo->line = (int)uport->line;
	retinfo->port = (unsigned int)uport->iobase;
	retinfo->port_high = (unsigned int)((u64)uport->iobase >> 32);
	retinfo->irq = (int)uport->irq;
	retinfo->flags = (int)(u32)uport->flags;
	retinfo->xmit_fifo_size = (int)uport->fifosize;
	retinfo->baud_base = (int)(uport->uartclk / 16);
	retinfo->close_delay = (unsigned short)jiffies_to_msecs(port->close_delay) / 10;
	retinfo->closing_wait = port->closing_wait == CLOSING_WAIT_NONE ?
					(unsigned short)CLOSING_WAIT_NONE :
					(unsigned short)(jiffies_to_msecs(port->closing_wait) / 10);
	retinfo->custom_divisor = (int)uport->custom_divisor;
	retinfo->hub6 = uport->hub6;
	retinfo->io_type = (char)uport->iotype;
	retinfo->iomem_reg_shift = uport->regshift;
	retinfo->iomem_base = (unsigned char *)(unsigned long)uport->mapbase;
	ret = 0;
out:
	mutex_unlock(&port->mutex);
	return ret;
}

static int uart_get_info_user(struct tty_struct *tty, struct serial_struct *ss)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	int ret = uart_get_info(&state->port, ss);

	return ret == -ENODEV ? -EIO : ret;
}

// Users of a line: its opens plus openers waiting for carrier.
static int uart_port_users(struct tty_port *port)
{
	return port->count + port->blocked_open;
}

static int uart_set_info(struct tty_struct *tty, struct tty_port *port, struct uart_state *state,
			 struct serial_struct *new_info)
{
	struct uart_port *uport = uart_port_check(state);
	unsigned long new_port;
	unsigned int change_irq, change_port, closing_wait;
	unsigned int old_custom_divisor, close_delay;
	unsigned long old_flags, new_flags;
	int retval = 0;

	if (!uport)
		return -EIO;

	new_port = new_info->port;
	new_port += (unsigned long)new_info->port_high << 32;
	new_info->irq = new_info->irq == 2 ? 9 : new_info->irq;
	close_delay = (unsigned int)msecs_to_jiffies((unsigned int)new_info->close_delay * 10);
	closing_wait = new_info->closing_wait == ASYNCF_CLOSING_WAIT_NONE ?
			       CLOSING_WAIT_NONE :
			       (unsigned int)msecs_to_jiffies((unsigned int)new_info->closing_wait * 10);

	change_irq = !(uport->flags & UARTF_FIXED_PORT) && new_info->irq != (int)uport->irq;
	change_port = !(uport->flags & UARTF_FIXED_PORT) &&
		      (new_port != uport->iobase || (unsigned long)new_info->iomem_base != uport->mapbase ||
		       new_info->hub6 != uport->hub6 || new_info->io_type != (char)uport->iotype ||
		       new_info->iomem_reg_shift != uport->regshift || new_info->type != (int)uport->type);

	old_flags = uport->flags;
	new_flags = (unsigned long)(u32)new_info->flags;
	old_custom_divisor = uport->custom_divisor;

	if (!(uport->flags & UARTF_FIXED_PORT)) {
		unsigned int uartclk = (unsigned int)new_info->baud_base * 16;
		if (uartclk == 0)
			return -EINVAL;
	}

	if (!capable(CAP_SYS_ADMIN)) {
		if (change_irq || change_port || (new_info->baud_base != (int)(uport->uartclk / 16)) ||
		    (close_delay != port->close_delay) || (closing_wait != port->closing_wait) ||
		    (new_info->xmit_fifo_size && new_info->xmit_fifo_size != (int)uport->fifosize) ||
		    (((new_flags ^ old_flags) & ~UARTF_USER_MASK) != 0))
			return -EPERM;
		uport->flags = ((uport->flags & ~UARTF_USER_MASK) | (new_flags & UARTF_USER_MASK));
		uport->custom_divisor = (unsigned int)new_info->custom_divisor;
		goto check_and_exit;
	}

	if (uport->ops->verify_port)
		retval = uport->ops->verify_port(uport, new_info);
	if ((new_info->irq >= 224) || (new_info->irq < 0) || (new_info->baud_base < 9600))
		retval = -EINVAL;
	if (retval)
		return retval;

	if (change_port || change_irq) {
		// Nobody else may be using the line while its hardware changes.
		if (uart_port_users(port) > 1)
			return -EBUSY;
		uart_shutdown(tty, state);
	}

	if (change_port) {
		unsigned long old_iobase = uport->iobase;
		u64 old_mapbase = uport->mapbase;
		unsigned int old_type = uport->type, old_hub6 = uport->hub6, old_iotype = uport->iotype;
		unsigned int old_shift = uport->regshift;

		if (old_type != 0 && uport->ops->release_port)
			uport->ops->release_port(uport);
		uport->iobase = new_port;
		uport->type = (unsigned int)new_info->type;
		uport->hub6 = (unsigned char)new_info->hub6;
		uport->iotype = (unsigned char)new_info->io_type;
		uport->regshift = (unsigned char)new_info->iomem_reg_shift;
		uport->mapbase = (u64)(unsigned long)new_info->iomem_base;

		if (uport->type != 0 && uport->ops->request_port) {
			retval = uport->ops->request_port(uport);
			if (retval) {
				// Back to the old resources; a port that cannot
				// have them back is disabled.
				uport->iobase = old_iobase;
				uport->type = old_type;
				uport->hub6 = (unsigned char)old_hub6;
				uport->iotype = (unsigned char)old_iotype;
				uport->regshift = (unsigned char)old_shift;
				uport->mapbase = old_mapbase;
				if (old_type != 0) {
					if (uport->ops->request_port(uport))
						uport->type = 0;
					return -EBUSY;
				}
				return retval;
			}
		}
	}

	if (change_irq)
		uport->irq = (unsigned int)new_info->irq;
	if (!(uport->flags & UARTF_FIXED_PORT))
		uport->uartclk = (unsigned int)new_info->baud_base * 16;
	uport->flags = (uport->flags & ~UARTF_CHANGE_MASK) | (new_flags & UARTF_CHANGE_MASK);
	uport->custom_divisor = (unsigned int)new_info->custom_divisor;
	port->close_delay = close_delay;
	port->closing_wait = closing_wait;
	if (new_info->xmit_fifo_size)
		uport->fifosize = (unsigned int)new_info->xmit_fifo_size;

check_and_exit:
	retval = 0;
	if (uport->type == 0)
		return retval;
	if (tty_port_initialized(port)) {
		if (((old_flags ^ uport->flags) & UARTF_SPEED_MASK) || old_custom_divisor != uport->custom_divisor) {
			if ((uport->flags & UARTF_SPEED_MASK) && printk_ratelimit()) {
				char comm[16];
				__get_task_comm(comm, sizeof(comm), current);
				printk(KERN_NOTICE "%s sets custom speed on %s. This is deprecated.\n", comm,
				       tty_name(port->tty));
			}
			uart_change_line_settings(tty, state, nullptr);
		}
	} else {
		retval = uart_startup(tty, state, true);
		if (retval == 0)
			set_bit(TTYPORT_INITIALIZED, &port->iflags);
		if (retval > 0)
			retval = 0;
	}
	return retval;
}

static int uart_set_info_user(struct tty_struct *tty, struct serial_struct *ss)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	int retval;

	down_write(&tty->termios_rwsem);
	mutex_lock(&port->mutex);
	retval = uart_set_info(tty, port, state, ss);
	mutex_unlock(&port->mutex);
	up_write(&tty->termios_rwsem);
	return retval;
}

static int uart_tiocmget(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	struct uart_port *uport;
	int result = -EIO;

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	if (!uport)
		goto out;
	if (!test_bit(TTYF_IO_ERROR, &tty->flags)) {
		result = (int)uport->mctrl;
		spin_lock_irq(&uport->lock);
		result |= (int)uport->ops->get_mctrl(uport);
		spin_unlock_irq(&uport->lock);
	}
out:
	mutex_unlock(&port->mutex);
	return result;
}

static int uart_tiocmset(struct tty_struct *tty, unsigned int set, unsigned int clear)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	struct uart_port *uport;
	int ret = -EIO;

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	if (!uport)
		goto out;
	if (!test_bit(TTYF_IO_ERROR, &tty->flags)) {
		uart_update_mctrl(uport, set, clear);
		ret = 0;
	}
out:
	mutex_unlock(&port->mutex);
	return ret;
}

static int uart_break_ctl(struct tty_struct *tty, int break_state)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	struct uart_port *uport;
	int ret = -EIO;

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	if (!uport)
		goto out;
	if (uport->type && uport->ops->break_ctl)
		uport->ops->break_ctl(uport, break_state);
	ret = 0;
out:
	mutex_unlock(&port->mutex);
	return ret;
}

static int uart_get_icount(struct tty_struct *tty, struct serial_icounter_struct *icount)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_icount cnow;
	struct uart_port *uport;

	uport = uart_port_ref(state);
	if (!uport)
		return -EIO;
	spin_lock_irq(&uport->lock);
	memcpy(&cnow, &uport->icount, sizeof(struct uart_icount));
	spin_unlock_irq(&uport->lock);
	uart_port_deref(uport);

	icount->cts = (int)cnow.cts;
	icount->dsr = (int)cnow.dsr;
	icount->rng = (int)cnow.rng;
	icount->dcd = (int)cnow.dcd;
	icount->rx = (int)cnow.rx;
	icount->tx = (int)cnow.tx;
	icount->frame = (int)cnow.frame;
	icount->overrun = (int)cnow.overrun;
	icount->parity = (int)cnow.parity;
	icount->brk = (int)cnow.brk;
	icount->buf_overrun = (int)cnow.buf_overrun;
	return 0;
}

static void uart_set_ldisc(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *uport;
	struct tty_port *port = &state->port;

	if (!tty_port_initialized(port))
		return;
	mutex_lock(&state->port.mutex);
	uport = uart_port_check(state);
	if (uport && uport->ops->set_ldisc)
		uport->ops->set_ldisc(uport, &tty->termios);
	mutex_unlock(&state->port.mutex);
}

static void uart_set_termios(struct tty_struct *tty, const struct ktermios *old_termios)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *uport;
	unsigned int cflag = tty->termios.c_cflag;
	unsigned int iflag_mask = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK;
	bool sw_changed = false;

	mutex_lock(&state->port.mutex);
	uport = uart_port_check(state);
	if (!uport)
		goto out;

	// Drivers doing software flow control want to know of its changes.
	if (uport->flags & UARTF_SOFT_FLOW) {
		iflag_mask |= IXANY | IXON | IXOFF;
		sw_changed = tty->termios.c_cc[VSTART] != old_termios->c_cc[VSTART] ||
			     tty->termios.c_cc[VSTOP] != old_termios->c_cc[VSTOP];
	}

	if ((cflag ^ old_termios->c_cflag) == 0 && tty->termios.c_ospeed == old_termios->c_ospeed &&
	    tty->termios.c_ispeed == old_termios->c_ispeed &&
	    ((tty->termios.c_iflag ^ old_termios->c_iflag) & iflag_mask) == 0 && !sw_changed)
		goto out;

	uart_change_line_settings(tty, state, old_termios);
	// The driver may have changed the settings it could not apply.
	cflag = tty->termios.c_cflag;

	if ((old_termios->c_cflag & CFLAG_BAUD_MASK) && !(cflag & CFLAG_BAUD_MASK)) {
		uart_clear_mctrl(uport, TTYMODEM_RTS | TTYMODEM_DTR);
	} else if (!(old_termios->c_cflag & CFLAG_BAUD_MASK) && (cflag & CFLAG_BAUD_MASK)) {
		unsigned int mask = TTYMODEM_DTR;

		if (!(cflag & CFLAG_HW_FLOW) || !test_bit(TTYF_THROTTLED, &tty->flags))
			mask |= TTYMODEM_RTS;
		uart_set_mctrl(uport, mask);
	}
out:
	mutex_unlock(&state->port.mutex);
}

static void uart_close(struct tty_struct *tty, struct file *filp)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;

	if (!state) {
		struct uart_driver *drv = (struct uart_driver *)tty->driver->driver_state;
		struct tty_port *port;

		state = drv->state + tty->index;
		port = &state->port;
		spin_lock_irq(&port->lock);
		--port->count;
		spin_unlock_irq(&port->lock);
		return;
	}
	printk(KERN_DEBUG "uart_close(%d) called\n", tty->index);
	tty_port_close(tty->port, tty, filp);
}

static void uart_wait_until_sent(struct tty_struct *tty, int timeout)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct uart_port *port;
	unsigned long char_time, expire, fifo_timeout;

	port = uart_port_ref(state);
	if (!port)
		return;
	if (port->type == 0 || port->fifosize == 0) {
		uart_port_deref(port);
		return;
	}

	char_time = max_t(unsigned long, nsecs_to_jiffies(port->frame_time / 5), 1UL);
	if (timeout && (unsigned long)timeout < char_time)
		char_time = (unsigned long)timeout;

	if (!uart_softcts_mode(port) && !(port->status & UARTST_CTS_ENABLE)) {
		// Without flow control the FIFO drains in bounded time.
		fifo_timeout = uart_fifo_timeout(port);
		if (timeout == 0 || (unsigned long)timeout > 2 * fifo_timeout)
			timeout = (int)(2 * fifo_timeout);
	}
	expire = jiffies + (unsigned long)timeout;

	printk(KERN_DEBUG "uart_wait_until_sent(%u), jiffies=%lu, expire=%lu...\n", port->line, jiffies, expire);

	while (!port->ops->tx_empty(port)) {
		schedule_timeout_interruptible((long)char_time);
		if (signal_pending(current))
			break;
		if (timeout && time_after(jiffies, expire))
			break;
	}
	uart_port_deref(port);
}

static void uart_hangup(struct tty_struct *tty)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	struct uart_port *uport;
	unsigned long flags;

	printk(KERN_DEBUG "uart_hangup(%d)\n", tty->index);

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	WARN(!uport, "hangup of detached port!\n");

	if (tty_port_active(port)) {
		uart_flush_buffer(tty);
		uart_shutdown(tty, state);
		spin_lock_irqsave(&port->lock, flags);
		port->count = 0;
		spin_unlock_irqrestore(&port->lock, flags);
		clear_bit(TTYPORT_ACTIVE, &port->iflags);
		tty_port_tty_set(port, nullptr);
		if (uport && !uart_console(uport))
			uart_change_pm(state, UART_PM_STATE_OFF);
		wake_up_interruptible(&port->open_wait);
		wake_up_interruptible(&port->delta_msr_wait);
	}
	mutex_unlock(&port->mutex);
}

static void uart_port_shutdown(struct tty_port *port)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport = uart_port_check(state);

	wake_up_interruptible(&port->delta_msr_wait);
	if (uport) {
		uport->ops->shutdown(uport);
		// The interrupt handler must not run on a stopped port.
		if (uport->irq)
			synchronize_irq(uport->irq);
	}
}

static bool uart_carrier_raised(struct tty_port *port)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport;
	unsigned int mctrl;

	uport = uart_port_ref(state);
	if (WARN_ON(!uport))
		return true;
	spin_lock_irq(&uport->lock);
	if (uport->ops->enable_ms)
		uport->ops->enable_ms(uport);
	mctrl = uport->ops->get_mctrl(uport);
	spin_unlock_irq(&uport->lock);
	uart_port_deref(uport);
	return (mctrl & TTYMODEM_CD) != 0;
}

static void uart_dtr_rts(struct tty_port *port, bool active)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport;

	uport = uart_port_ref(state);
	if (!uport)
		return;
	uart_port_dtr_rts(uport, active);
	uart_port_deref(uport);
}

static int uart_install(struct tty_driver *driver, struct tty_struct *tty)
{
	struct uart_driver *drv = (struct uart_driver *)driver->driver_state;
	struct uart_state *state = drv->state + tty->index;

	tty->driver_data = state;
	return tty_standard_install(driver, tty);
}

static int uart_open(struct tty_struct *tty, struct file *filp)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	int retval = tty_port_open(&state->port, tty, filp);

	return retval > 0 ? 0 : retval;
}

static int uart_port_activate(struct tty_port *port, struct tty_struct *tty)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport;
	int ret;

	uport = uart_port_check(state);
	if (!uport || (uport->flags & UARTF_DEAD))
		return -ENXIO;
	// The tty port raises DTR and RTS itself after the carrier wait.
	ret = uart_startup(tty, state, false);
	if (ret > 0)
		set_bit(TTYPORT_ACTIVE, &port->iflags);
	return ret;
}

static void uart_tty_port_shutdown(struct tty_port *port)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport = uart_port_check(state);
	u8 *buf;

	if (WARN(!uport, "detached port still initialized!\n"))
		return;

	spin_lock_irq(&uport->lock);
	uport->ops->stop_rx(uport);
	spin_unlock_irq(&uport->lock);

	uart_port_shutdown(port);
	clear_bit(TTYPORT_SUSPENDED, &port->iflags);

	spin_lock_irq(&uport->lock);
	buf = state->xmit.buf;
	state->xmit.buf = nullptr;
	spin_unlock_irq(&uport->lock);
	free_page((unsigned long)buf);

	uart_change_pm(state, UART_PM_STATE_OFF);
}

// ---- /proc/tty/driver/serial ----

static const char *uart_type(struct uart_port *port)
{
	const char *str = nullptr;

	if (port->ops->type)
		str = port->ops->type(port);
	if (!str)
		str = "unknown";
	return str;
}

static void uart_line_info(struct seq_file *m, struct uart_driver *drv, int i)
{
	struct uart_state *state = drv->state + i;
	struct tty_port *port = &state->port;
	enum uart_pm_state pm_state;
	struct uart_port *uport;
	char stat_buf[32];
	unsigned int status;
	int mmio;

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	if (!uport)
		goto out;

	mmio = uport->iotype >= IOTYPE_MEM;
	seq_printf(m, "%u: uart:%s %s%08llX irq:%u", uport->line, uart_type(uport), mmio ? "mmio:0x" : "port:",
		   mmio ? (unsigned long long)uport->mapbase : (unsigned long long)uport->iobase, uport->irq);

	if (uport->type == 0 || !capable(CAP_SYS_ADMIN)) {
		seq_putc(m, '\n');
		goto out;
	}

	pm_state = state->pm_state;
	if (pm_state != UART_PM_STATE_ON)
		uart_change_pm(state, UART_PM_STATE_ON);
	spin_lock_irq(&uport->lock);
	status = uport->ops->get_mctrl(uport);
	spin_unlock_irq(&uport->lock);
	if (pm_state != UART_PM_STATE_ON)
		uart_change_pm(state, pm_state);

	seq_printf(m, " tx:%u rx:%u", uport->icount.tx, uport->icount.rx);
	if (uport->icount.frame)
		seq_printf(m, " fe:%u", uport->icount.frame);
	if (uport->icount.parity)
		seq_printf(m, " pe:%u", uport->icount.parity);
	if (uport->icount.brk)
		seq_printf(m, " brk:%u", uport->icount.brk);
	if (uport->icount.overrun)
		seq_printf(m, " oe:%u", uport->icount.overrun);
	if (uport->icount.buf_overrun)
		seq_printf(m, " bo:%u", uport->icount.buf_overrun);

#define INFOBIT(bit, str)                                                   \
	if (uport->mctrl & (bit))                                           \
		strncat(stat_buf, (str), sizeof(stat_buf) - strlen(stat_buf) - 2)
#define STATBIT(bit, str)                                                   \
	if (status & (bit))                                                 \
		strncat(stat_buf, (str), sizeof(stat_buf) - strlen(stat_buf) - 2)

	stat_buf[0] = '\0';
	stat_buf[1] = '\0';
	INFOBIT(TTYMODEM_RTS, "|RTS");
	STATBIT(TTYMODEM_CTS, "|CTS");
	INFOBIT(TTYMODEM_DTR, "|DTR");
	STATBIT(TTYMODEM_DSR, "|DSR");
	STATBIT(TTYMODEM_CD, "|CD");
	STATBIT(TTYMODEM_RI, "|RI");
	if (stat_buf[0])
		stat_buf[0] = ' ';
	seq_puts(m, stat_buf);
	seq_putc(m, '\n');
#undef STATBIT
#undef INFOBIT
out:
	mutex_unlock(&port->mutex);
}

static int uart_proc_show(struct seq_file *m, void *v)
{
	struct tty_driver *ttydrv = (struct tty_driver *)m->private_;
	struct uart_driver *drv = (struct uart_driver *)ttydrv->driver_state;

	(void)v;
	seq_printf(m, "serinfo:1.0 driver%s%s revision:%s\n", "", "", "");
	for (int i = 0; i < drv->nr; i++)
		uart_line_info(m, drv, i);
	return 0;
}

// ---- Polling ----

static int uart_poll_init(struct tty_driver *driver, int line, char *options)
{
	struct uart_driver *drv = (struct uart_driver *)driver->driver_state;
	struct uart_state *state = drv->state + line;
	struct tty_port *tport = &state->port;
	struct uart_port *port;
	int baud = 9600, bits = 8, parity = 'n', flow = 'n';
	int ret = 0;

	tport = &state->port;
	mutex_lock(&tport->mutex);
	port = uart_port_check(state);
	if (!port || !(port->ops->poll_get_char && port->ops->poll_put_char)) {
		ret = -1;
		goto out;
	}
	if (port->ops->poll_init && !tty_port_initialized(tport)) {
		ret = port->ops->poll_init(port);
		if (ret)
			goto out;
	}
	if (options) {
		uart_parse_options(options, &baud, &parity, &bits, &flow);
		ret = uart_set_options(port, nullptr, baud, parity, bits, flow);
	}
out:
	mutex_unlock(&tport->mutex);
	return ret;
}

static int uart_poll_get_char(struct tty_driver *driver, int line)
{
	struct uart_driver *drv = (struct uart_driver *)driver->driver_state;
	struct uart_state *state = drv->state + line;
	struct uart_port *port = uart_port_ref(state);
	int ret = -1;

	if (port) {
		ret = port->ops->poll_get_char(port);
		uart_port_deref(port);
	}
	return ret;
}

static void uart_poll_put_char(struct tty_driver *driver, int line, char ch)
{
	struct uart_driver *drv = (struct uart_driver *)driver->driver_state;
	struct uart_state *state = drv->state + line;
	struct uart_port *port = uart_port_ref(state);

	if (!port)
		return;
	if (ch == '\n')
		port->ops->poll_put_char(port, '\r');
	port->ops->poll_put_char(port, (unsigned char)ch);
	uart_port_deref(port);
}

// ---- Serial requests ----

static int uart_do_autoconfig(struct tty_struct *tty, struct uart_state *state)
{
	struct tty_port *port = &state->port;
	struct uart_port *uport;
	int flags, ret;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (mutex_lock_interruptible(&port->mutex))
		return -ERESTARTSYS;
	uport = uart_port_check(state);
	if (!uport) {
		ret = -EIO;
		goto out;
	}
	ret = -EBUSY;
	if (uart_port_users(port) == 1) {
		uart_shutdown(tty, state);
		if (uport->type != 0 && uport->ops->release_port)
			uport->ops->release_port(uport);
		flags = UART_CONFIG_TYPE;
		if (uport->flags & UARTF_AUTO_IRQ)
			flags |= UART_CONFIG_IRQ;
		uport->ops->config_port(uport, flags);
		ret = uart_startup(tty, state, true);
		if (ret == 0)
			set_bit(TTYPORT_INITIALIZED, &port->iflags);
		if (ret > 0)
			ret = 0;
	}
out:
	mutex_unlock(&port->mutex);
	return ret;
}

static int uart_wait_modem_status(struct uart_state *state, unsigned long arg)
{
	struct uart_port *uport;
	struct tty_port *port = &state->port;
	DEFINE_WAIT(wait);
	struct uart_icount cprev, cnow;
	int ret;

	uport = uart_port_ref(state);
	if (!uport)
		return -EIO;
	spin_lock_irq(&uport->lock);
	memcpy(&cprev, &uport->icount, sizeof(struct uart_icount));
	if (uport->ops->enable_ms)
		uport->ops->enable_ms(uport);
	spin_unlock_irq(&uport->lock);

	add_wait_queue(&port->delta_msr_wait, &wait);
	for (;;) {
		spin_lock_irq(&uport->lock);
		memcpy(&cnow, &uport->icount, sizeof(struct uart_icount));
		spin_unlock_irq(&uport->lock);

		set_current_state(TASK_INTERRUPTIBLE);
		if (((arg & TTYMODEM_RI) && (cnow.rng != cprev.rng)) ||
		    ((arg & TTYMODEM_DSR) && (cnow.dsr != cprev.dsr)) ||
		    ((arg & TTYMODEM_CD) && (cnow.dcd != cprev.dcd)) ||
		    ((arg & TTYMODEM_CTS) && (cnow.cts != cprev.cts))) {
			ret = 0;
			break;
		}
		schedule();
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		cprev = cnow;
	}
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&port->delta_msr_wait, &wait);
	uart_port_deref(uport);
	return ret;
}

static int uart_get_lsr_info(struct tty_struct *tty, struct uart_state *state, unsigned int __user *value)
{
	struct uart_port *uport = uart_port_check(state);
	unsigned int result;

	result = uport->ops->tx_empty(uport);
	// Characters still queued in software count as not empty.
	if (uport->x_char || ((uart_circ_chars_pending(&state->xmit) > 0) && !uart_tx_stopped(uport)))
		result &= ~TTYIO_SERIAL_LSR_TEMT;
	(void)tty;
	return put_user(result, value);
}

static int uart_get_rs485_config(struct uart_port *port, struct serial_rs485 __user *rs485)
{
	unsigned long flags;
	struct serial_rs485 aux;

	spin_lock_irqsave(&port->lock, flags);
	aux = port->rs485;
	spin_unlock_irqrestore(&port->lock, flags);
	if (copy_to_user(rs485, &aux, sizeof(aux)))
		return -EFAULT;
	return 0;
}

// ---- RS-485 ----

// Flags every driver accepted before unsupported ones were refused.
#define SER_RS485_LEGACY_FLAGS                                                                       \
	(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX | \
	 SER_RS485_TERMINATE_BUS)
#define RS485_MAX_RTS_DELAY 100 // milliseconds

#define uart_rs485_warn(port, fmt, ...)                                                                  \
	do {                                                                                             \
		static DEFINE_RATELIMIT_STATE(_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST); \
		if (__ratelimit(&_rs))                                                                   \
			printk(KERN_WARNING "%s (%d): " fmt, (port)->name ? (port)->name : "",            \
			       (int)(port)->line, ##__VA_ARGS__);                                        \
	} while (0)

extern "C" int uart_check_rs485_flags(struct uart_port *port, struct serial_rs485 *rs485)
{
	u32 flags = rs485->flags;

	// Unsupported legacy flags are dropped by the sanitiser instead.
	if ((flags & ~port->rs485_supported.flags) & ~SER_RS485_LEGACY_FLAGS)
		return -EINVAL;
	if (!(flags & SER_RS485_ADDRESSING) && (flags & (SER_RS485_ADDR_RECV | SER_RS485_ADDR_DEST)))
		return -EINVAL;
	if (!(flags & SER_RS485_ADDR_RECV) && rs485->addr_recv)
		return -EINVAL;
	if (!(flags & SER_RS485_ADDR_DEST) && rs485->addr_dest)
		return -EINVAL;
	return 0;
}

static void uart_sanitize_serial_rs485_delays(struct uart_port *port, struct serial_rs485 *rs485)
{
	if (!port->rs485_supported.delay_rts_before_send) {
		if (rs485->delay_rts_before_send)
			uart_rs485_warn(port, "RTS delay before sending not supported\n");
		rs485->delay_rts_before_send = 0;
	} else if (rs485->delay_rts_before_send > RS485_MAX_RTS_DELAY) {
		rs485->delay_rts_before_send = RS485_MAX_RTS_DELAY;
		uart_rs485_warn(port, "RTS delay before sending clamped to %u ms\n", rs485->delay_rts_before_send);
	}

	if (!port->rs485_supported.delay_rts_after_send) {
		if (rs485->delay_rts_after_send)
			uart_rs485_warn(port, "RTS delay after sending not supported\n");
		rs485->delay_rts_after_send = 0;
	} else if (rs485->delay_rts_after_send > RS485_MAX_RTS_DELAY) {
		rs485->delay_rts_after_send = RS485_MAX_RTS_DELAY;
		uart_rs485_warn(port, "RTS delay after sending clamped to %u ms\n", rs485->delay_rts_after_send);
	}
}

extern "C" void uart_sanitize_serial_rs485(struct uart_port *port, struct serial_rs485 *rs485)
{
	u32 supported = port->rs485_supported.flags;

	// A disabled record is kept all zero.
	if (!(rs485->flags & SER_RS485_ENABLED)) {
		memset(rs485, 0, sizeof(*rs485));
		return;
	}

	rs485->flags &= supported;

	// Exactly one of the two RTS levels must be chosen.
	if (!(rs485->flags & SER_RS485_RTS_ON_SEND) == !(rs485->flags & SER_RS485_RTS_AFTER_SEND)) {
		if (supported & SER_RS485_RTS_ON_SEND) {
			rs485->flags |= SER_RS485_RTS_ON_SEND;
			rs485->flags &= ~SER_RS485_RTS_AFTER_SEND;
			uart_rs485_warn(port, "invalid RTS setting, using RTS_ON_SEND instead\n");
		} else {
			rs485->flags |= SER_RS485_RTS_AFTER_SEND;
			rs485->flags &= ~SER_RS485_RTS_ON_SEND;
			uart_rs485_warn(port, "invalid RTS setting, using RTS_AFTER_SEND instead\n");
		}
	}

	uart_sanitize_serial_rs485_delays(port, rs485);

	memset(rs485->padding0, 0, sizeof(rs485->padding0));
	memset(rs485->padding, 0, sizeof(rs485->padding));
}

// Bus termination. Only firmware-described ports have a termination
// GPIO, and nothing reads those descriptions yet, so no port has one.
static void uart_set_rs485_termination(struct uart_port *port, const struct serial_rs485 *rs485)
{
	(void)port;
	(void)rs485;
}

// The stored settings again, after attach. A driver that refuses them
// leaves the port with RS-485 off.
extern "C" int uart_rs485_config(struct uart_port *port)
{
	struct serial_rs485 *rs485 = &port->rs485;
	unsigned long flags;
	int ret;

	if (!(rs485->flags & SER_RS485_ENABLED))
		return 0;
	if (!port->rs485_config) {
		memset(rs485, 0, sizeof(*rs485));
		return -ENOTTY;
	}

	uart_sanitize_serial_rs485(port, rs485);
	uart_set_rs485_termination(port, rs485);

	spin_lock_irqsave(&port->lock, flags);
	ret = port->rs485_config(port, nullptr, rs485);
	spin_unlock_irqrestore(&port->lock, flags);
	if (ret)
		memset(rs485, 0, sizeof(*rs485));
	return ret;
}

// Called with the termios semaphore held for writing and the port mutex.
static int uart_set_rs485_config(struct tty_struct *tty, struct uart_port *port,
				 struct serial_rs485 __user *rs485_user)
{
	struct serial_rs485 rs485;
	unsigned long flags;
	int ret;

	if (!(port->rs485_supported.flags & SER_RS485_ENABLED) || !port->rs485_config)
		return -ENOTTY;
	if (copy_from_user(&rs485, rs485_user, sizeof(rs485)))
		return -EFAULT;

	ret = uart_check_rs485_flags(port, &rs485);
	if (ret)
		return ret;
	uart_sanitize_serial_rs485(port, &rs485);
	uart_set_rs485_termination(port, &rs485);

	spin_lock_irqsave(&port->lock, flags);
	ret = port->rs485_config(port, &tty->termios, &rs485);
	if (!ret) {
		port->rs485 = rs485;
		// Leaving RS-485: the modem lines are the user's again.
		if (!(rs485.flags & SER_RS485_ENABLED))
			port->ops->set_mctrl(port, port->mctrl);
	}
	spin_unlock_irqrestore(&port->lock, flags);
	if (ret)
		return ret;

	if (copy_to_user(rs485_user, &port->rs485, sizeof(port->rs485)))
		return -EFAULT;
	return 0;
}

static int uart_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	struct uart_state *state = (struct uart_state *)tty->driver_data;
	struct tty_port *port = &state->port;
	struct uart_port *uport;
	void __user *uarg = (void __user *)arg;
	int ret = -ENOIOCTLCMD;

	// Re-probing needs no working hardware.
	if (cmd == TTYIO_SERIAL_AUTOCONFIG) {
		down_write(&tty->termios_rwsem);
		ret = uart_do_autoconfig(tty, state);
		up_write(&tty->termios_rwsem);
		return ret;
	}
	if (test_bit(TTYF_IO_ERROR, &tty->flags))
		return -EIO;
	if (cmd == TTYIO_WAIT_MODEM_CHANGE)
		return uart_wait_modem_status(state, arg);

	// No termios change may run while RS-485 is reconfigured.
	if (cmd == TTYIO_SET_RS485)
		down_write(&tty->termios_rwsem);

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	if (!uport || test_bit(TTYF_IO_ERROR, &tty->flags)) {
		ret = -EIO;
		goto out;
	}
	switch (cmd) {
	case TTYIO_SERIAL_GET_LSR:
		ret = uart_get_lsr_info(tty, state, (unsigned int __user *)uarg);
		break;
	case TTYIO_GET_RS485:
		ret = uart_get_rs485_config(uport, (struct serial_rs485 __user *)uarg);
		break;
	case TTYIO_SET_RS485:
		ret = uart_set_rs485_config(tty, uport, (struct serial_rs485 __user *)uarg);
		break;
	case TTYIO_GET_ISO7816:
	case TTYIO_SET_ISO7816:
		if (!uport->iso7816_config)
			ret = -ENOTTY;
		break;
	default:
		if (uport->ops->ioctl)
			ret = uport->ops->ioctl(uport, cmd, arg);
		break;
	}
out:
	mutex_unlock(&port->mutex);
	if (cmd == TTYIO_SET_RS485)
		up_write(&tty->termios_rwsem);
	return ret;
}

static const struct tty_operations uart_ops = {
	.install = uart_install,
	.open = uart_open,
	.close = uart_close,
	.write = uart_write,
	.put_char = uart_put_char,
	.flush_chars = uart_flush_chars,
	.write_room = uart_write_room,
	.chars_in_buffer = uart_chars_in_buffer,
	.ioctl = uart_ioctl,
	.set_termios = uart_set_termios,
	.throttle = uart_throttle,
	.unthrottle = uart_unthrottle,
	.stop = uart_stop,
	.start = uart_start,
	.hangup = uart_hangup,
	.break_ctl = uart_break_ctl,
	.flush_buffer = uart_flush_buffer,
	.set_ldisc = uart_set_ldisc,
	.wait_until_sent = uart_wait_until_sent,
	.send_xchar = uart_send_xchar,
	.tiocmget = uart_tiocmget,
	.tiocmset = uart_tiocmset,
	.get_icount = uart_get_icount,
	.get_serial = uart_get_info_user,
	.set_serial = uart_set_info_user,
	.poll_init = uart_poll_init,
	.poll_get_char = uart_poll_get_char,
	.poll_put_char = uart_poll_put_char,
	.proc_show = uart_proc_show,
};

static const struct tty_port_operations uart_port_ops = {
	.carrier_raised = uart_carrier_raised,
	.dtr_rts = uart_dtr_rts,
	.shutdown = uart_tty_port_shutdown,
	.activate = uart_port_activate,
};

// ---- Console helpers ----

extern "C" int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits,
				int flow)
{
	struct ktermios termios;
	static struct ktermios dummy;

	// The console may be used before the port is attached.
	if (!uart_console_enabled(port) && !port->console_reinit)
		spin_lock_init(&port->lock);

	memset(&termios, 0, sizeof(struct ktermios));
	termios.c_cflag |= CREAD | HUPCL | CLOCAL;
	tty_termios_encode_baud_rate(&termios, (speed_t)baud, (speed_t)baud);

	if (bits == 7)
		termios.c_cflag |= CS7;
	else
		termios.c_cflag |= CS8;

	switch (parity) {
	case 'o':
	case 'O':
		termios.c_cflag |= PARODD;
		termios.c_cflag |= PARENB;
		break;
	case 'e':
	case 'E':
		termios.c_cflag |= PARENB;
		break;
	}
	if (flow == 'r')
		termios.c_cflag |= CFLAG_HW_FLOW;

	// Peers that need DTR see it even without flow control.
	port->mctrl |= TTYMODEM_DTR;
	port->ops->set_termios(port, &termios, &dummy);

	if (co) {
		co->cflag = (int)termios.c_cflag;
		co->ispeed = termios.c_ispeed;
		co->ospeed = termios.c_ospeed;
	}
	return 0;
}

extern "C" struct tty_driver *uart_console_device(struct console *co, int *index)
{
	struct uart_driver *p = (struct uart_driver *)co->data;

	*index = co->index;
	return p->tty_driver;
}

// ---- Registration ----

extern "C" int uart_register_driver(struct uart_driver *drv)
{
	struct tty_driver *normal;
	int retval = -ENOMEM;

	drv->state = (struct uart_state *)kcalloc((size_t)drv->nr, sizeof(struct uart_state), GFP_KERNEL);
	if (!drv->state)
		goto out;

	normal = tty_alloc_driver((unsigned int)drv->nr, TTYDRV_REAL_RAW | TTYDRV_DYNAMIC_DEV);
	if (IS_ERR(normal)) {
		retval = (int)PTR_ERR(normal);
		goto out_kfree;
	}
	drv->tty_driver = normal;

	normal->driver_name = drv->driver_name;
	normal->name = drv->dev_name;
	normal->major = drv->major;
	normal->minor_start = drv->minor;
	normal->type = TTYDRV_TYPE_SERIAL;
	normal->subtype = TTYDRV_SUB_SERIAL_NORMAL;
	normal->init_termios = tty_std_termios;
	normal->init_termios.c_cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
	normal->init_termios.c_ispeed = normal->init_termios.c_ospeed = 9600;
	normal->driver_state = drv;
	tty_set_operations(normal, &uart_ops);

	for (int i = 0; i < drv->nr; i++) {
		struct uart_state *state = drv->state + i;
		struct tty_port *port = &state->port;

		tty_port_init(port);
		port->ops = &uart_port_ops;
	}

	retval = tty_register_driver(normal);
	if (retval >= 0)
		return retval;

	for (int i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	tty_driver_kref_put(normal);
out_kfree:
	kfree(drv->state);
out:
	return retval;
}

extern "C" void uart_unregister_driver(struct uart_driver *drv)
{
	struct tty_driver *p = drv->tty_driver;

	tty_unregister_driver(p);
	tty_driver_kref_put(p);
	for (int i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	kfree(drv->state);
	drv->state = nullptr;
	drv->tty_driver = nullptr;
}

static void uart_report_port(struct uart_driver *drv, struct uart_port *port)
{
	char address[64];

	switch (port->iotype) {
	case IOTYPE_PORT:
		snprintf(address, sizeof(address), "I/O 0x%lx", port->iobase);
		break;
	case IOTYPE_HUB6:
		snprintf(address, sizeof(address), "I/O 0x%lx offset 0x%x", port->iobase, port->hub6);
		break;
	case IOTYPE_MEM:
	case IOTYPE_MEM16:
	case IOTYPE_MEM32:
	case IOTYPE_MEM32BE:
	case IOTYPE_AU:
	case IOTYPE_TSI:
		snprintf(address, sizeof(address), "MMIO 0x%llx", (unsigned long long)port->mapbase);
		break;
	default:
		strscpy(address, "*unknown*", sizeof(address));
		break;
	}
	(void)drv;
	printk(KERN_INFO "%s%s%s at %s (irq = %u, base_baud = %u) is a %s\n", port->dev ? dev_name(port->dev) : "",
	       port->dev ? ": " : "", port->name, address, port->irq, port->uartclk / 16, uart_type(port));

	if (port->flags & UARTF_MAGIC_MULTIPLIER)
		printk(KERN_INFO "%s%s%s extra baud rates supported: %u, %u", port->dev ? dev_name(port->dev) : "",
		       port->dev ? ": " : "", port->name, port->uartclk / 8, port->uartclk / 4);
}

static void uart_configure_port(struct uart_driver *drv, struct uart_state *state, struct uart_port *port)
{
	unsigned int flags;

	// Nothing to probe without an address.
	if (!port->iobase && !port->mapbase && !port->membase)
		return;

	if (port->flags & UARTF_BOOT_AUTOCONF) {
		int cfg = 0;

		if (!(port->flags & UARTF_FIXED_TYPE)) {
			port->type = 0;
			cfg |= UART_CONFIG_TYPE;
		}
		if (port->flags & UARTF_AUTO_IRQ)
			cfg |= UART_CONFIG_IRQ;
		if (uart_console(port))
			console_lock();
		port->ops->config_port(port, cfg);
		if (uart_console(port))
			console_unlock();
	}

	if (port->type != 0) {
		unsigned long lflags;

		uart_report_port(drv, port);

		if (uart_console(port))
			console_lock();
		uart_change_pm(state, UART_PM_STATE_ON);

		spin_lock_irqsave(&port->lock, lflags);
		port->mctrl &= TTYMODEM_DTR;
		if (!(port->rs485.flags & SER_RS485_ENABLED))
			port->ops->set_mctrl(port, port->mctrl);
		spin_unlock_irqrestore(&port->lock, lflags);
		uart_rs485_config(port);
		if (uart_console(port))
			console_unlock();

		// A console that is not enabled yet registers now.
		if (port->cons && !(port->cons->flags & CONSOLE_FLAG_ON))
			register_console(port->cons);

		if (!uart_console(port))
			uart_change_pm(state, UART_PM_STATE_OFF);
	}
	(void)flags;
}

// ---- Per-line attributes ----

static int uart_info_of(struct device *dev, struct serial_struct *ss)
{
	struct tty_port *port = (struct tty_port *)dev_get_drvdata(dev);

	memset(ss, 0, sizeof(*ss));
	return uart_get_info(port, ss);
}

#define UART_ATTR_INT(_name, _field)                                                          \
	static ssize_t _name##_show(struct device *dev, struct device_attribute *attr, char *buf) \
	{                                                                                      \
		struct serial_struct tmp;                                                      \
		(void)attr;                                                                    \
		uart_info_of(dev, &tmp);                                                       \
		return sysfs_emit(buf, "%d\n", (int)(_field));                                 \
	}                                                                                      \
	static DEVICE_ATTR_RO(_name)

UART_ATTR_INT(uartclk, tmp.baud_base * 16);
UART_ATTR_INT(type, tmp.type);
UART_ATTR_INT(line, tmp.line);
UART_ATTR_INT(irq, tmp.irq);
UART_ATTR_INT(xmit_fifo_size, tmp.xmit_fifo_size);
UART_ATTR_INT(close_delay, tmp.close_delay);
UART_ATTR_INT(closing_wait, tmp.closing_wait);
UART_ATTR_INT(custom_divisor, tmp.custom_divisor);
UART_ATTR_INT(io_type, tmp.io_type);
UART_ATTR_INT(iomem_reg_shift, tmp.iomem_reg_shift);

static ssize_t port_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct serial_struct tmp;
	unsigned long ioaddr;

	(void)attr;
	uart_info_of(dev, &tmp);
	ioaddr = tmp.port;
	ioaddr |= (unsigned long)tmp.port_high << 32;
	return sysfs_emit(buf, "0x%lX\n", ioaddr);
}
static DEVICE_ATTR_RO(port);

static ssize_t flags_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct serial_struct tmp;

	(void)attr;
	uart_info_of(dev, &tmp);
	return sysfs_emit(buf, "0x%X\n", (unsigned int)tmp.flags);
}
static DEVICE_ATTR_RO(flags);

static ssize_t iomem_base_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct serial_struct tmp;

	(void)attr;
	uart_info_of(dev, &tmp);
	return sysfs_emit(buf, "0x%lX\n", (unsigned long)tmp.iomem_base);
}
static DEVICE_ATTR_RO(iomem_base);

static ssize_t console_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct tty_port *port = (struct tty_port *)dev_get_drvdata(dev);
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport;
	bool console = false;

	(void)attr;
	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	if (uport)
		console = uart_console_enabled(uport);
	mutex_unlock(&port->mutex);
	return sysfs_emit(buf, "%c\n", console ? 'Y' : 'N');
}

static ssize_t console_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	struct tty_port *port = (struct tty_port *)dev_get_drvdata(dev);
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport;
	bool oldconsole, newconsole;
	int ret;

	(void)attr;
	ret = kstrtobool(buf, &newconsole);
	if (ret)
		return ret;

	mutex_lock(&port->mutex);
	uport = uart_port_check(state);
	if (uport) {
		oldconsole = uart_console_enabled(uport);
		if (oldconsole && !newconsole) {
			ret = unregister_console(uport->cons);
		} else if (!oldconsole && newconsole) {
			if (uart_console(uport)) {
				uport->console_reinit = 1;
				register_console(uport->cons);
			} else {
				ret = -ENOENT;
			}
		}
	} else {
		ret = -ENXIO;
	}
	mutex_unlock(&port->mutex);
	return ret < 0 ? ret : (ssize_t)count;
}
static DEVICE_ATTR_RW(console);

static struct attribute *tty_dev_attrs[] = {
	&dev_attr_uartclk.attr,
	&dev_attr_type.attr,
	&dev_attr_line.attr,
	&dev_attr_port.attr,
	&dev_attr_irq.attr,
	&dev_attr_flags.attr,
	&dev_attr_xmit_fifo_size.attr,
	&dev_attr_close_delay.attr,
	&dev_attr_closing_wait.attr,
	&dev_attr_custom_divisor.attr,
	&dev_attr_io_type.attr,
	&dev_attr_iomem_base.attr,
	&dev_attr_iomem_reg_shift.attr,
	&dev_attr_console.attr,
	nullptr,
};

static const struct attribute_group tty_dev_attr_group = {
	.attrs = tty_dev_attrs,
};

extern "C" int uart_add_one_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_state *state;
	struct tty_port *port;
	int ret = 0;
	struct device *tty_dev;
	int num_groups;

	if (uport->line >= (unsigned int)drv->nr)
		return -EINVAL;

	state = drv->state + uport->line;
	port = &state->port;

	mutex_lock(&port_mutex);
	mutex_lock(&port->mutex);
	if (state->uart_port) {
		ret = -EINVAL;
		goto out;
	}

	atomic_set(&state->refcount, 1);
	init_waitqueue_head(&state->remove_wait);
	state->uart_port = uport;
	uport->state = state;

	state->pm_state = UART_PM_STATE_UNDEFINED;
	uport->cons = drv->cons;
	uport->minor = (unsigned int)drv->tty_driver->minor_start + uport->line;
	uport->name = kasprintf(GFP_KERNEL, "%s%d", drv->dev_name, drv->tty_driver->name_base + (int)uport->line);
	if (!uport->name) {
		ret = -ENOMEM;
		goto out;
	}

	// An enabled console keeps the lock it already uses.
	if (!uart_console_enabled(uport))
		spin_lock_init(&uport->lock);

	tty_port_link_device(port, drv->tty_driver, uport->line);
	uart_configure_port(drv, state, uport);

	port->console = uart_console(uport);

	num_groups = 2;
	if (uport->attr_group)
		num_groups++;
	uport->tty_groups = (const struct attribute_group **)kcalloc((size_t)num_groups,
								     sizeof(*uport->tty_groups), GFP_KERNEL);
	if (!uport->tty_groups) {
		ret = -ENOMEM;
		goto out;
	}
	uport->tty_groups[0] = &tty_dev_attr_group;
	if (uport->attr_group)
		uport->tty_groups[1] = uport->attr_group;

	tty_dev = tty_port_register_device_attr_serdev(port, drv->tty_driver, uport->line, uport->dev, port,
						       uport->tty_groups);
	if (IS_ERR(tty_dev))
		printk(KERN_ERR "Cannot register tty device on line %u\n", uport->line);

	uport->flags &= ~UARTF_DEAD;
out:
	mutex_unlock(&port->mutex);
	mutex_unlock(&port_mutex);
	return ret;
}

extern "C" void uart_remove_one_port(struct uart_driver *drv, struct uart_port *uport)
{
	struct uart_state *state = drv->state + uport->line;
	struct tty_port *port = &state->port;
	struct uart_port *uart_port;
	struct tty_struct *tty;

	mutex_lock(&port_mutex);
	mutex_lock(&port->mutex);
	uart_port = uart_port_check(state);
	if (uart_port != uport)
		printk(KERN_ALERT "Removing wrong port: %p != %p\n", (void *)uart_port, (void *)uport);
	if (!uart_port) {
		mutex_unlock(&port->mutex);
		goto out;
	}
	uport->flags |= UARTF_DEAD;
	mutex_unlock(&port->mutex);

	tty_port_unregister_device(port, drv->tty_driver, uport->line);

	tty = tty_port_tty_get(port);
	if (tty) {
		tty_vhangup(port->tty);
		tty_kref_put(tty);
	}
	if (uart_console(uport))
		unregister_console(uport->cons);

	if (uport->type && uport->ops->release_port)
		uport->ops->release_port(uport);
	kfree(uport->tty_groups);
	kfree(uport->name);
	uport->type = 0;

	mutex_lock(&port->mutex);
	WARN_ON(atomic_dec_return(&state->refcount) < 0);
	wait_event(state->remove_wait, !atomic_read(&state->refcount));
	state->uart_port = nullptr;
	mutex_unlock(&port->mutex);
out:
	mutex_unlock(&port_mutex);
}

extern "C" bool uart_match_port(const struct uart_port *port1, const struct uart_port *port2)
{
	if (port1->iotype != port2->iotype)
		return false;
	switch (port1->iotype) {
	case IOTYPE_PORT:
		return port1->iobase == port2->iobase;
	case IOTYPE_HUB6:
		return port1->iobase == port2->iobase && port1->hub6 == port2->hub6;
	case IOTYPE_MEM:
	case IOTYPE_MEM16:
	case IOTYPE_MEM32:
	case IOTYPE_MEM32BE:
	case IOTYPE_AU:
	case IOTYPE_TSI:
		return port1->mapbase == port2->mapbase;
	}
	return false;
}

// ---- Helpers for interrupt handlers (port lock held) ----

extern "C" void uart_handle_dcd_change(struct uart_port *uport, bool active)
{
	struct tty_port *port = &uport->state->port;
	struct tty_struct *tty = port->tty;
	struct tty_ldisc *ld = tty ? tty_ldisc_ref(tty) : nullptr;

	if (ld) {
		if (ld->ops->dcd_change)
			ld->ops->dcd_change(tty, active);
		tty_ldisc_deref(ld);
	}
	uport->icount.dcd++;
	if (uport->status & UARTST_DCD_ENABLE) {
		if (active)
			wake_up_interruptible(&port->open_wait);
		else if (tty)
			tty_hangup(tty);
	}
}

extern "C" void uart_handle_cts_change(struct uart_port *uport, bool active)
{
	uport->icount.cts++;
	if (uart_softcts_mode(uport)) {
		if (uport->hw_stopped) {
			if (active) {
				uport->hw_stopped = 0;
				uport->ops->start_tx(uport);
				uart_write_wakeup(uport);
			}
		} else {
			if (!active) {
				uport->hw_stopped = 1;
				uport->ops->stop_tx(uport);
			}
		}
	}
}

extern "C" void uart_insert_char(struct uart_port *port, unsigned int status, unsigned int overrun,
				 unsigned int ch, unsigned int flag)
{
	struct tty_port *tport = &port->state->port;

	if ((status & port->ignore_status_mask & ~overrun) == 0)
		if (tty_insert_flip_char(tport, (u8)ch, (u8)flag) == 0)
			++port->icount.buf_overrun;

	// An overrun is noted after the character that was received.
	if (status & ~port->ignore_status_mask & overrun)
		if (tty_insert_flip_char(tport, 0, FLIP_OVERRUN) == 0)
			++port->icount.buf_overrun;
}

extern "C" void uart_xchar_out(struct uart_port *uport, int offset)
{
	uport->serial_out(uport, offset, uport->x_char);
	uport->icount.tx++;
	uport->x_char = 0;
}
