// Reader-writer spinlocks: any number of readers or one writer, busy
// waiting with preemption disabled while held. Contended lockers queue in
// FIFO order on an embedded queued spinlock; readers in interrupt context
// bypass that queue. Included by <orvek/spinlock.h>.
#pragma once

#include <orvek/spinlock.h>

// cnts: bits 0-7 the writer byte (0xff held), bit 8 a writer waits,
// bits 9-31 the reader count in units of _QR_BIAS.
struct qrwlock {
	union {
		atomic_t cnts;
		struct {
			u8 wlocked;
			u8 __lstate[3];
		};
	};
	arch_spinlock_t wait_lock;
};
typedef struct qrwlock arch_rwlock_t;
static_assert(sizeof(struct qrwlock) == 8);

#define _QW_WAITING 0x100U
#define _QW_LOCKED 0x0ffU
#define _QW_WMASK 0x1ffU
#define _QR_SHIFT 9
#define _QR_BIAS (1U << _QR_SHIFT)

typedef struct __capability("rwlock") rwlock {
	arch_rwlock_t raw_lock;
} rwlock_t;

#define __ARCH_RW_LOCK_UNLOCKED {{ATOMIC_INIT(0)}, __ARCH_SPIN_LOCK_UNLOCKED}
#define __RW_LOCK_UNLOCKED(name) {__ARCH_RW_LOCK_UNLOCKED}
#define DEFINE_RWLOCK(name) rwlock_t name = __RW_LOCK_UNLOCKED(name)

__BEGIN_DECLS
void _raw_read_lock(rwlock_t *lock) __acquires_shared(lock);
void _raw_read_lock_irq(rwlock_t *lock) __acquires_shared(lock);
unsigned long _raw_read_lock_irqsave(rwlock_t *lock) __acquires_shared(lock);
void _raw_read_lock_bh(rwlock_t *lock) __acquires_shared(lock);
void _raw_write_lock(rwlock_t *lock) __acquires(lock);
void _raw_write_lock_nested(rwlock_t *lock, int subclass) __acquires(lock);
void _raw_write_lock_irq(rwlock_t *lock) __acquires(lock);
unsigned long _raw_write_lock_irqsave(rwlock_t *lock) __acquires(lock);
void _raw_write_lock_bh(rwlock_t *lock) __acquires(lock);
int _raw_read_trylock(rwlock_t *lock) __try_acquires_shared(1, lock);
int _raw_write_trylock(rwlock_t *lock) __try_acquires(1, lock);
void _raw_read_unlock(rwlock_t *lock) __releases_shared(lock);
void _raw_read_unlock_irq(rwlock_t *lock) __releases_shared(lock);
void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags) __releases_shared(lock);
void _raw_read_unlock_bh(rwlock_t *lock) __releases_shared(lock);
void _raw_write_unlock(rwlock_t *lock) __releases(lock);
void _raw_write_unlock_irq(rwlock_t *lock) __releases(lock);
void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags) __releases(lock);
void _raw_write_unlock_bh(rwlock_t *lock) __releases(lock);

void queued_read_lock_slowpath(struct qrwlock *lock);
void queued_write_lock_slowpath(struct qrwlock *lock);
__END_DECLS

static inline void rwlock_init(rwlock_t *lock)
{
	atomic_set(&lock->raw_lock.cnts, 0);
	atomic_set(&lock->raw_lock.wait_lock.val, 0);
}

#define read_lock(l) _raw_read_lock(l)
#define read_lock_irq(l) _raw_read_lock_irq(l)
#define read_lock_irqsave(l, flags) ((flags) = _raw_read_lock_irqsave(l))
#define read_lock_bh(l) _raw_read_lock_bh(l)
#define read_trylock(l) _raw_read_trylock(l)
#define read_unlock(l) _raw_read_unlock(l)
#define read_unlock_irq(l) _raw_read_unlock_irq(l)
#define read_unlock_irqrestore(l, flags) _raw_read_unlock_irqrestore(l, flags)
#define read_unlock_bh(l) _raw_read_unlock_bh(l)
#define write_lock(l) _raw_write_lock(l)
#define write_lock_nested(l, subclass) _raw_write_lock_nested(l, subclass)
#define write_lock_irq(l) _raw_write_lock_irq(l)
#define write_lock_irqsave(l, flags) ((flags) = _raw_write_lock_irqsave(l))
#define write_lock_bh(l) _raw_write_lock_bh(l)
#define write_trylock(l) _raw_write_trylock(l)
#define write_unlock(l) _raw_write_unlock(l)
#define write_unlock_irq(l) _raw_write_unlock_irq(l)
#define write_unlock_irqrestore(l, flags) _raw_write_unlock_irqrestore(l, flags)
#define write_unlock_bh(l) _raw_write_unlock_bh(l)
#define rwlock_is_contended(l) queued_spin_is_locked(&(l)->raw_lock.wait_lock)

struct __scoped_capability read_lock_guard {
	rwlock_t *lock;
	explicit read_lock_guard(rwlock_t *l) __acquires_shared(l) : lock(l) { read_lock(l); }
	~read_lock_guard() __releases_generic() { read_unlock(lock); }
	read_lock_guard(const read_lock_guard &) = delete;
	read_lock_guard &operator=(const read_lock_guard &) = delete;
};

struct __scoped_capability write_lock_guard {
	rwlock_t *lock;
	explicit write_lock_guard(rwlock_t *l) __acquires(l) : lock(l) { write_lock(l); }
	~write_lock_guard() __releases() { write_unlock(lock); }
	write_lock_guard(const write_lock_guard &) = delete;
	write_lock_guard &operator=(const write_lock_guard &) = delete;
};
