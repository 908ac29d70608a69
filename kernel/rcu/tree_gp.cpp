// The grace-period kthread and quiescent-state reporting.
//
// One kthread ("rcu_preempt") drives every normal grace period: it waits
// for a request, initialises the grace period across the combining tree,
// scans for idle and offline CPUs until the root has heard from every CPU
// and every blocked reader, then marks the grace period ended in every
// node. CPUs report their own quiescent states up the tree; the last
// report wakes the kthread. Requests are recorded in the tree so that a
// request already known stops below the root.
//
// Context: node locks are taken with interrupts off; the kthread runs in
// process context and sleeps on rcu_state.gp_wq.
#include <orvek/bug.h>
#include <orvek/context_tracking.h>
#include <orvek/cpumask.h>
#include <orvek/err.h>
#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/kthread.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>

#include "tree.h"

extern "C" {

extern int rcu_cpu_stall_timeout;

#define rcu_for_each_node_breadth_first(rnp) \
	for ((rnp) = &rcu_state.node[0]; (rnp) < &rcu_state.node[rcu_num_nodes]; (rnp)++)
#define rcu_for_each_leaf_node(rnp) \
	for ((rnp) = rcu_state.level[rcu_num_lvls - 1]; (rnp) < &rcu_state.node[rcu_num_nodes]; (rnp)++)
#define for_each_leaf_node_possible_cpu(rnp, cpu)                                       \
	for ((cpu) = rnp->grplo; (cpu) <= rnp->grphi; (cpu)++)                          \
		if (!cpu_possible((unsigned int)(cpu))) {                               \
		} else

static struct rcu_node *rcu_get_root(void)
{
	return &rcu_state.node[0];
}

static bool rcu_is_leaf_node(struct rcu_node *rnp)
{
	return rnp->level == rcu_num_lvls - 1;
}

static unsigned long leaf_node_cpu_bit(struct rcu_node *rnp, int cpu)
{
	return 1UL << (cpu - rnp->grplo);
}

static bool rcu_gp_in_progress(void)
{
	return rcu_seq_state(rcu_seq_current(&rcu_state.gp_seq));
}

// Tasks RCU's quiescent state for the current task at a voluntary
// rescheduling point of an RCU kthread, then the rescheduling point.
static void cond_resched_tasks_rcu_qs(void)
{
	rcu_tasks_qs(current, false);
	cond_resched();
}

// The stall timeout in jiffies: rcu_cpu_stall_timeout seconds, clamped to
// 3..300 and written back when it was out of range.
int rcu_jiffies_till_stall_check(void)
{
	int till_stall_check = READ_ONCE(rcu_cpu_stall_timeout);

	if (till_stall_check < 3) {
		WRITE_ONCE(rcu_cpu_stall_timeout, 3);
		till_stall_check = 3;
	} else if (till_stall_check > 300) {
		WRITE_ONCE(rcu_cpu_stall_timeout, 300);
		till_stall_check = 300;
	}
	return till_stall_check * HZ;
}

// ---- Waking the kthread ----

static void swake_up_one_online_ipi(void *arg)
{
	wake_up((struct wait_queue_head *)arg);
}

// A CPU late in going offline cannot wake tasks itself: the wake-up is
// done on the first online RCU housekeeping CPU.
static void swake_up_one_online(struct wait_queue_head *wqh)
{
	unsigned int cpu = smp_processor_id();

	preempt_disable();
	if (!cpu_online(cpu)) {
		unsigned int target = cpumask_first(cpu_online_mask);

		preempt_enable();
		if (target < nr_cpu_ids)
			(void)smp_call_function_single((int)target, swake_up_one_online_ipi, wqh, 0);
		return;
	}
	preempt_enable();
	wake_up(wqh);
}

// No wake-up when the caller is the kthread itself in task context, when
// no flag asks for one, or before the kthread exists.
void rcu_gp_kthread_wake(void)
{
	struct task_struct *t = READ_ONCE(rcu_state.gp_kthread);

	if ((current == t && !in_hardirq() && !in_serving_softirq()) || !READ_ONCE(rcu_state.gp_flags) || !t)
		return;
	WRITE_ONCE(rcu_state.gp_wake_time, jiffies);
	WRITE_ONCE(rcu_state.gp_wake_seq, READ_ONCE(rcu_state.gp_seq));
	swake_up_one_online(&rcu_state.gp_wq);
}

// ---- Requests ----

bool rcu_start_this_gp(struct rcu_node *rnp_start, struct rcu_data *rdp, unsigned long gp_seq_req)
{
	bool ret = false;
	struct rcu_node *rnp;

	for (rnp = rnp_start; 1; rnp = rnp->parent) {
		if (rnp != rnp_start)
			raw_spin_lock(&rnp->lock);
		if (ULONG_CMP_GE(rnp->gp_seq_needed, gp_seq_req) || rcu_seq_started(&rnp->gp_seq, gp_seq_req) ||
		    (rnp != rnp_start && rcu_seq_state(rcu_seq_current(&rnp->gp_seq))))
			goto unlock_out;
		WRITE_ONCE(rnp->gp_seq_needed, gp_seq_req);
		if (rcu_seq_state(rcu_seq_current(&rnp->gp_seq)))
			goto unlock_out;  // clean-up will see the mark
		if (rnp != rnp_start && rnp->parent)
			raw_spin_unlock(&rnp->lock);
		if (!rnp->parent)
			break;
	}

	// At the root.
	if (rcu_gp_in_progress())
		goto unlock_out;
	WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags | RCU_GP_FLAG_INIT);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	if (!READ_ONCE(rcu_state.gp_kthread))
		goto unlock_out;  // the kthread starts it when it first runs
	ret = true;
unlock_out:
	if (ULONG_CMP_LT(gp_seq_req, rnp->gp_seq_needed)) {
		WRITE_ONCE(rnp_start->gp_seq_needed, rnp->gp_seq_needed);
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	}
	if (rnp != rnp_start)
		raw_spin_unlock(&rnp->lock);
	return ret;
}

// Leaf lock held: tags this CPU's pending callbacks with the grace period
// that covers them and requests it.
bool rcu_accelerate_cbs(struct rcu_node *rnp, struct rcu_data *rdp)
{
	unsigned long gp_seq_req;

	if (!rcu_segcblist_pend_cbs(&rdp->cblist))
		return false;
	gp_seq_req = rcu_seq_snap(&rcu_state.gp_seq);
	if (rcu_segcblist_accelerate(&rdp->cblist, gp_seq_req))
		return rcu_start_this_gp(rnp, rdp, gp_seq_req);
	return false;
}

// Interrupts off, leaf not locked.
void rcu_accelerate_cbs_unlocked(struct rcu_node *rnp, struct rcu_data *rdp)
{
	unsigned long c;
	bool needwake;

	c = rcu_seq_snap(&rcu_state.gp_seq);
	if (!READ_ONCE(rdp->gpwrap) && ULONG_CMP_GE(rdp->gp_seq_needed, c)) {
		// The grace period is already requested: only tag.
		(void)rcu_segcblist_accelerate(&rdp->cblist, c);
		return;
	}
	raw_spin_lock(&rnp->lock);
	needwake = rcu_accelerate_cbs(rnp, rdp);
	raw_spin_unlock(&rnp->lock);
	if (needwake)
		rcu_gp_kthread_wake();
}

bool rcu_advance_cbs(struct rcu_node *rnp, struct rcu_data *rdp)
{
	if (!rcu_segcblist_pend_cbs(&rdp->cblist))
		return false;
	rcu_segcblist_advance(&rdp->cblist, rnp->gp_seq);
	return rcu_accelerate_cbs(rnp, rdp);
}

// Leaf lock held: brings this CPU's view up to date with its leaf.
bool __note_gp_changes(struct rcu_node *rnp, struct rcu_data *rdp)
{
	bool ret = false;
	bool need_qs;

	if (rdp->gp_seq == rnp->gp_seq)
		return false;

	if (rcu_seq_completed_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->gpwrap))) {
		ret = rcu_advance_cbs(rnp, rdp);
		rdp->core_needs_qs = false;
	} else {
		ret = rcu_accelerate_cbs(rnp, rdp);
		if (rdp->core_needs_qs)
			rdp->core_needs_qs = !!(rnp->qsmask & rdp->grpmask);
	}

	if (rcu_seq_new_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->gpwrap))) {
		need_qs = !!(rnp->qsmask & rdp->grpmask);
		rdp->cpu_no_qs.b.norm = need_qs;
		rdp->core_needs_qs = need_qs;
		rdp->ticks_this_gp = 0;
		rdp->softirq_snap = kstat_softirqs_cpu(RCU_SOFTIRQ, rdp->cpu);
		WRITE_ONCE(rdp->last_fqs_resched, jiffies);
	}
	rdp->gp_seq = rnp->gp_seq;
	if (ULONG_CMP_LT(rdp->gp_seq_needed, rnp->gp_seq_needed) || rdp->gpwrap)
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	WRITE_ONCE(rdp->gpwrap, false);
	rcu_gpnum_ovf(rnp, rdp);
	return ret;
}

void note_gp_changes(struct rcu_data *rdp)
{
	unsigned long flags;
	bool needwake;
	struct rcu_node *rnp;

	local_irq_save(flags);
	rnp = rdp->mynode;
	if ((rdp->gp_seq == rcu_seq_current(&rnp->gp_seq) && !unlikely(READ_ONCE(rdp->gpwrap))) ||
	    !raw_spin_trylock(&rnp->lock)) {
		local_irq_restore(flags);
		return;
	}
	needwake = __note_gp_changes(rnp, rdp);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	if (needwake)
		rcu_gp_kthread_wake();
}

// ---- Reporting quiescent states ----

// rnp locked with interrupts saved in flags; always releases the lock.
void rcu_report_qs_rnp(unsigned long mask, struct rcu_node *rnp, unsigned long gps, unsigned long flags)
{
	unsigned long oldmask = 0;
	struct rcu_node *rnp_c;

	for (;;) {
		if ((!(rnp->qsmask & mask) && mask) || rnp->gp_seq != gps) {
			// Stale: the grace period this report belongs to is over.
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		WARN_ON_ONCE(oldmask);
		WARN_ON_ONCE(!rcu_is_leaf_node(rnp) && rcu_preempt_blocked_readers_cgp(rnp));
		WRITE_ONCE(rnp->qsmask, rnp->qsmask & ~mask);
		if (rnp->qsmask != 0 || rcu_preempt_blocked_readers_cgp(rnp)) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		rnp->completedqs = rnp->gp_seq;
		mask = rnp->grpmask;
		if (!rnp->parent)
			break;  // at the root, still locked
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		rnp_c = rnp;
		rnp = rnp->parent;
		raw_spin_lock_irqsave(&rnp->lock, flags);
		oldmask = READ_ONCE(rnp_c->qsmask);
	}

	// Every CPU and blocked reader has reported: the grace period can end.
	WARN_ON_ONCE(!rcu_gp_in_progress());
	WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	rcu_gp_kthread_wake();
}

static void rcu_report_qs_rdp(struct rcu_data *rdp)
{
	unsigned long flags;
	unsigned long mask;
	bool needacc = false;
	struct rcu_node *rnp;

	WARN_ON_ONCE(rdp->cpu != (int)smp_processor_id());
	rnp = rdp->mynode;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	if (rdp->cpu_no_qs.b.norm || rdp->gp_seq != rnp->gp_seq || rdp->gpwrap) {
		// Belongs to an older grace period: the current one needs a
		// quiescent state of its own.
		rdp->cpu_no_qs.b.norm = true;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	mask = rdp->grpmask;
	rdp->core_needs_qs = false;
	if ((rnp->qsmask & mask) == 0) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	// Every callback of this CPU can be served by the next grace period.
	needacc = rcu_accelerate_cbs(rnp, rdp);
	WRITE_ONCE(rdp->rcu_urgent_qs, false);
	WRITE_ONCE(rdp->rcu_need_heavy_qs, false);
	rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
	if (needacc)
		rcu_gp_kthread_wake();
}

void rcu_check_quiescent_state(struct rcu_data *rdp)
{
	note_gp_changes(rdp);
	if (!rdp->core_needs_qs)
		return;
	if (rdp->cpu_no_qs.b.norm)
		return;
	rcu_report_qs_rdp(rdp);
}

// Removes a leaf without online CPUs or blocked tasks from its ancestors'
// qsmaskinit.
void rcu_cleanup_dead_rnp(struct rcu_node *rnp_leaf)
{
	long mask;
	struct rcu_node *rnp = rnp_leaf;

	if (WARN_ON_ONCE(rnp_leaf->qsmaskinit) || WARN_ON_ONCE(rcu_preempt_has_tasks(rnp_leaf)))
		return;
	for (;;) {
		mask = (long)rnp->grpmask;
		rnp = rnp->parent;
		if (!rnp)
			break;
		raw_spin_lock(&rnp->lock);
		rnp->qsmaskinit &= ~(unsigned long)mask;
		WARN_ON_ONCE(rnp->qsmask);
		if (rnp->qsmaskinit) {
			raw_spin_unlock(&rnp->lock);
			return;
		}
		raw_spin_unlock(&rnp->lock);
	}
}

// ---- Forcing quiescent states ----

static void rcu_gpnum_ovf_locked(struct rcu_node *rnp, struct rcu_data *rdp)
{
	rcu_gpnum_ovf(rnp, rdp);
}

// First scan: snapshot every CPU's context-tracking counter.
static int dyntick_save_progress_counter(struct rcu_data *rdp)
{
	rdp->dynticks_snap = ct_dynticks_cpu_acquire(rdp->cpu);
	if (!(rdp->dynticks_snap & CT_RCU_WATCHING)) {
		rcu_gpnum_ovf_locked(rdp->mynode, rdp);
		return 1;
	}
	return 0;
}

// Later scans: a counter that moved since the snapshot proves an extended
// quiescent state; otherwise push the CPU harder the longer it takes.
static int rcu_implicit_dynticks_qs(struct rcu_data *rdp)
{
	unsigned long jtsq;
	struct rcu_node *rnp = rdp->mynode;

	if (rdp->dynticks_snap != ct_dynticks_cpu_acquire(rdp->cpu)) {
		rcu_gpnum_ovf_locked(rnp, rdp);
		return 1;
	}

	if (WARN_ON_ONCE(!(rdp->grpmask & READ_ONCE(rnp->qsmaskinitnext)))) {
		struct rcu_node *rnp1;

		pr_info("rcu: %s: grp: %d-%d level: %d ->gp_seq %ld ->completedqs %ld\n", __func__, rnp->grplo,
			rnp->grphi, rnp->level, (long)rnp->gp_seq, (long)rnp->completedqs);
		for (rnp1 = rnp; rnp1; rnp1 = rnp1->parent)
			pr_info("rcu: %s: %d:%d ->qsmask %#lx ->qsmaskinit %#lx ->qsmaskinitnext %#lx ->rcu_gp_init_mask %#lx\n",
				__func__, rnp1->grplo, rnp1->grphi, rnp1->qsmask, rnp1->qsmaskinit,
				rnp1->qsmaskinitnext, rnp1->rcu_gp_init_mask);
		pr_info("rcu: %s %d: %c online: %ld(%d) offline: %ld(%d)\n", __func__, rdp->cpu,
			".o"[cpu_online((unsigned int)rdp->cpu)], (long)rdp->rcu_onl_gp_seq, rdp->rcu_onl_gp_flags,
			(long)rdp->rcu_ofl_gp_seq, rdp->rcu_ofl_gp_flags);
		return 1;  // an offline CPU cannot be inside a section
	}

	jtsq = READ_ONCE(jiffies_to_sched_qs);
	if (!READ_ONCE(rdp->rcu_need_heavy_qs) &&
	    (time_after(jiffies, rcu_state.gp_start + 2 * jtsq) || time_after(jiffies, rcu_state.jiffies_resched) ||
	     rcu_state.cbovld)) {
		WRITE_ONCE(rdp->rcu_need_heavy_qs, true);
		smp_store_release(&rdp->rcu_urgent_qs, true);
	} else if (time_after(jiffies, rcu_state.gp_start + jtsq)) {
		WRITE_ONCE(rdp->rcu_urgent_qs, true);
	}

	// Halfway to a stall warning: make the CPU reschedule, and probe
	// whether it still takes interrupts.
	if (time_after(jiffies, READ_ONCE(rcu_state.jiffies_resched))) {
		if (time_after(jiffies, READ_ONCE(rdp->last_fqs_resched) + jtsq)) {
			resched_cpu(rdp->cpu);
			WRITE_ONCE(rdp->last_fqs_resched, jiffies);
		}
		if (!rdp->rcu_iw_pending && rdp->rcu_iw_gp_seq != rnp->gp_seq && (rnp->ffmask & rdp->grpmask)) {
			rdp->rcu_iw_pending = true;
			rdp->rcu_iw_gp_seq = rnp->gp_seq;
			irq_work_queue_on(&rdp->rcu_iw, rdp->cpu);
		}
	}
	return 0;
}

void rcu_iw_handler(struct irq_work *iwp)
{
	struct rcu_data *rdp = container_of(iwp, struct rcu_data, rcu_iw);
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock(&rnp->lock);
	if (!WARN_ON_ONCE(!rdp->rcu_iw_pending)) {
		rdp->rcu_iw_gp_seq = rnp->gp_seq;
		rdp->rcu_iw_pending = false;
	}
	raw_spin_unlock(&rnp->lock);
}

static void force_qs_rnp(int (*f)(struct rcu_data *rdp))
{
	int cpu;
	unsigned long flags;
	struct rcu_node *rnp;

	rcu_state.cbovld = rcu_state.cbovldnext;
	rcu_state.cbovldnext = false;
	rcu_for_each_leaf_node(rnp) {
		unsigned long mask = 0;

		cond_resched_tasks_rcu_qs();
		raw_spin_lock_irqsave(&rnp->lock, flags);
		rcu_state.cbovldnext |= !!rnp->cbovldmask;
		if (rnp->qsmask == 0) {
			// Readers may still block the grace period here; they
			// report when they leave their sections.
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			continue;
		}
		WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
		for_each_leaf_node_possible_cpu(rnp, cpu) {
			unsigned long bit = leaf_node_cpu_bit(rnp, cpu);

			if ((rnp->qsmask & bit) != 0) {
				struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

				if (f(rdp)) {
					mask |= rdp->grpmask;
					WRITE_ONCE(rdp->rcu_urgent_qs, false);
					WRITE_ONCE(rdp->rcu_need_heavy_qs, false);
				}
			}
		}
		if (mask != 0)
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);  // releases the lock
		else
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
}

// Funnels up from this CPU's leaf with try-locks, giving up as soon as
// someone else is already asking.
void rcu_force_quiescent_state(void)
{
	unsigned long flags;
	bool ret;
	struct rcu_node *rnp;
	struct rcu_node *rnp_old = nullptr;

	rnp = raw_cpu_ptr(&rcu_data)->mynode;
	for (; rnp; rnp = rnp->parent) {
		ret = (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) || !raw_spin_trylock(&rnp->fqslock);
		if (rnp_old)
			raw_spin_unlock(&rnp_old->fqslock);
		if (ret)
			return;
		rnp_old = rnp;
	}
	// rnp_old is the root, its fqslock held.
	raw_spin_lock_irqsave(&rnp_old->lock, flags);
	raw_spin_unlock(&rnp_old->fqslock);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		raw_spin_unlock_irqrestore(&rnp_old->lock, flags);
		return;
	}
	WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore(&rnp_old->lock, flags);
	rcu_gp_kthread_wake();
}

// ---- The kthread ----

// Test slow-down between phases, suppressed while a registered counter
// is nonzero.
static void rcu_gp_slow(int delay)
{
	atomic_t *rgssp = READ_ONCE(rcu_gp_slow_suppress);

	if (rgssp && atomic_read(rgssp))
		return;
	if (delay > 0 && !(rcu_seq_ctr(rcu_state.gp_seq) % (unsigned long)(rcu_num_nodes * 3 * delay)))
		schedule_timeout_idle(delay);
}

static void record_gp_stall_check_time(void)
{
	unsigned long j = jiffies;
	unsigned long j1;

	WRITE_ONCE(rcu_state.gp_start, j);
	j1 = (unsigned long)rcu_jiffies_till_stall_check();
	smp_mb();
	WRITE_ONCE(rcu_state.nr_fqs_jiffies_stall, 0);
	WRITE_ONCE(rcu_state.jiffies_stall, j + j1);
	rcu_state.jiffies_resched = j + j1 / 2;
	rcu_state.n_force_qs_gpstart = READ_ONCE(rcu_state.n_force_qs);
}

static bool rcu_gp_init(void)
{
	unsigned long flags;
	unsigned long mask;
	struct rcu_data *rdp;
	struct rcu_node *rnp = rcu_get_root();

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq(&rnp->lock);
	if (!READ_ONCE(rcu_state.gp_flags)) {
		raw_spin_unlock_irq(&rnp->lock);
		return false;  // spurious wake-up
	}
	WRITE_ONCE(rcu_state.gp_flags, 0);
	if (WARN_ON_ONCE(rcu_gp_in_progress())) {
		raw_spin_unlock_irq(&rnp->lock);
		return false;
	}

	record_gp_stall_check_time();
	rcu_seq_start(&rcu_state.gp_seq);
	rcu_poll_gp_seq_start(&rcu_state.gp_seq_polled_snap);
	raw_spin_unlock_irq(&rnp->lock);

	// Fold CPU hotplug since the last grace period into the tree.
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_ONOFF);
	rcu_for_each_leaf_node(rnp) {
		local_irq_save(flags);
		raw_spin_lock(&rcu_state.ofl_lock);
		raw_spin_lock(&rnp->lock);
		if (rnp->qsmaskinit == rnp->qsmaskinitnext && !rnp->wait_blkd_tasks) {
			raw_spin_unlock(&rnp->lock);
			raw_spin_unlock(&rcu_state.ofl_lock);
			local_irq_restore(flags);
			continue;
		}
		unsigned long oldmask = rnp->qsmaskinit;
		rnp->qsmaskinit = rnp->qsmaskinitnext;

		if (!oldmask != !rnp->qsmaskinit) {
			if (!oldmask) {
				// First online CPU of this leaf.
				if (!rnp->wait_blkd_tasks) {
					struct rcu_node *rnp_up = rnp;
					unsigned long m = rnp->grpmask;

					for (rnp_up = rnp->parent; rnp_up; rnp_up = rnp_up->parent) {
						raw_spin_lock(&rnp_up->lock);
						unsigned long old = rnp_up->qsmaskinit;
						rnp_up->qsmaskinit |= m;
						raw_spin_unlock(&rnp_up->lock);
						if (old)
							break;
						m = rnp_up->grpmask;
					}
				}
			} else if (rcu_preempt_has_tasks(rnp)) {
				rnp->wait_blkd_tasks = true;  // last CPU gone, readers remain
			} else {
				rcu_cleanup_dead_rnp(rnp);
			}
		}

		if (rnp->wait_blkd_tasks && (!rcu_preempt_has_tasks(rnp) || rnp->qsmaskinit)) {
			WRITE_ONCE(rnp->wait_blkd_tasks, false);
			if (!rnp->qsmaskinit)
				rcu_cleanup_dead_rnp(rnp);
		}
		raw_spin_unlock(&rnp->lock);
		raw_spin_unlock(&rcu_state.ofl_lock);
		local_irq_restore(flags);
	}
	rcu_gp_slow(gp_preinit_delay);

	// Set up the quiescent-state masks breadth first.
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_INIT);
	rcu_for_each_node_breadth_first(rnp) {
		rcu_gp_slow(gp_init_delay);
		raw_spin_lock_irqsave(&rnp->lock, flags);
		rdp = this_cpu_ptr(&rcu_data);
		rcu_preempt_check_blocked_tasks(rnp);
		rnp->qsmask = rnp->qsmaskinit;
		WRITE_ONCE(rnp->gp_seq, rcu_state.gp_seq);
		if (rnp == rdp->mynode)
			(void)__note_gp_changes(rnp, rdp);
		mask = rnp->qsmask & ~rnp->qsmaskinitnext;
		rnp->rcu_gp_init_mask = mask;
		if ((mask || rnp->wait_blkd_tasks) && rcu_is_leaf_node(rnp))
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
		cond_resched_tasks_rcu_qs();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
	}
	return true;
}

// The kthread's wake condition while waiting between scans.
static bool rcu_gp_fqs_check_wake(int *gfp)
{
	struct rcu_node *rnp = rcu_get_root();

	if (*gfp & RCU_GP_FLAG_OVLD)
		return true;
	*gfp = READ_ONCE(rcu_state.gp_flags);
	if (*gfp & RCU_GP_FLAG_FQS)
		return true;
	if (!READ_ONCE(rnp->qsmask) && !rcu_preempt_blocked_readers_cgp(rnp))
		return true;
	return false;
}

static void rcu_gp_fqs(bool first_time)
{
	int nr_fqs = READ_ONCE(rcu_state.nr_fqs_jiffies_stall);
	struct rcu_node *rnp = rcu_get_root();

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	WRITE_ONCE(rcu_state.n_force_qs, rcu_state.n_force_qs + 1);
	WARN_ON_ONCE(nr_fqs > 3);
	if (nr_fqs) {
		if (nr_fqs == 1)
			WRITE_ONCE(rcu_state.jiffies_stall, jiffies + (unsigned long)rcu_jiffies_till_stall_check());
		WRITE_ONCE(rcu_state.nr_fqs_jiffies_stall, --nr_fqs);
	}
	if (first_time)
		force_qs_rnp(dyntick_save_progress_counter);
	else
		force_qs_rnp(rcu_implicit_dynticks_qs);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		raw_spin_lock_irq(&rnp->lock);
		WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags & ~RCU_GP_FLAG_FQS);
		raw_spin_unlock_irq(&rnp->lock);
	}
}

// Sleeps (idle, exclusive) on gp_wq for at most j jiffies or until the
// wake condition holds.
static void rcu_gp_wait_fqs(int *gfp, unsigned long j)
{
	struct wait_queue_entry wait;
	long left = (long)j;

	init_wait_entry(&wait, 0);
	for (;;) {
		prepare_to_wait_exclusive(&rcu_state.gp_wq, &wait, TASK_IDLE);
		if (rcu_gp_fqs_check_wake(gfp) || left <= 0)
			break;
		left = schedule_timeout_idle(left);
	}
	finish_wait(&rcu_state.gp_wq, &wait);
}

static void rcu_gp_fqs_loop(void)
{
	bool first_gp_fqs = true;
	int gf = 0;
	unsigned long j;
	int ret = 0;
	struct rcu_node *rnp = rcu_get_root();

	j = READ_ONCE(jiffies_till_first_fqs);
	if (rcu_state.cbovld)
		gf = RCU_GP_FLAG_OVLD;
	for (;;) {
		if (rcu_state.cbovld) {
			j = (j + 2) / 3;
			if (j <= 0)
				j = 1;
		}
		if (!ret || time_before(jiffies + j, rcu_state.jiffies_force_qs)) {
			WRITE_ONCE(rcu_state.jiffies_force_qs, jiffies + j);
			smp_wmb();
			WRITE_ONCE(rcu_state.jiffies_kick_kthreads, jiffies + (j ? 3 * j : 2));
		}
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_FQS);
		rcu_gp_wait_fqs(&gf, j);
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_DOING_FQS);

		if (!READ_ONCE(rnp->qsmask) && !rcu_preempt_blocked_readers_cgp(rnp))
			break;
		if (!time_after(rcu_state.jiffies_force_qs, jiffies) || (gf & (RCU_GP_FLAG_FQS | RCU_GP_FLAG_OVLD))) {
			rcu_gp_fqs(first_gp_fqs);
			gf = 0;
			if (first_gp_fqs) {
				first_gp_fqs = false;
				gf = rcu_state.cbovld ? RCU_GP_FLAG_OVLD : 0;
			}
			cond_resched_tasks_rcu_qs();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			ret = 0;
			j = READ_ONCE(jiffies_till_next_fqs);
		} else {
			// Woken early: keep the old deadline.
			cond_resched_tasks_rcu_qs();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			ret = 1;
			j = jiffies;
			if (time_after(jiffies, rcu_state.jiffies_force_qs))
				j = 1;
			else
				j = rcu_state.jiffies_force_qs - j;
			gf = 0;
		}
	}
}

static void rcu_gp_cleanup(void)
{
	int cpu;
	bool needgp = false;
	unsigned long gp_duration;
	unsigned long new_gp_seq;
	struct rcu_data *rdp;
	struct rcu_node *rnp = rcu_get_root();

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq(&rnp->lock);
	rcu_state.gp_end = jiffies;
	gp_duration = rcu_state.gp_end - rcu_state.gp_start;
	if (gp_duration > rcu_state.gp_max)
		rcu_state.gp_max = gp_duration;
	rcu_poll_gp_seq_end(&rcu_state.gp_seq_polled_snap);
	raw_spin_unlock_irq(&rnp->lock);

	// Each node learns the end before the global counter ends.
	new_gp_seq = rcu_state.gp_seq;
	WARN_ON_ONCE(!rcu_seq_state(new_gp_seq));
	new_gp_seq = rcu_seq_endval(&new_gp_seq);
	rcu_for_each_node_breadth_first(rnp) {
		raw_spin_lock_irq(&rnp->lock);
		if (WARN_ON_ONCE(rcu_preempt_blocked_readers_cgp(rnp)))
			dump_blkd_tasks(rnp, 10);
		WARN_ON_ONCE(rnp->qsmask);
		WRITE_ONCE(rnp->gp_seq, new_gp_seq);
		if (!rnp->parent)
			smp_mb();  // orders against a failing poll
		rdp = this_cpu_ptr(&rcu_data);
		if (rnp == rdp->mynode)
			needgp = __note_gp_changes(rnp, rdp) || needgp;
		needgp = ULONG_CMP_LT(rnp->gp_seq, rnp->gp_seq_needed) || needgp;
		if (!ULONG_CMP_LT(rnp->gp_seq, rnp->gp_seq_needed))
			WRITE_ONCE(rnp->gp_seq_needed, rnp->gp_seq);  // prevents wrap
		if (rcu_is_leaf_node(rnp)) {
			for_each_leaf_node_possible_cpu(rnp, cpu) {
				if (!(rnp->cbovldmask & leaf_node_cpu_bit(rnp, cpu)))
					continue;
				check_cb_ovld_locked(per_cpu_ptr(&rcu_data, cpu), rnp);
			}
		}
		raw_spin_unlock_irq(&rnp->lock);
		cond_resched_tasks_rcu_qs();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
		rcu_gp_slow(gp_cleanup_delay);
	}
	rnp = rcu_get_root();
	raw_spin_lock_irq(&rnp->lock);

	rcu_seq_end(&rcu_state.gp_seq);
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_IDLE);
	if (!needgp && ULONG_CMP_LT(rnp->gp_seq, rnp->gp_seq_needed))
		needgp = true;
	rdp = this_cpu_ptr(&rcu_data);
	if (!rcu_accelerate_cbs(rnp, rdp) && needgp) {
		WRITE_ONCE(rcu_state.gp_flags, RCU_GP_FLAG_INIT);
		WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	} else {
		WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags & RCU_GP_FLAG_INIT);
	}
	raw_spin_unlock_irq(&rnp->lock);
}

static int rcu_gp_kthread(void *unused)
{
	struct wait_queue_entry wait;

	(void)unused;
	for (;;) {
		// Wait for a request.
		for (;;) {
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_GPS);
			init_wait_entry(&wait, 0);
			for (;;) {
				prepare_to_wait_exclusive(&rcu_state.gp_wq, &wait, TASK_IDLE);
				if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_INIT)
					break;
				schedule();
			}
			finish_wait(&rcu_state.gp_wq, &wait);
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_DONE_GPS);
			if (rcu_gp_init())
				break;
			cond_resched_tasks_rcu_qs();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
		}

		rcu_gp_fqs_loop();

		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANUP);
		rcu_gp_cleanup();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANED);
	}
	return 0;
}

// Early initcall: from here on grace periods complete.
int rcu_spawn_gp_kthread(void)
{
	unsigned long flags;
	struct rcu_node *rnp;
	struct sched_param sp;
	struct task_struct *t;
	int cpu;

	rcu_scheduler_fully_active = 1;
	t = kthread_create(rcu_gp_kthread, nullptr, "%s", rcu_state.name);
	if (WARN_ONCE(IS_ERR(t), "%s: Could not start grace-period kthread, OOM is now expected behavior\n", __func__))
		return 0;
	if (kthread_prio) {
		sp.sched_priority = kthread_prio;
		sched_setscheduler_nocheck(t, SCHED_FIFO, &sp);
	}
	rnp = rcu_get_root();
	raw_spin_lock_irqsave(&rnp->lock, flags);
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	smp_store_release(&rcu_state.gp_kthread, t);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	wake_up_process(t);

	WARN_ON(num_online_cpus() > 1);
	for (cpu = 0; cpu < (int)nr_cpu_ids; cpu++)
		if (cpu_possible((unsigned int)cpu))
			per_cpu(rcu_data, cpu).rcu_cpu_has_work = 0;
	// Without its rcuc kthreads nothing would ever run rcu_core and no
	// callback would be invoked: the processing stays in RCU_SOFTIRQ.
	if (!use_softirq && rcu_spawn_core_kthreads()) {
		pr_err("%s: Could not start rcuc kthread, OOM is now expected behavior\n", "rcu_spawn_core_kthreads");
		pr_info("rcu: \tRCU_SOFTIRQ processing kept: no rcuc kthreads.\n");
		open_softirq(RCU_SOFTIRQ, rcu_core_si);
		WRITE_ONCE(use_softirq, true);
		raise_softirq(RCU_SOFTIRQ);
	}
	return 0;
}

} // extern "C"

early_initcall(rcu_spawn_gp_kthread);
