// The timer wheel: per-CPU buckets of low-resolution timers, expired from
// the TIMER softirq, and the jiffies rounding helpers.
//
// Context: arming and deleting run in any context and take the base lock
// with interrupts saved; expiry runs in the TIMER softirq of the owning CPU.
// A timer's base is found through its flags; TIMER_FLAG_MIGRATING plus the
// recheck after locking make that lookup safe against a concurrent move.

#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/find.h>
#include <orvek/hardirq.h>
#include <orvek/hrtimer.h>
#include <orvek/interrupt.h>
#include <orvek/irq_work.h>
#include <orvek/jiffies.h>
#include <orvek/kernel_stat.h>
#include <orvek/ktime.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/posix-timers.h>
#include <orvek/printk.h>
#include <orvek/rcutree.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/stackdump.h>
#include <orvek/spinlock.h>
#include <orvek/timer.h>

#include <arch/processor.h>

#include "timer_wheel.h"

#define MODT_PENDING_ONLY 0x01U
#define MODT_REDUCE 0x02U
#define MODT_NOT_PENDING 0x04U

static DEFINE_PER_CPU(struct timer_base, timer_bases[NR_BASES]);

extern "C" struct timer_base *get_timer_cpu_base(u32 tflags, unsigned int cpu)
{
	int idx = (tflags & TIMER_FLAG_DEFERRABLE) ? BASE_DEF : BASE_STD;
	return per_cpu_ptr(&timer_bases[idx], cpu);
}

static struct timer_base *get_timer_this_cpu_base(u32 tflags)
{
	return get_timer_cpu_base(tflags, smp_processor_id());
}

static struct timer_base *get_timer_base(u32 tflags)
{
	return get_timer_cpu_base(tflags, tflags & TIMER_CPUMASK);
}

static unsigned int timer_get_idx(const struct timer_list *timer)
{
	return (timer->flags & TIMER_ARRAYMASK) >> TIMER_ARRAYSHIFT;
}

static void timer_set_idx(struct timer_list *timer, unsigned int idx)
{
	timer->flags = (timer->flags & ~TIMER_ARRAYMASK) | (idx << TIMER_ARRAYSHIFT);
}

// The + 1 rounds up, so that a timer never fires before its expiry.
static unsigned int calc_index(unsigned long expires, unsigned int lvl, unsigned long *bucket_expiry)
{
	expires = (expires >> LVL_SHIFT(lvl)) + 1;
	*bucket_expiry = expires << LVL_SHIFT(lvl);
	return (unsigned int)(LVL_OFFS(lvl) + (expires & LVL_MASK));
}

extern "C" unsigned int calc_wheel_index(unsigned long expires, unsigned long clk, unsigned long *bucket_expiry)
{
	unsigned long delta = expires - clk;

	for (unsigned int lvl = 0; lvl < LVL_DEPTH - 1; lvl++) {
		if (delta < LVL_START(lvl + 1))
			return calc_index(expires, lvl, bucket_expiry);
	}
	// A past expiry goes to the bucket processed next; it must be caught
	// before the capacity cap, which would otherwise push it 12 days out.
	if ((long)delta < 0) {
		*bucket_expiry = clk;
		return (unsigned int)(clk & LVL_MASK);
	}
	if (delta >= WHEEL_CAPACITY_CUTOFF)
		expires = clk + WHEEL_CAPACITY_MAX;
	return calc_index(expires, LVL_DEPTH - 1, bucket_expiry);
}

// Called with the base lock held, so that a timer queued now lands
// relative to the current jiffy rather than a stale one.
static void forward_timer_base(struct timer_base *base)
{
	unsigned long jnow = READ_ONCE(jiffies);

	if ((long)(jnow - base->clk) < 1)
		return;
	if (time_after(base->next_expiry, jnow)) {
		base->clk = jnow;
	} else {
		if (WARN_ON_ONCE(time_before(base->next_expiry, base->clk)))
			return;
		base->clk = base->next_expiry;
	}
}

static void enqueue_timer(struct timer_base *base, struct timer_list *timer, unsigned int idx,
			  unsigned long bucket_expiry)
{
	hlist_add_head(&timer->entry, base->vectors + idx);
	__set_bit(idx, base->pending_map);
	timer_set_idx(timer, idx);

	if (time_before(bucket_expiry, base->next_expiry)) {
		base->next_expiry = bucket_expiry;
		base->timers_pending = true;
		base->next_expiry_recalc = false;
		// An idle CPU would be kicked here to re-evaluate its sleep; no
		// CPU sleeps past a tick before NOHZ idle exists.
	}
}

static void internal_add_timer(struct timer_base *base, struct timer_list *timer)
{
	unsigned long bucket_expiry;
	unsigned int idx = calc_wheel_index(timer->expires, base->clk, &bucket_expiry);
	enqueue_timer(base, timer, idx, bucket_expiry);
}

static void detach_timer(struct timer_list *timer, bool clear_pending)
{
	struct hlist_node *entry = &timer->entry;

	__hlist_del(entry);
	if (clear_pending)
		entry->pprev = nullptr;
	entry->next = (struct hlist_node *)LIST_POISON2;
}

static int detach_if_pending(struct timer_list *timer, struct timer_base *base, bool clear_pending)
{
	unsigned int idx = timer_get_idx(timer);

	if (!timer_pending(timer))
		return 0;
	// Emptying a bucket leaves next_expiry stale; it is recomputed lazily.
	struct hlist_head *head = base->vectors + idx;
	if (head->first == &timer->entry && !timer->entry.next) {
		__clear_bit(idx, base->pending_map);
		base->next_expiry_recalc = true;
	}
	detach_timer(timer, clear_pending);
	return 1;
}

static struct timer_base *lock_timer_base(struct timer_list *timer, unsigned long *flags)
{
	for (;;) {
		u32 tf = READ_ONCE(timer->flags);

		if (!(tf & TIMER_FLAG_MIGRATING)) {
			struct timer_base *base = get_timer_base(tf);
			raw_spin_lock_irqsave(&base->lock, *flags);
			if (READ_ONCE(timer->flags) == tf)
				return base;
			raw_spin_unlock_irqrestore(&base->lock, *flags);
		}
		cpu_relax();
	}
}

// Holds the lock of a timer's base and releases it on every return path.
// move_to() hands the hold over to another base with interrupts kept off.
struct timer_base_guard {
	struct timer_base *base;
	unsigned long flags;

	explicit timer_base_guard(struct timer_list *timer) : base(lock_timer_base(timer, &flags)) {}
	~timer_base_guard() { raw_spin_unlock_irqrestore(&base->lock, flags); }
	timer_base_guard(const timer_base_guard &) = delete;
	timer_base_guard &operator=(const timer_base_guard &) = delete;

	void move_to(struct timer_base *next)
	{
		raw_spin_unlock(&base->lock);
		raw_spin_lock(&next->lock);
		base = next;
	}
};

// Moves a timer (marked migrating, so that lockers wait) to another base.
static void timer_switch_base(timer_base_guard &g, struct timer_list *timer, struct timer_base *next)
{
	timer->flags |= TIMER_FLAG_MIGRATING;
	g.move_to(next);
	WRITE_ONCE(timer->flags, (timer->flags & ~TIMER_BASEMASK) | next->cpu);
}

// Timers stay on this CPU until NOHZ idle selects other targets for
// unpinned timers (get_nohz_timer_target).
static struct timer_base *get_target_base(u32 tflags)
{
	return get_timer_this_cpu_base(tflags);
}

static int __mod_timer(struct timer_list *timer, unsigned long expires, unsigned int options)
{
	unsigned long clk = 0, bucket_expiry = 0;
	unsigned int idx = UINT_MAX;
	bool was_pending = !(options & MODT_NOT_PENDING) && timer_pending(timer);

	if (was_pending) {
		// Re-arming to the same expiry, or a reduce that would not
		// reduce, needs no lock at all.
		long diff = (long)(timer->expires - expires);
		if (!diff)
			return 1;
		if ((options & MODT_REDUCE) && diff <= 0)
			return 1;
	}

	timer_base_guard g(timer);
	if (!timer->function)
		return 0;
	forward_timer_base(g.base);

	if (was_pending) {
		if (timer_pending(timer) && (options & MODT_REDUCE) && !time_after(timer->expires, expires))
			return 1;
		clk = g.base->clk;
		idx = calc_wheel_index(expires, clk, &bucket_expiry);
		// Same bucket: only the expiry changes, the timer stays queued.
		if (idx == timer_get_idx(timer)) {
			if (!(options & MODT_REDUCE) || time_after(timer->expires, expires))
				timer->expires = expires;
			return 1;
		}
	}

	// The timer is queued again at once, so pprev stays set.
	int ret = detach_if_pending(timer, g.base, false);
	if (!ret && (options & MODT_PENDING_ONLY))
		return 0;

	struct timer_base *new_base = get_target_base(timer->flags);
	// A timer whose callback runs stays on its base, so that
	// timer_delete_sync finds it there.
	if (g.base != new_base && g.base->running_timer != timer) {
		timer_switch_base(g, timer, new_base);
		forward_timer_base(g.base);
	}

	timer->expires = expires;
	if (idx != UINT_MAX && clk == g.base->clk)
		enqueue_timer(g.base, timer, idx, bucket_expiry);
	else
		internal_add_timer(g.base, timer);
	return ret;
}

extern "C" void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
			       const char *, void *)
{
	if (WARN_ON_ONCE(flags & ~TIMER_INIT_FLAGS))
		flags &= TIMER_INIT_FLAGS;
	timer->entry.pprev = nullptr;
	timer->function = func;
	timer->flags = flags | raw_smp_processor_id();
}

extern "C" int mod_timer(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, 0);
}

extern "C" int mod_timer_pending(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MODT_PENDING_ONLY);
}

extern "C" int timer_reduce(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MODT_REDUCE);
}

extern "C" void add_timer(struct timer_list *timer)
{
	if (WARN_ON_ONCE(timer_pending(timer)))
		return;
	__mod_timer(timer, timer->expires, MODT_NOT_PENDING);
}

extern "C" void add_timer_on(struct timer_list *timer, int cpu)
{
	if (WARN_ON_ONCE(timer_pending(timer)))
		return;

	struct timer_base *new_base = get_timer_cpu_base(timer->flags, (unsigned int)cpu);
	timer_base_guard g(timer);
	if (!timer->function)
		return;
	if (g.base != new_base)
		timer_switch_base(g, timer, new_base);
	forward_timer_base(new_base);
	internal_add_timer(new_base, timer);
}

extern "C" int timer_delete(struct timer_list *timer)
{
	if (!timer_pending(timer))
		return 0;
	timer_base_guard g(timer);
	return detach_if_pending(timer, g.base, true);
}

extern "C" int timer_shutdown(struct timer_list *timer)
{
	timer_base_guard g(timer);
	int ret = detach_if_pending(timer, g.base, true);
	timer->function = nullptr;
	return ret;
}

static int __try_to_del_timer_sync(struct timer_list *timer, bool shutdown)
{
	timer_base_guard g(timer);
	if (g.base->running_timer == timer)
		return -1;
	int ret = detach_if_pending(timer, g.base, true);
	if (shutdown)
		timer->function = nullptr;
	return ret;
}

extern "C" int try_to_del_timer_sync(struct timer_list *timer)
{
	return __try_to_del_timer_sync(timer, false);
}

static int __timer_delete_sync(struct timer_list *timer, bool shutdown)
{
	// From hard interrupt context only an irqsafe callback cannot be
	// interrupted by us on its own CPU; anything else may spin forever.
	WARN_ON(in_hardirq() && !(timer->flags & TIMER_FLAG_IRQSAFE));

	int ret;
	while ((ret = __try_to_del_timer_sync(timer, shutdown)) < 0)
		cpu_relax();
	return ret;
}

extern "C" int timer_delete_sync(struct timer_list *timer)
{
	return __timer_delete_sync(timer, false);
}

extern "C" int timer_shutdown_sync(struct timer_list *timer)
{
	return __timer_delete_sync(timer, true);
}

// Distance in buckets from position clk of the level at offset to its
// next pending bucket, wrapping within the level; -1 when it is empty.
static int next_pending_bucket(struct timer_base *base, unsigned int offset, unsigned int clk)
{
	unsigned int start = offset + clk;
	unsigned int end = offset + LVL_SIZE;

	unsigned long pos = find_next_bit(base->pending_map, end, start);
	if (pos < end)
		return (int)(pos - start);
	pos = find_next_bit(base->pending_map, start, offset);
	return pos < start ? (int)(pos + LVL_SIZE - start) : -1;
}

extern "C" unsigned long __next_timer_interrupt(struct timer_base *base)
{
	unsigned long next = base->clk + NEXT_EXPIRY_MAX_DELTA;
	unsigned long clk = base->clk;
	unsigned int offset = 0;

	for (unsigned int lvl = 0; lvl < LVL_DEPTH; lvl++, offset += LVL_SIZE) {
		int pos = next_pending_bucket(base, offset, (unsigned int)(clk & LVL_MASK));
		unsigned long lvl_clk = clk & LVL_CLK_MASK;

		if (pos >= 0) {
			unsigned long tmp = (clk + (unsigned long)pos) << LVL_SHIFT(lvl);
			if (time_before(tmp, next))
				next = tmp;
			// Anything the next level holds lies beyond this bucket
			// unless the level's clock is about to roll over into it.
			if ((unsigned long)pos <= ((LVL_CLK_DIV - lvl_clk) & LVL_CLK_MASK))
				break;
		}
		clk = (clk >> LVL_CLK_SHIFT) + (lvl_clk ? 1 : 0);
	}
	base->next_expiry_recalc = false;
	base->timers_pending = next != base->clk + NEXT_EXPIRY_MAX_DELTA;
	return next;
}

static void call_timer_fn(struct timer_list *timer, void (*fn)(struct timer_list *))
{
	int count = preempt_count();

	fn(timer);

	if (count != preempt_count()) {
		WARN_ONCE(1, "timer: %pS preempt leak: %08x -> %08x\n", (void *)fn, count, preempt_count());
		preempt_count_add(count - preempt_count());
	}
}

static void expire_timers(struct timer_base *base, struct hlist_head *head)
{
	while (!hlist_empty(head)) {
		struct timer_list *timer = hlist_entry(head->first, struct timer_list, entry);

		base->running_timer = timer;
		detach_timer(timer, true);
		void (*fn)(struct timer_list *) = timer->function;
		if (WARN_ON_ONCE(!fn)) {
			base->running_timer = nullptr;
			continue;
		}
		if (timer->flags & TIMER_FLAG_IRQSAFE) {
			raw_spin_unlock(&base->lock);
			call_timer_fn(timer, fn);
			raw_spin_lock(&base->lock);
		} else {
			raw_spin_unlock_irq(&base->lock);
			call_timer_fn(timer, fn);
			raw_spin_lock_irq(&base->lock);
		}
		base->running_timer = nullptr;
	}
}

// Moves the due buckets of every level to heads; returns how many.
static int collect_expired_timers(struct timer_base *base, struct hlist_head *heads)
{
	unsigned long clk = base->clk = base->next_expiry;
	int levels = 0;

	for (unsigned int i = 0; i < LVL_DEPTH; i++) {
		unsigned int idx = (unsigned int)((clk & LVL_MASK) + i * LVL_SIZE);

		if (__test_and_clear_bit(idx, base->pending_map))
			hlist_move_list(base->vectors + idx, heads + levels++);
		if (clk & LVL_CLK_MASK)
			break;
		clk >>= LVL_CLK_SHIFT;
	}
	return levels;
}

static void __run_timers(struct timer_base *base)
{
	struct hlist_head heads[LVL_DEPTH];

	if (time_before(jiffies, READ_ONCE(base->next_expiry)))
		return;

	raw_spin_lock_irq(&base->lock);
	while (time_after_eq(jiffies, base->clk) && time_after_eq(jiffies, base->next_expiry)) {
		int levels = collect_expired_timers(base, heads);

		WARN_ON_ONCE(!levels && !base->next_expiry_recalc && base->timers_pending);
		base->clk++;
		base->next_expiry = __next_timer_interrupt(base);
		// Coarser levels first; within a bucket the newest first.
		while (levels--)
			expire_timers(base, heads + levels);
	}
	raw_spin_unlock_irq(&base->lock);
}

static void run_timer_softirq(struct softirq_action *)
{
	__run_timers(this_cpu_ptr(&timer_bases[BASE_STD]));
	__run_timers(this_cpu_ptr(&timer_bases[BASE_DEF]));
}

// ---- Sleeping for a number of jiffies ----

struct process_timer {
	struct timer_list timer;
	struct task_struct *task;
};

static void process_timeout(struct timer_list *t)
{
	struct process_timer *timeout = container_of(t, struct process_timer, timer);

	wake_up_process(timeout->task);
}

// The caller sets the task state first; returns the jiffies left (0 once
// the time is up).
extern "C" long schedule_timeout(long timeout)
{
	struct process_timer timer;

	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		pr_err("schedule_timeout: wrong timeout value %lx\n", (unsigned long)timeout);
		dump_stack();
		__set_current_state(TASK_RUNNING);
		return 0;
	}

	unsigned long expire = (unsigned long)timeout + jiffies;
	timer.task = current;
	timer_setup(&timer.timer, process_timeout, 0);
	timer.timer.expires = expire;
	__mod_timer(&timer.timer, expire, MODT_NOT_PENDING);
	schedule();
	timer_delete_sync(&timer.timer);

	timeout = (long)(expire - jiffies);
	return timeout < 0 ? 0 : timeout;
}

extern "C" long schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

extern "C" long schedule_timeout_killable(long timeout)
{
	__set_current_state(TASK_KILLABLE);
	return schedule_timeout(timeout);
}

extern "C" long schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

// Uninterruptible without counting as load.
extern "C" long schedule_timeout_idle(long timeout)
{
	__set_current_state(TASK_IDLE);
	return schedule_timeout(timeout);
}

// One jiffy more than asked: the current jiffy is already partly gone.
extern "C" void msleep(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;

	while (timeout)
		timeout = (unsigned long)schedule_timeout_uninterruptible((long)timeout);
}

extern "C" void usleep_range_state(unsigned long min, unsigned long max, unsigned int state)
{
	ktime_t exp = ktime_add(ktime_get(), (s64)min * NSEC_PER_USEC);
	u64 delta = (u64)(max - min) * NSEC_PER_USEC;

	for (;;) {
		__set_current_state((long)state);
		if (!schedule_hrtimeout_range(&exp, delta, HRTIMER_MODE_ABS))
			break;
	}
}

// From the tick: low-resolution hrtimers run here, and the wheel's
// softirq is raised only when a timer is due, so idle ticks stay cheap.
extern "C" void run_local_timers(void)
{
	struct timer_base *base = this_cpu_ptr(&timer_bases[BASE_STD]);

	hrtimer_run_queues();
	if (time_after_eq(jiffies, READ_ONCE(base->next_expiry)) ||
	    time_after_eq(jiffies, READ_ONCE(this_cpu_ptr(&timer_bases[BASE_DEF])->next_expiry)))
		raise_softirq(TIMER_SOFTIRQ);
}

// Every CPU's tick, in hard interrupt context; user_tick says whether the
// tick interrupted user mode.
extern "C" void update_process_times(int user_tick)
{
	struct task_struct *p = current;

	account_process_tick(p, user_tick);
	run_local_timers();
	rcu_sched_clock_irq(user_tick);
	irq_work_tick();
	scheduler_tick();
	run_posix_cpu_timers();
}

#define TICK_NSEC ((u64)NSEC_PER_SEC / HZ)

// The wheel's next event against the earliest hrtimer (KTIME_MAX in
// high-resolution mode, where hrtimers program the device themselves).
static u64 cmp_next_hrtimer_event(u64 basem, u64 expires)
{
	u64 nextevt = hrtimer_get_next_event();

	if (expires <= nextevt)
		return expires;
	if (nextevt <= basem)
		return basem;
	// The tick serves low-resolution hrtimers: round up to a tick.
	return (nextevt + TICK_NSEC - 1) / TICK_NSEC * TICK_NSEC;
}

// For the NOHZ idle code, with interrupts disabled: the time of the next
// event of this CPU's standard wheel and hrtimers, basej/basem being the
// current jiffy and its time. Deferrable timers never wake an idle CPU.
extern "C" u64 get_next_timer_interrupt(unsigned long basej, u64 basem)
{
	struct timer_base *base = this_cpu_ptr(&timer_bases[BASE_STD]);
	u64 expires = KTIME_MAX;

	if (!cpu_online(smp_processor_id()))
		return expires;

	raw_spin_lock(&base->lock);
	if (base->next_expiry_recalc)
		base->next_expiry = __next_timer_interrupt(base);
	unsigned long nextevt = base->next_expiry;

	// Keep the clock close to now so that timers queued while idle
	// land relative to the current jiffy.
	if (time_after(basej, base->clk)) {
		if (time_after(nextevt, basej))
			base->clk = basej;
		else if (time_after(nextevt, base->clk))
			base->clk = nextevt;
	}

	if (time_before_eq(nextevt, basej)) {
		expires = basem;
		base->is_idle = false;
	} else {
		if (base->timers_pending)
			expires = basem + (u64)(nextevt - basej) * TICK_NSEC;
		if (expires - basem > TICK_NSEC)
			base->is_idle = true;
	}
	raw_spin_unlock(&base->lock);

	return cmp_next_hrtimer_event(basem, expires);
}

// Lockless: only this CPU writes is_idle, and a stale value costs at most
// one needless kick.
extern "C" void timer_clear_idle(void)
{
	WRITE_ONCE(this_cpu_ptr(&timer_bases[BASE_STD])->is_idle, false);
}

static unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long original = j;

	// The per-CPU skew keeps CPUs from all waking on the same jiffy.
	j += (unsigned long)cpu * 3;
	unsigned long rem = j % HZ;
	if (rem < HZ / 4 && !force_up)
		j = j - rem;
	else
		j = j - rem + HZ;
	j -= (unsigned long)cpu * 3;
	return time_is_after_jiffies(j) ? j : original;
}

extern "C" unsigned long __round_jiffies(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, false);
}

extern "C" unsigned long __round_jiffies_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;
	return round_jiffies_common(j + j0, cpu, false) - j0;
}

extern "C" unsigned long round_jiffies(unsigned long j)
{
	return round_jiffies_common(j, (int)raw_smp_processor_id(), false);
}

extern "C" unsigned long round_jiffies_relative(unsigned long j)
{
	return __round_jiffies_relative(j, (int)raw_smp_processor_id());
}

extern "C" unsigned long __round_jiffies_up(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, true);
}

extern "C" unsigned long __round_jiffies_up_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;
	return round_jiffies_common(j + j0, cpu, true) - j0;
}

extern "C" unsigned long round_jiffies_up(unsigned long j)
{
	return round_jiffies_common(j, (int)raw_smp_processor_id(), true);
}

extern "C" unsigned long round_jiffies_up_relative(unsigned long j)
{
	return __round_jiffies_up_relative(j, (int)raw_smp_processor_id());
}

static void init_timer_base(struct timer_base *base, unsigned int cpu)
{
	base->cpu = cpu;
	raw_spin_lock_init(&base->lock);
	base->running_timer = nullptr;
	base->clk = jiffies;
	base->next_expiry = base->clk + NEXT_EXPIRY_MAX_DELTA;
	base->next_expiry_recalc = false;
	base->is_idle = false;
	base->timers_pending = false;
	for (unsigned int i = 0; i < WHEEL_SIZE; i++)
		base->vectors[i].first = nullptr;
	for (auto &w : base->pending_map)
		w = 0;
}

extern "C" int timers_prepare_cpu(unsigned int cpu)
{
	for (int b = 0; b < NR_BASES; b++) {
		struct timer_base *base = per_cpu_ptr(&timer_bases[b], cpu);
		base->clk = jiffies;
		base->next_expiry = base->clk + NEXT_EXPIRY_MAX_DELTA;
		base->next_expiry_recalc = false;
		base->timers_pending = false;
		base->is_idle = false;
	}
	return 0;
}

static void migrate_timer_list(struct timer_base *new_base, struct hlist_head *head)
{
	while (!hlist_empty(head)) {
		struct timer_list *timer = hlist_entry(head->first, struct timer_list, entry);

		detach_timer(timer, false);
		timer->flags = (timer->flags & ~TIMER_BASEMASK) | new_base->cpu;
		internal_add_timer(new_base, timer);
	}
}

// Runs on a surviving CPU after cpu died: its timers move here.
extern "C" int timers_dead_cpu(unsigned int cpu)
{
	for (int b = 0; b < NR_BASES; b++) {
		struct timer_base *old_base = per_cpu_ptr(&timer_bases[b], cpu);

		preempt_disable();
		struct timer_base *new_base = this_cpu_ptr(&timer_bases[b]);
		raw_spin_lock_irq(&new_base->lock);
		raw_spin_lock(&old_base->lock);
		forward_timer_base(new_base);
		WARN_ON_ONCE(old_base->running_timer);
		old_base->running_timer = nullptr;
		for (unsigned int i = 0; i < WHEEL_SIZE; i++)
			migrate_timer_list(new_base, old_base->vectors + i);
		for (auto &w : old_base->pending_map)
			w = 0;
		raw_spin_unlock(&old_base->lock);
		raw_spin_unlock_irq(&new_base->lock);
		preempt_enable();
	}
	return 0;
}

extern "C" void init_timers(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		for (int b = 0; b < NR_BASES; b++)
			init_timer_base(per_cpu_ptr(&timer_bases[b], cpu), cpu);
	}
	open_softirq(TIMER_SOFTIRQ, run_timer_softirq);
}
