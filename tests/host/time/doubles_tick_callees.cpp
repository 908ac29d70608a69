// What update_process_times calls beside the timers, counted.
#include "doubles_tick.h"

#include <orvek/irq_work.h>
#include <orvek/kernel_stat.h>
#include <orvek/rcutree.h>
#include <orvek/sched.h>
#include <orvek/sched/loadavg.h>
#include <orvek/smp.h>
#include <orvek/stackdump.h>

namespace tickdouble {
int sched_ticks, rcu_ticks, accounted_ticks, load_folds;
int wakeups;
long last_state = -1;
}

extern "C" {
// The CPU-time timers' tick check: these tests arm none.
void run_posix_cpu_timers(void)
{
}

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

int wake_up_process(struct task_struct *)
{
	tickdouble::wakeups++;
	return 1;
}

void __set_current_state(long state)
{
	tickdouble::last_state = state;
}

void dump_stack(void)
{
}

// Every test thread's CPU runs the call at once.
void on_each_cpu_cond_mask(smp_cond_func_t cond, smp_call_func_t func, void *info, bool, const struct cpumask *)
{
	if (!cond || cond(smp_processor_id(), info))
		func(info);
}

void scheduler_tick(void)
{
	tickdouble::sched_ticks++;
}
}
