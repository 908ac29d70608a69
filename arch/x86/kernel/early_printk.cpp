// Early boot consoles: a 16550-compatible UART (legacy ports, an I/O port
// given by number, or a PCI device) or the VGA text screen, selected by the
// "earlyprintk" option and registered as boot consoles before any real
// console driver exists. Output is serialised by the console layer; nothing
// here takes a lock.
#include <orvek/console.h>
#include <orvek/early_ioremap.h>
#include <orvek/init.h>
#include <orvek/kstrtox.h>
#include <orvek/pci_early.h>
#include <orvek/printk.h>
#include <orvek/string.h>

#include <arch/bootparam.h>
#include <arch/io.h>
#include <arch/pgtable.h>
#include <arch/processor.h>

extern "C" {

// ---- VGA text screen ----

#define VGA_TEXT_PHYS 0xb8000UL
#define VGA_BLANK 0x0720 // blank, light grey on black
#define VGA_ATTR 0x07

int max_xpos = 80;
int max_ypos = 25;
// Starts past the last row, so the first character scrolls the screen
// once and writing begins on the bottom line.
int current_ypos = 25;
int current_xpos = 0;
// Cell memory of the screen, one 16-bit cell (character, attribute) per
// position; set when the VGA console is chosen.
static volatile u16 *early_vga_text;

static void early_vga_scroll(void)
{
	int row, col;

	for (row = 1; row < max_ypos; row++)
		for (col = 0; col < max_xpos; col++)
			early_vga_text[(row - 1) * max_xpos + col] = early_vga_text[row * max_xpos + col];
	for (col = 0; col < max_xpos; col++)
		early_vga_text[(max_ypos - 1) * max_xpos + col] = VGA_BLANK;
	current_ypos = max_ypos - 1;
}

void early_vga_write(struct console *con, const char *str, unsigned n)
{
	(void)con;
	for (; n > 0 && *str; n--, str++) {
		unsigned char c = *str;

		if (current_ypos >= max_ypos)
			early_vga_scroll();
		if (c == '\b') {
			if (current_xpos > 0)
				current_xpos--;
		} else if (c == '\r') {
			current_xpos = 0;
		} else if (c == '\n') {
			current_xpos = 0;
			current_ypos++;
		} else {
			early_vga_text[current_ypos * max_xpos + current_xpos] = (VGA_ATTR << 8) | c;
			if (++current_xpos >= max_xpos) {
				current_xpos = 0;
				current_ypos++;
			}
		}
	}
}

struct console early_vga_console = {
	.name = "earlyvga",
	.write = early_vga_write,
	.flags = CONSOLE_FLAG_REPLAY,
	.index = -1,
};

// Boot-protocol screen information: the cursor row, the text geometry and
// the display type the boot loader left.
#define SCREEN_INFO_ORIG_Y 0x01
#define SCREEN_INFO_COLS 0x07
#define SCREEN_INFO_LINES 0x0e
#define SCREEN_INFO_IS_VGA 0x0f

static bool __init early_vga_init(void)
{
	const u8 *si = boot_params.screen_info;

	// A screen without rows or columns is no screen to write on.
	if (si[SCREEN_INFO_IS_VGA] != 1 || !si[SCREEN_INFO_COLS] || !si[SCREEN_INFO_LINES])
		return false;
	max_xpos = si[SCREEN_INFO_COLS];
	max_ypos = si[SCREEN_INFO_LINES];
	current_ypos = si[SCREEN_INFO_ORIG_Y];
	early_vga_text = (volatile u16 *)__va(VGA_TEXT_PHYS);
	return true;
}

// ---- 16550 UART ----

#define DEFAULT_BAUD 9600
#define UART_CLOCK_BAUD 115200

#define TXR 0 // transmit holding register
#define IER 1 // interrupt enable
#define FCR 2 // FIFO control
#define LCR 3 // line control
#define MCR 4 // modem control
#define LSR 5 // line status
#define DLL 0 // divisor latch low, while LCR.DLAB is set
#define DLH 1 // divisor latch high, while LCR.DLAB is set

#define LCR_8N1 0x03
#define LCR_DLAB 0x80
#define MCR_DTR_RTS 0x03
#define LSR_THRE 0x20
#define TX_POLL_LIMIT 0xffff

static unsigned int io_serial_in(unsigned long addr, int offset)
{
	return inb(addr + offset);
}

static void io_serial_out(unsigned long addr, int offset, int value)
{
	outb(value, addr + offset);
}

static unsigned int mem32_serial_in(unsigned long addr, int offset)
{
	return readl((volatile void *)(addr + 4UL * offset));
}

static void mem32_serial_out(unsigned long addr, int offset, int value)
{
	writel(value, (volatile void *)(addr + 4UL * offset));
}

// An I/O port number, or the virtual address of memory-mapped registers
// spaced four bytes apart; serial_in/serial_out know which.
unsigned long early_serial_base = 0x3f8;
static unsigned int (*serial_in)(unsigned long addr, int offset) = io_serial_in;
static void (*serial_out)(unsigned long addr, int offset, int value) = io_serial_out;

static void early_serial_putc(unsigned char ch)
{
	unsigned int timeout = TX_POLL_LIMIT;

	// A UART that never reports an empty transmitter still gets the byte:
	// losing output beats hanging the boot.
	while (!(serial_in(early_serial_base, LSR) & LSR_THRE) && --timeout)
		cpu_relax();
	serial_out(early_serial_base, TXR, ch);
}

void early_serial_write(struct console *con, const char *s, unsigned n)
{
	(void)con;
	for (; n > 0 && *s; n--, s++) {
		if (*s == '\n')
			early_serial_putc('\r');
		early_serial_putc(*s);
	}
}

struct console early_serial_console = {
	.name = "earlyser",
	.write = early_serial_write,
	.flags = CONSOLE_FLAG_REPLAY,
	.index = -1,
};

// A rate above the UART clock would give divisor 0, which the chip takes
// as 65536 (about 1.8 baud); the fastest rate it has is divisor 1.
static unsigned int __init baud_to_divisor(unsigned long baud)
{
	unsigned long divisor = UART_CLOCK_BAUD / baud;

	return divisor ? divisor : 1;
}

// 8N1, no interrupts, FIFOs off, DTR and RTS up, then the divisor.
static void __init early_serial_hw_init(unsigned int divisor)
{
	unsigned int c;

	serial_out(early_serial_base, LCR, LCR_8N1);
	serial_out(early_serial_base, IER, 0);
	serial_out(early_serial_base, FCR, 0);
	serial_out(early_serial_base, MCR, MCR_DTR_RTS);

	c = serial_in(early_serial_base, LCR);
	serial_out(early_serial_base, LCR, c | LCR_DLAB);
	serial_out(early_serial_base, DLL, divisor & 0xff);
	serial_out(early_serial_base, DLH, (divisor >> 8) & 0xff);
	serial_out(early_serial_base, LCR, c & ~LCR_DLAB);
}

// A baud rate in any base; missing, zero or unparsable means 9600.
static unsigned long __init parse_baud(const char *s)
{
	char *end;
	unsigned long baud;

	if (!*s)
		return DEFAULT_BAUD;
	baud = simple_strtoul(s, &end, 0);
	if (end == s || baud == 0)
		return DEFAULT_BAUD;
	return baud;
}

// [,]{0x<port>|[ttyS]<0|1>}[,<baud>]
static void __init early_serial_init(char *s)
{
	static const unsigned long legacy_ports[] __initconst = {0x3f8, 0x2f8};
	char *end;

	if (*s == ',')
		s++;
	if (*s) {
		if (!strncmp(s, "0x", 2)) {
			early_serial_base = simple_strtoul(s, &end, 16);
		} else {
			unsigned long port;

			if (!strncmp(s, "ttyS", 4))
				s += 4;
			port = simple_strtoul(s, &end, 10);
			if (end == s || port > 1)
				port = 0;
			early_serial_base = legacy_ports[port];
		}
		s += strcspn(s, ",");
		if (*s == ',')
			s++;
	}

	serial_in = io_serial_in;
	serial_out = io_serial_out;
	early_serial_hw_init(baud_to_divisor(parse_baud(s)));
}

// [,][force,]<bus>:<device>.<function>[,nocfg|,<baud>]: a 16550-compatible
// PCI function, its registers in BAR 0 (I/O or memory space). Gives up,
// leaving the serial state as it was, on a malformed address or, unless
// forced, on a device that does not look like a 16550.
static void __init early_pci_serial_init(char *s)
{
	bool force = false;
	u8 bus, slot, func;
	u16 cmd;
	u32 classcode, bar0;
	char *end;

	if (*s == ',')
		s++;
	if (!*s)
		return;
	if (!strncmp(s, "force,", 6)) {
		force = true;
		s += 6;
	}

	bus = simple_strtoul(s, &end, 16);
	if (*end != ':')
		return;
	s = end + 1;
	slot = simple_strtoul(s, &end, 16);
	if (*end != '.')
		return;
	s = end + 1;
	func = simple_strtoul(s, &end, 16);
	s = end;
	if (*s == ',')
		s++;

	cmd = read_pci_config_16(bus, slot, func, PCI_COMMAND);
	classcode = read_pci_config(bus, slot, func, PCI_CLASS_REVISION);
	bar0 = read_pci_config(bus, slot, func, PCI_BASE_ADDRESS_0);

	if (!force && (((classcode >> 16) != PCI_CLASS_COMMUNICATION_SERIAL &&
			(classcode >> 16) != PCI_CLASS_COMMUNICATION_MODEM) ||
		       ((classcode >> 8) & 0xff) != 2))
		return;

	if (bar0 & PCI_BASE_ADDRESS_SPACE_IO) {
		serial_in = io_serial_in;
		serial_out = io_serial_out;
		early_serial_base = bar0 & PCI_BASE_ADDRESS_IO_MASK;
		write_pci_config_16(bus, slot, func, PCI_COMMAND, cmd | PCI_COMMAND_IO);
	} else {
		resource_size_t phys = bar0 & PCI_BASE_ADDRESS_MEM_MASK;
		void *regs;

		// A 64-bit BAR keeps the upper half of the address in BAR 1.
		if ((bar0 & PCI_BASE_ADDRESS_MEM_TYPE_MASK) == PCI_BASE_ADDRESS_MEM_TYPE_64)
			phys |= (resource_size_t)read_pci_config(bus, slot, func, PCI_BASE_ADDRESS_1)
				<< 32;
		// Registers 0 to 5, four bytes apart: 0x18 bytes.
		regs = early_ioremap(phys, 0x20);
		if (!regs)
			return;
		serial_in = mem32_serial_in;
		serial_out = mem32_serial_out;
		early_serial_base = (unsigned long)regs;
		write_pci_config_16(bus, slot, func, PCI_COMMAND, cmd | PCI_COMMAND_MEMORY);
	}

	// "nocfg": keep the line settings the firmware programmed.
	if (!strncmp(s, "nocfg", 5) && (s[5] == '\0' || s[5] == ','))
		return;
	early_serial_hw_init(baud_to_divisor(parse_baud(s)));
}

// ---- Option ----

void __init early_console_register(struct console *con, int keep_early)
{
	if (con->index != -1) {
		printk(KERN_CRIT "ERROR: earlyprintk= %s already used\n", con->name);
		return;
	}
	early_console = con;
	if (keep_early)
		con->flags &= ~CONSOLE_FLAG_EARLY;
	else
		con->flags |= CONSOLE_FLAG_EARLY;
	register_console(con);
}

int __init setup_early_printk(char *buf)
{
	int keep;

	if (!buf || early_console)
		return 0;

	keep = strstr(buf, "keep") != nullptr;
	for (; *buf; buf++) {
		if (!strncmp(buf, "serial", 6)) {
			buf += 6;
			early_serial_init(buf);
			early_console_register(&early_serial_console, keep);
			if (!strncmp(buf, ",ttyS", 5))
				buf += 5;
		}
		if (!strncmp(buf, "ttyS", 4)) {
			early_serial_init(buf + 4);
			early_console_register(&early_serial_console, keep);
		}
		if (!strncmp(buf, "pciserial", 9)) {
			early_pci_serial_init(buf + 9);
			early_console_register(&early_serial_console, keep);
			buf += 9;
		}
		if (!strncmp(buf, "vga", 3) && early_vga_init())
			early_console_register(&early_vga_console, keep);
		if (!strncmp(buf, "xen", 3))
			printk(KERN_WARNING
			       "earlyprintk: no Xen boot console in this kernel, \"xen\" ignored\n");
		// A match may have advanced to the terminator.
		if (!*buf)
			break;
	}
	return 0;
}
early_param("earlyprintk", setup_early_printk);

} // extern "C"
