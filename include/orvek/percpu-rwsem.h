// Per-CPU reader-writer semaphores: readers only count on their CPU while
// no writer is around; a writer switches readers to a slow path (one RCU
// grace period), blocks new ones and waits for the count to drain.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/rcu_sync.h>
#include <orvek/rcuwait.h>
#include <orvek/sched.h>
#include <orvek/wait.h>

struct percpu_rw_semaphore {
	struct rcu_sync rss;	     // idle: readers may take the fast path
	unsigned int *read_count;    // per CPU; only the sum means anything
	struct rcuwait writer;	     // the writer waiting for readers to drain
	wait_queue_head_t waiters;   // blocked readers and writers, FIFO
	atomic_t block;		     // 1 while a writer holds or takes the semaphore
};

__BEGIN_DECLS
int __percpu_init_rwsem(struct percpu_rw_semaphore *sem, const char *name, struct lock_class_key *key);
void percpu_free_rwsem(struct percpu_rw_semaphore *sem);
bool __percpu_down_read(struct percpu_rw_semaphore *sem, bool try_only);
void percpu_down_write(struct percpu_rw_semaphore *sem);
void percpu_up_write(struct percpu_rw_semaphore *sem);
bool percpu_is_read_locked(struct percpu_rw_semaphore *sem);
__END_DECLS

#define percpu_init_rwsem(sem)                                          \
	({                                                              \
		static struct lock_class_key __key;                     \
		__percpu_init_rwsem((sem), #sem, &__key);               \
	})

// Preemption is disabled, which also makes it an RCU read-side section
// for the idle test.
static inline void percpu_down_read(struct percpu_rw_semaphore *sem)
{
	might_sleep();
	preempt_disable();
	if (likely(rcu_sync_is_idle(&sem->rss)))
		__this_cpu_inc(*sem->read_count);
	else
		__percpu_down_read(sem, false);
	preempt_enable();
}

static inline bool percpu_down_read_trylock(struct percpu_rw_semaphore *sem)
{
	bool ret = true;
	preempt_disable();
	if (likely(rcu_sync_is_idle(&sem->rss)))
		__this_cpu_inc(*sem->read_count);
	else
		ret = __percpu_down_read(sem, true);
	preempt_enable();
	return ret;
}

static inline void percpu_up_read(struct percpu_rw_semaphore *sem)
{
	preempt_disable();
	if (likely(rcu_sync_is_idle(&sem->rss))) {
		__this_cpu_dec(*sem->read_count);
	} else {
		smp_mb();
		__this_cpu_dec(*sem->read_count);
		rcuwait_wake_up(&sem->writer);
	}
	preempt_enable();
}
