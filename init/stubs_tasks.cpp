// Entry points the task service calls in services not built yet. Each is
// empty, or does the least its caller needs, until its service replaces it.
#include <orvek/panic.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/wait.h>

extern "C" {
// Address spaces: user references of an address space.
void mmget(struct mm_struct *mm)
{
	(void)mm;
}
// Address spaces: user references of an address space.
void mmput(struct mm_struct *mm)
{
	(void)mm;
}
// x86 entry: per-task architecture state released at exit.
void exit_thread(struct task_struct *tsk)
{
	(void)tsk;
}
// Scheduler core (sched): allowed CPUs; one CPU runs everything yet.
void do_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask)
{
	(void)p;
	(void)new_mask;
}
}
