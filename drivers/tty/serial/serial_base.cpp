// Serial-core arithmetic and console helpers that need no line state:
// baud-rate selection, divisors, character times, console options,
// console text and early-console addresses.
#include <orvek/bug.h>
#include <orvek/ctype.h>
#include <orvek/errno.h>
#include <orvek/jiffies.h>
#include <orvek/kstrtox.h>
#include <orvek/printk.h>
#include <orvek/serial_core.h>
#include <orvek/string.h>

extern "C" unsigned int uart_get_baud_rate(struct uart_port *port, struct ktermios *termios,
					   const struct ktermios *old, unsigned int min, unsigned int max)
{
	unsigned int try_;
	unsigned int baud;
	unsigned int altbaud;
	int hung_up = 0;
	unsigned long flags = port->flags & UARTF_SPEED_MASK;

	switch (flags) {
	case UARTF_ALT_SPEED_57600:
		altbaud = 57600;
		break;
	case UARTF_ALT_SPEED_115200:
		altbaud = 115200;
		break;
	case UARTF_ALT_SPEED_230400:
		altbaud = 230400;
		break;
	case UARTF_ALT_SPEED_460800:
		altbaud = 460800;
		break;
	default:
		altbaud = 38400;
		break;
	}

	for (try_ = 0; try_ < 2; try_++) {
		baud = tty_termios_baud_rate(termios);

		// The alternate meaning of 38400 applies on the first try only.
		if (try_ == 0 && baud == 38400)
			baud = altbaud;

		// B0 is a hang-up request; the line itself runs at 9600.
		if (baud == 0) {
			hung_up = 1;
			baud = 9600;
		}

		if (baud >= min && baud <= max)
			return baud;

		termios->c_cflag &= ~CFLAG_BAUD_MASK;
		if (old) {
			baud = tty_termios_baud_rate(old);
			if (!hung_up)
				tty_termios_encode_baud_rate(termios, baud, baud);
			old = nullptr;
			continue;
		}

		if (!hung_up) {
			if (baud <= min)
				tty_termios_encode_baud_rate(termios, min + 1, min + 1);
			else
				tty_termios_encode_baud_rate(termios, max - 1, max - 1);
		}
	}
	WARN_ON(1);
	return 0;
}

extern "C" unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud)
{
	if (baud == 38400 && (port->flags & UARTF_SPEED_MASK) == UARTF_CUSTOM_DIVISOR)
		return port->custom_divisor;
	return (port->uartclk + 8 * baud) / (16 * baud);
}

extern "C" void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud)
{
	u64 temp = (u64)tty_get_frame_size(cflag) * 1000000000ULL;

	port->frame_time = (unsigned int)((temp + baud - 1) / baud);
}

// Ticks to drain the transmit FIFO, plus 20 ms of slack.
extern "C" unsigned long uart_fifo_timeout(const struct uart_port *port)
{
	u64 fifo_timeout = (u64)port->frame_time * port->fifosize;

	fifo_timeout += 20ULL * 1000000ULL;
	return (unsigned long)(fifo_timeout * HZ / 1000000000ULL);
}

extern "C" void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow)
{
	const char *s = options;

	*baud = (int)simple_strtoul(s, nullptr, 10);
	while (*s >= '0' && *s <= '9')
		s++;
	if (*s)
		*parity = *s++;
	if (*s)
		*bits = *s++ - '0';
	if (*s)
		*flow = *s;
}

extern "C" void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
				   void (*putchar)(struct uart_port *, unsigned char))
{
	for (unsigned int i = 0; i < count; i++, s++) {
		if (*s == '\n')
			putchar(port, '\r');
		putchar(port, (unsigned char)*s);
	}
}

extern "C" struct uart_port *uart_get_console(struct uart_port *ports, int nr, struct console *co)
{
	int idx = co->index;

	if (idx < 0 || idx >= nr || (ports[idx].iobase == 0 && ports[idx].membase == nullptr))
		for (idx = 0; idx < nr; idx++)
			if (ports[idx].iobase != 0 || ports[idx].membase != nullptr)
				break;
	co->index = (short)idx;
	return ports + idx;
}

extern "C" int uart_parse_earlycon(char *p, unsigned char *iotype, u64 *addr, char **options)
{
	if (strncmp(p, "mmio,", 5) == 0) {
		*iotype = IOTYPE_MEM;
		p += 5;
	} else if (strncmp(p, "mmio16,", 7) == 0) {
		*iotype = IOTYPE_MEM16;
		p += 7;
	} else if (strncmp(p, "mmio32,", 7) == 0) {
		*iotype = IOTYPE_MEM32;
		p += 7;
	} else if (strncmp(p, "mmio32be,", 9) == 0) {
		*iotype = IOTYPE_MEM32BE;
		p += 9;
	} else if (strncmp(p, "mmio32native,", 13) == 0) {
		*iotype = IOTYPE_MEM32;
		p += 13;
	} else if (strncmp(p, "io,", 3) == 0) {
		*iotype = IOTYPE_PORT;
		p += 3;
	} else if (strncmp(p, "0x", 2) == 0) {
		*iotype = IOTYPE_MEM;
	} else {
		return -EINVAL;
	}

	*addr = simple_strtoull(p, nullptr, 0);
	p = strchr(p, ',');
	if (p)
		p++;
	*options = p;
	return 0;
}
