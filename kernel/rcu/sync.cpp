// rcu_sync state machine. See include/orvek/rcu_sync.h.
//
// Locking: gp_state and gp_count change only under gp_wait.lock with
// interrupts off (the callback runs in softirq context). At most one
// callback per record is pending at any time.
#include <orvek/bug.h>
#include <orvek/rcu_sync.h>

extern "C" {

void rcu_sync_init(struct rcu_sync *rsp)
{
	rsp->gp_state = GP_IDLE;
	rsp->gp_count = 0;
	rsp->cb_head.next = nullptr;
	rsp->cb_head.func = nullptr;
	init_waitqueue_head(&rsp->gp_wait);
}

// Boot-time shortcut for a record nobody uses yet: readers start on the
// slow path.
void rcu_sync_enter_start(struct rcu_sync *rsp)
{
	rsp->gp_count++;
	rsp->gp_state = GP_PASSED;
}

static void rcu_sync_func(struct rcu_head *rhp);

static void rcu_sync_call(struct rcu_sync *rsp)
{
	call_rcu(&rsp->cb_head, rcu_sync_func);
}

// A grace period has passed since the state was last changed towards
// the slow path or towards idle.
static void rcu_sync_func(struct rcu_head *rhp)
{
	struct rcu_sync *rsp = container_of(rhp, struct rcu_sync, cb_head);
	unsigned long flags;
	bool wake = false;

	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_IDLE);
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_PASSED);

	spin_lock_irqsave(&rsp->gp_wait.lock, flags);
	if (rsp->gp_count) {
		// A writer is active: at least one grace period has passed
		// since GP_IDLE -> GP_ENTER.
		WRITE_ONCE(rsp->gp_state, GP_PASSED);
		wake = true;
	} else if (rsp->gp_state == GP_REPLAY) {
		WRITE_ONCE(rsp->gp_state, GP_EXIT);
		rcu_sync_call(rsp);
	} else {
		// A full grace period since the last writer left: every reader
		// has seen the writers' updates.
		WRITE_ONCE(rsp->gp_state, GP_IDLE);
	}
	spin_unlock_irqrestore(&rsp->gp_wait.lock, flags);
	// Waiters re-test gp_state, so waking them after the unlock is
	// enough; the wait queue's own lock is gp_wait.lock.
	if (wake)
		wake_up_all(&rsp->gp_wait);
}

void rcu_sync_enter(struct rcu_sync *rsp)
{
	int gp_state;

	spin_lock_irq(&rsp->gp_wait.lock);
	gp_state = rsp->gp_state;
	if (gp_state == GP_IDLE) {
		WRITE_ONCE(rsp->gp_state, GP_ENTER);
		WARN_ON_ONCE(rsp->gp_count);
	}
	rsp->gp_count++;
	spin_unlock_irq(&rsp->gp_wait.lock);

	if (gp_state == GP_IDLE) {
		// This writer does the work: one grace period, then the
		// callback's transition done directly.
		synchronize_rcu();
		rcu_sync_func(&rsp->cb_head);
		return;
	}
	wait_event(rsp->gp_wait, READ_ONCE(rsp->gp_state) >= GP_PASSED);
}

void rcu_sync_exit(struct rcu_sync *rsp)
{
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_IDLE);
	WARN_ON_ONCE(READ_ONCE(rsp->gp_count) == 0);

	spin_lock_irq(&rsp->gp_wait.lock);
	if (!--rsp->gp_count) {
		if (rsp->gp_state == GP_PASSED) {
			WRITE_ONCE(rsp->gp_state, GP_EXIT);
			rcu_sync_call(rsp);
		} else if (rsp->gp_state == GP_EXIT) {
			WRITE_ONCE(rsp->gp_state, GP_REPLAY);
		}
	}
	spin_unlock_irq(&rsp->gp_wait.lock);
}

void rcu_sync_dtor(struct rcu_sync *rsp)
{
	int gp_state;

	WARN_ON_ONCE(READ_ONCE(rsp->gp_count));
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_PASSED);

	spin_lock_irq(&rsp->gp_wait.lock);
	if (rsp->gp_state == GP_REPLAY)
		WRITE_ONCE(rsp->gp_state, GP_EXIT);
	gp_state = rsp->gp_state;
	spin_unlock_irq(&rsp->gp_wait.lock);

	if (gp_state != GP_IDLE) {
		rcu_barrier();
		WARN_ON_ONCE(rsp->gp_state != GP_IDLE);
	}
}

} // extern "C"
