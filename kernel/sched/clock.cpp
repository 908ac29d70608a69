// The scheduler clock: the raw clock plus an offset while the time-stamp
// counter is stable; otherwise per-CPU clocks built from the timekeeping
// clock stamped at each tick plus the raw progress since, clamped so that
// they never go back, never run more than a tick ahead and stay coupled
// between CPUs.
//
// Context: any, interrupts on or off. Each record's clock changes only by
// compare-and-exchange; tick_raw and tick_gtod only on their own CPU with
// interrupts off.
#include "sched.h"

#include <orvek/init.h>
#include <orvek/ktime.h>
#include <orvek/sched/init.h>
#include <orvek/workqueue.h>

struct sched_clock_data {
	u64 tick_raw;
	u64 tick_gtod;
	u64 clock;
};

static DEFINE_PER_CPU(struct sched_clock_data, sched_clock_data);

extern "C" {
u64 __sched_clock_offset;
}
static u64 __gtod_offset;
static struct static_key_false __sched_clock_stable;
// 0 before sched_clock_init, 1 after it, 2 after the late initcall.
static atomic_t sched_clock_running;
static int __sched_clock_stable_early = 1;

static inline struct sched_clock_data *this_scd(void)
{
	return raw_cpu_ptr(&sched_clock_data);
}

static inline struct sched_clock_data *cpu_sdc(int cpu)
{
	return per_cpu_ptr(&sched_clock_data, cpu);
}

extern "C" int sched_clock_stable(void)
{
	return static_branch_likely(&__sched_clock_stable);
}

static void __scd_stamp(struct sched_clock_data *scd)
{
	scd->tick_gtod = (u64)ktime_get();
	scd->tick_raw = sched_clock();
}

static u64 sched_clock_local(struct sched_clock_data *scd)
{
	u64 old, clock;
	do {
		u64 now = sched_clock();
		old = READ_ONCE(scd->clock);
		clock = sched_clock_clamp(now, scd->tick_raw, scd->tick_gtod + __gtod_offset, old);
	} while (!__atomic_compare_exchange_n(&scd->clock, &old, clock, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return clock;
}

static u64 sched_clock_remote(struct sched_clock_data *scd)
{
	struct sched_clock_data *my_scd = this_scd();
	u64 this_clock, remote_clock, *ptr, old_val, val;

	sched_clock_local(my_scd);
	do {
		this_clock = READ_ONCE(my_scd->clock);
		remote_clock = READ_ONCE(scd->clock);
		if ((s64)(this_clock - remote_clock) < 0) {
			ptr = &my_scd->clock;
			old_val = this_clock;
			val = remote_clock;
		} else {
			ptr = &scd->clock;
			old_val = remote_clock;
			val = this_clock;
		}
	} while (!__atomic_compare_exchange_n(ptr, &old_val, val, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return val;
}

extern "C" u64 sched_clock_cpu(int cpu)
{
	if (sched_clock_stable())
		return sched_clock() + __sched_clock_offset;
	if (!atomic_read(&sched_clock_running))
		return sched_clock();
	preempt_disable();
	struct sched_clock_data *scd = cpu_sdc(cpu);
	u64 clock = cpu == (int)smp_processor_id() ? sched_clock_local(scd) : sched_clock_remote(scd);
	preempt_enable_no_resched();
	return clock;
}

extern "C" u64 local_clock(void)
{
	return sched_clock_cpu((int)raw_smp_processor_id());
}

extern "C" u64 running_clock(void)
{
	return local_clock();
}

extern "C" void sched_clock_tick(void)
{
	if (sched_clock_stable() || !atomic_read(&sched_clock_running))
		return;
	struct sched_clock_data *scd = this_scd();
	__scd_stamp(scd);
	sched_clock_local(scd);
}

extern "C" void sched_clock_tick_stable(void)
{
	if (!sched_clock_stable())
		return;
	unsigned long flags;
	local_irq_save(flags);
	struct sched_clock_data *scd = this_scd();
	__scd_stamp(scd);
	__gtod_offset = (scd->tick_raw + __sched_clock_offset) - scd->tick_gtod;
	local_irq_restore(flags);
}

extern "C" void sched_clock_idle_sleep_event(void)
{
	sched_clock_cpu((int)smp_processor_id());
}

extern "C" void sched_clock_idle_wakeup_event(void)
{
	if (sched_clock_stable())
		return;
	// Suspended timekeeping is not reported yet: nothing suspends it.
	unsigned long flags;
	local_irq_save(flags);
	sched_clock_tick();
	local_irq_restore(flags);
}

static void __sched_clock_work(struct work_struct *work)
{
	(void)work;
	preempt_disable();
	struct sched_clock_data *scd = this_scd();
	__scd_stamp(scd);
	scd->clock = scd->tick_gtod + __gtod_offset;
	preempt_enable();
	unsigned int cpu;
	for_each_possible_cpu(cpu)
	{
		if (per_cpu_ptr(&sched_clock_data, cpu) != scd)
			*per_cpu_ptr(&sched_clock_data, cpu) = *scd;
	}
	printk(KERN_WARNING "TSC found unstable after boot, most likely due to broken BIOS. Use 'tsc=unstable'.\n");
	printk(KERN_INFO "sched_clock: Marking unstable (%lld, %lld)<-(%lld, %lld)\n", (long long)scd->tick_gtod,
	       (long long)__gtod_offset, (long long)scd->tick_raw, (long long)__sched_clock_offset);
	sched_key_set(&__sched_clock_stable.key, false);
}

static DECLARE_WORK(sched_clock_work, __sched_clock_work);

extern "C" void clear_sched_clock_stable(void)
{
	__sched_clock_stable_early = 0;
	smp_mb();
	if (atomic_read(&sched_clock_running) == 2 && sched_clock_stable())
		queue_work(system_unbound_wq, &sched_clock_work);
}

extern "C" void sched_clock_init(void)
{
	unsigned long flags;
	local_irq_save(flags);
	struct sched_clock_data *scd = this_scd();
	__scd_stamp(scd);
	__gtod_offset = (scd->tick_raw + __sched_clock_offset) - scd->tick_gtod;
	local_irq_restore(flags);
	atomic_inc(&sched_clock_running);
}

static int __init sched_clock_init_late(void)
{
	atomic_inc(&sched_clock_running);
	smp_mb();
	if (__sched_clock_stable_early) {
		unsigned long flags;
		local_irq_save(flags);
		struct sched_clock_data *scd = this_scd();
		__sched_clock_offset = (scd->tick_gtod + __gtod_offset) - scd->tick_raw;
		local_irq_restore(flags);
		printk(KERN_INFO "sched_clock: Marking stable (%lld, %lld)->(%lld, %lld)\n", (long long)scd->tick_gtod,
		       (long long)__gtod_offset, (long long)scd->tick_raw, (long long)__sched_clock_offset);
		sched_key_set(&__sched_clock_stable.key, true);
	}
	return 0;
}
late_initcall(sched_clock_init_late);
