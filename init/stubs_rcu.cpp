// Entry points of services that are not built yet, as the RCU code
// calls them. Each is empty, or gives its service's "nothing there"
// answer, until that service is built and its own code replaces it.
// They do nothing: the image runs on one CPU with interrupts off and no
// scheduler, so there is no other party to exclude, wake or preempt.
#include <orvek/completion.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/interrupt.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/irq_work.h>
#include <orvek/jiffies.h>
#include <orvek/hrtimer.h>
#include <orvek/kthread.h>
#include <orvek/mm.h>
#include <orvek/ktime.h>
#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/smpboot.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/timer.h>
#include <orvek/wait.h>
#include <orvek/workqueue.h>

extern "C" {

// Timekeeping's lock-free fast reader (timers): not built yet; reads 0.
u64 ktime_get_mono_fast_ns(void)
{
	return 0;
}

// Scheduler core: task and CPU dumps.
void sched_show_task(struct task_struct *p)
{
	(void)p;
}

// Scheduler core: task and CPU dumps.
void dump_cpu_task(int cpu)
{
	(void)cpu;
}

} // extern "C"
