// Serial-core arithmetic and console helpers: rate selection, divisors,
// character times, console options and early-console addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <orvek/serial_core.h>

namespace {

struct BaudCase {
	const char *what;
	unsigned long port_flags;
	tcflag_t cflag;
	speed_t ospeed;
	bool with_old;
	tcflag_t old_cflag;
	unsigned int min, max;
	unsigned int want;
	speed_t termios_after;	// the rate the termios reads back afterwards
};

const BaudCase baud_cases[] = {
	{"in range", 0, B9600, 0, false, 0, 50, 115200, 9600, 9600},
	{"38400 with the 115200 alternate", UARTF_ALT_SPEED_115200, B38400, 0, false, 0, 50, 115200, 115200, 38400},
	{"38400 with the custom divisor flags stays 38400", UARTF_CUSTOM_DIVISOR, B38400, 0, false, 0, 50, 115200,
	 38400, 38400},
	{"B0 is 9600 and leaves the termios alone", 0, B0, 0, false, 0, 50, 115200, 9600, 0},
	{"above max without old: max - 1", 0, B230400, 0, false, 0, 50, 100000, 99999, 99999},
	{"below min without old: min + 1", 0, B50, 0, false, 0, 150000, 200000, 150001, 150001},
	{"max - 1 within 2% of a table rate is that rate", 0, B230400, 0, false, 0, 1, 116352, 115200, 115200},
	{"out of range falls back to the old rate", 0, B230400, 0, true, B19200, 50, 115200, 19200, 19200},
	{"the alternate applies on the first try only", UARTF_ALT_SPEED_460800, B38400, 0, true, B38400, 50, 115200,
	 38400, 38400},
};

TEST(SerialCore, GetBaudRateTable)
{
	for (const auto &c : baud_cases) {
		struct uart_port port = {};
		port.flags = c.port_flags;
		struct ktermios t = {}, old = {};
		t.c_cflag = c.cflag | CS8;
		t.c_ospeed = c.ospeed;
		old.c_cflag = c.old_cflag | CS8;
		EXPECT_EQ(uart_get_baud_rate(&port, &t, c.with_old ? &old : nullptr, c.min, c.max), c.want) << c.what;
		EXPECT_EQ(tty_termios_baud_rate(&t), c.termios_after) << c.what;
	}
}

TEST(SerialCore, DivisorAndFrameTime)
{
	struct uart_port port = {};
	port.uartclk = 1843200;
	EXPECT_EQ(uart_get_divisor(&port, 115200), 1u);
	EXPECT_EQ(uart_get_divisor(&port, 9600), 12u);
	EXPECT_EQ(uart_get_divisor(&port, 38400), 3u);
	port.flags = UARTF_CUSTOM_DIVISOR;
	port.custom_divisor = 77;
	EXPECT_EQ(uart_get_divisor(&port, 38400), 77u);
	EXPECT_EQ(uart_get_divisor(&port, 9600), 12u) << "the custom divisor stands for 38400 only";

	uart_update_timeout(&port, CS8, 115200);
	EXPECT_EQ(port.frame_time, 86806u);
	uart_update_timeout(&port, CS8 | PARENB | CSTOPB, 9600);
	EXPECT_EQ(port.frame_time, 1250000u);

	// 16 characters at 115200 plus 20 ms of slack.
	port.fifosize = 16;
	uart_update_timeout(&port, CS8, 115200);
	EXPECT_EQ(uart_fifo_timeout(&port), 21ul);
}

struct OptionCase {
	const char *options;
	int baud, parity, bits, flow;
};

const OptionCase option_cases[] = {
	{"115200n8r", 115200, 'n', 8, 'r'},
	{"38400o7", 38400, 'o', 7, 'x'},
	{"115200", 115200, 'x', 9, 'x'},
	{"", 0, 'x', 9, 'x'},
	{"9600e", 9600, 'e', 9, 'x'},
};

TEST(SerialConsole, ParseOptionsTable)
{
	for (const auto &c : option_cases) {
		int baud = -1, parity = 'x', bits = 9, flow = 'x';
		uart_parse_options(c.options, &baud, &parity, &bits, &flow);
		EXPECT_EQ(baud, c.baud) << c.options;
		EXPECT_EQ(parity, c.parity) << c.options;
		EXPECT_EQ(bits, c.bits) << c.options;
		EXPECT_EQ(flow, c.flow) << c.options;
	}
}

struct EarlyconCase {
	const char *arg;
	int ret;
	unsigned char iotype;
	u64 addr;
	const char *options;
};

const EarlyconCase earlycon_cases[] = {
	{"mmio32,0x1000,115200n8", 0, IOTYPE_MEM32, 0x1000, "115200n8"},
	{"0x3f8", 0, IOTYPE_MEM, 0x3f8, nullptr},
	{"io,0x2f8,9600", 0, IOTYPE_PORT, 0x2f8, "9600"},
	{"mmio16,010", 0, IOTYPE_MEM16, 8, nullptr},
	{"mmio32be,4096,", 0, IOTYPE_MEM32BE, 4096, ""},
	{"mmio32native,0x10", 0, IOTYPE_MEM32, 0x10, nullptr},
	{"uart,io,0x3f8", -EINVAL, 0, 0, nullptr},
};

TEST(SerialConsole, ParseEarlyconTable)
{
	for (const auto &c : earlycon_cases) {
		std::string arg = c.arg;
		unsigned char iotype = 0xee;
		u64 addr = 0;
		char *options = (char *)"untouched";
		EXPECT_EQ(uart_parse_earlycon(arg.data(), &iotype, &addr, &options), c.ret) << c.arg;
		if (c.ret)
			continue;
		EXPECT_EQ(iotype, c.iotype) << c.arg;
		EXPECT_EQ(addr, c.addr) << c.arg;
		if (c.options)
			EXPECT_STREQ(options, c.options) << c.arg;
		else
			EXPECT_EQ(options, nullptr) << c.arg;
	}
}

std::string written;

void record_char(struct uart_port *port, unsigned char ch)
{
	(void)port;
	written.push_back((char)ch);
}

TEST(SerialConsole, WriteTranslatesNewlines)
{
	written.clear();
	uart_console_write(nullptr, "a\nb\n", 4, record_char);
	EXPECT_EQ(written, "a\r\nb\r\n");
}

TEST(SerialConsole, GetConsolePicksAPortWithAnAddress)
{
	struct uart_port ports[3] = {};
	ports[1].iobase = 0x2f8;
	struct console co = {};

	co.index = -1;
	EXPECT_EQ(uart_get_console(ports, 3, &co), &ports[1]);
	EXPECT_EQ(co.index, 1);

	co.index = 0;
	EXPECT_EQ(uart_get_console(ports, 3, &co), &ports[1]) << "line 0 has no address";

	ports[2].iobase = 0x3e8;
	co.index = 2;
	EXPECT_EQ(uart_get_console(ports, 3, &co), &ports[2]);

	struct uart_port none[2] = {};
	co.index = 5;
	uart_get_console(none, 2, &co);
	EXPECT_EQ(co.index, 2) << "no port at all: the index ends at the count";
}

} // namespace
