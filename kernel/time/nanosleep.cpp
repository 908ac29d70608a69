// Sleeping on a high-resolution timer: nanosleep and the sleeps of the
// hrtimer-based POSIX clocks, with the remainder and restart rules.

#include <arch/ptrace.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/hrtimer.h>
#include <orvek/posix-timers.h>
#include <orvek/sched.h>
#include <orvek/signal.h>
#include <orvek/time.h>

extern "C" int nanosleep_copyout(struct restart_block *restart, struct timespec64 *ts)
{
	switch (restart->nanosleep.type) {
	case TT_COMPAT:
		if (put_old_timespec32(ts, restart->nanosleep.rmtp))
			return -EFAULT;
		break;
	case TT_NATIVE:
		if (put_timespec64(ts, (struct __kernel_timespec __user *)restart->nanosleep.rmtp))
			return -EFAULT;
		break;
	default:
		BUG();
	}
	return -ERESTART_RESTARTBLOCK;
}

static int do_nanosleep(struct hrtimer_sleeper *t, enum hrtimer_mode mode)
{
	struct restart_block *restart;

	do {
		set_current_state(TASK_INTERRUPTIBLE);
		hrtimer_sleeper_start_expires(t, mode);
		if (likely(t->task))
			schedule();
		hrtimer_cancel(&t->timer);
		mode = HRTIMER_MODE_ABS;
	} while (t->task && !signal_pending(current));

	__set_current_state(TASK_RUNNING);
	if (!t->task)
		return 0;

	restart = &current->restart_block;
	if (restart->nanosleep.type != TT_NONE) {
		ktime_t rem = hrtimer_get_remaining(&t->timer);
		struct timespec64 rmt;

		if (rem <= 0)
			return 0;
		rmt = ns_to_timespec64(rem);
		return nanosleep_copyout(restart, &rmt);
	}
	return -ERESTART_RESTARTBLOCK;
}

static long hrtimer_nanosleep_restart(struct restart_block *restart)
{
	struct hrtimer_sleeper t;

	hrtimer_init_sleeper(&t, restart->nanosleep.clockid, HRTIMER_MODE_ABS);
	hrtimer_set_expires(&t.timer, (ktime_t)restart->nanosleep.expires);
	return do_nanosleep(&t, HRTIMER_MODE_ABS);
}

extern "C" long hrtimer_nanosleep(ktime_t rqtp, const enum hrtimer_mode mode, const clockid_t clockid)
{
	struct restart_block *restart;
	struct hrtimer_sleeper t;
	int ret;

	hrtimer_init_sleeper(&t, clockid, mode);
	hrtimer_set_expires_range_ns(&t.timer, rqtp, current->timer_slack_ns);
	ret = do_nanosleep(&t, mode);
	if (ret != -ERESTART_RESTARTBLOCK)
		goto out;

	// Absolute timers do not update the remainder: they restart as is.
	if (mode == HRTIMER_MODE_ABS) {
		ret = -ERESTARTNOHAND;
		goto out;
	}

	restart = &current->restart_block;
	restart->nanosleep.clockid = t.timer.base->clockid;
	restart->nanosleep.expires = (u64)hrtimer_get_expires(&t.timer);
	restart->fn = hrtimer_nanosleep_restart;
out:
	return ret;
}

static long nanosleep_common(struct timespec64 *tu, void __user *rmtp, enum timespec_type type)
{
	if (!timespec64_valid(tu))
		return -EINVAL;
	current->restart_block.fn = do_no_restart_syscall;
	current->restart_block.nanosleep.type = rmtp ? type : TT_NONE;
	current->restart_block.nanosleep.rmtp = rmtp;
	return hrtimer_nanosleep(timespec64_to_ktime(*tu), HRTIMER_MODE_REL, CLOCK_MONOTONIC);
}

static long sys_nanosleep64(const struct __kernel_timespec __user *rqtp, struct __kernel_timespec __user *rmtp)
{
	struct timespec64 tu;

	if (get_timespec64(&tu, rqtp))
		return -EFAULT;
	return nanosleep_common(&tu, rmtp, TT_NATIVE);
}

static long sys_nanosleep32(const struct old_timespec32 __user *rqtp, struct old_timespec32 __user *rmtp)
{
	struct timespec64 tu;

	if (get_old_timespec32(&tu, rqtp))
		return -EFAULT;
	return nanosleep_common(&tu, rmtp, TT_COMPAT);
}

extern "C" long __x64_sys_nanosleep(const struct pt_regs *regs)
{
	return sys_nanosleep64((const struct __kernel_timespec __user *)regs->di,
			       (struct __kernel_timespec __user *)regs->si);
}

extern "C" long __ia32_sys_nanosleep_time32(const struct pt_regs *regs)
{
	return sys_nanosleep32((const struct old_timespec32 __user *)(unsigned long)(u32)regs->bx,
			       (struct old_timespec32 __user *)(unsigned long)(u32)regs->cx);
}
