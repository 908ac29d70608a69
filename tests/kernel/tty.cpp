// The terminal core on the machine: a test driver whose output is
// captured and whose input is fed through its port's flip buffers, opened
// through a device node like any terminal; canonical editing with echo,
// end of file, output processing, non-blocking reads, hangup, the
// console node resolving to the serial line, and the serial line sending
// its transmit ring when devices are shut down, and the RS-485 request
// checks.
#include <orvek/device.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/sched.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/init_syscalls.h>
#include <orvek/interrupt.h>
#include <orvek/ioport.h>
#include <orvek/ktest.h>
#include <orvek/moduleparam.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/root_dev.h>
#include <orvek/serial_8250.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>
#include <orvek/tty.h>
#include <orvek/tty_flip.h>

namespace {

struct tty_driver *test_driver;
struct tty_port test_port;

// What the driver was asked to send; under capture_lock.
DEFINE_MUTEX(capture_lock);
char capture[512];
size_t captured;

ssize_t test_write(struct tty_struct *tty, const u8 *buf, size_t count)
{
	(void)tty;
	mutex_lock(&capture_lock);
	size_t n = min_t(size_t, count, sizeof(capture) - 1 - captured);
	memcpy(capture + captured, buf, n);
	captured += n;
	capture[captured] = 0;
	mutex_unlock(&capture_lock);
	return (ssize_t)count;
}

unsigned int test_write_room(struct tty_struct *tty)
{
	(void)tty;
	return 4096;
}

int test_install(struct tty_driver *driver, struct tty_struct *tty)
{
	return tty_port_install(&test_port, driver, tty);
}

int test_open(struct tty_struct *tty, struct file *filp)
{
	return tty_port_open(&test_port, tty, filp);
}

void test_close(struct tty_struct *tty, struct file *filp)
{
	tty_port_close(&test_port, tty, filp);
}

const struct tty_operations test_ops = {
	.install = test_install,
	.open = test_open,
	.close = test_close,
	.write = test_write,
	.write_room = test_write_room,
};

void reset_capture()
{
	mutex_lock(&capture_lock);
	captured = 0;
	capture[0] = 0;
	mutex_unlock(&capture_lock);
}

// Registers the driver and its node once; opens the line.
struct file *open_test_tty(int flags)
{
	if (!test_driver) {
		struct tty_driver *d = tty_alloc_driver(1, TTYDRV_RESET_TERMIOS);
		if (IS_ERR(d))
			return (struct file *)d;
		d->driver_name = "ttytest";
		d->name = "ttytest";
		d->type = TTYDRV_TYPE_SYSTEM;
		d->init_termios = tty_std_termios;
		tty_set_operations(d, &test_ops);
		tty_port_init(&test_port);
		tty_port_link_device(&test_port, d, 0);
		int err = tty_register_driver(d);
		if (err)
			return (struct file *)ERR_PTR(err);
		test_driver = d;
		err = init_mknod("/ttytest0", S_IFCHR | 0600, new_encode_dev(MKDEV(d->major, d->minor_start)));
		if (err)
			printk(KERN_INFO "ttytest: mknod %d\n", err);
	}
	reset_capture();
	struct file *f = filp_open("/ttytest0", flags | O_NOCTTY, 0);
	if (IS_ERR(f))
		printk(KERN_INFO "ttytest: open %ld\n", PTR_ERR(f));
	return f;
}

void type(const char *keys)
{
	tty_insert_flip_string(&test_port, (const u8 *)keys, strlen(keys));
	tty_flip_buffer_push(&test_port);
}

// Reads one canonical line (or whatever one read returns).
ssize_t read_once(struct file *f, char *buf, size_t size)
{
	loff_t pos = 0;
	ssize_t n = kernel_read(f, buf, size - 1, &pos);
	buf[n > 0 ? n : 0] = 0;
	return n;
}

// Waits until the echo of what was typed has been sent.
bool captured_is(const char *want)
{
	for (int i = 0; i < 200; i++) {
		mutex_lock(&capture_lock);
		bool same = strcmp(capture, want) == 0;
		mutex_unlock(&capture_lock);
		if (same)
			return true;
		schedule_timeout_uninterruptible(1);
	}
	return false;
}

} // namespace

KTEST(tty, canonical_line_with_erase_and_echo)
{
	struct file *f = open_test_tty(O_RDWR);
	char buf[64];

	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f))
		return;
	type("abcX\x7f" "d\r");
	KT_EXPECT_EQ(read_once(f, buf, sizeof(buf)), 5);
	KT_EXPECT_STREQ(buf, "abcd\n");
	// Erase echoes backspace, blank, backspace; CR became NL, sent as CR NL.
	KT_EXPECT(captured_is("abcX\b \bd\r\n"));
	filp_close(f, nullptr);
}

KTEST(tty, one_line_per_read_and_end_of_file)
{
	struct file *f = open_test_tty(O_RDWR);
	char buf[64];

	if (IS_ERR(f)) {
		KT_EXPECT(!IS_ERR(f));
		return;
	}
	type("one\ntwo\n\x04");
	KT_EXPECT_EQ(read_once(f, buf, sizeof(buf)), 4);
	KT_EXPECT_STREQ(buf, "one\n");
	KT_EXPECT_EQ(read_once(f, buf, sizeof(buf)), 4);
	KT_EXPECT_STREQ(buf, "two\n");
	KT_EXPECT_EQ(read_once(f, buf, sizeof(buf)), 0);
	filp_close(f, nullptr);
}

KTEST(tty, output_processing)
{
	struct file *f = open_test_tty(O_RDWR);
	loff_t pos = 0;

	if (IS_ERR(f)) {
		KT_EXPECT(!IS_ERR(f));
		return;
	}
	KT_EXPECT_EQ(kernel_write(f, "a\nb\n", 4, &pos), 4);
	KT_EXPECT(captured_is("a\r\nb\r\n"));
	filp_close(f, nullptr);
}

KTEST(tty, nonblocking_read_of_nothing)
{
	struct file *f = open_test_tty(O_RDWR | O_NONBLOCK);
	char buf[8];

	if (IS_ERR(f)) {
		KT_EXPECT(!IS_ERR(f));
		return;
	}
	KT_EXPECT_EQ(read_once(f, buf, sizeof(buf)), -EAGAIN);
	filp_close(f, nullptr);
}

KTEST(tty, hangup_ends_reads_and_fails_writes)
{
	struct file *f = open_test_tty(O_RDWR);
	char buf[8];
	loff_t pos = 0;

	if (IS_ERR(f)) {
		KT_EXPECT(!IS_ERR(f));
		return;
	}
	tty_vhangup(file_tty(f));
	KT_EXPECT(tty_hung_up_p(f));
	KT_EXPECT_EQ(read_once(f, buf, sizeof(buf)), 0);
	KT_EXPECT_EQ(kernel_write(f, "x", 1, &pos), -EIO);
	filp_close(f, nullptr);

	// A fresh open gets a working file again.
	f = open_test_tty(O_RDWR);
	KT_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		KT_EXPECT(!tty_hung_up_p(f));
		KT_EXPECT_EQ(kernel_write(f, "y", 1, &pos), 1);
		filp_close(f, nullptr);
	}
}

KTEST(tty, console_is_the_serial_line)
{
	struct file *f = filp_open("/dev/console", O_RDWR | O_NOCTTY, 0);

	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f))
		return;
	KT_EXPECT_STREQ(tty_name(file_tty(f)), "ttyS0");
	KT_EXPECT_EQ(MAJOR(tty_devnum(file_tty(f))), 4u);
	KT_EXPECT_EQ(MINOR(tty_devnum(file_tty(f))), 64u);
	filp_close(f, nullptr);
}

// Power-off shuts devices down right after the last write of a program:
// what is still in the transmit ring goes out even when the transmitter
// interrupt is not handled in time (here: not at all, the line is off).
KTEST(tty, serial_shutdown_sends_the_transmit_ring)
{
	static const char line[] = "# tty: the ring drains at shutdown\n";
	struct uart_port *port = &serial8250_get_port(0)->port;
	struct file *f = filp_open("/dev/console", O_RDWR | O_NOCTTY, 0);
	unsigned long flags;
	unsigned int pending, tx_before;
	loff_t pos = 0;

	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f))
		return;
	KT_EXPECT(port->irq != 0 && port->dev && port->dev->bus && port->dev->bus->shutdown);
	if (port->irq == 0 || !port->dev || !port->dev->bus || !port->dev->bus->shutdown) {
		filp_close(f, nullptr);
		return;
	}
	disable_irq(port->irq);
	KT_EXPECT_EQ(kernel_write(f, line, sizeof(line) - 1, &pos), (ssize_t)(sizeof(line) - 1));
	spin_lock_irqsave(&port->lock, flags);
	pending = uart_circ_chars_pending(&port->state->xmit);
	tx_before = port->icount.tx;
	spin_unlock_irqrestore(&port->lock, flags);
	KT_EXPECT(pending > 0);

	port->dev->bus->shutdown(port->dev);

	spin_lock_irqsave(&port->lock, flags);
	unsigned int left = uart_circ_chars_pending(&port->state->xmit);
	unsigned int sent = port->icount.tx - tx_before;
	spin_unlock_irqrestore(&port->lock, flags);
	enable_irq(port->irq);
	KT_EXPECT_EQ(left, 0u);
	KT_EXPECT_EQ(sent, pending);
	filp_close(f, nullptr);
}

// The suite boots with pty.legacy_count=2: pairs with fixed numbers.
KTEST(tty, legacy_pair_carries_data_both_ways)
{
	char buf[32];
	loff_t pos = 0;

	init_mknod("/ptyp0", S_IFCHR | 0600, new_encode_dev(MKDEV(PTY_MASTER_MAJOR, 0)));
	init_mknod("/ttyp0", S_IFCHR | 0600, new_encode_dev(MKDEV(PTY_SLAVE_MAJOR, 0)));

	// A slave without its master cannot open.
	struct file *s = filp_open("/ttyp0", O_RDWR | O_NOCTTY, 0);
	KT_EXPECT_EQ(PTR_ERR(s), -EIO);

	struct file *m = filp_open("/ptyp0", O_RDWR | O_NOCTTY, 0);
	KT_EXPECT(!IS_ERR(m));
	if (IS_ERR(m))
		return;
	s = filp_open("/ttyp0", O_RDWR | O_NOCTTY, 0);
	KT_EXPECT(!IS_ERR(s));
	if (!IS_ERR(s)) {
		KT_EXPECT_STREQ(tty_name(file_tty(s)), "ttyp0");
		KT_EXPECT_EQ(kernel_write(m, "hi\n", 3, &pos), 3);
		KT_EXPECT_EQ(read_once(s, buf, sizeof(buf)), 3);
		KT_EXPECT_STREQ(buf, "hi\n");
		// The slave's output is processed (NL to CR NL) on the way back.
		KT_EXPECT_EQ(kernel_write(s, "ok\n", 3, &pos), 3);
		// The master may first get the echo of the slave's input: read
		// on until the processed output arrives.
		bool seen = false;
		for (int i = 0; i < 20 && !seen; i++)
			seen = read_once(m, buf, sizeof(buf)) > 0 && strstr(buf, "ok\r\n") != nullptr;
		KT_EXPECT(seen);
		filp_close(s, nullptr);
	}
	filp_close(m, nullptr);
}

// RS-485 requests are reduced to what the driver implements: one RTS
// level, delays within 100 ms only where supported, padding cleared, and
// a disabled record all zero; the flag check refuses unknown non-legacy
// flags and addresses without their flags.
namespace {

struct rs485_case {
	u32 supported;
	u32 supported_delay; // both delays implemented when non-zero
	struct serial_rs485 in;
	u32 flags;
	u32 before, after;
	u8 addr_recv;
};

void rs485_port(struct uart_port *port, u32 supported, u32 delay)
{
	memset(port, 0, sizeof(*port));
	spin_lock_init(&port->lock);
	port->name = "ttyRS";
	port->rs485_supported.flags = supported;
	port->rs485_supported.delay_rts_before_send = delay;
	port->rs485_supported.delay_rts_after_send = delay;
}

bool rs485_padding_clear(const struct serial_rs485 *r)
{
	return !r->padding0[0] && !r->padding0[1] && !r->padding[0] && !r->padding[1] && !r->padding[2] &&
	       !r->padding[3];
}

constexpr u32 RS485_FULL = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX;
constexpr u32 RS485_AFTER_ONLY = SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND;

int rs485_config_result;
int rs485_config_calls;

int rs485_test_config(struct uart_port *port, struct ktermios *termios, struct serial_rs485 *rs485)
{
	(void)port;
	(void)termios;
	(void)rs485;
	rs485_config_calls++;
	return rs485_config_result;
}

} // namespace

KTEST(tty, rs485_requests_are_sanitised)
{
	static const struct rs485_case cases[] = {
		// Both RTS levels: the one the driver prefers wins; delays clamp.
		{ RS485_FULL, 1, { SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND, 500, 20, 0, 0, {}, {} },
		  SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND, 100, 20, 0 },
		{ RS485_FULL, 1, { SER_RS485_ENABLED, 0, 101, 0, 0, {}, {} },
		  SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND, 0, 100, 0 },
		// Unsupported flags vanish, the chosen level stays.
		{ RS485_FULL, 1, { SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND | SER_RS485_TERMINATE_BUS, 100, 0, 0, 0, {}, {} },
		  SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND, 100, 0, 0 },
		// Without RTS_ON_SEND support the fallback is RTS_AFTER_SEND;
		// delays the driver lacks become 0.
		{ RS485_AFTER_ONLY, 0, { SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RX_DURING_TX, 5, 5, 0, 0, {}, {} },
		  SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND, 0, 0, 0 },
		// Padding is cleared, the addresses are kept.
		{ RS485_FULL, 1, { SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND, 10, 10, 7, 0, { 1, 2 }, { 3, 4, 5, 6 } },
		  SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND, 10, 10, 7 },
		// Disabled: everything zero.
		{ RS485_FULL, 1, { SER_RS485_RTS_ON_SEND, 50, 50, 3, 4, { 1, 2 }, { 3, 4, 5, 6 } }, 0, 0, 0, 0 },
	};
	struct uart_port port;

	for (size_t i = 0; i < ARRAY_SIZE(cases); i++) {
		struct serial_rs485 r = cases[i].in;

		rs485_port(&port, cases[i].supported, cases[i].supported_delay);
		uart_sanitize_serial_rs485(&port, &r);
		KT_EXPECT_EQ(r.flags, cases[i].flags);
		KT_EXPECT_EQ(r.delay_rts_before_send, cases[i].before);
		KT_EXPECT_EQ(r.delay_rts_after_send, cases[i].after);
		KT_EXPECT_EQ(r.addr_recv, cases[i].addr_recv);
		KT_EXPECT(rs485_padding_clear(&r));
		if (!cases[i].flags)
			KT_EXPECT_EQ(r.addr_dest, 0);
	}
}

KTEST(tty, rs485_flag_check)
{
	static const struct {
		u32 supported;
		struct serial_rs485 in;
		int err;
	} cases[] = {
		// Unsupported legacy flags pass (the sanitiser drops them) ...
		{ RS485_AFTER_ONLY, { SER_RS485_ENABLED | SER_RS485_TERMINATE_BUS, 0, 0, 0, 0, {}, {} }, 0 },
		// ... newer ones do not.
		{ RS485_FULL, { SER_RS485_ENABLED | SER_RS485_ADDRESSING, 0, 0, 0, 0, {}, {} }, -EINVAL },
		{ RS485_FULL | SER_RS485_ADDRESSING | SER_RS485_ADDR_RECV | SER_RS485_ADDR_DEST,
		  { SER_RS485_ENABLED | SER_RS485_ADDRESSING | SER_RS485_ADDR_RECV, 0, 0, 5, 0, {}, {} }, 0 },
		{ RS485_FULL | SER_RS485_ADDRESSING | SER_RS485_ADDR_RECV | SER_RS485_ADDR_DEST,
		  { SER_RS485_ENABLED | SER_RS485_ADDR_RECV, 0, 0, 5, 0, {}, {} }, -EINVAL },
		{ RS485_FULL | SER_RS485_ADDRESSING | SER_RS485_ADDR_RECV | SER_RS485_ADDR_DEST,
		  { SER_RS485_ENABLED | SER_RS485_ADDRESSING, 0, 0, 5, 0, {}, {} }, -EINVAL },
		{ RS485_FULL | SER_RS485_ADDRESSING | SER_RS485_ADDR_RECV | SER_RS485_ADDR_DEST,
		  { SER_RS485_ENABLED | SER_RS485_ADDRESSING | SER_RS485_ADDR_RECV, 0, 0, 0, 9, {}, {} }, -EINVAL },
	};
	struct uart_port port;

	for (size_t i = 0; i < ARRAY_SIZE(cases); i++) {
		struct serial_rs485 r = cases[i].in;

		rs485_port(&port, cases[i].supported, 0);
		KT_EXPECT_EQ(uart_check_rs485_flags(&port, &r), cases[i].err);
	}
}

// Stored settings are re-applied after attach; a refusing driver leaves
// RS-485 off rather than half configured.
KTEST(tty, rs485_stored_settings_reapplied)
{
	struct uart_port port;

	rs485_port(&port, RS485_FULL, 1);
	port.rs485_config = rs485_test_config;

	rs485_config_calls = 0;
	KT_EXPECT_EQ(uart_rs485_config(&port), 0);
	KT_EXPECT_EQ(rs485_config_calls, 0);

	port.rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND;
	port.rs485.delay_rts_before_send = 300;
	rs485_config_result = 0;
	KT_EXPECT_EQ(uart_rs485_config(&port), 0);
	KT_EXPECT_EQ(rs485_config_calls, 1);
	KT_EXPECT_EQ(port.rs485.flags, SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND);
	KT_EXPECT_EQ(port.rs485.delay_rts_before_send, 100);

	rs485_config_result = -EIO;
	KT_EXPECT_EQ(uart_rs485_config(&port), -EIO);
	KT_EXPECT_EQ(port.rs485.flags, 0);
	KT_EXPECT_EQ(port.rs485.delay_rts_before_send, 0);
}

namespace {

constexpr const char rxtrig_sys[] = "/ktest_sys";

// Returns the read value (with its newline) or the error of the open/read.
ssize_t rxtrig_read(const char *path, char *buf, size_t size)
{
	struct file *f = filp_open(path, O_RDONLY, 0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	loff_t pos = 0;
	ssize_t n = kernel_read(f, buf, size - 1, &pos);
	buf[n > 0 ? n : 0] = 0;
	filp_close(f, nullptr);
	return n;
}

ssize_t rxtrig_write(const char *path, const char *text)
{
	struct file *f = filp_open(path, O_WRONLY, 0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	loff_t pos = 0;
	ssize_t n = kernel_write(f, text, strlen(text), &pos);
	filp_close(f, nullptr);
	return n;
}

} // namespace

// The receive trigger of the console's 16550A: the default level, each
// value mapped to the highest level not above it, and refused values that
// leave the level alone.
KTEST(tty, receive_trigger_attribute)
{
	static const char path[] = "/ktest_sys/class/tty/ttyS0/rx_trig_bytes";
	static const struct {
		const char *write;
		ssize_t result;
		const char *reads;
	} cases[] = {
		{"10\n", 3, "8\n"},  {"0", 1, "1\n"},     {"200\n", 4, "14\n"}, {"4", 1, "4\n"},
		{"3", 1, "1\n"},     {"300", -ERANGE, "1\n"}, {"-1", -EINVAL, "1\n"}, {"x", -EINVAL, "1\n"},
		{"13", 2, "8\n"},    {"14", 2, "14\n"},
	};
	struct uart_8250_port *up = serial8250_get_port(0);
	char buf[16];
	int err = init_mkdir(rxtrig_sys, 0755);

	KT_EXPECT(err == 0 || err == -EEXIST);
	KT_EXPECT_EQ(init_mount("sysfs", rxtrig_sys, "sysfs", 0, nullptr), 0);
	KT_EXPECT_STREQ(uart_config[up->port.type].name, "16550A");
	KT_EXPECT_EQ(rxtrig_read(path, buf, sizeof(buf)), (ssize_t)2);
	KT_EXPECT_STREQ(buf, "8\n");
	for (const auto &c : cases) {
		KT_EXPECT_EQ(rxtrig_write(path, c.write), c.result);
		rxtrig_read(path, buf, sizeof(buf));
		KT_EXPECT_STREQ(buf, c.reads);
	}
	KT_EXPECT_EQ(up->fcr & UART_FCR_R_TRIG_MASK, 0xC0);
	KT_EXPECT_EQ(rxtrig_write(path, "8"), (ssize_t)1);
	KT_EXPECT_EQ(up->fcr, 0x81);

	// A line with no UART behind it has no trigger table: no attribute.
	if (serial8250_get_port(1)->port.type == PORT_UNKNOWN)
		KT_EXPECT(rxtrig_read("/ktest_sys/class/tty/ttyS1/rx_trig_bytes", buf, sizeof(buf)) < 0);
	// Closed files are released later, so the mount is detached rather than busy.
	KT_EXPECT_EQ(init_umount(rxtrig_sys, UMF_DETACH), 0);
}

// An RSA port owns the board's register block below its window: claimed
// with the port's resources, refused as a whole when the block is taken,
// and given back with them. COM3 has no UART in the test machine, so its
// line is free to play with.
KTEST(tty, rsa_block_follows_the_port)
{
	struct uart_8250_port *up = serial8250_get_port(2);
	struct uart_port *port = &up->port;
	unsigned int type = port->type;
	struct resource *r;

	KT_EXPECT_EQ(port->iobase, 0x3e8ul);
	KT_EXPECT_EQ(type, (unsigned int)PORT_UNKNOWN);
	port->type = PORT_RSA;

	KT_EXPECT_EQ(port->ops->request_port(port), 0);
	KT_EXPECT(request_region(0x3e0, 8, "ktest") == nullptr);
	port->ops->release_port(port);

	r = request_region(0x3e0, 8, "ktest");
	KT_EXPECT(r != nullptr);
	KT_EXPECT_EQ(port->ops->request_port(port), -EBUSY);
	r = request_region(0x3e8, 8, "ktest");
	KT_EXPECT(r != nullptr);
	release_region(0x3e8, 8);
	release_region(0x3e0, 8);

	// Probing a slot already of the RSA type where nothing answers keeps
	// the type, and with it both windows until the port releases them.
	port->ops->config_port(port, UART_CONFIG_TYPE);
	KT_EXPECT_EQ(port->type, (unsigned int)PORT_RSA);
	KT_EXPECT(request_region(0x3e0, 8, "ktest") == nullptr);
	port->ops->release_port(port);
	r = request_region(0x3e0, 16, "ktest");
	KT_EXPECT(r != nullptr);
	if (r)
		release_region(0x3e0, 16);

	// With the address in 8250.probe_rsa an unknown port is probed for a
	// board; none answers here, and the block goes back with the window.
	const struct kernel_param *kp = __start___param;

	while (kp < __stop___param && strcmp(kp->name, "8250.probe_rsa") != 0)
		kp++;
	KT_EXPECT(kp < __stop___param);
	if (kp < __stop___param) {
		kernel_param_lock(nullptr);
		KT_EXPECT_EQ(kp->ops->set("0x3e8", kp), 0);
		kernel_param_unlock(nullptr);
	}
	port->type = PORT_UNKNOWN;
	port->ops->config_port(port, UART_CONFIG_TYPE);
	KT_EXPECT_EQ(port->type, (unsigned int)PORT_UNKNOWN);
	r = request_region(0x3e0, 16, "ktest");
	KT_EXPECT(r != nullptr);
	if (r)
		release_region(0x3e0, 16);

	port->type = type;
}

// The line probe finds the interrupt a port raises. Only a machine with
// COM2 has a second port to probe: nobody holds it open, and its line 3
// is free for the probe.
KTEST(tty, interrupt_probe_finds_the_line)
{
	struct uart_8250_port *up = serial8250_get_port(1);
	struct uart_port *port = &up->port;
	unsigned int irq = port->irq;

	if (port->type == PORT_UNKNOWN)
		return;
	// The probe gives its line only when the port's interrupt, and no
	// other, arrives within its 20 us window; an emulator descheduled by
	// its host can miss the window, so a few tries are allowed. A wrong
	// line is never acceptable.
	unsigned int found = 0;
	for (int attempt = 0; attempt < 5 && found != 3; attempt++) {
		port->irq = 0;
		serial8250_autoconfig_irq(up);
		found = port->irq;
		KT_EXPECT(found == 0 || found == 3);
	}
	KT_EXPECT_EQ(found, 3u);
	port->irq = irq;
}
