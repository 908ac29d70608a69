// rcu_sync: a reader fast path that writers can switch off.
//
// Readers, inside an RCU read-side section, take the fast path while
// rcu_sync_is_idle(). Writers bracket their work with rcu_sync_enter() and
// rcu_sync_exit(); after rcu_sync_enter() returns, no reader is still on
// the fast path. The first writer pays one grace period; overlapping and
// back-to-back writers pay nothing more, and the return to the fast path
// is deferred to a callback one grace period after the last writer leaves.
#pragma once

#include <orvek/compiler.h>
#include <orvek/rcupdate.h>
#include <orvek/types.h>
#include <orvek/wait.h>

enum {
	GP_IDLE = 0,	// readers use the fast path
	GP_ENTER = 1,	// the first writer waits for a grace period
	GP_PASSED = 2,	// slow path in force: every reader sees it
	GP_EXIT = 3,	// last writer left; a callback waits for a grace period
	GP_REPLAY = 4,	// a writer came and went meanwhile: one more grace period
};

struct rcu_sync {
	int gp_state;  // written under gp_wait.lock, read locklessly by readers
	int gp_count;  // writers between enter and exit; under gp_wait.lock
	struct wait_queue_head gp_wait;
	struct rcu_head cb_head;  // the record's single pending callback
};

#define __RCU_SYNC_INITIALIZER(name) \
	{.gp_state = GP_IDLE, .gp_count = 0, .gp_wait = __WAIT_QUEUE_HEAD_INITIALIZER(name.gp_wait), .cb_head = {}}

__BEGIN_DECLS
void rcu_sync_init(struct rcu_sync *rsp);
void rcu_sync_enter_start(struct rcu_sync *rsp);
void rcu_sync_enter(struct rcu_sync *rsp);
void rcu_sync_exit(struct rcu_sync *rsp);
void rcu_sync_dtor(struct rcu_sync *rsp);
__END_DECLS

// Called inside an RCU read-side section.
static inline bool rcu_sync_is_idle(struct rcu_sync *rsp)
{
	return !READ_ONCE(rsp->gp_state);
}
