// Placeholders for services that RCU calls before their owners provide
// them. Each is deleted when the real one merges. They do nothing: the
// image runs on one CPU with interrupts off and no scheduler, so there is
// no other party to exclude, wake or preempt.
#include <orvek/cpumask.h>
#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/wait.h>
#include <orvek/workqueue.h>

extern "C" {

// nr_cpu_ids options (locks): NR_CPUS until setup_nr_cpu_ids lowers it.
unsigned int nr_cpu_ids = NR_CPUS;
// CPU masks (locks, with lib/cpumask.cpp): the boot CPU, as boot_cpu_init marks it.
struct cpumask __cpu_possible_mask = {{1UL}};
struct cpumask __cpu_online_mask = {{1UL}};
atomic_t __num_online_cpus = ATOMIC_INIT(1);
// Per-CPU areas (vmalloc): every CPU uses the static copy until they are set up.
unsigned long __per_cpu_offset[NR_CPUS];
// Tick counter (timers).
volatile unsigned long jiffies = INITIAL_JIFFIES;

// Spinlocks (locks).
void _raw_spin_lock(raw_spinlock_t *lock)
{
	(void)lock;
}
// Spinlocks (locks).
void _raw_spin_unlock(raw_spinlock_t *lock)
{
	(void)lock;
}
// Spinlocks (locks).
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock)
{
	(void)lock;
	return arch_local_save_flags();
}
// Spinlocks (locks).
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	(void)lock;
	(void)flags;
}
// Preemption count (locks).
void preempt_count_add(int val)
{
	(void)val;
}
// Preemption count (locks).
void preempt_count_sub(int val)
{
	(void)val;
}
// Scheduler core.
void preempt_schedule(void)
{
}
// Mutexes (locks).
void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key)
{
	(void)lock;
	(void)name;
	(void)key;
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
