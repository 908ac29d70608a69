// Signal-driven I/O: the owner of a file (F_SETOWN, F_SETOWN_EX, F_GETOWN,
// F_GETOWN_EX), the chosen signal (F_SETSIG) and its information, and the
// signals that O_ASYNC on a pipe, a pseudo-terminal master and the random
// devices asks for. Every signal used is blocked and taken with
// sigtimedwait, so nothing depends on when a handler happens to run.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <uapi/orvek/ioctls.h>

#include "tap.h"

int ioctl(int fd, int req, ...);
int mount(const char *source, const char *target, const char *type, unsigned long flags, const void *data);

#define SIG_A (SIGRTMIN + 1)

// fcntl without the C library's translation of F_GETOWN and without its
// errno mapping, which would read a small negative group id as an error.
static long raw_fcntl(int fd, int cmd, long arg)
{
	long ret;

	__asm__ volatile("syscall"
			 : "=a"(ret)
			 : "a"((long)SYS_fcntl), "D"((long)fd), "S"((long)cmd), "d"(arg)
			 : "rcx", "r11", "memory");
	return ret;
}

static pid_t gettid_(void)
{
	return (pid_t)syscall(SYS_gettid);
}

// Waits up to ms for one of the blocked signals in set; 0 or -1.
static int take(int sig, siginfo_t *si, int ms)
{
	sigset_t set;
	struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};

	sigemptyset(&set);
	sigaddset(&set, sig);
	return sigtimedwait(&set, si, &ts) == sig ? 0 : -1;
}

static int pending(int sig)
{
	sigset_t set;

	sigpending(&set);
	return sigismember(&set, sig);
}

static int set_async(int fd, int on)
{
	int fl = fcntl(fd, F_GETFL);

	return fcntl(fd, F_SETFL, on ? (fl | O_ASYNC) : (fl & ~O_ASYNC));
}

// A pipe whose read end is owned by this process, with O_ASYNC set.
static int async_pipe(int p[2])
{
	if (pipe(p))
		return -1;
	if (fcntl(p[0], F_SETOWN, getpid()) || set_async(p[0], 1)) {
		close(p[0]);
		close(p[1]);
		return -1;
	}
	return 0;
}

// Data arriving in a pipe: the plain SIGIO, then the chosen signal with
// the descriptor, the reason and its poll band; signals whose codes have
// meanings of their own carry the SIGIO code instead of the reason.
static void test_pipe_signals(void)
{
	static const struct {
		const char *what;
		int sig;
		int code;
	} cases[] = {
		{"real-time signal", 0, POLL_IN},
		{"SIGUSR1", SIGUSR1, POLL_IN},
		{"SIGBUS (codes of its own)", SIGBUS, -5},
	};
	siginfo_t si;
	char c = 'x';
	int p[2];

	if (async_pipe(p)) {
		tap_ok(0, "pipe with O_ASYNC and F_SETOWN (errno %d)", errno);
		return;
	}
	tap_ok((fcntl(p[0], F_GETFL) & O_ASYNC) && raw_fcntl(p[0], F_GETOWN, 0) == getpid(),
	       "O_ASYNC shows in F_GETFL and F_GETOWN returns the owner");
	(void)!write(p[1], &c, 1);
	tap_ok(take(SIGIO, &si, 2000) == 0 && si.si_signo == SIGIO, "a write to an O_ASYNC pipe sends SIGIO");
	(void)!read(p[0], &c, 1);

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int sig = cases[i].sig ? cases[i].sig : SIG_A;

		memset(&si, 0, sizeof(si));
		fcntl(p[0], F_SETSIG, sig);
		(void)!write(p[1], &c, 1);
		int got = take(sig, &si, 2000) == 0;
		tap_ok(got && fcntl(p[0], F_GETSIG) == sig && si.si_fd == p[0] && si.si_code == cases[i].code &&
			       si.si_band == (POLLIN | POLLRDNORM),
		       "F_SETSIG %s: fd %d code %d band %#lx", cases[i].what, si.si_fd, si.si_code,
		       (long)si.si_band);
		(void)!read(p[0], &c, 1);
	}

	// The write end hears of room: POLL_OUT with the write band.
	fcntl(p[0], F_SETSIG, 0);
	set_async(p[0], 0);
	fcntl(p[1], F_SETOWN, getpid());
	fcntl(p[1], F_SETSIG, SIG_A);
	set_async(p[1], 1);
	(void)!write(p[1], &c, 1);
	while (take(SIG_A, &si, 0) == 0)
		;
	memset(&si, 0, sizeof(si));
	(void)!read(p[0], &c, 1);
	int got = take(SIG_A, &si, 2000) == 0;
	tap_ok(got && si.si_fd == p[1] && si.si_code == POLL_OUT && si.si_band == (POLLOUT | POLLWRNORM | POLLWRBAND),
	       "a read tells the O_ASYNC write end POLL_OUT (fd %d code %d band %#lx)", si.si_fd, si.si_code,
	       (long)si.si_band);

	// Clearing O_ASYNC on the read end: no more signals for arriving data.
	set_async(p[1], 0);
	fcntl(p[0], F_SETSIG, 0);
	set_async(p[0], 1);
	set_async(p[0], 0);
	(void)!write(p[1], &c, 1);
	tap_ok(!(fcntl(p[0], F_GETFL) & O_ASYNC) && !pending(SIGIO) && !pending(SIG_A),
	       "after O_ASYNC is cleared a write sends nothing");
	close(p[0]);
	close(p[1]);
}

// Invalid owners and signals, and the owner record round trip.
static void test_owner_calls(void)
{
	struct f_owner_ex bad_type = {3, 0}, none = {F_OWNER_PID, 4194303}, ex;
	static const struct {
		const char *what;
		int cmd;
		long arg;
		long err;
	} cases[] = {
		{"F_SETSIG 65", F_SETSIG, 65, -EINVAL},
		{"F_SETSIG -1", F_SETSIG, -1, -EINVAL},
		{"F_SETOWN INT_MIN", F_SETOWN, (long)INT32_MIN, -EINVAL},
		{"F_SETOWN_EX type 3", F_SETOWN_EX, 0, -EINVAL},
		{"F_SETOWN_EX unknown pid", F_SETOWN_EX, 1, -ESRCH},
		{"F_SETOWN unknown pid", F_SETOWN, 4194303, -ESRCH},
		{"F_SETOWN_EX unmapped record", F_SETOWN_EX, 8, -EFAULT},
		{"command 1027", 1027, 0, -EINVAL},
	};
	int p[2];

	if (pipe(p)) {
		tap_ok(0, "pipe (errno %d)", errno);
		return;
	}
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		long arg = cases[i].arg;

		if (cases[i].cmd == F_SETOWN_EX)
			arg = arg == 0 ? (long)&bad_type : arg == 1 ? (long)&none : arg;
		long r = raw_fcntl(p[0], cases[i].cmd, arg);
		tap_ok(r == cases[i].err, "%s gives %ld (%ld)", cases[i].what, cases[i].err, r);
	}

	fcntl(p[0], F_SETSIG, SIG_A);
	fcntl(p[0], F_SETSIG, 0);
	tap_ok(fcntl(p[0], F_GETSIG) == 0, "F_SETSIG 0 restores the plain signal");

	ex.type = F_OWNER_TID;
	ex.pid = gettid_();
	struct f_owner_ex back = {-1, -1};
	int step = 0;
	if (fcntl(p[0], F_SETOWN_EX, &ex) == 0 && fcntl(p[0], F_GETOWN_EX, &back) == 0 &&
	    back.type == F_OWNER_TID && back.pid == ex.pid)
		step = 1;
	fcntl(p[0], F_SETOWN, -getpgrp());
	if (step == 1 && raw_fcntl(p[0], F_GETOWN, 0) == -getpgrp() && fcntl(p[0], F_GETOWN_EX, &back) == 0 &&
	    back.type == F_OWNER_PGRP && back.pid == getpgrp())
		step = 2;
	fcntl(p[0], F_SETOWN, 0);
	if (step == 2 && raw_fcntl(p[0], F_GETOWN, 0) == 0)
		step = 3;
	uint32_t ids[2] = {7, 7};
	if (step == 3 && raw_fcntl(p[0], F_GETOWNER_UIDS, (long)ids) == 0 && ids[0] == getuid() &&
	    ids[1] == geteuid())
		step = 4;
	tap_ok(step == 4, "owner round trips: thread record, negative group, clearing, owner ids (%d steps, pgrp %d)",
	       step, (int)getpgrp());
	close(p[0]);
	close(p[1]);
}

static int to_thread[2], from_thread[2];

static void *owner_thread(void *arg)
{
	siginfo_t si;
	pid_t tid = gettid_();
	char c;
	int got;

	(void)arg;
	(void)!write(from_thread[1], &tid, sizeof(tid));
	(void)!read(to_thread[0], &c, 1);
	got = pending(SIGIO) && take(SIGIO, &si, 0) == 0;
	(void)!write(from_thread[1], &got, sizeof(got));
	return NULL;
}

// F_SETOWN_EX to one thread: the signal is pending for that thread only.
static void test_thread_owner(void)
{
	struct f_owner_ex ex = {F_OWNER_TID, 0};
	int main_saw = 1, thread_got = 0;
	pthread_t t;
	char c = 'x';
	int p[2];

	if (pipe(to_thread) || pipe(from_thread) || async_pipe(p) ||
	    pthread_create(&t, NULL, owner_thread, NULL)) {
		tap_ok(0, "thread owner: setup (errno %d)", errno);
		return;
	}
	if (read(from_thread[0], &ex.pid, sizeof(ex.pid)) == sizeof(ex.pid) && ex.pid != gettid_() &&
	    fcntl(p[0], F_SETOWN_EX, &ex) == 0) {
		(void)!write(p[1], &c, 1);
		main_saw = pending(SIGIO);
	}
	(void)!write(to_thread[1], &c, 1);
	(void)!read(from_thread[0], &thread_got, sizeof(thread_got));
	pthread_join(t, NULL);
	tap_ok(!main_saw && thread_got, "F_SETOWN_EX to a thread signals that thread alone (main %d, thread %d)",
	       main_saw, thread_got);
	close(p[0]);
	close(p[1]);
	close(to_thread[0]);
	close(to_thread[1]);
	close(from_thread[0]);
	close(from_thread[1]);
}

// A negative owner is a process group: its member gets the signal, the
// caller (outside the group) does not; once the group is gone F_GETOWN
// gives 0.
static void test_group_owner(void)
{
	int p[2], ready[2], status = -1;
	long own = 0;
	pid_t child;
	char c = 'x';

	if (pipe(ready) || async_pipe(p)) {
		tap_ok(0, "group owner: setup (errno %d)", errno);
		return;
	}
	child = fork();
	if (child == 0) {
		siginfo_t si;

		setpgid(0, 0);
		(void)!write(ready[1], &c, 1);
		_exit(take(SIGIO, &si, 5000) == 0 && si.si_signo == SIGIO ? 0 : 1);
	}
	(void)!read(ready[0], &c, 1);
	if (fcntl(p[0], F_SETOWN, -child) == 0) {
		own = raw_fcntl(p[0], F_GETOWN, 0);
		(void)!write(p[1], &c, 1);
	}
	waitpid(child, &status, 0);
	tap_ok(own == -child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !pending(SIGIO),
	       "F_SETOWN -pgrp signals the group's member only (F_GETOWN %ld, status %#x)", own, status);
	tap_ok(raw_fcntl(p[0], F_GETOWN, 0) == 0, "F_GETOWN gives 0 once the group has no member");
	close(p[0]);
	close(p[1]);
	close(ready[0]);
	close(ready[1]);
}

static int open_pty(int *slave)
{
	char name[32];
	unsigned int n;
	int unlock = 0, master;

	master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
	if (master < 0)
		return -1;
	if (ioctl(master, (int)TTYIO_SET_PTY_LOCK, &unlock) || ioctl(master, (int)TTYIO_GET_PTY_INDEX, &n)) {
		close(master);
		return -1;
	}
	snprintf(name, sizeof(name), "/dev/pts/%u", n);
	*slave = open(name, O_RDWR | O_NOCTTY);
	if (*slave < 0) {
		close(master);
		return -1;
	}
	return master;
}

// A pty master with O_ASYNC: the caller becomes its owner, output of the
// slave arrives as the chosen signal with POLL_IN; a slave with O_ASYNC
// leaves the list when the master's close hangs it up.
static void test_pty(void)
{
	siginfo_t si;
	int master, slave, got = 0;

	master = open_pty(&slave);
	if (master < 0) {
		tap_ok(0, "pty: open (errno %d)", errno);
		tap_ok(0, "pty: open");
		tap_ok(0, "pty: open");
		return;
	}
	tap_ok(set_async(master, 1) == 0 && raw_fcntl(master, F_GETOWN, 0) == getpid(),
	       "O_ASYNC on a pty master makes the caller its owner");
	fcntl(master, F_SETSIG, SIG_A);
	(void)!write(slave, "x", 1);
	// Input reaches the master from the flip-buffer work, so wait; a
	// write-room notice may come too.
	for (int i = 0; i < 4 && !got; i++) {
		memset(&si, 0, sizeof(si));
		if (take(SIG_A, &si, 5000))
			break;
		got = si.si_code == POLL_IN && si.si_fd == master && si.si_band == (POLLIN | POLLRDNORM);
	}
	tap_ok(got, "output of the slave signals the O_ASYNC master with POLL_IN (fd %d code %d)", si.si_fd,
	       si.si_code);
	set_async(master, 0);
	while (take(SIG_A, &si, 0) == 0)
		;

	set_async(slave, 1);
	int before = fcntl(slave, F_GETFL) & O_ASYNC;
	close(master);
	tap_ok(before && !(fcntl(slave, F_GETFL) & O_ASYNC), "hangup takes the slave off its notification list");
	close(slave);
}

// The random devices keep a notification list: O_ASYNC sticks and clears.
static void test_random(void)
{
	int fd = open("/dev/urandom", O_RDONLY);

	if (fd < 0 && mknod("/dev/urandom", S_IFCHR | 0666, makedev(1, 9)) == 0)
		fd = open("/dev/urandom", O_RDONLY);
	int on = fd >= 0 && set_async(fd, 1) == 0 && (fcntl(fd, F_GETFL) & O_ASYNC);
	int off = fd >= 0 && set_async(fd, 0) == 0 && !(fcntl(fd, F_GETFL) & O_ASYNC);
	tap_ok(on && off, "O_ASYNC on /dev/urandom is kept and cleared (%d %d)", on, off);
	if (fd >= 0)
		close(fd);
}

int main(void)
{
	sigset_t set;

	sigemptyset(&set);
	sigaddset(&set, SIGIO);
	sigaddset(&set, SIG_A);
	sigaddset(&set, SIGUSR1);
	sigaddset(&set, SIGBUS);
	sigprocmask(SIG_BLOCK, &set, NULL);

	// A group of our own: the one inherited from init may be group 0.
	setpgid(0, 0);
	mkdir("/dev/pts", 0755);
	mount("devpts", "/dev/pts", "devpts", 0, "ptmxmode=0666");

	tap_plan(7 + 10 + 1 + 2 + 3 + 1);
	test_pipe_signals();
	test_owner_calls();
	test_thread_owner();
	test_group_owner();
	test_pty();
	test_random();
	return tap_done();
}
