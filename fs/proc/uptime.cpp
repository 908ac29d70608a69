// /proc/uptime: time since boot and the idle time of all CPUs together.
#include "internal.h"

#include <orvek/cpumask.h>
#include <orvek/init.h>
#include <orvek/kernel_stat.h>
#include <orvek/math64.h>
#include <orvek/percpu.h>
#include <orvek/seq_file.h>
#include <orvek/time64.h>
#include <orvek/timekeeping.h>

extern "C" {

static int uptime_proc_show(struct seq_file *m, void *v)
{
	struct timespec64 uptime, idle;
	u64 idle_nsec = 0;
	u32 rem;
	unsigned int i;

	(void)v;
	for_each_possible_cpu(i)
		idle_nsec += per_cpu(kernel_cpustat, i).cpustat[CPUTIME_IDLE];

	// No time namespaces: the boot-based clock needs no offset.
	ktime_get_boottime_ts64(&uptime);
	idle.tv_sec = (time64_t)div_u64_rem(idle_nsec, NSEC_PER_SEC, &rem);
	idle.tv_nsec = rem;
	seq_printf(m, "%lu.%02lu %lu.%02lu\n", (unsigned long)uptime.tv_sec, (uptime.tv_nsec / (NSEC_PER_SEC / 100)),
		   (unsigned long)idle.tv_sec, (idle.tv_nsec / (NSEC_PER_SEC / 100)));
	return 0;
}

static int __init proc_uptime_init(void)
{
	pde_make_permanent(proc_create_single("uptime", 0, nullptr, uptime_proc_show));
	return 0;
}
fs_initcall(proc_uptime_init);

} // extern "C"
