// Spinlocks: busy-waiting mutual exclusion with preemption disabled while
// held. Every spinlock_t is one 32-bit queued-lock word underneath.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/irqflags.h>
#include <orvek/types.h>

// The lock word: bits 0-7 locked, 8-15 pending, 16-31 the queue tail.
struct qspinlock {
	atomic_t val;
};
typedef struct qspinlock arch_spinlock_t;

typedef struct raw_spinlock {
	arch_spinlock_t raw_lock;
} raw_spinlock_t;

typedef struct spinlock {
	raw_spinlock_t rlock;
} spinlock_t;

#define __ARCH_SPIN_LOCK_UNLOCKED {ATOMIC_INIT(0)}
#define __RAW_SPIN_LOCK_UNLOCKED(name) {__ARCH_SPIN_LOCK_UNLOCKED}
#define __SPIN_LOCK_UNLOCKED(name) {__RAW_SPIN_LOCK_UNLOCKED(name)}
#define DEFINE_SPINLOCK(name) spinlock_t name = __SPIN_LOCK_UNLOCKED(name)
#define DEFINE_RAW_SPINLOCK(name) raw_spinlock_t name = __RAW_SPIN_LOCK_UNLOCKED(name)

__BEGIN_DECLS
void _raw_spin_lock(raw_spinlock_t *lock);
void _raw_spin_lock_bh(raw_spinlock_t *lock);
void _raw_spin_lock_irq(raw_spinlock_t *lock);
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock);
int _raw_spin_trylock(raw_spinlock_t *lock);
int _raw_spin_trylock_bh(raw_spinlock_t *lock);
void _raw_spin_unlock(raw_spinlock_t *lock);
void _raw_spin_unlock_bh(raw_spinlock_t *lock);
void _raw_spin_unlock_irq(raw_spinlock_t *lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags);
__END_DECLS

static inline void raw_spin_lock_init(raw_spinlock_t *lock)
{
	atomic_set(&lock->raw_lock.val, 0);
}
#define raw_spin_lock(l) _raw_spin_lock(l)
#define raw_spin_unlock(l) _raw_spin_unlock(l)
#define raw_spin_lock_irq(l) _raw_spin_lock_irq(l)
#define raw_spin_unlock_irq(l) _raw_spin_unlock_irq(l)
#define raw_spin_lock_irqsave(l, flags) ((flags) = _raw_spin_lock_irqsave(l))
#define raw_spin_unlock_irqrestore(l, flags) _raw_spin_unlock_irqrestore(l, flags)
#define raw_spin_trylock(l) _raw_spin_trylock(l)
#define raw_spin_is_locked(l) (atomic_read(&(l)->raw_lock.val) != 0)

static inline void spin_lock_init(spinlock_t *lock)
{
	raw_spin_lock_init(&lock->rlock);
}
static __always_inline void spin_lock(spinlock_t *lock)
{
	_raw_spin_lock(&lock->rlock);
}
static __always_inline void spin_unlock(spinlock_t *lock)
{
	_raw_spin_unlock(&lock->rlock);
}
static __always_inline void spin_lock_bh(spinlock_t *lock)
{
	_raw_spin_lock_bh(&lock->rlock);
}
static __always_inline void spin_unlock_bh(spinlock_t *lock)
{
	_raw_spin_unlock_bh(&lock->rlock);
}
static __always_inline void spin_lock_irq(spinlock_t *lock)
{
	_raw_spin_lock_irq(&lock->rlock);
}
static __always_inline void spin_unlock_irq(spinlock_t *lock)
{
	_raw_spin_unlock_irq(&lock->rlock);
}
static __always_inline int spin_trylock(spinlock_t *lock)
{
	return _raw_spin_trylock(&lock->rlock);
}
#define spin_lock_irqsave(lock, flags) ((flags) = _raw_spin_lock_irqsave(&(lock)->rlock))
static __always_inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	_raw_spin_unlock_irqrestore(&lock->rlock, flags);
}
static __always_inline bool spin_is_locked(spinlock_t *lock)
{
	return raw_spin_is_locked(&lock->rlock);
}
#define assert_spin_locked(lock) ((void)0)

// Scoped holders: the lock is released on every path out of the scope.
struct spin_lock_guard {
	spinlock_t *lock;
	explicit spin_lock_guard(spinlock_t *l) : lock(l) { spin_lock(l); }
	~spin_lock_guard() { spin_unlock(lock); }
	spin_lock_guard(const spin_lock_guard &) = delete;
	spin_lock_guard &operator=(const spin_lock_guard &) = delete;
};

struct spin_lock_irqsave_guard {
	spinlock_t *lock;
	unsigned long flags;
	explicit spin_lock_irqsave_guard(spinlock_t *l) : lock(l) { spin_lock_irqsave(l, flags); }
	~spin_lock_irqsave_guard() { spin_unlock_irqrestore(lock, flags); }
	spin_lock_irqsave_guard(const spin_lock_irqsave_guard &) = delete;
	spin_lock_irqsave_guard &operator=(const spin_lock_irqsave_guard &) = delete;
};

struct raw_spin_lock_irqsave_guard {
	raw_spinlock_t *lock;
	unsigned long flags;
	explicit raw_spin_lock_irqsave_guard(raw_spinlock_t *l) : lock(l) { raw_spin_lock_irqsave(l, flags); }
	~raw_spin_lock_irqsave_guard() { raw_spin_unlock_irqrestore(lock, flags); }
	raw_spin_lock_irqsave_guard(const raw_spin_lock_irqsave_guard &) = delete;
	raw_spin_lock_irqsave_guard &operator=(const raw_spin_lock_irqsave_guard &) = delete;
};
