// Flexible proportions: for each of many event types, the fraction of all
// recent events that were of that type, old events decaying by half with
// each period the owner declares. A type catches up with the periods
// lazily, the next time it is used, so declaring a period costs nothing per
// type.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/percpu_counter.h>
#include <orvek/seqlock.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

// Fractions limits are given in units of 1/FPROP_FRAC_BASE.
#define FPROP_FRAC_SHIFT 10
#define FPROP_FRAC_BASE (1UL << FPROP_FRAC_SHIFT)

struct fprop_global {
	struct percpu_counter events; // recent events of all types; starts at 1
	unsigned int period;          // periods declared so far
	seqcount_t sequence;          // readers see period and events together
};

// A type with rare events.
struct fprop_local_single {
	unsigned long events;
	unsigned int period; // the global period events has been aged to
	raw_spinlock_t lock; // serialises the catch-up
};

// A type with frequent events.
struct fprop_local_percpu {
	struct percpu_counter events;
	unsigned int period;
	raw_spinlock_t lock;
};

__BEGIN_DECLS
[[nodiscard]] int fprop_global_init(struct fprop_global *p, gfp_t gfp);
void fprop_global_destroy(struct fprop_global *p);
// Ages every count by periods halvings; false (nothing done) when there
// was at most one event. The caller serialises calls for one global.
bool fprop_new_period(struct fprop_global *p, int periods);

int fprop_local_init_single(struct fprop_local_single *pl);
void fprop_local_destroy_single(struct fprop_local_single *pl);
void __fprop_inc_single(struct fprop_global *p, struct fprop_local_single *pl);
void fprop_fraction_single(struct fprop_global *p, struct fprop_local_single *pl, unsigned long *numerator,
			   unsigned long *denominator);

[[nodiscard]] int fprop_local_init_percpu(struct fprop_local_percpu *pl, gfp_t gfp);
void fprop_local_destroy_percpu(struct fprop_local_percpu *pl);
void __fprop_add_percpu(struct fprop_global *p, struct fprop_local_percpu *pl, long nr);
// Adds at most nr events, without letting the type's fraction exceed
// max_frac/FPROP_FRAC_BASE.
void __fprop_add_percpu_max(struct fprop_global *p, struct fprop_local_percpu *pl, int max_frac, long nr);
void fprop_fraction_percpu(struct fprop_global *p, struct fprop_local_percpu *pl, unsigned long *numerator,
			   unsigned long *denominator);
__END_DECLS
