// Sleepable RCU: per-domain grace periods driven by a workqueue state
// machine, with per-CPU reader counters and segmented callback lists.
//
// Locking: the domain lock, each srcu_data's lock and each srcu_node's lock
// are spinlocks taken with interrupts off; the request path holds one at a
// time (srcu_data, then each node in turn, then the domain). The domain
// lock may be held while taking an srcu_data lock (grace-period start).
// Mutex order: srcu_gp_mutex -> srcu_cb_mutex; srcu_barrier_mutex alone.
// Only process_srcu changes the phase after a start; starts happen under
// the domain lock.
//
// Early boot: until srcu_init runs (after workqueues and timers exist), a
// domain whose grace period starts parks its work on srcu_boot_list;
// synchronous waits return at once while rcu_scheduler_active is 0.
#include <orvek/interrupt.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/kstrtox.h>
#include <orvek/ktime.h>
#include <orvek/printk.h>
#include <orvek/rcutree.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/srcu.h>

#include "srcutree_internal.h"
#include "tree.h"

extern "C" {

// ---- srcutree.* parameters ----

static unsigned long exp_holdoff = 25000;  // ns
static unsigned long counter_wrap_check = ULONG_MAX >> 2;
static unsigned long srcu_retry_check_delay = 5;  // us
static unsigned long srcu_max_nodelay_phase = 400;
static unsigned long srcu_max_nodelay = 400;

#define SRCU_SIZING_NONE 0
#define SRCU_SIZING_INIT 1
#define SRCU_SIZING_TORTURE 2
#define SRCU_SIZING_AUTO 3
#define SRCU_SIZING_CONTEND 0x10
#define SRCU_SIZING_IS(x) ((convert_to_big & ~SRCU_SIZING_CONTEND) == (x))
#define SRCU_SIZING_IS_NONE() SRCU_SIZING_IS(SRCU_SIZING_NONE)
#define SRCU_SIZING_IS_INIT() SRCU_SIZING_IS(SRCU_SIZING_INIT)
#define SRCU_SIZING_IS_TORTURE() SRCU_SIZING_IS(SRCU_SIZING_TORTURE)
#define SRCU_SIZING_IS_CONTEND() (convert_to_big & SRCU_SIZING_CONTEND)
static int convert_to_big = SRCU_SIZING_AUTO;
static int big_cpu_lim = 128;
static int small_contention_lim = 100;

// TEMPORARY: taken by the early option pass until the module-parameter
// tables of the parameter service exist.
#define SRCU_PARAM(name, conv)                                     \
	static int __init srcu_param_##name(char *val)             \
	{                                                          \
		return val ? conv(val, 0, &name) : -EINVAL;        \
	}                                                          \
	early_param("srcutree." #name, srcu_param_##name)
SRCU_PARAM(exp_holdoff, _kstrtoul);
SRCU_PARAM(counter_wrap_check, _kstrtoul);
SRCU_PARAM(srcu_retry_check_delay, _kstrtoul);
SRCU_PARAM(srcu_max_nodelay_phase, _kstrtoul);
SRCU_PARAM(srcu_max_nodelay, _kstrtoul);
SRCU_PARAM(convert_to_big, kstrtoint);
SRCU_PARAM(big_cpu_lim, kstrtoint);
SRCU_PARAM(small_contention_lim, kstrtoint);

// Early-boot domains waiting for srcu_init; single-threaded until then.
static LIST_HEAD(srcu_boot_list);
static bool srcu_init_done;

static void srcu_invoke_callbacks(struct work_struct *work);
static void srcu_reschedule(struct srcu_struct *ssp, unsigned long delay);
static void process_srcu(struct work_struct *work);
static void srcu_delay_timer(struct timer_list *t);

static const char *const srcu_size_state_names[] = {
	"SRCU_SIZE_SMALL",     "SRCU_SIZE_ALLOC",     "SRCU_SIZE_WAIT_BARRIER", "SRCU_SIZE_WAIT_CALL",
	"SRCU_SIZE_WAIT_CBS1", "SRCU_SIZE_WAIT_CBS2", "SRCU_SIZE_WAIT_CBS3",	"SRCU_SIZE_WAIT_CBS4",
	"SRCU_SIZE_BIG",
};

static unsigned long srcu_get_delay(struct srcu_struct *ssp)
{
	return srcu_compute_delay(ssp, jiffies, READ_ONCE(srcu_max_nodelay_phase));
}

// A slot value with phase 2 has never been used and covers no request.
#define SRCU_SNP_INIT_SEQ 0x2
static bool srcu_invl_snp_seq(unsigned long s)
{
	return rcu_seq_state(s) == SRCU_SNP_INIT_SEQ;
}

#define srcu_for_each_node_breadth_first(ssp, snp) \
	for ((snp) = &(ssp)->node[0]; (snp) < &(ssp)->node[rcu_num_nodes]; (snp)++)

// ---- Node tree (big domains) ----

static bool init_srcu_struct_nodes(struct srcu_struct *ssp, gfp_t gfp_flags)
{
	unsigned int cpu;
	int i;
	int level = 0;
	int levelspread[RCU_NUM_LVLS];
	struct srcu_data *sdp;
	struct srcu_node *snp;
	struct srcu_node *snp_first;

	rcu_init_geometry();
	ssp->node = (struct srcu_node *)kcalloc((size_t)rcu_num_nodes, sizeof(*ssp->node), gfp_flags);
	if (!ssp->node)
		return false;

	ssp->level[0] = &ssp->node[0];
	for (i = 1; i < rcu_num_lvls; i++)
		ssp->level[i] = ssp->level[i - 1] + num_rcu_lvl[i - 1];
	// Spread from the leaves up, as tree RCU's balanced layout.
	int ccur = (int)nr_cpu_ids;
	for (i = rcu_num_lvls - 1; i >= 0; i--) {
		levelspread[i] = (ccur + num_rcu_lvl[i] - 1) / num_rcu_lvl[i];
		ccur = num_rcu_lvl[i];
	}

	srcu_for_each_node_breadth_first(ssp, snp) {
		spin_lock_init(&snp->lock);
		for (i = 0; i < 4; i++) {
			snp->srcu_have_cbs[i] = SRCU_SNP_INIT_SEQ;
			snp->srcu_data_have_cbs[i] = 0;
		}
		snp->srcu_gp_seq_needed_exp = SRCU_SNP_INIT_SEQ;
		snp->grplo = -1;
		snp->grphi = -1;
		if (snp == &ssp->node[0]) {
			snp->srcu_parent = nullptr;
			continue;
		}
		if (snp == ssp->level[level + 1])
			level++;
		snp->srcu_parent = ssp->level[level - 1] + (snp - ssp->level[level]) / levelspread[level - 1];
	}

	level = rcu_num_lvls - 1;
	snp_first = ssp->level[level];
	for_each_possible_cpu(cpu) {
		sdp = per_cpu_ptr(ssp->sda, cpu);
		sdp->mynode = &snp_first[(int)cpu / levelspread[level]];
		for (snp = sdp->mynode; snp; snp = snp->srcu_parent) {
			if (snp->grplo < 0)
				snp->grplo = (int)cpu;
			snp->grphi = (int)cpu;
		}
		sdp->grpmask = 1UL << ((int)cpu - sdp->mynode->grplo);
	}
	smp_store_release(&ssp->srcu_size_state, SRCU_SIZE_WAIT_BARRIER);
	return true;
}

// ---- Domain set-up and tear-down ----

static int init_srcu_struct_fields(struct srcu_struct *ssp, bool is_static)
{
	unsigned int cpu;

	ssp->srcu_size_state = SRCU_SIZE_SMALL;
	ssp->node = nullptr;
	mutex_init(&ssp->srcu_cb_mutex);
	mutex_init(&ssp->srcu_gp_mutex);
	ssp->srcu_idx = 0;
	ssp->srcu_gp_seq = 0;
	ssp->srcu_barrier_seq = 0;
	mutex_init(&ssp->srcu_barrier_mutex);
	atomic_set(&ssp->srcu_barrier_cpu_cnt, 0);
	INIT_DELAYED_WORK(&ssp->work, process_srcu);
	ssp->sda_is_static = is_static;
	if (!is_static)
		ssp->sda = alloc_percpu(struct srcu_data);
	if (!ssp->sda)
		return -ENOMEM;

	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);

		if (!is_static) {
			sdp->srcu_lock_count[0] = sdp->srcu_lock_count[1] = 0;
			sdp->srcu_unlock_count[0] = sdp->srcu_unlock_count[1] = 0;
		}
		spin_lock_init(&sdp->lock);
		sdp->srcu_cblist.flags = 0;
		rcu_segcblist_init(&sdp->srcu_cblist);
		sdp->srcu_cblist_invoking = false;
		sdp->srcu_gp_seq_needed = ssp->srcu_gp_seq;
		sdp->srcu_gp_seq_needed_exp = ssp->srcu_gp_seq;
		sdp->mynode = nullptr;
		sdp->cpu = (int)cpu;
		INIT_WORK(&sdp->work, srcu_invoke_callbacks);
		timer_setup(&sdp->delay_work, srcu_delay_timer, 0);
		sdp->ssp = ssp;
	}

	ssp->srcu_gp_seq_needed_exp = 0;
	ssp->srcu_last_gp_end = ktime_get_mono_fast_ns();
	if (READ_ONCE(ssp->srcu_size_state) == SRCU_SIZE_SMALL && SRCU_SIZING_IS_INIT()) {
		if (!init_srcu_struct_nodes(ssp, GFP_ATOMIC)) {
			if (!ssp->sda_is_static) {
				free_percpu(ssp->sda);
				ssp->sda = nullptr;
				return -ENOMEM;
			}
		} else {
			WRITE_ONCE(ssp->srcu_size_state, SRCU_SIZE_BIG);
		}
	}
	// Publishes the initialisation.
	smp_store_release(&ssp->srcu_gp_seq_needed, 0UL);
	return 0;
}

int init_srcu_struct(struct srcu_struct *ssp)
{
	spin_lock_init(&ssp->lock);
	return init_srcu_struct_fields(ssp, false);
}

// Initialises a statically defined domain on first update-side use.
static void check_init_srcu_struct(struct srcu_struct *ssp)
{
	unsigned long flags;

	if (!rcu_seq_state(smp_load_acquire(&ssp->srcu_gp_seq_needed)))
		return;
	spin_lock_irqsave(&ssp->lock, flags);
	if (!rcu_seq_state(ssp->srcu_gp_seq_needed)) {
		spin_unlock_irqrestore(&ssp->lock, flags);
		return;
	}
	init_srcu_struct_fields(ssp, true);
	spin_unlock_irqrestore(&ssp->lock, flags);
}

// ---- Readers and the reader scan ----

static unsigned long srcu_readers_lock_idx(struct srcu_struct *ssp, int idx)
{
	unsigned int cpu;
	unsigned long sum = 0;

	for_each_possible_cpu(cpu)
		sum += READ_ONCE(per_cpu_ptr(ssp->sda, cpu)->srcu_lock_count[idx]);
	return sum;
}

static unsigned long srcu_readers_unlock_idx(struct srcu_struct *ssp, int idx)
{
	unsigned int cpu;
	unsigned long sum = 0;

	for_each_possible_cpu(cpu)
		sum += READ_ONCE(per_cpu_ptr(ssp->sda, cpu)->srcu_unlock_count[idx]);
	return sum;
}

// Unlocks are summed first: a reader whose lock the scan misses must see
// the flipped index and is not waited for by this grace period.
static bool srcu_readers_active_idx_check(struct srcu_struct *ssp, int idx)
{
	unsigned long unlocks = srcu_readers_unlock_idx(ssp, idx);

	smp_mb();
	return srcu_readers_lock_idx(ssp, idx) == unlocks;
}

static bool srcu_readers_active(struct srcu_struct *ssp)
{
	unsigned int cpu;
	unsigned long sum = 0;

	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);

		sum += READ_ONCE(sdp->srcu_lock_count[0]);
		sum += READ_ONCE(sdp->srcu_lock_count[1]);
		sum -= READ_ONCE(sdp->srcu_unlock_count[0]);
		sum -= READ_ONCE(sdp->srcu_unlock_count[1]);
	}
	return sum;
}

int __srcu_read_lock(struct srcu_struct *ssp)
{
	int idx = (int)(READ_ONCE(ssp->srcu_idx) & 0x1);

	this_cpu_inc(ssp->sda->srcu_lock_count[idx]);
	smp_mb();
	return idx;
}

void __srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
	smp_mb();
	this_cpu_inc(ssp->sda->srcu_unlock_count[idx]);
}

// trycount scans (one more when an expedited grace period is wanted),
// srcu_retry_check_delay microseconds apart.
static bool try_check_zero(struct srcu_struct *ssp, int idx, int trycount)
{
	unsigned long curdelay = srcu_get_delay(ssp) ? 0 : 1;

	for (;;) {
		if (srcu_readers_active_idx_check(ssp, idx))
			return true;
		if ((--trycount + (int)curdelay) <= 0)
			return false;
		udelay(srcu_retry_check_delay);
	}
}

static void srcu_flip(struct srcu_struct *ssp)
{
	smp_mb();
	WRITE_ONCE(ssp->srcu_idx, ssp->srcu_idx + 1);
	smp_mb();
}

void cleanup_srcu_struct(struct srcu_struct *ssp)
{
	unsigned int cpu;
	unsigned long delay;
	unsigned long flags;

	spin_lock_irqsave(&ssp->lock, flags);
	delay = srcu_get_delay(ssp);
	spin_unlock_irqrestore(&ssp->lock, flags);
	if (WARN_ON(!delay))
		return;  // an expedited grace period is still wanted
	if (WARN_ON(srcu_readers_active(ssp)))
		return;  // readers still inside
	flush_delayed_work(&ssp->work);
	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);

		timer_delete_sync(&sdp->delay_work);
		flush_work(&sdp->work);
		if (WARN_ON(rcu_segcblist_n_cbs(&sdp->srcu_cblist)))
			return;
	}
	if (WARN_ON(rcu_seq_state(READ_ONCE(ssp->srcu_gp_seq)) != SRCU_STATE_IDLE) ||
	    WARN_ON(rcu_seq_current(&ssp->srcu_gp_seq) != ssp->srcu_gp_seq_needed) || WARN_ON(srcu_readers_active(ssp))) {
		pr_info("rcu: %s: Active srcu_struct %p read state: %d gp state: %lu/%lu\n", __func__, ssp,
			rcu_seq_state(READ_ONCE(ssp->srcu_gp_seq)), rcu_seq_current(&ssp->srcu_gp_seq),
			ssp->srcu_gp_seq_needed);
		return;  // leaked rather than freed while in use
	}
	if (!ssp->sda_is_static) {
		free_percpu(ssp->sda);
		ssp->sda = nullptr;
	}
	kfree(ssp->node);
	ssp->node = nullptr;
	ssp->srcu_size_state = SRCU_SIZE_SMALL;
}

// ---- Contention counting ----

static void spin_lock_irqsave_check_contention(struct srcu_struct *ssp)
{
	unsigned long j;

	if (!SRCU_SIZING_IS_CONTEND() || ssp->srcu_size_state)
		return;
	j = jiffies;
	if (ssp->srcu_size_jiffies != j) {
		ssp->srcu_size_jiffies = j;
		ssp->srcu_n_lock_retries = 0;
	}
	if (++ssp->srcu_n_lock_retries <= (unsigned long)small_contention_lim)
		return;
	smp_store_release(&ssp->srcu_size_state, SRCU_SIZE_ALLOC);
}

static unsigned long spin_lock_irqsave_sdp_contention(struct srcu_data *sdp)
{
	unsigned long flags;
	struct srcu_struct *ssp = sdp->ssp;

	local_irq_save(flags);
	if (spin_trylock(&sdp->lock))
		return flags;
	local_irq_restore(flags);
	spin_lock_irqsave(&ssp->lock, flags);
	spin_lock_irqsave_check_contention(ssp);
	spin_unlock_irqrestore(&ssp->lock, flags);
	spin_lock_irqsave(&sdp->lock, flags);
	return flags;
}

static unsigned long spin_lock_irqsave_ssp_contention(struct srcu_struct *ssp)
{
	unsigned long flags;

	local_irq_save(flags);
	if (spin_trylock(&ssp->lock))
		return flags;
	local_irq_restore(flags);
	spin_lock_irqsave(&ssp->lock, flags);
	spin_lock_irqsave_check_contention(ssp);
	return flags;
}

// ---- Grace-period start and end ----

// Domain lock held.
static void srcu_gp_start(struct srcu_struct *ssp)
{
	struct srcu_data *sdp;
	int state;

	if (smp_load_acquire(&ssp->srcu_size_state) < SRCU_SIZE_WAIT_BARRIER)
		sdp = per_cpu_ptr(ssp->sda, 0);
	else
		sdp = this_cpu_ptr(ssp->sda);
	WARN_ONCE(ULONG_CMP_GE(ssp->srcu_gp_seq, ssp->srcu_gp_seq_needed), "Illegal call to srcu_gp_start()\n");
	spin_lock(&sdp->lock);
	rcu_segcblist_advance(&sdp->srcu_cblist, rcu_seq_current(&ssp->srcu_gp_seq));
	(void)rcu_segcblist_accelerate(&sdp->srcu_cblist, rcu_seq_snap(&ssp->srcu_gp_seq));
	spin_unlock(&sdp->lock);
	WRITE_ONCE(ssp->srcu_gp_start, jiffies);
	WRITE_ONCE(ssp->srcu_n_exp_nodelay, 0UL);
	smp_mb();
	rcu_seq_start(&ssp->srcu_gp_seq);
	state = rcu_seq_state(ssp->srcu_gp_seq);
	WARN_ONCE(state != SRCU_STATE_SCAN1, "Invalid state %d in srcu_gp_start()\n", state);
}

static void srcu_delay_timer(struct timer_list *t)
{
	struct srcu_data *sdp = container_of(t, struct srcu_data, delay_work);

	queue_work_on(sdp->cpu, rcu_gp_wq, &sdp->work);
}

static void srcu_queue_delayed_work_on(struct srcu_data *sdp, unsigned long delay)
{
	if (!delay) {
		queue_work_on(sdp->cpu, rcu_gp_wq, &sdp->work);
		return;
	}
	timer_reduce(&sdp->delay_work, jiffies + delay);
}

static void srcu_schedule_cbs_sdp(struct srcu_data *sdp, unsigned long delay)
{
	srcu_queue_delayed_work_on(sdp, delay);
}

// Schedules callback invocation for the CPUs of a leaf set in mask.
static void srcu_schedule_cbs_snp(struct srcu_struct *ssp, struct srcu_node *snp, unsigned long mask,
				  unsigned long delay)
{
	for (int cpu = snp->grplo; cpu <= snp->grphi; cpu++) {
		if (!(mask & (1UL << (cpu - snp->grplo))))
			continue;
		srcu_schedule_cbs_sdp(per_cpu_ptr(ssp->sda, cpu), delay);
	}
}

static void srcu_gp_end(struct srcu_struct *ssp)
{
	unsigned long cbdelay = 1;
	bool cbs;
	bool last_lvl;
	unsigned int cpu;
	unsigned long flags;
	unsigned long gpseq;
	int idx;
	unsigned long mask;
	struct srcu_data *sdp;
	unsigned long sgsne;
	struct srcu_node *snp;
	int ss_state;

	mutex_lock(&ssp->srcu_cb_mutex);

	spin_lock_irq(&ssp->lock);
	idx = rcu_seq_state(ssp->srcu_gp_seq);
	WARN_ON_ONCE(idx != SRCU_STATE_SCAN2);
	if (ULONG_CMP_LT(READ_ONCE(ssp->srcu_gp_seq), READ_ONCE(ssp->srcu_gp_seq_needed_exp)))
		cbdelay = 0;
	WRITE_ONCE(ssp->srcu_last_gp_end, ktime_get_mono_fast_ns());
	rcu_seq_end(&ssp->srcu_gp_seq);
	gpseq = rcu_seq_current(&ssp->srcu_gp_seq);
	if (ULONG_CMP_LT(ssp->srcu_gp_seq_needed_exp, gpseq))
		WRITE_ONCE(ssp->srcu_gp_seq_needed_exp, gpseq);
	spin_unlock_irq(&ssp->lock);
	mutex_unlock(&ssp->srcu_gp_mutex);
	// A new grace period may start now, but only one: srcu_cb_mutex.

	ss_state = smp_load_acquire(&ssp->srcu_size_state);
	if (ss_state < SRCU_SIZE_WAIT_BARRIER) {
		srcu_schedule_cbs_sdp(per_cpu_ptr(ssp->sda, 0), cbdelay);
	} else {
		idx = (int)(rcu_seq_ctr(gpseq) % 4);
		srcu_for_each_node_breadth_first(ssp, snp) {
			spin_lock_irq(&snp->lock);
			cbs = false;
			last_lvl = snp >= ssp->level[rcu_num_lvls - 1];
			if (last_lvl)
				cbs = ss_state < SRCU_SIZE_BIG || snp->srcu_have_cbs[idx] == gpseq;
			snp->srcu_have_cbs[idx] = gpseq;
			rcu_seq_set_state(&snp->srcu_have_cbs[idx], 1);
			sgsne = snp->srcu_gp_seq_needed_exp;
			if (srcu_invl_snp_seq(sgsne) || ULONG_CMP_LT(sgsne, gpseq))
				WRITE_ONCE(snp->srcu_gp_seq_needed_exp, gpseq);
			if (ss_state < SRCU_SIZE_BIG)
				mask = ~0UL;
			else
				mask = snp->srcu_data_have_cbs[idx];
			snp->srcu_data_have_cbs[idx] = 0;
			spin_unlock_irq(&snp->lock);
			if (cbs)
				srcu_schedule_cbs_snp(ssp, snp, mask, cbdelay);
		}
	}

	// Keeps idle CPUs' request marks from falling so far behind that a
	// wrap-around comparison would misjudge them.
	if (!(gpseq & counter_wrap_check)) {
		for_each_possible_cpu(cpu) {
			sdp = per_cpu_ptr(ssp->sda, cpu);
			spin_lock_irqsave(&sdp->lock, flags);
			if (ULONG_CMP_GE(gpseq, sdp->srcu_gp_seq_needed + 100))
				sdp->srcu_gp_seq_needed = gpseq;
			if (ULONG_CMP_GE(gpseq, sdp->srcu_gp_seq_needed_exp + 100))
				sdp->srcu_gp_seq_needed_exp = gpseq;
			spin_unlock_irqrestore(&sdp->lock, flags);
		}
	}

	mutex_unlock(&ssp->srcu_cb_mutex);

	spin_lock_irq(&ssp->lock);
	gpseq = rcu_seq_current(&ssp->srcu_gp_seq);
	if (!rcu_seq_state(gpseq) && ULONG_CMP_LT(gpseq, ssp->srcu_gp_seq_needed)) {
		srcu_gp_start(ssp);
		spin_unlock_irq(&ssp->lock);
		srcu_reschedule(ssp, 0);
	} else {
		spin_unlock_irq(&ssp->lock);
	}

	if (ss_state != SRCU_SIZE_SMALL && ss_state != SRCU_SIZE_BIG) {
		if (ss_state == SRCU_SIZE_ALLOC)
			init_srcu_struct_nodes(ssp, GFP_KERNEL);
		else
			smp_store_release(&ssp->srcu_size_state, ss_state + 1);
	}
}

static void srcu_funnel_exp_start(struct srcu_struct *ssp, struct srcu_node *snp, unsigned long s)
{
	unsigned long flags;
	unsigned long sgsne;

	if (snp) {
		for (; snp; snp = snp->srcu_parent) {
			sgsne = READ_ONCE(snp->srcu_gp_seq_needed_exp);
			if (rcu_seq_done(&ssp->srcu_gp_seq, s) || (!srcu_invl_snp_seq(sgsne) && ULONG_CMP_GE(sgsne, s)))
				return;
			spin_lock_irqsave(&snp->lock, flags);
			sgsne = snp->srcu_gp_seq_needed_exp;
			if (!srcu_invl_snp_seq(sgsne) && ULONG_CMP_GE(sgsne, s)) {
				spin_unlock_irqrestore(&snp->lock, flags);
				return;
			}
			WRITE_ONCE(snp->srcu_gp_seq_needed_exp, s);
			spin_unlock_irqrestore(&snp->lock, flags);
		}
	}
	flags = spin_lock_irqsave_ssp_contention(ssp);
	if (ULONG_CMP_LT(ssp->srcu_gp_seq_needed_exp, s))
		WRITE_ONCE(ssp->srcu_gp_seq_needed_exp, s);
	spin_unlock_irqrestore(&ssp->lock, flags);
}

// Records a request for grace period s from sdp's CPU up the funnel and
// starts it at the top if none is in progress.
static void srcu_funnel_gp_start(struct srcu_struct *ssp, struct srcu_data *sdp, unsigned long s, bool do_norm)
{
	unsigned long flags;
	int idx = (int)(rcu_seq_ctr(s) % 4);
	unsigned long sgsne;
	struct srcu_node *snp;
	struct srcu_node *snp_leaf;
	bool have_leaf = smp_load_acquire(&ssp->srcu_size_state) >= SRCU_SIZE_WAIT_BARRIER;

	snp_leaf = have_leaf ? sdp->mynode : nullptr;
	if (snp_leaf) {
		for (snp = snp_leaf; snp; snp = snp->srcu_parent) {
			if (rcu_seq_done(&ssp->srcu_gp_seq, s) && snp != snp_leaf)
				return;
			spin_lock_irqsave(&snp->lock, flags);
			unsigned long snp_seq = snp->srcu_have_cbs[idx];
			if (!srcu_invl_snp_seq(snp_seq) && ULONG_CMP_GE(snp_seq, s)) {
				if (snp == snp_leaf && snp_seq == s)
					snp->srcu_data_have_cbs[idx] |= sdp->grpmask;
				spin_unlock_irqrestore(&snp->lock, flags);
				if (snp == snp_leaf && snp_seq != s) {
					srcu_schedule_cbs_sdp(sdp, do_norm ? 1 : 0);
					return;
				}
				if (!do_norm)
					srcu_funnel_exp_start(ssp, snp, s);
				return;
			}
			snp->srcu_have_cbs[idx] = s;
			if (snp == snp_leaf)
				snp->srcu_data_have_cbs[idx] |= sdp->grpmask;
			sgsne = snp->srcu_gp_seq_needed_exp;
			if (!do_norm && (srcu_invl_snp_seq(sgsne) || ULONG_CMP_LT(sgsne, s)))
				WRITE_ONCE(snp->srcu_gp_seq_needed_exp, s);
			spin_unlock_irqrestore(&snp->lock, flags);
		}
	}

	// Top of the funnel.
	flags = spin_lock_irqsave_ssp_contention(ssp);
	if (ULONG_CMP_LT(ssp->srcu_gp_seq_needed, s))
		smp_store_release(&ssp->srcu_gp_seq_needed, s);
	if (!do_norm && ULONG_CMP_LT(ssp->srcu_gp_seq_needed_exp, s))
		WRITE_ONCE(ssp->srcu_gp_seq_needed_exp, s);

	if (!rcu_seq_done(&ssp->srcu_gp_seq, s) && rcu_seq_state(ssp->srcu_gp_seq) == SRCU_STATE_IDLE) {
		WARN_ON_ONCE(ULONG_CMP_GE(ssp->srcu_gp_seq, ssp->srcu_gp_seq_needed));
		srcu_gp_start(ssp);
		if (likely(srcu_init_done)) {
			queue_delayed_work(rcu_gp_wq, &ssp->work, srcu_get_delay(ssp) ? 1 : 0);
		} else if (list_empty(&ssp->work.work.entry)) {
			// Before srcu_init: run once workqueues and timers exist.
			list_add(&ssp->work.work.entry, &srcu_boot_list);
		}
	}
	spin_unlock_irqrestore(&ssp->lock, flags);
}

// ---- Requests ----

// Queues rhp (if given) and makes sure the grace period it needs, or the
// one a poller needs, is requested. Returns the cookie.
static unsigned long srcu_gp_start_if_needed(struct srcu_struct *ssp, struct rcu_head *rhp, bool do_norm)
{
	unsigned long flags;
	int idx;
	bool needexp = false;
	bool needgp = false;
	unsigned long s;
	struct srcu_data *sdp;
	struct srcu_node *sdp_mynode;
	int ss_state;

	check_init_srcu_struct(ssp);
	idx = __srcu_read_lock(ssp);
	ss_state = smp_load_acquire(&ssp->srcu_size_state);
	if (ss_state < SRCU_SIZE_WAIT_CALL)
		sdp = per_cpu_ptr(ssp->sda, 0);
	else
		sdp = raw_cpu_ptr(ssp->sda);
	flags = spin_lock_irqsave_sdp_contention(sdp);
	if (rhp)
		rcu_segcblist_enqueue(&sdp->srcu_cblist, rhp);
	// The snapshot (with its barrier) comes before the current value used
	// for advancing.
	s = rcu_seq_snap(&ssp->srcu_gp_seq);
	rcu_segcblist_advance(&sdp->srcu_cblist, rcu_seq_current(&ssp->srcu_gp_seq));
	if (!rcu_segcblist_accelerate(&sdp->srcu_cblist, s))
		WARN_ON_ONCE(rhp);
	if (ULONG_CMP_LT(sdp->srcu_gp_seq_needed, s)) {
		sdp->srcu_gp_seq_needed = s;
		needgp = true;
	}
	if (!do_norm && ULONG_CMP_LT(sdp->srcu_gp_seq_needed_exp, s)) {
		sdp->srcu_gp_seq_needed_exp = s;
		needexp = true;
	}
	spin_unlock_irqrestore(&sdp->lock, flags);

	sdp_mynode = ss_state < SRCU_SIZE_WAIT_BARRIER ? nullptr : sdp->mynode;
	if (needgp)
		srcu_funnel_gp_start(ssp, sdp, s, do_norm);
	else if (needexp)
		srcu_funnel_exp_start(ssp, sdp_mynode, s);
	__srcu_read_unlock(ssp, idx);
	return s;
}

void call_srcu(struct srcu_struct *ssp, struct rcu_head *rhp, rcu_callback_t func)
{
	rhp->func = func;
	(void)srcu_gp_start_if_needed(ssp, rhp, true);
}

struct srcu_synchronize {
	struct rcu_head head;
	struct completion completion;
};

static void srcu_wakeme(struct rcu_head *head)
{
	struct srcu_synchronize *rs = container_of(head, struct srcu_synchronize, head);

	complete(&rs->completion);
}

static void __synchronize_srcu(struct srcu_struct *ssp, bool do_norm)
{
	struct srcu_synchronize rcu;

	// One task, one CPU: every grace period is trivially complete.
	if (rcu_scheduler_active == RCU_SCHEDULER_INACTIVE)
		return;
	check_init_srcu_struct(ssp);
	init_completion(&rcu.completion);
	rcu.head.next = nullptr;
	rcu.head.func = srcu_wakeme;
	(void)srcu_gp_start_if_needed(ssp, &rcu.head, do_norm);
	wait_for_completion(&rcu.completion);
	smp_mb();
}

void synchronize_srcu_expedited(struct srcu_struct *ssp)
{
	__synchronize_srcu(ssp, rcu_gp_is_normal());
}

// An idle domain gets an expedited grace period; exp_holdoff keeps
// back-to-back updates from all being expedited.
static bool srcu_might_be_idle(struct srcu_struct *ssp)
{
	unsigned long curseq;
	unsigned long flags;
	struct srcu_data *sdp;
	unsigned long t;
	unsigned long tlast;

	check_init_srcu_struct(ssp);
	local_irq_save(flags);
	sdp = this_cpu_ptr(ssp->sda);
	spin_lock(&sdp->lock);
	bool pending = rcu_segcblist_pend_cbs(&sdp->srcu_cblist);
	spin_unlock_irqrestore(&sdp->lock, flags);
	if (pending)
		return false;
	t = ktime_get_mono_fast_ns();
	tlast = READ_ONCE(ssp->srcu_last_gp_end);
	if (exp_holdoff == 0 || time_in_range_open(t, tlast, tlast + exp_holdoff))
		return false;
	curseq = rcu_seq_current(&ssp->srcu_gp_seq);
	smp_mb();
	if (ULONG_CMP_LT(curseq, READ_ONCE(ssp->srcu_gp_seq_needed)))
		return false;
	smp_mb();
	if (curseq != rcu_seq_current(&ssp->srcu_gp_seq))
		return false;
	return true;
}

void synchronize_srcu(struct srcu_struct *ssp)
{
	if (srcu_might_be_idle(ssp) || rcu_gp_is_expedited())
		synchronize_srcu_expedited(ssp);
	else
		__synchronize_srcu(ssp, true);
}

unsigned long get_state_synchronize_srcu(struct srcu_struct *ssp)
{
	smp_mb();
	return rcu_seq_snap(&ssp->srcu_gp_seq);
}

unsigned long start_poll_synchronize_srcu(struct srcu_struct *ssp)
{
	return srcu_gp_start_if_needed(ssp, nullptr, true);
}

bool poll_state_synchronize_srcu(struct srcu_struct *ssp, unsigned long cookie)
{
	if (!rcu_seq_done(&ssp->srcu_gp_seq, cookie))
		return false;
	smp_mb();
	return true;
}

// ---- Barrier ----

static void srcu_barrier_cb(struct rcu_head *rhp)
{
	struct srcu_data *sdp = container_of(rhp, struct srcu_data, srcu_barrier_head);
	struct srcu_struct *ssp = sdp->ssp;

	if (atomic_dec_and_test(&ssp->srcu_barrier_cpu_cnt))
		complete(&ssp->srcu_barrier_completion);
}

static void srcu_barrier_one_cpu(struct srcu_struct *ssp, struct srcu_data *sdp)
{
	unsigned long flags;

	spin_lock_irqsave(&sdp->lock, flags);
	atomic_inc(&ssp->srcu_barrier_cpu_cnt);
	sdp->srcu_barrier_head.func = srcu_barrier_cb;
	if (!rcu_segcblist_entrain(&sdp->srcu_cblist, &sdp->srcu_barrier_head))
		atomic_dec(&ssp->srcu_barrier_cpu_cnt);
	spin_unlock_irqrestore(&sdp->lock, flags);
}

void srcu_barrier(struct srcu_struct *ssp)
{
	unsigned int cpu;
	int idx;
	unsigned long s = rcu_seq_snap(&ssp->srcu_barrier_seq);

	check_init_srcu_struct(ssp);
	mutex_lock(&ssp->srcu_barrier_mutex);
	if (rcu_seq_done(&ssp->srcu_barrier_seq, s)) {
		smp_mb();
		mutex_unlock(&ssp->srcu_barrier_mutex);
		return;  // another barrier covered this one
	}
	rcu_seq_start(&ssp->srcu_barrier_seq);
	init_completion(&ssp->srcu_barrier_completion);
	atomic_set(&ssp->srcu_barrier_cpu_cnt, 1);

	idx = __srcu_read_lock(ssp);
	if (smp_load_acquire(&ssp->srcu_size_state) < SRCU_SIZE_WAIT_BARRIER)
		srcu_barrier_one_cpu(ssp, per_cpu_ptr(ssp->sda, 0));
	else
		for_each_possible_cpu(cpu)
			srcu_barrier_one_cpu(ssp, per_cpu_ptr(ssp->sda, cpu));
	__srcu_read_unlock(ssp, idx);

	if (atomic_dec_and_test(&ssp->srcu_barrier_cpu_cnt))
		complete(&ssp->srcu_barrier_completion);
	wait_for_completion(&ssp->srcu_barrier_completion);
	rcu_seq_end(&ssp->srcu_barrier_seq);
	mutex_unlock(&ssp->srcu_barrier_mutex);
}

unsigned long srcu_batches_completed(struct srcu_struct *ssp)
{
	return READ_ONCE(ssp->srcu_idx);
}

// ---- The state machine ----

static void srcu_advance_state(struct srcu_struct *ssp)
{
	int idx;

	mutex_lock(&ssp->srcu_gp_mutex);
	idx = rcu_seq_state(smp_load_acquire(&ssp->srcu_gp_seq));
	if (idx == SRCU_STATE_IDLE) {
		spin_lock_irq(&ssp->lock);
		if (ULONG_CMP_GE(ssp->srcu_gp_seq, ssp->srcu_gp_seq_needed)) {
			WARN_ON_ONCE(rcu_seq_state(ssp->srcu_gp_seq));
			spin_unlock_irq(&ssp->lock);
			mutex_unlock(&ssp->srcu_gp_mutex);
			return;
		}
		idx = rcu_seq_state(READ_ONCE(ssp->srcu_gp_seq));
		if (idx == SRCU_STATE_IDLE)
			srcu_gp_start(ssp);
		spin_unlock_irq(&ssp->lock);
		if (idx != SRCU_STATE_IDLE) {
			mutex_unlock(&ssp->srcu_gp_mutex);
			return;  // somebody else started it
		}
	}

	if (rcu_seq_state(READ_ONCE(ssp->srcu_gp_seq)) == SRCU_STATE_SCAN1) {
		idx = (int)(1 ^ (ssp->srcu_idx & 1));
		if (!try_check_zero(ssp, idx, 1)) {
			mutex_unlock(&ssp->srcu_gp_mutex);
			return;  // readers remain; retry later
		}
		srcu_flip(ssp);
		spin_lock_irq(&ssp->lock);
		rcu_seq_set_state(&ssp->srcu_gp_seq, SRCU_STATE_SCAN2);
		WRITE_ONCE(ssp->srcu_n_exp_nodelay, 0UL);
		spin_unlock_irq(&ssp->lock);
	}

	if (rcu_seq_state(READ_ONCE(ssp->srcu_gp_seq)) == SRCU_STATE_SCAN2) {
		// The index used before this flip.
		idx = (int)(1 ^ (ssp->srcu_idx & 1));
		if (!try_check_zero(ssp, idx, 2)) {
			mutex_unlock(&ssp->srcu_gp_mutex);
			return;
		}
		WRITE_ONCE(ssp->srcu_n_exp_nodelay, 0UL);
		srcu_gp_end(ssp);  // releases srcu_gp_mutex
	}
}

// Runs the ready callbacks of one srcu_data, one batch at a time.
static void srcu_invoke_callbacks(struct work_struct *work)
{
	long len;
	bool more;
	struct rcu_cblist ready_cbs;
	struct rcu_head *rhp;
	struct srcu_data *sdp = container_of(work, struct srcu_data, work);
	struct srcu_struct *ssp = sdp->ssp;

	rcu_cblist_init(&ready_cbs);
	spin_lock_irq(&sdp->lock);
	rcu_segcblist_advance(&sdp->srcu_cblist, rcu_seq_current(&ssp->srcu_gp_seq));
	if (sdp->srcu_cblist_invoking || !rcu_segcblist_ready_cbs(&sdp->srcu_cblist)) {
		spin_unlock_irq(&sdp->lock);
		return;
	}
	sdp->srcu_cblist_invoking = true;
	rcu_segcblist_extract_done_cbs(&sdp->srcu_cblist, &ready_cbs);
	len = ready_cbs.len;
	spin_unlock_irq(&sdp->lock);

	for (rhp = rcu_cblist_dequeue(&ready_cbs); rhp; rhp = rcu_cblist_dequeue(&ready_cbs)) {
		local_bh_disable();
		(void)rcu_invoke_callback(rhp);
		local_bh_enable();
	}
	WARN_ON_ONCE(ready_cbs.len);

	spin_lock_irq(&sdp->lock);
	rcu_segcblist_add_len(&sdp->srcu_cblist, -len);
	(void)rcu_segcblist_accelerate(&sdp->srcu_cblist, rcu_seq_snap(&ssp->srcu_gp_seq));
	sdp->srcu_cblist_invoking = false;
	more = rcu_segcblist_ready_cbs(&sdp->srcu_cblist);
	spin_unlock_irq(&sdp->lock);
	if (more)
		srcu_schedule_cbs_sdp(sdp, 0);
}

static void srcu_reschedule(struct srcu_struct *ssp, unsigned long delay)
{
	bool pushgp = true;

	spin_lock_irq(&ssp->lock);
	if (ULONG_CMP_GE(ssp->srcu_gp_seq, ssp->srcu_gp_seq_needed)) {
		if (!WARN_ON_ONCE(rcu_seq_state(ssp->srcu_gp_seq)))
			pushgp = false;  // all requests fulfilled: go idle
	} else if (!rcu_seq_state(ssp->srcu_gp_seq)) {
		srcu_gp_start(ssp);
	}
	spin_unlock_irq(&ssp->lock);
	if (pushgp)
		queue_delayed_work(rcu_gp_wq, &ssp->work, delay);
}

static void process_srcu(struct work_struct *work)
{
	unsigned long curdelay;
	unsigned long j;
	struct delayed_work *dwork = to_delayed_work(work);
	struct srcu_struct *ssp = container_of(dwork, struct srcu_struct, work);

	srcu_advance_state(ssp);
	curdelay = srcu_get_delay(ssp);
	if (curdelay) {
		WRITE_ONCE(ssp->reschedule_count, 0UL);
	} else {
		j = jiffies;
		if (READ_ONCE(ssp->reschedule_jiffies) == j) {
			WRITE_ONCE(ssp->reschedule_count, READ_ONCE(ssp->reschedule_count) + 1);
			if (READ_ONCE(ssp->reschedule_count) > srcu_max_nodelay)
				curdelay = 1;
		} else {
			WRITE_ONCE(ssp->reschedule_count, 1UL);
			WRITE_ONCE(ssp->reschedule_jiffies, j);
		}
	}
	srcu_reschedule(ssp, curdelay);
}

// ---- Diagnostics ----

void srcutorture_get_gp_data(int test_type, struct srcu_struct *ssp, int *flags, unsigned long *gp_seq)
{
	if (test_type != 5)
		return;
	*flags = 0;
	*gp_seq = rcu_seq_current(&ssp->srcu_gp_seq);
}

static const char *srcu_size_state_name(int state)
{
	if (state < 0 || state > SRCU_SIZE_BIG)
		return "SRCU_SIZE_???";
	return srcu_size_state_names[state];
}

void srcu_torture_stats_print(struct srcu_struct *ssp, const char *tt, const char *tf)
{
	unsigned int cpu;
	int idx;
	unsigned long s0 = 0, s1 = 0;
	int ss_state = READ_ONCE(ssp->srcu_size_state);

	idx = (int)(ssp->srcu_idx & 0x1);
	pr_alert("rcu: %s%s Tree SRCU g%ld state %d (%s)", tt, tf, rcu_seq_current(&ssp->srcu_gp_seq), ss_state,
		 srcu_size_state_name(ss_state));
	if (!ssp->sda) {
		pr_cont(" No per-CPU srcu_data structures (->sda == NULL).\n");
	} else {
		pr_cont(" per-CPU(idx=%d):", idx);
		for_each_possible_cpu(cpu) {
			struct srcu_data *sdp = per_cpu_ptr(ssp->sda, cpu);
			unsigned long u0 = READ_ONCE(sdp->srcu_unlock_count[!idx]);
			unsigned long u1 = READ_ONCE(sdp->srcu_unlock_count[idx]);

			smp_rmb();
			unsigned long l0 = READ_ONCE(sdp->srcu_lock_count[!idx]);
			unsigned long l1 = READ_ONCE(sdp->srcu_lock_count[idx]);
			long c0 = (long)(l0 - u0);
			long c1 = (long)(l1 - u1);

			pr_cont(" %d(%ld,%ld %c)", cpu, c0, c1, "C."[rcu_segcblist_empty(&sdp->srcu_cblist)]);
			s0 += (unsigned long)c0;
			s1 += (unsigned long)c1;
		}
		pr_cont(" T(%ld,%ld)\n", (long)s0, (long)s1);
	}
	if (SRCU_SIZING_IS_TORTURE()) {
		unsigned long flags;

		spin_lock_irqsave(&ssp->lock, flags);
		if (ssp->srcu_size_state == SRCU_SIZE_SMALL)
			smp_store_release(&ssp->srcu_size_state, SRCU_SIZE_ALLOC);
		spin_unlock_irqrestore(&ssp->lock, flags);
	}
}

// ---- Start-up ----

int srcu_bootup_announce(void)
{
	pr_info("rcu: Hierarchical SRCU implementation.\n");
	if (exp_holdoff != 25000)
		pr_info("rcu: \tNon-default auto-expedite holdoff of %lu ns.\n", exp_holdoff);
	if (srcu_retry_check_delay != 5)
		pr_info("rcu: \tNon-default retry check delay of %lu us.\n", srcu_retry_check_delay);
	if (srcu_max_nodelay != 400)
		pr_info("rcu: \tNon-default max no-delay of %lu.\n", srcu_max_nodelay);
	pr_info("rcu: \tMax phase no-delay instances is %lu.\n", srcu_max_nodelay_phase);
	return 0;
}
early_initcall(srcu_bootup_announce);

void srcu_init(void)
{
	struct srcu_struct *ssp;

	if (SRCU_SIZING_IS(SRCU_SIZING_AUTO)) {
		if (nr_cpu_ids >= (unsigned int)big_cpu_lim) {
			convert_to_big = SRCU_SIZING_INIT;
			pr_info("rcu: %s: Setting srcu_struct sizes to big.\n", __func__);
		} else {
			convert_to_big = SRCU_SIZING_NONE | SRCU_SIZING_CONTEND;
			pr_info("rcu: %s: Setting srcu_struct sizes based on contention.\n", __func__);
		}
	}
	// In the temporary start path srcu_init runs before the workqueue
	// service exists: the domains stay parked and SRCU in early mode.
	if (!rcu_gp_wq)
		return;
	srcu_init_done = true;
	while (!list_empty(&srcu_boot_list)) {
		ssp = list_first_entry(&srcu_boot_list, struct srcu_struct, work.work.entry);
		list_del_init(&ssp->work.work.entry);
		if (SRCU_SIZING_IS(SRCU_SIZING_INIT) && ssp->srcu_size_state == SRCU_SIZE_SMALL)
			ssp->srcu_size_state = SRCU_SIZE_ALLOC;
		queue_work(rcu_gp_wq, &ssp->work.work);
	}
}

} // extern "C"
