// Entry points that workqueues and kthread workers call and that other
// services provide; each is replaced when its service merges.
#include <orvek/cpumask.h>
#include <orvek/kthread.h>
#include <orvek/sched.h>
#include <orvek/sched/isolation.h>

// CPU isolation (sched): nothing is isolated yet, every kind may use
// every possible CPU.
const struct cpumask *housekeeping_cpumask(int type)
{
	(void)type;
	return cpu_possible_mask;
}
