// The 8250 port: register access for each I/O type, line settings,
// start-up with its hardware tests, the interrupt handler with receive,
// transmit and modem-status handling, and the console's polled output.
//
// Every register sequence that switches LCR to a configuration or DLAB
// mode, and every IER write, runs under the port lock, so that the
// console never sees a half-switched UART. The start-up and probe code
// that runs before the port is in use is the exception.
#include <orvek/bug.h>
#include <orvek/delay.h>
#include <orvek/device.h>
#include <orvek/errno.h>
#include <orvek/interrupt.h>
#include <orvek/io.h>
#include <orvek/ioport.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/kstrtox.h>
#include <orvek/mutex.h>
#include <orvek/panic.h>
#include <orvek/stop_machine.h>
#include <orvek/printk.h>
#include <orvek/serial_8250.h>
#include <orvek/spinlock.h>
#include <orvek/sysfs.h>
#include <orvek/tty.h>
#include <orvek/tty_flip.h>
#include <arch/io.h>

// ---- Register access ----

static unsigned int io_serial_in(struct uart_port *p, int offset)
{
	offset = offset << p->regshift;
	return inb((u16)(p->iobase + (unsigned long)offset));
}

static void io_serial_out(struct uart_port *p, int offset, int value)
{
	offset = offset << p->regshift;
	outb((u8)value, (u16)(p->iobase + (unsigned long)offset));
}

static unsigned int hub6_serial_in(struct uart_port *p, int offset)
{
	offset = offset << p->regshift;
	outb((u8)(p->hub6 - 1 + offset), (u16)p->iobase);
	return inb((u16)(p->iobase + 1));
}

static void hub6_serial_out(struct uart_port *p, int offset, int value)
{
	offset = offset << p->regshift;
	outb((u8)(p->hub6 - 1 + offset), (u16)p->iobase);
	outb((u8)value, (u16)(p->iobase + 1));
}

static unsigned int mem_serial_in(struct uart_port *p, int offset)
{
	offset = offset << p->regshift;
	return readb(p->membase + offset);
}

static void mem_serial_out(struct uart_port *p, int offset, int value)
{
	offset = offset << p->regshift;
	writeb((u8)value, p->membase + offset);
}

static unsigned int mem16_serial_in(struct uart_port *p, int offset)
{
	offset = offset << p->regshift;
	return readw(p->membase + offset);
}

static void mem16_serial_out(struct uart_port *p, int offset, int value)
{
	offset = offset << p->regshift;
	writew((u16)value, p->membase + offset);
}

static unsigned int mem32_serial_in(struct uart_port *p, int offset)
{
	offset = offset << p->regshift;
	return readl(p->membase + offset);
}

static void mem32_serial_out(struct uart_port *p, int offset, int value)
{
	offset = offset << p->regshift;
	writel((u32)value, p->membase + offset);
}

static unsigned int mem32be_serial_in(struct uart_port *p, int offset)
{
	offset = offset << p->regshift;
	return __builtin_bswap32(readl(p->membase + offset));
}

static void mem32be_serial_out(struct uart_port *p, int offset, int value)
{
	offset = offset << p->regshift;
	writel(__builtin_bswap32((u32)value), p->membase + offset);
}

// Alchemy-style remapped registers.
static const s8 au_io_in_map[8] = {0, 2, 3, 5, 6, 7, 8, -1};
static const s8 au_io_out_map[8] = {1, 2, 4, 5, 6, -1, -1, -1};

static unsigned int au_serial_in(struct uart_port *p, int offset)
{
	if (offset < 0 || offset >= 8 || au_io_in_map[offset] < 0)
		return 0xFFFFFFFFU;
	return readl(p->membase + (au_io_in_map[offset] << p->regshift));
}

static void au_serial_out(struct uart_port *p, int offset, int value)
{
	if (offset < 0 || offset >= 8 || au_io_out_map[offset] < 0)
		return;
	writel((u32)value, p->membase + (au_io_out_map[offset] << p->regshift));
}

static u32 default_serial_dl_read(struct uart_8250_port *up)
{
	unsigned char dll = (unsigned char)serial_in(up, UART_DLL);
	unsigned char dlm = (unsigned char)serial_in(up, UART_DLM);

	return dll | (u32)dlm << 8;
}

static void default_serial_dl_write(struct uart_8250_port *up, u32 value)
{
	serial_out(up, UART_DLL, (int)(value & 0xff));
	serial_out(up, UART_DLM, (int)(value >> 8 & 0xff));
}

static u32 au_serial_dl_read(struct uart_8250_port *up)
{
	return readl(up->port.membase + 0x28);
}

static void au_serial_dl_write(struct uart_8250_port *up, u32 value)
{
	writel(value, up->port.membase + 0x28);
}

static void set_io_from_upio(struct uart_port *p)
{
	struct uart_8250_port *up = up_to_u8250p(p);

	up->dl_read = default_serial_dl_read;
	up->dl_write = default_serial_dl_write;

	switch (p->iotype) {
	case IOTYPE_HUB6:
		p->serial_in = hub6_serial_in;
		p->serial_out = hub6_serial_out;
		break;
	case IOTYPE_MEM:
		p->serial_in = mem_serial_in;
		p->serial_out = mem_serial_out;
		break;
	case IOTYPE_MEM16:
		p->serial_in = mem16_serial_in;
		p->serial_out = mem16_serial_out;
		break;
	case IOTYPE_MEM32:
		p->serial_in = mem32_serial_in;
		p->serial_out = mem32_serial_out;
		break;
	case IOTYPE_MEM32BE:
		p->serial_in = mem32be_serial_in;
		p->serial_out = mem32be_serial_out;
		break;
	case IOTYPE_AU:
		p->serial_in = au_serial_in;
		p->serial_out = au_serial_out;
		up->dl_read = au_serial_dl_read;
		up->dl_write = au_serial_dl_write;
		break;
	default:
		p->serial_in = io_serial_in;
		p->serial_out = io_serial_out;
		break;
	}
	up->cur_iotype = p->iotype;
}

// A write to a memory-mapped UART reaches it before the next step.
static void serial_port_out_sync(struct uart_port *p, int offset, int value)
{
	switch (p->iotype) {
	case IOTYPE_MEM:
	case IOTYPE_MEM32:
	case IOTYPE_MEM32BE:
	case IOTYPE_MEM16:
	case IOTYPE_AU:
		p->serial_out(p, offset, value);
		p->serial_in(p, UART_LCR);
		break;
	default:
		p->serial_out(p, offset, value);
	}
}

extern "C" void serial8250_clear_and_reinit_fifos(struct uart_8250_port *p)
{
	serial8250_clear_fifos(p);
	serial_out(p, UART_FCR, p->fcr);
}

static void serial8250_clear_IER(struct uart_8250_port *up)
{
	if (up->capabilities & UCAP_UUE)
		serial_out(up, UART_IER, UART_IER_UUE);
	else
		serial_out(up, UART_IER, 0);
}

// ---- Resources ----

static unsigned int serial8250_port_size(struct uart_8250_port *pt)
{
	if (pt->port.mapsize)
		return (unsigned int)pt->port.mapsize;
	if (pt->port.iotype == IOTYPE_AU)
		return pt->port.type == PORT_RT2880 ? 0x100 : 0x1000;
	return 8U << pt->port.regshift;
}

static int serial8250_request_std_resource(struct uart_8250_port *up)
{
	unsigned int size = serial8250_port_size(up);
	struct uart_port *port = &up->port;

	switch (port->iotype) {
	case IOTYPE_AU:
	case IOTYPE_TSI:
	case IOTYPE_MEM32:
	case IOTYPE_MEM32BE:
	case IOTYPE_MEM16:
	case IOTYPE_MEM:
		if (!port->mapbase)
			return -EINVAL;
		if (!request_mem_region(port->mapbase, size, "serial"))
			return -EBUSY;
		if (port->flags & UARTF_IOREMAP) {
			port->membase = (unsigned char *)ioremap(port->mapbase, size);
			if (!port->membase) {
				release_mem_region(port->mapbase, size);
				return -ENOMEM;
			}
		}
		return 0;
	case IOTYPE_HUB6:
	case IOTYPE_PORT:
		if (!request_region(port->iobase, size, "serial"))
			return -EBUSY;
		return 0;
	}
	return 0;
}

static void serial8250_release_std_resource(struct uart_8250_port *up)
{
	unsigned int size = serial8250_port_size(up);
	struct uart_port *port = &up->port;

	switch (port->iotype) {
	case IOTYPE_AU:
	case IOTYPE_TSI:
	case IOTYPE_MEM32:
	case IOTYPE_MEM32BE:
	case IOTYPE_MEM16:
	case IOTYPE_MEM:
		if (!port->mapbase)
			break;
		if (port->flags & UARTF_IOREMAP) {
			iounmap(port->membase);
			port->membase = nullptr;
		}
		release_mem_region(port->mapbase, size);
		break;
	case IOTYPE_HUB6:
	case IOTYPE_PORT:
		release_region(port->iobase, size);
		break;
	}
}

static void serial8250_release_port(struct uart_port *port)
{
	serial8250_release_std_resource(up_to_u8250p(port));
}

static int serial8250_request_port(struct uart_port *port)
{
	return serial8250_request_std_resource(up_to_u8250p(port));
}

// ---- Modem lines, transmitter ----

static unsigned char serial8250_TIOCM_to_MCR(unsigned int tiocm)
{
	unsigned char mcr = 0;

	if (tiocm & TTYMODEM_RTS)
		mcr |= UART_MCR_RTS;
	if (tiocm & TTYMODEM_DTR)
		mcr |= UART_MCR_DTR;
	if (tiocm & TTYMODEM_OUT1)
		mcr |= UART_MCR_OUT1;
	if (tiocm & TTYMODEM_OUT2)
		mcr |= UART_MCR_OUT2;
	if (tiocm & TTYMODEM_LOOP)
		mcr |= UART_MCR_LOOP;
	return mcr;
}

static unsigned int serial8250_MSR_to_TIOCM(int msr)
{
	unsigned int mctrl = 0;

	if (msr & UART_MSR_DCD)
		mctrl |= TTYMODEM_CD;
	if (msr & UART_MSR_RI)
		mctrl |= TTYMODEM_RI;
	if (msr & UART_MSR_DSR)
		mctrl |= TTYMODEM_DSR;
	if (msr & UART_MSR_CTS)
		mctrl |= TTYMODEM_CTS;
	return mctrl;
}

extern "C" void serial8250_do_set_mctrl(struct uart_port *port, unsigned int mctrl)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned char mcr;

	mcr = serial8250_TIOCM_to_MCR(mctrl);
	mcr |= up->mcr;
	serial8250_out_MCR(up, mcr);
}

static void serial8250_set_mctrl(struct uart_port *port, unsigned int mctrl)
{
	if (port->rs485.flags & SER_RS485_ENABLED)
		return;
	if (port->set_mctrl)
		port->set_mctrl(port, mctrl);
	else
		serial8250_do_set_mctrl(port, mctrl);
}

extern "C" unsigned int serial8250_modem_status(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	unsigned int status = (unsigned int)serial_in(up, UART_MSR);

	status |= up->msr_saved_flags;
	up->msr_saved_flags = 0;
	if (status & UART_MSR_ANY_DELTA && up->ier & UART_IER_MSI && port->state != nullptr) {
		if (status & UART_MSR_TERI)
			port->icount.rng++;
		if (status & UART_MSR_DDSR)
			port->icount.dsr++;
		if (status & UART_MSR_DDCD)
			uart_handle_dcd_change(port, status & UART_MSR_DCD);
		if (status & UART_MSR_DCTS)
			uart_handle_cts_change(port, status & UART_MSR_CTS);
		wake_up_interruptible(&port->state->port.delta_msr_wait);
	}
	return status;
}

extern "C" unsigned int serial8250_do_get_mctrl(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	return serial8250_MSR_to_TIOCM((int)serial8250_modem_status(up));
}

static unsigned int serial8250_get_mctrl(struct uart_port *port)
{
	if (port->get_mctrl)
		return port->get_mctrl(port);
	return serial8250_do_get_mctrl(port);
}

static unsigned int serial8250_tx_empty(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned long flags;
	u16 lsr;

	spin_lock_irqsave(&port->lock, flags);
	lsr = serial_lsr_in(up);
	spin_unlock_irqrestore(&port->lock, flags);
	return (lsr & UART_LSR_BOTH_EMPTY) == UART_LSR_BOTH_EMPTY ? 1 : 0;
}

static void serial8250_break_ctl(struct uart_port *port, int break_state)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned long flags;

	spin_lock_irqsave(&port->lock, flags);
	if (break_state == -1)
		up->lcr |= UART_LCR_SBC;
	else
		up->lcr &= ~UART_LCR_SBC;
	serial_out(up, UART_LCR, up->lcr);
	spin_unlock_irqrestore(&port->lock, flags);
}

static void __stop_tx(struct uart_8250_port *p)
{
	if (p->ier & UART_IER_THRI) {
		p->ier &= ~UART_IER_THRI;
		serial_out(p, UART_IER, p->ier);
	}
}

static void serial8250_stop_tx(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	__stop_tx(up);
	// The 16C950 also gates its transmitter.
	if (port->type == PORT_16C950) {
		up->acr |= UART_ACR_TXDIS;
		serial_out(up, UART_SCR, UART_ACR);
		serial_out(up, UART_ICR, up->acr);
	}
}

static void __start_tx(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	if (!(up->ier & UART_IER_THRI)) {
		up->ier |= UART_IER_THRI;
		serial_port_out_sync(port, UART_IER, up->ier);
		// A part that does not interrupt on enable is fed at once.
		if (up->bugs & UBUG_TXEN) {
			u16 lsr = serial_lsr_in(up);
			if (lsr & UART_LSR_THRE)
				serial8250_tx_chars(up);
		}
	}
	if (port->type == PORT_16C950 && up->acr & UART_ACR_TXDIS) {
		up->acr &= ~UART_ACR_TXDIS;
		serial_out(up, UART_SCR, UART_ACR);
		serial_out(up, UART_ICR, up->acr);
	}
}

static void serial8250_start_tx(struct uart_port *port)
{
	if (!port->x_char && uart_circ_empty(&port->state->xmit))
		return;
	__start_tx(port);
}

static void serial8250_throttle(struct uart_port *port)
{
	port->throttle(port);
}

static void serial8250_unthrottle(struct uart_port *port)
{
	port->unthrottle(port);
}

static void serial8250_stop_rx(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	up->ier &= ~(UART_IER_RLSI | UART_IER_RDI);
	up->port.read_status_mask &= ~UART_LSR_DR;
	serial_port_out_sync(port, UART_IER, up->ier);
}

static void serial8250_enable_ms(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	if (up->bugs & UBUG_NOMSR)
		return;
	up->ier |= UART_IER_MSI;
	serial_port_out_sync(port, UART_IER, up->ier);
}

// ---- Receive and transmit ----

extern "C" void serial8250_read_char(struct uart_8250_port *up, u16 lsr)
{
	struct uart_port *port = &up->port;
	unsigned char ch;
	unsigned int flag = FLIP_NORMAL;

	if (likely(lsr & UART_LSR_DR))
		ch = (unsigned char)serial_in(up, UART_RX);
	else
		ch = 0;
	port->icount.rx++;

	lsr |= up->lsr_saved_flags;
	up->lsr_saved_flags = 0;

	if (unlikely(lsr & UART_LSR_BRK_ERROR_BITS)) {
		if (lsr & UART_LSR_BI) {
			lsr &= ~(UART_LSR_FE | UART_LSR_PE);
			port->icount.brk++;
			if (uart_handle_break(port))
				return;
		} else if (lsr & UART_LSR_PE) {
			port->icount.parity++;
		} else if (lsr & UART_LSR_FE) {
			port->icount.frame++;
		}
		if (lsr & UART_LSR_OE)
			port->icount.overrun++;

		lsr &= (u16)port->read_status_mask;
		if (lsr & UART_LSR_BI)
			flag = FLIP_BREAK;
		else if (lsr & UART_LSR_PE)
			flag = FLIP_PARITY;
		else if (lsr & UART_LSR_FE)
			flag = FLIP_FRAME;
	}
	if (uart_handle_sysrq_char(port, ch))
		return;
	uart_insert_char(port, lsr, UART_LSR_OE, ch, flag);
}

extern "C" u16 serial8250_rx_chars(struct uart_8250_port *up, u16 lsr)
{
	struct uart_port *port = &up->port;
	int max_count = 256;

	do {
		serial8250_read_char(up, lsr);
		if (--max_count == 0)
			break;
		lsr = (u16)serial_in(up, UART_LSR);
	} while (lsr & (UART_LSR_DR | UART_LSR_BI));

	tty_flip_buffer_push(&port->state->port);
	return lsr;
}

extern "C" void serial8250_tx_chars(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	struct circ_buf *xmit = &port->state->xmit;
	int count;

	if (port->x_char) {
		uart_xchar_out(port, UART_TX);
		return;
	}
	if (uart_tx_stopped(port)) {
		serial8250_stop_tx(port);
		return;
	}
	if (uart_circ_empty(xmit)) {
		__stop_tx(up);
		return;
	}

	count = (int)up->tx_loadsz;
	do {
		serial_out(up, UART_TX, xmit->buf[xmit->tail]);
		if (up->bugs & UBUG_TXRACE)
			serial_in(up, UART_SCR);
		uart_xmit_advance(port, 1);
		if (uart_circ_empty(xmit))
			break;
		if ((up->capabilities & UCAP_HFIFO) &&
		    (serial_in(up, UART_LSR) & UART_LSR_BOTH_EMPTY) != UART_LSR_BOTH_EMPTY)
			break;
		if ((up->capabilities & UCAP_MINI) && !(serial_in(up, UART_LSR) & UART_LSR_THRE))
			break;
	} while (--count > 0);

	if (uart_circ_chars_pending(xmit) < WAKEUP_CHARS)
		uart_write_wakeup(port);

	if (uart_circ_empty(xmit) && !(up->capabilities & UCAP_RPM))
		__stop_tx(up);
}

extern "C" int serial8250_handle_irq(struct uart_port *port, unsigned int iir)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	bool skip_rx = false;
	unsigned long flags;
	u16 status;

	if (iir & UART_IIR_NO_INT)
		return 0;

	spin_lock_irqsave(&port->lock, flags);

	status = serial_lsr_in(up);

	// A FIFO error without data: clear the FIFO to get rid of it.
	if ((status & UART_LSR_FIFOE) && !(status & UART_LSR_DR))
		serial8250_clear_and_reinit_fifos(up);

	// With hardware flow control a stopped receiver leaves the FIFO
	// full, so that the hardware holds the sender off.
	if (!(status & (UART_LSR_FIFOE | UART_LSR_BRK_ERROR_BITS)) &&
	    (port->status & (UARTST_AUTOCTS | UARTST_AUTORTS)) && !(port->read_status_mask & UART_LSR_DR))
		skip_rx = true;

	if (status & (UART_LSR_DR | UART_LSR_BI) && !skip_rx)
		status = serial8250_rx_chars(up, status);
	serial8250_modem_status(up);
	if ((status & UART_LSR_THRE) && (up->ier & UART_IER_THRI))
		serial8250_tx_chars(up);

	uart_unlock_and_check_sysrq_irqrestore(port, flags);
	return 1;
}

static int serial8250_default_handle_irq(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned int iir = (unsigned int)serial_in(up, UART_IIR);

	return serial8250_handle_irq(port, iir);
}

// Altera parts interrupt when the transmit FIFO drains to its low-water
// mark: refill first, then handle what else is pending.
static int serial8250_tx_threshold_handle_irq(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned int iir = (unsigned int)serial_in(up, UART_IIR);
	unsigned long flags;

	if ((iir & 0x0E) == UART_IIR_THRI) {
		spin_lock_irqsave(&port->lock, flags);
		serial8250_tx_chars(up);
		spin_unlock_irqrestore(&port->lock, flags);
	}
	iir = (unsigned int)serial_in(up, UART_IIR);
	return serial8250_handle_irq(port, iir);
}

// ---- Line settings ----

static unsigned char serial8250_compute_lcr(struct uart_8250_port *up, tcflag_t c_cflag)
{
	unsigned char cval = (unsigned char)(UART_LCR_WLEN5 + (tty_get_char_size(c_cflag) - 5));

	(void)up;
	if (c_cflag & CSTOPB)
		cval |= UART_LCR_STOP;
	if (c_cflag & PARENB)
		cval |= UART_LCR_PARITY;
	if (!(c_cflag & PARODD))
		cval |= UART_LCR_EPAR;
	if (c_cflag & CFLAG_STICK_PARITY)
		cval |= UART_LCR_SPAR;
	return cval;
}

static unsigned int serial8250_do_get_divisor(struct uart_port *port, unsigned int baud, unsigned int *frac)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned int quot;

	(void)frac;
	if ((port->flags & UARTF_MAGIC_MULTIPLIER) && baud >= port->uartclk / 6)
		quot = 0x8001;
	else if ((port->flags & UARTF_MAGIC_MULTIPLIER) && baud >= port->uartclk / 12)
		quot = 0x8002;
	else if (port->type == PORT_NPCM)
		quot = (port->uartclk + (8 * baud + 1) / 2) / (8 * baud + 1) - 2;
	else
		quot = uart_get_divisor(port, baud);

	// Some parts mishandle a divisor whose low byte is 0.
	if ((up->bugs & UBUG_QUOT) && (quot & 0xff) == 0)
		quot++;
	return quot;
}

extern "C" unsigned int serial8250_get_divisor(struct uart_port *port, unsigned int baud, unsigned int *frac)
{
	if (port->get_divisor)
		return port->get_divisor(port, baud, frac);
	return serial8250_do_get_divisor(port, baud, frac);
}

static void serial8250_do_set_divisor(struct uart_port *port, unsigned int baud, unsigned int quot,
				      unsigned int quot_frac)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	(void)baud;
	(void)quot_frac;
	// National Semiconductor parts would reset EXCR2 in bank 1.
	if (up->capabilities & UCAP_NATSEMI)
		serial_out(up, UART_LCR, 0xe0);
	else
		serial_out(up, UART_LCR, up->lcr | UART_LCR_DLAB);
	serial_dl_write(up, quot);
}

static void serial8250_set_divisor(struct uart_port *port, unsigned int baud, unsigned int quot,
				   unsigned int quot_frac)
{
	if (port->set_divisor)
		port->set_divisor(port, baud, quot, quot_frac);
	else
		serial8250_do_set_divisor(port, baud, quot, quot_frac);
}

extern "C" unsigned int serial8250_get_baud_rate(struct uart_port *port, struct ktermios *termios,
						 const struct ktermios *old)
{
	unsigned int tolerance = port->uartclk / 100;
	unsigned int min, max;

	if (port->flags & UARTF_MAGIC_MULTIPLIER) {
		min = port->uartclk / 16 / 0xffff / 2;
		max = (port->uartclk + tolerance) / 4;
	} else {
		min = port->uartclk / 16 / 0xffff;
		max = (port->uartclk + tolerance) / 16;
	}
	return uart_get_baud_rate(port, termios, old, min, max);
}

extern "C" void serial8250_do_set_termios(struct uart_port *port, struct ktermios *termios,
					  const struct ktermios *old)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned char cval;
	unsigned long flags;
	unsigned int baud, quot, frac = 0;

	if (up->capabilities & UCAP_MINI) {
		termios->c_cflag &= ~(CSTOPB | PARENB | PARODD | CFLAG_STICK_PARITY);
		if ((termios->c_cflag & CSIZE) == CS5 || (termios->c_cflag & CSIZE) == CS6)
			termios->c_cflag = (termios->c_cflag & ~CSIZE) | CS7;
	}
	cval = serial8250_compute_lcr(up, termios->c_cflag);
	baud = serial8250_get_baud_rate(port, termios, old);
	quot = serial8250_get_divisor(port, baud, &frac);

	spin_lock_irqsave(&port->lock, flags);

	up->lcr = cval;
	if ((up->capabilities & UCAP_FIFO) && port->fifosize > 1) {
		if (baud < 2400 && !up->dma)
			up->fcr &= ~UART_FCR_R_TRIG_MASK;
	}
	if (up->capabilities & UCAP_AFE) {
		up->mcr &= ~UART_MCR_AFE;
		if (termios->c_cflag & CFLAG_HW_FLOW)
			up->mcr |= UART_MCR_AFE;
	}

	uart_update_timeout(port, termios->c_cflag, baud);

	port->read_status_mask = UART_LSR_OE | UART_LSR_THRE | UART_LSR_DR;
	if (termios->c_iflag & INPCK)
		port->read_status_mask |= UART_LSR_FE | UART_LSR_PE;
	if (termios->c_iflag & (IGNBRK | BRKINT | PARMRK))
		port->read_status_mask |= UART_LSR_BI;

	port->ignore_status_mask = 0;
	if (termios->c_iflag & IGNPAR)
		port->ignore_status_mask |= UART_LSR_PE | UART_LSR_FE;
	if (termios->c_iflag & IGNBRK) {
		port->ignore_status_mask |= UART_LSR_BI;
		if (termios->c_iflag & IGNPAR)
			port->ignore_status_mask |= UART_LSR_OE;
	}
	// Without CREAD every received character is dropped.
	if ((termios->c_cflag & CREAD) == 0)
		port->ignore_status_mask |= UART_LSR_DR;

	up->ier &= ~UART_IER_MSI;
	if (!(up->bugs & UBUG_NOMSR) &&
	    ((port->flags & UARTF_HARDPPS_CD) || (termios->c_cflag & CFLAG_HW_FLOW) || !(termios->c_cflag & CLOCAL)))
		up->ier |= UART_IER_MSI;
	if (up->capabilities & UCAP_UUE)
		up->ier |= UART_IER_UUE;
	if (up->capabilities & UCAP_RTOIE)
		up->ier |= UART_IER_RTOIE;
	serial_out(up, UART_IER, up->ier);

	if (up->capabilities & UCAP_EFR) {
		unsigned char efr = 0;

		if (termios->c_cflag & CFLAG_HW_FLOW)
			efr |= UART_EFR_CTS;
		serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
		if (port->flags & UARTF_EXAR_EFR)
			serial_out(up, UART_EXAR_EFR, efr);
		else
			serial_out(up, UART_EFR, efr);
	}

	serial8250_set_divisor(port, baud, quot, frac);

	// The TI16750 takes its 64-byte FIFO mode only with DLAB set.
	if (port->type == PORT_16750)
		serial_out(up, UART_FCR, up->fcr);

	serial_out(up, UART_LCR, up->lcr);
	if (port->type != PORT_16750) {
		// Emulated UARTs want the FIFO enabled before its settings.
		if (up->fcr & UART_FCR_ENABLE_FIFO)
			serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
		serial_out(up, UART_FCR, up->fcr);
	}
	serial8250_set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);

	if ((termios->c_cflag & CFLAG_BAUD_MASK) != B0 || !old)
		if (tty_termios_baud_rate(termios))
			tty_termios_encode_baud_rate(termios, baud, baud);
}

static void serial8250_set_termios(struct uart_port *port, struct ktermios *termios, const struct ktermios *old)
{
	if (port->set_termios)
		port->set_termios(port, termios, old);
	else
		serial8250_do_set_termios(port, termios, old);
}

static void serial8250_set_ldisc(struct uart_port *port, struct ktermios *termios)
{
	if (port->set_ldisc) {
		port->set_ldisc(port, termios);
		return;
	}
	if (termios->c_line == N_PPS) {
		port->flags |= UARTF_HARDPPS_CD;
		spin_lock_irq(&port->lock);
		serial8250_enable_ms(port);
		spin_unlock_irq(&port->lock);
	} else {
		port->flags &= ~UARTF_HARDPPS_CD;
		if (!(termios->c_cflag & CFLAG_HW_FLOW) && (termios->c_cflag & CLOCAL)) {
			struct uart_8250_port *up = up_to_u8250p(port);

			spin_lock_irq(&port->lock);
			if (!(up->bugs & UBUG_NOMSR)) {
				up->ier &= ~UART_IER_MSI;
				serial_port_out_sync(port, UART_IER, up->ier);
			}
			spin_unlock_irq(&port->lock);
		}
	}
}

static void serial8250_set_sleep(struct uart_8250_port *p, int sleep)
{
	unsigned char lcr = 0, efr = 0;

	if (!(p->capabilities & UCAP_SLEEP))
		return;
	if (p->capabilities & UCAP_EFR) {
		lcr = (unsigned char)serial_in(p, UART_LCR);
		efr = (unsigned char)serial_in(p, UART_EFR);
		serial_out(p, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(p, UART_EFR, UART_EFR_ECB);
		serial_out(p, UART_LCR, 0);
	}
	serial_out(p, UART_IER, sleep ? UART_IER_SLEEP : 0);
	if (p->capabilities & UCAP_EFR) {
		serial_out(p, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(p, UART_EFR, efr);
		serial_out(p, UART_LCR, lcr);
	}
}

static void serial8250_pm(struct uart_port *port, unsigned int state, unsigned int oldstate)
{
	if (port->pm) {
		port->pm(port, state, oldstate);
		return;
	}
	serial8250_set_sleep(up_to_u8250p(port), state != UART_PM_STATE_ON);
}

// ---- Console waits ----

static bool wait_for_lsr(struct uart_8250_port *up, int bits)
{
	unsigned int tmout = 10000;
	u16 lsr;

	for (;;) {
		lsr = serial_lsr_in(up);
		if ((lsr & bits) == bits)
			break;
		if (--tmout == 0)
			break;
		touch_nmi_watchdog();
		udelay(1);
	}
	return (lsr & bits) == bits;
}

static void wait_for_xmitr(struct uart_8250_port *up, int bits)
{
	unsigned int tmout;

	wait_for_lsr(up, bits);
	if (up->port.flags & UARTF_CONS_FLOW) {
		for (tmout = 1000000; tmout; tmout--) {
			unsigned int msr = (unsigned int)serial_in(up, UART_MSR);

			up->msr_saved_flags |= (unsigned char)(msr & UART_MSR_ANY_DELTA);
			if (msr & UART_MSR_CTS)
				break;
			udelay(1);
			touch_nmi_watchdog();
		}
	}
}

// ---- Start-up and shut-down ----

extern "C" int serial8250_do_startup(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned long flags;
	unsigned char iir;
	u16 lsr;
	int retval;

	if (!port->fifosize)
		port->fifosize = uart_config[port->type].fifo_size;
	if (!up->tx_loadsz)
		up->tx_loadsz = uart_config[port->type].tx_loadsz;
	if (!up->capabilities)
		up->capabilities = uart_config[port->type].flags;
	up->mcr = 0;

	if (port->iotype != up->cur_iotype)
		set_io_from_upio(port);

	if (port->type == PORT_16C950) {
		// Reset the chip and wake it up.
		up->acr = 0;
		serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(up, UART_EFR, UART_EFR_ECB);
		serial_out(up, UART_IER, 0);
		serial_out(up, UART_LCR, 0);
		serial_out(up, UART_SCR, UART_CSR);
		serial_out(up, UART_ICR, 0);
		serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(up, UART_EFR, UART_EFR_ECB);
		serial_out(up, UART_LCR, 0);
	}

	if (port->type == PORT_DA830) {
		// Take transmitter and receiver out of reset, free-running.
		serial_out(up, UART_IER, 0);
		serial_out(up, UART_DA830_PWREMU_MGMT, 0);
		msleep(10);
		serial_out(up, UART_DA830_PWREMU_MGMT, 0x6001);
	}

	if (port->type == PORT_NPCM) {
		// Receive time-out interrupt with comparator 0x20.
		serial_out(up, UART_SCR, 0xA0);
	}

	if (port->type == PORT_RSA) {
		if (port->uartclk != SERIAL_RSA_BAUD_BASE * 16) {
			spin_lock_irqsave(&port->lock, flags);
			__enable_rsa(up);
			spin_unlock_irqrestore(&port->lock, flags);
		}
		if (port->uartclk == SERIAL_RSA_BAUD_BASE * 16)
			serial_out(up, UART_RSA_FRR, 0);
	}

	// Nothing must be pending when the interrupt is enabled.
	serial8250_clear_fifos(up);
	serial_in(up, UART_LSR);
	serial_in(up, UART_RX);
	serial_in(up, UART_IIR);
	serial_in(up, UART_MSR);

	// All ones from LSR means nothing is there.
	if (!(port->flags & UARTF_BUGGY_UART) && (serial_in(up, UART_LSR) == 0xff)) {
		if (printk_ratelimit())
			printk(KERN_INFO "%s: LSR safety check engaged!\n", port->name);
		retval = -ENODEV;
		goto out;
	}

	if (port->type == PORT_16850) {
		unsigned char fctr;

		// Receive and transmit trigger levels of 96 bytes.
		serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
		fctr = (unsigned char)(serial_in(up, UART_FCTR) & 0x7F);
		serial_out(up, UART_FCTR, fctr | 0x30);
		serial_out(up, UART_TRG, 0x60);
		serial_out(up, UART_FCTR, fctr | 0xB0);
		serial_out(up, UART_TRG, 0x60);
		serial_out(up, UART_LCR, 0);
	}

	if ((port->type == PORT_ALTR_16550_F32 || port->type == PORT_ALTR_16550_F64 ||
	     port->type == PORT_ALTR_16550_F128) &&
	    port->fifosize > 1) {
		if (up->tx_loadsz < 2 || up->tx_loadsz > port->fifosize) {
			printk(KERN_ERR "%s: TX FIFO Threshold errors, skipping\n", port->name);
		} else {
			serial_out(up, UART_ALTR_AFR, 1);
			serial_out(up, UART_ALTR_TX_LOW, (int)(port->fifosize - up->tx_loadsz));
			port->handle_irq = serial8250_tx_threshold_handle_irq;
		}
	}

	if (port->irq && (up->port.flags & UARTF_SHARE_IRQ))
		up->port.irqflags |= IRQA_SHARED;

	retval = up->ops->setup_irq(up);
	if (retval)
		goto out;

	if (port->irq && !(up->port.flags & UARTF_NO_THRE_TEST)) {
		unsigned char iir1;

		// Does the transmit-empty interrupt come again after IER is
		// toggled? Some parts do not re-assert it.
		if (port->irqflags & IRQA_SHARED)
			disable_irq_nosync(port->irq);

		spin_lock_irqsave(&port->lock, flags);
		wait_for_xmitr(up, UART_LSR_THRE);
		serial_port_out_sync(port, UART_IER, UART_IER_THRI);
		udelay(1);
		iir1 = (unsigned char)serial_in(up, UART_IIR);
		serial_out(up, UART_IER, 0);
		serial_port_out_sync(port, UART_IER, UART_IER_THRI);
		udelay(1);
		iir = (unsigned char)serial_in(up, UART_IIR);
		serial_out(up, UART_IER, 0);
		spin_unlock_irqrestore(&port->lock, flags);

		if (port->irqflags & IRQA_SHARED)
			enable_irq(port->irq);

		if ((!(iir1 & UART_IIR_NO_INT) && (iir & UART_IIR_NO_INT)) || (port->flags & UARTF_BUG_THRE))
			up->bugs |= UBUG_THRE;
	}

	up->ops->setup_timer(up);

	serial_out(up, UART_LCR, UART_LCR_WLEN8);

	spin_lock_irqsave(&port->lock, flags);
	if (up->port.flags & UARTF_FOURPORT) {
		if (!up->port.irq)
			up->port.mctrl |= TTYMODEM_OUT1;
	} else if (port->irq) {
		// Most PC UARTs gate their interrupt with OUT2.
		up->port.mctrl |= TTYMODEM_OUT2;
	}
	serial8250_set_mctrl(port, port->mctrl);

	// Does the part interrupt when THRI is enabled with an empty
	// transmitter? If not, start_tx feeds it by hand.
	if (!(port->quirks & UPQ_NO_TXEN_TEST)) {
		serial_port_out_sync(port, UART_IER, UART_IER_THRI);
		lsr = (u16)serial_in(up, UART_LSR);
		iir = (unsigned char)serial_in(up, UART_IIR);
		serial_out(up, UART_IER, 0);
		if (lsr & UART_LSR_TEMT && iir & UART_IIR_NO_INT) {
			if (!(up->bugs & UBUG_TXEN)) {
				up->bugs |= UBUG_TXEN;
				printk(KERN_DEBUG "%s: enabling bad tx status workarounds\n", port->name);
			}
		} else {
			up->bugs &= ~UBUG_TXEN;
		}
	}
	spin_unlock_irqrestore(&port->lock, flags);

	serial_in(up, UART_LSR);
	serial_in(up, UART_RX);
	serial_in(up, UART_IIR);
	serial_in(up, UART_MSR);
	up->lsr_saved_flags = 0;
	up->msr_saved_flags = 0;

	// IER is written by the settings step, after the FIFOs are on, so
	// that a busy sender cannot swamp the handler first.
	up->ier = UART_IER_RLSI | UART_IER_RDI;

	if (port->flags & UARTF_FOURPORT) {
		unsigned int icp = (unsigned int)((port->iobase & 0xfe0) | 0x01f);

		outb_p(0x80, (u16)icp);
		inb_p((u16)icp);
	}
	retval = 0;
out:
	return retval;
}

static int serial8250_startup(struct uart_port *port)
{
	if (port->startup)
		return port->startup(port);
	return serial8250_do_startup(port);
}

extern "C" void serial8250_do_shutdown(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned long flags;

	spin_lock_irqsave(&port->lock, flags);
	up->ier = 0;
	serial_out(up, UART_IER, 0);
	spin_unlock_irqrestore(&port->lock, flags);

	if (port->irq)
		synchronize_irq(port->irq);

	spin_lock_irqsave(&port->lock, flags);
	if (port->flags & UARTF_FOURPORT) {
		// Reset the board's interrupt line.
		inb((u16)((port->iobase & 0xfe0) | 0x1f));
		port->mctrl |= TTYMODEM_OUT1;
	} else {
		port->mctrl &= ~TTYMODEM_OUT2;
	}
	serial8250_set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);

	serial_out(up, UART_LCR, serial_in(up, UART_LCR) & ~UART_LCR_SBC);
	serial8250_clear_fifos(up);

	// Back to the board's plain clock, so that the next user of the
	// line finds the rate it set.
	if (port->type == PORT_RSA && port->uartclk == SERIAL_RSA_BAUD_BASE * 16) {
		spin_lock_irqsave(&port->lock, flags);
		__disable_rsa(up);
		spin_unlock_irqrestore(&port->lock, flags);
	}
	serial_in(up, UART_RX);
	up->ops->release_irq(up);
}

static void serial8250_shutdown(struct uart_port *port)
{
	if (port->shutdown)
		port->shutdown(port);
	else
		serial8250_do_shutdown(port);
}

// ---- Receive trigger attribute ----

// Trigger levels selectable through FCR bits 7..6.
static constexpr unsigned int UART_FCR_R_TRIG_MAX_STATE = 4;

// The attribute hangs off the line's tty device, whose driver data is the
// line's tty_port; the uart_port behind it is stable while port->mutex is held.
static struct uart_8250_port *rxtrig_port_locked(struct tty_port *port)
{
	struct uart_state *state = container_of(port, struct uart_state, port);
	struct uart_port *uport = state->uart_port;

	if (!uport)
		return nullptr;
	struct uart_8250_port *up = up_to_u8250p(uport);
	if (!(up->capabilities & UCAP_FIFO) || uport->fifosize <= 1)
		return nullptr;
	return up;
}

static ssize_t rx_trig_bytes_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct tty_port *port = (struct tty_port *)dev_get_drvdata(dev);
	struct uart_8250_port *up;
	ssize_t ret;

	(void)attr;
	mutex_lock(&port->mutex);
	up = rxtrig_port_locked(port);
	if (!up) {
		ret = -EINVAL;
	} else {
		unsigned int level = (up->fcr & UART_FCR_R_TRIG_MASK) >> UART_FCR_R_TRIG_SHIFT;
		int bytes = uart_config[up->port.type].rxtrig_bytes[level];

		ret = bytes ? sysfs_emit(buf, "%d\n", bytes) : -EOPNOTSUPP;
	}
	mutex_unlock(&port->mutex);
	return ret;
}

static ssize_t rx_trig_bytes_store(struct device *dev, struct device_attribute *attr, const char *buf,
				   size_t count)
{
	struct tty_port *port = (struct tty_port *)dev_get_drvdata(dev);
	struct uart_8250_port *up;
	unsigned long flags;
	u8 bytes;
	int ret;

	(void)attr;
	if (!count)
		return -EINVAL;
	ret = kstrtou8(buf, 10, &bytes);
	if (ret < 0)
		return ret;

	mutex_lock(&port->mutex);
	up = rxtrig_port_locked(port);
	if (!up) {
		ret = -EINVAL;
	} else {
		const unsigned char *table = uart_config[up->port.type].rxtrig_bytes;
		unsigned int level;

		if (!table[UART_FCR_R_TRIG_MAX_STATE - 1]) {
			ret = -EOPNOTSUPP;
		} else {
			for (level = 1; level < UART_FCR_R_TRIG_MAX_STATE; level++)
				if (bytes < table[level])
					break;
			level--;
			spin_lock_irqsave(&up->port.lock, flags);
			serial8250_clear_fifos(up);
			up->fcr &= ~UART_FCR_R_TRIG_MASK;
			up->fcr |= (unsigned char)(level << UART_FCR_R_TRIG_SHIFT);
			serial_out(up, UART_FCR, up->fcr);
			spin_unlock_irqrestore(&up->port.lock, flags);
			ret = 0;
		}
	}
	mutex_unlock(&port->mutex);
	return ret < 0 ? ret : (ssize_t)count;
}

static DEVICE_ATTR_RW(rx_trig_bytes);

static struct attribute *serial8250_dev_attrs[] = {
	&dev_attr_rx_trig_bytes.attr,
	nullptr,
};

static const struct attribute_group serial8250_dev_attr_group = {
	.attrs = serial8250_dev_attrs,
};

// ---- Configuration ----

static void serial8250_config_port(struct uart_port *port, int flags)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	int ret;

	ret = serial8250_request_std_resource(up);
	if (ret < 0)
		return;

	if (port->iotype != up->cur_iotype)
		set_io_from_upio(port);

	if (flags & UART_CONFIG_TYPE)
		serial8250_autoconfig(up);

	if (port->type == PORT_16550A && port->iotype == IOTYPE_AU)
		up->bugs |= UBUG_NOMSR;
	if (port->type == PORT_TEGRA)
		up->bugs |= UBUG_NOMSR;

	if ((flags & UART_CONFIG_IRQ) && port->type != PORT_UNKNOWN)
		serial8250_autoconfig_irq(up);

	if (port->type == PORT_UNKNOWN)
		serial8250_release_std_resource(up);

	if (uart_config[port->type].rxtrig_bytes[0])
		port->attr_group = &serial8250_dev_attr_group;
	up->fcr = uart_config[port->type].fcr;
}

static int serial8250_verify_port(struct uart_port *port, struct serial_struct *ser)
{
	(void)port;
	if (ser->irq < 0 || ser->irq >= 224 || ser->baud_base < 9600 || ser->type < PORT_UNKNOWN ||
	    ser->type > PORT_MAX_8250 || ser->type == PORT_CIRRUS || ser->type == PORT_STARTECH)
		return -EINVAL;
	return 0;
}

static const char *serial8250_type(struct uart_port *port)
{
	unsigned int type = port->type;

	if (type >= PORT_MAX_8250 + 1)
		return "unknown";
	return uart_config[type].name;
}

// ---- Polling ----

static int serial8250_get_poll_char(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	u16 lsr = serial_lsr_in(up);

	if (!(lsr & UART_LSR_DR))
		return 0x00FF0000;
	return serial_in(up, UART_RX);
}

static void serial8250_put_poll_char(struct uart_port *port, unsigned char c)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	int ier = serial_in(up, UART_IER);

	serial8250_clear_IER(up);
	wait_for_xmitr(up, UART_LSR_BOTH_EMPTY);
	serial_out(up, UART_TX, c);
	wait_for_xmitr(up, UART_LSR_BOTH_EMPTY);
	serial_out(up, UART_IER, ier);
}

static const struct uart_ops serial8250_pops = {
	.tx_empty = serial8250_tx_empty,
	.set_mctrl = serial8250_set_mctrl,
	.get_mctrl = serial8250_get_mctrl,
	.stop_tx = serial8250_stop_tx,
	.start_tx = serial8250_start_tx,
	.throttle = serial8250_throttle,
	.unthrottle = serial8250_unthrottle,
	.stop_rx = serial8250_stop_rx,
	.enable_ms = serial8250_enable_ms,
	.break_ctl = serial8250_break_ctl,
	.startup = serial8250_startup,
	.shutdown = serial8250_shutdown,
	.set_termios = serial8250_set_termios,
	.set_ldisc = serial8250_set_ldisc,
	.pm = serial8250_pm,
	.type = serial8250_type,
	.release_port = serial8250_release_port,
	.request_port = serial8250_request_port,
	.config_port = serial8250_config_port,
	.verify_port = serial8250_verify_port,
	.poll_put_char = serial8250_put_poll_char,
	.poll_get_char = serial8250_get_poll_char,
};

extern "C" void serial8250_init_port(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;

	spin_lock_init(&port->lock);
	port->pm = nullptr;
	port->ops = &serial8250_pops;
	port->has_sysrq = 1;
	up->cur_iotype = 0xFF;
}

extern "C" void serial8250_set_defaults(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;

	if (up->port.flags & UARTF_FIXED_TYPE) {
		unsigned int type = up->port.type;

		if (!up->port.fifosize)
			up->port.fifosize = uart_config[type].fifo_size;
		if (!up->tx_loadsz)
			up->tx_loadsz = uart_config[type].tx_loadsz;
		if (!up->capabilities)
			up->capabilities = uart_config[type].flags;
	}
	set_io_from_upio(port);
	if (!port->handle_irq)
		port->handle_irq = serial8250_default_handle_irq;
}

// ---- Console ----

static void serial8250_console_putchar(struct uart_port *port, unsigned char ch)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	wait_for_xmitr(up, UART_LSR_THRE);
	serial_out(up, UART_TX, ch);
}

static void serial8250_console_fifo_write(struct uart_8250_port *up, const char *s, unsigned int count)
{
	const char *end = s + count;
	unsigned int fifosize = up->tx_loadsz;
	bool cr_sent = false;

	while (s != end) {
		wait_for_lsr(up, UART_LSR_THRE);
		for (unsigned int i = 0; i < fifosize && s != end; ++i) {
			// A newline first costs a slot for its carriage return.
			if (*s == '\n' && !cr_sent) {
				serial_out(up, UART_TX, '\r');
				cr_sent = true;
			} else {
				serial_out(up, UART_TX, *s++);
				cr_sent = false;
			}
		}
	}
}

// The settings of the console record, or of the line when it has none.
static void serial8250_console_restore(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	struct ktermios termios;
	unsigned int baud, quot, frac = 0;

	termios.c_cflag = (tcflag_t)port->cons->cflag;
	termios.c_ispeed = port->cons->ispeed;
	termios.c_ospeed = port->cons->ospeed;
	if (port->state->port.tty && termios.c_cflag == 0) {
		termios.c_cflag = port->state->port.tty->termios.c_cflag;
		termios.c_ispeed = port->state->port.tty->termios.c_ispeed;
		termios.c_ospeed = port->state->port.tty->termios.c_ospeed;
	}
	baud = serial8250_get_baud_rate(port, &termios, nullptr);
	quot = serial8250_get_divisor(port, baud, &frac);
	serial8250_set_divisor(port, baud, quot, frac);
	serial_out(up, UART_LCR, up->lcr);
	serial8250_out_MCR(up, up->mcr | UART_MCR_DTR | UART_MCR_RTS);
}

extern "C" void serial8250_console_write(struct uart_8250_port *up, const char *s, unsigned int count)
{
	struct uart_port *port = &up->port;
	unsigned long flags;
	unsigned int ier;
	int locked = 1;

	touch_nmi_watchdog();

	// During an oops the lock may be held by the code that crashed.
	if (oops_in_progress) {
		local_irq_save(flags);
		locked = spin_trylock(&port->lock);
	} else {
		spin_lock_irqsave(&port->lock, flags);
	}

	ier = (unsigned int)serial_in(up, UART_IER);
	serial8250_clear_IER(up);

	// A UART that lost power during sleep forgot the console settings.
	if (up->canary && (up->canary != serial_in(up, UART_SCR))) {
		serial8250_console_restore(up);
		up->canary = 0;
	}

	bool use_fifo = (up->capabilities & UCAP_FIFO) && !(up->capabilities & UCAP_MINI) && up->tx_loadsz > 1 &&
			(up->fcr & UART_FCR_ENABLE_FIFO) && port->state && tty_port_initialized(&port->state->port) &&
			!(up->port.flags & UARTF_CONS_FLOW);
	if (likely(use_fifo))
		serial8250_console_fifo_write(up, s, count);
	else
		uart_console_write(port, s, count, serial8250_console_putchar);

	// Everything must be out before IER comes back.
	wait_for_xmitr(up, UART_LSR_BOTH_EMPTY);

	serial_out(up, UART_IER, (int)ier);

	if (up->msr_saved_flags)
		serial8250_modem_status(up);

	if (locked)
		spin_unlock_irqrestore(&port->lock, flags);
	else
		local_irq_restore(flags);
}

extern "C" int serial8250_console_exit(struct uart_port *port)
{
	(void)port;
	return 0;
}
