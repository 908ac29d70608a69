// High-resolution timers: per-CPU time-ordered queues on four clocks, hard
// and soft, expired from the tick (low-resolution mode) or from the
// one-shot tick device programmed to the earliest expiry (high-resolution
// mode), and from the HRTIMER softirq.
//
// Context: starting and cancelling run in any context and take the owning
// cpu base's lock with interrupts saved; callbacks run with it released,
// `running` and the base's `seq` showing them as active meanwhile. A
// CPU's device is programmed only by that CPU; others are sent an IPI.

#include <orvek/bug.h>
#include <orvek/clockchips.h>
#include <orvek/cpumask.h>
#include <orvek/init.h>
#include <orvek/kstrtox.h>
#include <orvek/errno.h>
#include <orvek/hrtimer.h>
#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/tick.h>
#include <orvek/timekeeping.h>
#include <orvek/timerfd.h>
#include <orvek/workqueue.h>

#include <arch/processor.h>

#include <uapi/orvek/time.h>

extern "C" {
// 1 ns once any CPU runs in high-resolution mode; written at the switch.
unsigned int hrtimer_resolution = NSEC_PER_SEC / HZ;
}

// Boot option "highres="; written before any CPU can switch.
static bool hrtimer_hres_enabled = true;

static int __init setup_hrtimer_hres(char *str)
{
	return kstrtobool(str, &hrtimer_hres_enabled) == 0;
}
__setup("highres=", setup_hrtimer_hres);

static ktime_t hrtimer_get_real(void)
{
	return ktime_get_real();
}

static ktime_t hrtimer_get_boottime(void)
{
	return ktime_get_boottime();
}

static ktime_t hrtimer_get_clocktai(void)
{
	return ktime_get_clocktai();
}

static const struct {
	clockid_t clockid;
	ktime_t (*get_time)(void);
} hrtimer_clocks[HRTIMER_MAX_CLOCK_BASES] = {
	{CLOCK_MONOTONIC, ktime_get},       {CLOCK_REALTIME, hrtimer_get_real},
	{CLOCK_BOOTTIME, hrtimer_get_boottime}, {CLOCK_TAI, hrtimer_get_clocktai},
	{CLOCK_MONOTONIC, ktime_get},       {CLOCK_REALTIME, hrtimer_get_real},
	{CLOCK_BOOTTIME, hrtimer_get_boottime}, {CLOCK_TAI, hrtimer_get_clocktai},
};

static constexpr int hrtimer_clock_to_base_table[MAX_CLOCKS] = {
	HRTIMER_BASE_REALTIME,   HRTIMER_BASE_MONOTONIC,  HRTIMER_MAX_CLOCK_BASES, HRTIMER_MAX_CLOCK_BASES,
	HRTIMER_MAX_CLOCK_BASES, HRTIMER_MAX_CLOCK_BASES, HRTIMER_MAX_CLOCK_BASES, HRTIMER_BASE_BOOTTIME,
	HRTIMER_MAX_CLOCK_BASES, HRTIMER_MAX_CLOCK_BASES, HRTIMER_MAX_CLOCK_BASES, HRTIMER_BASE_TAI,
	HRTIMER_MAX_CLOCK_BASES, HRTIMER_MAX_CLOCK_BASES, HRTIMER_MAX_CLOCK_BASES, HRTIMER_MAX_CLOCK_BASES,
};

static DEFINE_PER_CPU(struct hrtimer_cpu_base, hrtimer_bases);

static struct hrtimer_cpu_base *this_cpu_hrtimer_base(void)
{
	return this_cpu_ptr(&hrtimer_bases);
}

// A clock id outside the table, negative ones included, would index
// outside it: such ids fall back to the monotonic base.
static int hrtimer_clockid_to_base(clockid_t clock_id)
{
	if (likely(clock_id >= 0 && clock_id < MAX_CLOCKS)) {
		int base = hrtimer_clock_to_base_table[clock_id];
		if (likely(base != HRTIMER_MAX_CLOCK_BASES))
			return base;
	}
	WARN(1, "Invalid clockid %d. Using MONOTONIC\n", clock_id);
	return HRTIMER_BASE_MONOTONIC;
}

static void __hrtimer_init(struct hrtimer *timer, clockid_t clock_id, enum hrtimer_mode mode)
{
	bool softtimer = mode & HRTIMER_MODE_SOFT;
	int base = softtimer ? HRTIMER_MAX_CLOCK_BASES / 2 : 0;

	*timer = {};
	// A relative real-time timer measures an interval, which clock
	// settings must not stretch.
	if (clock_id == CLOCK_REALTIME && (mode & HRTIMER_MODE_REL))
		clock_id = CLOCK_MONOTONIC;
	base += hrtimer_clockid_to_base(clock_id);
	timer->is_soft = softtimer;
	timer->is_hard = !!(mode & HRTIMER_MODE_HARD);
	timer->base = &this_cpu_hrtimer_base()->clock_base[base];
	timerqueue_init(&timer->node);
}

extern "C" void hrtimer_init(struct hrtimer *timer, clockid_t clock_id, enum hrtimer_mode mode)
{
	__hrtimer_init(timer, clock_id, mode);
}

static struct hrtimer_clock_base *lock_hrtimer_base(const struct hrtimer *timer, unsigned long *flags)
{
	for (;;) {
		struct hrtimer_clock_base *base = READ_ONCE(timer->base);
		raw_spin_lock_irqsave(&base->cpu_base->lock, *flags);
		if (likely(base == READ_ONCE(timer->base)))
			return base;
		raw_spin_unlock_irqrestore(&base->cpu_base->lock, *flags);
		cpu_relax();
	}
}

// Holds the lock of a timer's cpu base and releases it on every return.
struct hrtimer_base_guard {
	struct hrtimer_clock_base *base;
	unsigned long flags;

	explicit hrtimer_base_guard(const struct hrtimer *timer) : base(lock_hrtimer_base(timer, &flags)) {}
	~hrtimer_base_guard() { raw_spin_unlock_irqrestore(&base->cpu_base->lock, flags); }
	hrtimer_base_guard(const hrtimer_base_guard &) = delete;
	hrtimer_base_guard &operator=(const hrtimer_base_guard &) = delete;
};

static ktime_t hrtimer_update_base(struct hrtimer_cpu_base *base)
{
	ktime_t *offs_real = &base->clock_base[HRTIMER_BASE_REALTIME].offset;
	ktime_t *offs_boot = &base->clock_base[HRTIMER_BASE_BOOTTIME].offset;
	ktime_t *offs_tai = &base->clock_base[HRTIMER_BASE_TAI].offset;

	ktime_t now = ktime_get_update_offsets_now(&base->clock_was_set_seq, offs_real, offs_boot, offs_tai);
	base->clock_base[HRTIMER_BASE_REALTIME_SOFT].offset = *offs_real;
	base->clock_base[HRTIMER_BASE_BOOTTIME_SOFT].offset = *offs_boot;
	base->clock_base[HRTIMER_BASE_TAI_SOFT].offset = *offs_tai;
	return now;
}

// The earliest expiry in monotonic time over the bases in `active`,
// skipping `exclude`; sets next_timer or softirq_next_timer to its owner.
static ktime_t __hrtimer_next_event_base(struct hrtimer_cpu_base *cpu_base, const struct hrtimer *exclude,
					 unsigned int active, ktime_t expires_next)
{
	while (active) {
		unsigned int idx = (unsigned int)__builtin_ctz(active);
		active &= active - 1;
		struct hrtimer_clock_base *base = &cpu_base->clock_base[idx];

		struct timerqueue_node *next = timerqueue_getnext(&base->active);
		struct hrtimer *timer = container_of(next, struct hrtimer, node);
		if (timer == exclude) {
			next = timerqueue_iterate_next(next);
			if (!next)
				continue;
			timer = container_of(next, struct hrtimer, node);
		}
		ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base->offset);
		if (expires < expires_next) {
			expires_next = expires;
			if (exclude)
				continue;
			if (timer->is_soft)
				cpu_base->softirq_next_timer = timer;
			else
				cpu_base->next_timer = timer;
		}
	}
	// A clock set backwards can leave an absolute expiry before the
	// monotonic epoch.
	return expires_next < 0 ? 0 : expires_next;
}

static ktime_t hrtimer_update_next_event(struct hrtimer_cpu_base *cpu_base)
{
	ktime_t soft = KTIME_MAX, expires_next;

	if (!cpu_base->softirq_activated) {
		cpu_base->softirq_next_timer = nullptr;
		soft = __hrtimer_next_event_base(cpu_base, nullptr, cpu_base->active_bases & HRT_ACTIVE_SOFT,
						 KTIME_MAX);
		cpu_base->softirq_expires_next = soft;
	}
	cpu_base->next_timer = nullptr;
	expires_next = __hrtimer_next_event_base(cpu_base, nullptr, cpu_base->active_bases & HRT_ACTIVE_HARD,
						 KTIME_MAX);
	if (soft < expires_next) {
		cpu_base->next_timer = cpu_base->softirq_next_timer;
		expires_next = soft;
	}
	return expires_next;
}

// The device is left alone after a hang until the interrupt handler has
// programmed it successfully again.
static void __hrtimer_reprogram(struct hrtimer_cpu_base *cpu_base, ktime_t expires_next)
{
	if (!cpu_base->hres_active || cpu_base->hang_detected)
		return;
	tick_program_event(expires_next, 1);
}

// skip_equal: leave the device alone when the next event is unchanged.
// retrigger_next_event programs it regardless: after the switch to
// high-resolution mode expires_next still holds what low-resolution mode
// recorded, while the device has just become one-shot and is unprogrammed.
static void hrtimer_force_reprogram(struct hrtimer_cpu_base *cpu_base, bool skip_equal)
{
	ktime_t expires_next = hrtimer_update_next_event(cpu_base);

	if (skip_equal && cpu_base->hres_active && expires_next == cpu_base->expires_next)
		return;
	cpu_base->expires_next = expires_next;
	__hrtimer_reprogram(cpu_base, expires_next);
}

static void hrtimer_reprogram(struct hrtimer *timer, bool reprogram)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_hrtimer_base();
	struct hrtimer_clock_base *base = timer->base;
	ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base->offset);

	WARN_ON_ONCE(hrtimer_get_expires(timer) < 0);
	if (expires < 0)
		expires = 0;

	if (timer->is_soft) {
		struct hrtimer_cpu_base *timer_cpu_base = base->cpu_base;
		if (timer_cpu_base->softirq_activated)
			return;
		if (expires >= timer_cpu_base->softirq_expires_next)
			return;
		timer_cpu_base->softirq_next_timer = timer;
		timer_cpu_base->softirq_expires_next = expires;
		if (!(expires < timer_cpu_base->expires_next) || !reprogram)
			return;
	}
	if (base->cpu_base != cpu_base)
		return;
	if (expires >= cpu_base->expires_next)
		return;
	if (cpu_base->in_hrtirq)
		return;
	cpu_base->next_timer = timer;
	cpu_base->expires_next = expires;
	__hrtimer_reprogram(cpu_base, expires);
}

static bool enqueue_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base)
{
	WARN_ON_ONCE(!base->cpu_base->online);
	base->cpu_base->active_bases |= 1U << base->index;
	WRITE_ONCE(timer->state, HRT_STATE_ENQUEUED);
	return timerqueue_add(&base->active, &timer->node);
}

static void __remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, u8 newstate, bool reprogram)
{
	struct hrtimer_cpu_base *cpu_base = base->cpu_base;
	u8 state = timer->state;

	WRITE_ONCE(timer->state, newstate);
	if (!(state & HRT_STATE_ENQUEUED))
		return;
	if (!timerqueue_del(&base->active, &timer->node))
		cpu_base->active_bases &= ~(1U << base->index);
	if (reprogram && timer == cpu_base->next_timer)
		hrtimer_force_reprogram(cpu_base, true);
}

static bool remove_hrtimer(struct hrtimer *timer, struct hrtimer_clock_base *base, bool restart, bool keep_local)
{
	u8 state = timer->state;

	if (!(state & HRT_STATE_ENQUEUED))
		return false;
	// A restarted timer that is this CPU's first is reprogrammed once,
	// after the enqueue, rather than twice.
	bool reprogram = base->cpu_base == this_cpu_hrtimer_base() && !keep_local;
	if (!restart)
		state = HRT_STATE_INACTIVE;
	__remove_hrtimer(timer, base, state, reprogram);
	return true;
}

extern "C" void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns, const enum hrtimer_mode mode)
{
	if (WARN_ON_ONCE(!timer->function))
		return;
	WARN_ON_ONCE(!(mode & HRTIMER_MODE_SOFT) != !timer->is_soft);

	hrtimer_base_guard g(timer);
	struct hrtimer_clock_base *base = g.base;
	struct hrtimer_cpu_base *this_cpu_base = this_cpu_hrtimer_base();
	bool force_local = base->cpu_base == this_cpu_base && base->cpu_base->next_timer == timer &&
			   this_cpu_base->online;
	remove_hrtimer(timer, base, true, force_local);

	if (mode & HRTIMER_MODE_REL)
		tim = ktime_add_safe(tim, base->get_time());
	hrtimer_set_expires_range_ns(timer, tim, delta_ns);

	// Timers stay on the CPU base they were initialised or last started
	// on; moving them to another CPU comes with NOHZ target selection.
	bool first = enqueue_hrtimer(timer, base);
	if (force_local)
		hrtimer_force_reprogram(this_cpu_base, true);
	else if (first && this_cpu_base->online)
		hrtimer_reprogram(timer, true);
}

extern "C" int hrtimer_try_to_cancel(struct hrtimer *timer)
{
	if (!hrtimer_active(timer))
		return 0;

	hrtimer_base_guard g(timer);
	if (g.base->running == timer)
		return -1;
	return remove_hrtimer(timer, g.base, false, false) ? 1 : 0;
}

extern "C" int hrtimer_cancel(struct hrtimer *timer)
{
	int ret;
	while ((ret = hrtimer_try_to_cancel(timer)) < 0)
		cpu_relax();
	return ret;
}

extern "C" bool hrtimer_active(const struct hrtimer *timer)
{
	for (;;) {
		struct hrtimer_clock_base *base = READ_ONCE(timer->base);
		unsigned int seq = read_seqcount_begin(&base->seq);

		bool active = timer->state != HRT_STATE_INACTIVE || base->running == timer;
		if (!read_seqcount_retry(&base->seq, seq) && base == READ_ONCE(timer->base))
			return active;
	}
}

extern "C" u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval)
{
	u64 orun = 1;
	ktime_t delta = ktime_sub(now, hrtimer_get_expires(timer));

	if (delta < 0)
		return 0;
	if (WARN_ON(timer->state & HRT_STATE_ENQUEUED))
		return 0;
	if (interval < (ktime_t)hrtimer_resolution)
		interval = hrtimer_resolution;

	if (unlikely(delta >= interval)) {
		s64 incr = ktime_to_ns(interval);
		orun = (u64)(delta / incr);
		ktime_t step = (ktime_t)((u64)incr * orun);
		timer->node.expires = ktime_add(timer->node.expires, step);
		timer->_softexpires = ktime_add(timer->_softexpires, step);
		if (hrtimer_get_expires(timer) > now)
			return orun;
		orun++;
	}
	timer->node.expires = ktime_add_safe(timer->node.expires, interval);
	timer->_softexpires = ktime_add_safe(timer->_softexpires, interval);
	return orun;
}

extern "C" ktime_t __hrtimer_get_remaining(const struct hrtimer *timer, bool)
{
	hrtimer_base_guard g(timer);
	return ktime_sub(hrtimer_get_expires(timer), g.base->get_time());
}

extern "C" u64 hrtimer_get_next_event(void)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_hrtimer_base();
	u64 expires = KTIME_MAX;
	unsigned long flags;

	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	if (!cpu_base->hres_active)
		expires = (u64)hrtimer_update_next_event(cpu_base);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
	return expires;
}

static void __run_hrtimer(struct hrtimer_cpu_base *cpu_base, struct hrtimer_clock_base *base, struct hrtimer *timer,
			  unsigned long *flags)
{
	base->running = timer;
	write_seqcount_begin(&base->seq);
	write_seqcount_end(&base->seq);
	__remove_hrtimer(timer, base, HRT_STATE_INACTIVE, false);
	enum hrtimer_restart (*fn)(struct hrtimer *) = timer->function;

	raw_spin_unlock_irqrestore(&cpu_base->lock, *flags);
	enum hrtimer_restart restart = fn(timer);
	raw_spin_lock_irq(&cpu_base->lock);

	// The callback may have started the timer itself; then it is queued
	// already and must not be queued twice.
	if (restart != HRTIMER_NORESTART && !(timer->state & HRT_STATE_ENQUEUED))
		enqueue_hrtimer(timer, base);

	write_seqcount_begin(&base->seq);
	write_seqcount_end(&base->seq);
	WARN_ON_ONCE(base->running != timer);
	base->running = nullptr;
}

static void __hrtimer_run_queues(struct hrtimer_cpu_base *cpu_base, ktime_t now, unsigned long *flags,
				 unsigned int active_mask)
{
	unsigned int active = cpu_base->active_bases & active_mask;

	while (active) {
		unsigned int idx = (unsigned int)__builtin_ctz(active);
		active &= active - 1;
		struct hrtimer_clock_base *base = &cpu_base->clock_base[idx];
		ktime_t basenow = ktime_add(now, base->offset);

		struct timerqueue_node *node;
		while ((node = timerqueue_getnext(&base->active))) {
			struct hrtimer *timer = container_of(node, struct hrtimer, node);
			if (basenow < hrtimer_get_softexpires(timer))
				break;
			__run_hrtimer(cpu_base, base, timer, flags);
		}
	}
}

static void hrtimer_raise_softirq_if_due(struct hrtimer_cpu_base *cpu_base, ktime_t now)
{
	if (now >= cpu_base->softirq_expires_next) {
		cpu_base->softirq_expires_next = KTIME_MAX;
		cpu_base->softirq_activated = 1;
		raise_softirq_irqoff(HRTIMER_SOFTIRQ);
	}
}

// On the CPU concerned: recompute the next event after a clock change or
// the mode switch, and program the device in high-resolution mode.
static void retrigger_next_event(void *)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_hrtimer_base();

	raw_spin_lock(&cpu_base->lock);
	hrtimer_update_base(cpu_base);
	if (cpu_base->hres_active)
		hrtimer_force_reprogram(cpu_base, false);
	else
		hrtimer_update_next_event(cpu_base);
	raw_spin_unlock(&cpu_base->lock);
}

#define HRTIMER_MAX_HANG_NS (100 * NSEC_PER_MSEC)

// The tick device's handler in high-resolution mode, in hard interrupt
// context. Three passes at most; if the next event is still past after
// them, the CPU is spending all its time here and the device is pushed out
// by the time the passes took (at most 100 ms).
extern "C" void hrtimer_interrupt(struct clock_event_device *dev)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_hrtimer_base();
	ktime_t expires_next, now, entry_time, delta;
	unsigned long flags;
	int retries = 0;

	BUG_ON(!cpu_base->hres_active);
	cpu_base->nr_events++;
	dev->next_event = KTIME_MAX;

	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	entry_time = now = hrtimer_update_base(cpu_base);
	for (;;) {
		cpu_base->in_hrtirq = 1;
		cpu_base->expires_next = KTIME_MAX;
		hrtimer_raise_softirq_if_due(cpu_base, now);
		__hrtimer_run_queues(cpu_base, now, &flags, HRT_ACTIVE_HARD);

		expires_next = hrtimer_update_next_event(cpu_base);
		cpu_base->expires_next = expires_next;
		cpu_base->in_hrtirq = 0;
		raw_spin_unlock_irqrestore(&cpu_base->lock, flags);

		if (!tick_program_event(expires_next, 0)) {
			cpu_base->hang_detected = 0;
			return;
		}

		raw_spin_lock_irqsave(&cpu_base->lock, flags);
		now = hrtimer_update_base(cpu_base);
		cpu_base->nr_retries++;
		if (++retries >= 3)
			break;
	}

	cpu_base->nr_hangs++;
	cpu_base->hang_detected = 1;
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);

	delta = ktime_sub(now, entry_time);
	if ((unsigned int)delta > cpu_base->max_hang_time)
		cpu_base->max_hang_time = (unsigned int)delta;
	expires_next = ktime_add(now, delta > HRTIMER_MAX_HANG_NS ? HRTIMER_MAX_HANG_NS : delta);
	tick_program_event(expires_next, 1);
	static bool warned;
	if (!warned) {
		warned = true;
		pr_warn("hrtimer: interrupt took %llu ns\n", (unsigned long long)delta);
	}
}

static void hrtimer_switch_to_hres(void)
{
	struct hrtimer_cpu_base *base = this_cpu_hrtimer_base();

	if (tick_init_highres()) {
		pr_warn("Could not switch to high resolution mode on CPU %u\n", base->cpu);
		return;
	}
	base->hres_active = 1;
	hrtimer_resolution = 1;
	tick_setup_sched_timer();
	retrigger_next_event(nullptr);
}

// Called from every tick: switches the CPU to high-resolution mode once
// its device and the clock source allow it, else expires the hard timers
// at tick resolution.
extern "C" void hrtimer_run_queues(void)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_hrtimer_base();
	unsigned long flags;

	if (cpu_base->hres_active)
		return;
	if (tick_check_oneshot_change(!hrtimer_hres_enabled)) {
		hrtimer_switch_to_hres();
		return;
	}
	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	ktime_t now = hrtimer_update_base(cpu_base);
	hrtimer_raise_softirq_if_due(cpu_base, now);
	__hrtimer_run_queues(cpu_base, now, &flags, HRT_ACTIVE_HARD);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
}

static void hrtimer_run_softirq(struct softirq_action *)
{
	struct hrtimer_cpu_base *cpu_base = this_cpu_hrtimer_base();
	unsigned long flags;

	raw_spin_lock_irqsave(&cpu_base->lock, flags);
	ktime_t now = hrtimer_update_base(cpu_base);
	__hrtimer_run_queues(cpu_base, now, &flags, HRT_ACTIVE_SOFT);
	cpu_base->softirq_activated = 0;
	cpu_base->softirq_next_timer = nullptr;
	cpu_base->softirq_expires_next =
		__hrtimer_next_event_base(cpu_base, nullptr, cpu_base->active_bases & HRT_ACTIVE_SOFT, KTIME_MAX);
	if (cpu_base->softirq_next_timer)
		hrtimer_reprogram(cpu_base->softirq_next_timer, true);
	raw_spin_unlock_irqrestore(&cpu_base->lock, flags);
}

extern "C" int hrtimers_prepare_cpu(unsigned int cpu)
{
	struct hrtimer_cpu_base *cpu_base = per_cpu_ptr(&hrtimer_bases, cpu);

	raw_spin_lock_init(&cpu_base->lock);
	for (unsigned int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		struct hrtimer_clock_base *clock_b = &cpu_base->clock_base[i];
		clock_b->cpu_base = cpu_base;
		clock_b->index = i;
		clock_b->clockid = hrtimer_clocks[i].clockid;
		clock_b->get_time = hrtimer_clocks[i].get_time;
		clock_b->offset = 0;
		clock_b->running = nullptr;
		seqcount_init(&clock_b->seq);
		timerqueue_init_head(&clock_b->active);
	}
	cpu_base->cpu = cpu;
	return 0;
}

extern "C" int hrtimers_cpu_starting(unsigned int cpu)
{
	struct hrtimer_cpu_base *cpu_base = per_cpu_ptr(&hrtimer_bases, cpu);

	cpu_base->active_bases = 0;
	cpu_base->hres_active = 0;
	cpu_base->hang_detected = 0;
	cpu_base->next_timer = nullptr;
	cpu_base->softirq_next_timer = nullptr;
	cpu_base->expires_next = KTIME_MAX;
	cpu_base->softirq_expires_next = KTIME_MAX;
	cpu_base->online = 1;
	return 0;
}

// ---- Sleepers ----

static enum hrtimer_restart hrtimer_wakeup(struct hrtimer *timer)
{
	struct hrtimer_sleeper *t = container_of(timer, struct hrtimer_sleeper, timer);
	struct task_struct *task = t->task;

	t->task = nullptr;
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

extern "C" void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, clockid_t clock_id, enum hrtimer_mode mode)
{
	__hrtimer_init(&sl->timer, clock_id, mode);
	sl->timer.function = hrtimer_wakeup;
	sl->task = current;
}

extern "C" void hrtimer_sleeper_start_expires(struct hrtimer_sleeper *sl, enum hrtimer_mode mode)
{
	u64 delta = (u64)ktime_sub(hrtimer_get_expires(&sl->timer), hrtimer_get_softexpires(&sl->timer));

	hrtimer_start_range_ns(&sl->timer, hrtimer_get_softexpires(&sl->timer), delta, mode);
}

// The caller sets the task state first. A null expiry sleeps until woken
// (-EINTR); otherwise 0 when the time was reached, -EINTR when woken
// earlier.
extern "C" int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, const enum hrtimer_mode mode,
					      clockid_t clock_id)
{
	struct hrtimer_sleeper t;

	if (expires && *expires == 0) {
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	if (!expires) {
		schedule();
		return -EINTR;
	}

	hrtimer_init_sleeper(&t, clock_id, mode);
	hrtimer_set_expires_range_ns(&t.timer, *expires, delta);
	hrtimer_sleeper_start_expires(&t, mode);
	if (t.task)
		schedule();
	hrtimer_cancel(&t.timer);
	__set_current_state(TASK_RUNNING);
	return !t.task ? 0 : -EINTR;
}

extern "C" int schedule_hrtimeout_range(ktime_t *expires, u64 delta, const enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range_clock(expires, delta, mode, CLOCK_MONOTONIC);
}

extern "C" int schedule_hrtimeout(ktime_t *expires, const enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range(expires, 0, mode);
}

extern "C" void hrtimers_init(void)
{
	hrtimers_prepare_cpu(smp_processor_id());
	hrtimers_cpu_starting(smp_processor_id());
	open_softirq(HRTIMER_SOFTIRQ, hrtimer_run_softirq);
}

// CPUs in high-resolution mode hold device programming that a clock
// change can invalidate: each online one recomputes its next event.
extern "C" void clock_was_set(unsigned int)
{
	if (this_cpu_hrtimer_base()->hres_active)
		on_each_cpu(retrigger_next_event, nullptr, 1);
	timerfd_clock_was_set();
}

static void clock_was_set_work(struct work_struct *)
{
	clock_was_set(CLOCK_SET_WALL);
}

static DECLARE_WORK(hrtimer_work, clock_was_set_work);

// For callers that hold the timekeeper's lock (the tick's leap second).
extern "C" void clock_was_set_delayed(void)
{
	schedule_work(&hrtimer_work);
}
