// The oldest time system calls (time, stime, gettimeofday, settimeofday,
// adjtimex and their 32-bit-time forms), the system timezone and the
// copies of time structures between user space and the kernel.
//
// Locking: sys_tz and firsttime are written by settimeofday without a lock
// of their own; the clock itself is set under the timekeeper's locks.

#include <arch/ptrace.h>
#include <arch/uaccess.h>
#include <orvek/capability.h>
#include <arch/thread_info.h>
#include <orvek/sched.h>
#include <orvek/errno.h>
#include <orvek/security.h>
#include <orvek/string.h>
#include <orvek/time.h>
#include <orvek/timekeeping.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/timex.h>

constinit struct timezone sys_tz = {0, 0};
constinit int persistent_clock_is_local = 0;

extern "C" void timekeeping_warp_clock(void)
{
	if (sys_tz.tz_minuteswest != 0) {
		struct timespec64 adjust;

		persistent_clock_is_local = 1;
		adjust.tv_sec = sys_tz.tz_minuteswest * 60;
		adjust.tv_nsec = 0;
		timekeeping_inject_offset(&adjust);
	}
}

extern "C" int do_sys_settimeofday64(const struct timespec64 *tv, const struct timezone *tz)
{
	static int firsttime = 1;
	int error;

	if (tv && !timespec64_settable(tv))
		return -EINVAL;
	error = security_settime64(tv, tz);
	if (error)
		return error;

	if (tz) {
		// More than 15 hours from Greenwich is no timezone.
		if (tz->tz_minuteswest > 15 * 60 || tz->tz_minuteswest < -15 * 60)
			return -EINVAL;
		sys_tz = *tz;
		update_vsyscall_tz();
		if (firsttime) {
			firsttime = 0;
			if (!tv)
				timekeeping_warp_clock();
		}
	}
	if (tv)
		return do_settimeofday64(tv);
	return 0;
}

// ---- user copies ----

extern "C" int get_timespec64(struct timespec64 *ts, const struct __kernel_timespec __user *uts)
{
	struct __kernel_timespec kts = {};

	if (copy_from_user(&kts, uts, sizeof(kts)))
		return -EFAULT;
	ts->tv_sec = kts.tv_sec;
	// A 32-bit caller's upper half of the nanoseconds is garbage.
	if (current->thread_info.status & TS_IN_COMPAT_SYSCALL)
		kts.tv_nsec &= 0xFFFFFFFFUL;
	ts->tv_nsec = (long)kts.tv_nsec;
	return 0;
}

extern "C" int put_timespec64(const struct timespec64 *ts, struct __kernel_timespec __user *uts)
{
	struct __kernel_timespec kts = {.tv_sec = ts->tv_sec, .tv_nsec = ts->tv_nsec};

	return copy_to_user(uts, &kts, sizeof(kts)) ? -EFAULT : 0;
}

extern "C" int get_old_timespec32(struct timespec64 *ts, const void __user *uts)
{
	struct old_timespec32 t = {};

	if (copy_from_user(&t, uts, sizeof(t)))
		return -EFAULT;
	ts->tv_sec = t.tv_sec;
	ts->tv_nsec = t.tv_nsec;
	return 0;
}

extern "C" int put_old_timespec32(const struct timespec64 *ts, void __user *uts)
{
	struct old_timespec32 t = {.tv_sec = (s32)ts->tv_sec, .tv_nsec = (s32)ts->tv_nsec};

	return copy_to_user(uts, &t, sizeof(t)) ? -EFAULT : 0;
}

extern "C" int get_itimerspec64(struct itimerspec64 *it, const struct __kernel_itimerspec __user *uit)
{
	int ret = get_timespec64(&it->it_interval, &uit->it_interval);
	if (ret)
		return ret;
	return get_timespec64(&it->it_value, &uit->it_value);
}

extern "C" int put_itimerspec64(const struct itimerspec64 *it, struct __kernel_itimerspec __user *uit)
{
	int ret = put_timespec64(&it->it_interval, &uit->it_interval);
	if (ret)
		return ret;
	return put_timespec64(&it->it_value, &uit->it_value);
}

extern "C" int get_old_itimerspec32(struct itimerspec64 *its, const struct old_itimerspec32 __user *uits)
{
	if (get_old_timespec32(&its->it_interval, &uits->it_interval) ||
	    get_old_timespec32(&its->it_value, &uits->it_value))
		return -EFAULT;
	return 0;
}

extern "C" int put_old_itimerspec32(const struct itimerspec64 *its, struct old_itimerspec32 __user *uits)
{
	if (put_old_timespec32(&its->it_interval, &uits->it_interval) ||
	    put_old_timespec32(&its->it_value, &uits->it_value))
		return -EFAULT;
	return 0;
}

extern "C" int get_old_timex32(struct __kernel_timex *txc, const struct old_timex32 __user *utp)
{
	struct old_timex32 tx32 = {};

	memset(txc, 0, sizeof(*txc));
	if (copy_from_user(&tx32, utp, sizeof(tx32)))
		return -EFAULT;
	txc->modes = tx32.modes;
	txc->offset = tx32.offset;
	txc->freq = tx32.freq;
	txc->maxerror = tx32.maxerror;
	txc->esterror = tx32.esterror;
	txc->status = tx32.status;
	txc->constant = tx32.constant;
	txc->precision = tx32.precision;
	txc->tolerance = tx32.tolerance;
	txc->time.tv_sec = tx32.time.tv_sec;
	txc->time.tv_usec = tx32.time.tv_usec;
	txc->tick = tx32.tick;
	txc->ppsfreq = tx32.ppsfreq;
	txc->jitter = tx32.jitter;
	txc->shift = tx32.shift;
	txc->stabil = tx32.stabil;
	txc->jitcnt = tx32.jitcnt;
	txc->calcnt = tx32.calcnt;
	txc->errcnt = tx32.errcnt;
	txc->stbcnt = tx32.stbcnt;
	return 0;
}

extern "C" int put_old_timex32(struct old_timex32 __user *utp, const struct __kernel_timex *txc)
{
	struct old_timex32 tx32 = {};

	memset(&tx32, 0, sizeof(tx32));
	tx32.modes = txc->modes;
	tx32.offset = (s32)txc->offset;
	tx32.freq = (s32)txc->freq;
	tx32.maxerror = (s32)txc->maxerror;
	tx32.esterror = (s32)txc->esterror;
	tx32.status = txc->status;
	tx32.constant = (s32)txc->constant;
	tx32.precision = (s32)txc->precision;
	tx32.tolerance = (s32)txc->tolerance;
	tx32.time.tv_sec = (s32)txc->time.tv_sec;
	tx32.time.tv_usec = (s32)txc->time.tv_usec;
	tx32.tick = (s32)txc->tick;
	tx32.ppsfreq = (s32)txc->ppsfreq;
	tx32.jitter = (s32)txc->jitter;
	tx32.shift = txc->shift;
	tx32.stabil = (s32)txc->stabil;
	tx32.jitcnt = (s32)txc->jitcnt;
	tx32.calcnt = (s32)txc->calcnt;
	tx32.errcnt = (s32)txc->errcnt;
	tx32.stbcnt = (s32)txc->stbcnt;
	tx32.tai = txc->tai;
	return copy_to_user(utp, &tx32, sizeof(tx32)) ? -EFAULT : 0;
}

// ---- adjtimex permission ----

// Any change of the clock discipline needs the time-setting capability;
// the old one-shot adjtime form only when it is not the read-only query.
// The timekeeper validates the values themselves.
extern "C" int adjtimex_permitted(const struct __kernel_timex *txc)
{
	if (txc->modes & TXM_ADJTIME) {
		if (!(txc->modes & TXM_OFFSET))
			return -EINVAL;
		if (!(txc->modes & TXM_NANO) && !capable(CAP_SYS_TIME))
			return -EPERM;
		return 0;
	}
	if (txc->modes && !capable(CAP_SYS_TIME))
		return -EPERM;
	return 0;
}

static int do_adjtimex_checked(struct __kernel_timex *txc)
{
	int ret = adjtimex_permitted(txc);
	return ret ? ret : do_adjtimex(txc);
}

// ---- system calls ----

static long do_time(__kernel_old_time_t __user *tloc)
{
	__kernel_old_time_t i = (__kernel_old_time_t)ktime_get_real_seconds();

	if (tloc && put_user(i, tloc))
		return -EFAULT;
	return i;
}

extern "C" long __x64_sys_time(const struct pt_regs *regs)
{
	return do_time((__kernel_old_time_t __user *)regs->di);
}

extern "C" long __ia32_sys_time32(const struct pt_regs *regs)
{
	s32 __user *tloc = (s32 __user *)regs->bx;
	s32 i = (s32)ktime_get_real_seconds();

	if (tloc && put_user(i, tloc))
		return -EFAULT;
	return i;
}

static long do_stime(time64_t sec)
{
	struct timespec64 tv = {.tv_sec = sec, .tv_nsec = 0};
	int err = security_settime64(&tv, nullptr);

	if (err)
		return err;
	return do_settimeofday64(&tv);
}

extern "C" long __ia32_sys_stime32(const struct pt_regs *regs)
{
	s32 t;

	if (get_user(t, (s32 __user *)regs->bx))
		return -EFAULT;
	return do_stime(t);
}

extern "C" long __x64_sys_gettimeofday(const struct pt_regs *regs)
{
	struct __kernel_old_timeval __user *tv = (struct __kernel_old_timeval __user *)regs->di;
	struct timezone __user *tz = (struct timezone __user *)regs->si;

	if (likely(tv != nullptr)) {
		struct timespec64 ts;

		ktime_get_real_ts64(&ts);
		if (put_user(ts.tv_sec, &tv->tv_sec) || put_user(ts.tv_nsec / 1000, &tv->tv_usec))
			return -EFAULT;
	}
	if (unlikely(tz != nullptr)) {
		if (copy_to_user(tz, &sys_tz, sizeof(sys_tz)))
			return -EFAULT;
	}
	return 0;
}

extern "C" long __ia32_compat_sys_gettimeofday(const struct pt_regs *regs)
{
	struct old_timeval32 __user *tv = (struct old_timeval32 __user *)(unsigned long)(u32)regs->bx;
	struct timezone __user *tz = (struct timezone __user *)(unsigned long)(u32)regs->cx;

	if (tv) {
		struct timespec64 ts;

		ktime_get_real_ts64(&ts);
		if (put_user((s32)ts.tv_sec, &tv->tv_sec) || put_user((s32)(ts.tv_nsec / 1000), &tv->tv_usec))
			return -EFAULT;
	}
	if (tz) {
		if (copy_to_user(tz, &sys_tz, sizeof(sys_tz)))
			return -EFAULT;
	}
	return 0;
}

static long settimeofday_common(bool have_tv, struct timespec64 *new_ts, const struct timezone __user *tz)
{
	struct timezone new_tz = {};

	if (tz) {
		if (copy_from_user(&new_tz, tz, sizeof(*tz)))
			return -EFAULT;
	}
	return do_sys_settimeofday64(have_tv ? new_ts : nullptr, tz ? &new_tz : nullptr);
}

extern "C" long __x64_sys_settimeofday(const struct pt_regs *regs)
{
	struct __kernel_old_timeval __user *tv = (struct __kernel_old_timeval __user *)regs->di;
	const struct timezone __user *tz = (const struct timezone __user *)regs->si;
	struct timespec64 new_ts = {0, 0};

	if (tv) {
		long usec;

		if (get_user(new_ts.tv_sec, &tv->tv_sec) || get_user(usec, &tv->tv_usec))
			return -EFAULT;
		if ((unsigned long)usec >= USEC_PER_SEC)
			return -EINVAL;
		new_ts.tv_nsec = usec * NSEC_PER_USEC;
	}
	return settimeofday_common(tv != nullptr, &new_ts, tz);
}

extern "C" long __ia32_compat_sys_settimeofday(const struct pt_regs *regs)
{
	struct old_timeval32 __user *tv = (struct old_timeval32 __user *)(unsigned long)(u32)regs->bx;
	const struct timezone __user *tz = (const struct timezone __user *)(unsigned long)(u32)regs->cx;
	struct timespec64 new_ts = {0, 0};

	if (tv) {
		s32 sec, usec;

		if (get_user(sec, &tv->tv_sec) || get_user(usec, &tv->tv_usec))
			return -EFAULT;
		if ((u32)usec >= USEC_PER_SEC)
			return -EINVAL;
		new_ts.tv_sec = sec;
		new_ts.tv_nsec = (long)usec * NSEC_PER_USEC;
	}
	return settimeofday_common(tv != nullptr, &new_ts, tz);
}

extern "C" long __x64_sys_adjtimex(const struct pt_regs *regs)
{
	struct __kernel_timex __user *txc_p = (struct __kernel_timex __user *)regs->di;
	struct __kernel_timex txc = {};

	if (copy_from_user(&txc, txc_p, sizeof(txc)))
		return -EFAULT;
	int ret = do_adjtimex_checked(&txc);
	return copy_to_user(txc_p, &txc, sizeof(txc)) ? -EFAULT : ret;
}

extern "C" long __ia32_sys_adjtimex_time32(const struct pt_regs *regs)
{
	struct old_timex32 __user *utp = (struct old_timex32 __user *)(unsigned long)(u32)regs->bx;
	struct __kernel_timex txc = {};

	int err = get_old_timex32(&txc, utp);
	if (err)
		return err;
	int ret = do_adjtimex_checked(&txc);
	err = put_old_timex32(utp, &txc);
	return err ? err : ret;
}
