// Preemptible readers: the end of a read-side section that owes RCU
// something, and deferred quiescent states.
//
// Context: the current task's own fields; interrupts disabled where noted.
#include <orvek/bug.h>
#include <orvek/irqflags.h>
#include <orvek/sched.h>

#include "tree.h"

extern "C" {

// This CPU's quiescent state for the normal grace period.
static void rcu_qs(void)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	if (rdp->cpu_no_qs.b.norm) {
		WRITE_ONCE(rdp->cpu_no_qs.b.norm, false);
		barrier();
		WRITE_ONCE(current->rcu_read_unlock_special.b.need_qs, false);
	}
}

static bool rcu_preempt_need_deferred_qs(struct task_struct *t)
{
	return (__this_cpu_read(rcu_data.cpu_no_qs.b.exp) || READ_ONCE(t->rcu_read_unlock_special.s)) &&
	       t->rcu_read_lock_nesting <= 0;
}

// Interrupts disabled; restores flags on every path.
static void rcu_preempt_deferred_qs_irqrestore(struct task_struct *t, unsigned long flags)
{
	union rcu_special special = t->rcu_read_unlock_special;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	if (!special.s && !rdp->cpu_no_qs.b.exp) {
		local_irq_restore(flags);
		return;
	}
	WRITE_ONCE(t->rcu_read_unlock_special.s, 0);
	if (special.b.need_qs)
		rcu_qs();
	// cpu_no_qs.b.exp is set only by the expedited machinery and
	// b.blocked only by rcu_note_context_switch; both arrive with the
	// scheduler stage, together with their reports up the tree.
	WARN_ON_ONCE(rdp->cpu_no_qs.b.exp || special.b.blocked);
	local_irq_restore(flags);
}

void rcu_preempt_deferred_qs(struct task_struct *t)
{
	unsigned long flags;

	if (!rcu_preempt_need_deferred_qs(t))
		return;
	local_irq_save(flags);
	rcu_preempt_deferred_qs_irqrestore(t, flags);
}

void rcu_read_unlock_special(struct task_struct *t)
{
	unsigned long flags;

	local_irq_save(flags);
	rcu_preempt_deferred_qs_irqrestore(t, flags);
}

void strict_work_handler(struct work_struct *work)
{
	(void)work;
	__rcu_read_lock();
	__rcu_read_unlock();
}

} // extern "C"
