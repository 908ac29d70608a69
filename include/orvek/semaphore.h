// Counting semaphores: down takes one unit, sleeping while there is none;
// up gives one back or hands it to the first sleeper. No owner: any task,
// or a hard interrupt handler, may call up. Everything is under lock,
// taken with interrupts disabled.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/spinlock.h>
#include <orvek/thread_safety.h>

struct semaphore {
	raw_spinlock_t lock;
	unsigned int count __guarded_by(lock);
	struct list_head wait_list __guarded_by(lock);
};

#define __SEMAPHORE_INITIALIZER(name, n) {__RAW_SPIN_LOCK_UNLOCKED((name).lock), (n), LIST_HEAD_INIT((name).wait_list)}
#define DEFINE_SEMAPHORE(name, n) struct semaphore name = __SEMAPHORE_INITIALIZER(name, n)

static inline void sema_init(struct semaphore *sem, int val) __no_thread_safety_analysis
{
	raw_spin_lock_init(&sem->lock);
	sem->count = (unsigned int)val;
	INIT_LIST_HEAD(&sem->wait_list);
}

__BEGIN_DECLS
void down(struct semaphore *sem);
int down_interruptible(struct semaphore *sem);
int down_killable(struct semaphore *sem);
int down_timeout(struct semaphore *sem, long jiffies);
// 0 when a unit was taken, 1 when none was available.
int down_trylock(struct semaphore *sem);
void up(struct semaphore *sem);
__END_DECLS
