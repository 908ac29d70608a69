// Placeholders for services that the lock code calls and that other work
// provides; each is removed when its owner's version lands.
#include <orvek/config.h>
#include <orvek/interrupt.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>

// Temporary: the image runs on the boot CPU only, so its preemption count
// is one word; the scheduler core's per-CPU count replaces it.
static int boot_cpu_preempt_count;

extern "C" {

// Scheduler core: the per-CPU preemption count.
int preempt_count(void)
{
	return READ_ONCE(boot_cpu_preempt_count);
}
// Scheduler core: the per-CPU preemption count.
void preempt_count_add(int val)
{
	boot_cpu_preempt_count += val;
	barrier();
}
// Scheduler core: the per-CPU preemption count.
void preempt_count_sub(int val)
{
	barrier();
	boot_cpu_preempt_count -= val;
}
// Scheduler core: reschedules when a reschedule is pending.
void preempt_schedule(void)
{
}
// Softirq core: nothing raises softirqs yet, so only the count drops.
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	preempt_count_sub((int)cnt);
}
// Per-CPU areas: until they are set up every CPU's offset is 0, the load
// copy of the per-CPU data.
unsigned long __per_cpu_offset[NR_CPUS];

} // extern "C"
