// The CPU priority map. A CPU joins its new level before it leaves the old
// one, so a concurrent search never misses a CPU whose priority rises; it
// may see it twice, which is harmless.
#include <orvek/atomic.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/sched.h>
#include <orvek/slab.h>

#include "cpupri.h"

static bool __cpupri_find(struct cpupri *cp, struct task_struct *p, struct cpumask *lowest_mask, int idx)
{
	struct cpupri_vec *vec = &cp->pri_to_cpu[idx];
	const struct cpumask *allowed = (const struct cpumask *)&p->cpus_mask;
	int skip = atomic_read(&vec->count);

	// Pairs with the barrier between setting the mask bit and raising the
	// count in cpupri_set: a non-zero count means the bit is visible.
	smp_rmb();
	if (!skip)
		return false;
	if (!cpumask_intersects(allowed, vec->mask))
		return false;
	if (lowest_mask) {
		cpumask_and(lowest_mask, allowed, vec->mask);
		cpumask_and(lowest_mask, lowest_mask, cpu_active_mask);
		// The vector may have emptied since the count was read.
		if (cpumask_empty(lowest_mask))
			return false;
	}
	return true;
}

extern "C" int cpupri_find(struct cpupri *cp, struct task_struct *p, struct cpumask *lowest_mask)
{
	return cpupri_find_fitness(cp, p, lowest_mask, nullptr);
}

extern "C" int cpupri_find_fitness(struct cpupri *cp, struct task_struct *p, struct cpumask *lowest_mask,
				   bool (*fitness_fn)(struct task_struct *p, int cpu))
{
	int task_pri = cpupri_convert_prio(p->prio);

	for (;;) {
		for (int idx = 0; idx < task_pri; idx++) {
			if (!__cpupri_find(cp, p, lowest_mask, idx))
				continue;
			if (!lowest_mask || !fitness_fn)
				return 1;
			unsigned int cpu;
			for_each_cpu(cpu, lowest_mask)
			{
				if (!fitness_fn(p, (int)cpu))
					cpumask_clear_cpu(cpu, lowest_mask);
			}
			if (!cpumask_empty(lowest_mask))
				return 1;
		}
		// Priority matters more than fitting: search again ignoring fit.
		if (!fitness_fn)
			return 0;
		fitness_fn = nullptr;
	}
}

extern "C" void cpupri_set(struct cpupri *cp, int cpu, int newpri)
{
	int *currpri = &cp->cpu_to_pri[cpu];
	int oldpri = *currpri;

	newpri = cpupri_convert_prio(newpri);
	BUG_ON(newpri >= CPUPRI_NR_PRIORITIES);
	if (newpri == oldpri)
		return;
	if (newpri != CPUPRI_INVALID) {
		struct cpupri_vec *vec = &cp->pri_to_cpu[newpri];
		cpumask_set_cpu((unsigned int)cpu, vec->mask);
		smp_mb__before_atomic();
		atomic_inc(&vec->count);
	}
	if (oldpri != CPUPRI_INVALID) {
		struct cpupri_vec *vec = &cp->pri_to_cpu[oldpri];
		if (newpri != CPUPRI_INVALID)
			smp_mb__after_atomic();
		atomic_dec(&vec->count);
		smp_mb__after_atomic();
		cpumask_clear_cpu((unsigned int)cpu, vec->mask);
	}
	*currpri = newpri;
}

extern "C" int cpupri_init(struct cpupri *cp)
{
	int i;

	for (i = 0; i < CPUPRI_NR_PRIORITIES; i++) {
		struct cpupri_vec *vec = &cp->pri_to_cpu[i];
		atomic_set(&vec->count, 0);
		if (!zalloc_cpumask_var(&vec->mask, GFP_KERNEL))
			goto cleanup;
	}
	cp->cpu_to_pri = (int *)kcalloc(nr_cpu_ids, sizeof(int), GFP_KERNEL);
	if (!cp->cpu_to_pri)
		goto cleanup;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		cp->cpu_to_pri[cpu] = CPUPRI_INVALID;
	return 0;

cleanup:
	for (i--; i >= 0; i--)
		free_cpumask_var(cp->pri_to_cpu[i].mask);
	return -ENOMEM;
}

extern "C" void cpupri_cleanup(struct cpupri *cp)
{
	kfree(cp->cpu_to_pri);
	for (int i = 0; i < CPUPRI_NR_PRIORITIES; i++)
		free_cpumask_var(cp->pri_to_cpu[i].mask);
}
