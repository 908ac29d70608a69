// Interval timers: ITIMER_REAL on a per-process high-resolution timer,
// ITIMER_VIRTUAL and ITIMER_PROF as expiry/increment pairs on process CPU
// time (checked by the CPU-time timer expiry), and alarm().
//
// Locking: all three timers of a process are read and written under its
// siglock with interrupts off; the real timer's callback only sends a
// signal and runs without it. Cancelling a running callback is resolved
// by dropping the lock and retrying, never by waiting with it held.

#include <arch/processor.h>
#include <arch/ptrace.h>
#include <orvek/errno.h>
#include <orvek/hrtimer.h>
#include <orvek/jiffies.h>
#include <orvek/posix-timers.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>
#include <orvek/time.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>

#define TICK_NSEC (NSEC_PER_SEC / HZ)

static struct timespec64 itimer_get_remtime(struct hrtimer *timer)
{
	ktime_t rem = __hrtimer_get_remaining(timer, true);

	// Expired but the callback has not finished: one microsecond, so the
	// caller still sees an armed timer.
	if (hrtimer_active(timer)) {
		if (rem <= 0)
			rem = NSEC_PER_USEC;
	} else {
		rem = 0;
	}
	return ktime_to_timespec64_ns(rem);
}

static void get_cpu_itimer(struct task_struct *tsk, unsigned int clock_id, struct itimerspec64 *const value)
{
	u64 val, interval;
	struct cpu_itimer *it = &tsk->signal->it[clock_id];

	spin_lock_irq(&tsk->sighand->siglock);
	val = it->expires;
	interval = it->incr;
	if (val) {
		u64 t, samples[CPUCLOCK_MAX];

		thread_group_sample_cputime(tsk, samples);
		t = samples[clock_id];
		// Passed but not yet expired: about to fire, one tick.
		val = val < t ? TICK_NSEC : val - t;
	}
	spin_unlock_irq(&tsk->sighand->siglock);

	value->it_value = ns_to_timespec64((s64)val);
	value->it_interval = ns_to_timespec64((s64)interval);
}

extern "C" int do_getitimer(int which, struct itimerspec64 *value)
{
	struct task_struct *tsk = current;

	switch (which) {
	case ITIMER_REAL:
		spin_lock_irq(&tsk->sighand->siglock);
		value->it_value = itimer_get_remtime(&tsk->signal->real_timer);
		value->it_interval = ktime_to_timespec64_ns(tsk->signal->it_real_incr);
		spin_unlock_irq(&tsk->sighand->siglock);
		break;
	case ITIMER_VIRTUAL:
		get_cpu_itimer(tsk, CPUCLOCK_VIRT, value);
		break;
	case ITIMER_PROF:
		get_cpu_itimer(tsk, CPUCLOCK_PROF, value);
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

static int put_itimerval(struct __kernel_old_itimerval __user *o, const struct itimerspec64 *i)
{
	struct __kernel_old_itimerval v = {};

	v.it_interval.tv_sec = i->it_interval.tv_sec;
	v.it_interval.tv_usec = i->it_interval.tv_nsec / NSEC_PER_USEC;
	v.it_value.tv_sec = i->it_value.tv_sec;
	v.it_value.tv_usec = i->it_value.tv_nsec / NSEC_PER_USEC;
	return copy_to_user(o, &v, sizeof(v)) ? -EFAULT : 0;
}

static int put_old_itimerval32(struct old_itimerval32 __user *o, const struct itimerspec64 *i)
{
	struct old_itimerval32 v32 = {};

	v32.it_interval.tv_sec = (s32)i->it_interval.tv_sec;
	v32.it_interval.tv_usec = (s32)(i->it_interval.tv_nsec / NSEC_PER_USEC);
	v32.it_value.tv_sec = (s32)i->it_value.tv_sec;
	v32.it_value.tv_usec = (s32)(i->it_value.tv_nsec / NSEC_PER_USEC);
	return copy_to_user(o, &v32, sizeof(v32)) ? -EFAULT : 0;
}

extern "C" enum hrtimer_restart it_real_fn(struct hrtimer *timer)
{
	struct signal_struct *sig = container_of(timer, struct signal_struct, real_timer);
	struct pid *leader_pid = sig->pids[PIDTYPE_TGID];

	// A periodic timer is re-armed when SIGALRM is dequeued, so an
	// unconsumed signal stops the period.
	kill_pid_info(SIGALRM, SEND_SIG_PRIV, leader_pid);
	return HRTIMER_NORESTART;
}

extern "C" void itimer_rearm_real(struct signal_struct *sig)
{
	struct hrtimer *tmr = &sig->real_timer;

	if (!hrtimer_is_queued(tmr) && sig->it_real_incr != 0) {
		hrtimer_forward(tmr, hrtimer_cb_get_time(tmr), sig->it_real_incr);
		hrtimer_restart(tmr);
	}
}

static void set_cpu_itimer(struct task_struct *tsk, unsigned int clock_id, const struct itimerspec64 *const value,
			   struct itimerspec64 *const ovalue)
{
	u64 oval, nval, ointerval, ninterval;
	struct cpu_itimer *it = &tsk->signal->it[clock_id];

	nval = (u64)timespec64_to_ktime_sat(&value->it_value);
	ninterval = (u64)timespec64_to_ktime_sat(&value->it_interval);

	spin_lock_irq(&tsk->sighand->siglock);

	oval = it->expires;
	ointerval = it->incr;
	if (oval || nval) {
		// Never sooner than the next tick.
		if (nval > 0)
			nval += TICK_NSEC;
		set_process_cpu_timer(tsk, clock_id, &nval, &oval);
	}
	it->expires = nval;
	it->incr = ninterval;
	spin_unlock_irq(&tsk->sighand->siglock);

	if (ovalue) {
		ovalue->it_value = ns_to_timespec64((s64)oval);
		ovalue->it_interval = ns_to_timespec64((s64)ointerval);
	}
}

extern "C" int do_setitimer(int which, struct itimerspec64 *value, struct itimerspec64 *ovalue)
{
	struct task_struct *tsk = current;
	struct hrtimer *timer;
	ktime_t expires;

	switch (which) {
	case ITIMER_REAL:
again:
		spin_lock_irq(&tsk->sighand->siglock);
		timer = &tsk->signal->real_timer;
		if (ovalue) {
			ovalue->it_value = itimer_get_remtime(timer);
			ovalue->it_interval = ktime_to_timespec64_ns(tsk->signal->it_real_incr);
		}
		// The callback may be running on another CPU.
		if (hrtimer_try_to_cancel(timer) < 0) {
			spin_unlock_irq(&tsk->sighand->siglock);
			cpu_relax();
			goto again;
		}
		expires = timespec64_to_ktime_sat(&value->it_value);
		if (expires != 0) {
			tsk->signal->it_real_incr = timespec64_to_ktime_sat(&value->it_interval);
			hrtimer_start(timer, expires, HRTIMER_MODE_REL);
		} else {
			tsk->signal->it_real_incr = 0;
		}
		spin_unlock_irq(&tsk->sighand->siglock);
		break;
	case ITIMER_VIRTUAL:
		set_cpu_itimer(tsk, CPUCLOCK_VIRT, value, ovalue);
		break;
	case ITIMER_PROF:
		set_cpu_itimer(tsk, CPUCLOCK_PROF, value, ovalue);
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

extern "C" void clear_itimer(void)
{
	struct itimerspec64 v = {};

	for (int i = 0; i < 3; i++)
		do_setitimer(i, &v, nullptr);
}

// The old seconds, rounded to the nearest, and never 0 for a pending alarm.
extern "C" unsigned int alarm_seconds_left(const struct itimerspec64 *old)
{
	if ((!old->it_value.tv_sec && old->it_value.tv_nsec) || old->it_value.tv_nsec >= 500000000L)
		return (unsigned int)old->it_value.tv_sec + 1;
	return (unsigned int)old->it_value.tv_sec;
}

static unsigned int alarm_setitimer(unsigned int seconds)
{
	struct itimerspec64 it_new, it_old;

	it_new.it_value.tv_sec = seconds;
	it_new.it_value.tv_nsec = 0;
	it_new.it_interval.tv_sec = it_new.it_interval.tv_nsec = 0;

	do_setitimer(ITIMER_REAL, &it_new, &it_old);
	return alarm_seconds_left(&it_old);
}

extern "C" long __x64_sys_alarm(const struct pt_regs *regs)
{
	return alarm_setitimer((unsigned int)regs->di);
}

extern "C" long __ia32_sys_alarm(const struct pt_regs *regs)
{
	return alarm_setitimer((unsigned int)regs->bx);
}

static long sys_getitimer(int which, void __user *value, bool compat)
{
	struct itimerspec64 get_buffer;
	int error = do_getitimer(which, &get_buffer);

	if (!error && (compat ? put_old_itimerval32((struct old_itimerval32 __user *)value, &get_buffer)
			      : put_itimerval((struct __kernel_old_itimerval __user *)value, &get_buffer)))
		error = -EFAULT;
	return error;
}

extern "C" long __x64_sys_getitimer(const struct pt_regs *regs)
{
	return sys_getitimer((int)regs->di, (void __user *)regs->si, false);
}

extern "C" long __ia32_compat_sys_getitimer(const struct pt_regs *regs)
{
	return sys_getitimer((int)regs->bx, (void __user *)(unsigned long)(u32)regs->cx, true);
}

static bool timeval_valid(long sec, long usec)
{
	return sec >= 0 && usec >= 0 && usec < USEC_PER_SEC;
}

static long sys_setitimer(int which, const void __user *value, void __user *ovalue, bool compat)
{
	struct itimerspec64 set_buffer, get_buffer;
	int error;

	if (value) {
		long isec, iusec, vsec, vusec;

		if (compat) {
			struct old_itimerval32 v32 = {};

			if (copy_from_user(&v32, value, sizeof(v32)))
				return -EFAULT;
			isec = v32.it_interval.tv_sec;
			iusec = v32.it_interval.tv_usec;
			vsec = v32.it_value.tv_sec;
			vusec = v32.it_value.tv_usec;
		} else {
			struct __kernel_old_itimerval v = {};

			if (copy_from_user(&v, value, sizeof(v)))
				return -EFAULT;
			isec = v.it_interval.tv_sec;
			iusec = v.it_interval.tv_usec;
			vsec = v.it_value.tv_sec;
			vusec = v.it_value.tv_usec;
		}
		if (!timeval_valid(isec, iusec) || !timeval_valid(vsec, vusec))
			return -EINVAL;
		set_buffer.it_interval.tv_sec = isec;
		set_buffer.it_interval.tv_nsec = iusec * NSEC_PER_USEC;
		set_buffer.it_value.tv_sec = vsec;
		set_buffer.it_value.tv_nsec = vusec * NSEC_PER_USEC;
	} else {
		memset(&set_buffer, 0, sizeof(set_buffer));
		printk_once(KERN_WARNING "%s calls setitimer() with new_value NULL pointer."
					 " Misfeature support will be removed\n",
			    current->comm);
	}

	error = do_setitimer(which, &set_buffer, ovalue ? &get_buffer : nullptr);
	if (error || !ovalue)
		return error;

	if (compat ? put_old_itimerval32((struct old_itimerval32 __user *)ovalue, &get_buffer)
		   : put_itimerval((struct __kernel_old_itimerval __user *)ovalue, &get_buffer))
		return -EFAULT;
	return 0;
}

extern "C" long __x64_sys_setitimer(const struct pt_regs *regs)
{
	return sys_setitimer((int)regs->di, (const void __user *)regs->si, (void __user *)regs->dx, false);
}

extern "C" long __ia32_compat_sys_setitimer(const struct pt_regs *regs)
{
	return sys_setitimer((int)regs->bx, (const void __user *)(unsigned long)(u32)regs->cx,
			     (void __user *)(unsigned long)(u32)regs->dx, true);
}
