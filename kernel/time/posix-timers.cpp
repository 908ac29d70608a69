// POSIX clocks and timers: clock-id dispatch to the operation tables, the
// per-process timer ids with their global hash, signal notification with
// overrun accounting and re-arming at dequeue, and the hrtimer-based
// clocks (realtime, monotonic, boottime, TAI and the coarse and raw ones).
//
// Locking: it_lock (irqsave) serialises the system calls on one timer
// against its expiry; hash_lock guards id allocation and hash removal,
// lookups walk a bucket under RCU and recheck it_signal under it_lock;
// the owner's siglock guards its posix_timers list. Timers are freed one
// RCU grace period after leaving the hash. Nothing waits on a running
// expiry with a timer lock held: set and delete return the retry result
// and the caller waits with the lock dropped.

#include <arch/processor.h>
#include <arch/ptrace.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/hrtimer.h>
#include <orvek/init.h>
#include <orvek/jiffies.h>
#include <orvek/posix-timers.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/kernel.h>
#include <orvek/time.h>
#include <orvek/timekeeping.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/sigevent.h>
#include <uapi/orvek/timex.h>

static struct kmem_cache *posix_timers_cache;

#define POSIX_TIMERS_HASH_BITS 9
#define POSIX_TIMERS_HASH_SIZE (1U << POSIX_TIMERS_HASH_BITS)
static struct hlist_head posix_timers_hashtable[POSIX_TIMERS_HASH_SIZE];
static DEFINE_SPINLOCK(hash_lock);

extern const struct k_clock clock_realtime, clock_monotonic;
extern const struct k_clock *const posix_clocks[12];

static u32 hash32_ptr(const void *ptr)
{
	unsigned long val = (unsigned long)ptr;

	return (u32)val ^ (u32)(val >> 32);
}

static unsigned int hash(struct signal_struct *sig, unsigned int nr)
{
	return ((hash32_ptr(sig) ^ nr) * 0x61C88647U) >> (32 - POSIX_TIMERS_HASH_BITS);
}

// RCU-safe bucket edits: a reader walking the bucket sees either the
// old or the new link, never a half-made one; a removed node keeps its
// next pointer so a reader standing on it can walk on.
static void hash_add_rcu(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;

	n->next = first;
	n->pprev = &h->first;
	if (first)
		first->pprev = &n->next;
	__atomic_store_n(&h->first, n, __ATOMIC_RELEASE);
}

static void hash_del_rcu(struct hlist_node *n)
{
	__hlist_del(n);
	n->pprev = nullptr;
}

static struct k_itimer *__posix_timers_find(struct hlist_head *head, struct signal_struct *sig, int id)
{
	for (struct hlist_node *n = __atomic_load_n(&head->first, __ATOMIC_ACQUIRE); n;
	     n = __atomic_load_n(&n->next, __ATOMIC_ACQUIRE)) {
		struct k_itimer *timer = hlist_entry(n, struct k_itimer, t_hash);
		// it_signal is cleared on deletion; compare the snapshot.
		if (READ_ONCE(timer->it_signal) == sig && timer->it_id == id)
			return timer;
	}
	return nullptr;
}

static struct k_itimer *posix_timer_by_id(int id)
{
	struct signal_struct *sig = current->signal;
	struct hlist_head *head = &posix_timers_hashtable[hash(sig, (unsigned int)id)];

	return __posix_timers_find(head, sig, id);
}

// Hands out the caller's next id that is free in the hash, in increasing
// order from 0, wrapping after the largest positive id.
static int posix_timer_add(struct k_itimer *timer)
{
	struct signal_struct *sig = current->signal;

	for (unsigned int cnt = 0; cnt <= (unsigned int)INT_MAX; cnt++) {
		spin_lock(&hash_lock);
		unsigned int id = sig->next_posix_timer_id;
		sig->next_posix_timer_id = (id + 1) & INT_MAX;
		struct hlist_head *head = &posix_timers_hashtable[hash(sig, id)];
		if (!__posix_timers_find(head, sig, (int)id)) {
			hash_add_rcu(&timer->t_hash, head);
			spin_unlock(&hash_lock);
			return (int)id;
		}
		spin_unlock(&hash_lock);
		cond_resched();
	}
	return -EAGAIN;
}

static inline void unlock_timer(struct k_itimer *timr, unsigned long flags)
{
	spin_unlock_irqrestore(&timr->it_lock, flags);
}

static void k_itimer_rcu_free(struct rcu_head *head)
{
	struct k_itimer *tmr = container_of(head, struct k_itimer, rcu);

	kmem_cache_free(posix_timers_cache, tmr);
}

static void posix_timer_unhash_and_free(struct k_itimer *tmr)
{
	unsigned long flags;

	spin_lock_irqsave(&hash_lock, flags);
	hash_del_rcu(&tmr->t_hash);
	spin_unlock_irqrestore(&hash_lock, flags);
	put_pid(tmr->it_pid);
	sigqueue_free(tmr->sigq);
	call_rcu(&tmr->rcu, k_itimer_rcu_free);
}

static struct k_itimer *alloc_posix_timer(void)
{
	struct k_itimer *tmr = (struct k_itimer *)kmem_cache_alloc(posix_timers_cache, GFP_KERNEL | __GFP_ZERO);

	if (!tmr)
		return nullptr;
	tmr->sigq = sigqueue_alloc();
	if (unlikely(!tmr->sigq)) {
		kmem_cache_free(posix_timers_cache, tmr);
		return nullptr;
	}
	clear_siginfo(&tmr->sigq->info);
	return tmr;
}

// ---- clock ids ----

extern "C" const struct k_clock *clockid_to_kclock(const clockid_t id)
{
	int idx = clockid_decode(id);

	switch (idx) {
	case CLOCKID_CPU:
		return &clock_posix_cpu;
	case CLOCKID_DYNAMIC:
		return &clock_posix_dynamic;
	case CLOCKID_INVALID:
		return nullptr;
	default:
		return posix_clocks[idx];
	}
}

// ---- hrtimer-based clocks ----

static int posix_get_realtime_timespec(clockid_t, struct timespec64 *tp)
{
	ktime_get_real_ts64(tp);
	return 0;
}

static ktime_t posix_get_realtime_ktime(clockid_t)
{
	return ktime_get_real();
}

static int posix_clock_realtime_set(const clockid_t, const struct timespec64 *tp)
{
	return do_sys_settimeofday64(tp, nullptr);
}

static int posix_clock_realtime_adj(const clockid_t, struct __kernel_timex *t)
{
	int ret = adjtimex_permitted(t);
	return ret ? ret : do_adjtimex(t);
}

// Every task lives in the initial time namespace, whose offsets are zero:
// the namespace-adjusted readers read the host clocks as they are.
static int posix_get_monotonic_timespec(clockid_t, struct timespec64 *tp)
{
	ktime_get_ts64(tp);
	return 0;
}

static ktime_t posix_get_monotonic_ktime(clockid_t)
{
	return ktime_get();
}

static int posix_get_monotonic_raw(clockid_t, struct timespec64 *tp)
{
	ktime_get_raw_ts64(tp);
	return 0;
}

static int posix_get_realtime_coarse(clockid_t, struct timespec64 *tp)
{
	ktime_get_coarse_real_ts64(tp);
	return 0;
}

static int posix_get_monotonic_coarse(clockid_t, struct timespec64 *tp)
{
	ktime_get_coarse_ts64(tp);
	return 0;
}

static int posix_get_coarse_res(const clockid_t, struct timespec64 *tp)
{
	*tp = ktime_to_timespec64_ns(NSEC_PER_SEC / HZ);
	return 0;
}

static int posix_get_boottime_timespec(const clockid_t, struct timespec64 *tp)
{
	ktime_get_boottime_ts64(tp);
	return 0;
}

static ktime_t posix_get_boottime_ktime(const clockid_t)
{
	return ktime_get_boottime();
}

static int posix_get_tai_timespec(clockid_t, struct timespec64 *tp)
{
	ktime_get_clocktai_ts64(tp);
	return 0;
}

static ktime_t posix_get_tai_ktime(clockid_t)
{
	return ktime_get_clocktai();
}

static int posix_get_hrtimer_res(clockid_t, struct timespec64 *tp)
{
	tp->tv_sec = 0;
	tp->tv_nsec = hrtimer_resolution;
	return 0;
}

static int common_nsleep(const clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	ktime_t texp = timespec64_to_ktime_sat(rqtp);

	return (int)hrtimer_nanosleep(texp, flags & TIMER_ABSTIME ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL,
				      which_clock);
}

// In the initial time namespace an absolute time needs no conversion.
static int common_nsleep_timens(const clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	return common_nsleep(which_clock, flags, rqtp);
}

// ---- signal notification ----

extern "C" int posix_timer_event(struct k_itimer *timr, int si_private)
{
	enum pid_type type;

	// Read by posixtimer_rearm to recognise a signal queued before a
	// timer_settime that re-programmed the timer.
	timr->sigq->info.si_sys_private = si_private;
	type = !(timr->it_sigev_notify & SIGEV_THREAD_ID) ? PIDTYPE_TGID : PIDTYPE_PID;
	return send_sigqueue(timr->sigq, timr->it_pid, type) > 0;
}

static enum hrtimer_restart posix_timer_fn(struct hrtimer *timer)
{
	struct k_itimer *timr = container_of(timer, struct k_itimer, it.real.timer);
	enum hrtimer_restart ret = HRTIMER_NORESTART;
	unsigned long flags;
	int si_private = 0;

	spin_lock_irqsave(&timr->it_lock, flags);
	timr->it_active = 0;
	if (timr->it_interval != 0)
		si_private = ++timr->it_requeue_pending;

	if (posix_timer_event(timr, si_private) && timr->it_interval != 0) {
		// Ignored signals are never dequeued, so nothing would re-arm
		// the timer: do it here, at most once per tick for short
		// intervals so an ignored fast timer cannot hog the CPU.
		ktime_t now = hrtimer_cb_get_time(timer);

		if (timr->it_interval < NSEC_PER_SEC / HZ)
			now = ktime_add(now, NSEC_PER_SEC / HZ);
		timr->it_overrun += (s64)hrtimer_forward(timer, now, timr->it_interval);
		ret = HRTIMER_RESTART;
		++timr->it_requeue_pending;
		timr->it_active = 1;
	}
	unlock_timer(timr, flags);
	return ret;
}

static s64 common_hrtimer_forward(struct k_itimer *timr, ktime_t now)
{
	struct hrtimer *timer = &timr->it.real.timer;

	return (s64)hrtimer_forward(timer, now, timr->it_interval);
}

static void common_hrtimer_rearm(struct k_itimer *timr)
{
	struct hrtimer *timer = &timr->it.real.timer;

	timr->it_overrun += (s64)hrtimer_forward(timer, hrtimer_cb_get_time(timer), timr->it_interval);
	hrtimer_restart(timer);
}

static int timer_overrun_to_int(struct k_itimer *timr, int baseval)
{
	s64 sum = timr->it_overrun_last + (s64)baseval;

	return sum > (s64)INT_MAX ? INT_MAX : (int)sum;
}

static struct k_itimer *__lock_timer(__kernel_timer_t timer_id, unsigned long *flags);

extern "C" void posixtimer_rearm(struct kernel_siginfo *info)
{
	struct k_itimer *timr;
	unsigned long flags;

	timr = __lock_timer(info->si_tid, &flags);
	if (!timr)
		return;

	if (timr->it_interval && timr->it_requeue_pending == info->si_sys_private) {
		timr->kclock->timer_rearm(timr);
		timr->it_active = 1;
		timr->it_overrun_last = timr->it_overrun;
		timr->it_overrun = -1LL;
		++timr->it_requeue_pending;
		info->si_overrun = timer_overrun_to_int(timr, info->si_overrun);
	}
	unlock_timer(timr, flags);
}

// ---- lookup ----

static struct k_itimer *__lock_timer(__kernel_timer_t timer_id, unsigned long *flags)
{
	struct k_itimer *timr;

	// Ids are never negative: such an id cannot name a timer.
	if ((unsigned long long)timer_id > INT_MAX)
		return nullptr;

	rcu_read_lock();
	timr = posix_timer_by_id(timer_id);
	if (timr) {
		spin_lock_irqsave(&timr->it_lock, *flags);
		// The timer may have been deleted between the lookup and the
		// lock: it_signal is cleared under it_lock on deletion.
		if (timr->it_signal == current->signal) {
			rcu_read_unlock();
			return timr;
		}
		spin_unlock_irqrestore(&timr->it_lock, *flags);
	}
	rcu_read_unlock();
	return nullptr;
}

#define lock_timer(tid, flags) __lock_timer(tid, flags)

static struct k_itimer *timer_wait_running(struct k_itimer *timer, unsigned long *flags)
{
	const struct k_clock *kc = READ_ONCE(timer->kclock);
	__kernel_timer_t timer_id = READ_ONCE(timer->it_id);

	// The RCU section keeps the object alive across the unlocked wait.
	rcu_read_lock();
	unlock_timer(timer, *flags);
	if (WARN_ON_ONCE(!kc->timer_wait_running))
		cpu_relax();
	else
		kc->timer_wait_running(timer);
	rcu_read_unlock();
	return lock_timer(timer_id, flags);
}

// ---- generic timer operations ----

static ktime_t common_hrtimer_remaining(struct k_itimer *timr, ktime_t now)
{
	struct hrtimer *timer = &timr->it.real.timer;

	return ktime_sub(hrtimer_get_expires(timer), now);
}

static int common_hrtimer_try_to_cancel(struct k_itimer *timr)
{
	return hrtimer_try_to_cancel(&timr->it.real.timer);
}

static void common_timer_wait_running(struct k_itimer *)
{
	cpu_relax();
}

extern "C" void common_timer_get(struct k_itimer *timr, struct itimerspec64 *cur_setting)
{
	const struct k_clock *kc = timr->kclock;
	ktime_t now, remaining, iv;
	bool sig_none;

	sig_none = timr->it_sigev_notify == SIGEV_NONE;
	iv = timr->it_interval;

	if (iv) {
		cur_setting->it_interval = ktime_to_timespec64_ns(iv);
	} else if (!timr->it_active) {
		// A disarmed or fired one-shot timer reads as zero.
		if (!sig_none)
			return;
	}

	now = kc->clock_get_ktime(timr->it_clock);

	// A periodic timer whose signal is still queued, or one that never
	// sends any, is moved past now so that the next period shows.
	if (iv && ((timr->it_requeue_pending & REQUEUE_PENDING) || sig_none))
		timr->it_overrun += kc->timer_forward(timr, now);

	remaining = kc->timer_remaining(timr, now);
	if (remaining <= 0) {
		// Expired but the callback has not run yet: still armed.
		if (!sig_none)
			cur_setting->it_value.tv_nsec = 1;
	} else {
		cur_setting->it_value = ktime_to_timespec64_ns(remaining);
	}
}

// Each arm picks the table from the arm's own mode: a relative realtime
// timer runs on the monotonic clock (it must not move when the wall clock
// is set) and an absolute one on the wall clock. Choosing once and keeping
// the monotonic table would compare later wall-clock expiries against
// monotonic time.
static void common_hrtimer_arm(struct k_itimer *timr, ktime_t expires, bool absolute, bool sigev_none)
{
	struct hrtimer *timer = &timr->it.real.timer;
	enum hrtimer_mode mode = absolute ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;

	if (timr->it_clock == CLOCK_REALTIME)
		timr->kclock = absolute ? &clock_realtime : &clock_monotonic;

	hrtimer_init(&timr->it.real.timer, timr->it_clock, mode);
	timr->it.real.timer.function = posix_timer_fn;

	if (!absolute)
		expires = ktime_add_safe(expires, timer->base->get_time());
	hrtimer_set_expires(timer, expires);

	if (!sigev_none)
		hrtimer_start_expires(timer, HRTIMER_MODE_ABS);
}

extern "C" int common_timer_set(struct k_itimer *timr, int flags, struct itimerspec64 *new_setting,
				struct itimerspec64 *old_setting)
{
	const struct k_clock *kc = timr->kclock;
	bool sigev_none;
	ktime_t expires;

	if (old_setting)
		common_timer_get(timr, old_setting);

	// Cleared first so that an expiry running now does not re-arm.
	timr->it_interval = 0;
	if (kc->timer_try_to_cancel(timr) < 0)
		return 1;

	timr->it_active = 0;
	timr->it_requeue_pending = (timr->it_requeue_pending + 2) & ~REQUEUE_PENDING;
	timr->it_overrun_last = 0;

	if (!new_setting->it_value.tv_sec && !new_setting->it_value.tv_nsec)
		return 0;

	timr->it_interval = timespec64_to_ktime_sat(&new_setting->it_interval);
	expires = timespec64_to_ktime_sat(&new_setting->it_value);
	// Absolute times need no conversion in the initial time namespace.
	sigev_none = timr->it_sigev_notify == SIGEV_NONE;

	timr->kclock->timer_arm(timr, expires, flags & TIMER_ABSTIME, sigev_none);
	timr->it_active = !sigev_none;
	return 0;
}

extern "C" int common_timer_del(struct k_itimer *timer)
{
	const struct k_clock *kc = timer->kclock;

	timer->it_interval = 0;
	if (kc->timer_try_to_cancel(timer) < 0)
		return 1;
	timer->it_active = 0;
	return 0;
}

extern "C" int do_timer_settime(__kernel_timer_t timer_id, int tmr_flags, struct itimerspec64 *new_spec64,
			    struct itimerspec64 *old_spec64)
{
	const struct k_clock *kc;
	struct k_itimer *timr;
	unsigned long flags;
	int error;

	if (!timespec64_valid(&new_spec64->it_interval) || !timespec64_valid(&new_spec64->it_value))
		return -EINVAL;

	if (old_spec64)
		memset(old_spec64, 0, sizeof(*old_spec64));

	timr = lock_timer(timer_id, &flags);
retry:
	if (!timr)
		return -EINVAL;

	kc = timr->kclock;
	if (WARN_ON_ONCE(!kc || !kc->timer_set))
		error = -EINVAL;
	else
		error = kc->timer_set(timr, tmr_flags, new_spec64, old_spec64);

	if (error == 1) {
		// The old value of the first attempt is the one reported.
		old_spec64 = nullptr;
		timr = timer_wait_running(timr, &flags);
		goto retry;
	}
	unlock_timer(timr, flags);
	return error;
}

extern "C" int do_timer_gettime(__kernel_timer_t timer_id, struct itimerspec64 *setting)
{
	const struct k_clock *kc;
	struct k_itimer *timr;
	unsigned long flags;
	int ret = 0;

	timr = lock_timer(timer_id, &flags);
	if (!timr)
		return -EINVAL;

	memset(setting, 0, sizeof(*setting));
	kc = timr->kclock;
	if (WARN_ON_ONCE(!kc || !kc->timer_get))
		ret = -EINVAL;
	else
		kc->timer_get(timr, setting);
	unlock_timer(timr, flags);
	return ret;
}

static int timer_delete_hook(struct k_itimer *timer)
{
	const struct k_clock *kc = timer->kclock;

	if (WARN_ON_ONCE(!kc || !kc->timer_del))
		return -EINVAL;
	return kc->timer_del(timer);
}

extern "C" int do_timer_delete(__kernel_timer_t timer_id)
{
	struct k_itimer *timer;
	unsigned long flags;

	timer = lock_timer(timer_id, &flags);
retry_delete:
	if (!timer)
		return -EINVAL;

	if (unlikely(timer_delete_hook(timer) == 1)) {
		timer = timer_wait_running(timer, &flags);
		goto retry_delete;
	}

	spin_lock(&current->sighand->siglock);
	list_del(&timer->list);
	spin_unlock(&current->sighand->siglock);
	// Concurrent lookups fail from here on.
	WRITE_ONCE(timer->it_signal, nullptr);

	unlock_timer(timer, flags);
	posix_timer_unhash_and_free(timer);
	return 0;
}

// Deletes one timer of a process that has no other threads left.
static void itimer_delete(struct k_itimer *timer)
{
	unsigned long flags;

	spin_lock_irqsave(&timer->it_lock, flags);
	while (timer_delete_hook(timer) == 1) {
		// Only this thread can reach the timer, so the lookup after
		// the wait finds the same one.
		rcu_read_lock();
		spin_unlock_irqrestore(&timer->it_lock, flags);
		const struct k_clock *kc = timer->kclock;
		if (kc->timer_wait_running)
			kc->timer_wait_running(timer);
		else
			cpu_relax();
		rcu_read_unlock();
		spin_lock_irqsave(&timer->it_lock, flags);
	}
	list_del(&timer->list);
	spin_unlock_irqrestore(&timer->it_lock, flags);
	posix_timer_unhash_and_free(timer);
}

extern "C" void exit_itimers(struct task_struct *tsk)
{
	struct list_head timers;
	unsigned long flags;

	if (list_empty(&tsk->signal->posix_timers))
		return;

	spin_lock_irqsave(&tsk->sighand->siglock, flags);
	list_replace_init(&tsk->signal->posix_timers, &timers);
	spin_unlock_irqrestore(&tsk->sighand->siglock, flags);

	while (!list_empty(&timers))
		itimer_delete(list_first_entry(&timers, struct k_itimer, list));
}

// ---- creation ----

static struct pid *good_sigevent(const struct sigevent *event)
{
	struct pid *pid = task_tgid(current);
	struct task_struct *rtn;

	switch (event->sigev_notify) {
	case SIGEV_SIGNAL | SIGEV_THREAD_ID:
		pid = find_vpid(event->sigev_notify_thread_id);
		rtn = pid_task(pid, PIDTYPE_PID);
		if (!rtn || !same_thread_group(rtn, current))
			return nullptr;
		[[fallthrough]];
	case SIGEV_SIGNAL:
	case SIGEV_THREAD:
		if (event->sigev_signo <= 0 || event->sigev_signo > _NSIG)
			return nullptr;
		[[fallthrough]];
	case SIGEV_NONE:
		return pid;
	default:
		return nullptr;
	}
}

extern "C" int do_timer_create(clockid_t which_clock, struct sigevent *event, __kernel_timer_t __user *created_timer_id,
			       __kernel_timer_t *kernel_id)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct k_itimer *new_timer;
	int error, new_timer_id;

	if (!kc)
		return -EINVAL;
	if (!kc->timer_create)
		return -EOPNOTSUPP;

	new_timer = alloc_posix_timer();
	if (unlikely(!new_timer))
		return -EAGAIN;

	spin_lock_init(&new_timer->it_lock);

	new_timer_id = posix_timer_add(new_timer);
	if (new_timer_id < 0) {
		put_pid(new_timer->it_pid);
		sigqueue_free(new_timer->sigq);
		kmem_cache_free(posix_timers_cache, new_timer);
		return new_timer_id;
	}

	new_timer->it_id = new_timer_id;
	new_timer->it_clock = which_clock;
	new_timer->kclock = kc;
	new_timer->it_overrun = -1LL;

	if (event) {
		rcu_read_lock();
		new_timer->it_pid = get_pid(good_sigevent(event));
		rcu_read_unlock();
		if (!new_timer->it_pid) {
			error = -EINVAL;
			goto out;
		}
		new_timer->it_sigev_notify = event->sigev_notify;
		new_timer->sigq->info.si_signo = event->sigev_signo;
		new_timer->sigq->info.si_value = event->sigev_value;
	} else {
		new_timer->it_sigev_notify = SIGEV_SIGNAL;
		new_timer->sigq->info.si_signo = SIGALRM;
		memset(&new_timer->sigq->info.si_value, 0, sizeof(sigval_t));
		new_timer->sigq->info.si_value.sival_int = new_timer->it_id;
		new_timer->it_pid = get_pid(task_tgid(current));
	}

	new_timer->sigq->info.si_tid = new_timer->it_id;
	new_timer->sigq->info.si_code = SI_TIMER;

	if (kernel_id) {
		*kernel_id = new_timer_id;
	} else if (copy_to_user(created_timer_id, &new_timer_id, sizeof(new_timer_id))) {
		error = -EFAULT;
		goto out;
	}

	error = kc->timer_create(new_timer);
	if (error)
		goto out;

	spin_lock_irq(&current->sighand->siglock);
	// From here the timer can be found by its id.
	WRITE_ONCE(new_timer->it_signal, current->signal);
	list_add(&new_timer->list, &current->signal->posix_timers);
	spin_unlock_irq(&current->sighand->siglock);
	return 0;

out:
	// The id was never visible: it_signal is still NULL.
	posix_timer_unhash_and_free(new_timer);
	return error;
}

static int common_timer_create(struct k_itimer *new_timer)
{
	hrtimer_init(&new_timer->it.real.timer, new_timer->it_clock, HRTIMER_MODE_ABS);
	return 0;
}

// ---- the clock tables ----

const struct k_clock clock_realtime = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_set = posix_clock_realtime_set,
	.clock_get_timespec = posix_get_realtime_timespec,
	.clock_get_ktime = posix_get_realtime_ktime,
	.clock_adj = posix_clock_realtime_adj,
	.timer_create = common_timer_create,
	.nsleep = common_nsleep,
	.timer_set = common_timer_set,
	.timer_del = common_timer_del,
	.timer_get = common_timer_get,
	.timer_rearm = common_hrtimer_rearm,
	.timer_forward = common_hrtimer_forward,
	.timer_remaining = common_hrtimer_remaining,
	.timer_try_to_cancel = common_hrtimer_try_to_cancel,
	.timer_arm = common_hrtimer_arm,
	.timer_wait_running = common_timer_wait_running,
};

const struct k_clock clock_monotonic = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_monotonic_timespec,
	.clock_get_ktime = posix_get_monotonic_ktime,
	.timer_create = common_timer_create,
	.nsleep = common_nsleep_timens,
	.timer_set = common_timer_set,
	.timer_del = common_timer_del,
	.timer_get = common_timer_get,
	.timer_rearm = common_hrtimer_rearm,
	.timer_forward = common_hrtimer_forward,
	.timer_remaining = common_hrtimer_remaining,
	.timer_try_to_cancel = common_hrtimer_try_to_cancel,
	.timer_arm = common_hrtimer_arm,
	.timer_wait_running = common_timer_wait_running,
};

static const struct k_clock clock_monotonic_raw = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_monotonic_raw,
};

static const struct k_clock clock_realtime_coarse = {
	.clock_getres = posix_get_coarse_res,
	.clock_get_timespec = posix_get_realtime_coarse,
};

static const struct k_clock clock_monotonic_coarse = {
	.clock_getres = posix_get_coarse_res,
	.clock_get_timespec = posix_get_monotonic_coarse,
};

static const struct k_clock clock_tai = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_tai_timespec,
	.clock_get_ktime = posix_get_tai_ktime,
	.timer_create = common_timer_create,
	.nsleep = common_nsleep,
	.timer_set = common_timer_set,
	.timer_del = common_timer_del,
	.timer_get = common_timer_get,
	.timer_rearm = common_hrtimer_rearm,
	.timer_forward = common_hrtimer_forward,
	.timer_remaining = common_hrtimer_remaining,
	.timer_try_to_cancel = common_hrtimer_try_to_cancel,
	.timer_arm = common_hrtimer_arm,
	.timer_wait_running = common_timer_wait_running,
};

static const struct k_clock clock_boottime = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_boottime_timespec,
	.clock_get_ktime = posix_get_boottime_ktime,
	.timer_create = common_timer_create,
	.nsleep = common_nsleep_timens,
	.timer_set = common_timer_set,
	.timer_del = common_timer_del,
	.timer_get = common_timer_get,
	.timer_rearm = common_hrtimer_rearm,
	.timer_forward = common_hrtimer_forward,
	.timer_remaining = common_hrtimer_remaining,
	.timer_try_to_cancel = common_hrtimer_try_to_cancel,
	.timer_arm = common_hrtimer_arm,
	.timer_wait_running = common_timer_wait_running,
};

const struct k_clock *const posix_clocks[12] = {
	[CLOCK_REALTIME] = &clock_realtime,
	[CLOCK_MONOTONIC] = &clock_monotonic,
	[CLOCK_PROCESS_CPUTIME_ID] = &clock_process,
	[CLOCK_THREAD_CPUTIME_ID] = &clock_thread,
	[CLOCK_MONOTONIC_RAW] = &clock_monotonic_raw,
	[CLOCK_REALTIME_COARSE] = &clock_realtime_coarse,
	[CLOCK_MONOTONIC_COARSE] = &clock_monotonic_coarse,
	[CLOCK_BOOTTIME] = &clock_boottime,
	[CLOCK_REALTIME_ALARM] = &alarm_clock,
	[CLOCK_BOOTTIME_ALARM] = &alarm_clock,
	[CLOCK_SGI_CYCLE] = nullptr,
	[CLOCK_TAI] = &clock_tai,
};
static_assert(sizeof(posix_clocks) / sizeof(posix_clocks[0]) == 12);

static int __init init_posix_timers(void)
{
	posix_timers_cache = kmem_cache_create("posix_timers_cache", sizeof(struct k_itimer), 0,
					       SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	// The boot process's real interval timer; forked ones get theirs
	// when their signal_struct is made.
	hrtimer_init(&init_signals.real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	init_signals.real_timer.function = it_real_fn;
	return 0;
}
core_initcall(init_posix_timers);

// ---- system calls ----

extern "C" int do_clock_adjtime(const clockid_t which_clock, struct __kernel_timex *ktx)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);

	if (!kc)
		return -EINVAL;
	if (!kc->clock_adj)
		return -EOPNOTSUPP;
	return kc->clock_adj(which_clock, ktx);
}

static long sys_timer_create(clockid_t which_clock, struct sigevent __user *timer_event_spec,
			     __kernel_timer_t __user *created_timer_id)
{
	if (timer_event_spec) {
		struct sigevent event = {};

		if (copy_from_user(&event, timer_event_spec, sizeof(event)))
			return -EFAULT;
		return do_timer_create(which_clock, &event, created_timer_id, nullptr);
	}
	return do_timer_create(which_clock, nullptr, created_timer_id, nullptr);
}

extern "C" long __x64_sys_timer_create(const struct pt_regs *regs)
{
	return sys_timer_create((clockid_t)regs->di, (struct sigevent __user *)regs->si,
				(__kernel_timer_t __user *)regs->dx);
}

// The 32-bit event: the value widened, the thread id where it lies.
static int get_compat_sigevent(struct sigevent *event, const struct compat_sigevent __user *u_event)
{
	struct compat_sigevent ev32 = {};

	if (copy_from_user(&ev32, u_event, sizeof(ev32)))
		return -EFAULT;
	memset(event, 0, sizeof(*event));
	event->sigev_value.sival_ptr = (void *)(unsigned long)(u32)ev32.sigev_value;
	event->sigev_signo = ev32.sigev_signo;
	event->sigev_notify = ev32.sigev_notify;
	event->sigev_notify_thread_id = ev32._sigev_un._tid;
	return 0;
}

extern "C" long __ia32_compat_sys_timer_create(const struct pt_regs *regs)
{
	const struct compat_sigevent __user *uev = (const struct compat_sigevent __user *)(unsigned long)(u32)regs->cx;
	__kernel_timer_t __user *created = (__kernel_timer_t __user *)(unsigned long)(u32)regs->dx;

	if (uev) {
		struct sigevent event = {};

		if (get_compat_sigevent(&event, uev))
			return -EFAULT;
		return do_timer_create((clockid_t)regs->bx, &event, created, nullptr);
	}
	return do_timer_create((clockid_t)regs->bx, nullptr, created, nullptr);
}

static long sys_timer_gettime(__kernel_timer_t timer_id, void __user *setting, bool compat)
{
	struct itimerspec64 cur_setting;
	int ret = do_timer_gettime(timer_id, &cur_setting);

	if (!ret) {
		if (compat ? put_old_itimerspec32(&cur_setting, (struct old_itimerspec32 __user *)setting)
			   : put_itimerspec64(&cur_setting, (struct __kernel_itimerspec __user *)setting))
			ret = -EFAULT;
	}
	return ret;
}

extern "C" long __x64_sys_timer_gettime(const struct pt_regs *regs)
{
	return sys_timer_gettime((__kernel_timer_t)regs->di, (void __user *)regs->si, false);
}

extern "C" long __ia32_sys_timer_gettime(const struct pt_regs *regs)
{
	return sys_timer_gettime((__kernel_timer_t)regs->bx, (void __user *)(unsigned long)(u32)regs->cx, false);
}

extern "C" long __ia32_sys_timer_gettime32(const struct pt_regs *regs)
{
	return sys_timer_gettime((__kernel_timer_t)regs->bx, (void __user *)(unsigned long)(u32)regs->cx, true);
}

extern "C" int do_timer_getoverrun(__kernel_timer_t timer_id)
{
	struct k_itimer *timr;
	unsigned long flags;
	int overrun;

	timr = lock_timer(timer_id, &flags);
	if (!timr)
		return -EINVAL;
	overrun = timer_overrun_to_int(timr, 0);
	unlock_timer(timr, flags);
	return overrun;
}

extern "C" long __x64_sys_timer_getoverrun(const struct pt_regs *regs)
{
	return do_timer_getoverrun((__kernel_timer_t)regs->di);
}

extern "C" long __ia32_sys_timer_getoverrun(const struct pt_regs *regs)
{
	return do_timer_getoverrun((__kernel_timer_t)regs->bx);
}

static long sys_timer_settime(__kernel_timer_t timer_id, int flags, const void __user *new_setting,
			      void __user *old_setting, bool compat)
{
	struct itimerspec64 new_spec, old_spec, *rtn;
	int error;

	if (!new_setting)
		return -EINVAL;
	if (compat ? get_old_itimerspec32(&new_spec, (const struct old_itimerspec32 __user *)new_setting)
		   : get_itimerspec64(&new_spec, (const struct __kernel_itimerspec __user *)new_setting))
		return -EFAULT;

	rtn = old_setting ? &old_spec : nullptr;
	error = do_timer_settime(timer_id, flags, &new_spec, rtn);
	if (!error && old_setting) {
		if (compat ? put_old_itimerspec32(&old_spec, (struct old_itimerspec32 __user *)old_setting)
			   : put_itimerspec64(&old_spec, (struct __kernel_itimerspec __user *)old_setting))
			error = -EFAULT;
	}
	return error;
}

extern "C" long __x64_sys_timer_settime(const struct pt_regs *regs)
{
	return sys_timer_settime((__kernel_timer_t)regs->di, (int)regs->si, (const void __user *)regs->dx,
				 (void __user *)regs->r10, false);
}

extern "C" long __ia32_sys_timer_settime(const struct pt_regs *regs)
{
	return sys_timer_settime((__kernel_timer_t)regs->bx, (int)regs->cx, (const void __user *)(unsigned long)(u32)regs->dx,
				 (void __user *)(unsigned long)(u32)regs->si, false);
}

extern "C" long __ia32_sys_timer_settime32(const struct pt_regs *regs)
{
	return sys_timer_settime((__kernel_timer_t)regs->bx, (int)regs->cx, (const void __user *)(unsigned long)(u32)regs->dx,
				 (void __user *)(unsigned long)(u32)regs->si, true);
}

extern "C" long __x64_sys_timer_delete(const struct pt_regs *regs)
{
	return do_timer_delete((__kernel_timer_t)regs->di);
}

extern "C" long __ia32_sys_timer_delete(const struct pt_regs *regs)
{
	return do_timer_delete((__kernel_timer_t)regs->bx);
}

static long sys_clock_settime(clockid_t which_clock, const void __user *tp, bool compat)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec64 new_tp;

	if (!kc || !kc->clock_set)
		return -EINVAL;
	if (compat ? get_old_timespec32(&new_tp, tp) : get_timespec64(&new_tp, (const struct __kernel_timespec __user *)tp))
		return -EFAULT;
	return kc->clock_set(which_clock, &new_tp);
}

static long sys_clock_gettime(clockid_t which_clock, void __user *tp, bool compat)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec64 kernel_tp;
	int error;

	if (!kc)
		return -EINVAL;
	error = kc->clock_get_timespec(which_clock, &kernel_tp);
	if (!error && (compat ? put_old_timespec32(&kernel_tp, tp)
			      : put_timespec64(&kernel_tp, (struct __kernel_timespec __user *)tp)))
		error = -EFAULT;
	return error;
}

static long sys_clock_getres(clockid_t which_clock, void __user *tp, bool compat)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec64 rtn_tp;
	int error;

	if (!kc)
		return -EINVAL;
	error = kc->clock_getres(which_clock, &rtn_tp);
	if (!error && tp &&
	    (compat ? put_old_timespec32(&rtn_tp, tp) : put_timespec64(&rtn_tp, (struct __kernel_timespec __user *)tp)))
		error = -EFAULT;
	return error;
}

static long sys_clock_adjtime(clockid_t which_clock, void __user *utx, bool compat)
{
	struct __kernel_timex ktx = {};
	int err;

	if (compat) {
		err = get_old_timex32(&ktx, (const struct old_timex32 __user *)utx);
		if (err)
			return err;
	} else if (copy_from_user(&ktx, utx, sizeof(ktx))) {
		return -EFAULT;
	}
	err = do_clock_adjtime(which_clock, &ktx);
	if (err >= 0) {
		if (compat) {
			int e = put_old_timex32((struct old_timex32 __user *)utx, &ktx);
			if (e)
				return e;
		} else if (copy_to_user(utx, &ktx, sizeof(ktx))) {
			return -EFAULT;
		}
	}
	return err;
}

static long sys_clock_nanosleep(clockid_t which_clock, int flags, const void __user *rqtp, void __user *rmtp,
				bool compat)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	struct timespec64 t;

	if (!kc)
		return -EINVAL;
	if (!kc->nsleep)
		return -EOPNOTSUPP;
	if (compat ? get_old_timespec32(&t, rqtp) : get_timespec64(&t, (const struct __kernel_timespec __user *)rqtp))
		return -EFAULT;
	if (!timespec64_valid(&t))
		return -EINVAL;
	if (flags & TIMER_ABSTIME)
		rmtp = nullptr;
	current->restart_block.fn = do_no_restart_syscall;
	current->restart_block.nanosleep.type = rmtp ? (compat ? TT_COMPAT : TT_NATIVE) : TT_NONE;
	current->restart_block.nanosleep.rmtp = rmtp;
	return kc->nsleep(which_clock, flags, &t);
}

#define X64_CLOCK_CALL(name, ...)                                         \
	extern "C" long __x64_sys_##name(const struct pt_regs *regs)      \
	{                                                                 \
		return __VA_ARGS__;                                       \
	}
#define IA32_ARG(r) ((void __user *)(unsigned long)(u32)regs->r)

X64_CLOCK_CALL(clock_settime, sys_clock_settime((clockid_t)regs->di, (const void __user *)regs->si, false))
X64_CLOCK_CALL(clock_gettime, sys_clock_gettime((clockid_t)regs->di, (void __user *)regs->si, false))
X64_CLOCK_CALL(clock_getres, sys_clock_getres((clockid_t)regs->di, (void __user *)regs->si, false))
X64_CLOCK_CALL(clock_adjtime, sys_clock_adjtime((clockid_t)regs->di, (void __user *)regs->si, false))
X64_CLOCK_CALL(clock_nanosleep, sys_clock_nanosleep((clockid_t)regs->di, (int)regs->si,
						    (const void __user *)regs->dx, (void __user *)regs->r10, false))

#define IA32_CLOCK_CALL(name, ...)                                        \
	extern "C" long __ia32_sys_##name(const struct pt_regs *regs)     \
	{                                                                 \
		return __VA_ARGS__;                                       \
	}

IA32_CLOCK_CALL(clock_settime, sys_clock_settime((clockid_t)regs->bx, IA32_ARG(cx), false))
IA32_CLOCK_CALL(clock_gettime, sys_clock_gettime((clockid_t)regs->bx, IA32_ARG(cx), false))
IA32_CLOCK_CALL(clock_getres, sys_clock_getres((clockid_t)regs->bx, IA32_ARG(cx), false))
IA32_CLOCK_CALL(clock_adjtime, sys_clock_adjtime((clockid_t)regs->bx, IA32_ARG(cx), false))
IA32_CLOCK_CALL(clock_nanosleep, sys_clock_nanosleep((clockid_t)regs->bx, (int)regs->cx, IA32_ARG(dx), IA32_ARG(si),
						     false))
IA32_CLOCK_CALL(clock_settime32, sys_clock_settime((clockid_t)regs->bx, IA32_ARG(cx), true))
IA32_CLOCK_CALL(clock_gettime32, sys_clock_gettime((clockid_t)regs->bx, IA32_ARG(cx), true))
IA32_CLOCK_CALL(clock_getres_time32, sys_clock_getres((clockid_t)regs->bx, IA32_ARG(cx), true))
IA32_CLOCK_CALL(clock_adjtime32, sys_clock_adjtime((clockid_t)regs->bx, IA32_ARG(cx), true))
IA32_CLOCK_CALL(clock_nanosleep_time32, sys_clock_nanosleep((clockid_t)regs->bx, (int)regs->cx, IA32_ARG(dx),
							    IA32_ARG(si), true))
