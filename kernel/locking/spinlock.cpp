// Entry points of spinlocks and reader-writer spinlocks. Each family
// manages what the suffix says around the lock: preemption always,
// local interrupts for _irq/_irqsave, bottom halves for _bh. All of them
// live in the lock-text region.
#include <arch/paravirt.h>
#include <arch/qspinlock.h>
#include <orvek/interrupt.h>
#include <orvek/preempt.h>
#include <orvek/spinlock.h>

#ifdef ORVEK_HOST_TEST
extern "C" char __start_orvek_lock_text[] __attribute__((weak));
extern "C" char __stop_orvek_lock_text[] __attribute__((weak));
#define LOCK_TEXT_START __start_orvek_lock_text
#define LOCK_TEXT_END __stop_orvek_lock_text
#else
#define LOCK_TEXT_START __lock_text_start
#define LOCK_TEXT_END __lock_text_end
#endif

// Bottom halves off: the softirq-disable offset plus one preemption level.
#define SOFTIRQ_LOCK_OFFSET (SOFTIRQ_DISABLE_OFFSET + PREEMPT_OFFSET)

static __always_inline void bh_off(void)
{
	preempt_count_add(SOFTIRQ_LOCK_OFFSET);
	barrier();
}
static __always_inline void bh_on(unsigned long ip)
{
	barrier();
	__local_bh_enable_ip(ip, SOFTIRQ_LOCK_OFFSET);
}

#define _RET_IP_ ((unsigned long)__builtin_return_address(0))

// The native unlock is a byte store; a guest's paravirtual unlock is
// called through the table (the call site a code patcher would rewrite).
static __always_inline void queued_spin_unlock(struct qspinlock *lock)
{
	if (likely(pv_ops.lock.queued_spin_unlock == native_queued_spin_unlock))
		__atomic_store_n(&lock->locked, (u8)0, __ATOMIC_RELEASE);
	else
		pv_queued_spin_unlock(lock);
}

// One body per suffix, shared by every lock kind: acquiring goes
// interrupts, preemption, lock; releasing goes lock, interrupts,
// preemption. The entry points pass their own return address so that
// bottom-half enabling is charged to their caller.
template <auto acquire, typename L>
static __always_inline void lock_preempt(L *lock) __no_thread_safety_analysis
{
	preempt_disable();
	acquire(lock);
}

template <auto acquire, typename L>
static __always_inline void lock_irq(L *lock) __no_thread_safety_analysis
{
	local_irq_disable();
	preempt_disable();
	acquire(lock);
}

template <auto acquire, typename L>
static __always_inline unsigned long lock_irqsave(L *lock) __no_thread_safety_analysis
{
	unsigned long flags;
	local_irq_save(flags);
	preempt_disable();
	acquire(lock);
	return flags;
}

template <auto acquire, typename L>
static __always_inline void lock_bh(L *lock) __no_thread_safety_analysis
{
	bh_off();
	acquire(lock);
}

template <auto try_acquire, typename L>
static __always_inline int trylock_preempt(L *lock) __no_thread_safety_analysis
{
	preempt_disable();
	if (try_acquire(lock))
		return 1;
	preempt_enable();
	return 0;
}

template <auto release, typename L>
static __always_inline void unlock_preempt(L *lock) __no_thread_safety_analysis
{
	release(lock);
	preempt_enable();
}

template <auto release, typename L>
static __always_inline void unlock_irq(L *lock) __no_thread_safety_analysis
{
	release(lock);
	local_irq_enable();
	preempt_enable();
}

template <auto release, typename L>
static __always_inline void unlock_irqrestore(L *lock, unsigned long flags) __no_thread_safety_analysis
{
	release(lock);
	local_irq_restore(flags);
	preempt_enable();
}

template <auto release, typename L>
static __always_inline void unlock_bh(L *lock, unsigned long ip) __no_thread_safety_analysis
{
	release(lock);
	bh_on(ip);
}

extern "C" {

__lockfunc void _raw_spin_lock(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	lock_preempt<queued_spin_lock>(&lock->raw_lock);
}

__lockfunc void _raw_spin_lock_irq(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	lock_irq<queued_spin_lock>(&lock->raw_lock);
}

__lockfunc unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	return lock_irqsave<queued_spin_lock>(&lock->raw_lock);
}

__lockfunc void _raw_spin_lock_bh(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	lock_bh<queued_spin_lock>(&lock->raw_lock);
}

__lockfunc int _raw_spin_trylock(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	return trylock_preempt<queued_spin_trylock>(&lock->raw_lock);
}

__lockfunc int _raw_spin_trylock_bh(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	bh_off();
	if (queued_spin_trylock(&lock->raw_lock))
		return 1;
	bh_on(_RET_IP_);
	return 0;
}

__lockfunc void _raw_spin_unlock(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	unlock_preempt<queued_spin_unlock>(&lock->raw_lock);
}

__lockfunc void _raw_spin_unlock_irq(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	unlock_irq<queued_spin_unlock>(&lock->raw_lock);
}

__lockfunc void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags) __no_thread_safety_analysis
{
	unlock_irqrestore<queued_spin_unlock>(&lock->raw_lock, flags);
}

__lockfunc void _raw_spin_unlock_bh(raw_spinlock_t *lock) __no_thread_safety_analysis
{
	unlock_bh<queued_spin_unlock>(&lock->raw_lock, _RET_IP_);
}

} // extern "C"

// ---- reader-writer spinlocks ----

static __always_inline void queued_read_lock(struct qrwlock *lock)
{
	u32 cnts = (u32)atomic_fetch_add((int)_QR_BIAS, &lock->cnts);
	if (likely(!(cnts & _QW_WMASK)))
		return;
	queued_read_lock_slowpath(lock);
}

static __always_inline void queued_write_lock(struct qrwlock *lock)
{
	int cnts = 0;
	if (likely(atomic_try_cmpxchg(&lock->cnts, &cnts, (int)_QW_LOCKED)))
		return;
	queued_write_lock_slowpath(lock);
}

static __always_inline int queued_read_trylock(struct qrwlock *lock)
{
	u32 cnts = (u32)atomic_read(&lock->cnts);
	if (likely(!(cnts & _QW_WMASK))) {
		cnts = (u32)atomic_add_return((int)_QR_BIAS, &lock->cnts);
		if (likely(!(cnts & _QW_WMASK)))
			return 1;
		atomic_sub((int)_QR_BIAS, &lock->cnts);
	}
	return 0;
}

static __always_inline int queued_write_trylock(struct qrwlock *lock)
{
	int cnts = atomic_read(&lock->cnts);
	if (unlikely(cnts))
		return 0;
	return atomic_try_cmpxchg(&lock->cnts, &cnts, (int)_QW_LOCKED);
}

static __always_inline void queued_read_unlock(struct qrwlock *lock)
{
	__atomic_fetch_sub(&lock->cnts.counter, (int)_QR_BIAS, __ATOMIC_RELEASE);
}

static __always_inline void queued_write_unlock(struct qrwlock *lock)
{
	__atomic_store_n(&lock->wlocked, (u8)0, __ATOMIC_RELEASE);
}

extern "C" {

__lockfunc void _raw_read_lock(rwlock_t *lock) __no_thread_safety_analysis
{
	lock_preempt<queued_read_lock>(&lock->raw_lock);
}

__lockfunc void _raw_read_lock_irq(rwlock_t *lock) __no_thread_safety_analysis
{
	lock_irq<queued_read_lock>(&lock->raw_lock);
}

__lockfunc unsigned long _raw_read_lock_irqsave(rwlock_t *lock) __no_thread_safety_analysis
{
	return lock_irqsave<queued_read_lock>(&lock->raw_lock);
}

__lockfunc void _raw_read_lock_bh(rwlock_t *lock) __no_thread_safety_analysis
{
	lock_bh<queued_read_lock>(&lock->raw_lock);
}

__lockfunc void _raw_write_lock(rwlock_t *lock) __no_thread_safety_analysis
{
	lock_preempt<queued_write_lock>(&lock->raw_lock);
}

__lockfunc void _raw_write_lock_nested(rwlock_t *lock, int subclass) __no_thread_safety_analysis
{
	(void)subclass;
	lock_preempt<queued_write_lock>(&lock->raw_lock);
}

__lockfunc void _raw_write_lock_irq(rwlock_t *lock) __no_thread_safety_analysis
{
	lock_irq<queued_write_lock>(&lock->raw_lock);
}

__lockfunc unsigned long _raw_write_lock_irqsave(rwlock_t *lock) __no_thread_safety_analysis
{
	return lock_irqsave<queued_write_lock>(&lock->raw_lock);
}

__lockfunc void _raw_write_lock_bh(rwlock_t *lock) __no_thread_safety_analysis
{
	lock_bh<queued_write_lock>(&lock->raw_lock);
}

__lockfunc int _raw_read_trylock(rwlock_t *lock) __no_thread_safety_analysis
{
	return trylock_preempt<queued_read_trylock>(&lock->raw_lock);
}

__lockfunc int _raw_write_trylock(rwlock_t *lock) __no_thread_safety_analysis
{
	return trylock_preempt<queued_write_trylock>(&lock->raw_lock);
}

__lockfunc void _raw_read_unlock(rwlock_t *lock) __no_thread_safety_analysis
{
	unlock_preempt<queued_read_unlock>(&lock->raw_lock);
}

__lockfunc void _raw_read_unlock_irq(rwlock_t *lock) __no_thread_safety_analysis
{
	unlock_irq<queued_read_unlock>(&lock->raw_lock);
}

__lockfunc void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags) __no_thread_safety_analysis
{
	unlock_irqrestore<queued_read_unlock>(&lock->raw_lock, flags);
}

__lockfunc void _raw_read_unlock_bh(rwlock_t *lock) __no_thread_safety_analysis
{
	unlock_bh<queued_read_unlock>(&lock->raw_lock, _RET_IP_);
}

__lockfunc void _raw_write_unlock(rwlock_t *lock) __no_thread_safety_analysis
{
	unlock_preempt<queued_write_unlock>(&lock->raw_lock);
}

__lockfunc void _raw_write_unlock_irq(rwlock_t *lock) __no_thread_safety_analysis
{
	unlock_irq<queued_write_unlock>(&lock->raw_lock);
}

__lockfunc void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags) __no_thread_safety_analysis
{
	unlock_irqrestore<queued_write_unlock>(&lock->raw_lock, flags);
}

__lockfunc void _raw_write_unlock_bh(rwlock_t *lock) __no_thread_safety_analysis
{
	unlock_bh<queued_write_unlock>(&lock->raw_lock, _RET_IP_);
}

bool in_lock_functions(unsigned long addr)
{
	return addr >= (unsigned long)LOCK_TEXT_START && addr < (unsigned long)LOCK_TEXT_END;
}

} // extern "C"
