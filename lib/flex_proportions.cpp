// Flexible proportions. Readers of a global's period and total retry on its
// sequence counter; period changes write it with interrupts off. A type's
// catch-up is serialised by its own raw spinlock and is idempotent: the
// second to arrive finds the period already current.
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/flex_proportions.h>
#include <orvek/irqflags.h>
#include <orvek/smp.h>

namespace {
// The per-type batch of the per-CPU kind: 8 * (1 + log2(processor ids)).
inline s32 prop_batch()
{
	return 8 * (1 + (nr_cpu_ids ? fls(nr_cpu_ids) - 1 : 0));
}

// A fraction is at most 1 and its denominator never 0: stale or negative
// per-CPU readings are clamped here.
void clamp_fraction(s64 num, s64 den, unsigned long *numerator, unsigned long *denominator)
{
	if (den <= num) {
		if (num)
			den = num;
		else
			den = 1;
	}
	*denominator = (unsigned long)den;
	*numerator = (unsigned long)num;
}
} // namespace

extern "C" int fprop_global_init(struct fprop_global *p, gfp_t gfp)
{
	p->period = 0;
	// Starting at 1 keeps every fraction's denominator above 0.
	int err = percpu_counter_init(&p->events, 1, gfp);
	if (err)
		return err;
	seqcount_init(&p->sequence);
	return 0;
}

extern "C" void fprop_global_destroy(struct fprop_global *p)
{
	percpu_counter_destroy(&p->events);
}

extern "C" bool fprop_new_period(struct fprop_global *p, int periods)
{
	s64 events = percpu_counter_sum(&p->events);
	unsigned long flags;

	// A negative count of periods would shift by a negative amount.
	if (WARN_ON_ONCE(periods < 0))
		return false;
	if (events <= 1)
		return false;

	local_irq_save(flags);
	write_seqcount_begin(&p->sequence);
	if (periods < 64)
		events -= events >> periods;
	// Adding rather than setting keeps the events counted since the sum.
	percpu_counter_add(&p->events, -events);
	p->period += (unsigned int)periods;
	write_seqcount_end(&p->sequence);
	local_irq_restore(flags);

	return true;
}

extern "C" int fprop_local_init_single(struct fprop_local_single *pl)
{
	pl->events = 0;
	pl->period = 0;
	raw_spin_lock_init(&pl->lock);
	return 0;
}

extern "C" void fprop_local_destroy_single(struct fprop_local_single *pl)
{
	(void)pl;
}

static void fprop_reflect_period_single(struct fprop_global *p, struct fprop_local_single *pl)
{
	unsigned int period = READ_ONCE(p->period);
	unsigned long flags;

	if (READ_ONCE(pl->period) == period)
		return;
	raw_spin_lock_irqsave(&pl->lock, flags);
	if (pl->period < period) {
		unsigned int k = period - pl->period;
		pl->events = k < BITS_PER_LONG ? pl->events >> k : 0;
		WRITE_ONCE(pl->period, period);
	}
	raw_spin_unlock_irqrestore(&pl->lock, flags);
}

extern "C" void __fprop_inc_single(struct fprop_global *p, struct fprop_local_single *pl)
{
	fprop_reflect_period_single(p, pl);
	pl->events++;
	percpu_counter_add(&p->events, 1);
}

extern "C" void fprop_fraction_single(struct fprop_global *p, struct fprop_local_single *pl,
				      unsigned long *numerator, unsigned long *denominator)
{
	unsigned int seq;
	s64 num, den;

	do {
		seq = read_seqcount_begin(&p->sequence);
		fprop_reflect_period_single(p, pl);
		num = (s64)READ_ONCE(pl->events);
		den = percpu_counter_read_positive(&p->events);
	} while (read_seqcount_retry(&p->sequence, seq));

	clamp_fraction(num, den, numerator, denominator);
}

extern "C" int fprop_local_init_percpu(struct fprop_local_percpu *pl, gfp_t gfp)
{
	int err = percpu_counter_init(&pl->events, 0, gfp);
	if (err)
		return err;
	pl->period = 0;
	raw_spin_lock_init(&pl->lock);
	return 0;
}

extern "C" void fprop_local_destroy_percpu(struct fprop_local_percpu *pl)
{
	percpu_counter_destroy(&pl->events);
}

static void fprop_reflect_period_percpu(struct fprop_global *p, struct fprop_local_percpu *pl)
{
	unsigned int period = READ_ONCE(p->period);
	unsigned long flags;

	if (READ_ONCE(pl->period) == period)
		return;
	raw_spin_lock_irqsave(&pl->lock, flags);
	if (pl->period < period) {
		unsigned int k = period - pl->period;
		if (k < BITS_PER_LONG) {
			s64 val = percpu_counter_read(&pl->events);
			// A small rough value may be all deltas: sum precisely.
			if (val < (s64)nr_cpu_ids * prop_batch())
				val = percpu_counter_sum(&pl->events);
			percpu_counter_add_batch(&pl->events, -val + (val >> k), prop_batch());
		} else {
			percpu_counter_set(&pl->events, 0);
		}
		WRITE_ONCE(pl->period, period);
	}
	raw_spin_unlock_irqrestore(&pl->lock, flags);
}

extern "C" void __fprop_add_percpu(struct fprop_global *p, struct fprop_local_percpu *pl, long nr)
{
	fprop_reflect_period_percpu(p, pl);
	percpu_counter_add_batch(&pl->events, nr, prop_batch());
	percpu_counter_add(&p->events, nr);
}

extern "C" void fprop_fraction_percpu(struct fprop_global *p, struct fprop_local_percpu *pl,
				      unsigned long *numerator, unsigned long *denominator)
{
	unsigned int seq;
	s64 num, den;

	do {
		seq = read_seqcount_begin(&p->sequence);
		fprop_reflect_period_percpu(p, pl);
		num = percpu_counter_read_positive(&pl->events);
		den = percpu_counter_read_positive(&p->events);
	} while (read_seqcount_retry(&p->sequence, seq));

	clamp_fraction(num, den, numerator, denominator);
}

extern "C" void __fprop_add_percpu_max(struct fprop_global *p, struct fprop_local_percpu *pl, int max_frac,
				       long nr)
{
	if (unlikely((unsigned int)max_frac < FPROP_FRAC_BASE)) {
		unsigned long numerator, denominator;

		fprop_fraction_percpu(p, pl, &numerator, &denominator);
		// Room left below the limit, in units of 1/FPROP_FRAC_BASE.
		s64 tmp = (s64)((u64)denominator * (unsigned int)max_frac - ((u64)numerator << FPROP_FRAC_SHIFT));
		if (tmp < 0)
			return;
		s64 step = (s64)FPROP_FRAC_BASE - max_frac;
		if (tmp < nr * step)
			nr = (long)((tmp + step - 1) / step);
	}
	__fprop_add_percpu(p, pl, nr);
}
