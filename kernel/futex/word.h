// Pure arithmetic on futex words and arguments: the wake-op encoding, the
// values a priority-inheritance word takes on lock, hand-over, owner fix-up
// and owner death, and the timeout check. No locking, no user access: the
// callers read and exchange the words; these only say what to write.
#pragma once

#include <stdint.h>
#include <uapi/orvek/errno.h>
#include <uapi/orvek/futex.h>

struct futex_op_desc {
	int op;	     // FUTEX_OP_SET..FUTEX_OP_XOR
	int cmp;     // FUTEX_OP_CMP_*, checked only after the operation ran
	int oparg;   // the operand (already shifted when the flag was set)
	int cmparg;
	bool shift_out_of_range;  // the shift count was outside 0..31
	int raw_shift;		  // the shift count as given, for the warning
};

static inline int futex_sign_extend12(uint32_t v)
{
	return (int)(v << 20) >> 20;
}

// Splits the 32-bit wake-op word; -ENOSYS for an unknown operation. A
// shift count outside 0..31 keeps only its low five bits, so that a
// negative count never becomes a negative shift.
static inline int futex_op_decode(uint32_t encoded, struct futex_op_desc *d)
{
	unsigned int op = (encoded >> 28) & 7;
	d->cmp = (int)((encoded >> 24) & 15);
	d->oparg = futex_sign_extend12(encoded >> 12);
	d->cmparg = futex_sign_extend12(encoded);
	d->shift_out_of_range = false;
	d->raw_shift = d->oparg;
	if (encoded & (1u << 31)) {
		if (d->oparg < 0 || d->oparg > 31) {
			d->shift_out_of_range = true;
			d->oparg &= 31;
		}
		d->oparg = (int)(1u << d->oparg);
	}
	if (op > FUTEX_OP_XOR)
		return -ENOSYS;
	d->op = (int)op;
	return 0;
}

// The word's new value after applying d to old.
static inline uint32_t futex_op_apply(const struct futex_op_desc *d, uint32_t old)
{
	uint32_t arg = (uint32_t)d->oparg;
	switch (d->op) {
	case FUTEX_OP_SET: return arg;
	case FUTEX_OP_ADD: return old + arg;
	case FUTEX_OP_OR: return old | arg;
	case FUTEX_OP_ANDN: return old & ~arg;
	default: return old ^ arg;
	}
}

// 1 or 0 as the old value compares with cmparg (signed), -ENOSYS for an
// unknown comparison.
static inline int futex_op_compare(const struct futex_op_desc *d, uint32_t old)
{
	int v = (int)old;
	switch (d->cmp) {
	case FUTEX_OP_CMP_EQ: return v == d->cmparg;
	case FUTEX_OP_CMP_NE: return v != d->cmparg;
	case FUTEX_OP_CMP_LT: return v < d->cmparg;
	case FUTEX_OP_CMP_LE: return v <= d->cmparg;
	case FUTEX_OP_CMP_GT: return v > d->cmparg;
	case FUTEX_OP_CMP_GE: return v >= d->cmparg;
	default: return -ENOSYS;
	}
}

// A free word taken by vpid: the owner-died mark stays with the word.
static inline uint32_t futex_pi_lock_value(uint32_t uval, uint32_t vpid, bool set_waiters)
{
	return (uval & FUTEX_OWNER_DIED) | vpid | (set_waiters ? FUTEX_WAITERS : 0);
}

// Unlock with waiters hands the word to the top waiter; a recovered
// owner-died state ends with the hand-over.
static inline uint32_t futex_pi_handover_value(uint32_t new_tid)
{
	return FUTEX_WAITERS | new_tid;
}

// What a failed hand-over exchange means: a waiter that only set the
// waiters bit meanwhile makes it worth retrying, anything else is a word
// user space broke.
static inline int futex_pi_handover_race(uint32_t expected, uint32_t found)
{
	if (found == expected)
		return 0;
	return (found & FUTEX_TID_MASK) == (expected & FUTEX_TID_MASK) ? -EAGAIN : -EINVAL;
}

// The word after the kernel moved ownership to new_tid; owner_died when
// the state's previous owner is gone. A concurrently set owner-died bit
// in the word is kept.
static inline uint32_t futex_pi_fixup_value(uint32_t uval, uint32_t new_tid, bool owner_died)
{
	return (uval & FUTEX_OWNER_DIED) | new_tid | FUTEX_WAITERS | (owner_died ? FUTEX_OWNER_DIED : 0);
}

// The word of a robust futex whose owner died: no owner, waiters kept.
static inline uint32_t futex_death_value(uint32_t uval)
{
	return (uval & FUTEX_WAITERS) | FUTEX_OWNER_DIED;
}

// A dying thread that does not own a non-PI pending futex may have freed
// it in user space without waking anyone: wake one waiter then.
static inline bool futex_death_wakes_pending(uint32_t uval)
{
	return !(uval & FUTEX_TID_MASK) || !(uval & FUTEX_WAITERS);
}

// A timeout record: seconds not negative, nanoseconds 0..999,999,999.
static inline bool futex_timespec_valid(int64_t sec, int64_t nsec)
{
	return sec >= 0 && nsec >= 0 && nsec < 1000000000;
}
