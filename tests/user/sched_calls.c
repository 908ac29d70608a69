// The scheduling system calls: the errno of each bad argument, the size
// rules of the extensible attribute record, priority ranges per policy,
// policy and parameter round trips, affinity lengths, and the permission
// rules of policy, nice and affinity changes before and after the caller
// drops to an unprivileged user.
#include <assert.h>
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <uapi/orvek/sched.h>

#include "tap.h"

// The call's result, or minus its errno.
#define TRY(call) ({ long r_ = (long)(call); r_ < 0 ? -(long)errno : r_; })
#define ARRAY_LEN(a) (sizeof(a) / sizeof((a)[0]))

struct param {
	int sched_priority;
};

static long setscheduler(int pid, int policy, const void *param)
{
	return TRY(syscall(SYS_sched_setscheduler, pid, policy, param));
}

static long setparam(int pid, const void *param)
{
	return TRY(syscall(SYS_sched_setparam, pid, param));
}

static long getscheduler(int pid)
{
	return TRY(syscall(SYS_sched_getscheduler, pid));
}

static long getparam(int pid, void *param)
{
	return TRY(syscall(SYS_sched_getparam, pid, param));
}

static long setattr(int pid, const void *attr, unsigned int flags)
{
	return TRY(syscall(SYS_sched_setattr, pid, attr, flags));
}

static long getattr(int pid, void *attr, unsigned int size, unsigned int flags)
{
	return TRY(syscall(SYS_sched_getattr, pid, attr, size, flags));
}

static long rr_interval(int pid, void *ts)
{
	return TRY(syscall(SYS_sched_rr_get_interval, pid, ts));
}

static long setaffinity(int pid, unsigned int len, const void *mask)
{
	return TRY(syscall(SYS_sched_setaffinity, pid, len, mask));
}

static long getaffinity(int pid, unsigned int len, void *mask)
{
	return TRY(syscall(SYS_sched_getaffinity, pid, len, mask));
}

static long setprio(int which, int who, int nice)
{
	return TRY(syscall(SYS_setpriority, which, who, nice));
}

// The raw call answers 20 - nice, so that no success looks like an error.
static long getprio(int which, int who)
{
	return TRY(syscall(SYS_getpriority, which, who));
}

// A pid that no task has: a child that has exited and been reaped.
static int missing_pid(void)
{
	pid_t pid = fork();
	int st;

	if (pid == 0)
		_exit(0);
	syscall(SYS_wait4, pid, &st, 0, NULL);
	return pid;
}

// An address with nothing mapped.
static void *unmapped(void)
{
	void *p = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	munmap(p, 4096);
	return p;
}

static struct sched_attr attr_of(uint32_t policy, uint64_t flags, uint32_t prio)
{
	struct sched_attr a;

	memset(&a, 0, sizeof(a));
	a.size = SCHED_ATTR_SIZE_VER1;
	a.sched_policy = policy;
	a.sched_flags = flags;
	a.sched_priority = prio;
	return a;
}

struct errcase {
	const char *what;
	long ret;
	long err;
};

static void check_cases(const char *group, const struct errcase *c, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++)
		tap_ok(c[i].ret == c[i].err, "%s: %s: %ld (want %ld)", group, c[i].what, c[i].ret, c[i].err);
}

static void argument_errors(void)
{
	int gone = missing_pid();
	void *bad = unmapped();
	struct param p0 = {0}, p1 = {1}, p100 = {100};
	struct sched_attr out, a_policy4 = attr_of(4, 0, 0), a_fifo0 = attr_of(SCHED_FIFO, 0, 0),
				 a_flag80 = attr_of(SCHED_NORMAL, 0x80, 0), a_normal = attr_of(SCHED_NORMAL, 0, 0),
				 a_clamp48 = attr_of(SCHED_NORMAL, SCHED_FLAG_UTIL_CLAMP_MIN, 0),
				 a_clamp56 = attr_of(SCHED_NORMAL, SCHED_FLAG_UTIL_CLAMP_MIN, 0);
	struct timespec ts;
	unsigned long mask[2] = {0, 0};

	a_clamp48.size = SCHED_ATTR_SIZE_VER0;
	const struct errcase cases[] = {
		{"setscheduler policy 4", setscheduler(0, 4, &p0), -EINVAL},
		{"setscheduler policy -1", setscheduler(0, -1, &p0), -EINVAL},
		{"setscheduler FIFO priority 0", setscheduler(0, SCHED_FIFO, &p0), -EINVAL},
		{"setscheduler FIFO priority 100", setscheduler(0, SCHED_FIFO, &p100), -EINVAL},
		{"setscheduler NORMAL priority 1", setscheduler(0, SCHED_NORMAL, &p1), -EINVAL},
		{"setscheduler pid -1", setscheduler(-1, SCHED_NORMAL, &p0), -EINVAL},
		{"setscheduler null param", setscheduler(0, SCHED_NORMAL, NULL), -EINVAL},
		{"setscheduler bad param", setscheduler(0, SCHED_NORMAL, bad), -EFAULT},
		{"setscheduler missing pid", setscheduler(gone, SCHED_NORMAL, &p0), -ESRCH},
		{"setparam null param", setparam(0, NULL), -EINVAL},
		{"setparam pid -1", setparam(-1, &p0), -EINVAL},
		{"setparam bad param", setparam(0, bad), -EFAULT},
		{"setparam missing pid", setparam(gone, &p0), -ESRCH},
		{"setparam priority 1 for NORMAL", setparam(0, &p1), -EINVAL},
		{"getscheduler pid -1", getscheduler(-1), -EINVAL},
		{"getscheduler missing pid", getscheduler(gone), -ESRCH},
		{"getparam null param", getparam(0, NULL), -EINVAL},
		{"getparam bad param", getparam(0, bad), -EFAULT},
		{"getparam missing pid", getparam(gone, &p0), -ESRCH},
		{"setattr null", setattr(0, NULL, 0), -EINVAL},
		{"setattr flags 1", setattr(0, &a_normal, 1), -EINVAL},
		{"setattr pid -1", setattr(-1, &a_normal, 0), -EINVAL},
		{"setattr bad record", setattr(0, bad, 0), -EFAULT},
		{"setattr policy 4", setattr(0, &a_policy4, 0), -EINVAL},
		{"setattr FIFO priority 0", setattr(0, &a_fifo0, 0), -EINVAL},
		{"setattr unknown flag 0x80", setattr(0, &a_flag80, 0), -EINVAL},
		{"setattr clamp flag, size 48", setattr(0, &a_clamp48, 0), -EINVAL},
		{"setattr clamp flag, size 56", setattr(0, &a_clamp56, 0), -EOPNOTSUPP},
		{"setattr missing pid", setattr(gone, &a_normal, 0), -ESRCH},
		{"getattr null", getattr(0, NULL, sizeof(out), 0), -EINVAL},
		{"getattr size 47", getattr(0, &out, 47, 0), -EINVAL},
		{"getattr size 4097", getattr(0, &out, 4097, 0), -EINVAL},
		{"getattr flags 1", getattr(0, &out, sizeof(out), 1), -EINVAL},
		{"getattr pid -1", getattr(-1, &out, sizeof(out), 0), -EINVAL},
		{"getattr bad record", getattr(0, bad, sizeof(out), 0), -EFAULT},
		{"getattr missing pid", getattr(gone, &out, sizeof(out), 0), -ESRCH},
		{"get_priority_max policy 4", TRY(syscall(SYS_sched_get_priority_max, 4)), -EINVAL},
		{"get_priority_min policy -1", TRY(syscall(SYS_sched_get_priority_min, -1)), -EINVAL},
		{"rr_get_interval pid -1", rr_interval(-1, &ts), -EINVAL},
		{"rr_get_interval missing pid", rr_interval(gone, &ts), -ESRCH},
		{"rr_get_interval bad pointer", rr_interval(0, bad), -EFAULT},
		{"setaffinity empty mask", setaffinity(0, sizeof(mask), mask), -EINVAL},
		{"setaffinity length 0", setaffinity(0, 0, mask), -EINVAL},
		{"setaffinity bad mask", setaffinity(0, sizeof(mask), bad), -EFAULT},
		{"setaffinity missing pid", setaffinity(gone, sizeof(mask), (unsigned long[]){1, 0}), -ESRCH},
		{"getaffinity length 4", getaffinity(0, 4, mask), -EINVAL},
		{"getaffinity length 12", getaffinity(0, 12, mask), -EINVAL},
		{"getaffinity bad mask", getaffinity(0, sizeof(mask), bad), -EFAULT},
		{"getaffinity missing pid", getaffinity(gone, sizeof(mask), mask), -ESRCH},
		{"setpriority which 3", setprio(3, 0, 0), -EINVAL},
		{"setpriority missing pid", setprio(PRIO_PROCESS, gone, 0), -ESRCH},
		{"getpriority missing pid", getprio(PRIO_PROCESS, gone), -ESRCH},
	};
	check_cases("errors", cases, ARRAY_LEN(cases));
}

// The record's size field decides how much is read; a failing size gets
// the known size written back.
static void setattr_sizes(void)
{
	static unsigned char buf[4200];
	struct sched_attr a = attr_of(SCHED_NORMAL, 0, 0);
	const struct {
		uint32_t size;
		int byte56;  // value of the first byte past the known record
		long want;
	} cases[] = {
		{0, 0, 0},         {47, 0, -E2BIG}, {48, 0, 0},       {56, 0, 0},
		{57, 0, 0},        {57, 1, -E2BIG}, {4096, 0, 0},     {4097, 0, -E2BIG},
	};

	for (unsigned int i = 0; i < ARRAY_LEN(cases); i++) {
		memset(buf, 0, sizeof(buf));
		memcpy(buf, &a, sizeof(a));
		memcpy(buf, &cases[i].size, sizeof(uint32_t));
		buf[56] = (unsigned char)cases[i].byte56;
		long r = setattr(0, buf, 0);
		uint32_t size_after;
		memcpy(&size_after, buf, sizeof(size_after));
		uint32_t want_size = cases[i].want == -E2BIG ? SCHED_ATTR_SIZE_VER1 : cases[i].size;
		tap_ok(r == cases[i].want && size_after == want_size,
		       "setattr size %u, byte 56 = %d: %ld, size field %u", cases[i].size, cases[i].byte56, r,
		       size_after);
	}

	// The reply is as long as the smaller of both sizes; the rest of a
	// larger buffer is left alone.
	const unsigned int usizes[] = {48, 56, 4096};
	for (unsigned int i = 0; i < ARRAY_LEN(usizes); i++) {
		memset(buf, 0xa5, sizeof(buf));
		long r = getattr(0, buf, usizes[i], 0);
		uint32_t size;
		memcpy(&size, buf, sizeof(size));
		unsigned int want = usizes[i] < 56 ? usizes[i] : 56;
		tap_ok(r == 0 && size == want && buf[want] == 0xa5 && buf[want - 1] == 0,
		       "getattr into %u bytes: %ld, size %u", usizes[i], r, size);
	}
}

static void priority_ranges(void)
{
	const struct {
		int policy;
		long min, max;
	} cases[] = {
		{SCHED_NORMAL, 0, 0}, {SCHED_FIFO, 1, 99}, {SCHED_RR, 1, 99},
		{SCHED_BATCH, 0, 0},  {SCHED_IDLE, 0, 0},  {SCHED_DEADLINE, 0, 0},
	};

	for (unsigned int i = 0; i < ARRAY_LEN(cases); i++) {
		long min = TRY(syscall(SYS_sched_get_priority_min, cases[i].policy));
		long max = TRY(syscall(SYS_sched_get_priority_max, cases[i].policy));
		tap_ok(min == cases[i].min && max == cases[i].max, "policy %d: priorities %ld..%ld", cases[i].policy, min,
		       max);
	}
}

// Policy and parameters as set are read back by every getter.
static void policy_round_trips(void)
{
	const struct {
		int policy;
		int prio;
		long want_policy;
		long rr_ns;  // -1: not checked
	} cases[] = {
		{SCHED_FIFO | SCHED_RESET_ON_FORK, 10, SCHED_FIFO | SCHED_RESET_ON_FORK, 0},
		{SCHED_RR, 20, SCHED_RR, 100000000},
		{SCHED_BATCH, 0, SCHED_BATCH, -1},
		{SCHED_IDLE, 0, SCHED_IDLE, -1},
		{SCHED_NORMAL, 0, SCHED_NORMAL, -1},
	};

	for (unsigned int i = 0; i < ARRAY_LEN(cases); i++) {
		struct param p = {cases[i].prio}, back = {-1};
		struct sched_attr a;
		struct timespec ts = {-1, -1};
		long r = setscheduler(0, cases[i].policy, &p);
		long pol = getscheduler(0);
		long gp = getparam(0, &back);
		long ga = getattr(0, &a, sizeof(a), 0);
		long rr = rr_interval(0, &ts);
		int ok = r == 0 && pol == cases[i].want_policy && gp == 0 && back.sched_priority == cases[i].prio &&
			 ga == 0 && a.sched_priority == (uint32_t)cases[i].prio &&
			 a.sched_policy == (uint32_t)(cases[i].policy & ~SCHED_RESET_ON_FORK) &&
			 !!(a.sched_flags & SCHED_FLAG_RESET_ON_FORK) == !!(cases[i].policy & SCHED_RESET_ON_FORK) &&
			 rr == 0 && (cases[i].rr_ns < 0 || (ts.tv_sec == 0 && ts.tv_nsec == cases[i].rr_ns));
		tap_ok(ok, "policy %#x priority %d: set %ld, policy %#lx, param %d, rr %ld.%09ld", cases[i].policy,
		       cases[i].prio, r, pol, back.sched_priority, (long)ts.tv_sec, ts.tv_nsec);
	}

	struct sched_attr a = attr_of(SCHED_BATCH, 0, 0), back;
	a.sched_nice = 5;
	long r = setattr(0, &a, 0);
	long g = getattr(0, &back, sizeof(back), 0);
	tap_ok(r == 0 && g == 0 && back.sched_policy == SCHED_BATCH && back.sched_nice == 5 &&
		       getprio(PRIO_PROCESS, 0) == 20 - 5,
	       "setattr BATCH nice 5: policy %u nice %d", back.sched_policy, back.sched_nice);
	a = attr_of(SCHED_NORMAL, 0, 0);
	setattr(0, &a, 0);
}

static void affinity(void)
{
	unsigned long all[2] = {0, 0}, one[2] = {1, 0}, back[2] = {0, 0};
	long n = getaffinity(0, sizeof(all), all);
	long ncpu = sysconf(_SC_NPROCESSORS_ONLN);

	tap_ok(n == 8 && __builtin_popcountl(all[0]) == ncpu, "getaffinity with 16 bytes: %ld bytes, %d of %ld CPUs", n,
	       __builtin_popcountl(all[0]), ncpu);
	long s = setaffinity(0, sizeof(one), one);
	long g = getaffinity(0, 8, back);
	tap_ok(s == 0 && g == 8 && back[0] == 1, "pinned to CPU 0: mask %#lx", back[0]);
	tap_ok(setaffinity(0, sizeof(all), all) == 0, "all CPUs again");
	tap_ok(TRY(syscall(SYS_sched_yield)) == 0, "sched_yield returns 0");
}

// Results of the unprivileged child, shared with the parent.
struct child_results {
	long r[32];
};

static const char *const unpriv_what[] = {
	"setpriority raising own nice to 5",
	"setpriority lowering own nice to 4 (RLIMIT_NICE 0)",
	"setpriority of root-owned pid 1",
	"setscheduler FIFO 10 within RLIMIT_RTPRIO 10",
	"setscheduler FIFO 11 above RLIMIT_RTPRIO 10",
	"setscheduler FIFO 5, lowering itself",
	"setscheduler FIFO 10 from 5, above own priority but within the limit",
	"setscheduler NORMAL back",
	"setattr DEADLINE",
	"setaffinity of root-owned pid 1",
	"setscheduler of root-owned pid 1",
	"setscheduler FIFO after RLIMIT_RTPRIO 0",
	"setscheduler NORMAL with reset-on-fork",
	"setscheduler NORMAL clearing reset-on-fork",
	"setscheduler NORMAL keeping reset-on-fork",
	"setpriority nice 100 (clamped)",
	"getpriority after nice 100: 20 - 19",
};
static const long unpriv_want[] = {0,      -EACCES, -EPERM, 0, -EPERM, 0, 0, 0, -EPERM, -EPERM, -EPERM, -EPERM,
				   0,      -EPERM,  0,      0, 1};

static void unprivileged_rules(void)
{
	struct child_results *res =
		mmap(NULL, sizeof(*res), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	// As root first: lowering nice and real-time policies need no limit.
	long root_nice = setprio(PRIO_PROCESS, 0, -5);
	long root_get = getprio(PRIO_PROCESS, 0);
	tap_ok(root_nice == 0 && root_get == 25, "root lowers its nice to -5: %ld, getpriority %ld", root_nice,
	       root_get);
	setprio(PRIO_PROCESS, 0, 0);

	pid_t pid = fork();
	if (pid == 0) {
		struct rlimit rt = {10, 10}, nice = {0, 0};
		struct param p;
		struct sched_attr dl = attr_of(SCHED_DEADLINE, 0, 0);
		unsigned long one[2] = {1, 0};
		int i = 0;

		dl.sched_runtime = 1000000;
		dl.sched_deadline = 10000000;
		dl.sched_period = 10000000;
		setrlimit(RLIMIT_RTPRIO, &rt);
		setrlimit(RLIMIT_NICE, &nice);
		if (syscall(SYS_setresuid, 1000, 1000, 1000) != 0)
			_exit(2);
		res->r[i++] = setprio(PRIO_PROCESS, 0, 5);
		res->r[i++] = setprio(PRIO_PROCESS, 0, 4);
		res->r[i++] = setprio(PRIO_PROCESS, 1, 5);
		p.sched_priority = 10;
		res->r[i++] = setscheduler(0, SCHED_FIFO, &p);
		p.sched_priority = 11;
		res->r[i++] = setscheduler(0, SCHED_FIFO, &p);
		p.sched_priority = 5;
		res->r[i++] = setscheduler(0, SCHED_FIFO, &p);
		p.sched_priority = 10;
		res->r[i++] = setscheduler(0, SCHED_FIFO, &p);
		p.sched_priority = 0;
		res->r[i++] = setscheduler(0, SCHED_NORMAL, &p);
		res->r[i++] = setattr(0, &dl, 0);
		res->r[i++] = setaffinity(1, sizeof(one), one);
		res->r[i++] = setscheduler(1, SCHED_NORMAL, &p);
		rt.rlim_cur = 0;
		setrlimit(RLIMIT_RTPRIO, &rt);
		p.sched_priority = 1;
		res->r[i++] = setscheduler(0, SCHED_FIFO, &p);
		p.sched_priority = 0;
		res->r[i++] = setscheduler(0, SCHED_NORMAL | SCHED_RESET_ON_FORK, &p);
		res->r[i++] = setscheduler(0, SCHED_NORMAL, &p);
		res->r[i++] = setscheduler(0, SCHED_NORMAL | SCHED_RESET_ON_FORK, &p);
		res->r[i++] = setprio(PRIO_PROCESS, 0, 100);
		res->r[i++] = getprio(PRIO_PROCESS, 0);
		_exit(0);
	}
	int st = -1;
	syscall(SYS_wait4, pid, &st, 0, NULL);
	tap_ok(st == 0, "unprivileged child finished (status %#x)", st);
	for (unsigned int i = 0; i < ARRAY_LEN(unpriv_want); i++)
		tap_ok(res->r[i] == unpriv_want[i], "uid 1000: %s: %ld (want %ld)", unpriv_what[i], res->r[i],
		       unpriv_want[i]);
}

int main(void)
{
	tap_plan(52 + 11 + 6 + 6 + 4 + 2 + (int)ARRAY_LEN(unpriv_want));
	argument_errors();
	setattr_sizes();
	priority_ranges();
	policy_round_trips();
	affinity();
	unprivileged_rules();
	return tap_done();
}
