// Timer descriptors: one-shot and periodic expirations, the remaining
// time, absolute times in the past, the set-ticks request, cancellation
// when the real-time clock is set, poll and select readiness, the
// argument errors and fdinfo. Time bounds are lower bounds only.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <uapi/orvek/timerfd.h>

#include "tap.h"

#define TRY(call) ({ long r_ = (long)(call); r_ < 0 ? -(long)errno : r_; })
#define MS 1000000LL

struct its {
	int64_t int_sec, int_nsec, val_sec, val_nsec;
};

static int tfd(int clock, int flags)
{
	return (int)syscall(SYS_timerfd_create, clock, flags);
}

static long arm(int fd, int flags, int64_t value_ns, int64_t interval_ns, struct its *old)
{
	struct its t = {interval_ns / 1000000000, interval_ns % 1000000000, value_ns / 1000000000,
			value_ns % 1000000000};

	return syscall(SYS_timerfd_settime, fd, flags, &t, old);
}

static int64_t remaining(int fd, int64_t *interval)
{
	struct its t;

	if (syscall(SYS_timerfd_gettime, fd, &t))
		return -1;
	if (interval)
		*interval = t.int_sec * 1000000000 + t.int_nsec;
	return t.val_sec * 1000000000 + t.val_nsec;
}

static uint64_t take(int fd)
{
	uint64_t v = 0;

	if (read(fd, &v, sizeof(v)) != sizeof(v))
		return 0;
	return v;
}

static int readable(int fd)
{
	struct pollfd p = {.fd = fd, .events = POLLIN};

	return poll(&p, 1, 0) == 1 && p.revents == POLLIN;
}

static int64_t now_ns(int clock)
{
	struct timespec ts;

	clock_gettime(clock, &ts);
	return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void one_shot(void)
{
	static const struct {
		int clock;
		const char *name;
	} clocks[] = {{CLOCK_MONOTONIC, "monotonic"}, {CLOCK_REALTIME, "real-time"}, {CLOCK_BOOTTIME, "boot-time"}};

	for (unsigned i = 0; i < sizeof(clocks) / sizeof(clocks[0]); i++) {
		int fd = tfd(clocks[i].clock, 0);
		int64_t start = now_ns(CLOCK_MONOTONIC);

		arm(fd, 0, 20 * MS, 0, NULL);
		uint64_t n = take(fd);
		int64_t waited = now_ns(CLOCK_MONOTONIC) - start;
		fcntl(fd, F_SETFL, O_NONBLOCK);
		uint64_t again;
		long second = TRY(read(fd, &again, sizeof(again)));
		tap_ok(n == 1 && waited >= 20 * MS && second == -EAGAIN && remaining(fd, NULL) == 0,
		       "%s one-shot: a read returns 1 no earlier than armed, the next would block", clocks[i].name);
		close(fd);
	}
}

static void periodic(void)
{
	int fd = tfd(CLOCK_MONOTONIC, 0);
	int64_t interval;

	arm(fd, 0, 10 * MS, 10 * MS, NULL);
	usleep(100000);
	uint64_t n = take(fd);
	int64_t left = remaining(fd, &interval);
	tap_ok(n >= 10 && left >= 0 && left <= 10 * MS && interval == 10 * MS,
	       "a 10 ms period left unread for 100 ms counts at least 10 (%llu) and keeps its phase",
	       (unsigned long long)n);
	uint64_t next = take(fd);
	tap_ok(next >= 1, "the next read waits for the next period (%llu)", (unsigned long long)next);
	close(fd);
}

static void gettime_and_disarm(void)
{
	int fd = tfd(CLOCK_MONOTONIC, TFD_NONBLOCK);
	struct its old;
	int64_t interval = -1;

	arm(fd, 0, 10000 * MS, 0, NULL);
	int64_t left = remaining(fd, &interval);
	tap_ok(left > 0 && left <= 10000 * MS && interval == 0, "gettime reports the time left of a 10 s timer");
	long r = arm(fd, 0, 0, 0, &old);
	tap_ok(r == 0 && old.val_sec * 1000000000 + old.val_nsec > 0 && old.val_sec < 10 && remaining(fd, NULL) == 0 &&
		       !readable(fd),
	       "a zero value disarms it; settime returns the old value");
	close(fd);
}

static void absolute_past(void)
{
	static const int clocks[] = {CLOCK_MONOTONIC, CLOCK_REALTIME};

	for (unsigned i = 0; i < 2; i++) {
		int fd = tfd(clocks[i], 0);
		long r = arm(fd, TFD_TIMER_ABSTIME, 1000000000, 0, NULL);
		uint64_t n = take(fd);
		tap_ok(r == 0 && n == 1, "an absolute time in the past on clock %d fires at once", clocks[i]);
		close(fd);
	}
}

static void set_ticks(void)
{
	int fd = tfd(CLOCK_MONOTONIC, TFD_NONBLOCK);
	uint64_t zero = 0, five = 5;

	tap_ok(TRY(ioctl(fd, TFD_IOC_SET_TICKS, &zero)) == -EINVAL && TRY(ioctl(fd, 0x5401, &five)) == -ENOTTY &&
		       TRY(ioctl(fd, TFD_IOC_SET_TICKS, (void *)8)) == -EFAULT,
	       "set-ticks refuses 0 and a bad address; other requests give ENOTTY");
	int before = readable(fd);
	long r = ioctl(fd, TFD_IOC_SET_TICKS, &five);
	fd_set rd;
	struct timeval tv = {0, 0};
	FD_ZERO(&rd);
	FD_SET(fd, &rd);
	int sel = select(fd + 1, &rd, NULL, NULL, &tv);
	tap_ok(r == 0 && !before && readable(fd) && sel == 1 && take(fd) == 5 && !readable(fd),
	       "set-ticks of 5 makes poll and select report readable, and a read returns 5");
	close(fd);
}

static void cancel_on_set(void)
{
	int rt = tfd(CLOCK_REALTIME, 0), mono = tfd(CLOCK_MONOTONIC, TFD_NONBLOCK);
	int64_t far = now_ns(CLOCK_REALTIME) + 3600000 * MS;
	uint64_t v;

	arm(rt, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, far, 0, NULL);
	arm(mono, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, now_ns(CLOCK_MONOTONIC) + 3600000 * MS, 0, NULL);
	pid_t pid = fork();
	if (pid == 0) {
		struct timespec ts;
		usleep(20000);
		clock_gettime(CLOCK_REALTIME, &ts);
		ts.tv_sec += 1;
		_exit(clock_settime(CLOCK_REALTIME, &ts) ? 1 : 0);
	}
	long r = TRY(read(rt, &v, sizeof(v)));
	int status;
	waitpid(pid, &status, 0);
	tap_ok(WIFEXITED(status) && WEXITSTATUS(status) == 0 && r == -ECANCELED,
	       "setting the clock ends a blocked read of a cancel-on-set timer with ECANCELED (%ld)", r);
	tap_ok(!readable(mono) && TRY(read(mono, &v, sizeof(v))) == -EAGAIN,
	       "the same flags on the monotonic clock arm without cancellation");
	tap_ok(arm(rt, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, far, 0, NULL) == 0 && !readable(rt),
	       "the notice is consumed: the next settime succeeds");
	close(rt);
	close(mono);
}

static void argument_errors(void)
{
	int fd = tfd(CLOCK_MONOTONIC, 0), efd = (int)syscall(SYS_eventfd2, 0, 0);
	struct its bad_nsec = {0, 0, 1, 1000000000}, neg_sec = {0, 0, -1, 0}, bad_interval = {0, -1, 1, 0}, ok = {0, 0, 1, 0},
		   out;
	char small[7];
	struct {
		const char *what;
		long ret;
		long err;
	} cases[] = {
		{"create on clock 4", TRY(tfd(4, 0)), -EINVAL},
		{"create with flag 1", TRY(tfd(CLOCK_MONOTONIC, 1)), -EINVAL},
		{"settime flags 4", TRY(syscall(SYS_timerfd_settime, fd, 4, &ok, NULL)), -EINVAL},
		{"nanoseconds 1000000000", TRY(syscall(SYS_timerfd_settime, fd, 0, &bad_nsec, NULL)), -EINVAL},
		{"negative seconds", TRY(syscall(SYS_timerfd_settime, fd, 0, &neg_sec, NULL)), -EINVAL},
		{"negative interval nanoseconds", TRY(syscall(SYS_timerfd_settime, fd, 0, &bad_interval, NULL)), -EINVAL},
		{"unreadable value", TRY(syscall(SYS_timerfd_settime, fd, 0, (void *)8, NULL)), -EFAULT},
		{"settime on an eventfd", TRY(syscall(SYS_timerfd_settime, efd, 0, &ok, NULL)), -EINVAL},
		{"settime on a closed descriptor", TRY(syscall(SYS_timerfd_settime, 900, 0, &ok, NULL)), -EBADF},
		{"gettime on an eventfd", TRY(syscall(SYS_timerfd_gettime, efd, &out)), -EINVAL},
		{"gettime to a bad address", TRY(syscall(SYS_timerfd_gettime, fd, (void *)8)), -EFAULT},
		{"read into 7 bytes", TRY(read(fd, small, sizeof(small))), -EINVAL},
	};

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		tap_ok(cases[i].ret == cases[i].err, "%s: %ld", cases[i].what, cases[i].ret);

	int a = tfd(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
	tap_ok((fcntl(a, F_GETFD) & FD_CLOEXEC) && (fcntl(a, F_GETFL) & O_NONBLOCK) && !(fcntl(fd, F_GETFD) & FD_CLOEXEC),
	       "close-on-exec and non-blocking follow the flags");
	close(a);

	// Without the wake-alarm capability the alarm clocks are refused.
	pid_t pid = fork();
	if (pid == 0) {
		if (setuid(65534))
			_exit(2);
		_exit(TRY(tfd(CLOCK_REALTIME_ALARM, 0)) == -EPERM && TRY(tfd(CLOCK_BOOTTIME_ALARM, 0)) == -EPERM ? 0 : 1);
	}
	int status;
	waitpid(pid, &status, 0);
	tap_ok(WIFEXITED(status) && WEXITSTATUS(status) == 0, "alarm clocks without the wake-alarm capability: EPERM");
	close(fd);
	close(efd);
}

static void fdinfo(void)
{
	int fd = tfd(CLOCK_MONOTONIC, 0);
	uint64_t three = 3;
	char path[64], buf[512] = {0};

	arm(fd, TFD_TIMER_ABSTIME, now_ns(CLOCK_MONOTONIC) + 3600000 * MS, 2500 * MS, NULL);
	ioctl(fd, TFD_IOC_SET_TICKS, &three);
	snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", fd);
	int pf = open(path, O_RDONLY);
	long n = pf >= 0 ? read(pf, buf, sizeof(buf) - 1) : -1;
	tap_ok(n > 0 && strstr(buf, "clockid: 1\nticks: 3\nsettime flags: 01\nit_value: (") &&
		       strstr(buf, "it_interval: (2, 500000000)\n"),
	       "fdinfo shows clock, ticks, flags in octal, value and interval");
	if (pf >= 0)
		close(pf);
	close(fd);
}

int main(void)
{
	tap_plan(29);
	one_shot();
	periodic();
	gettime_and_disarm();
	absolute_past();
	set_ticks();
	cancel_on_set();
	argument_errors();
	fdinfo();
	return tap_done();
}
