// Spinlocks: busy-waiting mutual exclusion with preemption disabled while
// held. Every spinlock_t is one 32-bit queued-lock word underneath.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/irqflags.h>
#include <orvek/thread_safety.h>
#include <orvek/types.h>

// The lock word: bits 0-7 locked, 8-15 pending, 16-17 the nesting index of
// the last queued waiter's node, 18-31 that waiter's CPU number plus 1.
// The byte and half-word views are written only by the agent that owns
// those bits at that moment (the holder or the pending waiter).
struct qspinlock {
	union {
		atomic_t val;
		struct {
			u8 locked;
			u8 pending;
		};
		struct {
			u16 locked_pending;
			u16 tail;
		};
	};
};
typedef struct qspinlock arch_spinlock_t;
static_assert(sizeof(struct qspinlock) == 4);

#define _Q_LOCKED_VAL 0x1U
#define _Q_LOCKED_MASK 0xffU
#define _Q_PENDING_VAL 0x100U
#define _Q_PENDING_MASK 0xff00U
#define _Q_LOCKED_PENDING_MASK 0xffffU
#define _Q_PENDING_OFFSET 8
#define _Q_TAIL_IDX_OFFSET 16
#define _Q_TAIL_IDX_MASK 0x30000U
#define _Q_TAIL_CPU_OFFSET 18
#define _Q_TAIL_MASK 0xffff0000U
// Locked byte value of a holder whose successor hashed itself to be kicked.
#define _Q_SLOW_VAL 3U

typedef struct __capability("spinlock") raw_spinlock {
	arch_spinlock_t raw_lock;
} raw_spinlock_t;

typedef struct __capability("spinlock") spinlock {
	raw_spinlock_t rlock;
} spinlock_t;

#define __ARCH_SPIN_LOCK_UNLOCKED {ATOMIC_INIT(0)}
#define __RAW_SPIN_LOCK_UNLOCKED(name) {__ARCH_SPIN_LOCK_UNLOCKED}
#define __SPIN_LOCK_UNLOCKED(name) {__RAW_SPIN_LOCK_UNLOCKED(name)}
#define DEFINE_SPINLOCK(name) spinlock_t name = __SPIN_LOCK_UNLOCKED(name)
#define DEFINE_RAW_SPINLOCK(name) raw_spinlock_t name = __RAW_SPIN_LOCK_UNLOCKED(name)

// Lock entry points and slow paths live in one text region so that a
// sample taken inside them can be charged to their caller.
#ifdef ORVEK_HOST_TEST
#define LOCK_TEXT_SECTION "orvek_lock_text"
#else
#define LOCK_TEXT_SECTION ".spinlock.text"
#endif
#define __lockfunc __attribute__((section(LOCK_TEXT_SECTION), __noinline__))

__BEGIN_DECLS
void _raw_spin_lock(raw_spinlock_t *lock) __acquires(lock);
void _raw_spin_lock_bh(raw_spinlock_t *lock) __acquires(lock);
void _raw_spin_lock_irq(raw_spinlock_t *lock) __acquires(lock);
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock) __acquires(lock);
int _raw_spin_trylock(raw_spinlock_t *lock) __try_acquires(1, lock);
int _raw_spin_trylock_bh(raw_spinlock_t *lock) __try_acquires(1, lock);
void _raw_spin_unlock(raw_spinlock_t *lock) __releases(lock);
void _raw_spin_unlock_bh(raw_spinlock_t *lock) __releases(lock);
void _raw_spin_unlock_irq(raw_spinlock_t *lock) __releases(lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags) __releases(lock);

// The installed slow path (native, or the paravirtual one) for a lock
// whose fast compare-and-exchange from 0 failed and returned val.
void queued_spin_lock_slowpath(struct qspinlock *lock, u32 val);
void native_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val);
void native_queued_spin_unlock(struct qspinlock *lock);

// Whether addr lies in the lock-text region.
bool in_lock_functions(unsigned long addr);
extern char __lock_text_start[], __lock_text_end[];
__END_DECLS

static __always_inline int queued_spin_is_locked(struct qspinlock *lock)
{
	return atomic_read(&lock->val) != 0;
}

static __always_inline int queued_spin_is_contended(struct qspinlock *lock)
{
	return (atomic_read(&lock->val) & ~_Q_LOCKED_MASK) != 0;
}

static __always_inline bool queued_spin_trylock(struct qspinlock *lock)
{
	int val = atomic_read(&lock->val);
	if (unlikely(val))
		return false;
	return atomic_try_cmpxchg(&lock->val, &val, (int)_Q_LOCKED_VAL);
}

static __always_inline void queued_spin_lock(struct qspinlock *lock)
{
	int val = 0;
	if (likely(atomic_try_cmpxchg(&lock->val, &val, (int)_Q_LOCKED_VAL)))
		return;
	queued_spin_lock_slowpath(lock, (u32)val);
}

static inline void raw_spin_lock_init(raw_spinlock_t *lock)
{
	atomic_set(&lock->raw_lock.val, 0);
}
#define raw_spin_lock(l) _raw_spin_lock(l)
#define raw_spin_lock_nested(l, subclass) _raw_spin_lock(l)
#define raw_spin_unlock(l) _raw_spin_unlock(l)
#define raw_spin_lock_bh(l) _raw_spin_lock_bh(l)
#define raw_spin_unlock_bh(l) _raw_spin_unlock_bh(l)
#define raw_spin_lock_irq(l) _raw_spin_lock_irq(l)
#define raw_spin_unlock_irq(l) _raw_spin_unlock_irq(l)
#define raw_spin_lock_irqsave(l, flags) ((flags) = _raw_spin_lock_irqsave(l))
#define raw_spin_lock_irqsave_nested(l, flags, subclass) ((flags) = _raw_spin_lock_irqsave(l))
#define raw_spin_unlock_irqrestore(l, flags) _raw_spin_unlock_irqrestore(l, flags)
#define raw_spin_trylock(l) _raw_spin_trylock(l)
#define raw_spin_trylock_bh(l) _raw_spin_trylock_bh(l)
#define raw_spin_is_locked(l) (atomic_read(&(l)->raw_lock.val) != 0)
#define raw_spin_is_contended(l) queued_spin_is_contended(&(l)->raw_lock)

static inline void spin_lock_init(spinlock_t *lock)
{
	raw_spin_lock_init(&lock->rlock);
}
static __always_inline void spin_lock(spinlock_t *lock) __acquires(lock) __no_thread_safety_analysis
{
	_raw_spin_lock(&lock->rlock);
}
#define spin_lock_nested(lock, subclass) spin_lock(lock)
static __always_inline void spin_unlock(spinlock_t *lock) __releases(lock) __no_thread_safety_analysis
{
	_raw_spin_unlock(&lock->rlock);
}
static __always_inline void spin_lock_bh(spinlock_t *lock) __acquires(lock) __no_thread_safety_analysis
{
	_raw_spin_lock_bh(&lock->rlock);
}
static __always_inline void spin_unlock_bh(spinlock_t *lock) __releases(lock) __no_thread_safety_analysis
{
	_raw_spin_unlock_bh(&lock->rlock);
}
static __always_inline void spin_lock_irq(spinlock_t *lock) __acquires(lock) __no_thread_safety_analysis
{
	_raw_spin_lock_irq(&lock->rlock);
}
static __always_inline void spin_unlock_irq(spinlock_t *lock) __releases(lock) __no_thread_safety_analysis
{
	_raw_spin_unlock_irq(&lock->rlock);
}
static __always_inline int spin_trylock(spinlock_t *lock) __try_acquires(1, lock) __no_thread_safety_analysis
{
	return _raw_spin_trylock(&lock->rlock);
}
static __always_inline int spin_trylock_bh(spinlock_t *lock) __try_acquires(1, lock) __no_thread_safety_analysis
{
	return _raw_spin_trylock_bh(&lock->rlock);
}
static __always_inline unsigned long __spin_lock_irqsave(spinlock_t *lock) __acquires(lock) __no_thread_safety_analysis
{
	return _raw_spin_lock_irqsave(&lock->rlock);
}
#define spin_lock_irqsave(lock, flags) ((flags) = __spin_lock_irqsave(lock))
#define spin_lock_irqsave_nested(lock, flags, subclass) spin_lock_irqsave(lock, flags)
static __always_inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags) __releases(lock) __no_thread_safety_analysis
{
	_raw_spin_unlock_irqrestore(&lock->rlock, flags);
}
static __always_inline bool spin_is_locked(spinlock_t *lock)
{
	return raw_spin_is_locked(&lock->rlock);
}
static __always_inline bool spin_is_contended(spinlock_t *lock)
{
	return raw_spin_is_contended(&lock->rlock);
}
#define assert_spin_locked(lock) ((void)0)
#define assert_raw_spin_locked(lock) ((void)0)
#define lockdep_assert_held(lock) ((void)0)

// Scoped holders: the lock is released on every path out of the scope.
struct __scoped_capability spin_lock_guard {
	spinlock_t *lock;
	explicit spin_lock_guard(spinlock_t *l) __acquires(l) : lock(l) { spin_lock(l); }
	~spin_lock_guard() __releases() { spin_unlock(lock); }
	spin_lock_guard(const spin_lock_guard &) = delete;
	spin_lock_guard &operator=(const spin_lock_guard &) = delete;
};

struct __scoped_capability spin_lock_irq_guard {
	spinlock_t *lock;
	explicit spin_lock_irq_guard(spinlock_t *l) __acquires(l) : lock(l) { spin_lock_irq(l); }
	~spin_lock_irq_guard() __releases() { spin_unlock_irq(lock); }
	spin_lock_irq_guard(const spin_lock_irq_guard &) = delete;
	spin_lock_irq_guard &operator=(const spin_lock_irq_guard &) = delete;
};

struct __scoped_capability spin_lock_bh_guard {
	spinlock_t *lock;
	explicit spin_lock_bh_guard(spinlock_t *l) __acquires(l) : lock(l) { spin_lock_bh(l); }
	~spin_lock_bh_guard() __releases() { spin_unlock_bh(lock); }
	spin_lock_bh_guard(const spin_lock_bh_guard &) = delete;
	spin_lock_bh_guard &operator=(const spin_lock_bh_guard &) = delete;
};

struct __scoped_capability spin_lock_irqsave_guard {
	spinlock_t *lock;
	unsigned long flags;
	explicit spin_lock_irqsave_guard(spinlock_t *l) __acquires(l) : lock(l) { spin_lock_irqsave(l, flags); }
	~spin_lock_irqsave_guard() __releases() { spin_unlock_irqrestore(lock, flags); }
	spin_lock_irqsave_guard(const spin_lock_irqsave_guard &) = delete;
	spin_lock_irqsave_guard &operator=(const spin_lock_irqsave_guard &) = delete;
};

struct __scoped_capability raw_spin_lock_guard {
	raw_spinlock_t *lock;
	explicit raw_spin_lock_guard(raw_spinlock_t *l) __acquires(l) : lock(l) { raw_spin_lock(l); }
	~raw_spin_lock_guard() __releases() { raw_spin_unlock(lock); }
	raw_spin_lock_guard(const raw_spin_lock_guard &) = delete;
	raw_spin_lock_guard &operator=(const raw_spin_lock_guard &) = delete;
};

struct __scoped_capability raw_spin_lock_irq_guard {
	raw_spinlock_t *lock;
	explicit raw_spin_lock_irq_guard(raw_spinlock_t *l) __acquires(l) : lock(l) { raw_spin_lock_irq(l); }
	~raw_spin_lock_irq_guard() __releases() { raw_spin_unlock_irq(lock); }
	raw_spin_lock_irq_guard(const raw_spin_lock_irq_guard &) = delete;
	raw_spin_lock_irq_guard &operator=(const raw_spin_lock_irq_guard &) = delete;
};

struct __scoped_capability raw_spin_lock_irqsave_guard {
	raw_spinlock_t *lock;
	unsigned long flags;
	explicit raw_spin_lock_irqsave_guard(raw_spinlock_t *l) __acquires(l) : lock(l) { raw_spin_lock_irqsave(l, flags); }
	~raw_spin_lock_irqsave_guard() __releases() { raw_spin_unlock_irqrestore(lock, flags); }
	raw_spin_lock_irqsave_guard(const raw_spin_lock_irqsave_guard &) = delete;
	raw_spin_lock_irqsave_guard &operator=(const raw_spin_lock_irqsave_guard &) = delete;
};

#include <orvek/rwlock.h>
