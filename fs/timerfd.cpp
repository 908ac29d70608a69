// Timer descriptors: one high-resolution timer per "[timerfd]" file. The
// file becomes readable when the timer expires; a read returns the
// expirations since the last one. Periodic timers are re-armed by read
// and gettime, never by the expiry callback, so that a very short period
// cannot flood the machine with callbacks nobody reads.
//
// Locks: ctx->wqh.lock guards ticks, expired and the re-arming of the
// timer; system calls take it with interrupts off, the expiry callback
// (hard interrupt) with interrupts saved. cancel_list is changed under
// the global cancel_lock and walked under RCU by timerfd_clock_was_set;
// each context's cancel_lock orders its own membership (might_cancel)
// between settime and release. Contexts are freed after a grace period.
#include <arch/processor.h>
#include <arch/ptrace.h>
#include <arch/uaccess.h>
#include <orvek/anon_inodes.h>
#include <orvek/capability.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_types.h>
#include <orvek/gfp.h>
#include <orvek/hrtimer.h>
#include <orvek/ktime.h>
#include <orvek/list.h>
#include <orvek/poll.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/seq_file.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/time.h>
#include <orvek/timekeeping.h>
#include <orvek/timerfd.h>
#include <orvek/uaccess.h>
#include <orvek/wait.h>
#include <orvek/workqueue.h>
#include <uapi/orvek/capability.h>
#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/time.h>
#include <uapi/orvek/timerfd.h>

#define TFD_SHARED_FCNTL_FLAGS (TFD_CLOEXEC | TFD_NONBLOCK)
#define TFD_CREATE_FLAGS TFD_SHARED_FCNTL_FLAGS
#define TFD_SETTIME_FLAGS (TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET)

// moffs value: the real-time clock was set and no read, settime or
// set-ticks has consumed the notice yet.
#define TFD_MOFFS_CANCELED KTIME_MAX

struct timerfd_ctx {
	// The alarm clocks would use an alarm timer here; they are refused
	// at creation while no alarm-timer service exists.
	union {
		struct hrtimer tmr;
	} t;
	ktime_t tintv;		// period; 0 for a one-shot timer. wqh.lock
	ktime_t moffs;		// monotonic-to-real offset last seen; wqh.lock
	wait_queue_head_t wqh;
	u64 ticks;		// expirations not yet read; wqh.lock
	int clockid;
	u16 expired;		// fired, not yet re-armed; wqh.lock
	u16 settime_flags;	// of the last successful settime; wqh.lock
	struct callback_head rcu;
	struct list_head clist;		// on cancel_list; cancel_lock
	spinlock_t cancel_lock;
	bool might_cancel;		// cancel_lock to change, read under RCU
};

static LIST_HEAD(cancel_list);
static DEFINE_SPINLOCK(cancel_lock);

static inline bool isalarm(const struct timerfd_ctx *ctx)
{
	return ctx->clockid == CLOCK_REALTIME_ALARM || ctx->clockid == CLOCK_BOOTTIME_ALARM;
}

static ktime_t timerfd_mono_to_real_offset(void)
{
	return ktime_mono_to_any(0, TK_OFFS_REAL);
}

// ---- the cancel list: a plain doubly linked list published for RCU readers ----

static void cancel_list_add(struct timerfd_ctx *ctx)
{
	struct list_head *next = cancel_list.next;

	ctx->clist.next = next;
	ctx->clist.prev = &cancel_list;
	__atomic_store_n(&cancel_list.next, &ctx->clist, __ATOMIC_RELEASE);
	next->prev = &ctx->clist;
}

// The entry keeps its next pointer for readers still standing on it.
static void cancel_list_del(struct timerfd_ctx *ctx)
{
	ctx->clist.next->prev = ctx->clist.prev;
	__atomic_store_n(&ctx->clist.prev->next, ctx->clist.next, __ATOMIC_RELEASE);
}

#define cancel_list_next(p) __atomic_load_n(&(p)->next, __ATOMIC_ACQUIRE)

// ---- expiry and the clock-set notice ----

static void timerfd_triggered(struct timerfd_ctx *ctx)
{
	unsigned long flags;

	spin_lock_irqsave(&ctx->wqh.lock, flags);
	ctx->expired = 1;
	ctx->ticks++;
	wake_up_locked_poll(&ctx->wqh, POLLIN);
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
}

static enum hrtimer_restart timerfd_tmrproc(struct hrtimer *htmr)
{
	timerfd_triggered(container_of(htmr, struct timerfd_ctx, t.tmr));
	return HRTIMER_NORESTART;
}

extern "C" void timerfd_clock_was_set(void)
{
	ktime_t moffs = timerfd_mono_to_real_offset();
	struct list_head *pos;
	unsigned long flags;

	rcu_read_lock();
	for (pos = cancel_list_next(&cancel_list); pos != &cancel_list; pos = cancel_list_next(pos)) {
		struct timerfd_ctx *ctx = container_of(pos, struct timerfd_ctx, clist);

		if (!READ_ONCE(ctx->might_cancel))
			continue;
		spin_lock_irqsave(&ctx->wqh.lock, flags);
		if (ctx->moffs != moffs) {
			ctx->moffs = TFD_MOFFS_CANCELED;
			ctx->ticks++;
			wake_up_locked_poll(&ctx->wqh, POLLIN);
		}
		spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	}
	rcu_read_unlock();
}

static void timerfd_resume_work(struct work_struct *)
{
	timerfd_clock_was_set();
}

static DECLARE_WORK(timerfd_work, timerfd_resume_work);

extern "C" void timerfd_resume(void)
{
	schedule_work(&timerfd_work);
}

static void __timerfd_remove_cancel(struct timerfd_ctx *ctx)
{
	if (ctx->might_cancel) {
		WRITE_ONCE(ctx->might_cancel, false);
		spin_lock(&cancel_lock);
		cancel_list_del(ctx);
		spin_unlock(&cancel_lock);
	}
}

static void timerfd_remove_cancel(struct timerfd_ctx *ctx)
{
	spin_lock(&ctx->cancel_lock);
	__timerfd_remove_cancel(ctx);
	spin_unlock(&ctx->cancel_lock);
}

// Caller holds wqh.lock. Consumes a pending clock-set notice.
static bool timerfd_canceled(struct timerfd_ctx *ctx)
{
	if (!ctx->might_cancel || ctx->moffs != TFD_MOFFS_CANCELED)
		return false;
	ctx->moffs = timerfd_mono_to_real_offset();
	return true;
}

static void timerfd_setup_cancel(struct timerfd_ctx *ctx, int flags)
{
	spin_lock(&ctx->cancel_lock);
	if ((ctx->clockid == CLOCK_REALTIME || ctx->clockid == CLOCK_REALTIME_ALARM) &&
	    (flags & TFD_TIMER_ABSTIME) && (flags & TFD_TIMER_CANCEL_ON_SET)) {
		if (!ctx->might_cancel) {
			WRITE_ONCE(ctx->might_cancel, true);
			spin_lock(&cancel_lock);
			cancel_list_add(ctx);
			spin_unlock(&cancel_lock);
		}
	} else {
		__timerfd_remove_cancel(ctx);
	}
	spin_unlock(&ctx->cancel_lock);
}

// ---- arming and reading the timer (wqh.lock held) ----

static ktime_t timerfd_get_remaining(struct timerfd_ctx *ctx)
{
	ktime_t remaining = hrtimer_get_remaining(&ctx->t.tmr);

	return remaining < 0 ? 0 : remaining;
}

// Moves an expired periodic timer past now by whole periods and starts
// it again; returns the periods moved over.
static u64 timerfd_forward_restart(struct timerfd_ctx *ctx)
{
	u64 orun = hrtimer_forward_now(&ctx->t.tmr, ctx->tintv);

	hrtimer_start(&ctx->t.tmr, hrtimer_get_expires(&ctx->t.tmr), HRTIMER_MODE_ABS);
	return orun;
}

static int timerfd_setup(struct timerfd_ctx *ctx, int flags, const struct itimerspec64 *ktmr)
{
	enum hrtimer_mode htmode = (flags & TFD_TIMER_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;
	ktime_t texp = timespec64_to_ktime(ktmr->it_value);

	ctx->expired = 0;
	ctx->ticks = 0;
	ctx->tintv = timespec64_to_ktime(ktmr->it_interval);
	hrtimer_init(&ctx->t.tmr, ctx->clockid, htmode);
	hrtimer_set_expires(&ctx->t.tmr, texp);
	ctx->t.tmr.function = timerfd_tmrproc;
	if (texp != 0) {
		// Absolute times need no conversion: only the initial time
		// namespace exists.
		hrtimer_start(&ctx->t.tmr, texp, htmode);
		if (timerfd_canceled(ctx))
			return -ECANCELED;
	}
	ctx->settime_flags = (u16)(flags & TFD_SETTIME_FLAGS);
	return 0;
}

// ---- file operations ----

static int timerfd_release(struct inode *, struct file *file)
{
	struct timerfd_ctx *ctx = (struct timerfd_ctx *)file->private_data;

	timerfd_remove_cancel(ctx);
	hrtimer_cancel(&ctx->t.tmr);
	kfree_rcu(ctx, rcu);
	return 0;
}

static unsigned int timerfd_poll(struct file *file, poll_table *wait)
{
	struct timerfd_ctx *ctx = (struct timerfd_ctx *)file->private_data;
	unsigned int events = 0;
	unsigned long flags;

	poll_wait(file, &ctx->wqh, wait);
	spin_lock_irqsave(&ctx->wqh.lock, flags);
	if (ctx->ticks)
		events |= POLLIN;
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	return events;
}

static ssize_t timerfd_read(struct file *file, char __user *buf, size_t count, loff_t *)
{
	struct timerfd_ctx *ctx = (struct timerfd_ctx *)file->private_data;
	ssize_t res;
	u64 ticks = 0;

	if (count < sizeof(ticks))
		return -EINVAL;
	spin_lock_irq(&ctx->wqh.lock);
	if (file->f_flags & O_NONBLOCK)
		res = -EAGAIN;
	else
		// Entered and left with the queue lock held and interrupts off.
		res = wait_event_interruptible_locked_irq(ctx->wqh, ctx->ticks);

	// A clock set since the last read cancels the timer: the notice is
	// consumed here and the expirations counted so far are dropped.
	if (timerfd_canceled(ctx)) {
		ctx->ticks = 0;
		ctx->expired = 0;
		res = -ECANCELED;
	}
	if (ctx->ticks) {
		ticks = ctx->ticks;
		if (ctx->expired && ctx->tintv)
			ticks += timerfd_forward_restart(ctx) - 1;
		ctx->expired = 0;
		ctx->ticks = 0;
	}
	spin_unlock_irq(&ctx->wqh.lock);
	if (ticks)
		res = put_user(ticks, (u64 __user *)buf) ? -EFAULT : (ssize_t)sizeof(ticks);
	return res;
}

static long timerfd_set_ticks(struct timerfd_ctx *ctx, const void __user *argp)
{
	long ret = 0;
	u64 ticks;

	if (copy_from_user(&ticks, argp, sizeof(ticks)))
		return -EFAULT;
	if (!ticks)
		return -EINVAL;
	spin_lock_irq(&ctx->wqh.lock);
	if (!timerfd_canceled(ctx)) {
		ctx->ticks = ticks;
		wake_up_locked_poll(&ctx->wqh, POLLIN);
	} else {
		ret = -ECANCELED;
	}
	spin_unlock_irq(&ctx->wqh.lock);
	return ret;
}

static long timerfd_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct timerfd_ctx *ctx = (struct timerfd_ctx *)file->private_data;

	switch (cmd) {
	case TFD_IOC_SET_TICKS:
		return timerfd_set_ticks(ctx, (const void __user *)arg);
	default:
		return -ENOTTY;
	}
}

static void timerfd_show(struct seq_file *m, struct file *file)
{
	struct timerfd_ctx *ctx = (struct timerfd_ctx *)file->private_data;
	struct timespec64 value, interval;
	unsigned int settime_flags;
	u64 ticks;

	spin_lock_irq(&ctx->wqh.lock);
	value = ns_to_timespec64(timerfd_get_remaining(ctx));
	interval = ns_to_timespec64(ctx->tintv);
	ticks = ctx->ticks;
	settime_flags = ctx->settime_flags;
	spin_unlock_irq(&ctx->wqh.lock);
	seq_printf(m,
		   "clockid: %d\nticks: %llu\nsettime flags: 0%o\nit_value: (%llu, %llu)\nit_interval: (%llu, %llu)\n",
		   ctx->clockid, (unsigned long long)ticks, settime_flags, (unsigned long long)value.tv_sec,
		   (unsigned long long)value.tv_nsec, (unsigned long long)interval.tv_sec,
		   (unsigned long long)interval.tv_nsec);
}

static const struct file_operations timerfd_fops = {
	.llseek = noop_llseek,
	.read = timerfd_read,
	.poll = timerfd_poll,
	.unlocked_ioctl = timerfd_ioctl,
	.release = timerfd_release,
	.show_fdinfo = timerfd_show,
};

// ---- system calls ----

static struct timerfd_ctx *timerfd_fdget(int fd, struct fd *f, long *err)
{
	*f = fdget((unsigned int)fd);
	if (!f->file) {
		*err = -EBADF;
		return nullptr;
	}
	if (f->file->f_op != &timerfd_fops) {
		fdput(*f);
		*err = -EINVAL;
		return nullptr;
	}
	return (struct timerfd_ctx *)f->file->private_data;
}

static long do_timerfd_create(int clockid, int flags)
{
	struct timerfd_ctx *ctx;
	int fd;

	if ((flags & ~TFD_CREATE_FLAGS) ||
	    (clockid != CLOCK_MONOTONIC && clockid != CLOCK_REALTIME && clockid != CLOCK_REALTIME_ALARM &&
	     clockid != CLOCK_BOOTTIME && clockid != CLOCK_BOOTTIME_ALARM))
		return -EINVAL;
	if ((clockid == CLOCK_REALTIME_ALARM || clockid == CLOCK_BOOTTIME_ALARM) && !capable(CAP_WAKE_ALARM))
		return -EPERM;
	// Temporary: alarm timers need the alarm-timer service with a wake-up
	// device, which does not exist yet (see kernel/time/alarmtimer.cpp);
	// until it does the alarm clocks offer no timers here either.
	if (clockid == CLOCK_REALTIME_ALARM || clockid == CLOCK_BOOTTIME_ALARM)
		return -EOPNOTSUPP;

	ctx = (struct timerfd_ctx *)kzalloc(sizeof(*ctx), GFP_KERNEL);
	if (!ctx)
		return -ENOMEM;
	init_waitqueue_head(&ctx->wqh);
	spin_lock_init(&ctx->cancel_lock);
	ctx->clockid = clockid;
	hrtimer_init(&ctx->t.tmr, clockid, HRTIMER_MODE_ABS);
	ctx->moffs = timerfd_mono_to_real_offset();

	flags &= TFD_SHARED_FCNTL_FLAGS;
	fd = anon_inode_getfd("[timerfd]", &timerfd_fops, ctx, O_RDWR | flags);
	if (fd < 0)
		kfree(ctx);
	return fd;
}

static long do_timerfd_settime(int ufd, int flags, const struct itimerspec64 *new_value,
			       struct itimerspec64 *old_value)
{
	struct timerfd_ctx *ctx;
	struct fd f;
	long ret = 0;

	if ((flags & ~TFD_SETTIME_FLAGS) || !itimerspec64_valid(new_value))
		return -EINVAL;
	ctx = timerfd_fdget(ufd, &f, &ret);
	if (!ctx)
		return ret;
	if (isalarm(ctx) && !capable(CAP_WAKE_ALARM)) {
		fdput(f);
		return -EPERM;
	}

	timerfd_setup_cancel(ctx, flags);

	// The expiry callback takes wqh.lock: when it is running, let it
	// finish outside the lock and try again.
	for (;;) {
		spin_lock_irq(&ctx->wqh.lock);
		if (hrtimer_try_to_cancel(&ctx->t.tmr) >= 0)
			break;
		spin_unlock_irq(&ctx->wqh.lock);
		cpu_relax();
	}

	// An expired periodic timer is moved past now first, so that the old
	// value reports its next expiry.
	if (ctx->expired && ctx->tintv)
		hrtimer_forward_now(&ctx->t.tmr, ctx->tintv);
	old_value->it_value = ns_to_timespec64(timerfd_get_remaining(ctx));
	old_value->it_interval = ns_to_timespec64(ctx->tintv);

	ret = timerfd_setup(ctx, flags, new_value);
	spin_unlock_irq(&ctx->wqh.lock);
	fdput(f);
	return ret;
}

static long do_timerfd_gettime(int ufd, struct itimerspec64 *t)
{
	struct timerfd_ctx *ctx;
	struct fd f;
	long ret = 0;

	ctx = timerfd_fdget(ufd, &f, &ret);
	if (!ctx)
		return ret;
	spin_lock_irq(&ctx->wqh.lock);
	if (ctx->expired && ctx->tintv) {
		ctx->expired = 0;
		ctx->ticks += timerfd_forward_restart(ctx) - 1;
	}
	t->it_value = ns_to_timespec64(timerfd_get_remaining(ctx));
	t->it_interval = ns_to_timespec64(ctx->tintv);
	spin_unlock_irq(&ctx->wqh.lock);
	fdput(f);
	return 0;
}

static long sys_timerfd_settime64(int ufd, int flags, const void __user *utmr, void __user *otmr)
{
	struct itimerspec64 new_value, old_value;
	long ret = 0;

	if (get_itimerspec64(&new_value, (const struct __kernel_itimerspec __user *)utmr))
		return -EFAULT;
	ret = do_timerfd_settime(ufd, flags, &new_value, &old_value);
	if (!ret && otmr && put_itimerspec64(&old_value, (struct __kernel_itimerspec __user *)otmr))
		return -EFAULT;
	return ret;
}

static long sys_timerfd_gettime64(int ufd, void __user *otmr)
{
	struct itimerspec64 kotmr;
	long ret = do_timerfd_gettime(ufd, &kotmr);

	if (ret)
		return ret;
	return put_itimerspec64(&kotmr, (struct __kernel_itimerspec __user *)otmr) ? -EFAULT : 0;
}

static long sys_timerfd_settime32(int ufd, int flags, const void __user *utmr, void __user *otmr)
{
	struct itimerspec64 new_value, old_value;
	long ret = 0;

	if (get_old_itimerspec32(&new_value, (const struct old_itimerspec32 __user *)utmr))
		return -EFAULT;
	ret = do_timerfd_settime(ufd, flags, &new_value, &old_value);
	if (!ret && otmr && put_old_itimerspec32(&old_value, (struct old_itimerspec32 __user *)otmr))
		return -EFAULT;
	return ret;
}

static long sys_timerfd_gettime32(int ufd, void __user *otmr)
{
	struct itimerspec64 kotmr;
	long ret = do_timerfd_gettime(ufd, &kotmr);

	if (ret)
		return ret;
	return put_old_itimerspec32(&kotmr, (struct old_itimerspec32 __user *)otmr) ? -EFAULT : 0;
}

#define U32_PTR(r) ((void __user *)((r) & 0xffffffffUL))

extern "C" long __x64_sys_timerfd_create(const struct pt_regs *regs)
{
	return do_timerfd_create((int)regs->di, (int)regs->si);
}

extern "C" long __x64_sys_timerfd_settime(const struct pt_regs *regs)
{
	return sys_timerfd_settime64((int)regs->di, (int)regs->si, (const void __user *)regs->dx,
				     (void __user *)regs->r10);
}

extern "C" long __x64_sys_timerfd_gettime(const struct pt_regs *regs)
{
	return sys_timerfd_gettime64((int)regs->di, (void __user *)regs->si);
}

extern "C" long __ia32_sys_timerfd_create(const struct pt_regs *regs)
{
	return do_timerfd_create((int)regs->bx, (int)regs->cx);
}

extern "C" long __ia32_sys_timerfd_settime(const struct pt_regs *regs)
{
	return sys_timerfd_settime64((int)regs->bx, (int)regs->cx, U32_PTR(regs->dx), U32_PTR(regs->si));
}

extern "C" long __ia32_sys_timerfd_gettime(const struct pt_regs *regs)
{
	return sys_timerfd_gettime64((int)regs->bx, U32_PTR(regs->cx));
}

extern "C" long __ia32_sys_timerfd_settime32(const struct pt_regs *regs)
{
	return sys_timerfd_settime32((int)regs->bx, (int)regs->cx, U32_PTR(regs->dx), U32_PTR(regs->si));
}

extern "C" long __ia32_sys_timerfd_gettime32(const struct pt_regs *regs)
{
	return sys_timerfd_gettime32((int)regs->bx, U32_PTR(regs->cx));
}
