// ioperm and iopl: argument and capability errors, and what a program may
// then do with port 0x80: allowed ports work, others kill it with SIGSEGV,
// a forked child shares the parent's ports, dropping them takes effect at
// once, and an unprivileged user may lower but not raise its permissions.
#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

#define TRY(call) ({ long r_ = (long)(call); r_ < 0 ? -(long)errno : r_; })
#define ARRAY_LEN(a) (sizeof(a) / sizeof((a)[0]))
#define PORT 0x80

static long ioperm_(unsigned long from, unsigned long num, int on)
{
	return TRY(syscall(SYS_ioperm, from, num, on));
}

static long iopl_(int level)
{
	return TRY(syscall(SYS_iopl, level));
}

static void outb_port(void)
{
	__asm__ volatile("outb %%al, %%dx" : : "a"(0), "d"(PORT));
}

// fn in a child; its wait status.
static int in_child(int (*fn)(void))
{
	int st = 0;
	pid_t pid = fork();

	if (pid == 0)
		_exit(fn());
	waitpid(pid, &st, 0);
	return st;
}

static int killed_by_segv(int st)
{
	return WIFSIGNALED(st) && WTERMSIG(st) == SIGSEGV;
}

static int exited_0(int st)
{
	return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

static int touch_port(void)
{
	outb_port();
	return 0;
}

static int granted_port(void)
{
	if (ioperm_(PORT, 1, 1))
		return 1;
	outb_port();
	return 0;
}

// A grandchild forked while the port is granted can use it; once this
// side drops it, the next access faults.
static int shared_then_dropped(void)
{
	if (ioperm_(PORT, 1, 1))
		return 1;
	if (!exited_0(in_child(touch_port)))
		return 2;
	if (ioperm_(PORT, 1, 0))
		return 3;
	return killed_by_segv(in_child(touch_port)) ? 0 : 4;
}

static int level_3_then_0(void)
{
	if (iopl_(3))
		return 1;
	outb_port();
	if (iopl_(0))
		return 2;
	return killed_by_segv(in_child(touch_port)) ? 0 : 3;
}

// An unprivileged user cannot raise anything, but may lower what it had.
static int unprivileged(void)
{
	if (iopl_(3))
		return 1;
	if (setuid(65534))
		return 2;
	if (ioperm_(PORT, 1, 1) != -EPERM || iopl_(3) != 0 /* unchanged level */)
		return 3;
	if (iopl_(0) || iopl_(3) != -EPERM)
		return 4;
	if (ioperm_(PORT, 1, 0))
		return 5;
	return 0;
}

int main(void)
{
	static const struct {
		const char *name;
		unsigned long from, num;
		int on;
		long want;
	} perms[] = {
		{"ioperm past the last port", 0, 65537, 1, -EINVAL},
		{"ioperm crossing the last port", 65535, 2, 1, -EINVAL},
		{"ioperm with a wrapping range", ~0UL, 2, 1, -EINVAL},
		{"ioperm of no ports", 10, 0, 1, -EINVAL},
		{"ioperm dropping without a bitmap", PORT, 1, 0, 0},
		{"ioperm of the last port", 65535, 1, 1, 0},
		{"ioperm dropping it again", 65535, 1, 0, 0},
	};
	static const struct {
		const char *name;
		int (*fn)(void);
		int (*check)(int);
	} runs[] = {
		{"a port never granted faults", touch_port, killed_by_segv},
		{"a granted port works", granted_port, exited_0},
		{"a forked child shares the ports until they are dropped", shared_then_dropped, exited_0},
		{"level 3 allows every port until level 0", level_3_then_0, exited_0},
		{"an unprivileged user may only lower its permissions", unprivileged, exited_0},
	};

	tap_plan((int)ARRAY_LEN(perms) + 2 + (int)ARRAY_LEN(runs));
	for (size_t i = 0; i < ARRAY_LEN(perms); i++) {
		long r = ioperm_(perms[i].from, perms[i].num, perms[i].on);

		tap_ok(r == perms[i].want, "%s: %ld", perms[i].name, r);
	}
	tap_ok(iopl_(4) == -EINVAL, "iopl above 3");
	tap_ok(iopl_(0) == 0, "iopl to the level it has");
	for (size_t i = 0; i < ARRAY_LEN(runs); i++) {
		int st = in_child(runs[i].fn);

		tap_ok(runs[i].check(st), "%s: status %#x", runs[i].name, st);
	}
	return tap_done();
}
