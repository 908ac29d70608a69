// 8250 type probing: which member of the 8250 family answers at a port's
// registers, told apart by register tests.
//
// The probe runs on a port nobody has open, under the port lock with
// interrupts off. Its pauses are busy waits.
#include <orvek/delay.h>
#include <orvek/interrupt.h>
#include <arch/io.h>
#include <orvek/printk.h>
#include <orvek/serial_8250.h>
#include <orvek/spinlock.h>

// The port-type table: FIFO size, transmit load, FCR value, receive
// trigger byte counts and capabilities of every known type; rows without
// a name are unused numbers.
struct uart_config_table {
	struct serial8250_config t[PORT_MAX_8250 + 1];
};

static constexpr struct uart_config_table build_uart_config()
{
	struct uart_config_table x{};

	x.t[PORT_UNKNOWN] = {"unknown", 1, 1, 0, {}, 0};
	x.t[PORT_8250] = {"8250", 1, 1, 0, {}, 0};
	x.t[PORT_16450] = {"16450", 1, 1, 0, {}, 0};
	x.t[PORT_16550] = {"16550", 1, 1, 0, {}, 0};
	x.t[PORT_16550A] = {"16550A", 16, 16, 0x81, {1, 4, 8, 14}, UCAP_FIFO};
	x.t[PORT_CIRRUS] = {"Cirrus", 1, 1, 0, {}, 0};
	x.t[PORT_16650] = {"ST16650", 1, 1, 0, {}, UCAP_FIFO | UCAP_EFR | UCAP_SLEEP};
	x.t[PORT_16650V2] = {"ST16650V2", 32, 16, 0x41, {8, 16, 24, 28}, UCAP_FIFO | UCAP_EFR | UCAP_SLEEP};
	x.t[PORT_16750] = {"TI16750", 64, 64, 0xA1, {1, 16, 32, 56}, UCAP_FIFO | UCAP_SLEEP | UCAP_AFE};
	x.t[PORT_STARTECH] = {"Startech", 1, 1, 0, {}, 0};
	x.t[PORT_16C950] = {"16C950/954", 128, 128, 0x41, {16, 32, 112, 120}, UCAP_FIFO | UCAP_SLEEP};
	x.t[PORT_16654] = {"ST16654", 64, 32, 0x61, {8, 16, 56, 60}, UCAP_FIFO | UCAP_EFR | UCAP_SLEEP};
	x.t[PORT_16850] = {"XR16850", 128, 128, 0x81, {}, UCAP_FIFO | UCAP_EFR | UCAP_SLEEP};
	x.t[PORT_RSA] = {"RSA", 2048, 2048, 0xC1, {}, UCAP_FIFO};
	x.t[PORT_NS16550A] = {"NS16550A", 16, 16, 0x81, {}, UCAP_FIFO | UCAP_NATSEMI};
	x.t[PORT_XSCALE] = {"XScale", 32, 32, 0x81, {}, UCAP_FIFO | UCAP_UUE | UCAP_RTOIE};
	x.t[PORT_OCTEON] = {"OCTEON", 64, 64, 0x81, {}, UCAP_FIFO};
	x.t[PORT_AR7] = {"AR7", 16, 16, 0x01, {}, UCAP_FIFO};
	x.t[PORT_U6_16550A] = {"U6_16550A", 64, 64, 0x81, {}, UCAP_FIFO | UCAP_AFE};
	x.t[PORT_TEGRA] = {"Tegra", 32, 8, 0x51, {1, 4, 8, 14}, UCAP_FIFO | UCAP_RTOIE};
	x.t[PORT_XR17D15X] = {"XR17D15X", 64, 64, 0x81, {}, UCAP_FIFO | UCAP_EFR | UCAP_SLEEP | UCAP_AFE};
	x.t[PORT_LPC3220] = {"LPC3220", 64, 32, 0x09, {}, UCAP_FIFO};
	x.t[PORT_8250_CIR] = {"CIR port", 0, 0, 0, {}, 0};
	x.t[PORT_XR17V35X] = {"XR17V35X", 256, 256, 0xF1, {}, UCAP_FIFO | UCAP_EFR | UCAP_SLEEP | UCAP_AFE};
	x.t[PORT_BRCM_TRUMANAGE] = {"TruManage", 1, 1024, 0, {}, UCAP_HFIFO};
	x.t[PORT_ALTR_16550_F32] = {"Altera 16550 FIFO32", 32, 32, 0x81, {1, 8, 16, 30}, UCAP_FIFO | UCAP_AFE};
	x.t[PORT_ALTR_16550_F64] = {"Altera 16550 FIFO64", 64, 64, 0x81, {1, 16, 32, 62}, UCAP_FIFO | UCAP_AFE};
	x.t[PORT_ALTR_16550_F128] = {"Altera 16550 FIFO128", 128, 128, 0x81, {1, 32, 64, 126}, UCAP_FIFO | UCAP_AFE};
	x.t[PORT_RT2880] = {"Palmchip BK-3103", 16, 16, 0x81, {1, 4, 8, 14}, UCAP_FIFO};
	x.t[PORT_16550A_FSL64] = {"16550A_FSL64", 64, 63, 0xA1, {}, UCAP_FIFO | UCAP_NOTEMT};
	x.t[PORT_NPCM] = {"Nuvoton 16550", 16, 16, 0x87, {1, 4, 8, 14}, UCAP_FIFO};
	x.t[PORT_ASPEED_VUART] = {"ASPEED VUART", 16, 16, 0x01, {1, 4, 8, 14}, UCAP_FIFO};
	x.t[PORT_DA830] = {"TI DA8xx/66AK2x", 16, 16, 0x89, {1, 4, 8, 14}, UCAP_FIFO | UCAP_AFE};
	x.t[PORT_MTK_BTIF] = {"MediaTek BTIF", 16, 16, 0x07, {}, UCAP_FIFO};
	x.t[PORT_SUNIX] = {"Sunix", 128, 128, 0x81, {1, 32, 64, 112}, UCAP_FIFO | UCAP_SLEEP};
	return x;
}

static constexpr struct uart_config_table uart_config_table = build_uart_config();
extern "C" const struct serial8250_config *const uart_config = uart_config_table.t;

extern "C" void serial8250_clear_fifos(struct uart_8250_port *p)
{
	if (p->capabilities & UCAP_FIFO) {
		serial_out(p, UART_FCR, UART_FCR_ENABLE_FIFO);
		serial_out(p, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
		serial_out(p, UART_FCR, 0);
	}
}

// Modem-control lines on GPIOs do not exist here: MCR is the register.
extern "C" void serial8250_out_MCR(struct uart_8250_port *up, int value)
{
	serial_out(up, UART_MCR, value);
}

extern "C" int serial8250_in_MCR(struct uart_8250_port *up)
{
	return serial_in(up, UART_MCR);
}

static unsigned int serial_icr_read(struct uart_8250_port *up, int offset)
{
	unsigned int value;

	serial_out(up, UART_SCR, UART_ACR);
	serial_out(up, UART_ICR, up->acr | UART_ACR_ICRRD);
	serial_out(up, UART_SCR, offset);
	value = (unsigned int)serial_in(up, UART_ICR);
	serial_out(up, UART_SCR, UART_ACR);
	serial_out(up, UART_ICR, up->acr);
	return value;
}

extern "C" int serial8250_size_fifo(struct uart_8250_port *up)
{
	unsigned char old_fcr, old_mcr, old_lcr;
	u32 old_dl;
	int count;

	old_lcr = (unsigned char)serial_in(up, UART_LCR);
	serial_out(up, UART_LCR, 0);
	old_fcr = (unsigned char)serial_in(up, UART_FCR);
	old_mcr = (unsigned char)serial8250_in_MCR(up);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
	serial8250_out_MCR(up, UART_MCR_LOOP);
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	old_dl = (u32)serial_dl_read(up);
	serial_dl_write(up, 0x0001);
	serial_out(up, UART_LCR, UART_LCR_WLEN8);
	for (count = 0; count < 256; count++)
		serial_out(up, UART_TX, count);
	for (int i = 0; i < 20; i++)
		udelay(1000);
	for (count = 0; (serial_in(up, UART_LSR) & UART_LSR_DR) && (count < 256); count++)
		serial_in(up, UART_RX);
	serial_out(up, UART_FCR, old_fcr);
	serial8250_out_MCR(up, old_mcr);
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	serial_dl_write(up, old_dl);
	serial_out(up, UART_LCR, old_lcr);
	return count;
}

// What the divisor latch reads back after 0 was written to it.
extern "C" u16 serial8250_read_divisor_id(struct uart_8250_port *p)
{
	unsigned char old_lcr;
	u32 id, old_dl;

	old_lcr = (unsigned char)serial_in(p, UART_LCR);
	serial_out(p, UART_LCR, UART_LCR_CONF_MODE_A);
	old_dl = (u32)serial_dl_read(p);
	serial_dl_write(p, 0);
	id = (u32)serial_dl_read(p);
	serial_dl_write(p, old_dl);
	serial_out(p, UART_LCR, old_lcr);
	return (u16)id;
}

static void autoconfig_has_efr(struct uart_8250_port *up)
{
	unsigned int id1, id2, id3, rev;

	up->capabilities |= UCAP_EFR | UCAP_SLEEP;

	// The 16C950 hides its identity behind the indexed registers.
	up->acr = 0;
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	serial_out(up, UART_EFR, UART_EFR_ECB);
	serial_out(up, UART_LCR, 0x00);
	id1 = serial_icr_read(up, UART_ID1);
	id2 = serial_icr_read(up, UART_ID2);
	id3 = serial_icr_read(up, UART_ID3);
	rev = serial_icr_read(up, UART_REV);

	if (id1 == 0x16 && id2 == 0xC9 && (id3 == 0x50 || id3 == 0x52 || id3 == 0x54)) {
		up->port.type = PORT_16C950;
		// Revision A of the 16C952 mishandles divisors with a zero low byte.
		if (id3 == 0x52 && rev == 0x01)
			up->bugs |= UBUG_QUOT;
		return;
	}

	id1 = serial8250_read_divisor_id(up);
	id2 = id1 >> 8;
	if (id2 == 0x10 || id2 == 0x12 || id2 == 0x14) {
		up->port.type = PORT_16850;
		return;
	}

	if (serial8250_size_fifo(up) == 64)
		up->port.type = PORT_16654;
	else
		up->port.type = PORT_16650V2;
}

static void autoconfig_8250(struct uart_8250_port *up)
{
	unsigned char scratch, status1, status2;

	up->port.type = PORT_8250;

	scratch = (unsigned char)serial_in(up, UART_SCR);
	serial_out(up, UART_SCR, 0xa5);
	status1 = (unsigned char)serial_in(up, UART_SCR);
	serial_out(up, UART_SCR, 0x5a);
	status2 = (unsigned char)serial_in(up, UART_SCR);
	serial_out(up, UART_SCR, scratch);

	if (status1 == 0xa5 && status2 == 0x5a)
		up->port.type = PORT_16450;
}

// An Exar part whose EFR reads as present but is not.
static bool broken_efr(struct uart_8250_port *up)
{
	return serial8250_read_divisor_id(up) == 0x0201 && serial8250_size_fifo(up) == 16;
}

// RSA boards: the FIFO bit of the RSA mode register switches the board to
// its own 2048-byte FIFOs and a clock of 921600 baud; each helper reports
// whether the bit ended up as wanted and sets the matching clock.
extern "C" bool __enable_rsa(struct uart_8250_port *up)
{
	unsigned char mode = (unsigned char)serial_in(up, UART_RSA_MSR);
	bool result = (mode & UART_RSA_MSR_FIFO) != 0;

	if (!result) {
		serial_out(up, UART_RSA_MSR, mode | UART_RSA_MSR_FIFO);
		mode = (unsigned char)serial_in(up, UART_RSA_MSR);
		result = (mode & UART_RSA_MSR_FIFO) != 0;
	}
	if (result)
		up->port.uartclk = SERIAL_RSA_BAUD_BASE * 16;
	return result;
}

extern "C" bool __disable_rsa(struct uart_8250_port *up)
{
	unsigned char mode = (unsigned char)serial_in(up, UART_RSA_MSR);
	bool result = !(mode & UART_RSA_MSR_FIFO);

	if (!result) {
		serial_out(up, UART_RSA_MSR, mode & ~UART_RSA_MSR_FIFO);
		mode = (unsigned char)serial_in(up, UART_RSA_MSR);
		result = !(mode & UART_RSA_MSR_FIFO);
	}
	if (result)
		up->port.uartclk = SERIAL_RSA_BAUD_BASE_LO * 16;
	return result;
}

static void autoconfig_16550a(struct uart_8250_port *up)
{
	unsigned char status1, status2;
	unsigned int iersave;

	up->port.type = PORT_16550A;
	up->capabilities |= UCAP_FIFO;

	// The oldest ST16650 shows its EFR in configuration mode A.
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	if (serial_in(up, UART_EFR) == 0) {
		serial_out(up, UART_EFR, 0xA8);
		if (serial_in(up, UART_EFR) != 0) {
			up->port.type = PORT_16650;
			up->capabilities |= UCAP_EFR | UCAP_SLEEP;
		} else {
			serial_out(up, UART_LCR, 0);
			serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR7_64BYTE);
			status1 = (unsigned char)serial_in(up, UART_IIR);
			serial_out(up, UART_FCR, 0);
			serial_out(up, UART_LCR, 0);
			if ((status1 & 0xE0) == 0xE0)
				up->port.type = PORT_16550A_FSL64;
		}
		serial_out(up, UART_EFR, 0);
		return;
	}

	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	if (serial_in(up, UART_EFR) == 0 && !broken_efr(up)) {
		autoconfig_has_efr(up);
		return;
	}

	// National Semiconductor parts have a second register bank.
	serial_out(up, UART_LCR, 0);
	status1 = (unsigned char)serial8250_in_MCR(up);
	serial_out(up, UART_LCR, 0xE0);
	status2 = (unsigned char)serial_in(up, UART_EXCR1);

	if (!((status2 ^ status1) & UART_MCR_LOOP)) {
		serial_out(up, UART_LCR, 0);
		serial8250_out_MCR(up, status1 ^ UART_MCR_LOOP);
		serial_out(up, UART_LCR, 0xE0);
		status2 = (unsigned char)serial_in(up, UART_EXCR1);
		serial_out(up, UART_LCR, 0);
		serial8250_out_MCR(up, status1);

		if ((status2 ^ status1) & UART_MCR_LOOP) {
			unsigned short quot;

			serial_out(up, UART_LCR, 0xE0);
			quot = (unsigned short)(serial_dl_read(up) << 3);
			status1 = (unsigned char)serial_in(up, UART_EXCR2);
			if ((status1 & 0x30) != 0x10) {
				// The high-speed prescaler multiplies the clock by 8.
				status1 &= ~0xB0;
				status1 |= 0x10;
				serial_out(up, UART_EXCR2, status1);
				serial_dl_write(up, quot);
			}
			serial_out(up, UART_LCR, 0);
			up->port.uartclk = 921600 * 16;
			up->port.type = PORT_NS16550A;
			up->capabilities |= UCAP_NATSEMI;
			return;
		}
	}

	// The TI16750 shows its 64-byte FIFO only with DLAB set.
	serial_out(up, UART_LCR, 0);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR7_64BYTE);
	status1 = (unsigned char)(serial_in(up, UART_IIR) & 0xE0);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR7_64BYTE);
	status2 = (unsigned char)(serial_in(up, UART_IIR) & 0xE0);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, 0);

	if (status1 == 0xC0 && status2 == 0xE0) {
		up->port.type = PORT_16750;
		up->capabilities |= UCAP_AFE | UCAP_SLEEP;
		return;
	}

	// XScale units keep a unit-enable bit in IER.
	iersave = (unsigned int)serial_in(up, UART_IER);
	serial_out(up, UART_IER, (int)(iersave & ~UART_IER_UUE));
	if (!(serial_in(up, UART_IER) & UART_IER_UUE)) {
		serial_out(up, UART_IER, (int)(iersave | UART_IER_UUE));
		if (serial_in(up, UART_IER) & UART_IER_UUE) {
			up->port.type = PORT_XSCALE;
			up->capabilities |= UCAP_UUE | UCAP_RTOIE;
			return;
		}
	}
	serial_out(up, UART_IER, (int)iersave);

	if (up->port.type == PORT_16550A && serial8250_size_fifo(up) == 64) {
		up->port.type = PORT_U6_16550A;
		up->capabilities |= UCAP_AFE;
	}
}

extern "C" void serial8250_autoconfig(struct uart_8250_port *up)
{
	unsigned char status1, scratch, scratch2, scratch3;
	unsigned char save_lcr, save_mcr;
	struct uart_port *port = &up->port;
	unsigned long flags;
	unsigned int old_capabilities;

	if (!port->iobase && !port->mapbase && !port->membase)
		return;

	spin_lock_irqsave(&port->lock, flags);

	up->capabilities = 0;
	up->bugs = 0;

	if (!(port->flags & UARTF_BUGGY_UART)) {
		// Existence: IER must hold what is written to its low bits. A
		// bus that reads 0xFF everywhere fails here.
		scratch = (unsigned char)serial_in(up, UART_IER);
		serial_out(up, UART_IER, 0);
		scratch2 = (unsigned char)(serial_in(up, UART_IER) & 0x0f);
		serial_out(up, UART_IER, 0x0F);
		scratch3 = (unsigned char)(serial_in(up, UART_IER) & 0x0f);
		serial_out(up, UART_IER, scratch);
		if (scratch2 != 0 || scratch3 != 0x0F)
			goto out;
	}

	save_mcr = (unsigned char)serial8250_in_MCR(up);
	save_lcr = (unsigned char)serial_in(up, UART_LCR);

	// Loop-back: with LOOP, RTS and OUT2 set, CTS and DCD follow.
	if (!(port->flags & UARTF_SKIP_TEST)) {
		serial8250_out_MCR(up, UART_MCR_LOOP | 0x0A);
		status1 = (unsigned char)(serial_in(up, UART_MSR) & 0xF0);
		serial8250_out_MCR(up, save_mcr);
		if (status1 != 0x90)
			goto out;
	}

	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	serial_out(up, UART_EFR, 0);
	serial_out(up, UART_LCR, 0);

	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);

	switch (serial_in(up, UART_IIR) & UART_IIR_FIFO_MASK) {
	case 0:
		autoconfig_8250(up);
		break;
	case 0x40:
		port->type = PORT_UNKNOWN;
		break;
	case 0x80:
		port->type = PORT_16550;
		break;
	case 0xC0:
		autoconfig_16550a(up);
		break;
	}

	if (port->type == PORT_16550A && (up->probe & UART_PROBE_RSA) && __enable_rsa(up))
		port->type = PORT_RSA;

	serial_out(up, UART_LCR, save_lcr);

	old_capabilities = up->capabilities;
	port->fifosize = uart_config[port->type].fifo_size;
	up->capabilities = uart_config[port->type].flags;
	up->tx_loadsz = uart_config[port->type].tx_loadsz;

	if (port->type != PORT_UNKNOWN) {
		if (port->type == PORT_RSA)
			serial_out(up, UART_RSA_FRR, 0);
		serial8250_out_MCR(up, save_mcr);
		serial8250_clear_fifos(up);
		serial_in(up, UART_RX);
		serial_out(up, UART_IER, (up->capabilities & UCAP_UUE) ? UART_IER_UUE : 0);
	}
	spin_unlock_irqrestore(&port->lock, flags);

	// Fintek Super I/O detection joins with its PnP glue.
	if (up->capabilities != old_capabilities)
		printk(KERN_WARNING "%s: detected caps %08x should be %08x\n", port->name ? port->name : "serial",
		       old_capabilities, up->capabilities);
	return;
out:
	spin_unlock_irqrestore(&port->lock, flags);
}

// Which interrupt line the port raises: with the line probe of the
// interrupt core armed, the port is made to want a transmit interrupt and
// the one line that fired is its. OUT2 gates the interrupt output on PC
// boards; a FourPort board has its own interrupt control port instead.
extern "C" void serial8250_autoconfig_irq(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	unsigned char save_mcr, save_ier;
	unsigned char save_ICP = 0;
	unsigned int ICP = 0;
	unsigned long irqs;
	int irq;

	if (port->flags & UARTF_FOURPORT) {
		ICP = (unsigned int)((port->iobase & 0xfe0) | 0x1f);
		save_ICP = inb_p((u16)ICP);
		outb_p(0x80, (u16)ICP);
		inb_p((u16)ICP);
	}

	// Forget whatever an earlier probe left pending.
	probe_irq_off(probe_irq_on());
	save_mcr = (unsigned char)serial8250_in_MCR(up);
	save_ier = (unsigned char)serial_in(up, UART_IER);
	serial8250_out_MCR(up, UART_MCR_OUT1 | UART_MCR_OUT2);

	irqs = probe_irq_on();
	serial8250_out_MCR(up, 0);
	udelay(10);
	if (port->flags & UARTF_FOURPORT)
		serial8250_out_MCR(up, UART_MCR_DTR | UART_MCR_RTS);
	else
		serial8250_out_MCR(up, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
	serial_out(up, UART_IER, 0x0f);  // every interrupt source
	serial_in(up, UART_LSR);
	serial_in(up, UART_RX);
	serial_in(up, UART_IIR);
	serial_in(up, UART_MSR);
	serial_out(up, UART_TX, 0xff);
	udelay(20);
	irq = probe_irq_off(irqs);

	serial8250_out_MCR(up, save_mcr);
	serial_out(up, UART_IER, save_ier);

	if (port->flags & UARTF_FOURPORT)
		outb_p(save_ICP, (u16)ICP);

	port->irq = irq > 0 ? (unsigned int)irq : 0;
}
