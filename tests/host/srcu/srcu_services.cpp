// The services SRCU calls, for host tests: the stand-in's workqueue (one
// worker thread) runs the state machine and callback invocation; timers
// fire at once; tree RCU's geometry for a small machine.
#include <atomic>
#include <chrono>
#include <thread>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/completion.h>
#include <orvek/cpumask.h>
#include <orvek/jiffies.h>
#include <orvek/ktime.h>
#include <orvek/rcutree.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/timer.h>
#include <orvek/workqueue.h>

#include "kernel/rcu/tree.h"

extern "C" {
volatile unsigned long jiffies = INITIAL_JIFFIES;
int rcu_scheduler_active = RCU_SCHEDULER_RUNNING;
struct workqueue_struct *rcu_gp_wq;
int rcu_num_lvls = 1;
int num_rcu_lvl[RCU_NUM_LVLS] = {1};
int rcu_num_nodes = 1;

// One leaf for the few CPUs of a host test.
void rcu_init_geometry(void)
{
	rcu_geom g{};
	g.nr_cpu_ids = nr_cpu_ids;
	g.fanout_leaf = 16;
	g.jiffies_till_first_fqs = g.jiffies_till_next_fqs = g.jiffies_till_sched_qs = ULONG_MAX;
	rcu_geometry_compute(&g);
	rcu_num_lvls = g.num_lvls;
	for (int i = 0; i < RCU_NUM_LVLS; i++)
		num_rcu_lvl[i] = g.num_lvl[i];
	rcu_num_nodes = g.num_nodes;
}

bool rcu_gp_is_normal(void)
{
	return false;
}
bool rcu_gp_is_expedited(void)
{
	return false;
}
void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags, const char *name,
		    void *key)
{
	(void)name;
	(void)key;
	timer->function = func;
	timer->flags = flags;
}
int timer_reduce(struct timer_list *timer, unsigned long expires)
{
	(void)expires;
	timer->function(timer);
	return 0;
}
int timer_delete_sync(struct timer_list *timer)
{
	(void)timer;
	return 0;
}
void delayed_work_timer_fn(struct timer_list *t)
{
	(void)t;
}
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	(void)delay;
	return queue_work_on(cpu, wq, &dwork->work);
}
bool flush_delayed_work(struct delayed_work *dwork)
{
	return flush_work(&dwork->work);
}
u64 ktime_get_mono_fast_ns(void)
{
	return (u64)std::chrono::duration_cast<std::chrono::nanoseconds>(
		       std::chrono::steady_clock::now().time_since_epoch())
		.count();
}
void udelay(unsigned long usecs)
{
	std::this_thread::sleep_for(std::chrono::microseconds(usecs));
}
void complete(struct completion *x)
{
	__atomic_add_fetch(&x->done, 1, __ATOMIC_SEQ_CST);
}
void wait_for_completion(struct completion *x)
{
	while (!__atomic_load_n(&x->done, __ATOMIC_SEQ_CST))
		std::this_thread::yield();
	__atomic_sub_fetch(&x->done, 1, __ATOMIC_SEQ_CST);
}
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	preempt_count_sub((int)cnt);
}
void might_resched(void)
{
}
__attribute__((weak)) bool kmem_dump_obj(void *object)
{
	(void)object;
	return false;
}
}
