// Optimistic spin queue: serialises the CPUs that spin on a sleeping
// lock's owner, each on its own per-CPU node, so only one spins on the
// lock word.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>

struct optimistic_spin_queue {
	atomic_t tail;	// CPU number plus 1 of the last queued spinner, 0 empty
};

#define OSQ_UNLOCKED_VAL 0
#define OSQ_LOCK_UNLOCKED {ATOMIC_INIT(OSQ_UNLOCKED_VAL)}

struct optimistic_spin_node {
	struct optimistic_spin_node *next, *prev;
	int locked;  // 1 once this node owns the queue
	int cpu;     // its CPU number plus 1
};

static inline void osq_lock_init(struct optimistic_spin_queue *lock)
{
	atomic_set(&lock->tail, OSQ_UNLOCKED_VAL);
}

static inline bool osq_is_locked(struct optimistic_spin_queue *lock)
{
	return atomic_read(&lock->tail) != OSQ_UNLOCKED_VAL;
}

__BEGIN_DECLS
// Called with preemption disabled; true when this CPU owns the queue,
// false when it gave up (a reschedule is due or its predecessor's vCPU is
// preempted).
bool osq_lock(struct optimistic_spin_queue *lock);
void osq_unlock(struct optimistic_spin_queue *lock);
__END_DECLS
