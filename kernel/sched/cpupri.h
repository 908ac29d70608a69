// The CPU priority map: which CPUs run work of lower priority than a
// real-time task. One map per root domain.
//
// Locking: none. Each CPU changes only its own level, serialised by its
// run-queue lock; readers treat an answer as a hint and re-check under
// run-queue locks before moving a task.
#pragma once

#include <orvek/atomic.h>
#include <orvek/cpumask.h>
#include <orvek/types.h>

#define CPUPRI_NR_PRIORITIES 101  // levels 0..100
#define CPUPRI_INVALID -1
#define CPUPRI_NORMAL 0
// Level 1..99: the CPU's most urgent queued real-time task has that user
// priority.
#define CPUPRI_HIGHER 100  // a deadline task is queued

struct cpupri_vec {
	atomic_t count;
	cpumask_var_t mask;
};

struct cpupri {
	struct cpupri_vec pri_to_cpu[CPUPRI_NR_PRIORITIES];
	int *cpu_to_pri;
};

struct task_struct;

// Scheduler priority (or one of the two special values) to map level:
// -1 -> -1, 0..98 -> 99 - prio, 99 -> 0, 100 -> 100.
static inline int cpupri_convert_prio(int prio)
{
	if (prio == CPUPRI_INVALID)
		return CPUPRI_INVALID;
	if (prio == 99)  // MAX_RT_PRIO - 1: an empty real-time queue
		return CPUPRI_NORMAL;
	if (prio == 100)  // MAX_RT_PRIO: a deadline task
		return CPUPRI_HIGHER;
	return 99 - prio;
}

__BEGIN_DECLS
int cpupri_init(struct cpupri *cp);
void cpupri_cleanup(struct cpupri *cp);
void cpupri_set(struct cpupri *cp, int cpu, int newpri);
int cpupri_find(struct cpupri *cp, struct task_struct *p, struct cpumask *lowest_mask);
int cpupri_find_fitness(struct cpupri *cp, struct task_struct *p, struct cpumask *lowest_mask,
			bool (*fitness_fn)(struct task_struct *p, int cpu));
__END_DECLS
