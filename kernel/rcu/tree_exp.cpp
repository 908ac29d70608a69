// Expedited grace periods: every CPU that may be inside a read-side
// section is interrupted with a cross-CPU call instead of waiting for its
// quiescent states. Concurrent callers share one grace period through a
// funnel of exp_seq_rq marks up the tree.
//
// Lock order: exp_mutex -> a node's exp_lock (one at a time); node lock ->
// parent node lock; exp_wake_mutex -> exp_lock. exp_mutex is taken and
// released by the caller, after the waker has run.
#include <orvek/bug.h>
#include <orvek/context_tracking.h>
#include <orvek/cpumask.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>

#include "tree.h"

extern "C" {

extern int rcu_exp_cpu_stall_timeout;
extern int rcu_cpu_stall_suppress;

#define rcu_for_each_node_breadth_first(rnp) \
	for ((rnp) = &rcu_state.node[0]; (rnp) < &rcu_state.node[rcu_num_nodes]; (rnp)++)
#define rcu_for_each_leaf_node(rnp) \
	for ((rnp) = rcu_state.level[rcu_num_lvls - 1]; (rnp) < &rcu_state.node[rcu_num_nodes]; (rnp)++)

static struct rcu_node *rcu_get_root(void)
{
	return &rcu_state.node[0];
}

static bool rcu_is_leaf_node(struct rcu_node *rnp)
{
	return rnp->level == rcu_num_lvls - 1;
}

// The expedited stall timeout in jiffies, 2..21000.
int rcu_exp_jiffies_till_stall_check(void)
{
	int cpu_stall_timeout = READ_ONCE(rcu_exp_cpu_stall_timeout);
	int till_stall_check;

	if (!cpu_stall_timeout)
		cpu_stall_timeout = rcu_jiffies_till_stall_check();  // jiffies are ms here
	till_stall_check = cpu_stall_timeout;
	if (till_stall_check < 2)
		till_stall_check = 2;
	else if (till_stall_check > 21 * HZ)
		till_stall_check = 21 * HZ;
	if (cpu_stall_timeout && till_stall_check != cpu_stall_timeout)
		WRITE_ONCE(rcu_exp_cpu_stall_timeout, till_stall_check);
	return till_stall_check;
}

static bool sync_exp_work_done(unsigned long s)
{
	if (rcu_seq_done(&rcu_state.expedited_sequence, s)) {
		smp_mb();  // orders the caller's later frees after the test
		return true;
	}
	return false;
}

static bool sync_rcu_exp_done(struct rcu_node *rnp)
{
	return READ_ONCE(rnp->exp_tasks) == nullptr && READ_ONCE(rnp->expmask) == 0;
}

static bool sync_rcu_exp_done_unlocked(struct rcu_node *rnp)
{
	unsigned long flags;
	bool ret;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	ret = sync_rcu_exp_done(rnp);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	return ret;
}

// rnp locked (interrupts saved in flags); releases it.
static void __rcu_report_exp_rnp(struct rcu_node *rnp, bool wake, unsigned long flags)
{
	unsigned long mask;

	for (;;) {
		if (!sync_rcu_exp_done(rnp)) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		if (!rnp->parent) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			if (wake) {
				smp_mb();
				wake_up(&rcu_state.expedited_wq);
			}
			return;
		}
		mask = rnp->grpmask;
		raw_spin_unlock(&rnp->lock);  // interrupts stay off
		rnp = rnp->parent;
		raw_spin_lock(&rnp->lock);
		WARN_ON_ONCE(!(rnp->expmask & mask));
		WRITE_ONCE(rnp->expmask, rnp->expmask & ~mask);
	}
}

static void rcu_report_exp_rnp(struct rcu_node *rnp, bool wake)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	__rcu_report_exp_rnp(rnp, wake, flags);
}

// The last task blocking the expedited grace period at rnp left.
void rcu_report_exp_rnp_done(struct rcu_node *rnp)
{
	rcu_report_exp_rnp(rnp, true);
}

static void rcu_report_exp_cpu_mult(struct rcu_node *rnp, unsigned long mask, bool wake)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	if (!(rnp->expmask & mask)) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
	WRITE_ONCE(rnp->expmask, rnp->expmask & ~mask);
	__rcu_report_exp_rnp(rnp, wake, flags);
}

void rcu_report_exp_rdp(struct rcu_data *rdp)
{
	WRITE_ONCE(rdp->cpu_no_qs.b.exp, false);
	rcu_report_exp_cpu_mult(rdp->mynode, rdp->grpmask, true);
}

// ---- Funnel ----

static bool exp_funnel_lock(unsigned long s)
{
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, raw_smp_processor_id());
	struct rcu_node *rnp = rdp->mynode;
	struct rcu_node *rnp_root = rcu_get_root();

	if (ULONG_CMP_LT(READ_ONCE(rnp->exp_seq_rq), s) &&
	    (rnp == rnp_root || ULONG_CMP_LT(READ_ONCE(rnp_root->exp_seq_rq), s)) &&
	    mutex_trylock(&rcu_state.exp_mutex))
		goto fastpath;

	for (; rnp; rnp = rnp->parent) {
		if (sync_exp_work_done(s))
			return true;
		spin_lock(&rnp->exp_lock);
		if (ULONG_CMP_GE(rnp->exp_seq_rq, s)) {
			// Someone else is doing it: wait here.
			spin_unlock(&rnp->exp_lock);
			wait_event(rnp->exp_wq[rcu_seq_ctr(s) & 0x3], sync_exp_work_done(s));
			return true;
		}
		WRITE_ONCE(rnp->exp_seq_rq, s);
		spin_unlock(&rnp->exp_lock);
	}
	mutex_lock(&rcu_state.exp_mutex);
fastpath:
	if (sync_exp_work_done(s)) {
		mutex_unlock(&rcu_state.exp_mutex);
		return true;
	}
	rcu_seq_start(&rcu_state.expedited_sequence);
	rcu_poll_gp_seq_start_unlocked(&rcu_state.gp_seq_polled_exp_snap);
	return false;
}

// ---- Selection ----

static void sync_exp_reset_tree_hotplug(void)
{
	bool done;
	unsigned long flags;
	unsigned long mask;
	unsigned long oldmask;
	int ncpus = smp_load_acquire(&rcu_state.ncpus);
	struct rcu_node *rnp;
	struct rcu_node *rnp_up;

	if (likely(ncpus == rcu_state.ncpus_snap))
		return;
	rcu_state.ncpus_snap = ncpus;
	rcu_for_each_leaf_node(rnp) {
		raw_spin_lock_irqsave(&rnp->lock, flags);
		if (rnp->expmaskinit == rnp->expmaskinitnext) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			continue;
		}
		oldmask = rnp->expmaskinit;
		rnp->expmaskinit = rnp->expmaskinitnext;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		if (oldmask)
			continue;  // ancestors already know this leaf
		mask = rnp->grpmask;
		rnp_up = rnp->parent;
		done = false;
		while (rnp_up) {
			raw_spin_lock_irqsave(&rnp_up->lock, flags);
			if (rnp_up->expmaskinit)
				done = true;
			rnp_up->expmaskinit |= mask;
			raw_spin_unlock_irqrestore(&rnp_up->lock, flags);
			if (done)
				break;
			mask = rnp_up->grpmask;
			rnp_up = rnp_up->parent;
		}
	}
}

static void sync_exp_reset_tree(void)
{
	unsigned long flags;
	struct rcu_node *rnp;

	sync_exp_reset_tree_hotplug();
	rcu_for_each_node_breadth_first(rnp) {
		raw_spin_lock_irqsave(&rnp->lock, flags);
		WARN_ON_ONCE(rnp->expmask);
		WRITE_ONCE(rnp->expmask, rnp->expmaskinit);
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
}

static bool rcu_is_cpu_rrupt_from_idle(void)
{
	return ct_dynticks_nmi_nesting() <= 1 && ct_dynticks_nesting() == 0;
}

// On the interrupted CPU.
static void rcu_exp_handler(void *unused)
{
	int depth = current->rcu_read_lock_nesting;
	unsigned long flags;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp = rdp->mynode;
	struct task_struct *t = current;

	(void)unused;
	if (!depth) {
		if (!(preempt_count() & 0xffff) || rcu_is_cpu_rrupt_from_idle()) {
			rcu_report_exp_rdp(rdp);
		} else {
			WRITE_ONCE(rdp->cpu_no_qs.b.exp, true);
			set_tsk_need_resched(t);
			set_preempt_need_resched();
		}
		return;
	}
	if (depth > 0) {
		// The report comes from the reader's unlock or preemption.
		raw_spin_lock_irqsave(&rnp->lock, flags);
		if (rnp->expmask & rdp->grpmask) {
			WRITE_ONCE(rdp->cpu_no_qs.b.exp, true);
			t->rcu_read_unlock_special.b.exp_hint = true;
		}
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	WARN_ON_ONCE(1);
}

static void __sync_rcu_exp_select_node_cpus(struct rcu_exp_work *rewp)
{
	int cpu;
	unsigned long flags;
	unsigned long mask_ofl_test = 0;
	unsigned long mask_ofl_ipi;
	int ret;
	struct rcu_node *rnp = container_of(rewp, struct rcu_node, rew);

	raw_spin_lock_irqsave(&rnp->lock, flags);
	WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
	for (cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
		unsigned long mask = 1UL << (cpu - rnp->grplo);
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

		if (!cpu_possible((unsigned int)cpu) || !(rnp->expmask & mask))
			continue;
		if (raw_smp_processor_id() == (unsigned int)cpu || !(rnp->qsmaskinitnext & mask)) {
			mask_ofl_test |= mask;
		} else {
			int snap = ct_dynticks_cpu_acquire(cpu);

			if (!(snap & CT_RCU_WATCHING))
				mask_ofl_test |= mask;  // idle: never interrupted
			else
				rdp->exp_dynticks_snap = snap;
		}
	}
	mask_ofl_ipi = rnp->expmask & ~mask_ofl_test;
	// Every task queued now blocks this expedited grace period.
	if (rcu_preempt_has_tasks(rnp))
		WRITE_ONCE(rnp->exp_tasks, rnp->blkd_tasks.next);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);

	for (cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
		unsigned long mask = 1UL << (cpu - rnp->grplo);
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

		if (!cpu_possible((unsigned int)cpu) || !(mask_ofl_ipi & mask))
			continue;
	retry_ipi:
		if (ct_dynticks_cpu_acquire(cpu) != rdp->exp_dynticks_snap) {
			mask_ofl_test |= mask;
			continue;
		}
		preempt_disable();
		if (raw_smp_processor_id() == (unsigned int)cpu) {
			preempt_enable();
			mask_ofl_test |= mask;
			continue;
		}
		ret = smp_call_function_single(cpu, rcu_exp_handler, nullptr, 0);
		preempt_enable();
		if (!ret)
			continue;
		// Racing with the CPU going offline.
		raw_spin_lock_irqsave(&rnp->lock, flags);
		if ((rnp->qsmaskinitnext & mask) && (rnp->expmask & mask)) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			schedule_timeout_idle(1);
			goto retry_ipi;
		}
		if (rnp->expmask & mask)
			mask_ofl_test |= mask;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
	if (mask_ofl_test)
		rcu_report_exp_cpu_mult(rnp, mask_ofl_test, false);
}

static void sync_rcu_exp_select_node_cpus(struct work_struct *wp)
{
	struct rcu_exp_work *rewp = container_of(wp, struct rcu_exp_work, rew_work);

	__sync_rcu_exp_select_node_cpus(rewp);
}

static void sync_rcu_exp_select_cpus(void)
{
	struct rcu_node *rnp;

	sync_exp_reset_tree();
	rcu_for_each_leaf_node(rnp) {
		rnp->exp_need_flush = false;
		if (!READ_ONCE(rnp->expmask))
			continue;
		if (!READ_ONCE(rcu_par_gp_wq) || rcu_scheduler_active != RCU_SCHEDULER_RUNNING ||
		    rnp == &rcu_state.node[rcu_num_nodes - 1]) {
			__sync_rcu_exp_select_node_cpus(&rnp->rew);
			continue;
		}
		INIT_WORK(&rnp->rew.rew_work, sync_rcu_exp_select_node_cpus);
		queue_work(rcu_par_gp_wq, &rnp->rew.rew_work);
		rnp->exp_need_flush = true;
	}
	rcu_for_each_leaf_node(rnp)
		if (rnp->exp_need_flush)
			flush_work(&rnp->rew.rew_work);
}

// ---- Waiting and waking ----

static void synchronize_rcu_expedited_stall(unsigned long jiffies_start, unsigned long j)
{
	int cpu;
	unsigned long mask;
	int ndetected = 0;
	struct rcu_node *rnp;
	struct rcu_node *rnp_root = rcu_get_root();

	pr_err("rcu: INFO: %s detected expedited stalls on CPUs/tasks: {", rcu_state.name);
	rcu_for_each_leaf_node(rnp) {
		unsigned long flags;

		raw_spin_lock_irqsave(&rnp->lock, flags);
		if (rnp->exp_tasks) {
			for (struct list_head *lh = rnp->exp_tasks; lh != &rnp->blkd_tasks; lh = lh->next) {
				pr_cont(" P%d", list_entry(lh, struct task_struct, rcu_node_entry)->pid);
				ndetected++;
			}
		}
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		for (cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
			struct rcu_data *rdp;

			mask = 1UL << (cpu - rnp->grplo);
			if (!cpu_possible((unsigned int)cpu) || !(READ_ONCE(rnp->expmask) & mask))
				continue;
			ndetected++;
			rdp = per_cpu_ptr(&rcu_data, cpu);
			pr_cont(" %d-%c%c%c%c", cpu, "O."[!!cpu_online((unsigned int)cpu)],
				"o."[!!(READ_ONCE(rnp->expmaskinit) & mask)],
				"N."[!!(READ_ONCE(rnp->expmaskinitnext) & mask)], "D."[!!rdp->cpu_no_qs.b.exp]);
		}
	}
	pr_cont(" } %lu jiffies s: %lu root: %#lx/%c\n", j - jiffies_start, rcu_state.expedited_sequence,
		READ_ONCE(rnp_root->expmask), ".T"[!!rnp_root->exp_tasks]);
	if (ndetected) {
		pr_err("rcu: blocking rcu_node structures (internal RCU debug):");
		rcu_for_each_node_breadth_first(rnp) {
			if (rnp == rnp_root)
				continue;
			if (sync_rcu_exp_done_unlocked(rnp))
				continue;
			pr_cont(" l=%u:%d-%d:%#lx/%c", rnp->level, rnp->grplo, rnp->grphi, READ_ONCE(rnp->expmask),
				".T"[!!READ_ONCE(rnp->exp_tasks)]);
		}
		pr_cont("\n");
	}
	rcu_for_each_leaf_node(rnp) {
		for (cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
			mask = 1UL << (cpu - rnp->grplo);
			if (!cpu_possible((unsigned int)cpu) || !(READ_ONCE(rnp->expmask) & mask))
				continue;
			preempt_disable();
			dump_cpu_task(cpu);
			preempt_enable();
		}
	}
}

// Sleeps uninterruptibly (exclusive) on expedited_wq for at most timeout
// jiffies until the root is done; returns the time left (0 on timeout).
static long rcu_exp_wait_root(long timeout)
{
	struct wait_queue_entry wait;
	struct rcu_node *rnp_root = rcu_get_root();

	init_wait_entry(&wait, 0);
	for (;;) {
		prepare_to_wait_exclusive(&rcu_state.expedited_wq, &wait, TASK_UNINTERRUPTIBLE);
		if (sync_rcu_exp_done_unlocked(rnp_root) || timeout <= 0)
			break;
		timeout = schedule_timeout(timeout);
	}
	finish_wait(&rcu_state.expedited_wq, &wait);
	return sync_rcu_exp_done_unlocked(rnp_root) ? (timeout ? timeout : 1) : 0;
}

static void synchronize_rcu_expedited_wait(void)
{
	unsigned long j;
	unsigned long jiffies_stall;
	unsigned long jiffies_start;
	long t;
	struct rcu_node *rnp_root = rcu_get_root();

	jiffies_stall = (unsigned long)rcu_exp_jiffies_till_stall_check();
	jiffies_start = jiffies;
	for (;;) {
		t = rcu_exp_wait_root((long)jiffies_stall);
		if (t > 0 || sync_rcu_exp_done_unlocked(rnp_root))
			return;
		WARN_ON(t < 0);
		if (READ_ONCE(rcu_cpu_stall_suppress))
			continue;
		j = jiffies;
		synchronize_rcu_expedited_stall(jiffies_start, j);
		jiffies_stall = 3 * (unsigned long)rcu_exp_jiffies_till_stall_check() + 3;
	}
}

static void rcu_exp_wait_wake(unsigned long s)
{
	struct rcu_node *rnp;

	synchronize_rcu_expedited_wait();

	mutex_lock(&rcu_state.exp_wake_mutex);
	rcu_poll_gp_seq_end_unlocked(&rcu_state.gp_seq_polled_exp_snap);
	rcu_seq_end(&rcu_state.expedited_sequence);
	smp_mb();
	rcu_for_each_node_breadth_first(rnp) {
		if (ULONG_CMP_LT(READ_ONCE(rnp->exp_seq_rq), s)) {
			spin_lock(&rnp->exp_lock);
			if (ULONG_CMP_LT(rnp->exp_seq_rq, s))
				WRITE_ONCE(rnp->exp_seq_rq, s);
			spin_unlock(&rnp->exp_lock);
		}
		smp_mb();
		wake_up_all(&rnp->exp_wq[rcu_seq_ctr(s) & 0x3]);
	}
	mutex_unlock(&rcu_state.exp_wake_mutex);
}

static void rcu_exp_sel_wait_wake(unsigned long s)
{
	sync_rcu_exp_select_cpus();
	rcu_exp_wait_wake(s);
}

static void wait_rcu_exp_gp(struct work_struct *wp)
{
	struct rcu_exp_work *rewp = container_of(wp, struct rcu_exp_work, rew_work);

	rcu_exp_sel_wait_wake(rewp->rew_s);
}

void synchronize_rcu_expedited(void)
{
	unsigned long flags;
	struct rcu_exp_work rew;
	struct rcu_node *rnp;
	unsigned long s;
	bool use_worker = rcu_scheduler_active != RCU_SCHEDULER_INIT && rcu_gp_wq;

	if (rcu_scheduler_active == RCU_SCHEDULER_INACTIVE) {
		// One CPU, no scheduler: every call is a grace period.
		rcu_poll_gp_seq_start_unlocked(&rcu_state.gp_seq_polled_exp_snap);
		rcu_poll_gp_seq_end_unlocked(&rcu_state.gp_seq_polled_exp_snap);
		local_irq_save(flags);
		WARN_ON_ONCE(num_online_cpus() > 1);
		rcu_state.expedited_sequence += (1 << RCU_SEQ_CTR_SHIFT);
		local_irq_restore(flags);
		return;
	}
	might_sleep();

	if (rcu_gp_is_normal()) {
		wait_rcu_gp(call_rcu);
		return;
	}

	s = rcu_seq_snap(&rcu_state.expedited_sequence);
	if (exp_funnel_lock(s))
		return;  // another caller's grace period covered this one

	if (use_worker) {
		INIT_WORK(&rew.rew_work, wait_rcu_exp_gp);
		rew.rew_s = s;
		queue_work(rcu_gp_wq, &rew.rew_work);
	} else {
		rcu_exp_sel_wait_wake(s);
	}

	rnp = rcu_get_root();
	wait_event(rnp->exp_wq[rcu_seq_ctr(s) & 0x3], sync_exp_work_done(s));
	smp_mb();
	mutex_unlock(&rcu_state.exp_mutex);
	if (use_worker)
		flush_work(&rew.rew_work);  // rew lives on this stack
}

} // extern "C"
