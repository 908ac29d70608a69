// Housekeeping and CPU isolation: per kind of background work, the CPUs
// that may do it. Set from "isolcpus=" and "nohz_full=" while the command
// line is parsed, read-only afterwards; queries take no lock.
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/init.h>
#include <orvek/kthread.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/init.h>
#include <orvek/sched/isolation.h>
#include <orvek/smp.h>

#include "sched.h"

struct housekeeping {
	cpumask_var_t cpumasks[HK_TYPE_MAX];  // allocated for restricted kinds only
	unsigned long flags;		      // the restricted kinds
};

static struct housekeeping housekeeping;
// On once a kind is restricted; every query tests it first.
static struct static_key housekeeping_overridden;

static inline bool hk_restricted(int type)
{
	return static_key_count(&housekeeping_overridden) > 0 && (housekeeping.flags & (1UL << type));
}

extern "C" bool housekeeping_enabled(int type)
{
	return housekeeping.flags & (1UL << type);
}

extern "C" const struct cpumask *housekeeping_cpumask(int type)
{
	if (hk_restricted(type))
		return housekeeping.cpumasks[type];
	return cpu_possible_mask;
}

extern "C" bool housekeeping_test_cpu(int cpu, int type)
{
	if (hk_restricted(type))
		return cpumask_test_cpu((unsigned int)cpu, housekeeping.cpumasks[type]);
	return true;
}

extern "C" int housekeeping_any_cpu(int type)
{
	if (hk_restricted(type)) {
		// NUMA: the nearest housekeeping CPU by distance once the
		// topology keeps node distances; one node holds them all.
		unsigned int cpu = cpumask_any_and(housekeeping.cpumasks[type], cpu_online_mask);
		if (cpu < nr_cpu_ids)
			return (int)cpu;
	}
	return (int)smp_processor_id();
}

extern "C" void housekeeping_affine(struct task_struct *t, int type)
{
	if (hk_restricted(type))
		set_cpus_allowed_ptr(t, housekeeping.cpumasks[type]);
}

extern "C" void housekeeping_init(void)
{
	if (!housekeeping.flags)
		return;
	sched_key_set(&housekeeping_overridden, true);
	for (int type = 0; type < HK_TYPE_MAX; type++) {
		if (housekeeping.flags & (1UL << type))
			WARN_ON_ONCE(cpumask_empty(housekeeping.cpumasks[type]));
	}
}

static int __init housekeeping_setup(char *str, unsigned long flags)
{
	cpumask_var_t non_housekeeping_mask, housekeeping_staging;
	int err = 0;

	// There is no full tickless mode: restricting the tick is refused.
	if ((flags & HK_FLAG_TICK) && !(housekeeping.flags & HK_FLAG_TICK)) {
		pr_warn("Housekeeping: nohz unsupported. Build with CONFIG_NO_HZ_FULL\n");
		return 0;
	}
	alloc_bootmem_cpumask_var(&non_housekeeping_mask);
	if (cpulist_parse(str, non_housekeeping_mask) < 0) {
		pr_warn("Housekeeping: nohz_full= or isolcpus= incorrect CPU range\n");
		goto free_non_housekeeping_mask;
	}
	alloc_bootmem_cpumask_var(&housekeeping_staging);
	cpumask_andnot(housekeeping_staging, cpu_possible_mask, non_housekeeping_mask);

	if (!cpumask_intersects(cpu_present_mask, housekeeping_staging)) {
		unsigned int first = smp_processor_id();
		__cpumask_set_cpu(first, housekeeping_staging);
		__cpumask_clear_cpu(first, non_housekeeping_mask);
		if (!housekeeping.flags)
			pr_warn("Housekeeping: must include one present CPU, using boot CPU:%d\n", first);
	}
	if (cpumask_empty(non_housekeeping_mask))
		goto free_housekeeping_staging;

	if (!housekeeping.flags) {
		for (int type = 0; type < HK_TYPE_MAX; type++) {
			if (!(flags & (1UL << type)))
				continue;
			alloc_bootmem_cpumask_var(&housekeeping.cpumasks[type]);
			cpumask_copy(housekeeping.cpumasks[type], housekeeping_staging);
		}
	} else {
		for (int type = 0; type < HK_TYPE_MAX; type++) {
			if (!(flags & (1UL << type)))
				continue;
			if (housekeeping.flags & (1UL << type)) {
				if (!cpumask_equal(housekeeping_staging, housekeeping.cpumasks[type])) {
					pr_warn("Housekeeping: nohz_full= must match isolcpus=\n");
					goto free_housekeeping_staging;
				}
			} else {
				alloc_bootmem_cpumask_var(&housekeeping.cpumasks[type]);
				cpumask_copy(housekeeping.cpumasks[type], housekeeping_staging);
			}
		}
	}
	housekeeping.flags |= flags;
	err = 1;

free_housekeeping_staging:
	free_bootmem_cpumask_var(housekeeping_staging);
free_non_housekeeping_mask:
	free_bootmem_cpumask_var(non_housekeeping_mask);
	return err;
}

static int __init housekeeping_nohz_full_setup(char *str)
{
	unsigned long flags = HK_FLAG_TICK | HK_FLAG_WQ | HK_FLAG_TIMER | HK_FLAG_RCU | HK_FLAG_MISC | HK_FLAG_KTHREAD;
	return housekeeping_setup(str, flags);
}
__setup("nohz_full=", housekeeping_nohz_full_setup);

static int __init housekeeping_isolcpus_setup(char *str)
{
	unsigned long flags;
	const char *cpulist;

	if (housekeeping_isolcpus_flags(str, &flags, &cpulist))
		return 0;
	return housekeeping_setup((char *)cpulist, flags);
}
__setup("isolcpus=", housekeeping_isolcpus_setup);
