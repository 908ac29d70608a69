// Reader-writer spinlock slow paths. Contended lockers of both kinds
// queue on wait_lock in FIFO order; only its holder sets the writer byte
// or the waiting flag here, so at most one writer waits at a time.
#include <arch/paravirt.h>
#include <arch/processor.h>
#include <orvek/preempt.h>
#include <orvek/spinlock.h>
#include <orvek/trace/lock.h>

static __always_inline void wait_for_no_writer(struct qrwlock *lock)
{
	while (__atomic_load_n(&lock->wlocked, __ATOMIC_ACQUIRE))
		cpu_relax();
}

static __always_inline void wait_lock_release(struct qrwlock *lock)
{
	if (likely(pv_ops.lock.queued_spin_unlock == native_queued_spin_unlock))
		__atomic_store_n(&lock->wait_lock.locked, (u8)0, __ATOMIC_RELEASE);
	else
		pv_queued_spin_unlock(&lock->wait_lock);
}

extern "C" __lockfunc void queued_read_lock_slowpath(struct qrwlock *lock)
{
	// An interrupt handler may need the read lock its interrupted task
	// holds; queueing behind a waiting writer would deadlock it. Keep
	// the bias and wait only for an active writer.
	if (unlikely(in_interrupt())) {
		wait_for_no_writer(lock);
		return;
	}
	atomic_sub((int)_QR_BIAS, &lock->cnts);

	trace_contention_begin(lock, LCB_F_SPIN | LCB_F_READ);
	queued_spin_lock(&lock->wait_lock);
	atomic_add((int)_QR_BIAS, &lock->cnts);
	wait_for_no_writer(lock);
	wait_lock_release(lock);
	trace_contention_end(lock, 0);
}

extern "C" __lockfunc void queued_write_lock_slowpath(struct qrwlock *lock)
{
	int cnts;

	trace_contention_begin(lock, LCB_F_SPIN | LCB_F_WRITE);
	queued_spin_lock(&lock->wait_lock);

	cnts = 0;
	if (!atomic_read(&lock->cnts) && atomic_try_cmpxchg(&lock->cnts, &cnts, (int)_QW_LOCKED))
		goto unlock;

	// New readers now fail their fast path and queue behind us.
	atomic_or((int)_QW_WAITING, &lock->cnts);
	do {
		while ((u32)atomic_read_acquire(&lock->cnts) != _QW_WAITING)
			cpu_relax();
		cnts = (int)_QW_WAITING;
	} while (!atomic_try_cmpxchg(&lock->cnts, &cnts, (int)_QW_LOCKED));
unlock:
	wait_lock_release(lock);
	trace_contention_end(lock, 0);
}
