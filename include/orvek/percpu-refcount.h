// Per-CPU reference counts, for objects referenced very often from every
// processor and killed rarely. While live, a get or put touches only this
// processor's counter. Killing the reference (or forcing atomic mode)
// switches it, after an RCU grace period, to one shared atomic counter;
// from then on the put that brings that counter to zero calls release.
//
// In per-CPU mode the shared counter carries a bias of 2^63 so that puts
// reaching it during a switch cannot bring it to zero before the per-CPU
// counts are folded in. Individual per-CPU counters may wrap; only their
// sum means anything.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/percpu.h>
#include <orvek/rcupdate.h>
#include <orvek/types.h>

struct percpu_ref;
typedef void(percpu_ref_func_t)(struct percpu_ref *);

// Flag bits in the low bits of percpu_count_ptr.
enum {
	__PERCPU_REF_ATOMIC = 1LU << 0, // the shared counter is authoritative
	__PERCPU_REF_DEAD = 1LU << 1,   // killed
	__PERCPU_REF_ATOMIC_DEAD = __PERCPU_REF_ATOMIC | __PERCPU_REF_DEAD,
	__PERCPU_REF_FLAG_BITS = 2,
};

// Flags of percpu_ref_init.
enum {
	PERCPU_REF_INIT_ATOMIC = 1 << 0,  // start in atomic mode
	PERCPU_REF_INIT_DEAD = 1 << 1,    // start killed, count 0
	PERCPU_REF_ALLOW_REINIT = 1 << 2, // may return to per-CPU mode
};

struct percpu_ref_data {
	atomic_long_t count;
	percpu_ref_func_t *release;
	// Non-NULL exactly while a switch to atomic mode is in flight.
	percpu_ref_func_t *confirm_switch;
	bool force_atomic : 1;
	bool allow_reinit : 1;
	struct rcu_head rcu;
	struct percpu_ref *ref;
};

struct percpu_ref {
	// The per-CPU counter array with the flag bits above; after
	// percpu_ref_exit, __PERCPU_REF_ATOMIC_DEAD and the last count shifted
	// left by __PERCPU_REF_FLAG_BITS. Changed under percpu_ref_switch_lock.
	unsigned long percpu_count_ptr;
	struct percpu_ref_data *data; // NULL after exit
};

__BEGIN_DECLS
[[nodiscard]] int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags, gfp_t gfp);
void percpu_ref_exit(struct percpu_ref *ref);
void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch);
void percpu_ref_switch_to_atomic_sync(struct percpu_ref *ref);
void percpu_ref_switch_to_percpu(struct percpu_ref *ref);
void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill);
void percpu_ref_resurrect(struct percpu_ref *ref);
void percpu_ref_reinit(struct percpu_ref *ref);
bool percpu_ref_is_zero(struct percpu_ref *ref);
void percpu_ref_noop_confirm_switch(struct percpu_ref *ref);
__END_DECLS

// Marks the reference dead and switches it to atomic mode; the initial
// reference is dropped, so release runs once the last user's put arrives.
static inline void percpu_ref_kill(struct percpu_ref *ref)
{
	percpu_ref_kill_and_confirm(ref, NULL);
}

// Per-CPU mode is both flag bits clear. Called inside an RCU read-side
// section: the switch's fold waits for every section that saw per-CPU mode.
static inline bool __ref_is_percpu(struct percpu_ref *ref, unsigned long **percpu_countp)
{
	unsigned long percpu_ptr = READ_ONCE(ref->percpu_count_ptr);

	if (unlikely(percpu_ptr & __PERCPU_REF_ATOMIC_DEAD))
		return false;
	*percpu_countp = (unsigned long *)percpu_ptr;
	return true;
}

// Adds nr to the shared counter unless it is 0. The sum wraps on purpose
// while the bias is in the counter, so it is formed as unsigned.
static inline bool __percpu_ref_add_unless_zero(struct percpu_ref *ref, unsigned long nr)
{
	long c = atomic_long_read(&ref->data->count);

	do {
		if (!c)
			return false;
	} while (!atomic_long_try_cmpxchg(&ref->data->count, &c, (long)((unsigned long)c + nr)));
	return true;
}

static inline void percpu_ref_get_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long *percpu_count;

	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count))
		this_cpu_add(*percpu_count, nr);
	else
		atomic_long_add((long)nr, &ref->data->count);
	rcu_read_unlock();
}

static inline void percpu_ref_get(struct percpu_ref *ref)
{
	percpu_ref_get_many(ref, 1);
}

// Takes nr references unless the count already reached zero.
static inline bool percpu_ref_tryget_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long *percpu_count;
	bool ret;

	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count)) {
		this_cpu_add(*percpu_count, nr);
		ret = true;
	} else {
		ret = __percpu_ref_add_unless_zero(ref, nr);
	}
	rcu_read_unlock();
	return ret;
}

static inline bool percpu_ref_tryget(struct percpu_ref *ref)
{
	return percpu_ref_tryget_many(ref, 1);
}

// Takes a reference only while the reference has not been killed.
static inline bool percpu_ref_tryget_live(struct percpu_ref *ref)
{
	unsigned long *percpu_count;
	bool ret = false;

	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count)) {
		this_cpu_inc(*percpu_count);
		ret = true;
	} else if (!(READ_ONCE(ref->percpu_count_ptr) & __PERCPU_REF_DEAD)) {
		ret = __percpu_ref_add_unless_zero(ref, 1);
	}
	rcu_read_unlock();
	return ret;
}

static inline void percpu_ref_put_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long *percpu_count;

	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count))
		this_cpu_sub(*percpu_count, nr);
	else if (unlikely(atomic_long_sub_and_test((long)nr, &ref->data->count)))
		ref->data->release(ref);
	rcu_read_unlock();
}

static inline void percpu_ref_put(struct percpu_ref *ref)
{
	percpu_ref_put_many(ref, 1);
}

static inline bool percpu_ref_is_dying(struct percpu_ref *ref)
{
	return READ_ONCE(ref->percpu_count_ptr) & __PERCPU_REF_DEAD;
}
