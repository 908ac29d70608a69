// Per-CPU counters. Adds are lock-free unless they fold; folding and every
// precise operation take the counter's raw spinlock with interrupts off,
// so counters may be updated from interrupt context. Lock order:
// percpu_counters_lock, then a counter's lock.
#include <orvek/bug.h>
#include <orvek/cpuhotplug.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/percpu_counter.h>
#include <orvek/preempt.h>

#include <orvek/cpumask.h>

namespace {
// Every initialised counter, so that a dead processor's deltas are folded.
LIST_HEAD(percpu_counters);
DEFINE_SPINLOCK(percpu_counters_lock);
} // namespace

extern "C" {
int percpu_counter_batch = 32;
}

extern "C" void percpu_counter_set(struct percpu_counter *fbc, s64 amount)
{
	unsigned long flags;
	unsigned int cpu;

	raw_spin_lock_irqsave(&fbc->lock, flags);
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(fbc->counters, cpu) = 0;
	fbc->count = amount;
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
}

extern "C" void percpu_counter_add_batch(struct percpu_counter *fbc, s64 amount, s32 batch)
{
	s64 count;

	preempt_disable();
	count = __this_cpu_read(*fbc->counters) + amount;
	if (count >= batch || count <= -batch) {
		unsigned long flags;

		raw_spin_lock_irqsave(&fbc->lock, flags);
		fbc->count += count;
		// Takes away the delta seen above; an interrupt's add since then
		// stays in the delta.
		__this_cpu_add(*fbc->counters, (s32)-(count - amount));
		raw_spin_unlock_irqrestore(&fbc->lock, flags);
	} else {
		this_cpu_add(*fbc->counters, (s32)amount);
	}
	preempt_enable();
}

extern "C" void percpu_counter_sync(struct percpu_counter *fbc)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&fbc->lock, flags);
	s32 count = __this_cpu_read(*fbc->counters);
	fbc->count += count;
	__this_cpu_add(*fbc->counters, -count);
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
}

extern "C" s64 __percpu_counter_sum(struct percpu_counter *fbc)
{
	unsigned long flags;
	unsigned int cpu;
	s64 ret;

	// Offline processors' deltas were folded by the dead callback.
	raw_spin_lock_irqsave(&fbc->lock, flags);
	ret = fbc->count;
	for_each_online_cpu(cpu)
		ret += READ_ONCE(*per_cpu_ptr(fbc->counters, cpu));
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
	return ret;
}

extern "C" int __percpu_counter_init(struct percpu_counter *fbc, s64 amount, gfp_t gfp,
				     struct lock_class_key *key)
{
	unsigned long flags;

	(void)key;
	raw_spin_lock_init(&fbc->lock);
	fbc->count = amount;
	fbc->counters = (s32 *)__alloc_percpu_gfp(sizeof(s32), alignof(s32), gfp);
	if (!fbc->counters)
		return -ENOMEM;

	INIT_LIST_HEAD(&fbc->list);
	spin_lock_irqsave(&percpu_counters_lock, flags);
	list_add(&fbc->list, &percpu_counters);
	spin_unlock_irqrestore(&percpu_counters_lock, flags);
	return 0;
}

extern "C" void percpu_counter_destroy(struct percpu_counter *fbc)
{
	unsigned long flags;

	if (!fbc->counters)
		return;

	spin_lock_irqsave(&percpu_counters_lock, flags);
	list_del(&fbc->list);
	spin_unlock_irqrestore(&percpu_counters_lock, flags);

	free_percpu(fbc->counters);
	fbc->counters = nullptr;
}

extern "C" int compute_batch_value(unsigned int cpu)
{
	(void)cpu;
	int nr = (int)num_online_cpus();

	WRITE_ONCE(percpu_counter_batch, max_t(int, 32, nr * 2));
	return 0;
}

// Runs on a surviving processor after cpu died.
extern "C" int percpu_counter_cpu_dead(unsigned int cpu)
{
	struct percpu_counter *fbc;

	compute_batch_value(cpu);

	spin_lock_irq(&percpu_counters_lock);
	list_for_each_entry(fbc, &percpu_counters, list) {
		raw_spin_lock(&fbc->lock);
		s32 *pcount = per_cpu_ptr(fbc->counters, cpu);
		fbc->count += *pcount;
		*pcount = 0;
		raw_spin_unlock(&fbc->lock);
	}
	spin_unlock_irq(&percpu_counters_lock);
	return 0;
}

// The rough value decides when it is further from rhs than all deltas
// together could be.
extern "C" int __percpu_counter_compare(struct percpu_counter *fbc, s64 rhs, s32 batch)
{
	s64 count = percpu_counter_read(fbc);
	// The distance in u64: count - rhs in s64 overflows when they lie
	// far apart on either side of zero.
	u64 dist = count > rhs ? (u64)count - (u64)rhs : (u64)rhs - (u64)count;
	u64 slack = (u64)batch * num_online_cpus();

	if (dist > slack)
		return count > rhs ? 1 : -1;

	count = percpu_counter_sum(fbc);
	if (count > rhs)
		return 1;
	if (count < rhs)
		return -1;
	return 0;
}

extern "C" int percpu_counter_startup(void)
{
	int ret;

	ret = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "lib/percpu_cnt:online", compute_batch_value, nullptr);
	WARN_ON(ret < 0);
	ret = cpuhp_setup_state_nocalls(CPUHP_PERCPU_CNT_DEAD, "lib/percpu_cnt:dead", nullptr,
					percpu_counter_cpu_dead);
	WARN_ON(ret < 0);
	return 0;
}
