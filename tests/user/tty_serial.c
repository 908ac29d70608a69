// The serial line as programs see it: the serial information of ttyS0,
// the transmitter-empty report, the line counters, the device number
// behind /dev/console, settings read back at the rate the UART runs, and
// refused serial changes.
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <uapi/orvek/ioctls.h>
#include <uapi/orvek/serial.h>
#include <uapi/orvek/termbits.h>

int ioctl(int fd, int req, ...);

// TAP lines written with write(2) alone: they must not depend on the
// vectored writes of stdio.
static int tap_count, tap_failures;

static void tap_out(const char *s)
{
	write(1, s, strlen(s));
}

__attribute__((format(printf, 2, 3))) static int tap_ok(int ok, const char *fmt, ...)
{
	char line[256];
	va_list ap;
	int n = snprintf(line, sizeof(line), "%s %d - ", ok ? "ok" : "not ok", ++tap_count);

	va_start(ap, fmt);
	vsnprintf(line + n, sizeof(line) - (size_t)n - 1, fmt, ap);
	va_end(ap);
	strcat(line, "\n");
	tap_out(line);
	if (!ok)
		tap_failures++;
	return ok;
}

int main(void)
{
	struct serial_struct ss;
	struct serial_icounter_struct ic;
	struct termios2 t;
	unsigned int lsr = 0, dev = 0;
	int fd;

	tap_out("TAP version 14\n1..9\n");
	if (access("/dev/ttyS0", F_OK))
		mknod("/dev/ttyS0", S_IFCHR | 0600, (4 << 8) | 64);
	fd = open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK);
	tap_ok(fd >= 0, "ttyS0 opens");

	memset(&ss, 0, sizeof(ss));
	tap_ok(ioctl(fd, TTYIO_GET_SERIAL, &ss) == 0 && ss.type == 4 && ss.line == 0 && ss.port == 0x3f8 &&
		       ss.irq == 4 && ss.baud_base == 115200 && ss.xmit_fifo_size == 16,
	       "serial information of a 16550A at 0x3f8, irq 4, base 115200");

	tap_ok(ioctl(fd, (int)TTYIO_SERIAL_GET_LSR, &lsr) == 0 && (lsr & ~TTYIO_SERIAL_LSR_TEMT) == 0,
	       "the transmitter-empty report");

	memset(&ic, 0xff, sizeof(ic));
	tap_ok(ioctl(fd, TTYIO_GET_LINE_COUNTERS, &ic) == 0 && ic.tx >= 0 && ic.reserved[0] == 0,
	       "line counters");

	// The UART cannot run faster than its clock allows: the line keeps
	// its previous rate, and the settings read back say so.
	ioctl(fd, (int)TTYIO_GET_TERMIOS2, &t);
	speed_t before = t.c_ospeed;
	t.c_cflag = (t.c_cflag & ~CFLAG_BAUD_MASK) | CFLAG_BAUD_OTHER;
	t.c_ospeed = t.c_ispeed = 5000000;
	ioctl(fd, (int)TTYIO_SET_TERMIOS2, &t);
	ioctl(fd, (int)TTYIO_GET_TERMIOS2, &t);
	tap_ok(t.c_ospeed == before, "a rate above the clock keeps the previous one (%u)", t.c_ospeed);

	ss.baud_base = 0;
	tap_ok(ioctl(fd, TTYIO_SET_SERIAL, &ss) < 0 && errno == EINVAL, "a base rate of 0 is refused");
	ioctl(fd, TTYIO_GET_SERIAL, &ss);
	ss.irq = 300;
	tap_ok(ioctl(fd, TTYIO_SET_SERIAL, &ss) < 0 && errno == EINVAL, "an interrupt out of range is refused");

	tap_ok(ioctl(fd, TTYIO_SET_RS485, &ss) < 0 && errno == ENOTTY, "no RS-485 on a legacy COM port");
	close(fd);

	fd = open("/dev/console", O_RDWR | O_NOCTTY);
	int ret = ioctl(fd, (int)TTYIO_GET_CONSOLE_DEV, &dev);
	tap_ok(ret == 0 && dev == ((4 << 8) | 64), "/dev/console is ttyS0 (0x%x)", dev);
	close(fd);
	return tap_failures ? 1 : 0;
}
