// Tasks RCU flavours: grace periods whose quiescent states are per task.
// One generic machine (callback queues, a grace-period kthread, callback
// invocation, barriers, synchronous waits, stall reports) with two
// flavours here: classic (every runnable task does a voluntary context
// switch) and rude (a work item runs on every online CPU).
//
// Locking: tasks_gp_mutex makes a mid-boot cycle and the kthread's cycle
// exclusive; queue locks are raw spinlocks with interrupts off;
// cbs_gbl_lock is never taken inside a queue lock (tasks.h).
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/err.h>
#include <orvek/interrupt.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/kthread.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/rcupdate_trace.h>
#include <orvek/sprintf.h>
#include <orvek/srcu.h>
#include <orvek/cpu.h>
#include <orvek/errno.h>

#include "tasks.h"
#include "tree.h"

extern "C" {

extern int rcu_task_stall_timeout;
extern int rcu_task_stall_info;
extern int rcu_task_stall_info_mult;

#define RTGS_INIT 0
#define RTGS_WAIT_WAIT_CBS 1
#define RTGS_WAIT_GP 2
#define RTGS_PRE_WAIT_GP 3
#define RTGS_SCAN_TASKLIST 4
#define RTGS_POST_SCAN_TASKLIST 5
#define RTGS_WAIT_SCAN_HOLDOUTS 6
#define RTGS_SCAN_HOLDOUTS 7
#define RTGS_POST_GP 8
#define RTGS_WAIT_READERS 9
#define RTGS_INVOKE_CBS 10
#define RTGS_WAIT_CBS 11

static const char *const rcu_tasks_gp_state_names[] = {
	"RTGS_INIT",	      "RTGS_WAIT_WAIT_CBS",	 "RTGS_WAIT_GP",	    "RTGS_PRE_WAIT_GP",
	"RTGS_SCAN_TASKLIST", "RTGS_POST_SCAN_TASKLIST", "RTGS_WAIT_SCAN_HOLDOUTS", "RTGS_SCAN_HOLDOUTS",
	"RTGS_POST_GP",	      "RTGS_WAIT_READERS",	 "RTGS_INVOKE_CBS",	    "RTGS_WAIT_CBS",
};

static void set_tasks_gp_state(struct rcu_tasks *rtp, int newstate)
{
	rtp->gp_state = newstate;
	rtp->gp_jiffies = jiffies;
}

static const char *tasks_gp_state_getname(struct rcu_tasks *rtp)
{
	int i = READ_ONCE(rtp->gp_state);

	if (i < 0 || i > RTGS_WAIT_CBS)
		return "???";
	return rcu_tasks_gp_state_names[i];
}

// ---- Enqueue ----

static void call_rcu_tasks_iw_wakeup(struct irq_work *iwp)
{
	struct rcu_tasks_percpu *rtpcp = container_of(iwp, struct rcu_tasks_percpu, rtp_irq_work);

	wake_up(&rtpcp->rtpp->cbs_wait);
}

static void call_rcu_tasks_generic(struct rcu_head *rhp, rcu_callback_t func, struct rcu_tasks *rtp)
{
	int chosen_cpu;
	unsigned long flags;
	bool havekthread = smp_load_acquire(&rtp->kthread_ptr);
	int ideal_cpu;
	bool needadjust = false;
	bool needwake;
	struct rcu_tasks_percpu *rtpcp;

	rhp->next = nullptr;
	rhp->func = func;
	local_irq_save(flags);
	// The collapse of the queues waits for a normal grace period, and so
	// for this section, before it stops looking at the old queue.
	rcu_read_lock();
	ideal_cpu = (int)(smp_processor_id() >> READ_ONCE(rtp->percpu_enqueue_shift));
	chosen_cpu = (int)cpumask_next(ideal_cpu - 1, cpu_possible_mask);
	rtpcp = per_cpu_ptr(rtp->rtpcpu, chosen_cpu);
	if (!raw_spin_trylock(&rtpcp->lock)) {
		raw_spin_lock(&rtpcp->lock);
		needadjust = rcu_tasks_note_contention(rtp, rtpcp);
	}
	if (!rcu_segcblist_is_enabled(&rtpcp->cblist)) {
		raw_spin_unlock(&rtpcp->lock);
		cblist_init_generic(rtp);
		raw_spin_lock(&rtpcp->lock);
	}
	needwake = rcu_segcblist_empty(&rtpcp->cblist);
	rcu_segcblist_enqueue(&rtpcp->cblist, rhp);
	raw_spin_unlock_irqrestore(&rtpcp->lock, flags);
	if (unlikely(needadjust))
		rcu_tasks_widen_queues(rtp);
	rcu_read_unlock();
	// The enqueue path never wakes a task itself.
	if (needwake && havekthread)
		irq_work_queue(&rtpcp->rtp_irq_work);
}

// ---- Invocation ----

static void rcu_tasks_invoke_cbs(struct rcu_tasks *rtp, struct rcu_tasks_percpu *rtpcp)
{
	int cpu;
	int cpunext;
	int cpuwq;
	unsigned long flags;
	int len;
	struct rcu_head *rhp;
	struct rcu_cblist rcl = RCU_CBLIST_INITIALIZER(rcl);
	struct rcu_tasks_percpu *rtpcp_next;

	// Fan out: each queue's handler starts two others.
	cpu = rtpcp->cpu;
	cpunext = cpu * 2 + 1;
	if (cpunext < smp_load_acquire(&rtp->percpu_dequeue_lim)) {
		rtpcp_next = per_cpu_ptr(rtp->rtpcpu, cpunext);
		cpuwq = rcu_cpu_beenfullyonline(cpunext) ? cpunext : WORK_CPU_UNBOUND;
		queue_work_on(cpuwq, system_wq, &rtpcp_next->rtp_work);
		cpunext++;
		if (cpunext < smp_load_acquire(&rtp->percpu_dequeue_lim)) {
			rtpcp_next = per_cpu_ptr(rtp->rtpcpu, cpunext);
			cpuwq = rcu_cpu_beenfullyonline(cpunext) ? cpunext : WORK_CPU_UNBOUND;
			queue_work_on(cpuwq, system_wq, &rtpcp_next->rtp_work);
		}
	}

	if (rcu_segcblist_empty(&rtpcp->cblist) || !cpu_possible((unsigned int)cpu))
		return;
	raw_spin_lock_irqsave(&rtpcp->lock, flags);
	rcu_segcblist_advance(&rtpcp->cblist, rcu_seq_current(&rtp->tasks_gp_seq));
	rcu_segcblist_extract_done_cbs(&rtpcp->cblist, &rcl);
	raw_spin_unlock_irqrestore(&rtpcp->lock, flags);
	len = (int)rcl.len;
	for (rhp = rcu_cblist_dequeue(&rcl); rhp; rhp = rcu_cblist_dequeue(&rcl)) {
		local_bh_disable();
		(void)rcu_invoke_callback(rhp);
		local_bh_enable();
		cond_resched();
	}
	raw_spin_lock_irqsave(&rtpcp->lock, flags);
	rcu_segcblist_add_len(&rtpcp->cblist, -len);
	(void)rcu_segcblist_accelerate(&rtpcp->cblist, rcu_seq_snap(&rtp->tasks_gp_seq));
	raw_spin_unlock_irqrestore(&rtpcp->lock, flags);
}

void rcu_tasks_invoke_cbs_wq(struct work_struct *wp)
{
	struct rcu_tasks_percpu *rtpcp = container_of(wp, struct rcu_tasks_percpu, rtp_work);

	rcu_tasks_invoke_cbs(rtpcp->rtpp, rtpcp);
}

// ---- The grace-period machine ----

static void rcu_tasks_one_gp(struct rcu_tasks *rtp, bool midboot)
{
	int needgpcb;

	mutex_lock(&rtp->tasks_gp_mutex);
	if (unlikely(midboot)) {
		needgpcb = 0x2;
	} else {
		set_tasks_gp_state(rtp, RTGS_WAIT_CBS);
		wait_event(rtp->cbs_wait, (needgpcb = rcu_tasks_need_gpcb(rtp)));
	}
	if (needgpcb & 0x2) {
		set_tasks_gp_state(rtp, RTGS_WAIT_GP);
		rtp->gp_start = jiffies;
		rcu_seq_start(&rtp->tasks_gp_seq);
		rtp->gp_func(rtp);
		rcu_seq_end(&rtp->tasks_gp_seq);
	}
	set_tasks_gp_state(rtp, RTGS_INVOKE_CBS);
	rcu_tasks_invoke_cbs(rtp, per_cpu_ptr(rtp->rtpcpu, 0));
	mutex_unlock(&rtp->tasks_gp_mutex);
}

static int rcu_tasks_kthread(void *arg)
{
	struct rcu_tasks *rtp = (struct rcu_tasks *)arg;

	housekeeping_affine(current, HK_TYPE_RCU);
	WRITE_ONCE(rtp->kthread_ptr, current);
	for (;;) {
		rcu_tasks_one_gp(rtp, false);
		schedule_timeout_idle(rtp->gp_sleep);
	}
	return 0;
}

// The generic wait of the classic and trace flavours.
static void rcu_tasks_wait_gp(struct rcu_tasks *rtp)
{
	struct task_struct *g;
	int fract;
	LIST_HEAD(holdouts);
	unsigned long j;
	unsigned long lastinfo;
	unsigned long lastreport;
	bool reported = false;
	int rtsi;
	struct task_struct *t;

	set_tasks_gp_state(rtp, RTGS_PRE_WAIT_GP);
	rtp->pregp_func(&holdouts);

	set_tasks_gp_state(rtp, RTGS_SCAN_TASKLIST);
	if (rtp->pertask_func) {
		rcu_read_lock();
		for_each_process_thread(g, t)
			rtp->pertask_func(t, &holdouts);
		rcu_read_unlock();
	}

	set_tasks_gp_state(rtp, RTGS_POST_SCAN_TASKLIST);
	rtp->postscan_func(&holdouts);

	lastreport = jiffies;
	lastinfo = lastreport;
	rtsi = READ_ONCE(rcu_task_stall_info);
	fract = rtp->init_fract;
	while (!list_empty(&holdouts)) {
		bool firstreport;
		bool needreport;
		int rtst;

		set_tasks_gp_state(rtp, RTGS_WAIT_SCAN_HOLDOUTS);
		schedule_timeout_idle(fract);
		if (fract < HZ)
			fract++;
		rtst = READ_ONCE(rcu_task_stall_timeout);
		needreport = rtst > 0 && time_after(jiffies, lastreport + (unsigned long)rtst);
		if (needreport) {
			lastreport = jiffies;
			reported = true;
		}
		firstreport = true;
		set_tasks_gp_state(rtp, RTGS_SCAN_HOLDOUTS);
		rtp->holdouts_func(&holdouts, needreport, &firstreport);

		j = jiffies;
		if (rtsi > 0 && !reported && time_after(j, lastinfo + (unsigned long)rtsi)) {
			lastinfo = j;
			rtsi = rtsi * rcu_task_stall_info_mult;
			pr_info("rcu: %s: %s grace period %lu is %lu jiffies old.\n", __func__, rtp->kname,
				rtp->tasks_gp_seq, j - rtp->gp_start);
		}
	}
	set_tasks_gp_state(rtp, RTGS_POST_GP);
	rtp->postgp_func(rtp);
}

// ---- Barrier and synchronous waits ----

static void rcu_barrier_tasks_generic_cb(struct rcu_head *rhp)
{
	struct rcu_tasks_percpu *rtpcp = container_of(rhp, struct rcu_tasks_percpu, barrier_q_head);
	struct rcu_tasks *rtp = rtpcp->rtpp;

	if (atomic_dec_and_test(&rtp->barrier_q_count))
		complete(&rtp->barrier_q_completion);
}

static void rcu_barrier_tasks_generic(struct rcu_tasks *rtp)
{
	unsigned long flags;
	unsigned long s = rcu_seq_snap(&rtp->barrier_q_seq);

	mutex_lock(&rtp->barrier_q_mutex);
	if (rcu_seq_done(&rtp->barrier_q_seq, s)) {
		smp_mb();
		mutex_unlock(&rtp->barrier_q_mutex);
		return;
	}
	rcu_seq_start(&rtp->barrier_q_seq);
	init_completion(&rtp->barrier_q_completion);
	atomic_set(&rtp->barrier_q_count, 2);
	for (int cpu = 0; cpu < smp_load_acquire(&rtp->percpu_dequeue_lim); cpu++) {
		if (!cpu_possible((unsigned int)cpu))
			continue;
		struct rcu_tasks_percpu *rtpcp = per_cpu_ptr(rtp->rtpcpu, cpu);

		rtpcp->barrier_q_head.func = rcu_barrier_tasks_generic_cb;
		raw_spin_lock_irqsave(&rtpcp->lock, flags);
		if (rcu_segcblist_entrain(&rtpcp->cblist, &rtpcp->barrier_q_head))
			atomic_inc(&rtp->barrier_q_count);
		raw_spin_unlock_irqrestore(&rtpcp->lock, flags);
	}
	if (atomic_sub_and_test(2, &rtp->barrier_q_count))
		complete(&rtp->barrier_q_completion);
	wait_for_completion(&rtp->barrier_q_completion);
	rcu_seq_end(&rtp->barrier_q_seq);
	mutex_unlock(&rtp->barrier_q_mutex);
}

static void synchronize_rcu_tasks_generic(struct rcu_tasks *rtp)
{
	if (WARN_ONCE(rcu_scheduler_active == RCU_SCHEDULER_INACTIVE, "synchronize_%s() called too soon",
		      rtp->name))
		return;
	if (READ_ONCE(rtp->kthread_ptr))
		_wait_rcu_gp(false, rtp->call_func);
	else
		rcu_tasks_one_gp(rtp, true);  // early boot: run the cycle here
}

static void rcu_spawn_tasks_kthread_generic(struct rcu_tasks *rtp)
{
	struct task_struct *t = kthread_create(rcu_tasks_kthread, rtp, "%s_kthread", rtp->kname);

	if (WARN_ONCE(IS_ERR(t), "%s: Could not start %s grace-period kthread, OOM is now expected behavior\n",
		      __func__, rtp->name))
		return;
	wake_up_process(t);
	smp_mb();
}

// ---- Diagnostics ----

static void show_rcu_tasks_generic_gp_kthread(struct rcu_tasks *rtp, const char *s)
{
	bool havecbs = false;

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		if (rcu_segcblist_n_cbs(&per_cpu_ptr(rtp->rtpcpu, cpu)->cblist)) {
			havecbs = true;
			break;
		}
	}
	pr_info("rcu: %s: %s(%d) since %lu g:%lu i:%lu/%lu %c%c %s\n", rtp->kname, tasks_gp_state_getname(rtp),
		READ_ONCE(rtp->gp_state), jiffies - READ_ONCE(rtp->gp_jiffies), READ_ONCE(rtp->tasks_gp_seq),
		READ_ONCE(rtp->n_ipis_fails), READ_ONCE(rtp->n_ipis), ".k"[!!READ_ONCE(rtp->kthread_ptr)],
		".C"[havecbs], s);
}

static u8 rcu_ld_need_qs(struct task_struct *t)
{
	smp_mb();
	return smp_load_acquire(&t->trc_reader_special.b.need_qs);
}

// ---- Classic flavour ----

// Exiting tasks the scan may miss are covered by this domain.
DEFINE_STATIC_SRCU(tasks_rcu_exit_srcu);

static void rcu_tasks_pregp_step(struct list_head *hop)
{
	(void)hop;
	synchronize_rcu();
}

static void rcu_tasks_pertask(struct task_struct *t, struct list_head *hop)
{
	if (t != current && task_on_rq_queued(t) && !is_idle_task(t)) {
		get_task_struct(t);
		t->rcu_tasks_nvcsw = task_nvcsw(t);
		WRITE_ONCE(t->rcu_tasks_holdout, true);
		list_add(&t->rcu_tasks_holdout_list, hop);
	}
}

static void rcu_tasks_postscan(struct list_head *hop)
{
	(void)hop;
	synchronize_srcu(&tasks_rcu_exit_srcu);
}

static void check_holdout_task(struct task_struct *t, bool needreport, bool *firstreport)
{
	int cpu;

	if (!READ_ONCE(t->rcu_tasks_holdout) || t->rcu_tasks_nvcsw != task_nvcsw(t) || !task_on_rq_queued(t)) {
		WRITE_ONCE(t->rcu_tasks_holdout, false);
		list_del_init(&t->rcu_tasks_holdout_list);
		put_task_struct(t);
		return;
	}
	rcu_request_urgent_qs_task(t);
	if (!needreport)
		return;
	if (*firstreport) {
		pr_err("INFO: rcu_tasks detected stalls on tasks:\n");
		*firstreport = false;
	}
	cpu = (int)task_cpu(t);
	pr_alert("%p: %c%c nvcsw: %lu/%lu holdout: %d idle_cpu: %d/%d\n", t, ".I"[is_idle_task(t)], '.',
		 t->rcu_tasks_nvcsw, task_nvcsw(t), t->rcu_tasks_holdout, t->rcu_tasks_idle_cpu, cpu);
	sched_show_task(t);
}

static void check_all_holdout_tasks(struct list_head *hop, bool needreport, bool *firstreport)
{
	struct task_struct *t;
	struct task_struct *t1;

	list_for_each_entry_safe(t, t1, hop, rcu_tasks_holdout_list) {
		check_holdout_task(t, needreport, firstreport);
		cond_resched();
	}
}

static void rcu_tasks_postgp(struct rcu_tasks *rtp)
{
	(void)rtp;
	synchronize_rcu();
}

static DEFINE_PER_CPU(struct rcu_tasks_percpu, rcu_tasks__percpu);
static struct rcu_tasks rcu_tasks = {
	.cbs_wait = __WAIT_QUEUE_HEAD_INITIALIZER(rcu_tasks.cbs_wait),
	.cbs_gbl_lock = __RAW_SPIN_LOCK_UNLOCKED(rcu_tasks.cbs_gbl_lock),
	.tasks_gp_mutex = __MUTEX_INITIALIZER(rcu_tasks.tasks_gp_mutex),
	.gp_func = rcu_tasks_wait_gp,
	.call_func = call_rcu_tasks,
	.rtpcpu = &rcu_tasks__percpu,
	.percpu_enqueue_shift = 13,
	.percpu_enqueue_lim = 1,
	.percpu_dequeue_lim = 1,
	.barrier_q_mutex = __MUTEX_INITIALIZER(rcu_tasks.barrier_q_mutex),
	.name = "RCU Tasks",
	.kname = "rcu_tasks",
};

void call_rcu_tasks(struct rcu_head *rhp, rcu_callback_t func)
{
	call_rcu_tasks_generic(rhp, func, &rcu_tasks);
}

void synchronize_rcu_tasks(void)
{
	synchronize_rcu_tasks_generic(&rcu_tasks);
}

void rcu_barrier_tasks(void)
{
	rcu_barrier_tasks_generic(&rcu_tasks);
}

// ---- Rude flavour ----

static void rcu_tasks_be_rude(struct work_struct *work)
{
	(void)work;
}

static void rcu_tasks_rude_wait_gp(struct rcu_tasks *rtp)
{
	rtp->n_ipis += num_online_cpus();
	schedule_on_each_cpu(rcu_tasks_be_rude);
}

static DEFINE_PER_CPU(struct rcu_tasks_percpu, rcu_tasks_rude__percpu);
static struct rcu_tasks rcu_tasks_rude = {
	.cbs_wait = __WAIT_QUEUE_HEAD_INITIALIZER(rcu_tasks_rude.cbs_wait),
	.cbs_gbl_lock = __RAW_SPIN_LOCK_UNLOCKED(rcu_tasks_rude.cbs_gbl_lock),
	.tasks_gp_mutex = __MUTEX_INITIALIZER(rcu_tasks_rude.tasks_gp_mutex),
	.gp_func = rcu_tasks_rude_wait_gp,
	.call_func = call_rcu_tasks_rude,
	.rtpcpu = &rcu_tasks_rude__percpu,
	.percpu_enqueue_shift = 13,
	.percpu_enqueue_lim = 1,
	.percpu_dequeue_lim = 1,
	.barrier_q_mutex = __MUTEX_INITIALIZER(rcu_tasks_rude.barrier_q_mutex),
	.name = "RCU Tasks Rude",
	.kname = "rcu_tasks_rude",
};

void call_rcu_tasks_rude(struct rcu_head *rhp, rcu_callback_t func)
{
	call_rcu_tasks_generic(rhp, func, &rcu_tasks_rude);
}

void synchronize_rcu_tasks_rude(void)
{
	synchronize_rcu_tasks_generic(&rcu_tasks_rude);
}

void rcu_barrier_tasks_rude(void)
{
	rcu_barrier_tasks_generic(&rcu_tasks_rude);
}


// ---- Trace flavour ----
//
// need_qs of trc_reader_special: 0 not yet examined in this grace period;
// 2 examined and quiescent; 3 examined inside a reader, which reports at
// its outermost unlock; 1 is accepted by the switch hook.
#define TRC_NEED_QS 0x1
#define TRC_NEED_QS_CHECKED 0x2

int rcu_task_ipi_delay;  // rcupdate.rcu_task_ipi_delay, jiffies
static DEFINE_PER_CPU(bool, trc_ipi_to_cpu);
static atomic_t n_trc_holdouts;

void call_rcu_tasks_trace(struct rcu_head *rhp, rcu_callback_t func);
static DEFINE_PER_CPU(struct rcu_tasks_percpu, rcu_tasks_trace__percpu);
static struct rcu_tasks rcu_tasks_trace = {
	.cbs_wait = __WAIT_QUEUE_HEAD_INITIALIZER(rcu_tasks_trace.cbs_wait),
	.cbs_gbl_lock = __RAW_SPIN_LOCK_UNLOCKED(rcu_tasks_trace.cbs_gbl_lock),
	.tasks_gp_mutex = __MUTEX_INITIALIZER(rcu_tasks_trace.tasks_gp_mutex),
	.gp_func = rcu_tasks_wait_gp,
	.call_func = call_rcu_tasks_trace,
	.rtpcpu = &rcu_tasks_trace__percpu,
	.percpu_enqueue_shift = 13,
	.percpu_enqueue_lim = 1,
	.percpu_dequeue_lim = 1,
	.barrier_q_mutex = __MUTEX_INITIALIZER(rcu_tasks_trace.barrier_q_mutex),
	.name = "RCU Tasks Trace",
	.kname = "rcu_tasks_trace",
};

// Changes need_qs from old to new with one compare-and-exchange of the
// whole word; returns the need_qs found.
static u8 rcu_trc_cmpxchg_need_qs(struct task_struct *t, u8 old, u8 new_)
{
	union rcu_special ret;
	union rcu_special trs_old;
	union rcu_special trs_new;

	trs_old.s = READ_ONCE(t->trc_reader_special.s);
	trs_new = trs_old;

	if (trs_old.b.need_qs != old)
		return trs_old.b.need_qs;
	trs_new.b.need_qs = new_;
	ret.s = cmpxchg(&t->trc_reader_special.s, trs_old.s, trs_new.s);
	return ret.b.need_qs;
}

void rcu_read_unlock_trace_special(struct task_struct *t)
{
	unsigned long flags;
	struct rcu_tasks_percpu *rtpcp;
	union rcu_special trs;

	smp_mb();
	trs.s = smp_load_acquire(&t->trc_reader_special.s);
	if (trs.b.need_qs == (TRC_NEED_QS_CHECKED | TRC_NEED_QS)) {
		u8 result = rcu_trc_cmpxchg_need_qs(t, TRC_NEED_QS_CHECKED | TRC_NEED_QS, TRC_NEED_QS_CHECKED);

		WARN_ONCE(result != (TRC_NEED_QS_CHECKED | TRC_NEED_QS), "%s: result = %d", __func__, result);
	}
	if (trs.b.blocked) {
		rtpcp = per_cpu_ptr(rcu_tasks_trace.rtpcpu, t->trc_blkd_cpu);
		raw_spin_lock_irqsave(&rtpcp->lock, flags);
		list_del_init(&t->trc_blkd_node);
		WRITE_ONCE(t->trc_reader_special.b.blocked, false);
		raw_spin_unlock_irqrestore(&rtpcp->lock, flags);
	}
	WRITE_ONCE(t->trc_reader_nesting, 0);
}

// t blocks inside a reader: it goes on this CPU's blocked list.
void rcu_tasks_trace_qs_blkd(struct task_struct *t)
{
	unsigned long flags;
	struct rcu_tasks_percpu *rtpcp;

	local_irq_save(flags);
	rtpcp = this_cpu_ptr(rcu_tasks_trace.rtpcpu);
	raw_spin_lock(&rtpcp->lock);
	t->trc_blkd_cpu = (int)smp_processor_id();
	if (!rtpcp->rtp_blkd_tasks.next)
		INIT_LIST_HEAD(&rtpcp->rtp_blkd_tasks);
	list_add(&t->trc_blkd_node, &rtpcp->rtp_blkd_tasks);
	WRITE_ONCE(t->trc_reader_special.b.blocked, true);
	raw_spin_unlock_irqrestore(&rtpcp->lock, flags);
}

// The switch hook, for the current task t at context switches and RCU
// kthreads' voluntary rescheduling points.
void rcu_tasks_trace_qs(struct task_struct *t)
{
	int nesting = READ_ONCE(t->trc_reader_nesting);

	if (READ_ONCE(t->trc_reader_special.b.need_qs) == TRC_NEED_QS && !nesting)
		rcu_trc_cmpxchg_need_qs(t, TRC_NEED_QS, TRC_NEED_QS_CHECKED);
	else if (nesting && nesting != (-__INT_MAX__ - 1) && !READ_ONCE(t->trc_reader_special.b.blocked))
		rcu_tasks_trace_qs_blkd(t);
}

static void trc_add_holdout(struct task_struct *t, struct list_head *bhp)
{
	if (list_empty(&t->trc_holdout_list)) {
		get_task_struct(t);
		list_add(&t->trc_holdout_list, bhp);
		atomic_inc(&n_trc_holdouts);
	}
}

static void trc_del_holdout(struct task_struct *t)
{
	if (!list_empty(&t->trc_holdout_list)) {
		list_del_init(&t->trc_holdout_list);
		put_task_struct(t);
		atomic_dec(&n_trc_holdouts);
	}
}

static void trc_read_check_handler(void *t_in)
{
	int nesting;
	struct task_struct *t = current;
	struct task_struct *texp = (struct task_struct *)t_in;

	if (unlikely(texp != t))
		goto reset_ipi;
	nesting = READ_ONCE(t->trc_reader_nesting);
	if (likely(!nesting)) {
		rcu_trc_cmpxchg_need_qs(t, 0, TRC_NEED_QS_CHECKED);
		goto reset_ipi;
	}
	if (unlikely(nesting < 0))
		goto reset_ipi;
	rcu_trc_cmpxchg_need_qs(t, 0, TRC_NEED_QS | TRC_NEED_QS_CHECKED);
reset_ipi:
	smp_store_release(this_cpu_ptr(&trc_ipi_to_cpu), false);
	smp_store_release(&texp->trc_ipi_to_cpu, -1);
}

static int trc_inspect_reader(struct task_struct *t, void *bhp_in)
{
	struct list_head *bhp = (struct list_head *)bhp_in;
	int cpu = (int)task_cpu(t);
	int nesting;
	bool ofl = cpu_is_offline((unsigned int)cpu);

	if (task_curr(t) && !ofl)
		return -EINVAL;  // running: cannot be inspected from here
	WARN_ON_ONCE(ofl && task_curr(t) && !is_idle_task(t));
	nesting = READ_ONCE(t->trc_reader_nesting);
	if (!nesting) {
		rcu_trc_cmpxchg_need_qs(t, 0, TRC_NEED_QS_CHECKED);
		return 0;
	}
	if (nesting < 0)
		return -EINVAL;  // in the middle of an unlock: look again later
	if (!rcu_trc_cmpxchg_need_qs(t, 0, TRC_NEED_QS | TRC_NEED_QS_CHECKED))
		trc_add_holdout(t, bhp);
	return 0;
}

static void trc_wait_for_one_reader(struct task_struct *t, struct list_head *bhp)
{
	int cpu;

	if (smp_load_acquire(&t->trc_ipi_to_cpu) != -1)
		return;  // an IPI is outstanding
	if (t == current) {
		rcu_trc_cmpxchg_need_qs(t, 0, TRC_NEED_QS_CHECKED);
		WARN_ON_ONCE(READ_ONCE(t->trc_reader_nesting));
		return;
	}
	get_task_struct(t);
	int ret = task_call_func(t, trc_inspect_reader, bhp);
	put_task_struct(t);
	if (!ret)
		return;

	trc_add_holdout(t, bhp);
	if (task_curr(t) && time_after(jiffies + 1, rcu_tasks_trace.gp_start + (unsigned long)rcu_task_ipi_delay)) {
		cpu = (int)task_cpu(t);
		if (per_cpu(trc_ipi_to_cpu, cpu) || t->trc_ipi_to_cpu >= 0)
			return;
		per_cpu(trc_ipi_to_cpu, cpu) = true;
		t->trc_ipi_to_cpu = cpu;
		rcu_tasks_trace.n_ipis++;
		if (smp_call_function_single(cpu, trc_read_check_handler, t, 0)) {
			WARN_ONCE(1, "%s():  smp_call_function_single() failed for CPU: %d\n", __func__, cpu);
			rcu_tasks_trace.n_ipis_fails++;
			per_cpu(trc_ipi_to_cpu, cpu) = false;
			t->trc_ipi_to_cpu = -1;
		}
	}
}

static bool rcu_tasks_trace_pertask_prep(struct task_struct *t, bool notself)
{
	if (unlikely(t == nullptr) || (t == current && notself) || !list_empty(&t->trc_holdout_list))
		return false;
	smp_store_release(&t->trc_reader_special.b.need_qs, (u8)0);
	smp_mb();
	t->trc_ipi_to_cpu = -1;
	return true;
}

static void rcu_tasks_trace_pregp_step(struct list_head *hop)
{
	LIST_HEAD(blkd_tasks);
	unsigned int cpu;
	unsigned long flags;
	struct rcu_tasks_percpu *rtpcp;
	struct task_struct *t;

	for (cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_possible(cpu))
			WARN_ON_ONCE(per_cpu(trc_ipi_to_cpu, cpu));

	cpus_read_lock();
	for (cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_online(cpu))
			continue;
		rcu_read_lock();
		t = cpu_curr_snapshot((int)cpu);
		if (rcu_tasks_trace_pertask_prep(t, true))
			trc_add_holdout(t, hop);
		rcu_read_unlock();
		rcu_tasks_trace_qs(current);
		cond_resched();
	}

	// A task not running while inside a reader has switched inside it
	// and is therefore on a blocked list: no other task is looked at.
	for (cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		rtpcp = per_cpu_ptr(rcu_tasks_trace.rtpcpu, cpu);
		raw_spin_lock_irqsave(&rtpcp->lock, flags);
		if (rtpcp->rtp_blkd_tasks.next)
			list_splice_init(&rtpcp->rtp_blkd_tasks, &blkd_tasks);
		while (!list_empty(&blkd_tasks)) {
			rcu_read_lock();
			t = list_first_entry(&blkd_tasks, struct task_struct, trc_blkd_node);
			list_del_init(&t->trc_blkd_node);
			list_add(&t->trc_blkd_node, &rtpcp->rtp_blkd_tasks);
			raw_spin_unlock_irqrestore(&rtpcp->lock, flags);
			if (rcu_tasks_trace_pertask_prep(t, false))
				trc_wait_for_one_reader(t, hop);
			rcu_read_unlock();
			raw_spin_lock_irqsave(&rtpcp->lock, flags);
		}
		raw_spin_unlock_irqrestore(&rtpcp->lock, flags);
		rcu_tasks_trace_qs(current);
		cond_resched();
	}
	cpus_read_unlock();
}

static void rcu_tasks_trace_postscan(struct list_head *hop)
{
	(void)hop;
	synchronize_rcu();  // tasks late in exiting
}

struct trc_stall_chk_rdr {
	int nesting;
	int ipi_to_cpu;
	u8 needqs;
};

static int trc_check_slow_task(struct task_struct *t, void *arg)
{
	struct trc_stall_chk_rdr *trc_rdrp = (struct trc_stall_chk_rdr *)arg;

	if (task_curr(t) && cpu_online(task_cpu(t)))
		return false;
	trc_rdrp->nesting = READ_ONCE(t->trc_reader_nesting);
	trc_rdrp->ipi_to_cpu = READ_ONCE(t->trc_ipi_to_cpu);
	trc_rdrp->needqs = READ_ONCE(t->trc_reader_special.b.need_qs);
	return true;
}

static void show_stalled_task_trace(struct task_struct *t, bool *firstreport)
{
	int cpu;
	struct trc_stall_chk_rdr trc_rdr;
	bool is_idle_tsk = is_idle_task(t);

	if (*firstreport) {
		pr_err("INFO: rcu_tasks_trace detected stalls on tasks:\n");
		*firstreport = false;
	}
	cpu = (int)task_cpu(t);
	if (!task_call_func(t, trc_check_slow_task, &trc_rdr))
		pr_alert("P%d: %c%c\n", t->pid, ".I"[t->trc_ipi_to_cpu >= 0], ".i"[is_idle_tsk]);
	else
		pr_alert("P%d: %c%c%c%c nesting: %d%c%c cpu: %d%s\n", t->pid, ".I"[trc_rdr.ipi_to_cpu >= 0],
			 ".i"[is_idle_tsk], '.', ".B"[!!READ_ONCE(t->trc_reader_special.b.blocked)], trc_rdr.nesting,
			 " !CN"[trc_rdr.needqs & 0x3], " ?"[trc_rdr.needqs > 0x3], cpu,
			 cpu_online((unsigned int)cpu) ? "" : "(offline)");
	sched_show_task(t);
}

static void check_all_holdout_tasks_trace(struct list_head *hop, bool needreport, bool *firstreport)
{
	struct task_struct *g;
	struct task_struct *t;

	cpus_read_lock();
	list_for_each_entry_safe(t, g, hop, trc_holdout_list) {
		if (READ_ONCE(t->trc_ipi_to_cpu) == -1 &&
		    !(rcu_ld_need_qs(t) & TRC_NEED_QS_CHECKED))
			trc_wait_for_one_reader(t, hop);
		if (smp_load_acquire(&t->trc_ipi_to_cpu) == -1 && rcu_ld_need_qs(t) == TRC_NEED_QS_CHECKED)
			trc_del_holdout(t);
		else if (needreport)
			show_stalled_task_trace(t, firstreport);
		rcu_tasks_trace_qs(current);
		cond_resched();
	}
	cpus_read_unlock();
	if (needreport) {
		if (*firstreport)
			pr_err("INFO: rcu_tasks_trace detected stalls? (Late IPI?)\n");
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
			if (cpu_possible(cpu) && per_cpu(trc_ipi_to_cpu, cpu))
				pr_alert("\tIPI outstanding to CPU %d\n", cpu);
	}
}

static void rcu_tasks_trace_empty_fn(void *unused)
{
	(void)unused;
}

static void rcu_tasks_trace_postgp(struct rcu_tasks *rtp)
{
	(void)rtp;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_online(cpu) && WARN_ON_ONCE(smp_load_acquire(&per_cpu(trc_ipi_to_cpu, cpu))))
			smp_call_function_single((int)cpu, rcu_tasks_trace_empty_fn, nullptr, 1);
	smp_mb();  // orders the callbacks after every reader
}

// Task exit: an exiting task never holds up a grace period.
static void exit_tasks_rcu_finish_trace(struct task_struct *t)
{
	union rcu_special trs;

	trs.s = READ_ONCE(t->trc_reader_special.s);
	rcu_trc_cmpxchg_need_qs(t, 0, TRC_NEED_QS_CHECKED);
	WARN_ON_ONCE(READ_ONCE(t->trc_reader_nesting));
	smp_mb();
	if (WARN_ON_ONCE(rcu_ld_need_qs(t) & TRC_NEED_QS || trs.b.blocked))
		rcu_read_unlock_trace_special(t);
	else
		WRITE_ONCE(t->trc_reader_nesting, 0);
}

void call_rcu_tasks_trace(struct rcu_head *rhp, rcu_callback_t func)
{
	call_rcu_tasks_generic(rhp, func, &rcu_tasks_trace);
}

void synchronize_rcu_tasks_trace(void)
{
	synchronize_rcu_tasks_generic(&rcu_tasks_trace);
}

void rcu_barrier_tasks_trace(void)
{
	rcu_barrier_tasks_generic(&rcu_tasks_trace);
}

// ---- Task exit ----

void exit_tasks_rcu_start(void)
{
	current->rcu_tasks_idx = (u8)__srcu_read_lock(&tasks_rcu_exit_srcu);
}

void exit_tasks_rcu_stop(void)
{
	__srcu_read_unlock(&tasks_rcu_exit_srcu, current->rcu_tasks_idx);
}

void exit_tasks_rcu_finish(void)
{
	exit_tasks_rcu_stop();
	exit_tasks_rcu_finish_trace(current);
}

// ---- Start-up and diagnostics ----

static void rcu_tasks_init_irq_works(struct rcu_tasks *rtp)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		init_irq_work(&per_cpu_ptr(rtp->rtpcpu, cpu)->rtp_irq_work, call_rcu_tasks_iw_wakeup);
	}
}

void rcu_init_tasks_generic(void)
{
	cblist_init_generic(&rcu_tasks);
	rcu_tasks_init_irq_works(&rcu_tasks);
	rcu_tasks.gp_sleep = HZ / 10;
	rcu_tasks.init_fract = HZ / 10;
	rcu_tasks.pregp_func = rcu_tasks_pregp_step;
	rcu_tasks.pertask_func = rcu_tasks_pertask;
	rcu_tasks.postscan_func = rcu_tasks_postscan;
	rcu_tasks.holdouts_func = check_all_holdout_tasks;
	rcu_tasks.postgp_func = rcu_tasks_postgp;
	rcu_spawn_tasks_kthread_generic(&rcu_tasks);

	cblist_init_generic(&rcu_tasks_rude);
	rcu_tasks_init_irq_works(&rcu_tasks_rude);
	rcu_tasks_rude.gp_sleep = HZ / 10;
	rcu_spawn_tasks_kthread_generic(&rcu_tasks_rude);

	cblist_init_generic(&rcu_tasks_trace);
	rcu_tasks_init_irq_works(&rcu_tasks_trace);
	rcu_tasks_trace.gp_sleep = HZ / 200;
	rcu_tasks_trace.init_fract = HZ / 200;
	rcu_tasks_trace.pregp_func = rcu_tasks_trace_pregp_step;
	rcu_tasks_trace.postscan_func = rcu_tasks_trace_postscan;
	rcu_tasks_trace.holdouts_func = check_all_holdout_tasks_trace;
	rcu_tasks_trace.postgp_func = rcu_tasks_trace_postgp;
	rcu_spawn_tasks_kthread_generic(&rcu_tasks_trace);
}

void show_rcu_tasks_gp_kthreads(void)
{
	show_rcu_tasks_generic_gp_kthread(&rcu_tasks, "");
	show_rcu_tasks_generic_gp_kthread(&rcu_tasks_rude, "");
	char buf[64];

	snprintf(buf, sizeof(buf), "N%lu h:%lu/%lu/%lu", (unsigned long)atomic_read(&n_trc_holdouts), 0UL, 0UL,
		 0UL);
	show_rcu_tasks_generic_gp_kthread(&rcu_tasks_trace, buf);
}

} // extern "C"
