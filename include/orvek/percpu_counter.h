// Approximate 64-bit counters for values that change often on every
// processor and are read rarely or roughly. Each processor keeps a 32-bit
// delta and folds it into the shared total when its magnitude reaches the
// batch; the precise value is the total plus every delta.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/list.h>
// After list.h: the C++ library configuration it pulls in undefines min
// and max, which kernel.h defines.
#include <orvek/kernel.h>
#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

struct percpu_counter {
	raw_spinlock_t lock;   // guards count and the folding of deltas
	s64 count;             // the shared total
	struct list_head list; // on percpu_counters, guarded by percpu_counters_lock
	s32 *counters;         // per-CPU deltas; NULL when not initialised
};

__BEGIN_DECLS
// The default batch: the larger of 32 and twice the online processors.
extern int percpu_counter_batch;

[[nodiscard]] int __percpu_counter_init(struct percpu_counter *fbc, s64 amount, gfp_t gfp,
					struct lock_class_key *key);
void percpu_counter_destroy(struct percpu_counter *fbc);
void percpu_counter_set(struct percpu_counter *fbc, s64 amount);
void percpu_counter_add_batch(struct percpu_counter *fbc, s64 amount, s32 batch);
s64 __percpu_counter_sum(struct percpu_counter *fbc);
int __percpu_counter_compare(struct percpu_counter *fbc, s64 rhs, s32 batch);
void percpu_counter_sync(struct percpu_counter *fbc);

// CPU-hotplug callbacks (registered by percpu_counter_startup).
int compute_batch_value(unsigned int cpu);
int percpu_counter_cpu_dead(unsigned int cpu);
int percpu_counter_startup(void);
__END_DECLS

#define percpu_counter_init(fbc, value, gfp)                              \
	({                                                                \
		static struct lock_class_key __key;                       \
		__percpu_counter_init(fbc, value, gfp, &__key);           \
	})

// 1, 0 or -1 as the counter is greater than, equal to or less than rhs;
// sums precisely only when the rough value is too close to tell.
static inline int percpu_counter_compare(struct percpu_counter *fbc, s64 rhs)
{
	return __percpu_counter_compare(fbc, rhs, percpu_counter_batch);
}

static inline void percpu_counter_add(struct percpu_counter *fbc, s64 amount)
{
	percpu_counter_add_batch(fbc, amount, percpu_counter_batch);
}

// For counters read only precisely: the delta almost never folds.
static inline void percpu_counter_add_local(struct percpu_counter *fbc, s64 amount)
{
	percpu_counter_add_batch(fbc, amount, INT_MAX);
}

static inline s64 percpu_counter_sum_positive(struct percpu_counter *fbc)
{
	s64 ret = __percpu_counter_sum(fbc);
	return ret < 0 ? 0 : ret;
}

static inline s64 percpu_counter_sum(struct percpu_counter *fbc)
{
	return __percpu_counter_sum(fbc);
}

// The rough value: stale by less than the batch times the processors.
static inline s64 percpu_counter_read(struct percpu_counter *fbc)
{
	return READ_ONCE(fbc->count);
}

static inline s64 percpu_counter_read_positive(struct percpu_counter *fbc)
{
	s64 ret = READ_ONCE(fbc->count);
	return ret >= 0 ? ret : 0;
}

static inline bool percpu_counter_initialized(struct percpu_counter *fbc)
{
	return fbc->counters != nullptr;
}

static inline void percpu_counter_inc(struct percpu_counter *fbc)
{
	percpu_counter_add(fbc, 1);
}

static inline void percpu_counter_dec(struct percpu_counter *fbc)
{
	percpu_counter_add(fbc, -1);
}

static inline void percpu_counter_sub(struct percpu_counter *fbc, s64 amount)
{
	percpu_counter_add(fbc, -amount);
}
