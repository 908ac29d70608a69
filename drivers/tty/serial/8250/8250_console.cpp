// 8250 console set-up: the console's line settings from its options, or
// from the rate the firmware left in the divisor latch.
#include <orvek/errno.h>
#include <orvek/serial_8250.h>

// The rate the firmware left in the divisor latch.
static unsigned int probe_baud(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	unsigned char lcr, dll, dlm;
	unsigned int quot;

	lcr = (unsigned char)serial_in(up, UART_LCR);
	serial_out(up, UART_LCR, lcr | UART_LCR_DLAB);
	dll = (unsigned char)serial_in(up, UART_DLL);
	dlm = (unsigned char)serial_in(up, UART_DLM);
	serial_out(up, UART_LCR, lcr);

	quot = (unsigned int)(dlm << 8) | dll;
	// A latch reading 0 (a UART nobody programmed) names no rate.
	if (!quot)
		return 0;
	return (port->uartclk / 16) / quot;
}

extern "C" int serial8250_console_setup(struct uart_port *port, char *options, bool probe)
{
	int baud = 9600;
	int bits = 8;
	int parity = 'n';
	int flow = 'n';

	if (!port->iobase && !port->membase)
		return -ENODEV;

	if (options) {
		uart_parse_options(options, &baud, &parity, &bits, &flow);
	} else if (probe) {
		unsigned int probed = probe_baud(port);

		// Keep the default rate when the latch holds no divisor.
		if (probed)
			baud = (int)probed;
	}
	return uart_set_options(port, port->cons, baud, parity, bits, flow);
}

