// Optimistic spin queue. Runs with preemption disabled; each CPU has one
// node, because a CPU spins for at most one sleeping lock at a time.
#include <arch/paravirt.h>
#include <arch/processor.h>
#include <orvek/osq_lock.h>
#include <orvek/percpu.h>
#include <orvek/sched.h>
#include <orvek/smp.h>

static DEFINE_PER_CPU_ALIGNED(struct optimistic_spin_node, osq_node);

static inline int encode_cpu(unsigned int cpu)
{
	return (int)cpu + 1;
}

static inline struct optimistic_spin_node *decode_cpu(int encoded)
{
	return per_cpu_ptr(&osq_node, (unsigned int)(encoded - 1));
}

// Finds this node's successor, or makes prev (or nobody) the tail when
// this node is the last. Returns the successor, or null when it reset
// the tail.
static struct optimistic_spin_node *osq_wait_next(struct optimistic_spin_queue *lock,
						  struct optimistic_spin_node *node, int prev_cpu)
{
	int curr = node->cpu;

	for (;;) {
		int old = curr;
		if (atomic_read(&lock->tail) == curr && atomic_try_cmpxchg(&lock->tail, &old, prev_cpu))
			return nullptr;
		if (READ_ONCE(node->next)) {
			struct optimistic_spin_node *next = xchg(&node->next, (struct optimistic_spin_node *)nullptr);
			if (next)
				return next;
		}
		cpu_relax();
	}
}

extern "C" bool osq_lock(struct optimistic_spin_queue *lock)
{
	struct optimistic_spin_node *node = this_cpu_ptr(&osq_node);
	struct optimistic_spin_node *prev, *next;
	int curr = encode_cpu(smp_processor_id());
	int old;

	node->locked = 0;
	node->next = nullptr;
	node->cpu = curr;

	old = atomic_xchg(&lock->tail, curr);
	if (old == OSQ_UNLOCKED_VAL)
		return true;

	prev = decode_cpu(old);
	node->prev = prev;
	smp_wmb();
	WRITE_ONCE(prev->next, node);

	for (;;) {
		if (smp_load_acquire(&node->locked))
			return true;
		if (need_resched() || pv_vcpu_is_preempted(READ_ONCE(node->prev)->cpu - 1))
			break;
		cpu_relax();
	}

	// Unqueue. A: unlink from prev, unless it is handing us the queue.
	for (;;) {
		if (READ_ONCE(prev->next) == node) {
			struct optimistic_spin_node *expected = node;
			if (__atomic_compare_exchange_n(&prev->next, &expected, (struct optimistic_spin_node *)nullptr,
							false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
				break;
		}
		if (smp_load_acquire(&node->locked))
			return true;
		cpu_relax();
		prev = READ_ONCE(node->prev);
	}

	// B: find our successor or become nobody's predecessor.
	next = osq_wait_next(lock, node, prev->cpu);
	if (!next)
		return false;

	// C: link prev and next around us.
	WRITE_ONCE(next->prev, prev);
	WRITE_ONCE(prev->next, next);
	return false;
}

extern "C" void osq_unlock(struct optimistic_spin_queue *lock)
{
	struct optimistic_spin_node *node, *next;
	int curr = encode_cpu(smp_processor_id());
	int old = curr;

	if (likely(__atomic_compare_exchange_n(&lock->tail.counter, &old, OSQ_UNLOCKED_VAL, false, __ATOMIC_RELEASE,
					       __ATOMIC_RELAXED)))
		return;

	node = this_cpu_ptr(&osq_node);
	next = xchg(&node->next, (struct optimistic_spin_node *)nullptr);
	if (next) {
		smp_store_release(&next->locked, 1);
		return;
	}
	next = osq_wait_next(lock, node, OSQ_UNLOCKED_VAL);
	if (next)
		smp_store_release(&next->locked, 1);
}
