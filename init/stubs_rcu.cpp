// Placeholders for services that RCU calls before their owners provide
// them. Each is deleted when the real one merges. They do nothing: the
// image runs on one CPU with interrupts off and no scheduler, so there is
// no other party to exclude, wake or preempt.
#include <orvek/completion.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/ktime.h>
#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/timer.h>
#include <orvek/wait.h>
#include <orvek/workqueue.h>

extern "C" {

// nr_cpu_ids options (locks): NR_CPUS until setup_nr_cpu_ids lowers it.
unsigned int nr_cpu_ids = NR_CPUS;
// CPU masks (locks, with lib/cpumask.cpp): the boot CPU, as boot_cpu_init marks it.
struct cpumask __cpu_possible_mask = {{1UL}};
struct cpumask __cpu_online_mask = {{1UL}};
atomic_t __num_online_cpus = ATOMIC_INIT(1);
// Tick counter (timers).
volatile unsigned long jiffies = INITIAL_JIFFIES;

// Completions (scheduler core).
void complete(struct completion *x)
{
	(void)x;
}
// Completions (scheduler core).
void wait_for_completion(struct completion *x)
{
	(void)x;
}
// Wait queues (scheduler core).
void init_waitqueue_head(struct wait_queue_head *wq_head)
{
	(void)wq_head;
}
// Workqueues (tasks).
struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	(void)fmt;
	(void)flags;
	(void)max_active;
	return nullptr;
}
// Workqueues (tasks).
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	(void)cpu;
	(void)wq;
	(void)work;
	return false;
}
// Workqueues (tasks).
void delayed_work_timer_fn(struct timer_list *t)
{
	(void)t;
}
// Workqueues (tasks).
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	(void)cpu;
	(void)wq;
	(void)dwork;
	(void)delay;
	return false;
}
// Workqueues (tasks).
bool flush_work(struct work_struct *work)
{
	(void)work;
	return false;
}
// Workqueues (tasks).
bool flush_delayed_work(struct delayed_work *dwork)
{
	(void)dwork;
	return false;
}
// Timers.
void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags, const char *name,
		    void *key)
{
	(void)timer;
	(void)func;
	(void)flags;
	(void)name;
	(void)key;
}
// Timers.
int timer_reduce(struct timer_list *timer, unsigned long expires)
{
	(void)timer;
	(void)expires;
	return 0;
}
// Timers.
int timer_delete_sync(struct timer_list *timer)
{
	(void)timer;
	return 0;
}
// Timekeeping (timers): no clock runs yet.
u64 ktime_get_mono_fast_ns(void)
{
	return 0;
}
// Delay loops (timers).
void udelay(unsigned long usecs)
{
	(void)usecs;
}
// Per-CPU allocator (vmalloc).
void *__alloc_percpu(size_t size, size_t align)
{
	(void)size;
	(void)align;
	return nullptr;
}
// Per-CPU allocator (vmalloc).
void free_percpu(void *ptr)
{
	(void)ptr;
}
// kmalloc (slab).
void *kmalloc(size_t size, gfp_t flags)
{
	(void)size;
	(void)flags;
	return nullptr;
}
// kmalloc (slab).
void kfree(const void *p)
{
	(void)p;
}
// Softirqs (interrupt core).
void raise_softirq_irqoff(unsigned int nr)
{
	(void)nr;
}
// Slab diagnostics (slab).
bool kmem_dump_obj(void *object)
{
	(void)object;
	return false;
}

} // extern "C"
