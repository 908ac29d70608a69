// Saturating reference counts. A live count is 1..INT_MAX; 0 means the
// object is gone; a negative value means a misuse was detected and the
// counter was pinned at REFCOUNT_SATURATED, which no operation below can
// bring back to 0: the object leaks instead of being freed while in use.
//
// Every update is one locked instruction on the 32-bit word (a full memory
// barrier). Misuse is reported out of line by refcount_warn_saturate().
#pragma once

// The C++ library configuration undefines min and max when it is first
// included; pulling it in before kernel.h keeps kernel.h's macros alive
// for every file that includes this header.
#include <type_traits>

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/kernel.h>
#include <orvek/types.h>

struct mutex;
struct spinlock;
typedef struct spinlock spinlock_t;

typedef struct refcount_struct {
	atomic_t refs;
} refcount_t;

#define REFCOUNT_INIT(n) {.refs = ATOMIC_INIT(n)}
#define REFCOUNT_MAX __INT_MAX__
// Half way down the negative range: racing increments and decrements after
// the report keep the value negative for a very long time.
#define REFCOUNT_SATURATED ((int)0xc0000000U)

enum refcount_saturation_type {
	REFCOUNT_ADD_NOT_ZERO_OVF,
	REFCOUNT_ADD_OVF,
	REFCOUNT_ADD_UAF,
	REFCOUNT_SUB_UAF,
	REFCOUNT_DEC_LEAK,
};

__BEGIN_DECLS
void refcount_warn_saturate(refcount_t *r, enum refcount_saturation_type t);
// The underflow report of the decrement-and-lock forms (once per boot).
void __refcount_report_underflow(void);
[[nodiscard]] bool refcount_dec_if_one(refcount_t *r);
[[nodiscard]] bool refcount_dec_not_one(refcount_t *r);
[[nodiscard]] bool refcount_dec_and_mutex_lock(refcount_t *r, struct mutex *lock);
[[nodiscard]] bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock);
[[nodiscard]] bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock,
						 unsigned long *flags);

// The same decrement-and-lock on a plain atomic_t, without saturation
// checks: 1 with the lock held when the value reached 0, else 0.
int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock);
int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags);
__END_DECLS

#define atomic_dec_and_lock(atomic, lock) _atomic_dec_and_lock(atomic, lock)
#define atomic_dec_and_lock_irqsave(atomic, lock, flags) _atomic_dec_and_lock_irqsave(atomic, lock, &(flags))

// Sums computed in unsigned arithmetic: the wrap into the negative range is
// exactly what the checks look for, and must not be undefined behaviour.
static __always_inline int __refcount_wrap_add(int a, int b)
{
	return (int)((unsigned int)a + (unsigned int)b);
}

static __always_inline void refcount_set(refcount_t *r, int n)
{
	atomic_set(&r->refs, n);
}

static __always_inline unsigned int refcount_read(const refcount_t *r)
{
	return (unsigned int)atomic_read(&r->refs);
}

static __always_inline bool __refcount_add_not_zero(int i, refcount_t *r, int *oldp)
{
	int old = atomic_read(&r->refs);

	do {
		if (!old)
			break;
	} while (!atomic_try_cmpxchg_relaxed(&r->refs, &old, __refcount_wrap_add(old, i)));

	if (oldp)
		*oldp = old;
	if (unlikely(old < 0 || __refcount_wrap_add(old, i) < 0))
		refcount_warn_saturate(r, REFCOUNT_ADD_NOT_ZERO_OVF);
	return old;
}

// Takes i references unless the count is 0; true when they were taken (a
// saturated counter stays saturated and still answers true).
[[nodiscard]] static __always_inline bool refcount_add_not_zero(int i, refcount_t *r)
{
	return __refcount_add_not_zero(i, r, NULL);
}

static __always_inline bool __refcount_inc_not_zero(refcount_t *r, int *oldp)
{
	return __refcount_add_not_zero(1, r, oldp);
}

[[nodiscard]] static __always_inline bool refcount_inc_not_zero(refcount_t *r)
{
	return __refcount_inc_not_zero(r, NULL);
}

static __always_inline void __refcount_add(int i, refcount_t *r, int *oldp)
{
	int old = atomic_fetch_add(i, &r->refs);

	if (oldp)
		*oldp = old;
	if (unlikely(!old))
		refcount_warn_saturate(r, REFCOUNT_ADD_UAF);
	else if (unlikely(old < 0 || __refcount_wrap_add(old, i) < 0))
		refcount_warn_saturate(r, REFCOUNT_ADD_OVF);
}

static __always_inline void refcount_add(int i, refcount_t *r)
{
	__refcount_add(i, r, NULL);
}

static __always_inline void __refcount_inc(refcount_t *r, int *oldp)
{
	__refcount_add(1, r, oldp);
}

static __always_inline void refcount_inc(refcount_t *r)
{
	__refcount_inc(r, NULL);
}

static __always_inline bool __refcount_sub_and_test(int i, refcount_t *r, int *oldp)
{
	int old = atomic_fetch_sub(i, &r->refs);

	if (oldp)
		*oldp = old;
	if (old == i)
		return true;
	if (unlikely(old < 0 || __refcount_wrap_add(old, -i) < 0))
		refcount_warn_saturate(r, REFCOUNT_SUB_UAF);
	return false;
}

// Drops i references; true when the count reached 0 and the caller must
// free the object.
[[nodiscard]] static __always_inline bool refcount_sub_and_test(int i, refcount_t *r)
{
	return __refcount_sub_and_test(i, r, NULL);
}

static __always_inline bool __refcount_dec_and_test(refcount_t *r, int *oldp)
{
	return __refcount_sub_and_test(1, r, oldp);
}

[[nodiscard]] static __always_inline bool refcount_dec_and_test(refcount_t *r)
{
	return __refcount_dec_and_test(r, NULL);
}

// Drops a reference the caller knows is not the last one.
static __always_inline void __refcount_dec(refcount_t *r, int *oldp)
{
	int old = atomic_fetch_sub(1, &r->refs);

	if (oldp)
		*oldp = old;
	if (unlikely(old <= 1))
		refcount_warn_saturate(r, REFCOUNT_DEC_LEAK);
}

static __always_inline void refcount_dec(refcount_t *r)
{
	__refcount_dec(r, NULL);
}
