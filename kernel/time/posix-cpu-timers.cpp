// CPU-time clocks and timers: the clocks of one thread or a whole process,
// their timer queues with earliest-expiry caches, the tick check that
// queues task work when something may be due, the expiry in that work,
// the process interval timers on CPU time and the CPU-time limit.
//
// Locking: the queues, caches and interval timers of a thread and of its
// process are guarded by the process's siglock (irqsave). The tick reads
// the caches and the group totals without it: a stale read costs one
// extra or one later check. A timer's it_lock nests inside the siglock
// only in the firing loop, after the siglock was dropped. The expiring
// task holds its posix_cputimers_work.mutex for the whole expiry, so a
// deleter waits on that mutex instead of spinning.

#include <arch/processor.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/jiffies.h>
#include <orvek/kernel.h>
#include <orvek/mutex.h>
#include <orvek/posix-timers.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/signal.h>
#include <orvek/string.h>
#include <orvek/task_work.h>
#include <orvek/time.h>
#include <uapi/orvek/sigevent.h>

// At most this many timers per kind expire in one pass, bounding the time
// spent with the siglock held; the rest expire at the following ticks.
#define MAX_COLLECTED 20

static void posix_cpu_timers_work(struct callback_head *work);

// ---- set-up ----

extern "C" void posix_cputimers_init(struct posix_cputimers *pct)
{
	memset(pct, 0, sizeof(*pct));
	for (int i = 0; i < CPUCLOCK_MAX; i++) {
		pct->bases[i].nextevt = U64_MAX;
		timerqueue_init_head(&pct->bases[i].tqhead);
	}
}

extern "C" void posix_cputimers_group_init(struct posix_cputimers *pct, u64 cpu_limit)
{
	posix_cputimers_init(pct);
	if (cpu_limit != RLIM_INFINITY) {
		pct->bases[CPUCLOCK_PROF].nextevt = secs_to_ns_sat(cpu_limit);
		pct->timers_active = 1;
	}
}

extern "C" void clear_posix_cputimers_work(struct task_struct *p)
{
	memset(&p->posix_cputimers_work.work, 0, sizeof(p->posix_cputimers_work.work));
	init_task_work(&p->posix_cputimers_work.work, posix_cpu_timers_work);
	mutex_init(&p->posix_cputimers_work.mutex);
	p->posix_cputimers_work.scheduled = 0;
}

// The boot task and its process, before the first tick can look at them.
extern "C" void posix_cputimers_init_work(void)
{
	posix_cputimers_init(&init_task.posix_cputimers);
	clear_posix_cputimers_work(&init_task);
	posix_cputimers_group_init(&init_signals.posix_cputimers, RLIM_INFINITY);
}

// ---- locking the target ----

static struct sighand_struct *cpu_lock_sighand(struct task_struct *tsk, unsigned long *flags)
{
	struct sighand_struct *sighand;

	rcu_read_lock();
	for (;;) {
		sighand = READ_ONCE(tsk->sighand);
		if (!sighand)
			break;
		spin_lock_irqsave(&sighand->siglock, *flags);
		if (likely(sighand == tsk->sighand))
			break;
		spin_unlock_irqrestore(&sighand->siglock, *flags);
	}
	rcu_read_unlock();
	return sighand;
}

static void cpu_unlock_sighand(struct task_struct *tsk, unsigned long *flags)
{
	spin_unlock_irqrestore(&tsk->sighand->siglock, *flags);
}

// ---- clocks ----

// The pid a CPU clock id names, under RCU; NULL when it names nothing the
// caller may read.
static struct pid *pid_for_clock(const clockid_t clock, bool gettime)
{
	const bool thread = CPUCLOCK_PERTHREAD(clock);
	const pid_t upid = CPUCLOCK_PID(clock);
	struct pid *pid;

	if (CPUCLOCK_WHICH(clock) >= CPUCLOCK_MAX)
		return nullptr;

	if (upid == 0)
		return thread ? task_pid(current) : task_tgid(current);

	pid = find_vpid(upid);
	if (!pid)
		return nullptr;

	if (thread) {
		struct task_struct *tsk = pid_task(pid, PIDTYPE_PID);
		return (tsk && same_thread_group(tsk, current)) ? pid : nullptr;
	}

	// A thread may read its own process's clock by its own thread id.
	if (gettime && pid == task_pid(current))
		return task_tgid(current);

	return pid_task(pid, PIDTYPE_TGID) && thread_group_leader(pid_task(pid, PIDTYPE_TGID)) ? pid : nullptr;
}

static inline int validate_clock_permissions(const clockid_t clock)
{
	int ret;

	rcu_read_lock();
	ret = pid_for_clock(clock, false) ? 0 : -EINVAL;
	rcu_read_unlock();
	return ret;
}

static inline enum pid_type clock_pid_type(const clockid_t clock)
{
	return CPUCLOCK_PERTHREAD(clock) ? PIDTYPE_PID : PIDTYPE_TGID;
}

static inline struct task_struct *cpu_timer_task_rcu(struct k_itimer *timer)
{
	return pid_task(timer->it.cpu.pid, clock_pid_type(timer->it_clock));
}

static inline u64 cpu_timer_getexpires(struct cpu_timer *ctmr)
{
	return (u64)ctmr->node.expires;
}

static inline void cpu_timer_setexpires(struct cpu_timer *ctmr, u64 exp)
{
	ctmr->node.expires = (ktime_t)exp;
}

static bool cpu_timer_dequeue(struct cpu_timer *ctmr)
{
	if (ctmr->head) {
		timerqueue_del(ctmr->head, &ctmr->node);
		ctmr->head = nullptr;
		return true;
	}
	return false;
}

static bool cpu_timer_enqueue(struct timerqueue_head *head, struct cpu_timer *ctmr)
{
	ctmr->head = head;
	return timerqueue_add(head, &ctmr->node);
}

static void store_samples(u64 *samples, u64 stime, u64 utime, u64 rtime)
{
	samples[CPUCLOCK_PROF] = stime + utime;
	samples[CPUCLOCK_VIRT] = utime;
	samples[CPUCLOCK_SCHED] = rtime;
}

static void task_sample_cputime(struct task_struct *p, u64 *samples)
{
	store_samples(samples, p->stime, p->utime, p->se.sum_exec_runtime);
}

static u64 cpu_clock_sample(const clockid_t clkid, struct task_struct *p)
{
	if (clkid == CPUCLOCK_SCHED)
		return task_sched_runtime(p);

	u64 samples[CPUCLOCK_MAX];
	task_sample_cputime(p, samples);
	return samples[clkid];
}

// The sum over the process's threads, the exited ones included.
extern "C" void thread_group_cputime_samples(struct task_struct *tsk, u64 *samples)
{
	struct task_cputime ct;

	thread_group_cputime(tsk, &ct);
	store_samples(samples, ct.stime, ct.utime, ct.sum_exec_runtime);
}

static inline void __update_gt_cputime(atomic64_t *cputime, u64 sum_cputime)
{
	s64 curr_cputime = atomic64_read(cputime);

	do {
		if ((u64)curr_cputime >= sum_cputime)
			break;
	} while (!atomic64_try_cmpxchg(cputime, &curr_cputime, (s64)sum_cputime));
}

static void update_gt_cputime(struct task_cputime_atomic *cputime_atomic, u64 *samples)
{
	__update_gt_cputime(&cputime_atomic->utime, samples[CPUCLOCK_VIRT]);
	__update_gt_cputime(&cputime_atomic->stime, samples[CPUCLOCK_PROF] - samples[CPUCLOCK_VIRT]);
	__update_gt_cputime(&cputime_atomic->sum_exec_runtime, samples[CPUCLOCK_SCHED]);
}

static void proc_sample_cputime_atomic(struct task_cputime_atomic *at, u64 *samples)
{
	u64 utime = (u64)atomic64_read(&at->utime);
	u64 stime = (u64)atomic64_read(&at->stime);
	u64 rtime = (u64)atomic64_read(&at->sum_exec_runtime);

	store_samples(samples, stime, utime, rtime);
}

extern "C" void thread_group_sample_cputime(struct task_struct *tsk, u64 *samples)
{
	struct thread_group_cputimer *cputimer = &tsk->signal->cputimer;
	struct posix_cputimers *pct = &tsk->signal->posix_cputimers;

	WARN_ON_ONCE(!pct->timers_active);
	proc_sample_cputime_atomic(&cputimer->cputime_atomic, samples);
}

// Group totals: with start, the running totals are raised to the full
// sum and kept current from then on by the scheduler's accounting.
static void thread_group_start_cputime(struct task_struct *tsk, u64 *samples)
{
	struct thread_group_cputimer *cputimer = &tsk->signal->cputimer;
	struct posix_cputimers *pct = &tsk->signal->posix_cputimers;

	if (!READ_ONCE(pct->timers_active)) {
		u64 sum[CPUCLOCK_MAX];

		thread_group_cputime_samples(tsk, sum);
		update_gt_cputime(&cputimer->cputime_atomic, sum);
		WRITE_ONCE(pct->timers_active, 1U);
	}
	proc_sample_cputime_atomic(&cputimer->cputime_atomic, samples);
}

static u64 cpu_clock_sample_group(const clockid_t clkid, struct task_struct *p, bool start)
{
	struct thread_group_cputimer *cputimer = &p->signal->cputimer;
	struct posix_cputimers *pct = &p->signal->posix_cputimers;
	u64 samples[CPUCLOCK_MAX];

	if (!READ_ONCE(pct->timers_active)) {
		if (start)
			thread_group_start_cputime(p, samples);
		else
			thread_group_cputime_samples(p, samples);
	} else {
		proc_sample_cputime_atomic(&cputimer->cputime_atomic, samples);
	}
	return samples[clkid];
}

// Scheduler accounting: keeps the process totals current while a process
// timer, interval timer or CPU limit needs them.
extern "C" void account_group_user_time(struct task_struct *tsk, u64 cputime)
{
	struct signal_struct *sig = tsk->signal;

	if (sig && READ_ONCE(sig->posix_cputimers.timers_active))
		atomic64_fetch_add((s64)cputime, &sig->cputimer.cputime_atomic.utime);
}

extern "C" void account_group_system_time(struct task_struct *tsk, u64 cputime)
{
	struct signal_struct *sig = tsk->signal;

	if (sig && READ_ONCE(sig->posix_cputimers.timers_active))
		atomic64_fetch_add((s64)cputime, &sig->cputimer.cputime_atomic.stime);
}

extern "C" void account_group_exec_runtime(struct task_struct *tsk, u64 ns)
{
	struct signal_struct *sig = tsk->signal;

	if (sig && READ_ONCE(sig->posix_cputimers.timers_active))
		atomic64_fetch_add((s64)ns, &sig->cputimer.cputime_atomic.sum_exec_runtime);
}

static int posix_cpu_clock_getres(const clockid_t which_clock, struct timespec64 *tp)
{
	int error = validate_clock_permissions(which_clock);

	if (!error) {
		tp->tv_sec = 0;
		tp->tv_nsec = ((NSEC_PER_SEC + HZ - 1) / HZ);
		if (CPUCLOCK_WHICH(which_clock) == CPUCLOCK_SCHED)
			tp->tv_nsec = 1;
	}
	return error;
}

static int posix_cpu_clock_set(const clockid_t clock, const struct timespec64 *)
{
	int error = validate_clock_permissions(clock);

	// CPU-time clocks count; they cannot be set.
	return error ? error : -EPERM;
}

static int posix_cpu_clock_get(const clockid_t clock, struct timespec64 *tp)
{
	const clockid_t clkid = CPUCLOCK_WHICH(clock);
	struct task_struct *tsk;
	u64 t;

	rcu_read_lock();
	tsk = pid_task(pid_for_clock(clock, true), clock_pid_type(clock));
	if (!tsk) {
		rcu_read_unlock();
		return -EINVAL;
	}
	if (CPUCLOCK_PERTHREAD(clock))
		t = cpu_clock_sample(clkid, tsk);
	else
		t = cpu_clock_sample_group(clkid, tsk, false);
	rcu_read_unlock();

	*tp = ns_to_timespec64((s64)t);
	return 0;
}

// ---- timers ----

static int posix_cpu_timer_create(struct k_itimer *new_timer)
{
	struct pid *pid;

	rcu_read_lock();
	pid = pid_for_clock(new_timer->it_clock, false);
	if (!pid) {
		rcu_read_unlock();
		return -EINVAL;
	}
	new_timer->kclock = &clock_posix_cpu;
	timerqueue_init(&new_timer->it.cpu.node);
	new_timer->it.cpu.head = nullptr;
	INIT_LIST_HEAD(&new_timer->it.cpu.elist);
	new_timer->it.cpu.pid = get_pid(pid);
	rcu_read_unlock();
	return 0;
}

static struct posix_cputimer_base *timer_base(struct k_itimer *timer, struct task_struct *tsk)
{
	int clkidx = CPUCLOCK_WHICH(timer->it_clock);

	if (CPUCLOCK_PERTHREAD(timer->it_clock))
		return tsk->posix_cputimers.bases + clkidx;
	return tsk->signal->posix_cputimers.bases + clkidx;
}

// Forces a recalculation of the cache at the next tick: a disarm may
// have removed the earliest timer.
static void trigger_base_recalc_expires(struct k_itimer *timer, struct task_struct *tsk)
{
	struct posix_cputimer_base *base = timer_base(timer, tsk);

	base->nextevt = 0;
}

static void disarm_timer(struct k_itimer *timer, struct task_struct *p)
{
	struct cpu_timer *ctmr = &timer->it.cpu;
	struct posix_cputimer_base *base;

	if (!cpu_timer_dequeue(ctmr))
		return;
	base = timer_base(timer, p);
	if (cpu_timer_getexpires(ctmr) == base->nextevt)
		trigger_base_recalc_expires(timer, p);
}

static u64 bump_cpu_timer(struct k_itimer *timer, u64 now)
{
	u64 expires = cpu_timer_bump(cpu_timer_getexpires(&timer->it.cpu), (u64)timer->it_interval, now,
				     &timer->it_overrun);

	cpu_timer_setexpires(&timer->it.cpu, expires);
	return expires;
}

static void arm_timer(struct k_itimer *timer, struct task_struct *p)
{
	struct posix_cputimer_base *base = timer_base(timer, p);
	struct cpu_timer *ctmr = &timer->it.cpu;
	u64 newexp = cpu_timer_getexpires(ctmr);

	if (!cpu_timer_enqueue(&base->tqhead, ctmr))
		return;
	// The new earliest timer lowers the cache; the tick looks at it.
	if (newexp < base->nextevt)
		base->nextevt = newexp;
}

static void cpu_timer_fire(struct k_itimer *timer)
{
	struct cpu_timer *ctmr = &timer->it.cpu;

	if ((timer->it_sigev_notify & ~SIGEV_THREAD_ID) == SIGEV_NONE) {
		cpu_timer_setexpires(ctmr, 0);
	} else if (unlikely(timer->sigq == nullptr)) {
		// The on-stack timer of a CPU-time sleep: wake the sleeper.
		wake_up_process(timer->it_process);
		cpu_timer_setexpires(ctmr, 0);
	} else if (!timer->it_interval) {
		posix_timer_event(timer, 0);
		cpu_timer_setexpires(ctmr, 0);
	} else if (posix_timer_event(timer, ++timer->it_requeue_pending)) {
		// An ignored signal is never dequeued: re-arm here, and step
		// the sequence again so that no dequeue re-arms it twice.
		timer->kclock->timer_rearm(timer);
		++timer->it_requeue_pending;
	}
}

static void __posix_cpu_timer_get(struct k_itimer *timer, struct itimerspec64 *itp, u64 now)
{
	u64 expires = cpu_timer_getexpires(&timer->it.cpu);

	itp->it_interval = ktime_to_timespec64_ns(timer->it_interval);
	if (!expires)
		return;
	if (now < expires)
		itp->it_value = ns_to_timespec64((s64)(expires - now));
	else {
		// Expired, signal not yet taken: still armed.
		itp->it_value.tv_nsec = 1;
		itp->it_value.tv_sec = 0;
	}
}

static int posix_cpu_timer_set(struct k_itimer *timer, int timer_flags, struct itimerspec64 *new_setting,
			       struct itimerspec64 *old)
{
	const clockid_t clkid = CPUCLOCK_WHICH(timer->it_clock);
	struct cpu_timer *ctmr = &timer->it.cpu;
	u64 old_expires, new_expires, now;
	struct sighand_struct *sighand;
	struct task_struct *p;
	unsigned long flags;
	int ret = 0;

	rcu_read_lock();
	p = cpu_timer_task_rcu(timer);
	if (!p) {
		// The target is exiting: its queues were emptied at release.
		rcu_read_unlock();
		return -ESRCH;
	}

	new_expires = (u64)timespec64_to_ktime_sat(&new_setting->it_value);

	sighand = cpu_lock_sighand(p, &flags);
	if (unlikely(sighand == nullptr)) {
		rcu_read_unlock();
		return -ESRCH;
	}

	old_expires = cpu_timer_getexpires(ctmr);
	if (unlikely(timer->it.cpu.firing)) {
		// The expiry collected it already: cancel that firing and
		// retry once it has finished.
		timer->it.cpu.firing = -1;
		ret = 1;
	} else {
		cpu_timer_dequeue(ctmr);
	}

	if (CPUCLOCK_PERTHREAD(timer->it_clock))
		now = cpu_clock_sample(clkid, p);
	else
		now = cpu_clock_sample_group(clkid, p, true);

	if (old) {
		old->it_interval = ktime_to_timespec64_ns(timer->it_interval);
		old->it_value = {0, 0};
		if (old_expires) {
			// Counts the intervals missed up to now as overruns.
			u64 exp = bump_cpu_timer(timer, now);

			if (now < exp)
				old->it_value = ns_to_timespec64((s64)(exp - now));
			else
				old->it_value.tv_nsec = 1;
		}
	}

	if (unlikely(ret)) {
		cpu_unlock_sighand(p, &flags);
		goto out;
	}

	if (new_expires != 0 && !(timer_flags & TIMER_ABSTIME))
		new_expires = now + new_expires < now ? U64_MAX : now + new_expires;

	cpu_timer_setexpires(ctmr, new_expires);
	if (new_expires != 0 && now < new_expires)
		arm_timer(timer, p);
	else
		trigger_base_recalc_expires(timer, p);

	cpu_unlock_sighand(p, &flags);

	timer->it_interval = timespec64_to_ktime_sat(&new_setting->it_interval);
	timer->it_requeue_pending = (timer->it_requeue_pending + 2) & ~REQUEUE_PENDING;
	timer->it_overrun_last = 0;
	timer->it_overrun = -1;

	// A time already reached fires now, even if the target never runs
	// again.
	if (new_expires != 0 && !(now < new_expires))
		cpu_timer_fire(timer);
	ret = 0;
out:
	rcu_read_unlock();
	return ret;
}

static void posix_cpu_timer_get(struct k_itimer *timer, struct itimerspec64 *itp)
{
	const clockid_t clkid = CPUCLOCK_WHICH(timer->it_clock);
	struct task_struct *p;
	u64 now;

	rcu_read_lock();
	p = cpu_timer_task_rcu(timer);
	if (p && cpu_timer_getexpires(&timer->it.cpu)) {
		itp->it_interval = ktime_to_timespec64_ns(timer->it_interval);
		if (CPUCLOCK_PERTHREAD(timer->it_clock))
			now = cpu_clock_sample(clkid, p);
		else
			now = cpu_clock_sample_group(clkid, p, false);
		__posix_cpu_timer_get(timer, itp, now);
	} else if (p) {
		itp->it_interval = ktime_to_timespec64_ns(timer->it_interval);
	}
	rcu_read_unlock();
}

static int posix_cpu_timer_del(struct k_itimer *timer)
{
	struct cpu_timer *ctmr = &timer->it.cpu;
	struct sighand_struct *sighand;
	struct task_struct *p;
	unsigned long flags;
	int ret = 0;

	rcu_read_lock();
	p = cpu_timer_task_rcu(timer);
	if (!p)
		goto out;

	sighand = cpu_lock_sighand(p, &flags);
	if (unlikely(sighand == nullptr)) {
		// The target was released: its queues were emptied then.
		WARN_ON_ONCE(ctmr->head || timerqueue_node_queued(&ctmr->node));
	} else {
		if (timer->it.cpu.firing)
			ret = 1;
		else
			disarm_timer(timer, p);
		cpu_unlock_sighand(p, &flags);
	}
out:
	rcu_read_unlock();
	if (!ret) {
		put_pid(ctmr->pid);
		ctmr->pid = nullptr;
	}
	return ret;
}

static void posix_cpu_timer_rearm(struct k_itimer *timer)
{
	const clockid_t clkid = CPUCLOCK_WHICH(timer->it_clock);
	struct task_struct *p;
	struct sighand_struct *sighand;
	unsigned long flags;
	u64 now;

	rcu_read_lock();
	p = cpu_timer_task_rcu(timer);
	if (!p)
		goto out;

	sighand = cpu_lock_sighand(p, &flags);
	if (unlikely(sighand == nullptr))
		goto out;

	if (CPUCLOCK_PERTHREAD(timer->it_clock))
		now = cpu_clock_sample(clkid, p);
	else
		now = cpu_clock_sample_group(clkid, p, true);

	bump_cpu_timer(timer, now);
	arm_timer(timer, p);
	cpu_unlock_sighand(p, &flags);
out:
	rcu_read_unlock();
}

static void posix_cpu_timer_wait_running(struct k_itimer *timr)
{
	struct task_struct *tsk = READ_ONCE(timr->it.cpu.handling);

	if (!tsk)
		return;
	// Called with RCU held and the timer unlocked: pin the expiring task
	// and wait for its expiry mutex, which it holds throughout.
	get_task_struct(tsk);
	rcu_read_unlock();
	mutex_lock(&tsk->posix_cputimers_work.mutex);
	mutex_unlock(&tsk->posix_cputimers_work.mutex);
	put_task_struct(tsk);
	rcu_read_lock();
}

// ---- the tick and the expiry ----

static inline bool expiry_cache_is_inactive(const struct posix_cputimers *pct)
{
	return !(~pct->bases[CPUCLOCK_PROF].nextevt | ~pct->bases[CPUCLOCK_VIRT].nextevt |
		 ~pct->bases[CPUCLOCK_SCHED].nextevt);
}

static inline bool task_cputimers_expired(const u64 *samples, const struct posix_cputimers *pct)
{
	for (int i = 0; i < CPUCLOCK_MAX; i++) {
		if (samples[i] >= pct->bases[i].nextevt)
			return true;
	}
	return false;
}

static bool fastpath_timer_check(struct task_struct *tsk)
{
	struct posix_cputimers *pct = &tsk->posix_cputimers;
	struct signal_struct *sig;

	if (!expiry_cache_is_inactive(pct)) {
		u64 samples[CPUCLOCK_MAX];

		task_sample_cputime(tsk, samples);
		if (task_cputimers_expired(samples, pct))
			return true;
	}

	sig = tsk->signal;
	pct = &sig->posix_cputimers;
	// Only one thread of a process checks the process timers at a time.
	if (READ_ONCE(pct->timers_active) && !READ_ONCE(pct->expiry_active)) {
		u64 samples[CPUCLOCK_MAX];

		proc_sample_cputime_atomic(&sig->cputimer.cputime_atomic, samples);
		if (task_cputimers_expired(samples, pct))
			return true;
	}
	// A deadline task that overran its budget is checked here once the
	// deadline class records overruns.
	return false;
}

extern "C" void run_posix_cpu_timers(void)
{
	struct task_struct *tsk = current;

	// The work is queued or running already; it looks at everything.
	if (tsk->exit_state || tsk->posix_cputimers_work.scheduled)
		return;
	if (!fastpath_timer_check(tsk))
		return;
	tsk->posix_cputimers_work.scheduled = 1;
	if (task_work_add(tsk, &tsk->posix_cputimers_work.work, TWA_RESUME))
		tsk->posix_cputimers_work.scheduled = 0;
}

static u64 collect_timerqueue(struct timerqueue_head *head, struct list_head *firing, u64 now)
{
	struct timerqueue_node *next;
	int i = 0;

	while ((next = timerqueue_getnext(head))) {
		struct cpu_timer *ctmr = container_of(next, struct cpu_timer, node);
		u64 expires = cpu_timer_getexpires(ctmr);

		// Limit the number of timers to expire at once.
		if (++i == MAX_COLLECTED || now < expires)
			return expires;

		ctmr->firing = 1;
		// Published for timer_wait_running of a deleter.
		__atomic_store_n(&ctmr->handling, current, __ATOMIC_RELEASE);
		cpu_timer_dequeue(ctmr);
		list_add_tail(&ctmr->elist, firing);
	}
	return U64_MAX;
}

static void collect_posix_cputimers(struct posix_cputimers *pct, u64 *samples, struct list_head *firing)
{
	struct posix_cputimer_base *base = pct->bases;

	for (int i = 0; i < CPUCLOCK_MAX; i++, base++)
		base->nextevt = collect_timerqueue(&base->tqhead, firing, samples[i]);
}

static bool check_rlimit(u64 time, u64 limit, int signo, bool rt, bool hard)
{
	if (time < limit)
		return false;
	if (print_fatal_signals)
		pr_info("%s Watchdog Timeout (%s): %s[%d]\n", rt ? "RT" : "CPU", hard ? "hard" : "soft", current->comm,
			pid_vnr(task_pid(current)));
	send_signal_locked(signo, SEND_SIG_PRIV, current, PIDTYPE_TGID);
	return true;
}

// The real-time timeout (microseconds of real-time running without a
// sleep), from the real-time class's tick count; siglock held.
static void check_rt_timeout(struct task_struct *tsk)
{
	unsigned long soft = task_rlimit(tsk, RLIMIT_RTTIME);

	if (soft == RLIM_INFINITY)
		return;
	unsigned long hard = task_rlimit_max(tsk, RLIMIT_RTTIME);
	// Ticks of 1000 us; saturating, a count that large is past any limit.
	u64 rttime = tsk->rt.timeout > U64_MAX / (USEC_PER_SEC / HZ) ? U64_MAX
								      : (u64)tsk->rt.timeout * (USEC_PER_SEC / HZ);

	if (hard != RLIM_INFINITY && check_rlimit(rttime, hard, SIGKILL, true, true))
		return;
	if (check_rlimit(rttime, soft, SIGXCPU, true, false)) {
		// One more second before the next SIGXCPU.
		soft += USEC_PER_SEC;
		tsk->signal->rlim[RLIMIT_RTTIME].rlim_cur = soft;
	}
}

// The CPU-time limit in seconds against the process's profiling time.
// Limits are converted to nanoseconds with saturation: a finite limit
// beyond the u64 range (18,446,744,074 s and up) is never reached,
// where a wrapped product would fire almost at once.
static bool check_process_cpu_limit(struct task_struct *tsk, u64 ptime)
{
	struct signal_struct *const sig = tsk->signal;
	struct posix_cputimers *pct = &sig->posix_cputimers;
	unsigned long soft = task_rlimit(tsk, RLIMIT_CPU);

	if (soft == RLIM_INFINITY)
		return false;

	unsigned long hard = task_rlimit_max(tsk, RLIMIT_CPU);
	// The process is being killed: stop checking.
	if (hard != RLIM_INFINITY && check_rlimit(ptime, secs_to_ns_sat(hard), SIGKILL, false, true))
		return true;

	if (check_rlimit(ptime, secs_to_ns_sat(soft), SIGXCPU, false, false)) {
		// Another SIGXCPU after each further second.
		if (soft < hard) {
			soft++;
			sig->rlim[RLIMIT_CPU].rlim_cur = soft;
		}
	}

	u64 softns = secs_to_ns_sat(soft);
	if (softns < pct->bases[CPUCLOCK_PROF].nextevt)
		pct->bases[CPUCLOCK_PROF].nextevt = softns;
	return false;
}

static void check_thread_timers(struct task_struct *tsk, struct list_head *firing)
{
	struct posix_cputimers *pct = &tsk->posix_cputimers;
	u64 samples[CPUCLOCK_MAX];

	if (expiry_cache_is_inactive(pct))
		return;
	task_sample_cputime(tsk, samples);
	collect_posix_cputimers(pct, samples, firing);
	check_rt_timeout(tsk);
}

static void check_cpu_itimer(struct task_struct *tsk, struct cpu_itimer *it, u64 *expires, u64 cur_time,
			     int signo)
{
	if (!it->expires)
		return;

	if (cur_time >= it->expires) {
		if (it->incr)
			it->expires += it->incr;
		else
			it->expires = 0;
		send_signal_locked(signo, SEND_SIG_PRIV, tsk, PIDTYPE_TGID);
	}
	if (it->expires && it->expires < *expires)
		*expires = it->expires;
}

static void check_process_timers(struct task_struct *tsk, struct list_head *firing)
{
	struct signal_struct *const sig = tsk->signal;
	struct posix_cputimers *pct = &sig->posix_cputimers;
	u64 samples[CPUCLOCK_MAX];

	if (!READ_ONCE(pct->timers_active) || pct->expiry_active)
		return;

	pct->expiry_active = true;

	proc_sample_cputime_atomic(&sig->cputimer.cputime_atomic, samples);
	collect_posix_cputimers(pct, samples, firing);

	check_cpu_itimer(tsk, &sig->it[CPUCLOCK_PROF], &pct->bases[CPUCLOCK_PROF].nextevt,
			 samples[CPUCLOCK_PROF], SIGPROF);
	check_cpu_itimer(tsk, &sig->it[CPUCLOCK_VIRT], &pct->bases[CPUCLOCK_VIRT].nextevt,
			 samples[CPUCLOCK_VIRT], SIGVTALRM);

	// Killed by the hard limit: expiry_active stays set, nothing more
	// is checked for the dying process.
	if (check_process_cpu_limit(tsk, samples[CPUCLOCK_PROF]))
		return;

	// Nothing left to watch: group accounting stops.
	if (expiry_cache_is_inactive(pct))
		WRITE_ONCE(pct->timers_active, 0U);
	pct->expiry_active = false;
}

static void handle_posix_cpu_timers(struct task_struct *tsk)
{
	struct k_itimer *timer, *next;
	unsigned long flags;
	LIST_HEAD(firing);

	if (!cpu_lock_sighand(tsk, &flags))
		return;

	check_thread_timers(tsk, &firing);
	check_process_timers(tsk, &firing);

	// The cleared flag lets the next tick queue the work again before
	// the timers below have fired; their firing marks keep set and
	// delete waiting for them.
	tsk->posix_cputimers_work.scheduled = 0;
	cpu_unlock_sighand(tsk, &flags);

	list_for_each_entry_safe(timer, next, &firing, it.cpu.elist) {
		int cpu_firing;

		spin_lock_irq(&timer->it_lock);
		list_del_init(&timer->it.cpu.elist);
		cpu_firing = timer->it.cpu.firing;
		timer->it.cpu.firing = 0;
		// A timer_settime after the collection cancelled this expiry.
		if (likely(cpu_firing >= 0))
			cpu_timer_fire(timer);
		__atomic_store_n(&timer->it.cpu.handling, (struct task_struct *)nullptr, __ATOMIC_RELEASE);
		spin_unlock_irq(&timer->it_lock);
	}
}

static void posix_cpu_timers_work(struct callback_head *work)
{
	struct posix_cputimers_work *cw = container_of(work, struct posix_cputimers_work, work);
	struct task_struct *tsk = container_of(cw, struct task_struct, posix_cputimers_work);

	mutex_lock(&cw->mutex);
	handle_posix_cpu_timers(tsk);
	mutex_unlock(&cw->mutex);
}

// ---- services for interval timers, limits and exit ----

extern "C" void set_process_cpu_timer(struct task_struct *tsk, unsigned int clkid, u64 *newval, u64 *oldval)
{
	u64 now, *nextevt;

	if (WARN_ON_ONCE(clkid >= CPUCLOCK_SCHED))
		return;

	nextevt = &tsk->signal->posix_cputimers.bases[clkid].nextevt;
	now = cpu_clock_sample_group((clockid_t)clkid, tsk, true);

	if (oldval) {
		// The old value is absolute: report the time left, or one
		// tick when it is about to fire.
		if (*oldval) {
			if (*oldval <= now)
				*oldval = NSEC_PER_SEC / HZ;
			else
				*oldval -= now;
		}
		if (*newval)
			*newval = now + *newval < now ? U64_MAX : now + *newval;
	}

	// A disarm (0) forces a recalculation at the next tick.
	if (*newval < *nextevt)
		*nextevt = *newval;
}

extern "C" int update_rlimit_cpu(struct task_struct *task, unsigned long rlim_new)
{
	// A limit beyond the u64 nanosecond range can never be reached.
	u64 nsecs = secs_to_ns_sat(rlim_new);
	struct sighand_struct *sighand;
	unsigned long flags;

	sighand = cpu_lock_sighand(task, &flags);
	if (!sighand)
		return -ESRCH;
	set_process_cpu_timer(task, CPUCLOCK_PROF, &nsecs, nullptr);
	cpu_unlock_sighand(task, &flags);
	return 0;
}

static void cleanup_timerqueue(struct timerqueue_head *head)
{
	struct timerqueue_node *node;

	while ((node = timerqueue_getnext(head))) {
		struct cpu_timer *ctmr = container_of(node, struct cpu_timer, node);

		timerqueue_del(head, node);
		ctmr->head = nullptr;
	}
}

static void cleanup_timers(struct posix_cputimers *pct)
{
	for (int i = 0; i < CPUCLOCK_MAX; i++)
		cleanup_timerqueue(&pct->bases[i].tqhead);
}

// The timers outlive their target: emptied queues leave them disarmed,
// and their later operations find no task.
extern "C" void posix_cpu_timers_exit(struct task_struct *tsk)
{
	cleanup_timers(&tsk->posix_cputimers);
}

extern "C" void posix_cpu_timers_exit_group(struct task_struct *tsk)
{
	cleanup_timers(&tsk->signal->posix_cputimers);
}

// ---- sleeping on a CPU clock ----

static int do_cpu_nanosleep(const clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	struct itimerspec64 it;
	struct k_itimer timer;
	u64 expires;
	int error;

	memset(&timer, 0, sizeof(timer));
	spin_lock_init(&timer.it_lock);
	timer.it_clock = which_clock;
	timer.it_overrun = -1;
	error = posix_cpu_timer_create(&timer);
	timer.it_process = current;
	if (error)
		return error;

	memset(&it, 0, sizeof(it));
	it.it_value = *rqtp;

	spin_lock_irq(&timer.it_lock);
	error = posix_cpu_timer_set(&timer, flags, &it, nullptr);
	if (error) {
		spin_unlock_irq(&timer.it_lock);
		return error;
	}

	while (!signal_pending(current)) {
		if (!cpu_timer_getexpires(&timer.it.cpu)) {
			// Our timer fired and was reset, the deletion cannot fail.
			posix_cpu_timer_del(&timer);
			spin_unlock_irq(&timer.it_lock);
			return 0;
		}
		__set_current_state(TASK_INTERRUPTIBLE);
		spin_unlock_irq(&timer.it_lock);
		schedule();
		spin_lock_irq(&timer.it_lock);
	}

	// A signal: disarm, keeping the time left.
	expires = cpu_timer_getexpires(&timer.it.cpu);
	struct itimerspec64 zero = {};
	error = posix_cpu_timer_set(&timer, 0, &zero, &it);
	if (!error) {
		posix_cpu_timer_del(&timer);
	} else {
		while (error == 1) {
			// The expiry is running: wait for it, then delete.
			spin_unlock_irq(&timer.it_lock);
			rcu_read_lock();
			posix_cpu_timer_wait_running(&timer);
			rcu_read_unlock();
			spin_lock_irq(&timer.it_lock);
			error = posix_cpu_timer_del(&timer);
		}
	}
	spin_unlock_irq(&timer.it_lock);

	if ((it.it_value.tv_sec | it.it_value.tv_nsec) == 0)
		return 0;

	struct restart_block *restart = &current->restart_block;
	restart->nanosleep.expires = expires;
	if (restart->nanosleep.type != TT_NONE)
		error = nanosleep_copyout(restart, &it.it_value);
	else
		error = -ERESTART_RESTARTBLOCK;
	return error;
}

static long posix_cpu_nsleep_restart(struct restart_block *restart_block);

static int posix_cpu_nsleep(const clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	struct restart_block *restart_block = &current->restart_block;
	int error;

	// A thread cannot sleep on its own CPU time: it would never advance.
	if (CPUCLOCK_PERTHREAD(which_clock) &&
	    (CPUCLOCK_PID(which_clock) == 0 || CPUCLOCK_PID(which_clock) == pid_vnr(task_pid(current))))
		return -EINVAL;

	error = do_cpu_nanosleep(which_clock, flags, rqtp);
	if (error == -ERESTART_RESTARTBLOCK) {
		if (flags & TIMER_ABSTIME)
			return -ERESTARTNOHAND;
		restart_block->nanosleep.clockid = which_clock;
		restart_block->fn = posix_cpu_nsleep_restart;
	}
	return error;
}

static long posix_cpu_nsleep_restart(struct restart_block *restart_block)
{
	clockid_t which_clock = restart_block->nanosleep.clockid;
	struct timespec64 t = ns_to_timespec64((s64)restart_block->nanosleep.expires);

	return do_cpu_nanosleep(which_clock, TIMER_ABSTIME, &t);
}

static int process_cpu_clock_getres(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_getres(PROCESS_CLOCK, tp);
}

static int process_cpu_clock_get(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_get(PROCESS_CLOCK, tp);
}

static int process_cpu_timer_create(struct k_itimer *timer)
{
	timer->it_clock = PROCESS_CLOCK;
	return posix_cpu_timer_create(timer);
}

static int process_cpu_nsleep(const clockid_t, int flags, const struct timespec64 *rqtp)
{
	return posix_cpu_nsleep(PROCESS_CLOCK, flags, rqtp);
}

static int thread_cpu_clock_getres(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_getres(THREAD_CLOCK, tp);
}

static int thread_cpu_clock_get(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_get(THREAD_CLOCK, tp);
}

static int thread_cpu_timer_create(struct k_itimer *timer)
{
	timer->it_clock = THREAD_CLOCK;
	return posix_cpu_timer_create(timer);
}

const struct k_clock clock_posix_cpu = {
	.clock_getres = posix_cpu_clock_getres,
	.clock_set = posix_cpu_clock_set,
	.clock_get_timespec = posix_cpu_clock_get,
	.timer_create = posix_cpu_timer_create,
	.nsleep = posix_cpu_nsleep,
	.timer_set = posix_cpu_timer_set,
	.timer_del = posix_cpu_timer_del,
	.timer_get = posix_cpu_timer_get,
	.timer_rearm = posix_cpu_timer_rearm,
	.timer_wait_running = posix_cpu_timer_wait_running,
};

const struct k_clock clock_process = {
	.clock_getres = process_cpu_clock_getres,
	.clock_get_timespec = process_cpu_clock_get,
	.timer_create = process_cpu_timer_create,
	.nsleep = process_cpu_nsleep,
};

const struct k_clock clock_thread = {
	.clock_getres = thread_cpu_clock_getres,
	.clock_get_timespec = thread_cpu_clock_get,
	.timer_create = thread_cpu_timer_create,
};
