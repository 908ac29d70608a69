// Entry points that workqueues and kthread workers call and that other
// services provide; each is replaced when its service merges.
#include <orvek/cpumask.h>
#include <orvek/kthread.h>
#include <orvek/sched.h>
#include <orvek/sched/isolation.h>

// Scheduler core (sched): priorities of other tasks.
void set_user_nice(struct task_struct *p, long nice)
{
	(void)p;
	(void)nice;
}
// Tasks (tasks): renaming.
void set_task_comm(struct task_struct *tsk, const char *from)
{
	(void)tsk;
	(void)from;
}
// CPU isolation (sched): nothing is isolated yet, every kind may use
// every possible CPU.
const struct cpumask *housekeeping_cpumask(int type)
{
	(void)type;
	return cpu_possible_mask;
}
