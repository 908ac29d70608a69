// The futex system calls: operation decoding and timeouts (futex,
// futex_time32), futex_waitv, and the robust-list registration calls.
#include <arch/ptrace.h>
#include <orvek/errno.h>
#include <orvek/err.h>
#include <orvek/slab.h>
#include <orvek/time64.h>
#include <orvek/timekeeping.h>
#include <uapi/orvek/time.h>

#include "futex.h"

// Time values as the 64-bit and the old 32-bit callers pass them.
struct futex_kernel_timespec {
	s64 tv_sec;
	s64 tv_nsec;
};
static_assert(sizeof(struct futex_kernel_timespec) == 16);

struct futex_old_timespec32 {
	s32 tv_sec;
	s32 tv_nsec;
};
static_assert(sizeof(struct futex_old_timespec32) == 8);

static bool futex_cmd_has_timeout(u32 cmd)
{
	switch (cmd) {
	case FUTEX_WAIT:
	case FUTEX_LOCK_PI:
	case FUTEX_LOCK_PI2:
	case FUTEX_WAIT_BITSET:
	case FUTEX_WAIT_REQUEUE_PI:
		return true;
	}
	return false;
}

// Only the initial time namespace exists: its monotonic clock is the
// host's, so absolute monotonic times need no conversion yet.
static ktime_t futex_timens_to_host(ktime_t t)
{
	return t;
}

// Checks and converts a timeout: relative for FUTEX_WAIT (made absolute
// on the monotonic clock), absolute real time for FUTEX_LOCK_PI, absolute
// in the clock the flags choose for the rest.
static int futex_init_timeout(u32 cmd, u32 op, s64 sec, s64 nsec, ktime_t *t)
{
	if (!futex_timespec_valid(sec, nsec))
		return -EINVAL;
	struct timespec64 ts = {sec, (long)nsec};
	*t = timespec64_to_ktime(ts);
	if (cmd == FUTEX_WAIT)
		*t = ktime_add_safe(ktime_get(), *t);
	else if (cmd != FUTEX_LOCK_PI && !(op & FUTEX_CLOCK_REALTIME))
		*t = futex_timens_to_host(*t);
	return 0;
}

extern "C" long do_futex(u32 __user *uaddr, int op, u32 val, ktime_t *timeout, u32 __user *uaddr2, u32 val2,
			 u32 val3)
{
	unsigned int flags = 0;
	int cmd = op & FUTEX_CMD_MASK;

	if (!(op & FUTEX_PRIVATE_FLAG))
		flags |= FLAGS_SHARED;
	if (op & FUTEX_CLOCK_REALTIME) {
		flags |= FLAGS_CLOCKRT;
		if (cmd != FUTEX_WAIT_BITSET && cmd != FUTEX_WAIT_REQUEUE_PI && cmd != FUTEX_LOCK_PI2)
			return -ENOSYS;
	}

	switch (cmd) {
	case FUTEX_WAIT:
		val3 = FUTEX_BITSET_MATCH_ANY;
		[[fallthrough]];
	case FUTEX_WAIT_BITSET:
		return futex_wait(uaddr, flags, val, timeout, val3);
	case FUTEX_WAKE:
		val3 = FUTEX_BITSET_MATCH_ANY;
		[[fallthrough]];
	case FUTEX_WAKE_BITSET:
		return futex_wake(uaddr, flags, (int)val, val3);
	case FUTEX_REQUEUE:
		return futex_requeue(uaddr, flags, uaddr2, (int)val, (int)val2, nullptr, 0);
	case FUTEX_CMP_REQUEUE:
		return futex_requeue(uaddr, flags, uaddr2, (int)val, (int)val2, &val3, 0);
	case FUTEX_WAKE_OP:
		return futex_wake_op(uaddr, flags, uaddr2, (int)val, (int)val2, (int)val3);
	case FUTEX_LOCK_PI:
		flags |= FLAGS_CLOCKRT;
		[[fallthrough]];
	case FUTEX_LOCK_PI2:
		return futex_lock_pi(uaddr, flags, timeout, 0);
	case FUTEX_UNLOCK_PI:
		return futex_unlock_pi(uaddr, flags);
	case FUTEX_TRYLOCK_PI:
		return futex_lock_pi(uaddr, flags, nullptr, 1);
	case FUTEX_WAIT_REQUEUE_PI:
		val3 = FUTEX_BITSET_MATCH_ANY;
		return futex_wait_requeue_pi(uaddr, flags, val, timeout, val3, uaddr2);
	case FUTEX_CMP_REQUEUE_PI:
		return futex_requeue(uaddr, flags, uaddr2, (int)val, (int)val2, &val3, 1);
	}
	return -ENOSYS;
}

// One futex call with the time record already read (or none).
static long futex_call(u32 __user *uaddr, int op, u32 val, bool has_time, s64 sec, s64 nsec,
		       unsigned long utime, u32 __user *uaddr2, u32 val3)
{
	ktime_t t, *tp = nullptr;
	int cmd = op & FUTEX_CMD_MASK;

	if (has_time && futex_cmd_has_timeout((u32)cmd)) {
		int ret = futex_init_timeout((u32)cmd, (u32)op, sec, nsec, &t);
		if (ret)
			return ret;
		tp = &t;
	}
	return do_futex(uaddr, op, val, tp, uaddr2, (u32)utime, val3);
}

static long futex_64(u32 __user *uaddr, int op, u32 val, unsigned long utime, u32 __user *uaddr2, u32 val3)
{
	struct futex_kernel_timespec ts = {};
	bool has_time = false;

	if (utime && futex_cmd_has_timeout((u32)(op & FUTEX_CMD_MASK))) {
		if (copy_from_user(&ts, (const void __user *)utime, sizeof(ts)))
			return -EFAULT;
		has_time = true;
	}
	return futex_call(uaddr, op, val, has_time, ts.tv_sec, ts.tv_nsec, utime, uaddr2, val3);
}

extern "C" long __x64_sys_futex(const struct pt_regs *regs)
{
	return futex_64((u32 __user *)regs->di, (int)regs->si, (u32)regs->dx, regs->r10, (u32 __user *)regs->r8,
			(u32)regs->r9);
}

extern "C" long __ia32_sys_futex(const struct pt_regs *regs)
{
	return futex_64((u32 __user *)(regs->bx & 0xffffffffUL), (int)regs->cx, (u32)regs->dx,
			regs->si & 0xffffffffUL, (u32 __user *)(regs->di & 0xffffffffUL), (u32)regs->bp);
}

extern "C" long __ia32_sys_futex_time32(const struct pt_regs *regs)
{
	int op = (int)regs->cx;
	unsigned long utime = regs->si & 0xffffffffUL;
	struct futex_old_timespec32 ts = {};
	bool has_time = false;

	if (utime && futex_cmd_has_timeout((u32)(op & FUTEX_CMD_MASK))) {
		if (copy_from_user(&ts, (const void __user *)utime, sizeof(ts)))
			return -EFAULT;
		has_time = true;
	}
	return futex_call((u32 __user *)(regs->bx & 0xffffffffUL), op, (u32)regs->dx, has_time, ts.tv_sec,
			  ts.tv_nsec, utime, (u32 __user *)(regs->di & 0xffffffffUL), (u32)regs->bp);
}

// ---- futex_waitv ----

static long futex_waitv_common(struct futex_waitv __user *waiters, unsigned int nr_futexes, unsigned int flags,
			       const struct futex_kernel_timespec __user *timeout, int clockid)
{
	struct hrtimer_sleeper to;
	struct futex_vector *futexv;
	ktime_t time;
	long ret;

	if (flags)
		return -EINVAL;
	if (!nr_futexes || nr_futexes > FUTEX_WAITV_MAX || !waiters)
		return -EINVAL;

	if (timeout) {
		struct futex_kernel_timespec ts = {};
		int flag_clkid = 0;

		if (clockid == CLOCK_REALTIME)
			flag_clkid = FLAGS_CLOCKRT;
		else if (clockid != CLOCK_MONOTONIC)
			return -EINVAL;
		if (copy_from_user(&ts, timeout, sizeof(ts)))
			return -EFAULT;
		ret = futex_init_timeout(FUTEX_WAIT_BITSET, flag_clkid ? FUTEX_CLOCK_REALTIME : 0, ts.tv_sec,
					 ts.tv_nsec, &time);
		if (ret)
			return ret;
		futex_setup_timer(&time, &to, flag_clkid, 0);
	}

	futexv = (struct futex_vector *)kcalloc(nr_futexes, sizeof(*futexv), GFP_KERNEL);
	if (!futexv) {
		ret = -ENOMEM;
		goto out_timer;
	}

	for (unsigned int i = 0; i < nr_futexes; i++) {
		struct futex_waitv aux;

		if (copy_from_user(&aux, &waiters[i], sizeof(aux))) {
			ret = -EFAULT;
			goto out_free;
		}
		if ((aux.flags & ~(u32)(FUTEX_32 | FUTEX2_PRIVATE)) || aux.__reserved) {
			ret = -EINVAL;
			goto out_free;
		}
		if (!(aux.flags & FUTEX_32)) {
			ret = -EINVAL;
			goto out_free;
		}
		futexv[i].w = aux;
		futex_q_init(&futexv[i].q);
	}

	ret = futex_wait_multiple(futexv, nr_futexes, timeout ? &to : nullptr);

	// Every exit after the allocation frees the vector and, with a
	// timeout, cancels the timer, whichever step failed.
out_free:
	kfree(futexv);
out_timer:
	if (timeout)
		hrtimer_cancel(&to.timer);
	return ret;
}

extern "C" long __x64_sys_futex_waitv(const struct pt_regs *regs)
{
	return futex_waitv_common((struct futex_waitv __user *)regs->di, (unsigned int)regs->si,
				  (unsigned int)regs->dx, (const struct futex_kernel_timespec __user *)regs->r10,
				  (int)regs->r8);
}

extern "C" long __ia32_sys_futex_waitv(const struct pt_regs *regs)
{
	return futex_waitv_common((struct futex_waitv __user *)(regs->bx & 0xffffffffUL), (unsigned int)regs->cx,
				  (unsigned int)regs->dx,
				  (const struct futex_kernel_timespec __user *)(regs->si & 0xffffffffUL),
				  (int)regs->di);
}

// ---- robust lists ----

extern "C" long __x64_sys_set_robust_list(const struct pt_regs *regs)
{
	if (regs->si != sizeof(struct robust_list_head))
		return -EINVAL;
	current->robust_list = (struct robust_list_head __user *)regs->di;
	return 0;
}

extern "C" long __ia32_compat_sys_set_robust_list(const struct pt_regs *regs)
{
	if ((regs->cx & 0xffffffffUL) != sizeof(struct compat_robust_list_head))
		return -EINVAL;
	current->compat_robust_list = (struct compat_robust_list_head __user *)(regs->bx & 0xffffffffUL);
	return 0;
}

extern "C" long __x64_sys_get_robust_list(const struct pt_regs *regs)
{
	void __user *head = futex_get_robust_list_common((int)regs->di, false);

	if (IS_ERR(head))
		return PTR_ERR(head);
	if (put_user(sizeof(struct robust_list_head), (size_t __user *)regs->dx))
		return -EFAULT;
	return put_user((unsigned long)head, (unsigned long __user *)regs->si);
}

extern "C" long __ia32_compat_sys_get_robust_list(const struct pt_regs *regs)
{
	void __user *head = futex_get_robust_list_common((int)regs->bx, true);

	if (IS_ERR(head))
		return PTR_ERR(head);
	if (put_user((u32)sizeof(struct compat_robust_list_head), (u32 __user *)(regs->dx & 0xffffffffUL)))
		return -EFAULT;
	return put_user((u32)(unsigned long)head, (u32 __user *)(regs->cx & 0xffffffffUL));
}
