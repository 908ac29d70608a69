// Internal helpers shared by tree RCU, SRCU, the tasks flavours and
// rcu_sync: the grace-period sequence arithmetic and callback invocation.
//
// A grace-period sequence number is an unsigned long whose low two bits
// are the phase (0 idle, nonzero a grace period in progress) and whose
// upper bits count grace periods. Every ordering test is done on the
// signed difference of two values, so the counters may wrap.
#pragma once

#include <orvek/atomic.h>
#include <orvek/bug.h>
#include <orvek/compiler.h>
#include <orvek/kernel.h>
#include <orvek/types.h>

#define RCU_SEQ_CTR_SHIFT 2
#define RCU_SEQ_STATE_MASK ((1UL << RCU_SEQ_CTR_SHIFT) - 1)

// Wrap-safe comparisons of sequence values.
#define ULONG_CMP_GE(a, b) (ULONG_MAX / 2 >= (unsigned long)(a) - (unsigned long)(b))
#define ULONG_CMP_LT(a, b) (ULONG_MAX / 2 < (unsigned long)(a) - (unsigned long)(b))

// Every counter starts 300 grace periods before the wrap through zero, so
// that wrap bugs show up early in every boot.
#define RCU_SEQ_INITIAL ((unsigned long)(0 - 300UL) << RCU_SEQ_CTR_SHIFT)

static inline unsigned long rcu_seq_ctr(unsigned long s)
{
	return s >> RCU_SEQ_CTR_SHIFT;
}

static inline int rcu_seq_state(unsigned long s)
{
	return (int)(s & RCU_SEQ_STATE_MASK);
}

static inline void rcu_seq_set_state(unsigned long *sp, int newstate)
{
	WRITE_ONCE(*sp, (*sp & ~RCU_SEQ_STATE_MASK) + (unsigned long)newstate);
}

static inline void rcu_seq_start(unsigned long *sp)
{
	WRITE_ONCE(*sp, *sp + 1);
	smp_mb();
	WARN_ON_ONCE(rcu_seq_state(*sp) != 1);
}

static inline unsigned long rcu_seq_endval(unsigned long *sp)
{
	return (*sp | RCU_SEQ_STATE_MASK) + 1;
}

static inline void rcu_seq_end(unsigned long *sp)
{
	smp_mb();
	WARN_ON_ONCE(!rcu_seq_state(*sp));
	WRITE_ONCE(*sp, rcu_seq_endval(sp));
}

// The smallest value at which a full grace period beginning after now
// has ended.
static inline unsigned long rcu_seq_snap(unsigned long *sp)
{
	unsigned long s = (READ_ONCE(*sp) + 2 * RCU_SEQ_STATE_MASK + 1) & ~RCU_SEQ_STATE_MASK;

	smp_mb();
	return s;
}

static inline unsigned long rcu_seq_current(unsigned long *sp)
{
	return READ_ONCE(*sp);
}

static inline bool rcu_seq_started(unsigned long *sp, unsigned long s)
{
	return ULONG_CMP_LT((s - 1) & ~RCU_SEQ_STATE_MASK, READ_ONCE(*sp));
}

static inline bool rcu_seq_done(unsigned long *sp, unsigned long s)
{
	return ULONG_CMP_GE(READ_ONCE(*sp), s);
}

// Like rcu_seq_done, but a snapshot far ahead of the counter (one taken
// before the counter wrapped past it) also counts as done: only values 1
// to 7 below s, the span of one pending snapshot, are not.
static inline bool rcu_seq_done_exact(unsigned long *sp, unsigned long s)
{
	unsigned long cur = READ_ONCE(*sp);

	return ULONG_CMP_GE(cur, s) || ULONG_CMP_LT(cur, s - (2 * RCU_SEQ_STATE_MASK + 1));
}

static inline bool rcu_seq_completed_gp(unsigned long old, unsigned long new_)
{
	return ULONG_CMP_LT(old, new_ & ~RCU_SEQ_STATE_MASK);
}

static inline bool rcu_seq_new_gp(unsigned long old, unsigned long new_)
{
	return ULONG_CMP_LT((old + RCU_SEQ_STATE_MASK) & ~RCU_SEQ_STATE_MASK, new_);
}

// The number of grace periods between two sequence values, rounded up.
static inline unsigned long rcu_seq_diff(unsigned long new_, unsigned long old)
{
	unsigned long rnd_diff;

	if (old == new_)
		return 0;
	rnd_diff = (new_ & ~RCU_SEQ_STATE_MASK) - ((old & ~RCU_SEQ_STATE_MASK) + 1 + RCU_SEQ_STATE_MASK);
	if (ULONG_CMP_GE(RCU_SEQ_STATE_MASK, rnd_diff))
		return 1;
	return ULONG_CMP_GE(new_, old) ? (rnd_diff >> RCU_SEQ_CTR_SHIFT) + 2 : 0;
}

struct rcu_head;

__BEGIN_DECLS
// Calls rhp's function the way every flavour invokes a callback. A head
// whose function reads NULL is reported (with the allocator's description
// of the object that holds it) and skipped: calling it would jump to
// address 0. Returns false for such a head. Either way the caller counts
// the head as invoked, so lengths and barrier counts stay right.
bool rcu_invoke_callback(struct rcu_head *rhp);
__END_DECLS
