// Queued spinlock slow path. Runs with preemption disabled (and with the
// interrupt state the entry point left), on the caller's CPU; a nested
// context (softirq, hard interrupt, NMI) that arrives while this CPU is
// queued uses the next of its nodes.
#include <arch/paravirt.h>
#include <arch/processor.h>
#include <arch/qspinlock.h>
#include <orvek/spinlock.h>
#include <orvek/trace/lock.h>

#include "mcs_spinlock.h"

DEFINE_PER_CPU_ALIGNED(struct qnode, qnodes[MAX_NODES]);

// Reads *ptr with acquire ordering until cond(value) holds; returns it.
#define smp_cond_load_acquire(ptr, cond_expr)                          \
	({                                                             \
		__typeof__(*(ptr)) VAL;                                \
		for (;;) {                                             \
			VAL = __atomic_load_n((ptr), __ATOMIC_ACQUIRE); \
			if (cond_expr)                                 \
				break;                                 \
			cpu_relax();                                   \
		}                                                      \
		VAL;                                                   \
	})
#define smp_cond_load_relaxed(ptr, cond_expr)                          \
	({                                                             \
		__typeof__(*(ptr)) VAL;                                \
		for (;;) {                                             \
			VAL = __atomic_load_n((ptr), __ATOMIC_RELAXED); \
			if (cond_expr)                                 \
				break;                                 \
			cpu_relax();                                   \
		}                                                      \
		VAL;                                                   \
	})

static __always_inline u32 word(struct qspinlock *lock)
{
	return (u32)atomic_read(&lock->val);
}

// Only the pending waiter writes these bytes, so plain stores suffice.
static __always_inline void clear_pending(struct qspinlock *lock)
{
	WRITE_ONCE(lock->pending, 0);
}
static __always_inline void clear_pending_set_locked(struct qspinlock *lock)
{
	WRITE_ONCE(lock->locked_pending, (u16)_Q_LOCKED_VAL);
}
static __always_inline void set_locked(struct qspinlock *lock)
{
	WRITE_ONCE(lock->locked, (u8)_Q_LOCKED_VAL);
}

// Publishes this CPU as the queue tail; the node must be initialised
// before, hence the release ordering.
static __always_inline u32 xchg_tail(struct qspinlock *lock, u32 tail)
{
	return (u32)__atomic_exchange_n(&lock->tail, (u16)(tail >> _Q_TAIL_IDX_OFFSET), __ATOMIC_RELEASE)
	       << _Q_TAIL_IDX_OFFSET;
}

// Sets the pending bit; returns the old pending bit with the current
// locked byte and tail.
static __always_inline u32 queued_fetch_set_pending_acquire(struct qspinlock *lock)
{
	u32 val = (__atomic_fetch_or((u32 *)&lock->val.counter, _Q_PENDING_VAL, __ATOMIC_ACQUIRE) & _Q_PENDING_VAL);
	return val | (word(lock) & ~_Q_PENDING_MASK);
}

static __always_inline void prefetchw(const void *p)
{
	__builtin_prefetch(p, 1);
}

// Guests without paravirtual spinlocks: a queue would hand the lock to a
// waiter whose vCPU may not run; an unfair test-and-set does not.
static __always_inline bool virt_spin_lock(struct qspinlock *lock)
{
	if (!static_branch_likely(&virt_spin_lock_key))
		return false;
	for (;;) {
		int val = atomic_read(&lock->val);
		if (val) {
			cpu_relax();
			continue;
		}
		if (atomic_try_cmpxchg(&lock->val, &val, (int)_Q_LOCKED_VAL))
			return true;
	}
}

extern "C" __lockfunc void native_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	struct mcs_spinlock *prev, *next, *node;
	u32 old, tail;
	int idx;

	if (virt_spin_lock(lock))
		return;

	// A pending waiter is about to take the lock; wait a bounded time
	// for that rather than queue behind a transient state.
	if (val == _Q_PENDING_VAL) {
		int cnt = 512;
		while ((val = word(lock)) == _Q_PENDING_VAL && cnt--)
			cpu_relax();
	}

	if (val & ~_Q_LOCKED_MASK)
		goto queue;

	val = queued_fetch_set_pending_acquire(lock);
	if (unlikely(val & ~_Q_LOCKED_MASK)) {
		// Someone else pends or queues: undo our pending bit unless it
		// was theirs.
		if (!(val & _Q_PENDING_MASK))
			clear_pending(lock);
		goto queue;
	}

	// We own the pending bit: wait for the holder, then take over.
	if (val & _Q_LOCKED_MASK)
		smp_cond_load_acquire(&lock->locked, !VAL);
	clear_pending_set_locked(lock);
	return;

queue:
	node = this_cpu_ptr(&qnodes[0].mcs);
	idx = node->count++;
	tail = encode_tail((int)smp_processor_id(), idx);
	trace_contention_begin(lock, LCB_F_SPIN);

	// Deeper nesting than there are nodes (an NMI inside all of them):
	// spin without a node.
	if (unlikely(idx >= MAX_NODES)) {
		while (!queued_spin_trylock(lock))
			cpu_relax();
		goto release;
	}

	node = this_cpu_ptr(&qnodes[idx].mcs);
	barrier();
	node->locked = 0;
	node->next = nullptr;

	if (queued_spin_trylock(lock))
		goto release;

	old = xchg_tail(lock, tail);
	next = nullptr;

	if (old & _Q_TAIL_MASK) {
		prev = decode_tail(old);
		WRITE_ONCE(prev->next, node);
		smp_cond_load_acquire(&node->locked, VAL);
		next = READ_ONCE(node->next);
		if (next)
			prefetchw(next);
	}

	// Queue head: wait for the holder and the pending waiter to leave.
	val = smp_cond_load_acquire((u32 *)&lock->val.counter, !(VAL & _Q_LOCKED_PENDING_MASK));

	// Nobody queued behind us: take the lock and clear the tail at once.
	if ((val & _Q_TAIL_MASK) == tail) {
		int v = (int)val;
		if (atomic_try_cmpxchg_relaxed(&lock->val, &v, (int)_Q_LOCKED_VAL))
			goto release;
	}

	// A successor exists or is arriving: take the lock, then make it head.
	set_locked(lock);
	if (!next)
		next = smp_cond_load_relaxed(&node->next, VAL);
	__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);

release:
	trace_contention_end(lock, 0);
	__this_cpu_dec(qnodes[0].mcs.count);
}

extern "C" __lockfunc void native_queued_spin_unlock(struct qspinlock *lock)
{
	__atomic_store_n(&lock->locked, (u8)0, __ATOMIC_RELEASE);
}

extern "C" __lockfunc void queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	pv_queued_spin_lock_slowpath(lock, val);
}
