// Clock-source factor arithmetic: the cycles-to-nanoseconds pair, the
// frequency-correction allowance and the longest safe interval between
// two reads of a counter.

#include <orvek/bug.h>
#include <orvek/clocksource.h>
#include <orvek/atomic.h>
#include <orvek/cpumask.h>
#include <orvek/jiffies.h>
#include <orvek/kernel.h>
#include <orvek/ktime.h>
#include <orvek/math64.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/list.h>
#include <orvek/moduleparam.h>
#include <orvek/mutex.h>
#include <orvek/preempt.h>
#include <orvek/random.h>
#include <orvek/smp.h>
#include <orvek/cpu.h>
#include <orvek/printk.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>
#include <orvek/tick.h>
#include <orvek/timekeeping.h>
#include <orvek/timer.h>
#include <orvek/workqueue.h>

#include <orvek/irqflags.h>

// The pair converts counts at rate `from` into units at rate `to`; the
// allowance shrinks by one bit per bit that maxsec seconds of counts take
// beyond 32, so that (counts * mult) stays within 64 bits over that range.
extern "C" void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	u64 tmp = ((u64)maxsec * from) >> 32;
	u32 sftacc = 32;
	u32 sft;

	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}
	for (sft = 32; sft > 0; sft--) {
		tmp = ((u64)to << sft) + from / 2;
		tmp = div_u64(tmp, from);
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = (u32)tmp;
	*shift = sft;
}

extern "C" u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc)
{
	// The cycle bound must hold even with the largest upward correction,
	// the nanosecond bound even with the largest downward one.
	u64 max_cycles = div64_u64(ULLONG_MAX, (u64)mult + maxadj);
	if (max_cycles > mask)
		max_cycles = mask;
	u64 max_nsecs = (u64)clocksource_cyc2ns(max_cycles, mult - maxadj, shift);
	if (max_cyc)
		*max_cyc = max_cycles;
	return max_nsecs >> 1;
}

static u32 clocksource_max_adjustment(u32 mult)
{
	return (u32)((u64)mult * 11 / 100);
}

extern "C" void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	if (freq) {
		u64 sec = cs->mask / freq / scale;
		if (!sec)
			sec = 1;
		else if (sec > CLOCKSOURCE_MAX_RANGE_SEC && cs->mask > UINT_MAX)
			sec = CLOCKSOURCE_MAX_RANGE_SEC;
		clocks_calc_mult_shift(&cs->mult, &cs->shift, freq, NSEC_PER_SEC / scale,
				       (u32)(sec * scale));
	}

	if (scale && freq && !cs->uncertainty_margin) {
		cs->uncertainty_margin = (u32)(NSEC_PER_SEC / (u32)(scale * freq));
		if (cs->uncertainty_margin < WD_MIN_MARGIN_NS)
			cs->uncertainty_margin = WD_MIN_MARGIN_NS;
	} else if (!cs->uncertainty_margin) {
		cs->uncertainty_margin = WD_DEFAULT_MARGIN_NS;
	}
	WARN_ON_ONCE(cs->uncertainty_margin < WD_MIN_MARGIN_NS);

	cs->maxadj = clocksource_max_adjustment(cs->mult);
	while (freq && ((cs->mult + cs->maxadj < cs->mult) || (cs->mult - cs->maxadj > cs->mult))) {
		cs->mult >>= 1;
		cs->shift--;
		cs->maxadj = clocksource_max_adjustment(cs->mult);
	}
	WARN_ONCE(cs->mult + cs->maxadj < cs->mult,
		  "timekeeping: Clocksource %s might overflow on 11%% adjustment\n", cs->name);

	cs->max_idle_ns = clocks_calc_max_nsecs(cs->mult, cs->shift, cs->maxadj, cs->mask, &cs->max_cycles);

	pr_info("clocksource: %s: mask: 0x%llx max_cycles: 0x%llx, max_idle_ns: %lld ns\n", cs->name,
		(unsigned long long)cs->mask, (unsigned long long)cs->max_cycles, (long long)cs->max_idle_ns);
}

extern "C" u64 cycles_to_nsec_safe(struct clocksource *cs, u64 start, u64 end)
{
	u64 delta = (end - start) & cs->mask;

	// A difference in the upper half of the mask is a read taken before
	// the start: a counter that went backwards, not a huge interval.
	if (delta & ~(cs->mask >> 1))
		return 0;
	if (likely(delta < cs->max_cycles))
		return (u64)clocksource_cyc2ns(delta, cs->mult, cs->shift);
	return (u64)(((unsigned __int128)delta * cs->mult) >> cs->shift);
}

extern "C" u32 refined_jiffies_mult(u32 cycles_per_second)
{
	u64 cycles_per_tick = ((u64)cycles_per_second + MSEC_PER_SEC / 2) / MSEC_PER_SEC;
	u64 shift_hz = (((u64)cycles_per_second << 8) + cycles_per_tick / 2) / cycles_per_tick;
	u64 nsec_per_tick = div_u64((NSEC_PER_SEC << 8) + shift_hz / 2, (u32)shift_hz);
	return (u32)(nsec_per_tick << 8);
}

// The registry. clocksource_mutex guards the list, curr_clocksource,
// override_name, the suspend choice and finished_booting; watchdog_lock
// (irqsave, always inside the mutex) guards the watchdog list and choice.
static LIST_HEAD(clocksource_list);
static DEFINE_MUTEX(clocksource_mutex);
static struct clocksource *curr_clocksource;
static struct clocksource *suspend_clocksource;
static char override_name[CLKSRC_NAME_SIZE];
static int finished_booting;
static DEFINE_SPINLOCK(watchdog_lock);
static LIST_HEAD(watchdog_list);
static struct clocksource *watchdog;
static struct timer_list watchdog_timer;	// guarded by watchdog_lock
static int watchdog_running;			// guarded by watchdog_lock
static atomic_t watchdog_reset_pending;
static s64 watchdog_max_interval;		// guarded by watchdog_lock

// Watchdog timing, in ticks and ns.
#define WD_PERIOD_TICKS 500
#define WD_MAX_READ_DELAY_NS 100000LL
#define WD_READBACK_LIMIT_NS 50000LL
#define WD_MAX_INTERVAL_NS 1000000000LL
#define WD_SKIP_DELAY_TICKS 300000

enum wd_read_status {
	WD_READ_SUCCESS,
	WD_READ_UNSTABLE,
	WD_READ_SKIP,
};

static void clocksource_watchdog_work(struct work_struct *work);
static DECLARE_WORK(watchdog_work, clocksource_watchdog_work);

// A statically defined clock source's list link is zero until it is
// first registered.
static bool clocksource_registered(const struct clocksource *cs)
{
	return cs->list.next && !list_empty(&cs->list);
}

static void clocksource_enqueue(struct clocksource *cs)
{
	struct list_head *entry = &clocksource_list;
	struct clocksource *tmp;

	// Behind every entry of greater or equal rating.
	list_for_each_entry(tmp, &clocksource_list, list) {
		if (tmp->rating < cs->rating)
			break;
		entry = &tmp->list;
	}
	list_add(&cs->list, entry);
}

static void clocksource_watchdog(struct timer_list *unused);

// Under watchdog_lock.
static void clocksource_start_watchdog(void)
{
	if (watchdog_running || !watchdog || list_empty(&watchdog_list))
		return;
	timer_setup(&watchdog_timer, clocksource_watchdog, 0);
	watchdog_timer.expires = jiffies + WD_PERIOD_TICKS;
	add_timer_on(&watchdog_timer, (int)cpumask_first(cpu_online_mask));
	watchdog_running = 1;
}

// Under watchdog_lock.
static void clocksource_stop_watchdog(void)
{
	if (!watchdog_running || (watchdog && !list_empty(&watchdog_list)))
		return;
	timer_delete(&watchdog_timer);
	watchdog_running = 0;
}

// Under watchdog_lock: every baseline is taken again.
static void clocksource_reset_watchdog(void)
{
	struct clocksource *cs;

	list_for_each_entry(cs, &watchdog_list, wd_list)
		cs->flags &= ~CS_FLAG_WATCHDOG;
}

// Under watchdog_lock. The demotion itself runs in process context.
static void __clocksource_unstable(struct clocksource *cs)
{
	cs->flags &= ~(CS_FLAG_VALID_FOR_HRES | CS_FLAG_WATCHDOG);
	cs->flags |= CS_FLAG_UNSTABLE;
	if (!clocksource_registered(cs)) {
		cs->rating = 0;
		return;
	}
	if (cs->mark_unstable)
		cs->mark_unstable(cs);
	if (finished_booting)
		schedule_work(&watchdog_work);
}

// The watchdog read around the clock source's read must be quick; a
// watchdog that is slow even back to back means the machine is too
// disturbed to judge.
static enum wd_read_status cs_watchdog_read(struct clocksource *cs, u64 *csnow, u64 *wdnow)
{
	unsigned int online = num_online_cpus();
	int log = online ? 31 - __builtin_clz(online) : -1;
	int max_retries = log / 2 + 1;
	s64 wd_delay = 0, wd_seq_delay;
	int nretries;

	for (nretries = 0; nretries <= max_retries; nretries++) {
		local_irq_disable();
		*wdnow = watchdog->read(watchdog);
		*csnow = cs->read(cs);
		u64 wd_end = watchdog->read(watchdog);
		u64 wd_end2 = watchdog->read(watchdog);
		local_irq_enable();

		wd_delay = (s64)cycles_to_nsec_safe(watchdog, *wdnow, wd_end);
		if (wd_delay <= WD_MAX_READ_DELAY_NS) {
			if (nretries > 1 && nretries >= max_retries)
				pr_warn("clocksource: timekeeping watchdog on CPU%d: %s retried %d times before success\n",
					smp_processor_id(), watchdog->name, nretries);
			return WD_READ_SUCCESS;
		}
		wd_seq_delay = (s64)cycles_to_nsec_safe(watchdog, wd_end, wd_end2);
		if (wd_seq_delay > WD_READBACK_LIMIT_NS) {
			pr_info("clocksource: timekeeping watchdog on CPU%d: %s wd-wd read-back delay of %lldns\n",
				smp_processor_id(), watchdog->name, (long long)wd_seq_delay);
			pr_info("clocksource: wd-%s-wd read-back delay of %lldns, clock-skew test skipped!\n", cs->name,
				(long long)wd_delay);
			return WD_READ_SKIP;
		}
	}
	pr_warn("clocksource: timekeeping watchdog on CPU%d: %s read-back delay of %lldns, attempt %d, marking unstable\n",
		smp_processor_id(), watchdog->name, (long long)wd_delay, nretries);
	return WD_READ_UNSTABLE;
}

#define WD_INDENT "clocksource:                       "

// Twice a second, in the TIMER softirq: each watched clock source's
// progress since the last run is compared with the watchdog's.
static void clocksource_watchdog(struct timer_list *)
{
	unsigned long extra_wait = 0;
	struct clocksource *cs;
	u64 csnow, wdnow;

	spin_lock(&watchdog_lock);
	if (!watchdog_running)
		goto out;

	{
		int reset_pending = atomic_read(&watchdog_reset_pending);

		list_for_each_entry(cs, &watchdog_list, wd_list) {
			if (cs->flags & CS_FLAG_UNSTABLE) {
				if (finished_booting)
					schedule_work(&watchdog_work);
				continue;
			}

			enum wd_read_status read_ret = cs_watchdog_read(cs, &csnow, &wdnow);
			if (read_ret == WD_READ_UNSTABLE) {
				__clocksource_unstable(cs);
				continue;
			}
			if (read_ret == WD_READ_SKIP) {
				clocksource_reset_watchdog();
				extra_wait = WD_SKIP_DELAY_TICKS;
				break;
			}

			if (!(cs->flags & CS_FLAG_WATCHDOG) || atomic_read(&watchdog_reset_pending)) {
				cs->flags |= CS_FLAG_WATCHDOG;
				cs->wd_last = wdnow;
				cs->cs_last = csnow;
				continue;
			}

			s64 wd_nsec = (s64)cycles_to_nsec_safe(watchdog, cs->wd_last, wdnow);
			s64 cs_nsec = (s64)cycles_to_nsec_safe(cs, cs->cs_last, csnow);
			u64 wdlast = cs->wd_last, cslast = cs->cs_last;
			cs->cs_last = csnow;
			cs->wd_last = wdnow;
			if (atomic_read(&watchdog_reset_pending))
				continue;

			// The timer ran late: an interval this long says nothing.
			s64 interval = cs_nsec > wd_nsec ? cs_nsec : wd_nsec;
			if (interval > WD_MAX_INTERVAL_NS) {
				if (system_state > SYSTEM_SCHEDULING && interval > 2 * watchdog_max_interval) {
					watchdog_max_interval = interval;
					pr_warn("clocksource: Long readout interval, skipping watchdog check: cs_nsec: %lld wd_nsec: %lld\n",
						(long long)cs_nsec, (long long)wd_nsec);
				}
				watchdog_timer.expires = jiffies;
				continue;
			}

			s64 md = (s64)cs->uncertainty_margin + (s64)watchdog->uncertainty_margin;
			s64 skew = cs_nsec - wd_nsec;
			if (skew > md || skew < -md) {
				pr_warn("clocksource: timekeeping watchdog on CPU%d: Marking clocksource '%s' as unstable because the skew is too large:\n",
					smp_processor_id(), cs->name);
				pr_warn(WD_INDENT "'%s' wd_nsec: %lld wd_now: %llx wd_last: %llx mask: %llx\n", watchdog->name,
					(long long)wd_nsec, (unsigned long long)wdnow, (unsigned long long)wdlast,
					(unsigned long long)watchdog->mask);
				pr_warn(WD_INDENT "'%s' cs_nsec: %lld cs_now: %llx cs_last: %llx mask: %llx\n", cs->name,
					(long long)cs_nsec, (unsigned long long)csnow, (unsigned long long)cslast,
					(unsigned long long)cs->mask);
				if (curr_clocksource == cs)
					pr_warn(WD_INDENT "'%s' is current clocksource.\n", cs->name);
				else if (curr_clocksource)
					pr_warn(WD_INDENT "'%s' (not '%s') is current clocksource.\n", curr_clocksource->name,
						cs->name);
				else
					pr_warn(WD_INDENT "No current clocksource.\n");
				__clocksource_unstable(cs);
				continue;
			}

			if (cs == curr_clocksource && cs->tick_stable)
				cs->tick_stable(cs);

			// Checked once against a continuous watchdog, a continuous
			// counter may drive one-shot ticks.
			if (!(cs->flags & CS_FLAG_VALID_FOR_HRES) && (cs->flags & CS_FLAG_CONTINUOUS) &&
			    (watchdog->flags & CS_FLAG_CONTINUOUS)) {
				cs->flags |= CS_FLAG_VALID_FOR_HRES;
				if (!finished_booting)
					continue;
				if (cs != curr_clocksource) {
					cs->flags |= CS_FLAG_RESELECT;
					schedule_work(&watchdog_work);
				} else {
					tick_clock_notify();
				}
			}
		}
		if (reset_pending)
			atomic_dec(&watchdog_reset_pending);
	}

	// The check moves from CPU to CPU.
	{
		unsigned int next_cpu = cpumask_next((int)raw_smp_processor_id(), cpu_online_mask);
		if (next_cpu >= nr_cpu_ids)
			next_cpu = cpumask_first(cpu_online_mask);
		if (!timer_pending(&watchdog_timer)) {
			watchdog_timer.expires += WD_PERIOD_TICKS + extra_wait;
			add_timer_on(&watchdog_timer, (int)next_cpu);
		}
	}
out:
	spin_unlock(&watchdog_lock);
}

static void clocksource_enqueue_watchdog(struct clocksource *cs)
{
	INIT_LIST_HEAD(&cs->wd_list);
	if (cs->flags & CS_FLAG_MUST_VERIFY) {
		list_add(&cs->wd_list, &watchdog_list);
		cs->flags &= ~CS_FLAG_WATCHDOG;
	} else if (cs->flags & CS_FLAG_CONTINUOUS) {
		cs->flags |= CS_FLAG_VALID_FOR_HRES;
	}
}

static void clocksource_select_watchdog(bool fallback)
{
	unsigned long flags;
	spin_lock_irqsave(&watchdog_lock, flags);
	struct clocksource *old_wd = watchdog;
	if (fallback)
		watchdog = nullptr;
	struct clocksource *cs;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (cs->flags & CS_FLAG_MUST_VERIFY)
			continue;
		if (fallback && cs == old_wd)
			continue;
		if (!watchdog || cs->rating > watchdog->rating)
			watchdog = cs;
	}
	if (!watchdog)
		watchdog = old_wd;
	if (watchdog != old_wd)
		clocksource_reset_watchdog();
	clocksource_start_watchdog();
	spin_unlock_irqrestore(&watchdog_lock, flags);
}

static void __clocksource_suspend_select(struct clocksource *cs)
{
	if (!(cs->flags & CS_FLAG_SUSPEND_NONSTOP))
		return;
	if (cs->suspend || cs->resume)
		pr_warn("clocksource: Nonstop clocksource %s should not supply suspend/resume interfaces\n", cs->name);
	if (!suspend_clocksource || cs->rating > suspend_clocksource->rating)
		suspend_clocksource = cs;
}

static void clocksource_suspend_select(bool fallback)
{
	struct clocksource *cs, *old_suspend = suspend_clocksource;
	if (fallback)
		suspend_clocksource = nullptr;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (fallback && cs == old_suspend)
			continue;
		__clocksource_suspend_select(cs);
	}
}

static void __clocksource_select(bool skipcur)
{
	bool oneshot = tick_oneshot_mode_active();
	struct clocksource *best = nullptr, *cs;

	if (!finished_booting || list_empty(&clocksource_list))
		return;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (skipcur && cs == curr_clocksource)
			continue;
		if (oneshot && !(cs->flags & CS_FLAG_VALID_FOR_HRES))
			continue;
		best = cs;
		break;
	}
	if (!best)
		return;

	if (override_name[0]) {
		list_for_each_entry(cs, &clocksource_list, list) {
			if (skipcur && cs == curr_clocksource)
				continue;
			if (strcmp(cs->name, override_name) != 0)
				continue;
			if (!(cs->flags & CS_FLAG_VALID_FOR_HRES) && oneshot) {
				if (cs->flags & CS_FLAG_UNSTABLE) {
					pr_warn("clocksource: Override clocksource %s is unstable and not HRT compatible - cannot switch while in HRT/NOHZ mode\n",
						cs->name);
					override_name[0] = 0;
				} else {
					pr_info("clocksource: Override clocksource %s is not currently HRT compatible - deferring\n",
						cs->name);
				}
			} else {
				best = cs;
			}
			break;
		}
	}

	if (curr_clocksource != best && !timekeeping_notify(best)) {
		pr_info("clocksource: Switched to clocksource %s\n", best->name);
		curr_clocksource = best;
	}
}

extern "C" int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	clocksource_arch_init(cs);
	if (WARN_ON_ONCE((unsigned int)cs->id >= CSID_MAX))
		cs->id = CSID_GENERIC;
	if ((unsigned int)cs->vdso_clock_mode >= VDSO_CLOCKMODE_MAX) {
		pr_warn("clocksource: clocksource %s registered with invalid VDSO mode %d. Disabling VDSO support.\n",
			cs->name, cs->vdso_clock_mode);
		cs->vdso_clock_mode = VDSO_CLOCKMODE_NONE;
	}
	__clocksource_update_freq_scale(cs, scale, freq);

	mutex_guard g(&clocksource_mutex);
	unsigned long flags;
	spin_lock_irqsave(&watchdog_lock, flags);
	clocksource_enqueue(cs);
	clocksource_enqueue_watchdog(cs);
	spin_unlock_irqrestore(&watchdog_lock, flags);

	__clocksource_select(false);
	clocksource_select_watchdog(false);
	__clocksource_suspend_select(cs);
	return 0;
}

static int clocksource_unbind(struct clocksource *cs)
{
	unsigned long flags;

	if (cs == watchdog) {
		clocksource_select_watchdog(true);
		if (cs == watchdog)
			return -EBUSY;
	}
	if (cs == curr_clocksource) {
		__clocksource_select(true);
		if (cs == curr_clocksource)
			return -EBUSY;
	}
	if (cs == suspend_clocksource)
		clocksource_suspend_select(true);

	spin_lock_irqsave(&watchdog_lock, flags);
	if (cs != watchdog && (cs->flags & CS_FLAG_MUST_VERIFY) && !list_empty(&cs->wd_list)) {
		list_del_init(&cs->wd_list);
		clocksource_stop_watchdog();
	}
	list_del_init(&cs->list);
	spin_unlock_irqrestore(&watchdog_lock, flags);
	return 0;
}

extern "C" int clocksource_unregister(struct clocksource *cs)
{
	mutex_guard g(&clocksource_mutex);
	return clocksource_registered(cs) ? clocksource_unbind(cs) : 0;
}

// Under clocksource_mutex and watchdog_lock.
static void __clocksource_change_rating(struct clocksource *cs, int rating)
{
	list_del(&cs->list);
	cs->rating = rating;
	clocksource_enqueue(cs);
}

extern "C" void clocksource_change_rating(struct clocksource *cs, int rating)
{
	mutex_guard g(&clocksource_mutex);
	unsigned long flags;
	spin_lock_irqsave(&watchdog_lock, flags);
	__clocksource_change_rating(cs, rating);
	spin_unlock_irqrestore(&watchdog_lock, flags);
	__clocksource_select(false);
	clocksource_select_watchdog(false);
	clocksource_suspend_select(false);
}

// ---- Per-CPU verification ----

// How many other CPUs the check visits: negative or at least the online
// count means all, 0 disables it.
static int verify_n_cpus = 8;
__module_param_call(verify_n_cpus, "clocksource.verify_n_cpus", param_ops_int, &verify_n_cpus, 0644, -1, 0);

// Guarded by clocksource_mutex (the only caller holds it).
static struct cpumask cpus_chosen, cpus_behind, cpus_ahead;
static u64 csnow_mid;

static void clocksource_verify_choose_cpus(void)
{
	int n = verify_n_cpus;

	if (n < 0 || n >= (int)num_online_cpus()) {
		cpumask_copy(&cpus_chosen, cpu_online_mask);
		cpumask_clear_cpu(smp_processor_id(), &cpus_chosen);
		return;
	}
	cpumask_clear(&cpus_chosen);
	if (n == 0 || num_online_cpus() <= 1)
		return;

	// The first CPU other than this one, then random draws; duplicates
	// are not replaced.
	unsigned int cpu = cpumask_first(cpu_online_mask);
	if (cpu == smp_processor_id())
		cpu = cpumask_next((int)cpu, cpu_online_mask);
	if (cpu >= nr_cpu_ids)
		return;
	cpumask_set_cpu(cpu, &cpus_chosen);
	if (n > (int)nr_cpu_ids)
		n = (int)nr_cpu_ids;
	for (int i = 1; i < n; i++) {
		u32 r;
		get_random_bytes(&r, sizeof(r));
		cpu = r % nr_cpu_ids;
		cpu = cpumask_next((int)cpu - 1, cpu_online_mask);
		if (cpu >= nr_cpu_ids)
			cpu = cpumask_first(cpu_online_mask);
		if (cpu < nr_cpu_ids)
			cpumask_set_cpu(cpu, &cpus_chosen);
	}
	cpumask_clear_cpu(smp_processor_id(), &cpus_chosen);
}

static void clocksource_verify_one_cpu(void *csin)
{
	struct clocksource *cs = (struct clocksource *)csin;

	csnow_mid = cs->read(cs);
}

// Reads the counter here, on another CPU, and here again: a remote value
// before the first local one is behind, one after the second is ahead.
extern "C" void clocksource_verify_percpu(struct clocksource *cs)
{
	s64 cs_nsec, cs_nsec_max = 0, cs_nsec_min = LLONG_MAX;
	unsigned int cpu, testcpu;

	if (verify_n_cpus == 0)
		return;
	cpumask_clear(&cpus_ahead);
	cpumask_clear(&cpus_behind);
	cpus_read_lock();
	preempt_disable();
	clocksource_verify_choose_cpus();
	if (cpumask_empty(&cpus_chosen)) {
		preempt_enable();
		cpus_read_unlock();
		pr_warn("clocksource: Not enough CPUs to check clocksource '%s'.\n", cs->name);
		return;
	}
	testcpu = smp_processor_id();
	pr_info("clocksource: Checking clocksource %s synchronization from CPU %d to CPUs %*pbl.\n", cs->name, testcpu,
		cpumask_pr_args(&cpus_chosen));
	for_each_cpu(cpu, &cpus_chosen) {
		if (cpu == testcpu)
			continue;
		u64 csnow_begin = cs->read(cs);
		smp_call_function_single((int)cpu, clocksource_verify_one_cpu, cs, 1);
		u64 csnow_end = cs->read(cs);
		s64 delta = (s64)((csnow_mid - csnow_begin) & cs->mask);
		if (delta < 0)
			cpumask_set_cpu(cpu, &cpus_behind);
		delta = (s64)((csnow_end - csnow_mid) & cs->mask);
		if (delta < 0)
			cpumask_set_cpu(cpu, &cpus_ahead);
		cs_nsec = (s64)cycles_to_nsec_safe(cs, csnow_begin, csnow_end);
		if (cs_nsec > cs_nsec_max)
			cs_nsec_max = cs_nsec;
		if (cs_nsec < cs_nsec_min)
			cs_nsec_min = cs_nsec;
	}
	preempt_enable();
	cpus_read_unlock();
	if (!cpumask_empty(&cpus_ahead))
		pr_warn("clocksource:         CPUs %*pbl ahead of CPU %d for clocksource %s.\n",
			cpumask_pr_args(&cpus_ahead), testcpu, cs->name);
	if (!cpumask_empty(&cpus_behind))
		pr_warn("clocksource:         CPUs %*pbl behind CPU %d for clocksource %s.\n",
			cpumask_pr_args(&cpus_behind), testcpu, cs->name);
	if (!cpumask_empty(&cpus_ahead) || !cpumask_empty(&cpus_behind))
		pr_warn("clocksource:         CPU %d check durations %lldns - %lldns for clocksource %s.\n", testcpu,
			(long long)cs_nsec_min, (long long)cs_nsec_max, cs->name);
}

// The demotion pass, under clocksource_mutex: unstable clock sources drop
// to rating 0 and leave the watchdog list; an unstable current one that
// asks for it is first checked across CPUs. Returns whether a new
// selection is needed.
static int __clocksource_watchdog_kthread(void)
{
	struct clocksource *cs, *tmp;
	unsigned long flags;
	int select = 0;

	if (curr_clocksource && (curr_clocksource->flags & CS_FLAG_UNSTABLE) &&
	    (curr_clocksource->flags & CS_FLAG_VERIFY_PERCPU))
		clocksource_verify_percpu(curr_clocksource);

	spin_lock_irqsave(&watchdog_lock, flags);
	list_for_each_entry_safe(cs, tmp, &watchdog_list, wd_list) {
		if (cs->flags & CS_FLAG_UNSTABLE) {
			list_del_init(&cs->wd_list);
			__clocksource_change_rating(cs, 0);
			select = 1;
		}
		if (cs->flags & CS_FLAG_RESELECT) {
			cs->flags &= ~CS_FLAG_RESELECT;
			select = 1;
		}
	}
	clocksource_stop_watchdog();
	spin_unlock_irqrestore(&watchdog_lock, flags);
	return select;
}

// Runs the demotion pass in the workqueue's process context (where the
// short-lived "kwatchdog" thread would run it).
static void clocksource_watchdog_work(struct work_struct *)
{
	mutex_guard g(&clocksource_mutex);
	if (__clocksource_watchdog_kthread())
		__clocksource_select(false);
}

extern "C" void clocksource_touch_watchdog(void)
{
	atomic_inc(&watchdog_reset_pending);
}

// Any context. A registered clock source joins the watchdog list so that
// the demotion pass finds it.
extern "C" void clocksource_mark_unstable(struct clocksource *cs)
{
	unsigned long flags;

	spin_lock_irqsave(&watchdog_lock, flags);
	if (!(cs->flags & CS_FLAG_UNSTABLE)) {
		if (clocksource_registered(cs) && (!cs->wd_list.next || list_empty(&cs->wd_list)))
			list_add(&cs->wd_list, &watchdog_list);
		__clocksource_unstable(cs);
	}
	spin_unlock_irqrestore(&watchdog_lock, flags);
}

// Late boot: the tick counter is deemed current and the best registered
// clock source replaces it.
extern "C" int clocksource_done_booting(void)
{
	mutex_guard g(&clocksource_mutex);
	curr_clocksource = clocksource_default_clock();
	finished_booting = 1;
	__clocksource_watchdog_kthread();
	__clocksource_select(false);
	return 0;
}
fs_initcall(clocksource_done_booting);

extern "C" struct clocksource *clocksource_current(void)
{
	mutex_guard g(&clocksource_mutex);
	return curr_clocksource;
}

extern "C" ssize_t sysfs_get_uname(const char *buf, char *dst, size_t cnt)
{
	size_t ret = cnt;

	if (!cnt || cnt >= CLKSRC_NAME_SIZE)
		return -EINVAL;
	if (buf[cnt - 1] == '\n')
		cnt--;
	if (cnt > 0)
		memcpy(dst, buf, cnt);
	dst[cnt] = 0;
	return (ssize_t)ret;
}

static int __init boot_override_clocksource(char *str)
{
	mutex_guard g(&clocksource_mutex);
	if (str)
		strscpy(override_name, str, sizeof(override_name));
	return 1;
}
__setup("clocksource=", boot_override_clocksource);

static int __init boot_override_clock(char *str)
{
	if (!strcmp(str, "pmtmr")) {
		pr_warn("clocksource: clock=pmtmr is deprecated - use clocksource=acpi_pm\n");
		return boot_override_clocksource((char *)"acpi_pm");
	}
	pr_warn("clocksource: clock= boot option is deprecated - use clocksource=xyz\n");
	return boot_override_clocksource(str);
}
__setup("clock=", boot_override_clock);
