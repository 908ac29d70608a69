// Atomic integers and memory barriers, built on the compiler's __atomic
// builtins (sequentially consistent unless the name says otherwise). On
// x86 these compile to locked instructions, the same code a hand-written
// version would use.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

typedef struct {
	int counter;
} atomic_t;

typedef struct {
	s64 counter;
} atomic64_t;

typedef struct {
	long counter;
} atomic_long_t;

#define ATOMIC_INIT(i) {(i)}
#define ATOMIC64_INIT(i) {(i)}
#define ATOMIC_LONG_INIT(i) {(i)}

#define smp_mb() __atomic_thread_fence(__ATOMIC_SEQ_CST)
#define smp_rmb() __atomic_thread_fence(__ATOMIC_ACQUIRE)
#define smp_wmb() __atomic_thread_fence(__ATOMIC_RELEASE)
#define smp_mb__before_atomic() barrier()
#define smp_mb__after_atomic() barrier()
#define smp_load_acquire(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#define smp_store_release(p, v) __atomic_store_n((p), (v), __ATOMIC_RELEASE)
#define smp_store_mb(var, value) __atomic_store_n(&(var), (value), __ATOMIC_SEQ_CST)

// Generic exchange forms on plain variables; cmpxchg returns the old value.
#define xchg(ptr, v) __atomic_exchange_n((ptr), (v), __ATOMIC_SEQ_CST)
#define cmpxchg(ptr, old, new_)                                                                    \
	({                                                                                         \
		__typeof__(*(ptr)) __old = (old);                                                  \
		__atomic_compare_exchange_n((ptr), &__old, (new_), false, __ATOMIC_SEQ_CST,          \
					    __ATOMIC_SEQ_CST);                                     \
		__old;                                                                             \
	})
#define try_cmpxchg(ptr, oldp, new_) \
	__atomic_compare_exchange_n((ptr), (oldp), (new_), false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)
#define cmpxchg_relaxed(ptr, old, new_)                                                            \
	({                                                                                         \
		__typeof__(*(ptr)) __old = (old);                                                  \
		__atomic_compare_exchange_n((ptr), &__old, (new_), false, __ATOMIC_RELAXED,          \
					    __ATOMIC_RELAXED);                                     \
		__old;                                                                             \
	})

// One family per width; the long family has the same operations.
#define ORVEK_ATOMIC_OPS(prefix, atype, itype)                                                     \
	static __always_inline itype prefix##_read(const atype *v)                                 \
	{                                                                                          \
		return __atomic_load_n(&v->counter, __ATOMIC_RELAXED);                             \
	}                                                                                          \
	static __always_inline itype prefix##_read_acquire(const atype *v)                         \
	{                                                                                          \
		return __atomic_load_n(&v->counter, __ATOMIC_ACQUIRE);                             \
	}                                                                                          \
	static __always_inline void prefix##_set(atype *v, itype i)                                \
	{                                                                                          \
		__atomic_store_n(&v->counter, i, __ATOMIC_RELAXED);                                \
	}                                                                                          \
	static __always_inline void prefix##_set_release(atype *v, itype i)                        \
	{                                                                                          \
		__atomic_store_n(&v->counter, i, __ATOMIC_RELEASE);                                \
	}                                                                                          \
	static __always_inline void prefix##_add(itype i, atype *v)                                \
	{                                                                                          \
		__atomic_fetch_add(&v->counter, i, __ATOMIC_SEQ_CST);                              \
	}                                                                                          \
	static __always_inline void prefix##_sub(itype i, atype *v)                                \
	{                                                                                          \
		__atomic_fetch_sub(&v->counter, i, __ATOMIC_SEQ_CST);                              \
	}                                                                                          \
	static __always_inline void prefix##_inc(atype *v)                                         \
	{                                                                                          \
		prefix##_add(1, v);                                                                \
	}                                                                                          \
	static __always_inline void prefix##_dec(atype *v)                                         \
	{                                                                                          \
		prefix##_sub(1, v);                                                                \
	}                                                                                          \
	static __always_inline itype prefix##_add_return(itype i, atype *v)                        \
	{                                                                                          \
		return __atomic_add_fetch(&v->counter, i, __ATOMIC_SEQ_CST);                       \
	}                                                                                          \
	static __always_inline itype prefix##_sub_return(itype i, atype *v)                        \
	{                                                                                          \
		return __atomic_sub_fetch(&v->counter, i, __ATOMIC_SEQ_CST);                       \
	}                                                                                          \
	static __always_inline itype prefix##_inc_return(atype *v)                                 \
	{                                                                                          \
		return prefix##_add_return(1, v);                                                  \
	}                                                                                          \
	static __always_inline itype prefix##_dec_return(atype *v)                                 \
	{                                                                                          \
		return prefix##_sub_return(1, v);                                                  \
	}                                                                                          \
	static __always_inline itype prefix##_fetch_add(itype i, atype *v)                         \
	{                                                                                          \
		return __atomic_fetch_add(&v->counter, i, __ATOMIC_SEQ_CST);                       \
	}                                                                                          \
	static __always_inline itype prefix##_fetch_sub(itype i, atype *v)                         \
	{                                                                                          \
		return __atomic_fetch_sub(&v->counter, i, __ATOMIC_SEQ_CST);                       \
	}                                                                                          \
	static __always_inline itype prefix##_fetch_inc(atype *v)                                  \
	{                                                                                          \
		return prefix##_fetch_add(1, v);                                                   \
	}                                                                                          \
	static __always_inline itype prefix##_fetch_dec(atype *v)                                  \
	{                                                                                          \
		return prefix##_fetch_sub(1, v);                                                   \
	}                                                                                          \
	static __always_inline itype prefix##_fetch_or(itype i, atype *v)                          \
	{                                                                                          \
		return __atomic_fetch_or(&v->counter, i, __ATOMIC_SEQ_CST);                        \
	}                                                                                          \
	static __always_inline itype prefix##_fetch_and(itype i, atype *v)                         \
	{                                                                                          \
		return __atomic_fetch_and(&v->counter, i, __ATOMIC_SEQ_CST);                       \
	}                                                                                          \
	static __always_inline itype prefix##_fetch_andnot(itype i, atype *v)                      \
	{                                                                                          \
		return __atomic_fetch_and(&v->counter, ~i, __ATOMIC_SEQ_CST);                      \
	}                                                                                          \
	static __always_inline void prefix##_or(itype i, atype *v)                                 \
	{                                                                                          \
		prefix##_fetch_or(i, v);                                                           \
	}                                                                                          \
	static __always_inline void prefix##_and(itype i, atype *v)                                \
	{                                                                                          \
		prefix##_fetch_and(i, v);                                                          \
	}                                                                                          \
	static __always_inline void prefix##_andnot(itype i, atype *v)                             \
	{                                                                                          \
		prefix##_fetch_andnot(i, v);                                                       \
	}                                                                                          \
	static __always_inline bool prefix##_sub_and_test(itype i, atype *v)                       \
	{                                                                                          \
		return prefix##_sub_return(i, v) == 0;                                             \
	}                                                                                          \
	static __always_inline bool prefix##_dec_and_test(atype *v)                                \
	{                                                                                          \
		return prefix##_sub_return(1, v) == 0;                                             \
	}                                                                                          \
	static __always_inline bool prefix##_inc_and_test(atype *v)                                \
	{                                                                                          \
		return prefix##_add_return(1, v) == 0;                                             \
	}                                                                                          \
	static __always_inline bool prefix##_add_negative(itype i, atype *v)                       \
	{                                                                                          \
		return prefix##_add_return(i, v) < 0;                                              \
	}                                                                                          \
	static __always_inline itype prefix##_xchg(atype *v, itype i)                              \
	{                                                                                          \
		return __atomic_exchange_n(&v->counter, i, __ATOMIC_SEQ_CST);                     \
	}                                                                                          \
	static __always_inline itype prefix##_cmpxchg(atype *v, itype old, itype new_)             \
	{                                                                                          \
		__atomic_compare_exchange_n(&v->counter, &old, new_, false, __ATOMIC_SEQ_CST,        \
					    __ATOMIC_SEQ_CST);                                     \
		return old;                                                                        \
	}                                                                                          \
	static __always_inline bool prefix##_try_cmpxchg(atype *v, itype *old, itype new_)         \
	{                                                                                          \
		return __atomic_compare_exchange_n(&v->counter, old, new_, false, __ATOMIC_SEQ_CST,  \
						   __ATOMIC_SEQ_CST);                              \
	}                                                                                          \
	static __always_inline bool prefix##_try_cmpxchg_relaxed(atype *v, itype *old, itype new_) \
	{                                                                                          \
		return __atomic_compare_exchange_n(&v->counter, old, new_, false, __ATOMIC_RELAXED,  \
						   __ATOMIC_RELAXED);                              \
	}                                                                                          \
	/* Adds i unless the value is u; returns whether it added. */                              \
	static __always_inline bool prefix##_add_unless(atype *v, itype i, itype u)                \
	{                                                                                          \
		itype c = prefix##_read(v), n;                                                     \
		do {                                                                               \
			if (c == u)                                                                \
				return false;                                                      \
			/* Wraps like the hardware add, without signed overflow. */                \
			__builtin_add_overflow(c, i, &n);                                          \
		} while (!prefix##_try_cmpxchg(v, &c, n));                                         \
		return true;                                                                       \
	}                                                                                          \
	static __always_inline bool prefix##_inc_not_zero(atype *v)                                \
	{                                                                                          \
		return prefix##_add_unless(v, 1, 0);                                               \
	}

ORVEK_ATOMIC_OPS(atomic, atomic_t, int)
ORVEK_ATOMIC_OPS(atomic64, atomic64_t, s64)
ORVEK_ATOMIC_OPS(atomic_long, atomic_long_t, long)
#undef ORVEK_ATOMIC_OPS
