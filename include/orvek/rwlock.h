// Reader-writer spinlocks: any number of readers or one writer.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/spinlock.h>

typedef struct {
	atomic_t cnts;		     // writer bits and reader count
	raw_spinlock_t wait_lock;  // queues contending lockers
} rwlock_t;

#define __RW_LOCK_UNLOCKED(name) {ATOMIC_INIT(0), __RAW_SPIN_LOCK_UNLOCKED(name.wait_lock)}
#define DEFINE_RWLOCK(name) rwlock_t name = __RW_LOCK_UNLOCKED(name)

__BEGIN_DECLS
void _raw_read_lock(rwlock_t *lock);
void _raw_read_unlock(rwlock_t *lock);
void _raw_write_lock(rwlock_t *lock);
void _raw_write_unlock(rwlock_t *lock);
__END_DECLS

#define read_lock(l) _raw_read_lock(l)
#define read_unlock(l) _raw_read_unlock(l)
#define write_lock(l) _raw_write_lock(l)
#define write_unlock(l) _raw_write_unlock(l)
