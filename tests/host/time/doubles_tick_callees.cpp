// What update_process_times calls beside the timers, counted.
#include "doubles_tick.h"

#include <orvek/irq_work.h>
#include <orvek/kernel_stat.h>
#include <orvek/rcutree.h>
#include <orvek/sched.h>
#include <orvek/sched/loadavg.h>

namespace tickdouble {
int sched_ticks, rcu_ticks, accounted_ticks, load_folds;
}

extern "C" {
void account_process_tick(struct task_struct *, int)
{
	tickdouble::accounted_ticks++;
}

void rcu_sched_clock_irq(int)
{
	tickdouble::rcu_ticks++;
}

void calc_global_load(void)
{
	tickdouble::load_folds++;
}

void irq_work_tick(void)
{
}

void scheduler_tick(void)
{
	tickdouble::sched_ticks++;
}
}
