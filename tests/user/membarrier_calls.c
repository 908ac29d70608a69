// membarrier from a program: the supported-command mask, flag and command
// errors, and the registration rule of the private commands (each variant
// needs its own registration; registering twice is fine), checked again
// with a second thread sharing the address space.
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tap.h"

#define TRY(call) ({ long r_ = (long)(call); r_ < 0 ? -(long)errno : r_; })
#define ARRAY_LEN(a) (sizeof(a) / sizeof((a)[0]))

enum {
	QUERY = 0,
	GLOBAL = 1,
	GLOBAL_EXPEDITED = 2,
	REGISTER_GLOBAL_EXPEDITED = 4,
	PRIVATE_EXPEDITED = 8,
	REGISTER_PRIVATE_EXPEDITED = 16,
	PRIVATE_EXPEDITED_SYNC_CORE = 32,
	REGISTER_PRIVATE_EXPEDITED_SYNC_CORE = 64,
	PRIVATE_EXPEDITED_RSEQ = 128,
	REGISTER_PRIVATE_EXPEDITED_RSEQ = 256,
	FLAG_CPU = 1,
};

static long membarrier(int cmd, unsigned int flags, int cpu)
{
	return TRY(syscall(SYS_membarrier, cmd, flags, cpu));
}

static char stack[65536];

static int sleeper(void *arg)
{
	(void)arg;
	for (;;)
		pause();
	return 0;
}

int main(void)
{
	static const struct {
		const char *name;
		int cmd;
		unsigned int flags;
		int cpu;
		long want;
	} cases[] = {
		{"query", QUERY, 0, 0, 0x1ff},
		{"query with flags 2", QUERY, 2, 0, -EINVAL},
		{"global with the CPU flag", GLOBAL, FLAG_CPU, 0, -EINVAL},
		{"unknown command 3", 3, 0, 0, -EINVAL},
		{"unknown command 512", 512, 0, 0, -EINVAL},
		{"private expedited before registering", PRIVATE_EXPEDITED, 0, 0, -EPERM},
		{"sync-core before registering", PRIVATE_EXPEDITED_SYNC_CORE, 0, 0, -EPERM},
		{"rseq before registering", PRIVATE_EXPEDITED_RSEQ, 0, 0, -EPERM},
		{"rseq with flags 2", PRIVATE_EXPEDITED_RSEQ, 2, 0, -EINVAL},
		{"global", GLOBAL, 0, 0, 0},
		{"global expedited unregistered", GLOBAL_EXPEDITED, 0, 0, 0},
		{"register private expedited", REGISTER_PRIVATE_EXPEDITED, 0, 0, 0},
		{"register private expedited again", REGISTER_PRIVATE_EXPEDITED, 0, 0, 0},
		{"private expedited once registered", PRIVATE_EXPEDITED, 0, 0, 0},
		{"sync-core still unregistered", PRIVATE_EXPEDITED_SYNC_CORE, 0, 0, -EPERM},
		{"register sync-core", REGISTER_PRIVATE_EXPEDITED_SYNC_CORE, 0, 0, 0},
		{"sync-core once registered", PRIVATE_EXPEDITED_SYNC_CORE, 0, 0, 0},
		{"register rseq", REGISTER_PRIVATE_EXPEDITED_RSEQ, 0, 0, 0},
		{"rseq on CPU 0", PRIVATE_EXPEDITED_RSEQ, FLAG_CPU, 0, 0},
		{"rseq on a negative CPU", PRIVATE_EXPEDITED_RSEQ, FLAG_CPU, -1, 0},
		{"register global expedited", REGISTER_GLOBAL_EXPEDITED, 0, 0, 0},
		{"global expedited", GLOBAL_EXPEDITED, 0, 0, 0},
	};
	// With a second thread the private commands really send interrupts.
	static const int shared_cmds[] = {PRIVATE_EXPEDITED, PRIVATE_EXPEDITED_SYNC_CORE, PRIVATE_EXPEDITED_RSEQ};

	tap_plan((int)ARRAY_LEN(cases) + (int)ARRAY_LEN(shared_cmds));
	for (size_t i = 0; i < ARRAY_LEN(cases); i++) {
		long r = membarrier(cases[i].cmd, cases[i].flags, cases[i].cpu);

		tap_ok(r == cases[i].want, "%s: %ld", cases[i].name, r);
	}
	int tid = clone(sleeper, stack + sizeof(stack), CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD,
			NULL);
	for (size_t i = 0; i < ARRAY_LEN(shared_cmds); i++) {
		long r = tid > 0 ? membarrier(shared_cmds[i], 0, 0) : -1;

		tap_ok(r == 0, "command %d with two threads: %ld", shared_cmds[i], r);
	}
	// exit_group takes the sleeping thread along.
	return tap_done();
}
