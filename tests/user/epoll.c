// epoll over pipes: level, edge and one-shot reporting, the control
// errors, timeouts, the temporary signal mask, removal on close, nesting
// with its loop and depth limits, fdinfo, the watch limit and a wake-up
// from another process.
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <uapi/orvek/capability.h>
#include <uapi/orvek/eventpoll.h>

#include "tap.h"

#ifndef SYS_epoll_pwait2
#define SYS_epoll_pwait2 441
#endif

static int ep_create1(int flags)
{
	return (int)syscall(SYS_epoll_create1, flags);
}

static int ep_ctl(int epfd, int op, int fd, unsigned int events, unsigned long long data)
{
	struct epoll_event ev = {.events = events, .data = data};

	return (int)syscall(SYS_epoll_ctl, epfd, op, fd, &ev);
}

static int ep_wait(int epfd, struct epoll_event *evs, int max, int timeout)
{
	return (int)syscall(SYS_epoll_wait, epfd, evs, max, timeout);
}

// How many events a zero-timeout wait reports, -1 on error.
static int ready(int epfd)
{
	struct epoll_event evs[8];

	return ep_wait(epfd, evs, 8, 0);
}

static long now_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void drain(int fd)
{
	char buf[256];

	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
	while (read(fd, buf, sizeof(buf)) > 0)
		;
}

// Creation: flags, close-on-exec, the anonymous file behind it.
static void creation(void)
{
	struct stat a, b;
	char link[64], path[64];
	int e1, e2, n;

	errno = 0;
	tap_ok(syscall(SYS_epoll_create, 0) == -1 && errno == EINVAL, "epoll_create(0) gives EINVAL");
	errno = 0;
	tap_ok(ep_create1(1) == -1 && errno == EINVAL, "epoll_create1 with an unknown flag gives EINVAL");

	e1 = ep_create1(EP_CLOEXEC);
	e2 = (int)syscall(SYS_epoll_create, 1);
	tap_ok(e1 >= 0 && (fcntl(e1, F_GETFD) & FD_CLOEXEC) && !(fcntl(e2, F_GETFD) & FD_CLOEXEC),
	       "close-on-exec follows the flag");
	snprintf(path, sizeof(path), "/proc/self/fd/%d", e1);
	n = (int)readlink(path, link, sizeof(link) - 1);
	link[n > 0 ? n : 0] = 0;
	tap_ok(!strcmp(link, "anon_inode:[eventpoll]"), "the descriptor links to anon_inode:[eventpoll] (%s)", link);
	tap_ok(!fstat(e1, &a) && !fstat(e2, &b) && a.st_ino == b.st_ino, "instances share the anonymous inode");
	close(e1);
	close(e2);
}

// epoll_ctl errors, one row per case.
static void ctl_errors(void)
{
	int ep = ep_create1(0), ep2 = ep_create1(0), exl = ep_create1(0), p[2];
	int reg = open("/tmp/epoll-regular", O_CREAT | O_RDWR, 0600);

	if (pipe(p) || reg < 0) {
		tap_ok(0, "set-up of the control cases");
		return;
	}
	ep_ctl(ep, EP_CTL_ADD, p[0], POLLIN, 1);
	ep_ctl(exl, EP_CTL_ADD, p[0], POLLIN | EP_EXCLUSIVE, 1);
	ep_ctl(ep2, EP_CTL_ADD, ep, POLLIN, 0);

	struct {
		const char *what;
		int epfd, op, fd;
		unsigned int events;
		int err;
	} cases[] = {
		{"bad instance descriptor", 999, EP_CTL_ADD, p[0], POLLIN, EBADF},
		{"bad target descriptor", ep, EP_CTL_ADD, 999, POLLIN, EBADF},
		{"adding an existing item", ep, EP_CTL_ADD, p[0], POLLIN, EEXIST},
		{"deleting a missing item", ep, EP_CTL_DEL, p[1], 0, ENOENT},
		{"modifying a missing item", ep, EP_CTL_MOD, p[1], POLLOUT, ENOENT},
		{"adding an instance to itself", ep, EP_CTL_ADD, ep, POLLIN, EINVAL},
		{"an unknown operation", ep, 4, p[1], POLLOUT, EINVAL},
		{"an instance that is no epoll file", p[0], EP_CTL_ADD, p[1], POLLOUT, EINVAL},
		{"exclusive with MOD", ep, EP_CTL_MOD, p[0], POLLIN | EP_EXCLUSIVE, EINVAL},
		{"exclusive on an epoll target", ep2, EP_CTL_ADD, exl, POLLIN | EP_EXCLUSIVE, EINVAL},
		{"exclusive with one-shot", ep, EP_CTL_ADD, p[1], POLLOUT | EP_EXCLUSIVE | EP_ONE_SHOT, EINVAL},
		{"modifying an exclusive item", exl, EP_CTL_MOD, p[0], POLLIN, EINVAL},
		{"a two-instance loop", ep, EP_CTL_ADD, ep2, POLLIN, ELOOP},
		{"a regular file without poll", ep, EP_CTL_ADD, reg, POLLIN, EPERM},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		errno = 0;
		int r = ep_ctl(cases[i].epfd, cases[i].op, cases[i].fd, cases[i].events, 0);

		tap_ok(r == -1 && errno == cases[i].err, "epoll_ctl: %s gives %s (got %d, %s)", cases[i].what,
		       strerror(cases[i].err), r, strerror(errno));
	}
	errno = 0;
	tap_ok(syscall(SYS_epoll_ctl, ep, EP_CTL_ADD, p[1], (void *)8) == -1 && errno == EFAULT,
	       "epoll_ctl: an unreadable event gives EFAULT");
	tap_ok(ep_ctl(ep, EP_CTL_ADD, p[1], POLLOUT | EP_WAKE_UP, 2) == 0 && ready(ep) == 1,
	       "a wake-lock item is accepted and reports");

	struct epoll_event ev;
	errno = 0;
	tap_ok(ep_wait(ep, &ev, 0, 0) == -1 && errno == EINVAL, "epoll_wait with maxevents 0 gives EINVAL");
	errno = 0;
	tap_ok(ep_wait(ep, (struct epoll_event *)8, 1, 0) == -1 && errno == EFAULT,
	       "epoll_wait into an unwritable array gives EFAULT");
	errno = 0;
	tap_ok(ep_wait(p[0], &ev, 1, 0) == -1 && errno == EINVAL, "epoll_wait on a pipe gives EINVAL");

	close(reg);
	unlink("/tmp/epoll-regular");
	close(p[0]);
	close(p[1]);
	close(ep);
	close(ep2);
	close(exl);
}

// Level, edge and one-shot items over a pipe.
static void triggering(void)
{
	static const struct {
		const char *what;
		unsigned int flags;
		int again;  // reported by a second wait without new data
		int after;  // reported after more data arrives
	} modes[] = {
		{"level-triggered", 0, 1, 1},
		{"edge-triggered", EP_EDGE_TRIGGERED, 0, 1},
		{"one-shot", EP_ONE_SHOT, 0, 0},
	};
	for (unsigned i = 0; i < sizeof(modes) / sizeof(modes[0]); i++) {
		struct epoll_event ev = {0};
		int ep = ep_create1(0), p[2];

		if (pipe(p))
			return;
		ep_ctl(ep, EP_CTL_ADD, p[0], POLLIN | modes[i].flags, 0x1122334455667788ULL);
		int before = ready(ep);
		(void)!write(p[1], "x", 1);
		int first = ep_wait(ep, &ev, 1, 0);
		int again = ready(ep);
		(void)!write(p[1], "y", 1);
		int after = ready(ep);
		tap_ok(before == 0 && first == 1 && ev.events == POLLIN && ev.data == 0x1122334455667788ULL &&
			       again == modes[i].again && after == modes[i].after,
		       "%s: %d %d(%#x) %d %d", modes[i].what, before, first, ev.events, again, after);
		if (modes[i].flags & EP_ONE_SHOT)
			tap_ok(ep_ctl(ep, EP_CTL_MOD, p[0], POLLIN | EP_ONE_SHOT, 0) == 0 && ready(ep) == 1 &&
				       ready(ep) == 0,
			       "one-shot: re-armed by MOD, once more");
		drain(p[0]);
		if (!(modes[i].flags & EP_ONE_SHOT))
			tap_ok(ready(ep) == 0, "%s: a drained pipe reports nothing", modes[i].what);
		close(p[0]);
		close(p[1]);
		close(ep);
	}

	// Hang-up is reported although only POLLOUT was asked for.
	struct epoll_event ev = {0};
	int ep = ep_create1(0), p[2];

	if (pipe(p))
		return;
	ep_ctl(ep, EP_CTL_ADD, p[0], POLLOUT, 0);
	int quiet = ready(ep);
	close(p[1]);
	tap_ok(quiet == 0 && ep_wait(ep, &ev, 1, 0) == 1 && (ev.events & POLLHUP),
	       "hang-up is reported unasked (%#x)", ev.events);
	close(p[0]);
	close(ep);
}

// Timeouts of epoll_wait and epoll_pwait2.
static void timeouts(void)
{
	struct epoll_event ev;
	struct timespec ts = {0, 30 * 1000000};
	int ep = ep_create1(0), p[2];
	long t0;

	if (pipe(p))
		return;
	ep_ctl(ep, EP_CTL_ADD, p[0], POLLIN, 0);
	t0 = now_ms();
	int r0 = ep_wait(ep, &ev, 1, 0);
	tap_ok(r0 == 0, "timeout 0 returns at once with nothing");
	t0 = now_ms();
	int r1 = ep_wait(ep, &ev, 1, 50);
	long waited = now_ms() - t0;
	tap_ok(r1 == 0 && waited >= 50, "timeout 50 ms returns 0 no earlier (%ld ms)", waited);
	t0 = now_ms();
	int r2 = (int)syscall(SYS_epoll_pwait2, ep, &ev, 1, &ts, NULL, 8);
	waited = now_ms() - t0;
	tap_ok(r2 == 0 && waited >= 30, "epoll_pwait2 with 30 ms returns 0 no earlier (%ld ms)", waited);
	struct timespec bad = {0, 1000000000};
	errno = 0;
	tap_ok(syscall(SYS_epoll_pwait2, ep, &ev, 1, &bad, NULL, 8) == -1 && errno == EINVAL,
	       "epoll_pwait2 with a bad timespec gives EINVAL");
	(void)!write(p[1], "x", 1);
	tap_ok(syscall(SYS_epoll_pwait2, ep, &ev, 1, NULL, NULL, 8) == 1, "epoll_pwait2 without a timeout reports");
	close(p[0]);
	close(p[1]);
	close(ep);
}

static volatile sig_atomic_t got_usr1;

static void on_usr1(int sig)
{
	(void)sig;
	got_usr1 = 1;
}

// epoll_pwait installs its mask for the wait only.
static void signal_mask(void)
{
	struct epoll_event ev;
	struct sigaction sa;
	sigset_t block, open, now;
	int ep = ep_create1(0), p[2];

	if (pipe(p))
		return;
	ep_ctl(ep, EP_CTL_ADD, p[0], POLLIN, 0);
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_usr1;
	sigaction(SIGUSR1, &sa, NULL);
	sigemptyset(&block);
	sigaddset(&block, SIGUSR1);
	sigprocmask(SIG_BLOCK, &block, NULL);
	raise(SIGUSR1);

	int r = (int)syscall(SYS_epoll_pwait, ep, &ev, 1, 0, &block, 8);
	tap_ok(r == 0 && !got_usr1, "a mask that keeps the signal blocked lets the wait run");

	sigemptyset(&open);
	errno = 0;
	r = (int)syscall(SYS_epoll_pwait, ep, &ev, 1, -1, &open, 8);
	int err = errno;
	sigprocmask(SIG_SETMASK, NULL, &now);
	tap_ok(r == -1 && err == EINTR && got_usr1 && sigismember(&now, SIGUSR1),
	       "a mask that opens the signal interrupts the wait, and the old mask is back");
	errno = 0;
	tap_ok(syscall(SYS_epoll_pwait, ep, &ev, 1, 0, &open, 4) == -1 && errno == EINVAL,
	       "a wrong mask size gives EINVAL");
	sigprocmask(SIG_UNBLOCK, &block, NULL);
	close(p[0]);
	close(p[1]);
	close(ep);
}

static char fdinfo_buf[2048];

// Lines of the instance's fdinfo that describe items; the text stays in
// fdinfo_buf.
static int fdinfo_items(int ep, unsigned int *events, unsigned long long *data)
{
	char path[64], *buf = fdinfo_buf;
	int fd, n, count = 0;

	snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", ep);
	fd = open(path, O_RDONLY);
	if (fd < 0)
		return -1;
	n = (int)read(fd, buf, sizeof(fdinfo_buf) - 1);
	close(fd);
	buf[n > 0 ? n : 0] = 0;
	for (char *l = strstr(buf, "tfd:"); l; l = strstr(l + 1, "tfd:")) {
		int tfd;

		if (sscanf(l, "tfd: %d events: %x data: %llx", &tfd, events, data) == 3)
			count++;
	}
	return count;
}

// Closing: an item lives as long as its file, not its descriptor.
static void closing(void)
{
	struct epoll_event ev = {0};
	unsigned int events = 0;
	unsigned long long data = 0;
	int ep = ep_create1(0), p[2], q[2], d;

	if (pipe(p) || pipe(q))
		return;
	tap_ok(fdinfo_items(ep, &events, &data) == 0, "fdinfo of an empty instance lists nothing");
	ep_ctl(ep, EP_CTL_ADD, p[0], POLLIN, 0xabc);
	int items = fdinfo_items(ep, &events, &data);
	char want[128];
	snprintf(want, sizeof(want), "tfd: %8d events: %8x data: %16llx  pos:0 ino:", p[0], POLLIN | POLLERR | POLLHUP,
		 0xabcULL);
	tap_ok(items == 1 && events == (POLLIN | POLLERR | POLLHUP) && data == 0xabc && strstr(fdinfo_buf, want),
	       "fdinfo lists the item with its mask and cookie");
	close(p[0]);
	(void)!write(p[1], "x", 1);
	tap_ok(fdinfo_items(ep, &events, &data) == 0 && ready(ep) == 0, "closing the watched file drops the item");

	d = dup(q[0]);
	ep_ctl(ep, EP_CTL_ADD, q[0], POLLIN, 1);
	ep_ctl(ep, EP_CTL_ADD, d, POLLIN, 2);
	close(q[0]);
	(void)!write(q[1], "x", 1);
	int n = ep_wait(ep, &ev, 1, 0);
	tap_ok(fdinfo_items(ep, &events, &data) == 2 && n == 1,
	       "a dup keeps the file open: both items stay and report");
	close(d);
	tap_ok(fdinfo_items(ep, &events, &data) == 0, "the last descriptor's close drops both");
	close(p[1]);
	close(q[1]);
	close(ep);
}

// Instances watching instances.
static void nesting(void)
{
	struct epoll_event ev = {0};
	int inner = ep_create1(0), outer = ep_create1(0), p[2];

	if (pipe(p))
		return;
	ep_ctl(inner, EP_CTL_ADD, p[0], POLLIN, 0);
	ep_ctl(outer, EP_CTL_ADD, inner, POLLIN, 77);
	int quiet = ready(outer);
	(void)!write(p[1], "x", 1);
	int r = ep_wait(outer, &ev, 1, 1000);
	tap_ok(quiet == 0 && r == 1 && ev.data == 77 && ev.events == POLLIN, "an outer instance reports the inner one");
	struct pollfd pfd = {inner, POLLIN, 0};
	tap_ok(syscall(SYS_poll, &pfd, 1, 0) == 1 && (pfd.revents & POLLIN), "poll sees a ready instance");
	drain(p[0]);
	tap_ok(ready(outer) == 0, "a drained inner instance makes the outer quiet");
	close(outer);
	close(inner);

	// A chain of five instances, each watching the next, is the limit.
	int chain[6], ok = 1;

	for (int i = 0; i < 6; i++)
		chain[i] = ep_create1(0);
	ep_ctl(chain[4], EP_CTL_ADD, p[0], POLLIN, 0);
	for (int i = 3; i >= 0; i--)
		ok &= ep_ctl(chain[i], EP_CTL_ADD, chain[i + 1], POLLIN, 0) == 0;
	errno = 0;
	int sixth = ep_ctl(chain[5], EP_CTL_ADD, chain[0], POLLIN, 0);
	tap_ok(ok && sixth == -1 && errno == ELOOP, "five nested instances are accepted, a sixth gives ELOOP");
	// Also from the other end: the new link is at the bottom.
	int bottom = ep_create1(0);
	errno = 0;
	tap_ok(ep_ctl(chain[4], EP_CTL_ADD, bottom, POLLIN, 0) == -1 && errno == ELOOP,
	       "a sixth level added below gives ELOOP");
	(void)!write(p[1], "x", 1);
	tap_ok(ready(chain[0]) == 1, "a readable pipe wakes through five levels");
	for (int i = 0; i < 6; i++)
		close(chain[i]);
	close(bottom);
	close(p[0]);
	close(p[1]);
}

static int write_sysctl(const char *path, const char *val)
{
	int fd = open(path, O_WRONLY);
	int ok = fd >= 0 && write(fd, val, strlen(val)) == (ssize_t)strlen(val);

	if (fd >= 0)
		close(fd);
	return ok ? 0 : -1;
}

// fs/epoll/max_user_watches bounds the items of one user.
static void watch_limit(void)
{
	const char *path = "/proc/sys/fs/epoll/max_user_watches";
	char old[32] = "";
	int fd = open(path, O_RDONLY), ep = ep_create1(0), p[2];
	ssize_t n = fd >= 0 ? read(fd, old, sizeof(old) - 1) : -1;

	if (fd >= 0)
		close(fd);
	if (n <= 0 || pipe(p)) {
		tap_ok(0, "max_user_watches is readable (%s)", strerror(errno));
		return;
	}
	old[n] = 0;
	int set = write_sysctl(path, "2\n");
	int a = ep_ctl(ep, EP_CTL_ADD, p[0], POLLIN, 0);
	int b = ep_ctl(ep, EP_CTL_ADD, p[1], POLLOUT, 0);
	errno = 0;
	int c = ep_ctl(ep, EP_CTL_ADD, 0, POLLIN, 0);
	int err = errno;
	write_sysctl(path, old);
	tap_ok(atol(old) > 0 && set == 0 && a == 0 && b == 0 && c == -1 && err == ENOSPC,
	       "the third watch over a limit of two gives ENOSPC (default %ld)", atol(old));
	close(p[0]);
	close(p[1]);
	close(ep);
}

// Without CAP_BLOCK_SUSPEND the wake-lock bit is dropped, not refused.
static void wake_lock_unprivileged(void)
{
	int ep = ep_create1(0), p[2], status = -1;
	unsigned int events = 0;
	unsigned long long data;

	if (pipe(p))
		return;
	ep_ctl(ep, EP_CTL_ADD, p[0], POLLIN | EP_WAKE_UP, 0);
	int kept = fdinfo_items(ep, &events, &data) == 1 && (events & EP_WAKE_UP);
	pid_t pid = fork();
	if (pid == 0) {
		struct __user_cap_header_struct hdr = {_ORVEK_CAPABILITY_VERSION_3, 0};
		struct __user_cap_data_struct caps[2];
		int e = ep_create1(0);

		if (syscall(SYS_capget, &hdr, caps))
			_exit(2);
		caps[CAP_BLOCK_SUSPEND / 32].effective &= ~(1U << (CAP_BLOCK_SUSPEND % 32));
		if (syscall(SYS_capset, &hdr, caps))
			_exit(3);
		if (ep_ctl(e, EP_CTL_ADD, p[0], POLLIN | EP_WAKE_UP, 0))
			_exit(4);
		_exit(fdinfo_items(e, &events, &data) == 1 && !(events & EP_WAKE_UP) ? 0 : 5);
	}
	waitpid(pid, &status, 0);
	tap_ok(kept && WIFEXITED(status) && WEXITSTATUS(status) == 0,
	       "the wake-lock bit stays with CAP_BLOCK_SUSPEND and is dropped without it (%#x)", status);
	close(p[0]);
	close(p[1]);
	close(ep);
}

// One file may reach at most 500 unwatched instances through one level
// of instances.
static void path_limit(void)
{
	enum { N = 501 };
	static int mid[N];
	int top = ep_create1(0), p[2], ok = 1, r = 0, err = 0;

	if (pipe(p))
		return;
	for (int i = 0; i < N; i++) {
		mid[i] = ep_create1(0);
		ok &= mid[i] >= 0 && ep_ctl(mid[i], EP_CTL_ADD, p[0], POLLIN, 0) == 0;
	}
	for (int i = 0; i < N && ok; i++) {
		errno = 0;
		r = ep_ctl(top, EP_CTL_ADD, mid[i], POLLIN, 0);
		err = errno;
		if (i < N - 1)
			ok &= r == 0;
	}
	tap_ok(ok && r == -1 && err == EINVAL, "the 501st wake-up path of depth one gives EINVAL (%d %s)", r,
	       strerror(err));
	for (int i = 0; i < N; i++)
		close(mid[i]);
	close(top);
	close(p[0]);
	close(p[1]);
}

// A waiter blocked without a timeout is woken by another process.
static void cross_process(void)
{
	struct epoll_event ev = {0};
	int ep = ep_create1(0), p[2], status = 0;

	if (pipe(p))
		return;
	ep_ctl(ep, EP_CTL_ADD, p[0], POLLIN | EP_EDGE_TRIGGERED, 5);
	pid_t pid = fork();
	if (pid == 0) {
		usleep(20000);
		(void)!write(p[1], "x", 1);
		_exit(0);
	}
	int r = ep_wait(ep, &ev, 1, -1);
	waitpid(pid, &status, 0);
	tap_ok(r == 1 && ev.data == 5, "a blocked wait is woken by a write from another process");
	close(p[0]);
	close(p[1]);
	close(ep);
}

// The scheduling state letter of a process, from /proc/PID/stat.
static char proc_state(pid_t pid)
{
	char path[64], buf[256], *paren;
	int fd, n;

	snprintf(path, sizeof(path), "/proc/%d/stat", pid);
	fd = open(path, O_RDONLY);
	if (fd < 0)
		return 0;
	n = (int)read(fd, buf, sizeof(buf) - 1);
	close(fd);
	buf[n > 0 ? n : 0] = 0;
	paren = strrchr(buf, ')');
	return paren && paren[1] ? paren[2] : 0;
}

// Two instances watch one pipe exclusively, each with a waiter asleep in
// its own process: one write wakes one of them, the next write the other.
static void exclusive_wakeup(void)
{
	int p[2], ep[2], woken = 0, still = 0, status;
	pid_t pid[2];

	if (pipe(p))
		return;
	for (int i = 0; i < 2; i++) {
		ep[i] = ep_create1(0);
		ep_ctl(ep[i], EP_CTL_ADD, p[0], POLLIN | EP_EXCLUSIVE | EP_EDGE_TRIGGERED, 0);
	}
	for (int i = 0; i < 2; i++) {
		pid[i] = fork();
		if (pid[i] == 0) {
			struct epoll_event ev;

			_exit(ep_wait(ep[i], &ev, 1, -1) == 1 ? 0 : 1);
		}
	}
	// Both waiters must be asleep before the write.
	// The limits only bound a wait for what must happen; a busy host may
	// hold the processes back for a long time.
	for (int tries = 0; tries < 5000 && (proc_state(pid[0]) != 'S' || proc_state(pid[1]) != 'S'); tries++)
		usleep(2000);
	usleep(20000);
	(void)!write(p[1], "x", 1);
	for (int tries = 0; tries < 2000 && !woken; tries++) {
		usleep(5000);
		for (int i = 0; i < 2; i++)
			if (waitpid(pid[i], &status, WNOHANG) == pid[i])
				woken++, pid[i] = 0;
	}
	usleep(50000);
	for (int i = 0; i < 2; i++)
		if (pid[i] && waitpid(pid[i], &status, WNOHANG) == 0)
			still++;
	(void)!write(p[1], "y", 1);
	while (wait(&status) > 0)
		woken += WIFEXITED(status) && WEXITSTATUS(status) == 0;
	tap_ok(still == 1 && woken == 2, "an exclusive wake-up wakes one waiter, the next write the other (%d %d)",
	       still, woken);
	close(ep[0]);
	close(ep[1]);
	close(p[0]);
	close(p[1]);
}

// Writers in several processes; an edge-triggered harvester must see every
// byte without losing a wake-up.
static void many_writers(void)
{
	enum { WRITERS = 4, BYTES = 200 };
	int ep = ep_create1(0), p[WRITERS][2], got = 0, idle = 0;

	for (int w = 0; w < WRITERS; w++) {
		if (pipe(p[w]))
			return;
		fcntl(p[w][0], F_SETFL, O_NONBLOCK);
		ep_ctl(ep, EP_CTL_ADD, p[w][0], POLLIN | EP_EDGE_TRIGGERED, (unsigned long long)w);
		if (fork() == 0) {
			for (int i = 0; i < BYTES; i++) {
				(void)!write(p[w][1], "x", 1);
				if (i % 16 == 0)
					usleep(100);
			}
			_exit(0);
		}
		close(p[w][1]);
	}
	while (got < WRITERS * BYTES && idle < 3) {
		struct epoll_event evs[WRITERS];
		int n = ep_wait(ep, evs, WRITERS, 2000);

		idle = n > 0 ? 0 : idle + 1;
		for (int i = 0; i < n; i++) {
			char buf[64];
			ssize_t r;

			while ((r = read(p[evs[i].data][0], buf, sizeof(buf))) > 0)
				got += (int)r;
		}
	}
	while (wait(NULL) > 0)
		;
	tap_ok(got == WRITERS * BYTES, "an edge-triggered harvester gets every byte of %d writers (%d)", WRITERS, got);
	for (int w = 0; w < WRITERS; w++)
		close(p[w][0]);
	close(ep);
}

static int churn_ep;
static volatile int churn_done;

// Adds, feeds and closes pipes while the main thread harvests.
static void *churn(void *arg)
{
	(void)arg;
	for (int i = 0; i < 300; i++) {
		int p[2];

		if (pipe(p))
			break;
		ep_ctl(churn_ep, EP_CTL_ADD, p[0], POLLIN | (i % 2 ? EP_EDGE_TRIGGERED : 0), (unsigned long long)i);
		(void)!write(p[1], "x", 1);
		if (i % 3 == 0)
			ep_ctl(churn_ep, EP_CTL_DEL, p[0], 0, 0);
		close(p[0]);
		close(p[1]);
	}
	churn_done = 1;
	return NULL;
}

// Watched files closed on one thread while another waits and harvests.
static void close_while_waiting(void)
{
	unsigned int events;
	unsigned long long data;
	pthread_t t;
	long rounds = 0;

	churn_ep = ep_create1(0);
	if (pthread_create(&t, NULL, churn, NULL))
		return;
	for (;;) {
		struct epoll_event evs[8];

		ep_wait(churn_ep, evs, 8, 1);
		rounds++;
		if (churn_done)
			break;
	}
	pthread_join(t, NULL);
	tap_ok(fdinfo_items(churn_ep, &events, &data) == 0 && ready(churn_ep) == 0,
	       "closing watched pipes under a waiting thread leaves nothing behind (%ld waits)", rounds);
	close(churn_ep);
}

int main(void)
{
	signal(SIGPIPE, SIG_IGN);
	tap_plan(57);
	creation();
	ctl_errors();
	triggering();
	timeouts();
	signal_mask();
	closing();
	nesting();
	watch_limit();
	wake_lock_unprivileged();
	path_limit();
	cross_process();
	many_writers();
	exclusive_wakeup();
	close_while_waiting();
	return tap_done();
}
