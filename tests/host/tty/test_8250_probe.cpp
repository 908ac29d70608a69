// 8250 type probing against a small register model of a 16550A, a bus that
// reads 0xFF, and a part without loop-back; and the console's rate from
// the divisor the firmware left.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include <orvek/serial_8250.h>

#include "tty_support.h"

namespace {

// The registers of a 16550A as far as probing looks at them: a 16-byte
// receive FIFO that THR feeds in loop-back mode, the DLAB bank, and the
// modem-status loop-back wiring.
struct Model {
	struct uart_8250_port up;
	enum Kind { UART_16550A, BUS_FF, NO_LOOPBACK } kind = UART_16550A;
	u8 ier = 0, lcr = 0, mcr = 0, scr = 0, dll = 0, dlm = 0;
	bool fifo = false;
	std::deque<u8> rx;
	// An RSA board's block below the UART: the mode register's FIFO bit
	// (stuck at its value when rsa_bit_stuck) and the FIFO reset register.
	bool rsa = false, rsa_bit_stuck = false;
	u8 rsa_mode = 0;
	int rsa_resets = 0;
};

Model *model_of(struct uart_port *p)
{
	return (Model *)((char *)p - offsetof(Model, up.port));
}

unsigned int model_in(struct uart_port *p, int offset)
{
	Model *m = model_of(p);
	bool dlab = m->lcr & UART_LCR_DLAB;

	if (m->kind == Model::BUS_FF)
		return 0xff;
	switch (offset) {
	case UART_RX:
		if (dlab)
			return m->dll;
		if (m->rx.empty())
			return 0;
		{
			u8 c = m->rx.front();
			m->rx.pop_front();
			return c;
		}
	case UART_IER:
		return dlab ? m->dlm : m->ier;
	case UART_IIR:
		return UART_IIR_NO_INT | (m->fifo ? UART_IIR_FIFO_ENABLED_16550A : 0);
	case UART_LCR:
		return m->lcr;
	case UART_MCR:
		return m->mcr;
	case UART_LSR:
		return UART_LSR_THRE | UART_LSR_TEMT | (m->rx.empty() ? 0 : UART_LSR_DR);
	case UART_MSR:
		if (m->kind == Model::NO_LOOPBACK || !(m->mcr & UART_MCR_LOOP))
			return 0;
		// Loop-back: RTS->CTS, DTR->DSR, OUT1->RI, OUT2->DCD.
		return ((m->mcr & UART_MCR_RTS) ? UART_MSR_CTS : 0) | ((m->mcr & UART_MCR_DTR) ? UART_MSR_DSR : 0) |
		       ((m->mcr & UART_MCR_OUT1) ? UART_MSR_RI : 0) | ((m->mcr & UART_MCR_OUT2) ? UART_MSR_DCD : 0);
	case UART_SCR:
		return m->scr;
	case UART_RSA_MSR:
		return m->rsa ? m->rsa_mode : 0xff;
	}
	return 0;
}

void model_out(struct uart_port *p, int offset, int value)
{
	Model *m = model_of(p);
	bool dlab = m->lcr & UART_LCR_DLAB;
	u8 v = (u8)value;

	if (m->kind == Model::BUS_FF)
		return;
	switch (offset) {
	case UART_TX:
		if (dlab)
			m->dll = v;
		else if ((m->mcr & UART_MCR_LOOP) && m->rx.size() < (m->fifo ? 16u : 1u))
			m->rx.push_back(v);
		break;
	case UART_IER:
		if (dlab)
			m->dlm = v;
		else
			m->ier = v & 0x0f;
		break;
	case UART_FCR:
		m->fifo = v & UART_FCR_ENABLE_FIFO;
		if (v & UART_FCR_CLEAR_RCVR)
			m->rx.clear();
		break;
	case UART_LCR:
		m->lcr = v;
		break;
	case UART_MCR:
		m->mcr = v & 0x1f;
		break;
	case UART_SCR:
		m->scr = v;
		break;
	case UART_RSA_MSR:
		if (m->rsa && !m->rsa_bit_stuck)
			m->rsa_mode = v;
		break;
	case UART_RSA_FRR:
		m->rsa_resets += m->rsa;
		break;
	}
}

u32 model_dl_read(struct uart_8250_port *up)
{
	return (u32)serial_in(up, UART_DLL) | (u32)serial_in(up, UART_DLM) << 8;
}

void model_dl_write(struct uart_8250_port *up, u32 value)
{
	serial_out(up, UART_DLL, (int)(value & 0xff));
	serial_out(up, UART_DLM, (int)(value >> 8 & 0xff));
}

class Uart8250Probe : public ::testing::Test {
protected:
	Model *m;

	void SetUp() override
	{
		m = new Model;
		memset(&m->up, 0, sizeof(m->up));
		spin_lock_init(&m->up.port.lock);
		m->up.port.iobase = 0x3f8;
		m->up.port.uartclk = 1843200;
		m->up.port.serial_in = model_in;
		m->up.port.serial_out = model_out;
		m->up.dl_read = model_dl_read;
		m->up.dl_write = model_dl_write;
	}
	void TearDown() override { delete m; }
};

TEST_F(Uart8250Probe, Finds16550A)
{
	m->mcr = UART_MCR_DTR | UART_MCR_OUT2;
	m->lcr = UART_LCR_WLEN8;
	serial8250_autoconfig(&m->up);
	EXPECT_EQ(m->up.port.type, (unsigned int)PORT_16550A);
	EXPECT_STREQ(uart_config[m->up.port.type].name, "16550A");
	EXPECT_EQ(m->up.port.fifosize, 16u);
	EXPECT_EQ(m->up.tx_loadsz, 16u);
	EXPECT_EQ(m->up.capabilities, UCAP_FIFO);
	EXPECT_EQ(m->mcr, UART_MCR_DTR | UART_MCR_OUT2) << "MCR is restored";
	EXPECT_EQ(m->lcr, UART_LCR_WLEN8) << "LCR is restored";
	EXPECT_EQ(serial8250_size_fifo(&m->up), 16);
}

TEST_F(Uart8250Probe, BusReadingAllOnesIsAbsent)
{
	m->kind = Model::BUS_FF;
	serial8250_autoconfig(&m->up);
	EXPECT_EQ(m->up.port.type, (unsigned int)PORT_UNKNOWN);
}

TEST_F(Uart8250Probe, PartWithoutLoopbackIsRejectedUnlessTestIsSkipped)
{
	m->kind = Model::NO_LOOPBACK;
	serial8250_autoconfig(&m->up);
	EXPECT_EQ(m->up.port.type, (unsigned int)PORT_UNKNOWN);

	m->up.port.flags |= UARTF_SKIP_TEST;
	serial8250_autoconfig(&m->up);
	EXPECT_EQ(m->up.port.type, (unsigned int)PORT_16550A);
}

TEST_F(Uart8250Probe, NoAddressIsNotProbed)
{
	m->up.port.iobase = 0;
	m->up.port.type = 77;
	serial8250_autoconfig(&m->up);
	EXPECT_EQ(m->up.port.type, 77u);
}

// The RSA step of probing: only a 16550A whose port asks for it, and only
// when the board's FIFO bit can be turned on.
struct RsaCase {
	const char *what;
	bool probe_bit, stuck;
	u8 mode;
	unsigned int want_type;
	unsigned int want_clock;
};

const RsaCase rsa_cases[] = {
	{"board, not asked for", false, false, 0, PORT_16550A, 1843200},
	{"board, FIFO bit turned on", true, false, 0, PORT_RSA, 921600 * 16},
	{"board, FIFO bit already on", true, true, UART_RSA_MSR_FIFO, PORT_RSA, 921600 * 16},
	{"board whose FIFO bit does not stick", true, true, 0, PORT_16550A, 1843200},
};

TEST_F(Uart8250Probe, RsaBoards)
{
	for (const auto &c : rsa_cases) {
		TearDown();
		SetUp();
		m->rsa = true;
		m->rsa_bit_stuck = c.stuck;
		m->rsa_mode = c.mode;
		m->up.probe = c.probe_bit ? UART_PROBE_RSA : 0;
		serial8250_autoconfig(&m->up);
		EXPECT_EQ(m->up.port.type, c.want_type) << c.what;
		EXPECT_EQ(m->up.port.uartclk, c.want_clock) << c.what;
		if (c.want_type == PORT_RSA) {
			EXPECT_EQ(m->up.port.fifosize, 2048u) << c.what;
			EXPECT_EQ(m->rsa_resets, 1) << c.what << ": the FIFO is reset once";
		} else {
			EXPECT_EQ(m->rsa_resets, 0) << c.what;
		}
	}
}

// Switching the board back to its plain clock at shut-down.
TEST_F(Uart8250Probe, RsaFifoOffRestoresThePlainClock)
{
	m->rsa = true;
	m->up.probe = UART_PROBE_RSA;
	serial8250_autoconfig(&m->up);
	ASSERT_EQ(m->up.port.type, (unsigned int)PORT_RSA);
	EXPECT_TRUE(__disable_rsa(&m->up));
	EXPECT_EQ(m->rsa_mode & UART_RSA_MSR_FIFO, 0);
	EXPECT_EQ(m->up.port.uartclk, 115200u * 16);
	EXPECT_TRUE(__enable_rsa(&m->up));
	EXPECT_EQ(m->up.port.uartclk, 921600u * 16);

	// A bit that stays on leaves the fast clock in place.
	m->rsa_bit_stuck = true;
	EXPECT_FALSE(__disable_rsa(&m->up));
	EXPECT_EQ(m->up.port.uartclk, 921600u * 16);
}

struct ConsoleCase {
	const char *what;
	u8 dll, dlm;
	const char *options;
	bool probe;
	int want_baud;
};

const ConsoleCase console_cases[] = {
	{"firmware left 115200", 1, 0, nullptr, true, 115200},
	{"firmware left 9600", 12, 0, nullptr, true, 9600},
	{"a latch reading 0 keeps 9600", 0, 0, nullptr, true, 9600},
	{"no probing: the default", 1, 0, nullptr, false, 9600},
	{"options win over the latch", 1, 0, "38400", true, 38400},
};

TEST_F(Uart8250Probe, ConsoleRateFromTheLatch)
{
	for (const auto &c : console_cases) {
		m->dll = c.dll;
		m->dlm = c.dlm;
		m->lcr = UART_LCR_WLEN8;
		set_options_calls = 0;
		char options[16] = {};
		if (c.options)
			strcpy(options, c.options);
		EXPECT_EQ(serial8250_console_setup(&m->up.port, c.options ? options : nullptr, c.probe), 0) << c.what;
		EXPECT_EQ(set_options_calls, 1) << c.what;
		EXPECT_EQ(set_options_baud, c.want_baud) << c.what;
		EXPECT_EQ(m->lcr, UART_LCR_WLEN8) << c.what << ": LCR restored";
	}
}

TEST_F(Uart8250Probe, ConsoleWithoutAddressIsRefused)
{
	m->up.port.iobase = 0;
	EXPECT_EQ(serial8250_console_setup(&m->up.port, nullptr, true), -ENODEV);
}

} // namespace
