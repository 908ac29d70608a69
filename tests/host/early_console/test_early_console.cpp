#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "host_support.h"

// The C library's formatter, reached before the kernel's names take over.
static std::string format_proc_banner(const char *fmt, const char *sysname, const char *release,
				      const char *version)
{
	char buf[512];
	snprintf(buf, sizeof(buf), fmt, sysname, release, version);
	return buf;
}

#include "kernel_names.h"

#include <orvek/console.h>
#include <orvek/pci_early.h>
#include <orvek/user_namespace.h>
#include <orvek/utsname.h>

#include <arch/bootparam.h>
#include <arch/x86_init.h>

// Kernel state and entry points without a header of their own.
extern "C" {
extern unsigned long early_serial_base;
extern struct console early_serial_console, early_vga_console;
extern int max_xpos, max_ypos, current_xpos, current_ypos;
int setup_early_printk(char *buf);
void early_serial_write(struct console *con, const char *s, unsigned n);
void early_vga_write(struct console *con, const char *str, unsigned n);
}

// ---- Simulated machine: UARTs and PCI configuration space on ports ----

namespace {

struct uart {
	u8 lcr = 0, ier = 0xff, fcr = 0xff, mcr = 0, dll = 0, dlh = 0;
	u8 lsr = 0x20; // transmitter empty
	unsigned lsr_reads = 0;
	int writes = 0;
	std::string tx;
};

// The same register file model serves port-mapped and 32-bit memory-mapped
// UARTs.
void uart_write(uart &u, int reg, u8 v)
{
	u.writes++;
	bool dlab = u.lcr & 0x80;
	switch (reg) {
	case 0: dlab ? (void)(u.dll = v) : (void)(u.tx += (char)v); break;
	case 1: dlab ? u.dlh = v : u.ier = v; break;
	case 2: u.fcr = v; break;
	case 3: u.lcr = v; break;
	case 4: u.mcr = v; break;
	}
}

u8 uart_read(uart &u, int reg)
{
	switch (reg) {
	case 3: return u.lcr;
	case 5: u.lsr_reads++; return u.lsr;
	default: return 0;
	}
}

using bdf = std::tuple<u8, u8, u8>;

struct machine {
	std::map<u16, uart> uarts; // by base port
	std::map<bdf, std::vector<u8>> pci; // 256-byte configuration spaces
	u32 cf8 = 0;
	u8 port61 = 0;
	// Memory-mapped UART behind early_ioremap.
	u32 mmio[8] = {};
	resource_size_t ioremap_phys = 0;
	unsigned long ioremap_size = 0;
	int ioremaps = 0;
};

machine m;

uart *uart_at(u16 port, int *reg)
{
	for (auto &[base, u] : m.uarts)
		if (port >= base && port < base + 8) {
			*reg = port - base;
			return &u;
		}
	return nullptr;
}

// Byte lane `lane` of the dword register selected through 0xcf8.
u8 *pci_byte(int lane)
{
	if (!(m.cf8 & 0x80000000U))
		return nullptr;
	bdf id{(u8)(m.cf8 >> 16), (u8)((m.cf8 >> 11) & 0x1f), (u8)((m.cf8 >> 8) & 7)};
	auto it = m.pci.find(id);
	if (it == m.pci.end())
		return nullptr;
	return &it->second[(m.cf8 & 0xfc) + lane];
}

u32 pci_read(u16 port, int width)
{
	u32 v = 0;
	for (int i = 0; i < width; i++) {
		u8 *b = pci_byte(port - 0xcfc + i);
		v |= (u32)(b ? *b : 0xff) << (8 * i);
	}
	return v;
}

void pci_write(u16 port, u32 v, int width)
{
	for (int i = 0; i < width; i++)
		if (u8 *b = pci_byte(port - 0xcfc + i))
			*b = v >> (8 * i);
}

bool is_pci_data(u16 port)
{
	return port >= 0xcfc && port < 0xd00;
}

u32 cfg_dword(const std::vector<u8> &cs, int off)
{
	return cs[off] | cs[off + 1] << 8 | cs[off + 2] << 16 | (u32)cs[off + 3] << 24;
}

void set_cfg_dword(std::vector<u8> &cs, int off, u32 v)
{
	for (int i = 0; i < 4; i++)
		cs[off + i] = v >> (8 * i);
}

std::vector<struct console *> registered;
std::vector<short> registered_flags;

} // namespace

extern "C" {

// The initial UTS namespace names its owner and its namespace-file
// operations; the user and UTS namespace code is not linked here.
struct user_namespace init_user_ns;
const struct proc_ns_operations utsns_operations = {};

struct console *early_console;
struct boot_params boot_params;
unsigned long page_offset_base;

void register_console(struct console *con)
{
	registered.push_back(con);
	registered_flags.push_back(con->flags);
	con->index = 0; // what the console layer assigns
}

void *early_ioremap(resource_size_t phys, unsigned long size)
{
	m.ioremaps++;
	m.ioremap_phys = phys;
	m.ioremap_size = size;
	return m.mmio;
}

[[noreturn]] void panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	abort();
}

u8 inb(u16 port)
{
	int reg;
	if (uart *u = uart_at(port, &reg))
		return uart_read(*u, reg);
	if (is_pci_data(port))
		return pci_read(port, 1);
	if (port == 0x61)
		return m.port61;
	return 0xff;
}

u16 inw(u16 port)
{
	return is_pci_data(port) ? pci_read(port, 2) : 0xffff;
}

u32 inl(u16 port)
{
	if (port == 0xcf8)
		return m.cf8;
	return is_pci_data(port) ? pci_read(port, 4) : 0xffffffffU;
}

void outb(u8 v, u16 port)
{
	int reg;
	if (uart *u = uart_at(port, &reg))
		uart_write(*u, reg, v);
	else if (is_pci_data(port))
		pci_write(port, v, 1);
}

void outw(u16 v, u16 port)
{
	if (is_pci_data(port))
		pci_write(port, v, 2);
}

void outl(u32 v, u16 port)
{
	if (port == 0xcf8)
		m.cf8 = v;
	else if (is_pci_data(port))
		pci_write(port, v, 4);
}

} // extern "C"

namespace {

void reset_consoles()
{
	registered.clear();
	registered_flags.clear();
	early_console = nullptr;
	for (struct console *c : {&early_serial_console, &early_vga_console}) {
		c->index = -1;
		c->flags = CONSOLE_FLAG_REPLAY;
	}
	host::printk_clear();
}

// The option text in a buffer of its exact size, so that a read past the
// terminator is caught.
void option(const char *text)
{
	std::vector<char> buf(text, text + std::string(text).size() + 1);
	EXPECT_EQ(setup_early_printk(buf.data()), 0);
}

// A fresh machine with the legacy UARTs, one at 0x3e8 and one behind an
// I/O BAR, no text screen, and the consoles unregistered.
class EarlyConsole : public ::testing::Test {
protected:
	void SetUp() override
	{
		m = machine{};
		for (u16 base : {0x3f8, 0x2f8, 0x3e8, 0xe000})
			m.uarts[base] = uart{};
		boot_params = {};
		early_serial_base = 0x3f8;
		reset_consoles();
	}

	static void expect_programmed(const uart &u, unsigned divisor, const std::string &what)
	{
		EXPECT_EQ(u.lcr, 0x03) << what;
		EXPECT_EQ(u.ier, 0) << what;
		EXPECT_EQ(u.fcr, 0) << what;
		EXPECT_EQ(u.mcr, 0x03) << what;
		EXPECT_EQ(u.dll | u.dlh << 8, divisor) << what;
	}
};

TEST_F(EarlyConsole, SerialOptions)
{
	struct {
		const char *opt;
		u16 base;
		unsigned divisor;
		bool boot_flag;
	} cases[] = {
		{"serial,ttyS1,115200", 0x2f8, 1, true},
		{"serial,0x3e8,0", 0x3e8, 12, true},
		{"ttyS0,keep", 0x3f8, 12, false},
		{"ttyS1,19200", 0x2f8, 6, true},
		{"serial,ttyS0,0x4b00", 0x3f8, 6, true}, // any base
		{"serial,ttyS0,230400", 0x3f8, 1, true}, // faster than the clock
		{"serial,ttyS0,fast", 0x3f8, 12, true},
		{"serial,ttyS7,38400", 0x3f8, 3, true}, // only ports 0 and 1 exist
		{"serial", 0x3f8, 12, true},
		{"serial,2400,keep", 0x3f8, 12, false}, // "2400" is the port
	};
	for (const auto &c : cases) {
		SetUp();
		option(c.opt);
		ASSERT_EQ(registered.size(), 1u) << c.opt;
		EXPECT_EQ(registered[0], &early_serial_console) << c.opt;
		EXPECT_EQ(early_console, &early_serial_console) << c.opt;
		EXPECT_STREQ(registered[0]->name, "earlyser");
		EXPECT_TRUE(registered_flags[0] & CONSOLE_FLAG_REPLAY) << c.opt;
		EXPECT_EQ(!!(registered_flags[0] & CONSOLE_FLAG_EARLY), c.boot_flag) << c.opt;
		EXPECT_EQ(early_serial_base, c.base) << c.opt;
		expect_programmed(m.uarts[c.base], c.divisor, c.opt);
	}
}

TEST_F(EarlyConsole, OneEarlyConsoleOnly)
{
	// A second console of the same kind in one option is refused...
	option("serial,ttyS0,ttyS1");
	EXPECT_EQ(registered.size(), 1u);
	EXPECT_NE(host::printk_log().find("ERROR: earlyprintk= earlyser already used\n"),
		  std::string::npos);

	// ...and a later option does nothing at all.
	m.uarts[0x2f8] = uart{};
	option("ttyS1,9600");
	EXPECT_EQ(registered.size(), 1u);
	EXPECT_EQ(m.uarts[0x2f8].writes, 0);
}

TEST_F(EarlyConsole, NoScreenNoXen)
{
	option("vga");
	option("xen");
	EXPECT_TRUE(registered.empty());
	EXPECT_EQ(early_console, nullptr);
	EXPECT_NE(host::printk_log().find("Xen"), std::string::npos);
}

TEST_F(EarlyConsole, SerialWrite)
{
	option("ttyS0");
	uart &u = m.uarts[0x3f8];
	struct {
		const char *s;
		unsigned n;
		const char *sent;
	} cases[] = {
		{"a\nb", 3, "a\r\nb"},
		{"abc", 2, "ab"},
		{"a\0b", 3, "a"},
	};
	for (const auto &c : cases) {
		u.tx.clear();
		early_serial_write(&early_serial_console, c.s, c.n);
		EXPECT_EQ(u.tx, c.sent);
	}

	// A transmitter that never empties gets the byte after the poll limit.
	u.tx.clear();
	u.lsr = 0;
	u.lsr_reads = 0;
	early_serial_write(&early_serial_console, "x", 1);
	EXPECT_EQ(u.tx, "x");
	EXPECT_EQ(u.lsr_reads, 0xffffu);
}

TEST_F(EarlyConsole, PciConfigAccess)
{
	auto &cs = m.pci[{0x12, 0x1f, 7}];
	cs.assign(256, 0);
	set_cfg_dword(cs, 0x08, 0x07000201);
	m.pci[{0x12, 0x1e, 7}].assign(256, 0x55); // a neighbour in every field
	m.pci[{0x12, 0x1f, 6}].assign(256, 0x55);
	m.pci[{0x13, 0x1f, 7}].assign(256, 0x55);

	EXPECT_EQ(read_pci_config(0x12, 0x1f, 7, 0x08), 0x07000201u);
	EXPECT_EQ(read_pci_config_16(0x12, 0x1f, 7, 0x0a), 0x0700);
	EXPECT_EQ(read_pci_config_byte(0x12, 0x1f, 7, 0x09), 0x02);
	write_pci_config_byte(0x12, 0x1f, 7, 0x3d, 0xab);
	write_pci_config_16(0x12, 0x1f, 7, 0x06, 0xcdef);
	write_pci_config(0x12, 0x1f, 7, 0x10, 0x89abcdef);
	EXPECT_EQ(cfg_dword(cs, 0x3c), 0x0000ab00u);
	EXPECT_EQ(cfg_dword(cs, 0x04), 0xcdef0000u);
	EXPECT_EQ(cfg_dword(cs, 0x10), 0x89abcdefu);
	EXPECT_EQ(read_pci_config(0x00, 0x01, 0, 0), 0xffffffffu); // no device
}

TEST_F(EarlyConsole, PciSerial)
{
	enum { NONE, IO, MEM };
	struct {
		const char *opt;
		u32 classrev, bar0, bar1;
		int kind; // what the UART ends up behind
		u64 where; // port or physical address
		int divisor; // -1: line settings left alone
	} cases[] = {
		{"pciserial,00:1f.3,115200", 0x07000200, 0xe001, 0, IO, 0xe000, 1},
		{"pciserial,0:3.0,230400", 0x07030201, 0xe001, 0, IO, 0xe000, 1},
		{"pciserial,00:1f.3", 0x07000200, 0xfebf1000, 0xdead0000, MEM, 0xfebf1000, 12},
		{"pciserial,00:1f.3,19200", 0x07000200, 0xfebf100c, 0x1, MEM, 0x1febf1000, 6},
		{"pciserial,00:1f.3,nocfg", 0x07000200, 0xe001, 0, IO, 0xe000, -1},
		{"pciserial,00:1f.3,nocfg,keep", 0x07000200, 0xfebf1004, 0x2, MEM, 0x2febf1000, -1},
		{"pciserial,00:1f.3,115200", 0x0c033000, 0xe001, 0, NONE, 0, -1},
		{"pciserial,00:1f.3,115200", 0x07000000, 0xe001, 0, NONE, 0, -1},
		{"pciserial,force,00:1f.3,115200", 0x0c033000, 0xe001, 0, IO, 0xe000, 1},
		{"pciserial,00-1f.3", 0x07000200, 0xe001, 0, NONE, 0, -1},
		{"pciserial,00:1f-3", 0x07000200, 0xe001, 0, NONE, 0, -1},
		{"pciserial", 0x07000200, 0xe001, 0, NONE, 0, -1},
	};
	for (const auto &c : cases) {
		SetUp();
		// The same function at both addresses the options name.
		for (auto *dev : {&m.pci[{0, 0x1f, 3}], &m.pci[{0, 3, 0}]}) {
			dev->assign(256, 0);
			set_cfg_dword(*dev, 0x04, 0x02900000); // status bits must survive
			set_cfg_dword(*dev, 0x08, c.classrev);
			set_cfg_dword(*dev, 0x10, c.bar0);
			set_cfg_dword(*dev, 0x14, c.bar1);
		}

		option(c.opt);

		// The console is registered whether or not the device was taken.
		ASSERT_EQ(registered.size(), 1u) << c.opt;
		EXPECT_EQ(registered[0], &early_serial_console) << c.opt;
		u32 cmd_after = cfg_dword(m.pci[{0, 0x1f, 3}], 0x04) | cfg_dword(m.pci[{0, 3, 0}], 0x04);
		switch (c.kind) {
		case NONE:
			EXPECT_EQ(early_serial_base, 0x3f8u) << c.opt;
			EXPECT_EQ(cmd_after, 0x02900000u) << c.opt;
			EXPECT_EQ(m.ioremaps, 0) << c.opt;
			EXPECT_EQ(m.uarts[0xe000].writes, 0) << c.opt;
			break;
		case IO:
			EXPECT_EQ(early_serial_base, c.where) << c.opt;
			EXPECT_EQ(cmd_after, 0x02900000u | PCI_COMMAND_IO) << c.opt;
			if (c.divisor < 0)
				EXPECT_EQ(m.uarts[0xe000].writes, 0) << c.opt;
			else
				expect_programmed(m.uarts[0xe000], c.divisor, c.opt);
			break;
		case MEM:
			EXPECT_EQ(m.ioremap_phys, c.where) << c.opt;
			EXPECT_GE(m.ioremap_size, 0x18u) << c.opt; // registers 0..5
			EXPECT_EQ(early_serial_base, (unsigned long)m.mmio) << c.opt;
			EXPECT_EQ(cmd_after, 0x02900000u | PCI_COMMAND_MEMORY) << c.opt;
			if (c.divisor < 0) {
				for (u32 r : m.mmio)
					EXPECT_EQ(r, 0u) << c.opt;
			} else {
				// The divisor latch shares offsets 0 and 1 with data and
				// interrupt enable; the last writes there are the latch.
				EXPECT_EQ(m.mmio[3], 0x03u) << c.opt;
				EXPECT_EQ(m.mmio[4], 0x03u) << c.opt;
				EXPECT_EQ(m.mmio[0] | m.mmio[1] << 8, (u32)c.divisor) << c.opt;
			}
			break;
		}
	}
}

TEST_F(EarlyConsole, PciSerialMemoryWrite)
{
	m.pci[{0, 0x1f, 3}].assign(256, 0);
	set_cfg_dword(m.pci[{0, 0x1f, 3}], 0x08, 0x07000200);
	set_cfg_dword(m.pci[{0, 0x1f, 3}], 0x10, 0xfebf1000);
	option("pciserial,0:1f.3,nocfg");
	m.mmio[5] = 0x20;
	early_serial_write(&early_serial_console, "Z", 1);
	EXPECT_EQ(m.mmio[0], (u32)'Z');
}

// ---- VGA text writer on a fake 80x25 screen ----

class EarlyVga : public ::testing::Test {
protected:
	static constexpr int cols = 80, rows = 25;
	u16 screen[cols * rows];

	// The boot loader reports an 80x25 VGA text screen with the cursor on
	// the top row; the direct mapping leads to the fake screen.
	void SetUp() override
	{
		std::fill(std::begin(screen), std::end(screen), 0x0720);
		boot_params = {};
		boot_params.screen_info[0x07] = cols;
		boot_params.screen_info[0x0e] = rows;
		boot_params.screen_info[0x0f] = 1;
		page_offset_base = (unsigned long)screen - 0xb8000;
		reset_consoles();
		option("vga");
		ASSERT_EQ(registered.size(), 1u);
		ASSERT_EQ(registered[0], &early_vga_console);
		EXPECT_STREQ(early_vga_console.name, "earlyvga");
		EXPECT_EQ(registered_flags[0], CONSOLE_FLAG_REPLAY | CONSOLE_FLAG_EARLY);
		current_xpos = 0;
	}

	void write(const std::string &s)
	{
		early_vga_write(&early_vga_console, s.data(), s.size());
	}

	std::string row(int r)
	{
		std::string s;
		for (int c = 0; c < cols; c++) {
			u16 cell = screen[r * cols + c];
			EXPECT_EQ(cell >> 8, 0x07) << "row " << r << " col " << c;
			s += (char)(cell & 0xff);
		}
		while (!s.empty() && s.back() == ' ')
			s.pop_back();
		return s;
	}
};

TEST_F(EarlyVga, FullLineThenNewlineLeavesOneBlankLine)
{
	write(std::string(80, 'x') + "\ny");
	EXPECT_EQ(row(0), std::string(80, 'x'));
	EXPECT_EQ(row(1), "");
	EXPECT_EQ(row(2), "y");
	EXPECT_EQ(current_ypos, 2);
	EXPECT_EQ(current_xpos, 1);
}

TEST_F(EarlyVga, ControlCharacters)
{
	struct {
		const char *in;
		const char *shown;
	} cases[] = {
		{"ab\bc", "ac"},
		{"\b\ba", "a"},
		{"abc\rX", "Xbc"},
	};
	for (const auto &c : cases) {
		SetUp();
		write(c.in);
		EXPECT_EQ(row(0), c.shown) << c.in;
	}
	SetUp();
	write("\xe9");
	EXPECT_EQ(screen[0], 0x07e9); // attribute 7 for bytes above 0x7f too
}

TEST_F(EarlyVga, StopsAtCountOrNul)
{
	early_vga_write(&early_vga_console, "abcdef", 3);
	early_vga_write(&early_vga_console, "g\0h", 3);
	EXPECT_EQ(row(0), "abcg");
}

TEST_F(EarlyVga, ScrollsWhenPastTheLastRow)
{
	for (int r = 0; r < rows; r++)
		screen[r * cols] = 0x0700 | ('A' + r);
	current_ypos = rows; // as at boot: the first character scrolls
	write("1\n2");
	for (int r = 0; r < rows - 2; r++)
		EXPECT_EQ(row(r), std::string(1, 'C' + r)) << r;
	EXPECT_EQ(row(rows - 2), "1");
	EXPECT_EQ(row(rows - 1), "2");
	EXPECT_EQ(current_ypos, rows - 1);
}

// ---- Identity and host name ----

TEST(Version, BannersAgree)
{
	const struct new_utsname &n = init_uts_ns.name;
	EXPECT_STREQ(n.sysname, "Orvek");
	EXPECT_STREQ(n.nodename, "(none)");
	EXPECT_STREQ(n.machine, "x86_64");
	EXPECT_STREQ(n.domainname, "(none)");
	EXPECT_EQ(std::string(n.version).rfind("#1 SMP PREEMPT_DYNAMIC ", 0), 0u);

	// /proc/version of the initial namespace reads as the boot banner.
	EXPECT_EQ(format_proc_banner(orvek_proc_banner, n.sysname, n.release, n.version),
		  orvek_banner);
}

TEST(Version, Hostname)
{
	const std::string warning = "hostname parameter exceeds 64 characters and will be truncated\n";
	std::string s64(64, 'h');
	struct {
		std::string arg;
		std::string name;
		bool warns;
	} cases[] = {
		{"box1", "box1", false},
		{s64, s64, false},
		{s64 + "x", s64, true},
		{s64 + "123456", s64, true},
		{"", "", false},
	};
	for (auto &c : cases) {
		host::printk_clear();
		std::vector<char> arg(c.arg.begin(), c.arg.end());
		arg.push_back('\0');
		EXPECT_EQ(early_hostname(arg.data()), 0);
		EXPECT_EQ(std::string(init_uts_ns.name.nodename), c.name) << c.arg;
		EXPECT_EQ(host::printk_log(), c.warns ? warning : "") << c.arg;
	}

	// A bare "hostname" has no value: the name stays as it was.
	EXPECT_EQ(early_hostname(nullptr), 0);
	EXPECT_STREQ(init_uts_ns.name.nodename, "");
}

// ---- Platform tables ----

TEST(X86Init, IsaRange)
{
	struct {
		u64 start, end;
		bool isa;
	} cases[] = {
		{0xa0000, 0x100000, true},  {0xc0000, 0xc8000, true},  {0x9f000, 0xa1000, false},
		{0xa0000, 0x100001, false}, {0x9ffff, 0xa0000, false}, {0x100000, 0x200000, false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(is_ISA_range(c.start, c.end), c.isa) << std::hex << c.start << "-" << c.end;
		EXPECT_EQ(x86_platform.is_untracked_pat_range(c.start, c.end), c.isa);
	}
}

TEST(X86Init, NmiReasonReadsPortB)
{
	for (u8 v : {0x00, 0x80, 0x40, 0xc0}) {
		m.port61 = v;
		EXPECT_EQ(x86_platform.get_nmi_reason(), v);
	}
}

} // namespace
