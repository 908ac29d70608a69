// Paravirtual queued-spinlock slow path: a waiter spins a bounded time,
// then halts its vCPU (pv wait) and is kicked by the unlocker. The queue
// head that halts hashes (lock, node) and sets the locked byte to 3, which
// sends the unlocker to the hash table. Installed by hypervisor guest
// set-up, which calls __pv_init_lock_hash first.
#include <arch/paravirt.h>
#include <arch/processor.h>
#include <arch/qspinlock.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/init.h>
#include <orvek/memblock.h>
#include <orvek/spinlock.h>
#include <orvek/stackdump.h>
#include <orvek/trace/lock.h>

#include "mcs_spinlock.h"

enum vcpu_state : u8 {
	vcpu_running = 0,
	vcpu_halted,
	vcpu_hashed,
};

// Overlays struct qnode: the reserved words hold cpu and state.
struct pv_node {
	struct mcs_spinlock mcs;
	int cpu;
	u8 state;
};
static_assert(sizeof(struct pv_node) <= sizeof(struct qnode));

#define SPIN_THRESHOLD (1 << 15)
#define PV_PREV_CHECK_MASK 0xff

struct pv_hash_entry {
	struct qspinlock *lock;
	struct pv_node *node;
};
#define PV_HE_PER_LINE (64 / sizeof(struct pv_hash_entry))
#define PV_HE_MIN (256)

extern "C" {
// Written once at boot by __pv_init_lock_hash.
struct pv_hash_entry *pv_lock_hash;
unsigned int pv_lock_hash_bits;
// Set by "nopvspin": guest set-up then keeps the native slow path.
bool nopvspin;
}

static int __init parse_nopvspin(char *arg)
{
	(void)arg;
	nopvspin = true;
	return 0;
}
early_param("nopvspin", parse_nopvspin);

extern "C" void __init __pv_init_lock_hash(void)
{
	unsigned long pv_hash_size = 4 * (unsigned long)num_possible_cpus();
	if (pv_hash_size < PV_HE_MIN)
		pv_hash_size = PV_HE_MIN;
	if (pv_lock_hash)
		return;
	pv_lock_hash = (struct pv_hash_entry *)alloc_large_system_hash(
		"PV qspinlock", sizeof(struct pv_hash_entry), pv_hash_size, 0, HASH_EARLY | HASH_ZERO, &pv_lock_hash_bits,
		nullptr, pv_hash_size, pv_hash_size);
}

static inline unsigned long pv_hash_start(struct qspinlock *lock)
{
	unsigned long h = ((unsigned long)lock * 0x61c8864680b583ebUL) >> (64 - pv_lock_hash_bits);
	return h & ~(PV_HE_PER_LINE - 1);
}

// Only a waiting queue head is hashed, at most one entry per lock, and
// there are four entries per possible CPU: the table cannot fill up.
static struct qspinlock **pv_hash(struct qspinlock *lock, struct pv_node *node)
{
	unsigned long size = 1UL << pv_lock_hash_bits, start = pv_hash_start(lock);

	for (unsigned long i = 0; i < size; i++) {
		struct pv_hash_entry *he = &pv_lock_hash[(start + i) & (size - 1)];
		struct qspinlock *expected = nullptr;
		if (__atomic_compare_exchange_n(&he->lock, &expected, lock, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED)) {
			WRITE_ONCE(he->node, node);
			return &he->lock;
		}
	}
	BUG();
}

static struct pv_node *pv_unhash(struct qspinlock *lock)
{
	unsigned long size = 1UL << pv_lock_hash_bits, start = pv_hash_start(lock);

	for (unsigned long i = 0; i < size; i++) {
		struct pv_hash_entry *he = &pv_lock_hash[(start + i) & (size - 1)];
		if (READ_ONCE(he->lock) == lock) {
			struct pv_node *node = READ_ONCE(he->node);
			WRITE_ONCE(he->lock, (struct qspinlock *)nullptr);
			return node;
		}
	}
	BUG();
}

// A new arrival may take a free lock instead of queueing behind a halted
// head, until a pending waiter exists or the queue is empty.
static bool pv_hybrid_queued_unfair_trylock(struct qspinlock *lock)
{
	for (;;) {
		u32 val = (u32)atomic_read(&lock->val);
		if (!(val & _Q_LOCKED_PENDING_MASK)) {
			u8 expected = 0;
			if (__atomic_compare_exchange_n(&lock->locked, &expected, (u8)_Q_LOCKED_VAL, false,
							__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
				return true;
		}
		if (!(val & _Q_TAIL_MASK) || (val & _Q_PENDING_MASK))
			return false;
		cpu_relax();
	}
}

static bool trylock_clear_pending(struct qspinlock *lock)
{
	u16 expected = (u16)_Q_PENDING_VAL;
	return !READ_ONCE(lock->locked) &&
	       __atomic_compare_exchange_n(&lock->locked_pending, &expected, (u16)_Q_LOCKED_VAL, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

static void pv_init_node(struct mcs_spinlock *node)
{
	struct pv_node *pn = (struct pv_node *)node;
	pn->cpu = (int)smp_processor_id();
	pn->state = vcpu_running;
}

static bool pv_wait_early(struct pv_node *prev, int loop)
{
	if ((loop & PV_PREV_CHECK_MASK) != 0)
		return false;
	return READ_ONCE(prev->state) != vcpu_running;
}

// A queued node waits for its predecessor's hand-over, halting when the
// spin runs out.
static void pv_wait_node(struct mcs_spinlock *node, struct mcs_spinlock *prev)
{
	struct pv_node *pn = (struct pv_node *)node, *pp = (struct pv_node *)prev;

	for (;;) {
		for (int loop = SPIN_THRESHOLD; loop; loop--) {
			if (__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
				return;
			if (pv_wait_early(pp, loop))
				break;
			cpu_relax();
		}
		// Either we see locked set or the hand-over sees us halted
		// and hashes us, for the unlock to kick.
		__atomic_store_n(&pn->state, (u8)vcpu_halted, __ATOMIC_SEQ_CST);
		if (!READ_ONCE(node->locked))
			pv_wait(&pn->state, vcpu_halted);
		u8 expected = vcpu_halted;
		__atomic_compare_exchange_n(&pn->state, &expected, (u8)vcpu_running, false, __ATOMIC_SEQ_CST,
					    __ATOMIC_RELAXED);
		if (__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			return;
	}
}

// The new head was found halted at hand-over: hash it and mark the lock,
// so the unlock kicks it instead of this CPU now.
static void pv_kick_node(struct qspinlock *lock, struct mcs_spinlock *node)
{
	struct pv_node *pn = (struct pv_node *)node;
	u8 expected = vcpu_halted;

	if (!__atomic_compare_exchange_n(&pn->state, &expected, (u8)vcpu_hashed, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED))
		return;
	WRITE_ONCE(lock->locked, (u8)_Q_SLOW_VAL);
	(void)pv_hash(lock, pn);
}

// The queue head spins for the lock, then hashes itself, sets the locked
// byte to 3 and halts. Returns the lock word with the lock taken.
static u32 pv_wait_head_or_lock(struct qspinlock *lock, struct mcs_spinlock *node)
{
	struct pv_node *pn = (struct pv_node *)node;
	struct qspinlock **lp = nullptr;

	// Our predecessor hashed us already.
	if (READ_ONCE(pn->state) == vcpu_hashed)
		lp = (struct qspinlock **)1;

	for (;;) {
		WRITE_ONCE(pn->state, (u8)vcpu_running);
		WRITE_ONCE(lock->pending, (u8)1);
		for (int loop = SPIN_THRESHOLD; loop; loop--) {
			if (trylock_clear_pending(lock))
				goto gotlock;
			cpu_relax();
		}
		WRITE_ONCE(lock->pending, (u8)0);

		if (!lp) {
			lp = pv_hash(lock, pn);
			// Exactly one of: we find the lock free, or the unlocker
			// sees 3.
			if (__atomic_exchange_n(&lock->locked, (u8)_Q_SLOW_VAL, __ATOMIC_SEQ_CST) == 0) {
				WRITE_ONCE(lock->locked, (u8)_Q_LOCKED_VAL);
				WRITE_ONCE(*lp, (struct qspinlock *)nullptr);
				goto gotlock;
			}
		}
		WRITE_ONCE(pn->state, (u8)vcpu_hashed);
		pv_wait(&lock->locked, _Q_SLOW_VAL);
	}
gotlock:
	return (u32)atomic_read(&lock->val) | _Q_LOCKED_VAL;
}

extern "C" __lockfunc void __pv_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	struct mcs_spinlock *prev, *next, *node;
	u32 old, tail;
	int idx;
	(void)val;

	node = this_cpu_ptr(&qnodes[0].mcs);
	idx = node->count++;
	tail = encode_tail((int)smp_processor_id(), idx);
	trace_contention_begin(lock, LCB_F_SPIN);

	if (unlikely(idx >= MAX_NODES)) {
		for (;;) {
			if (!(atomic_read(&lock->val) & _Q_LOCKED_PENDING_MASK)) {
				u8 expected = 0;
				if (__atomic_compare_exchange_n(&lock->locked, &expected, (u8)_Q_LOCKED_VAL, false,
								__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
					goto release;
			}
			cpu_relax();
		}
	}

	node = this_cpu_ptr(&qnodes[idx].mcs);
	barrier();
	node->locked = 0;
	node->next = nullptr;
	pv_init_node(node);

	if (pv_hybrid_queued_unfair_trylock(lock))
		goto release;

	old = (u32)__atomic_exchange_n(&lock->tail, (u16)(tail >> _Q_TAIL_IDX_OFFSET), __ATOMIC_RELEASE)
	      << _Q_TAIL_IDX_OFFSET;
	next = nullptr;
	if (old & _Q_TAIL_MASK) {
		prev = decode_tail(old);
		WRITE_ONCE(prev->next, node);
		pv_wait_node(node, prev);
		while (!__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			cpu_relax();
		next = READ_ONCE(node->next);
		if (next)
			__builtin_prefetch(next, 1);
	}

	val = pv_wait_head_or_lock(lock, node);

	if ((val & _Q_TAIL_MASK) == tail) {
		int v = (int)val;
		if (atomic_try_cmpxchg_relaxed(&lock->val, &v, (int)_Q_LOCKED_VAL))
			goto release;
	}
	WRITE_ONCE(lock->locked, (u8)_Q_LOCKED_VAL);

	while (!(next = READ_ONCE(node->next)))
		cpu_relax();
	__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);
	pv_kick_node(lock, next);

release:
	trace_contention_end(lock, 0);
	__this_cpu_dec(qnodes[0].mcs.count);
}

extern "C" __lockfunc void __pv_queued_spin_unlock_slowpath(struct qspinlock *lock, u8 locked)
{
	struct pv_node *node;

	if (unlikely(locked != _Q_SLOW_VAL)) {
		if (!debug_locks_silent)
			WARN(1, "pvqspinlock: lock 0x%lx has corrupted value 0x%x!\n", (unsigned long)lock,
			     (unsigned int)atomic_read(&lock->val));
		return;
	}
	// Free the entry before the lock, so a new waiter can reuse it.
	node = pv_unhash(lock);
	__atomic_store_n(&lock->locked, (u8)0, __ATOMIC_RELEASE);
	pv_kick(node->cpu);
}

extern "C" __lockfunc void __pv_queued_spin_unlock(struct qspinlock *lock)
{
	u8 expected = _Q_LOCKED_VAL;
	if (likely(__atomic_compare_exchange_n(&lock->locked, &expected, (u8)0, false, __ATOMIC_RELEASE,
					       __ATOMIC_RELAXED)))
		return;
	__pv_queued_spin_unlock_slowpath(lock, expected);
}
