// Preemptible readers: tasks preempted inside read-side sections,
// deferred quiescent states, the context-switch and scheduler-tick hooks.
//
// Ordering of a leaf's blkd_tasks: tasks that block no waiting grace
// period at the head; those blocking the current normal grace period are
// the tail portion starting at gp_tasks, those blocking the current
// expedited one start at exp_tasks. A grace period waits exactly for the
// tasks from its pointer to the end of the list.
//
// Context: the leaf lock is always taken with interrupts already off. A
// task's special-state word is written only by the task itself or with
// interrupts off on its CPU.
#include <orvek/bug.h>
#include <orvek/context_tracking.h>
#include <orvek/cpumask.h>
#include <orvek/interrupt.h>
#include <orvek/irq_work.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>

#include "tree.h"

extern "C" {

#define RCU_GP_TASKS 0x8
#define RCU_EXP_TASKS 0x4
#define RCU_GP_BLKD 0x2
#define RCU_EXP_BLKD 0x1

static bool rcu_is_leaf_node(struct rcu_node *rnp)
{
	return rnp->level == rcu_num_lvls - 1;
}

static bool rcu_rdp_cpu_online(struct rcu_data *rdp)
{
	return !!(rdp->grpmask & READ_ONCE(rdp->mynode->qsmaskinitnext));
}

static bool rcu_gp_in_progress(void)
{
	return rcu_seq_state(rcu_seq_current(&rcu_state.gp_seq));
}

bool rcu_preempt_has_tasks(struct rcu_node *rnp)
{
	return !list_empty(&rnp->blkd_tasks);
}

// Whether a task queued here blocks the current normal grace period.
bool rcu_preempt_blocked_readers_cgp(struct rcu_node *rnp)
{
	return READ_ONCE(rnp->gp_tasks) != nullptr;
}

static struct list_head *rcu_next_node_entry(struct task_struct *t, struct rcu_node *rnp)
{
	struct list_head *np = t->rcu_node_entry.next;

	if (np == &rnp->blkd_tasks)
		np = nullptr;
	return np;
}

// Grace-period initialisation at rnp (lock held): the new grace period
// waits for every task already queued here.
void rcu_preempt_check_blocked_tasks(struct rcu_node *rnp)
{
	if (WARN_ON_ONCE(rcu_preempt_blocked_readers_cgp(rnp)))
		dump_blkd_tasks(rnp, 10);
	if (rcu_preempt_has_tasks(rnp) && (rnp->qsmaskinit || rnp->wait_blkd_tasks))
		WRITE_ONCE(rnp->gp_tasks, rnp->blkd_tasks.next);
	WARN_ON_ONCE(rnp->qsmask);
}

// ---- Quiescent states of this CPU ----

void rcu_qs(void)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	if (rdp->cpu_no_qs.b.norm) {
		WRITE_ONCE(rdp->cpu_no_qs.b.norm, false);
		barrier();
		WRITE_ONCE(current->rcu_read_unlock_special.b.need_qs, false);
	}
}

bool rcu_preempt_need_deferred_qs(struct task_struct *t)
{
	return (__this_cpu_read(rcu_data.cpu_no_qs.b.exp) || READ_ONCE(t->rcu_read_unlock_special.s)) &&
	       t->rcu_read_lock_nesting <= 0;
}

// The last blocked task at rnp left its section: report the unblock up
// the tree. rnp locked, interrupts saved in flags; releases the lock.
static void rcu_report_unblock_qs_rnp(struct rcu_node *rnp, unsigned long flags)
{
	unsigned long gps;
	unsigned long mask;
	struct rcu_node *rnp_p;

	if (WARN_ON_ONCE(rcu_preempt_blocked_readers_cgp(rnp)) || rnp->qsmask != 0) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	rnp->completedqs = rnp->gp_seq;
	rnp_p = rnp->parent;
	if (!rnp_p) {
		// At the root: the grace period can end.
		WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags | RCU_GP_FLAG_FQS);
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		rcu_gp_kthread_wake();
		return;
	}
	gps = rnp->gp_seq;
	mask = rnp->grpmask;
	raw_spin_unlock(&rnp->lock);  // interrupts stay off
	raw_spin_lock(&rnp_p->lock);
	rcu_report_qs_rnp(mask, rnp_p, gps, flags);
}

static bool sync_rcu_exp_done(struct rcu_node *rnp)
{
	return READ_ONCE(rnp->exp_tasks) == nullptr && READ_ONCE(rnp->expmask) == 0;
}

// Interrupts disabled; restores flags on every path.
static void rcu_preempt_deferred_qs_irqrestore(struct task_struct *t, unsigned long flags)
{
	bool empty_exp;
	bool empty_norm;
	bool empty_exp_now;
	struct list_head *np;
	union rcu_special special;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp;

	special = t->rcu_read_unlock_special;
	if (!special.s && !rdp->cpu_no_qs.b.exp) {
		local_irq_restore(flags);
		return;
	}
	WRITE_ONCE(t->rcu_read_unlock_special.s, 0);
	if (special.b.need_qs)
		rcu_qs();

	if (rdp->cpu_no_qs.b.exp)
		rcu_report_exp_rdp(rdp);

	if (special.b.blocked) {
		rnp = t->rcu_blocked_node;
		raw_spin_lock(&rnp->lock);
		WARN_ON_ONCE(rnp != t->rcu_blocked_node);
		WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
		empty_norm = !rcu_preempt_blocked_readers_cgp(rnp);
		WARN_ON_ONCE(rnp->completedqs == rnp->gp_seq && (!empty_norm || rnp->qsmask));
		empty_exp = sync_rcu_exp_done(rnp);
		smp_mb();
		np = rcu_next_node_entry(t, rnp);
		list_del_init(&t->rcu_node_entry);
		t->rcu_blocked_node = nullptr;
		if (&t->rcu_node_entry == rnp->gp_tasks)
			WRITE_ONCE(rnp->gp_tasks, np);
		if (&t->rcu_node_entry == rnp->exp_tasks)
			WRITE_ONCE(rnp->exp_tasks, np);
		empty_exp_now = sync_rcu_exp_done(rnp);
		if (!empty_norm && !rcu_preempt_blocked_readers_cgp(rnp))
			rcu_report_unblock_qs_rnp(rnp, flags);  // releases the lock
		else
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
		if (!empty_exp && empty_exp_now)
			rcu_report_exp_rnp_done(rnp);
	} else {
		local_irq_restore(flags);
	}
}

void rcu_preempt_deferred_qs(struct task_struct *t)
{
	unsigned long flags;

	if (!rcu_preempt_need_deferred_qs(t))
		return;
	local_irq_save(flags);
	rcu_preempt_deferred_qs_irqrestore(t, flags);
}

static void rcu_preempt_deferred_qs_handler(struct irq_work *iwp)
{
	unsigned long flags;
	struct rcu_data *rdp = container_of(iwp, struct rcu_data, defer_qs_iw);

	local_irq_save(flags);
	rdp->defer_qs_iw_pending = false;
	local_irq_restore(flags);
}

// The outermost rcu_read_unlock of a task that owes RCU something.
void rcu_read_unlock_special(struct task_struct *t)
{
	unsigned long flags;
	bool irqs_were_disabled;
	bool preempt_bh_were_disabled = !!(preempt_count() & 0xffff);

	if (in_nmi())
		return;
	local_irq_save(flags);
	irqs_were_disabled = irqs_disabled_flags(flags);
	if (preempt_bh_were_disabled || irqs_were_disabled) {
		bool expboost;
		struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
		struct rcu_node *rnp = rdp->mynode;

		expboost = (t->rcu_blocked_node && READ_ONCE(t->rcu_blocked_node->exp_tasks)) ||
			   (rdp->grpmask & READ_ONCE(rnp->expmask));
		if (use_softirq && (in_hardirq() || (expboost && !irqs_were_disabled))) {
			// Its processing reports the deferred state.
			raise_softirq_irqoff(RCU_SOFTIRQ);
		} else {
			set_tsk_need_resched(current);
			set_preempt_need_resched();
			if (irqs_were_disabled && expboost && !rdp->defer_qs_iw_pending &&
			    cpu_online(rdp->cpu)) {
				// The scheduler re-evaluates once interrupts are on.
				init_irq_work(&rdp->defer_qs_iw, rcu_preempt_deferred_qs_handler);
				rdp->defer_qs_iw_pending = true;
				irq_work_queue_on(&rdp->defer_qs_iw, rdp->cpu);
			}
		}
		local_irq_restore(flags);
		return;
	}
	rcu_preempt_deferred_qs_irqrestore(t, flags);
}

// ---- Context switches ----

// Queues the preempted reader t on rnp (locked, interrupts off); releases
// the lock.
static void rcu_preempt_ctxt_queue(struct rcu_node *rnp, struct rcu_data *rdp)
{
	int blkd_state = (rnp->gp_tasks ? RCU_GP_TASKS : 0) + (rnp->exp_tasks ? RCU_EXP_TASKS : 0) +
			 ((rnp->qsmask & rdp->grpmask) ? RCU_GP_BLKD : 0) +
			 ((rnp->expmask & rdp->grpmask) ? RCU_EXP_BLKD : 0);
	struct task_struct *t = current;

	WARN_ON_ONCE(rdp->mynode != rnp);
	WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
	WARN_ON_ONCE(rnp->qsmaskinitnext & ~rnp->qsmaskinit & rnp->qsmask & rdp->grpmask);

	switch (blkd_state) {
	case 0:
	case RCU_EXP_TASKS:
	case RCU_EXP_TASKS + RCU_GP_BLKD:
	case RCU_GP_TASKS:
	case RCU_GP_TASKS + RCU_EXP_TASKS:
		// Blocks no waiting grace period, or is not the first to block
		// the normal one while the expedited one already waits.
		list_add(&t->rcu_node_entry, &rnp->blkd_tasks);
		break;
	case RCU_EXP_BLKD:
	case RCU_GP_BLKD:
	case RCU_GP_BLKD + RCU_EXP_BLKD:
	case RCU_GP_TASKS + RCU_EXP_BLKD:
	case RCU_GP_TASKS + RCU_GP_BLKD + RCU_EXP_BLKD:
	case RCU_GP_TASKS + RCU_EXP_TASKS + RCU_GP_BLKD + RCU_EXP_BLKD:
		list_add_tail(&t->rcu_node_entry, &rnp->blkd_tasks);
		break;
	case RCU_EXP_TASKS + RCU_EXP_BLKD:
	case RCU_EXP_TASKS + RCU_GP_BLKD + RCU_EXP_BLKD:
	case RCU_GP_TASKS + RCU_EXP_TASKS + RCU_EXP_BLKD:
		list_add(&t->rcu_node_entry, rnp->exp_tasks);
		break;
	case RCU_GP_TASKS + RCU_GP_BLKD:
	case RCU_GP_TASKS + RCU_EXP_TASKS + RCU_GP_BLKD:
		list_add(&t->rcu_node_entry, rnp->gp_tasks);
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}

	if (!rnp->gp_tasks && (blkd_state & RCU_GP_BLKD)) {
		WRITE_ONCE(rnp->gp_tasks, &t->rcu_node_entry);
		WARN_ON_ONCE(rnp->completedqs == rnp->gp_seq);
	}
	if (!rnp->exp_tasks && (blkd_state & RCU_EXP_BLKD))
		WRITE_ONCE(rnp->exp_tasks, &t->rcu_node_entry);
	WARN_ON_ONCE(!(blkd_state & RCU_GP_BLKD) != !(rnp->qsmask & rdp->grpmask));
	WARN_ON_ONCE(!(blkd_state & RCU_EXP_BLKD) != !(rnp->expmask & rdp->grpmask));
	raw_spin_unlock(&rnp->lock);

	if (blkd_state & RCU_EXP_BLKD && rdp->cpu_no_qs.b.exp)
		rcu_report_exp_rdp(rdp);
	else
		WARN_ON_ONCE(rdp->cpu_no_qs.b.exp);
}

// Called by the scheduler with interrupts off before every context switch.
void rcu_note_context_switch(bool preempt)
{
	struct task_struct *t = current;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp;

	WARN_ONCE(!preempt && t->rcu_read_lock_nesting > 0,
		  "Voluntary context switch within RCU read-side critical section!");
	if (t->rcu_read_lock_nesting > 0 && !t->rcu_read_unlock_special.b.blocked) {
		// First preemption of this section: queue the task.
		rnp = rdp->mynode;
		raw_spin_lock(&rnp->lock);
		t->rcu_read_unlock_special.b.blocked = true;
		t->rcu_blocked_node = rnp;
		WARN_ON_ONCE(!rcu_rdp_cpu_online(rdp));
		WARN_ON_ONCE(!list_empty(&t->rcu_node_entry));
		rcu_preempt_ctxt_queue(rnp, rdp);
	} else {
		rcu_preempt_deferred_qs(t);
	}
	rcu_qs();
	if (rdp->cpu_no_qs.b.exp)
		rcu_report_exp_rdp(rdp);
	rcu_tasks_qs(current, preempt);
}

// Quiescent state from softirq processing.
void rcu_softirq_qs(void)
{
	rcu_qs();
	rcu_preempt_deferred_qs(current);
	rcu_tasks_qs(current, false);
}

// At task exit: closes a section the task left unbalanced.
void exit_rcu(void)
{
	struct task_struct *t = current;

	if (unlikely(!list_empty(&t->rcu_node_entry))) {
		t->rcu_read_lock_nesting = 1;
		barrier();
		WRITE_ONCE(t->rcu_read_unlock_special.b.blocked, true);
	} else if (unlikely(t->rcu_read_lock_nesting)) {
		t->rcu_read_lock_nesting = 1;
	} else {
		return;
	}
	__rcu_read_unlock();
	rcu_preempt_deferred_qs(current);
}

// ---- Scheduling-clock tick ----

static bool rcu_is_cpu_rrupt_from_idle(void)
{
	long nesting = ct_dynticks_nmi_nesting();

	if (nesting > 1)
		return false;
	WARN_ON_ONCE(!nesting && !is_idle_task(current));
	return ct_dynticks_nesting() == 0;
}

static void rcu_flavor_sched_clock_irq(int user)
{
	struct task_struct *t = current;

	(void)user;
	if (t->rcu_read_lock_nesting > 0 || (preempt_count() & 0xffff)) {
		if (rcu_preempt_need_deferred_qs(t)) {
			set_tsk_need_resched(t);
			set_preempt_need_resched();
		}
	} else if (rcu_preempt_need_deferred_qs(t)) {
		rcu_preempt_deferred_qs(t);
		return;
	} else if (!WARN_ON_ONCE(t->rcu_read_lock_nesting)) {
		rcu_qs();
		return;
	}

	// An old reader: ask it to report when it leaves its section.
	if (t->rcu_read_lock_nesting > 0 && __this_cpu_read(rcu_data.core_needs_qs) &&
	    __this_cpu_read(rcu_data.cpu_no_qs.b.norm) && !t->rcu_read_unlock_special.b.need_qs &&
	    time_after(jiffies, rcu_state.gp_start + HZ))
		t->rcu_read_unlock_special.b.need_qs = true;
}

static bool rcu_pending(int user)
{
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp = rdp->mynode;

	(void)user;
	rcu_check_cpu_stall(rdp);
	if (rdp->core_needs_qs && !rdp->cpu_no_qs.b.norm && rcu_gp_in_progress())
		return true;
	if (rcu_segcblist_ready_cbs(&rdp->cblist))
		return true;
	if (!rcu_gp_in_progress() && rcu_segcblist_is_enabled(&rdp->cblist) &&
	    !rcu_segcblist_restempty(&rdp->cblist, RCU_NEXT_READY_TAIL))
		return true;
	if (rcu_seq_current(&rnp->gp_seq) != rdp->gp_seq || unlikely(READ_ONCE(rdp->gpwrap)))
		return true;
	return false;
}

// Called from the scheduling-clock interrupt with interrupts off; user is
// nonzero when the interrupted context was user mode.
void rcu_sched_clock_irq(int user)
{
	struct rcu_data *rdp = raw_cpu_ptr(&rcu_data);

	rdp->ticks_this_gp++;
	if (smp_load_acquire(&rdp->rcu_urgent_qs)) {
		if (!user && !rcu_is_cpu_rrupt_from_idle())
			set_tsk_need_resched(current);
		__this_cpu_write(rcu_data.rcu_urgent_qs, false);
	}
	rcu_flavor_sched_clock_irq(user);
	if (rcu_pending(user))
		invoke_rcu_core();
	if (user || rcu_is_cpu_rrupt_from_idle())
		rcu_tasks_qs(current, false);
}

// ---- Small services ----

void rcu_momentary_eqs(void)
{
	int seq;

	raw_cpu_ptr(&rcu_data)->rcu_need_heavy_qs = false;
	seq = atomic_add_return(2 * CT_RCU_WATCHING, &raw_cpu_ptr(&context_tracking)->state);
	WARN_ON_ONCE(!(seq & CT_RCU_WATCHING));
	rcu_preempt_deferred_qs(current);
}

void rcu_request_urgent_qs_task(struct task_struct *t)
{
	int cpu;

	barrier();
	cpu = (int)task_cpu(t);
	if (!task_on_cpu(t))
		return;
	smp_store_release(&per_cpu(rcu_data, cpu).rcu_urgent_qs, true);
}

bool rcu_is_idle_cpu(int cpu)
{
	smp_mb();
	return !(ct_state_cpu(cpu) & CT_RCU_WATCHING);
}

bool rcu_dynticks_zero_in_eqs(int cpu, int *vp)
{
	int snap = ct_state_cpu(cpu) & ~0x7;

	if (READ_ONCE(*vp))
		return false;
	return snap == ct_dynticks_cpu(cpu);
}

void strict_work_handler(struct work_struct *work)
{
	(void)work;
	__rcu_read_lock();
	__rcu_read_unlock();
}

} // extern "C"
