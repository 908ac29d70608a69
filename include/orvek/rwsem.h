// Reader-writer semaphores: sleeping reader-writer locks for long
// read-mostly sections. One FIFO wait list; an unlock wakes the first
// writer or a batch of readers; a waiter that waited too long sets a
// hand-off bit that stops lock stealing.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/osq_lock.h>
#include <orvek/spinlock.h>
#include <orvek/thread_safety.h>

struct __capability("rw_semaphore") rw_semaphore {
	atomic_long_t count;
	// Writer task, or the last reader (a hint), with flag bits.
	atomic_long_t owner;
	struct optimistic_spin_queue osq;
	raw_spinlock_t wait_lock;  // taken with interrupts disabled
	struct list_head wait_list __guarded_by(wait_lock);
};

// count bits
#define RWSEM_WRITER_LOCKED (1UL << 0)
#define RWSEM_FLAG_WAITERS (1UL << 1)
#define RWSEM_FLAG_HANDOFF (1UL << 2)
#define RWSEM_FLAG_READFAIL (1UL << 63)
#define RWSEM_READER_SHIFT 8
#define RWSEM_READER_BIAS (1UL << RWSEM_READER_SHIFT)
#define RWSEM_READER_MASK (~(RWSEM_READER_BIAS - 1))
#define RWSEM_WRITER_MASK RWSEM_WRITER_LOCKED
#define RWSEM_LOCK_MASK (RWSEM_WRITER_MASK | RWSEM_READER_MASK)
#define RWSEM_READ_FAILED_MASK (RWSEM_WRITER_MASK | RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF | RWSEM_FLAG_READFAIL)
// owner bits
#define RWSEM_READER_OWNED (1UL << 0)
#define RWSEM_NONSPINNABLE (1UL << 1)
#define RWSEM_OWNER_FLAGS_MASK (RWSEM_READER_OWNED | RWSEM_NONSPINNABLE)

#define __RWSEM_INITIALIZER(name)                                                                   \
	{ATOMIC_LONG_INIT(0), ATOMIC_LONG_INIT(0), OSQ_LOCK_UNLOCKED, __RAW_SPIN_LOCK_UNLOCKED(name.wait_lock), \
	 LIST_HEAD_INIT((name).wait_list)}
#define DECLARE_RWSEM(name) struct rw_semaphore name = __RWSEM_INITIALIZER(name)

__BEGIN_DECLS
void __init_rwsem(struct rw_semaphore *sem, const char *name, struct lock_class_key *key);
void down_read(struct rw_semaphore *sem) __acquires_shared(sem);
int down_read_interruptible(struct rw_semaphore *sem) __try_acquires_shared(0, sem);
int down_read_killable(struct rw_semaphore *sem) __try_acquires_shared(0, sem);
int down_read_trylock(struct rw_semaphore *sem) __try_acquires_shared(1, sem);
void down_write(struct rw_semaphore *sem) __acquires(sem);
int down_write_killable(struct rw_semaphore *sem) __try_acquires(0, sem);
int down_write_trylock(struct rw_semaphore *sem) __try_acquires(1, sem);
void up_read(struct rw_semaphore *sem) __releases_shared(sem);
void up_write(struct rw_semaphore *sem) __releases(sem);
void downgrade_write(struct rw_semaphore *sem) __releases(sem) __acquires_shared(sem);
__END_DECLS

#define init_rwsem(sem)                                      \
	do {                                                 \
		static struct lock_class_key __key;          \
		__init_rwsem((sem), #sem, &__key);           \
	} while (0)
#define down_read_nested(sem, subclass) down_read(sem)
#define down_write_nested(sem, subclass) down_write(sem)

static inline int rwsem_is_locked(struct rw_semaphore *sem)
{
	return atomic_long_read(&sem->count) != 0;
}

static inline bool rwsem_is_contended(struct rw_semaphore *sem)
{
	return !list_empty(&sem->wait_list);
}

struct __scoped_capability rwsem_read_guard {
	struct rw_semaphore *sem;
	explicit rwsem_read_guard(struct rw_semaphore *s) __acquires_shared(s) : sem(s) { down_read(s); }
	~rwsem_read_guard() __releases_generic() { up_read(sem); }
	rwsem_read_guard(const rwsem_read_guard &) = delete;
	rwsem_read_guard &operator=(const rwsem_read_guard &) = delete;
};

struct __scoped_capability rwsem_write_guard {
	struct rw_semaphore *sem;
	explicit rwsem_write_guard(struct rw_semaphore *s) __acquires(s) : sem(s) { down_write(s); }
	~rwsem_write_guard() __releases() { up_write(sem); }
	rwsem_write_guard(const rwsem_write_guard &) = delete;
	rwsem_write_guard &operator=(const rwsem_write_guard &) = delete;
};
