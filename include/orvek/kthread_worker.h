// Kernel-thread workers: one kernel thread running the items queued on it
// strictly one at a time, in queue order.
#pragma once

#include <orvek/compiler.h>
#include <orvek/completion.h>
#include <orvek/list.h>
#include <orvek/spinlock.h>
#include <orvek/timer.h>

struct kthread_work;
struct lock_class_key;
struct task_struct;
typedef void (*kthread_work_func_t)(struct kthread_work *work);

#define KTW_FREEZABLE (1U << 0)

struct kthread_worker {
	unsigned int flags;
	raw_spinlock_t lock;
	// Guarded by lock, as are every item's node and canceling.
	struct list_head work_list;
	struct list_head delayed_work_list;
	struct task_struct *task;  // NULL once the thread has exited
	struct kthread_work *current_work;
};

struct kthread_work {
	struct list_head node;	 // on work_list, on delayed_work_list, or empty
	kthread_work_func_t func;
	struct kthread_worker *worker;	// the one worker it may be used with
	int canceling;			// while non-zero the item cannot be queued
};

struct kthread_delayed_work {
	struct kthread_work work;
	struct timer_list timer;
};

__BEGIN_DECLS
void __kthread_init_worker(struct kthread_worker *worker, const char *name, struct lock_class_key *key);
int kthread_worker_fn(void *worker_ptr);
struct kthread_worker *kthread_create_worker(unsigned int flags, const char namefmt[], ...) __printf(2, 3);
struct kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char namefmt[], ...)
	__printf(3, 4);
bool kthread_queue_work(struct kthread_worker *worker, struct kthread_work *work);
// Inserts work before pos and wakes an idle worker; worker->lock held.
void kthread_insert_work(struct kthread_worker *worker, struct kthread_work *work, struct list_head *pos);
bool kthread_queue_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork,
				unsigned long delay);
bool kthread_mod_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork,
			      unsigned long delay);
void kthread_delayed_work_timer_fn(struct timer_list *t);
void kthread_flush_work(struct kthread_work *work);
void kthread_flush_worker(struct kthread_worker *worker);
bool kthread_cancel_work_sync(struct kthread_work *work);
bool kthread_cancel_delayed_work_sync(struct kthread_delayed_work *dwork);
void kthread_destroy_worker(struct kthread_worker *worker);
__END_DECLS

#define kthread_init_worker(worker) __kthread_init_worker((worker), "(" #worker ")->lock", nullptr)

static inline void kthread_init_work(struct kthread_work *work, kthread_work_func_t fn)
{
	INIT_LIST_HEAD(&work->node);
	work->func = fn;
	work->worker = nullptr;
	work->canceling = 0;
}

static inline void kthread_init_delayed_work(struct kthread_delayed_work *dwork, kthread_work_func_t fn)
{
	kthread_init_work(&dwork->work, fn);
	timer_setup(&dwork->timer, kthread_delayed_work_timer_fn, TIMER_IRQSAFE);
}
