// The CPU deadline heap: which CPU's earliest deadline is the latest, and
// which CPUs run no deadline task. One heap per root domain.
//
// Locking: changed only under cp->lock with interrupts off; cpudl_find
// reads free_cpus and the root without it, as a hint.
#pragma once

#include <orvek/cpumask.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

#define IDX_INVALID -1

struct cpudl_item {
	u64 dl;
	int cpu;
	int idx;  // of entry c: the heap slot holding CPU c, or IDX_INVALID
};

// Slots 0..size-1 of elements are a binary max-heap on deadlines (wrap-safe
// comparison); the idx fields of all entries map each CPU to its slot.
struct cpudl {
	raw_spinlock_t lock;
	int size;
	cpumask_var_t free_cpus;  // online CPUs of the domain without a deadline task
	struct cpudl_item *elements;
};

struct task_struct;

// a before b, for times that may wrap.
static inline bool dl_time_before(u64 a, u64 b)
{
	return (s64)(a - b) < 0;
}

__BEGIN_DECLS
int cpudl_init(struct cpudl *cp);
void cpudl_cleanup(struct cpudl *cp);
void cpudl_set(struct cpudl *cp, int cpu, u64 dl);
void cpudl_clear(struct cpudl *cp, int cpu, bool online);
int cpudl_find(struct cpudl *cp, struct task_struct *p, struct cpumask *later_mask);
__END_DECLS

static inline int cpudl_maximum(struct cpudl *cp)
{
	return cp->elements[0].cpu;
}
