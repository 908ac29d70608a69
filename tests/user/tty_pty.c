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

#include <stdarg.h>
#include <stdio.h>

// TAP lines written with write(2) alone: they must not depend on the
// vectored writes of stdio.
static int tap_count, tap_failures;

static void tap_out(const char *s)
{
	write(1, s, strlen(s));
}

static void tap_plan(int n)
{
	char line[64];

	snprintf(line, sizeof(line), "TAP version 14\n1..%d\n", n);
	tap_out(line);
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

static void tap_diag(const char *what, int err)
{
	char line[128];

	snprintf(line, sizeof(line), "# %s: errno %d\n", what, err);
	tap_out(line);
}

static int tap_done(void)
{
	return tap_failures ? 1 : 0;
}

int ioctl(int fd, int req, ...);
int mount(const char *source, const char *target, const char *type, unsigned long flags, const void *data);

static int master, slave;

static int open_pair(void)
{
	char name[32];
	unsigned int n;
	int unlock = 0;

	master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
	if (master < 0) {
		tap_diag("open /dev/pts/ptmx", errno);
		return -1;
	}
	if (ioctl(master, (int)TTYIO_SET_PTY_LOCK, &unlock) || ioctl(master, (int)TTYIO_GET_PTY_INDEX, &n)) {
		tap_diag("unlock or index", errno);
		return -1;
	}
	snprintf(name, sizeof(name), "/dev/pts/%u", n);
	slave = open(name, O_RDWR | O_NOCTTY);
	if (slave < 0)
		tap_diag(name, errno);
	return slave < 0 ? -1 : 0;
}

static void close_pair(void)
{
	close(slave);
	close(master);
}

// Reads what fd has until want bytes came, however late (the echo or
// output may arrive in pieces, each after a round of the flip-buffer
// work), and then as long as more keeps coming.
static int drain(int fd, char *buf, int size, int want)
{
	struct pollfd p = {fd, POLLIN, 0};
	int got = 0;

	while (got < size && poll(&p, 1, got < want ? 5000 : 200) == 1 && (p.revents & POLLIN)) {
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
	drain(master, buf, sizeof(buf), 6);
	tap_ok(strcmp(buf, "hi^A\r\n") == 0, "echo with ECHOCTL and ONLCR");
	close_pair();

	if (open_pair()) {
		tap_ok(0, "erase echo: no pair");
		return;
	}
	write(master, "ab\x7f", 3);
	drain(master, buf, sizeof(buf), 5);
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
	drain(master, buf, sizeof(buf), 3);
	tap_ok(strcmp(buf, "a\r\n") == 0, "ONLCR turns a newline into CR LF");

	set_modes(slave, 0, 0, 0, TAB3, -1, -1);
	write(slave, "abc\t|", 5);
	drain(master, buf, sizeof(buf), 9);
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

// Signal characters reach the foreground group of the slave's session.
struct signal_case {
	const char *what;
	char key;
	int sig;
};

static const struct signal_case signal_cases[] = {
	{"^C sends SIGINT", '\x03', SIGINT},
	{"^\\ sends SIGQUIT", '\x1c', SIGQUIT},
	{"^Z sends SIGTSTP", '\x1a', SIGTSTP},
};

// The reader leads its own session, so its group is orphaned and a stop
// signal would be discarded: each signal is caught instead.
static void exit_with_signal(int sig)
{
	_exit(sig);
}

static void test_signal(void)
{
	for (unsigned i = 0; i < sizeof(signal_cases) / sizeof(signal_cases[0]); i++) {
		const struct signal_case *c = &signal_cases[i];
		int status = -1;

		if (open_pair()) {
			tap_ok(0, "%s: no pair", c->what);
			continue;
		}
		pid_t child = fork();
		if (child == 0) {
			char buf[8];
			signal(c->sig, exit_with_signal);
			setsid();
			ioctl(slave, TTYIO_SET_CTTY, 0);
			read(slave, buf, sizeof(buf));
			_exit(0);
		}
		usleep(300000);
		write(master, &c->key, 1);
		waitpid(child, &status, 0);
		tap_ok(WIFEXITED(status) && WEXITSTATUS(status) == c->sig, "%s", c->what);
		close_pair();
	}
}

// A background group that reads its terminal is stopped with SIGTTIN;
// with TOSTOP its writes stop it with SIGTTOU.
static void test_background(void)
{
	int status = -1;

	if (open_pair()) {
		tap_ok(0, "background: no pair");
		tap_ok(0, "background: no pair");
		return;
	}
	pid_t leader = fork();
	if (leader == 0) {
		pid_t bg;
		int st = -1, ok = 0;

		setsid();
		ioctl(slave, TTYIO_SET_CTTY, 0);
		bg = fork();
		if (bg == 0) {
			char buf[4];
			setpgid(0, 0);
			read(slave, buf, sizeof(buf));
			_exit(0);
		}
		setpgid(bg, bg);
		waitpid(bg, &st, WUNTRACED);
		ok = WIFSTOPPED(st) && WSTOPSIG(st) == SIGTTIN;
		kill(bg, SIGKILL);
		waitpid(bg, &st, 0);

		set_modes(slave, TOSTOP, 0, 0, 0, -1, -1);
		bg = fork();
		if (bg == 0) {
			setpgid(0, 0);
			write(slave, "x", 1);
			_exit(0);
		}
		setpgid(bg, bg);
		waitpid(bg, &st, WUNTRACED);
		ok |= (WIFSTOPPED(st) && WSTOPSIG(st) == SIGTTOU) << 1;
		kill(bg, SIGKILL);
		waitpid(bg, &st, 0);
		_exit(ok);
	}
	waitpid(leader, &status, 0);
	tap_ok(WIFEXITED(status) && (WEXITSTATUS(status) & 1), "a background read stops with SIGTTIN");
	tap_ok(WIFEXITED(status) && (WEXITSTATUS(status) & 2), "a background write with TOSTOP stops with SIGTTOU");
	close_pair();
}

static void test_lock_and_hangup(void)
{
	char name[32];
	unsigned int n;
	char buf[8];

	master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
	ioctl(master, (int)TTYIO_GET_PTY_INDEX, &n);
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
	ioctl(master, (int)TTYIO_SET_PACKET_MODE, &on);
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
	// This process leads the slave's session: the master's close below
	// hangs the slave up and sends it SIGHUP.
	signal(SIGHUP, SIG_IGN);
	setsid();
	ioctl(slave, TTYIO_SET_CTTY, 0);
	winches = 0;
	ioctl(master, TTYIO_SET_WINSIZE, &ws);
	ioctl(master, TTYIO_SET_WINSIZE, &ws);
	ioctl(slave, TTYIO_GET_WINSIZE, &got);
	tap_ok(winches == 1 && got.ws_row == 24 && got.ws_col == 80, "SIGWINCH once per size change (%d)", winches);
	close_pair();
}

// Two writers race on the master while the slave reads in raw mode: every
// byte arrives, though the slave's buffer holds far less than is sent.
static void test_racing_writers(void)
{
	enum { PER_WRITER = 20000 };
	int counts[2] = {0, 0}, got = 0, status;
	char buf[512];

	if (open_pair()) {
		tap_ok(0, "racing writers: no pair");
		return;
	}
	set_modes(slave, 0, ICANON | ECHO | ISIG | IEXTEN, 0, 0, 1, 0);
	{
		struct termios t;
		ioctl(slave, TTYIO_GET_TERMIOS, &t);
		t.c_iflag = 0;
		t.c_oflag = 0;
		ioctl(slave, TTYIO_SET_TERMIOS, &t);
	}
	for (int w = 0; w < 2; w++) {
		if (fork() == 0) {
			char chunk[100];
			memset(chunk, 'a' + w, sizeof(chunk));
			for (int sent = 0; sent < PER_WRITER;) {
				int n = (int)write(master, chunk, sizeof(chunk));
				if (n <= 0)
					_exit(1);
				sent += n;
			}
			_exit(0);
		}
	}
	while (got < 2 * PER_WRITER) {
		int n = (int)read(slave, buf, sizeof(buf));
		if (n <= 0)
			break;
		for (int i = 0; i < n; i++)
			if (buf[i] == 'a' || buf[i] == 'b')
				counts[buf[i] - 'a']++;
		got += n;
	}
	wait(&status);
	wait(&status);
	tap_ok(counts[0] == PER_WRITER && counts[1] == PER_WRITER, "racing writers: every byte arrives (%d, %d)",
	       counts[0], counts[1]);
	close_pair();
}

int main(void)
{
	if (mkdir("/dev/pts", 0755))
		tap_diag("mkdir /dev/pts", errno);
	if (mount("devpts", "/dev/pts", "devpts", 0, "ptmxmode=0666"))
		tap_diag("mount devpts", errno);
	if (access("/dev/ptmx", F_OK) && mknod("/dev/ptmx", S_IFCHR | 0666, (5 << 8) | 2))
		tap_diag("mknod /dev/ptmx", errno);

	tap_plan((int)(sizeof(canon_cases) / sizeof(canon_cases[0])) + 2 + 2 + 3 + 3 + 2 + 3 + 2 + 1 + 1);
	test_canonical();
	test_echo();
	test_output();
	test_noncanonical();
	test_signal();
	test_background();
	test_lock_and_hangup();
	test_packet();
	test_winsize();
	test_racing_writers();
	return tap_done();
}
