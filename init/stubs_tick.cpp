// Entry points of services that are not built yet, as the tick calls them.
// Each is empty until its service's own code replaces it.
#include <orvek/kernel_stat.h>
#include <orvek/sched.h>
#include <orvek/sched/loadavg.h>


// Load average (scheduler): folded per load-average period.
void calc_global_load(void)
{
}
// CPU-time accounting (scheduler): per-tick charge of the running task.
void account_process_tick(struct task_struct *p, int user_tick)
{
	(void)p;
	(void)user_tick;
}
// Scheduler core: its share of every tick.
void scheduler_tick(void)
{
}
