// Read-copy update. Readers run inside rcu_read_lock()/rcu_read_unlock()
// without taking locks; an updater publishes new data with
// rcu_assign_pointer and frees what it replaced only after a grace
// period (call_rcu, synchronize_rcu), when no reader can still see it.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
void __rcu_read_lock(void);
void __rcu_read_unlock(void);
// Queues func(head) to run after a grace period; never fails.
void call_rcu(struct rcu_head *head, rcu_callback_t func);
// Returns once every reader running when it was called has finished.
void synchronize_rcu(void);
// Waits until every callback queued so far has run.
void rcu_barrier(void);
// Frees the object holding head after a grace period.
void kvfree_call_rcu(struct rcu_head *head, void *ptr);
// Whether the caller is inside a read-side section (debug checks).
int rcu_read_lock_held(void);
__END_DECLS

static __always_inline void rcu_read_lock(void)
{
	__rcu_read_lock();
}

static __always_inline void rcu_read_unlock(void)
{
	__rcu_read_unlock();
}

// Readers load a published pointer with dependency ordering; on x86 a
// plain volatile load is enough.
#define rcu_dereference(p) READ_ONCE(p)
#define rcu_dereference_check(p, c) READ_ONCE(p)
#define rcu_dereference_protected(p, c) (p)
#define rcu_dereference_raw(p) READ_ONCE(p)
#define rcu_access_pointer(p) READ_ONCE(p)
// Publishing orders the initialisation of the object before the store.
#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v) WRITE_ONCE(p, v)

#define kfree_rcu(ptr, rhf) kvfree_call_rcu(&(ptr)->rhf, (void *)(ptr))

// Scoped read-side section.
struct rcu_read_guard {
	rcu_read_guard() { rcu_read_lock(); }
	~rcu_read_guard() { rcu_read_unlock(); }
	rcu_read_guard(const rcu_read_guard &) = delete;
	rcu_read_guard &operator=(const rcu_read_guard &) = delete;
};

// Head-less form: frees ptr after a grace period; the caller may sleep.
#define kvfree_rcu_mightsleep(ptr) kvfree_call_rcu(nullptr, (void *)(ptr))

__BEGIN_DECLS
void rcu_init(void);
void rcu_scheduler_starting(void);
void rcu_end_inkernel_boot(void);
void rcu_init_tasks_generic(void);
__END_DECLS

// Tasks RCU: a grace period ends once every task has switched voluntarily
// (or run in user space or idle); the rude flavour's once every online CPU
// has run a work item, so preemption-disabled regions are its readers.
__BEGIN_DECLS
void call_rcu_tasks(struct rcu_head *rhp, rcu_callback_t func);
void synchronize_rcu_tasks(void);
void rcu_barrier_tasks(void);
void call_rcu_tasks_rude(struct rcu_head *rhp, rcu_callback_t func);
void synchronize_rcu_tasks_rude(void);
void rcu_barrier_tasks_rude(void);
// Task exit: an exiting task the classic scan may miss is waited for
// between start and stop (or finish, which also drops a trace reader).
void exit_tasks_rcu_start(void);
void exit_tasks_rcu_stop(void);
void exit_tasks_rcu_finish(void);
__END_DECLS
