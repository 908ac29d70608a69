// Doubles of the timekeeper, the capability check and the user-access
// primitives for the time system calls. The user-access entry points are
// only linked, never reached: the tests call the kernel-side operations.
#include "doubles.h"
#include "time_names.h"

#include <orvek/errno.h>
#include <orvek/time.h>
#include <orvek/timekeeping.h>

struct settime_log settime_log;

extern "C" int security_settime64(const struct timespec64 *, const struct timezone *)
{
	settime_log.security_calls++;
	return settime_log.security_result;
}

extern "C" int do_settimeofday64(const struct timespec64 *ts)
{
	settime_log.set_calls++;
	settime_log.last_set = *ts;
	return 0;
}

extern "C" int timekeeping_inject_offset(const struct timespec64 *ts)
{
	settime_log.warp_calls++;
	settime_log.last_warp = *ts;
	return 0;
}

extern "C" bool capable(int)
{
	return !settime_log.no_capability;
}

extern "C" time64_t ktime_get_real_seconds(void)
{
	return 0;
}

extern "C" void ktime_get_real_ts64(struct timespec64 *ts)
{
	*ts = {0, 0};
}

extern "C" int do_adjtimex(struct __kernel_timex *)
{
	return 0;
}

extern "C" unsigned long _copy_from_user(void *, const void *, unsigned long n)
{
	return n;
}

extern "C" unsigned long _copy_to_user(void *, const void *, unsigned long n)
{
	return n;
}

// The out-of-line get_user/put_user helpers take their arguments in
// registers; these tests never make a system call, so they trap.
asm(".globl __get_user_1, __get_user_2, __get_user_4, __get_user_8\n"
    ".globl __put_user_1, __put_user_2, __put_user_4, __put_user_8\n"
    "__get_user_1:\n__get_user_2:\n__get_user_4:\n__get_user_8:\n"
    "__put_user_1:\n__put_user_2:\n__put_user_4:\n__put_user_8:\n"
    "\tud2\n");

// The interval-timer calls are not run here (only alarm()'s rounding):
// the timer and signal services they reach are linked, never called.
#include <cstdlib>
#include <orvek/hrtimer.h>
#include <orvek/posix-timers.h>

extern "C" ktime_t __hrtimer_get_remaining(const struct hrtimer *, bool)
{
	abort();
}
extern "C" bool hrtimer_active(const struct hrtimer *)
{
	abort();
}
extern "C" u64 hrtimer_forward(struct hrtimer *, ktime_t, ktime_t)
{
	abort();
}
extern "C" void hrtimer_start_range_ns(struct hrtimer *, ktime_t, u64, const enum hrtimer_mode)
{
	abort();
}
extern "C" int hrtimer_try_to_cancel(struct hrtimer *)
{
	abort();
}
extern "C" int kill_pid_info(int, struct kernel_siginfo *, struct pid *)
{
	abort();
}
extern "C" void set_process_cpu_timer(struct task_struct *, unsigned int, u64 *, u64 *)
{
	abort();
}
extern "C" void thread_group_sample_cputime(struct task_struct *, u64 *)
{
	abort();
}

extern "C" void update_vsyscall_tz(void)
{
}
