// CPU stall detection and RCU diagnostics.
//
// Every tick of every CPU checks whether the current grace period has
// outlived the stall timeout. The first CPU to notice claims the report
// with a compare-and-exchange on jiffies_stall; others then see a deadline
// in the far future.
//
// Context: the check runs from the tick with interrupts off; leaf locks
// are held while printing that leaf's CPUs, and tasks are referenced and
// the lock dropped before they are inspected.
#include <orvek/bug.h>
#include <orvek/context_tracking.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sysctl.h>
#include <orvek/smp.h>
#include <orvek/sprintf.h>

#include "tree.h"

extern "C" {

extern int rcu_cpu_stall_suppress;
extern int rcu_cpu_stall_suppress_at_boot;
extern int rcu_cpu_stall_ftrace_dump;

// Sysctls kernel.panic_on_rcu_stall and kernel.max_rcu_stall_to_panic.
// The latter starts at 0, below the range a write may set, so that until
// it is written the first stall already panics (when panicking is on).
int sysctl_panic_on_rcu_stall;
int sysctl_max_rcu_stall_to_panic;

static struct ctl_table rcu_stall_sysctl_table[] = {
	{
		.procname = "panic_on_rcu_stall",
		.data = &sysctl_panic_on_rcu_stall,
		.maxlen = sizeof(sysctl_panic_on_rcu_stall),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = SYSCTL_ZERO,
		.extra2 = SYSCTL_ONE,
	},
	{
		.procname = "max_rcu_stall_to_panic",
		.data = &sysctl_max_rcu_stall_to_panic,
		.maxlen = sizeof(sysctl_max_rcu_stall_to_panic),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = SYSCTL_ONE,
		.extra2 = SYSCTL_INT_MAX,
	},
	{},
};

static int __init rcu_stall_sysctls_init(void)
{
	register_sysctl("kernel", rcu_stall_sysctl_table);
	return 0;
}
late_initcall(rcu_stall_sysctls_init);

static const char *const gp_state_names[] = {
	"RCU_GP_IDLE",	    "RCU_GP_WAIT_GPS",	"RCU_GP_DONE_GPS", "RCU_GP_ONOFF", "RCU_GP_INIT",
	"RCU_GP_WAIT_FQS", "RCU_GP_DOING_FQS", "RCU_GP_CLEANUP",  "RCU_GP_CLEANED",
};

static const char *gp_state_getname(short gs)
{
	if (gs < 0 || gs >= (short)(sizeof(gp_state_names) / sizeof(gp_state_names[0])))
		return "???";
	return gp_state_names[gs];
}

#define rcu_for_each_node_breadth_first(rnp) \
	for ((rnp) = &rcu_state.node[0]; (rnp) < &rcu_state.node[rcu_num_nodes]; (rnp)++)
#define rcu_for_each_leaf_node(rnp) \
	for ((rnp) = rcu_state.level[rcu_num_lvls - 1]; (rnp) < &rcu_state.node[rcu_num_nodes]; (rnp)++)

static struct rcu_node *rcu_get_root(void)
{
	return &rcu_state.node[0];
}

static bool rcu_gp_in_progress(void)
{
	return rcu_seq_state(rcu_seq_current(&rcu_state.gp_seq));
}

static bool rcu_is_leaf_node(struct rcu_node *rnp)
{
	return rnp->level == rcu_num_lvls - 1;
}

static bool rcu_stall_is_suppressed(void)
{
	if (rcu_cpu_stall_suppress_at_boot && !rcu_inkernel_boot_has_ended())
		return true;
	return READ_ONCE(rcu_cpu_stall_suppress) != 0;
}

void rcu_cpu_stall_reset(void)
{
	WRITE_ONCE(rcu_state.nr_fqs_jiffies_stall, 3);
	WRITE_ONCE(rcu_state.jiffies_stall, ULONG_MAX);
}

bool rcu_gp_might_be_stalled(void)
{
	unsigned long d = (unsigned long)rcu_jiffies_till_stall_check() / 8;
	unsigned long j = jiffies;

	if (d < 2000)
		d = 2000;
	smp_mb();
	if (!rcu_gp_in_progress())
		return false;
	smp_mb();
	return !time_before(j, READ_ONCE(rcu_state.gp_start) + d);
}

static void panic_on_rcu_stall(void)
{
	static int cpu_stall;

	if (++cpu_stall < sysctl_max_rcu_stall_to_panic)
		return;
	if (sysctl_panic_on_rcu_stall)
		panic("RCU Stall\n");
}

static void rcu_stall_kick_kthreads(void)
{
	unsigned long j;

	if (!READ_ONCE(rcu_kick_kthreads))
		return;
	j = READ_ONCE(rcu_state.jiffies_kick_kthreads);
	if (time_after(jiffies, j) && rcu_state.gp_kthread && (rcu_gp_in_progress() || READ_ONCE(rcu_state.gp_flags))) {
		WARN_ONCE(1, "Kicking %s grace-period kthread\n", rcu_state.name);
		wake_up_process(rcu_state.gp_kthread);
		WRITE_ONCE(rcu_state.jiffies_kick_kthreads, j + HZ);
	}
}

// ---- Reports ----

struct rcu_stall_chk_rdr {
	int nesting;
	union rcu_special rs;
	bool on_blkd_list;
};

static int check_slow_task(struct task_struct *t, void *arg)
{
	struct rcu_stall_chk_rdr *rscrp = (struct rcu_stall_chk_rdr *)arg;

	if (task_on_cpu(t))
		return -EBUSY;
	rscrp->nesting = t->rcu_read_lock_nesting;
	rscrp->rs = t->rcu_read_unlock_special;
	rscrp->on_blkd_list = !list_empty(&t->rcu_node_entry);
	return 0;
}

// Leaf lock held with interrupts saved in flags; releases it.
static int rcu_print_task_stall(struct rcu_node *rnp, unsigned long flags)
{
	int i;
	int ndetected = 0;
	struct list_head *lh;
	struct rcu_stall_chk_rdr rscr;
	struct task_struct *t;
	struct task_struct *ts[8];

	if (!rcu_preempt_blocked_readers_cgp(rnp)) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return 0;
	}
	pr_err("rcu: \tTasks blocked on level-%d rcu_node (CPUs %d-%d):", rnp->level, rnp->grplo, rnp->grphi);
	for (lh = rnp->gp_tasks; lh && lh != &rnp->blkd_tasks; lh = lh->next) {
		t = list_entry(lh, struct task_struct, rcu_node_entry);
		get_task_struct(t);
		ts[ndetected++] = t;
		if (ndetected >= 8)
			break;
	}
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	for (i = ndetected - 1; i >= 0; i--) {
		t = ts[i];
		if (task_call_func(t, check_slow_task, &rscr))
			pr_cont(" P%d", t->pid);
		else
			pr_cont(" P%d/%d:%c%c%c%c", t->pid, rscr.nesting, ".b"[rscr.rs.b.blocked],
				".q"[rscr.rs.b.need_qs], ".e"[rscr.rs.b.exp_hint], ".l"[rscr.on_blkd_list]);
		put_task_struct(t);
	}
	pr_cont("\n");
	return ndetected;
}

static void print_cpu_stall_info(int cpu)
{
	unsigned long delta;
	bool falsepositive;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	char rcuc_starved[32] = "";
	char *ticks_title;
	unsigned long ticks_value;
	char iw = '.';

	ticks_value = rcu_seq_ctr(rcu_state.gp_seq - rdp->gp_seq);
	if (ticks_value) {
		ticks_title = (char *)"GPs behind";
	} else {
		ticks_title = (char *)"ticks this GP";
		ticks_value = rdp->ticks_this_gp;
	}
	delta = rcu_seq_ctr(rdp->mynode->gp_seq - rdp->rcu_iw_gp_seq);
	if (rdp->rcu_iw_pending)
		iw = (char)('0' + (delta > 9 ? 9 : delta));
	else if (delta)
		iw = '!';
	falsepositive = rcu_is_idle_cpu(cpu) && time_after(jiffies, READ_ONCE(rcu_state.gp_activity) + 2000);
	if (rdp->rcu_cpu_kthread_task && cpu_online((unsigned int)cpu) && !rcu_is_idle_cpu(cpu)) {
		unsigned long j = jiffies - READ_ONCE(rdp->rcuc_activity);

		if (j > 2000)
			snprintf(rcuc_starved, sizeof(rcuc_starved), " rcuc=%ld jiffies(starved)", (long)j);
	}
	pr_err("rcu: \t%d-%c%c%c%c: (%lu %s) idle=%04x/%ld/%#lx softirq=%u/%u fqs=%ld%s%s\n", cpu,
	       "O."[!!cpu_online((unsigned int)cpu)], "o."[!!(rdp->grpmask & rdp->mynode->qsmaskinit)],
	       "N."[!!(rdp->grpmask & rdp->mynode->qsmaskinitnext)], iw, ticks_value, ticks_title,
	       ct_dynticks_cpu(cpu) & 0xffff, ct_dynticks_nesting_cpu(cpu), ct_dynticks_nmi_nesting_cpu(cpu),
	       rdp->softirq_snap, kstat_softirqs_cpu(RCU_SOFTIRQ, cpu),
	       (long)(READ_ONCE(rcu_state.n_force_qs) - rcu_state.n_force_qs_gpstart), rcuc_starved,
	       falsepositive ? " (false positive?)" : "");
}

static void rcu_dump_cpu_stacks(void)
{
	int cpu;
	unsigned long flags;
	struct rcu_node *rnp;

	rcu_for_each_leaf_node(rnp) {
		raw_spin_lock_irqsave(&rnp->lock, flags);
		for (cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
			if (!cpu_possible((unsigned int)cpu) || !(rnp->qsmask & (1UL << (cpu - rnp->grplo))))
				continue;
			if (cpu_is_offline((unsigned int)cpu))
				pr_err("rcu: Offline CPU %d blocking current GP.\n", cpu);
			else
				dump_cpu_task(cpu);
		}
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
}

static void rcu_check_gp_kthread_starvation(void)
{
	int cpu;
	struct task_struct *gpk = rcu_state.gp_kthread;
	unsigned long j = jiffies - READ_ONCE(rcu_state.gp_activity);

	if (j <= 2000)
		return;
	cpu = gpk ? (int)task_cpu(gpk) : -1;
	pr_err("rcu: %s kthread starved for %ld jiffies! g%ld f%#x %s(%d) ->state=%#x ->cpu=%d\n", rcu_state.name,
	       (long)j, (long)rcu_seq_current(&rcu_state.gp_seq), READ_ONCE(rcu_state.gp_flags),
	       gp_state_getname(rcu_state.gp_state), rcu_state.gp_state, gpk ? task_state(gpk) : ~0U, cpu);
	if (!gpk)
		return;
	pr_err("rcu: \tUnless %s kthread gets sufficient CPU time, OOM is now expected behavior.\n", rcu_state.name);
	pr_err("rcu: RCU grace-period kthread stack dump:\n");
	sched_show_task(gpk);
	if (cpu >= 0) {
		if (cpu_is_offline((unsigned int)cpu)) {
			pr_err("rcu: RCU GP kthread last ran on offline CPU %d.\n", cpu);
		} else {
			pr_err("rcu: Stack dump where RCU GP kthread last ran:\n");
			dump_cpu_task(cpu);
		}
	}
	wake_up_process(gpk);
}

static void rcu_check_gp_kthread_expired_fqs_timer(void)
{
	int cpu;
	struct task_struct *gpk = rcu_state.gp_kthread;
	short gp_state = smp_load_acquire(&rcu_state.gp_state);
	unsigned long jiffies_fqs = READ_ONCE(rcu_state.jiffies_force_qs);

	if (gp_state == RCU_GP_WAIT_FQS && time_after(jiffies, jiffies_fqs + 2000) && gpk && !task_on_rq_queued(gpk)) {
		cpu = (int)task_cpu(gpk);
		pr_err("rcu: %s kthread timer wakeup didn't happen for %ld jiffies! g%ld f%#x %s(%d) ->state=%#x\n",
		       rcu_state.name, (long)(jiffies - jiffies_fqs), (long)rcu_seq_current(&rcu_state.gp_seq),
		       rcu_state.gp_flags, gp_state_getname(RCU_GP_WAIT_FQS), RCU_GP_WAIT_FQS, task_state(gpk));
		pr_err("rcu: \tPossible timer handling issue on cpu=%d timer-softirq=%u\n", cpu,
		       kstat_softirqs_cpu(TIMER_SOFTIRQ, cpu));
	}
}

static unsigned long rcu_total_cbs(void)
{
	unsigned long totqlen = 0;

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

		if (rcu_segcblist_is_enabled(&rdp->cblist))
			totqlen += (unsigned long)rcu_segcblist_n_cbs(&rdp->cblist);
	}
	return totqlen;
}

static void print_other_cpu_stall(unsigned long gp_seq, unsigned long gps)
{
	int cpu;
	unsigned long flags;
	unsigned long gpa;
	unsigned long j;
	int ndetected = 0;
	struct rcu_node *rnp;

	rcu_stall_kick_kthreads();
	if (rcu_stall_is_suppressed())
		return;
	pr_err("rcu: INFO: %s detected stalls on CPUs/tasks:\n", rcu_state.name);
	rcu_for_each_leaf_node(rnp) {
		raw_spin_lock_irqsave(&rnp->lock, flags);
		if (rnp->qsmask != 0) {
			for (cpu = rnp->grplo; cpu <= rnp->grphi; cpu++)
				if (cpu_possible((unsigned int)cpu) && (rnp->qsmask & (1UL << (cpu - rnp->grplo)))) {
					print_cpu_stall_info(cpu);
					ndetected++;
				}
		}
		ndetected += rcu_print_task_stall(rnp, flags);  // releases the lock
	}
	pr_err("\t(detected by %d, t=%ld jiffies, g=%ld, q=%lu ncpus=%d)\n", (int)smp_processor_id(),
	       (long)(jiffies - gps), (long)rcu_seq_current(&rcu_state.gp_seq), rcu_total_cbs(),
	       rcu_state.n_online_cpus);
	if (ndetected) {
		rcu_dump_cpu_stacks();
		rcu_for_each_leaf_node(rnp) {
			struct list_head *lh;

			raw_spin_lock_irqsave(&rnp->lock, flags);
			for (lh = rnp->gp_tasks; lh && lh != &rnp->blkd_tasks; lh = lh->next)
				sched_show_task(list_entry(lh, struct task_struct, rcu_node_entry));
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
		}
	} else if (rcu_seq_current(&rcu_state.gp_seq) != gp_seq) {
		pr_err("rcu: INFO: Stall ended before state dump start\n");
	} else {
		j = jiffies;
		gpa = READ_ONCE(rcu_state.gp_activity);
		pr_err("rcu: All QSes seen, last %s kthread activity %ld (%ld-%ld), jiffies_till_next_fqs=%ld, root ->qsmask %#lx\n",
		       rcu_state.name, (long)(j - gpa), (long)j, (long)gpa, (long)READ_ONCE(jiffies_till_next_fqs),
		       READ_ONCE(rcu_get_root()->qsmask));
	}
	if (ULONG_CMP_GE(jiffies, READ_ONCE(rcu_state.jiffies_stall)))
		WRITE_ONCE(rcu_state.jiffies_stall, jiffies + 3 * (unsigned long)rcu_jiffies_till_stall_check() + 3);
	rcu_check_gp_kthread_expired_fqs_timer();
	rcu_check_gp_kthread_starvation();
	panic_on_rcu_stall();
	rcu_force_quiescent_state();
}

static void print_cpu_stall(unsigned long gps)
{
	unsigned long flags;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);
	struct rcu_node *rnp = rdp->mynode;

	rcu_stall_kick_kthreads();
	if (rcu_stall_is_suppressed())
		return;
	pr_err("rcu: INFO: %s self-detected stall on CPU\n", rcu_state.name);
	raw_spin_lock_irqsave(&rnp->lock, flags);
	print_cpu_stall_info((int)smp_processor_id());
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	pr_err("\t(t=%lu jiffies g=%ld q=%lu ncpus=%d)\n", jiffies - gps, (long)rcu_seq_current(&rcu_state.gp_seq),
	       rcu_total_cbs(), rcu_state.n_online_cpus);
	rcu_check_gp_kthread_expired_fqs_timer();
	rcu_check_gp_kthread_starvation();
	rcu_dump_cpu_stacks();

	rnp = rcu_get_root();
	raw_spin_lock_irqsave(&rnp->lock, flags);
	if (ULONG_CMP_GE(jiffies, READ_ONCE(rcu_state.jiffies_stall)))
		WRITE_ONCE(rcu_state.jiffies_stall, jiffies + 3 * (unsigned long)rcu_jiffies_till_stall_check() + 3);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	panic_on_rcu_stall();
	set_tsk_need_resched(current);
}

// From the tick, interrupts off.
void rcu_check_cpu_stall(struct rcu_data *rdp)
{
	unsigned long gs1, gs2, gps, j, jn, js;
	struct rcu_node *rnp;

	if ((rcu_stall_is_suppressed() && !READ_ONCE(rcu_kick_kthreads)) || !rcu_gp_in_progress())
		return;
	rcu_stall_kick_kthreads();
	if (READ_ONCE(rcu_state.nr_fqs_jiffies_stall) > 0)
		return;

	// Ordered against grace-period start and clean-up, which write these
	// in the opposite order.
	j = jiffies;
	gs1 = READ_ONCE(rcu_state.gp_seq);
	smp_rmb();
	js = READ_ONCE(rcu_state.jiffies_stall);
	smp_rmb();
	gps = READ_ONCE(rcu_state.gp_start);
	smp_rmb();
	gs2 = READ_ONCE(rcu_state.gp_seq);
	if (gs1 != gs2 || ULONG_CMP_LT(j, js) || ULONG_CMP_GE(gps, js))
		return;
	rnp = rdp->mynode;
	jn = jiffies + ULONG_MAX / 2;
	// The hypervisor's "guest was paused" check belongs here once
	// hypervisor guest support exists.
	if (rcu_gp_in_progress() && (READ_ONCE(rnp->qsmask) & rdp->grpmask) &&
	    __atomic_compare_exchange_n(&rcu_state.jiffies_stall, &js, jn, false, __ATOMIC_SEQ_CST,
					__ATOMIC_SEQ_CST)) {
		print_cpu_stall(gps);
	} else if (rcu_gp_in_progress() && ULONG_CMP_GE(j, js + 2) &&
		   __atomic_compare_exchange_n(&rcu_state.jiffies_stall, &js, jn, false, __ATOMIC_SEQ_CST,
					       __ATOMIC_SEQ_CST)) {
		print_other_cpu_stall(gs2, gps);
	} else {
		return;
	}
	if (READ_ONCE(rcu_state.jiffies_stall) == jn)
		WRITE_ONCE(rcu_state.jiffies_stall, jiffies + 3 * (unsigned long)rcu_jiffies_till_stall_check() + 3);
}

// ---- Diagnostics ----

void show_rcu_gp_kthreads(void)
{
	unsigned long cbs = 0;
	int cpu;
	unsigned long j = jiffies;
	struct rcu_node *rnp;
	struct task_struct *t = READ_ONCE(rcu_state.gp_kthread);

	pr_info("rcu: %s: wait state: %s(%d) ->state: %#x ->rt_priority %u delta ->gp_start %lu ->gp_activity %lu ->gp_req_activity %lu ->gp_wake_time %lu ->gp_wake_seq %ld ->gp_seq %ld ->gp_seq_needed %ld ->gp_max %lu ->gp_flags %#x\n",
		rcu_state.name, gp_state_getname(rcu_state.gp_state), rcu_state.gp_state, t ? task_state(t) : 0x1ffffU,
		t ? (unsigned int)kthread_prio : 0xffU, j - rcu_state.gp_start, j - rcu_state.gp_activity,
		j - rcu_state.gp_req_activity, j - rcu_state.gp_wake_time, (long)READ_ONCE(rcu_state.gp_wake_seq),
		(long)READ_ONCE(rcu_state.gp_seq), (long)READ_ONCE(rcu_get_root()->gp_seq_needed),
		READ_ONCE(rcu_state.gp_max), READ_ONCE(rcu_state.gp_flags));
	rcu_for_each_node_breadth_first(rnp) {
		if (ULONG_CMP_GE(READ_ONCE(rcu_state.gp_seq), READ_ONCE(rnp->gp_seq_needed)) && !READ_ONCE(rnp->qsmask) &&
		    !READ_ONCE(rnp->exp_tasks) && !READ_ONCE(rnp->gp_tasks))
			continue;
		pr_info("rcu: \trcu_node %d:%d ->gp_seq %ld ->gp_seq_needed %ld ->qsmask %#lx %c%c%c%c ->n_boosts %ld\n",
			rnp->grplo, rnp->grphi, (long)READ_ONCE(rnp->gp_seq), (long)READ_ONCE(rnp->gp_seq_needed),
			READ_ONCE(rnp->qsmask), ".G"[!!rnp->gp_tasks], ".E"[!!rnp->exp_tasks], '.', '.',
			(long)rnp->n_boosts);
		if (!rcu_is_leaf_node(rnp))
			continue;
		for (cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
			if (!cpu_possible((unsigned int)cpu))
				continue;
			struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

			if (READ_ONCE(rdp->gpwrap) || ULONG_CMP_GE(READ_ONCE(rcu_state.gp_seq), READ_ONCE(rdp->gp_seq_needed)))
				continue;
			pr_info("rcu: \tcpu %d ->gp_seq_needed %ld\n", cpu, (long)READ_ONCE(rdp->gp_seq_needed));
		}
	}
	for (unsigned int c = 0; c < nr_cpu_ids; c++)
		if (cpu_possible(c))
			cbs += per_cpu_ptr(&rcu_data, c)->n_cbs_invoked;
	pr_info("rcu: RCU callbacks invoked since boot: %lu\n", cbs);
	// The tasks-RCU kthread lines follow here once the tasks-RCU
	// flavours are in the image (show_rcu_tasks_gp_kthreads).
}

void rcu_fwd_progress_check(unsigned long j)
{
	bool any = false;

	(void)j;
	if (rcu_gp_in_progress()) {
		pr_info("rcu: %s: GP age %lu jiffies\n", __func__, jiffies - rcu_state.gp_start);
		show_rcu_gp_kthreads();
	} else {
		pr_info("rcu: %s: Last GP end %lu jiffies ago\n", __func__, jiffies - READ_ONCE(rcu_state.gp_end));
	}
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		long n = rcu_segcblist_n_cbs(&per_cpu_ptr(&rcu_data, cpu)->cblist);

		if (!n)
			continue;
		if (!any)
			pr_info("rcu: %s: callbacks", __func__);
		any = true;
		pr_cont(" %d: %lu", cpu, (unsigned long)n);
	}
	if (any)
		pr_cont("\n");
}

void dump_blkd_tasks(struct rcu_node *rnp, int ncheck)
{
	int cpu;
	int i;
	struct list_head *lhp;
	struct rcu_node *rnp1;

	pr_info("rcu: %s: grp: %d-%d level: %d ->gp_seq %ld ->completedqs %ld\n", __func__, rnp->grplo, rnp->grphi,
		rnp->level, (long)rnp->gp_seq, (long)rnp->completedqs);
	for (rnp1 = rnp; rnp1; rnp1 = rnp1->parent)
		pr_info("rcu: %s: %d:%d ->qsmask %#lx ->qsmaskinit %#lx ->qsmaskinitnext %#lx\n", __func__,
			rnp1->grplo, rnp1->grphi, rnp1->qsmask, rnp1->qsmaskinit, rnp1->qsmaskinitnext);
	pr_info("rcu: %s: ->gp_tasks %p ->boost_tasks %p ->exp_tasks %p\n", __func__, READ_ONCE(rnp->gp_tasks),
		(void *)nullptr, READ_ONCE(rnp->exp_tasks));
	pr_info("rcu: %s: ->blkd_tasks", __func__);
	i = 0;
	for (lhp = rnp->blkd_tasks.next; lhp != &rnp->blkd_tasks && i < ncheck; lhp = lhp->next, i++)
		pr_cont(" %p", lhp);
	pr_cont("\n");
	for (cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
		struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

		pr_info("rcu: \t%d: %c online: %ld(%d) offline: %ld(%d)\n", cpu,
			".o"[!!(rdp->grpmask & rnp->qsmaskinitnext)], (long)rdp->rcu_onl_gp_seq, rdp->rcu_onl_gp_flags,
			(long)rdp->rcu_ofl_gp_seq, rdp->rcu_ofl_gp_flags);
	}
}

// A panic silences stall reports.
int rcu_panic(void *nb, unsigned long ev, void *ptr)
{
	(void)nb;
	(void)ev;
	(void)ptr;
	rcu_cpu_stall_suppress = 1;
	return 0;
}

} // extern "C"
