// Terminals over pseudo-terminals: keystrokes written to the master, what
// the slave reads in each mode, what the master sees echoed, output
// processing, signals to the foreground group, packet mode, window sizes,
// the pty lock and hangup of the slave when the master closes.
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <uapi/orvek/ioctls.h>
#include <uapi/orvek/termbits.h>

#include "tap.h"

int ioctl(int fd, int req, ...);
int mount(const char *source, const char *target, const char *type, unsigned long flags, const void *data);

static int master, slave;

static int open_pair(void)
{
	char name[32];
	unsigned int n;
	int unlock = 0;

	master = open("/dev/ptmx", O_RDWR | O_NOCTTY);
	if (master < 0)
		return -1;
	if (ioctl(master, (int)TTYIO_SET_PTY_LOCK, &unlock) || ioctl(master, (int)TTYIO_GET_PTY_NUMBER, &n))
		return -1;
	snprintf(name, sizeof(name), "/dev/pts/%u", n);
	slave = open(name, O_RDWR | O_NOCTTY);
	return slave < 0 ? -1 : 0;
}

static void close_pair(void)
{
	close(slave);
	close(master);
}

// Reads whatever arrives within a short time.
static int drain(int fd, char *buf, int size)
{
	struct pollfd p = {fd, POLLIN, 0};
	int got = 0;

	while (got < size && poll(&p, 1, 200) == 1 && (p.revents & POLLIN)) {
		int n = (int)read(fd, buf + got, (size_t)(size - got));
		if (n <= 0)
			break;
		got += n;
	}
	buf[got < size ? got : size - 1] = 0;
	return got;
}

static void set_modes(int fd, tcflag_t lset, tcflag_t lclear, tcflag_t iset, tcflag_t oset, int vmin, int vtime)
{
	struct termios t;

	ioctl(fd, TTYIO_GET_TERMIOS, &t);
	t.c_lflag = (t.c_lflag | lset) & ~lclear;
	t.c_iflag |= iset;
	t.c_oflag |= oset;
	if (vmin >= 0)
		t.c_cc[VMIN] = (cc_t)vmin;
	if (vtime >= 0)
		t.c_cc[VTIME] = (cc_t)vtime;
	ioctl(fd, TTYIO_SET_TERMIOS, &t);
}

// Canonical input: what is typed on the master and what one read of the
// slave returns.
struct canon_case {
	const char *what;
	const char *typed;
	const char *read;
	int read_len;
	tcflag_t iflag;
};

static const struct canon_case canon_cases[] = {
	{"a line", "hello\n", "hello\n", 6, 0},
	{"erase", "abcX\x7f" "d\n", "abcd\n", 5, 0},
	{"erase of a UTF-8 character", "a\xc3\xa9\x7f\n", "a\n", 2, IFLAG_UTF8},
	{"word erase", "foo bar  \x17\n", "foo \n", 5, 0},
	{"kill", "wrong\x15right\n", "right\n", 6, 0},
	{"VEOF after text", "ab\x04", "ab", 2, 0},
	{"VEOF at line start", "\x04", "", 0, 0},
	{"carriage return becomes newline", "cr\r", "cr\n", 3, 0},
};

static void test_canonical(void)
{
	for (unsigned i = 0; i < sizeof(canon_cases) / sizeof(canon_cases[0]); i++) {
		const struct canon_case *c = &canon_cases[i];
		char buf[64];

		if (open_pair()) {
			tap_ok(0, "canonical: %s (no pair: %d)", c->what, errno);
			continue;
		}
		if (c->iflag)
			set_modes(slave, 0, 0, c->iflag, 0, -1, -1);
		write(master, c->typed, strlen(c->typed));
		int n = (int)read(slave, buf, sizeof(buf));
		tap_ok(n == c->read_len && memcmp(buf, c->read, (size_t)c->read_len) == 0, "canonical: %s (read %d)",
		       c->what, n);
		close_pair();
	}
}

static void test_echo(void)
{
	char buf[64];

	if (open_pair()) {
		tap_ok(0, "echo: no pair");
		return;
	}
	set_modes(slave, LFLAG_ECHO_CTL, 0, 0, 0, -1, -1);
	write(master, "hi\x01\n", 4);
	drain(master, buf, sizeof(buf));
	tap_ok(strcmp(buf, "hi^A\r\n") == 0, "echo with ECHOCTL and ONLCR: \"%s\"", buf);
	close_pair();

	if (open_pair()) {
		tap_ok(0, "erase echo: no pair");
		return;
	}
	write(master, "ab\x7f", 3);
	drain(master, buf, sizeof(buf));
	tap_ok(strcmp(buf, "ab\b \b") == 0, "erase echoes backspace, space, backspace");
	close_pair();
}

static void test_output(void)
{
	char buf[64];

	if (open_pair()) {
		tap_ok(0, "output: no pair");
		return;
	}
	write(slave, "a\n", 2);
	drain(master, buf, sizeof(buf));
	tap_ok(strcmp(buf, "a\r\n") == 0, "ONLCR turns a newline into CR LF");

	set_modes(slave, 0, 0, 0, TAB3, -1, -1);
	write(slave, "abc\t|", 5);
	drain(master, buf, sizeof(buf));
	tap_ok(strcmp(buf, "abc     |") == 0, "TAB3 expands a tab at column 3 to five blanks: \"%s\"", buf);
	close_pair();
}

static void test_noncanonical(void)
{
	char buf[16];

	if (open_pair()) {
		tap_ok(0, "VMIN/VTIME: no pair");
		return;
	}
	set_modes(slave, 0, ICANON | ECHO, 0, 0, 0, 0);
	tap_ok(read(slave, buf, sizeof(buf)) == 0, "VMIN 0, VTIME 0 returns at once with nothing");

	set_modes(slave, 0, ICANON | ECHO, 0, 0, 0, 2);
	tap_ok(read(slave, buf, sizeof(buf)) == 0, "VMIN 0, VTIME 2 returns 0 after the time");

	set_modes(slave, 0, ICANON | ECHO, 0, 0, 3, 0);
	write(master, "xyz", 3);
	tap_ok(read(slave, buf, sizeof(buf)) == 3, "VMIN 3 returns three bytes");
	close_pair();
}

static void test_signal(void)
{
	int status = -1;

	if (open_pair()) {
		tap_ok(0, "^C: no pair");
		return;
	}
	pid_t child = fork();
	if (child == 0) {
		char buf[8];
		setsid();
		ioctl(slave, TTYIO_SET_CTTY, 0);
		read(slave, buf, sizeof(buf));
		_exit(0);
	}
	usleep(300000);
	write(master, "\x03", 1);
	waitpid(child, &status, 0);
	tap_ok(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT, "^C sends SIGINT to the foreground group");
	close_pair();
}

static void test_lock_and_hangup(void)
{
	char name[32];
	unsigned int n;
	char buf[8];

	master = open("/dev/ptmx", O_RDWR | O_NOCTTY);
	ioctl(master, (int)TTYIO_GET_PTY_NUMBER, &n);
	snprintf(name, sizeof(name), "/dev/pts/%u", n);
	slave = open(name, O_RDWR | O_NOCTTY);
	tap_ok(slave < 0 && errno == EIO, "a locked slave does not open");
	close(master);

	if (open_pair()) {
		tap_ok(0, "hangup: no pair");
		return;
	}
	close(master);
	tap_ok(read(slave, buf, sizeof(buf)) == 0, "the slave reads end of file after the master closed");
	tap_ok(write(slave, "x", 1) < 0 && errno == EIO, "and its writes fail with EIO");
	close(slave);
}

static void test_packet(void)
{
	int on = 1;
	char buf[16];

	if (open_pair()) {
		tap_ok(0, "packet: no pair");
		return;
	}
	ioctl(master, (int)TTYIO_PACKET, &on);
	write(slave, "d", 1);
	int n = (int)read(master, buf, sizeof(buf));
	tap_ok(n == 2 && buf[0] == PKTSTAT_DATA && buf[1] == 'd', "packet mode: data after a 0 byte");
	ioctl(slave, TTYIO_FLUSH, TCIFLUSH);
	n = (int)read(master, buf, sizeof(buf));
	tap_ok(n == 1 && (buf[0] & PKTSTAT_FLUSH_READ), "packet mode: a flush is reported alone");
	close_pair();
}

static volatile int winches;

static void on_winch(int sig)
{
	(void)sig;
	winches++;
}

static void test_winsize(void)
{
	struct winsize ws = {24, 80, 0, 0}, got;

	if (open_pair()) {
		tap_ok(0, "winsize: no pair");
		return;
	}
	signal(SIGWINCH, on_winch);
	setsid();
	ioctl(slave, TTYIO_SET_CTTY, 0);
	winches = 0;
	ioctl(master, TTYIO_SET_WINSIZE, &ws);
	ioctl(master, TTYIO_SET_WINSIZE, &ws);
	ioctl(slave, TTYIO_GET_WINSIZE, &got);
	tap_ok(winches == 1 && got.ws_row == 24 && got.ws_col == 80, "SIGWINCH once per size change (%d)", winches);
	close_pair();
}

int main(void)
{
	mkdir("/dev/pts", 0755);
	mount("devpts", "/dev/pts", "devpts", 0, "ptmxmode=0666");
	if (access("/dev/ptmx", F_OK))
		mknod("/dev/ptmx", S_IFCHR | 0666, (5 << 8) | 2);

	tap_plan((int)(sizeof(canon_cases) / sizeof(canon_cases[0])) + 2 + 2 + 3 + 1 + 3 + 2 + 1);
	test_canonical();
	test_echo();
	test_output();
	test_noncanonical();
	test_signal();
	test_lock_and_hangup();
	test_packet();
	test_winsize();
	return tap_done();
}
