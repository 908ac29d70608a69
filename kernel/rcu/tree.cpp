// Tree RCU: global state, the combining tree, start-up, callback queueing
// and the grace-period waits.
//
// Context: rcu_init runs once from the start routine with one CPU online
// and interrupts off. call_rcu runs in any context that may disable
// interrupts. Until rcu_scheduler_active leaves 0 there is one task and
// one CPU, so every synchronous wait is a grace period by itself: the
// waits return at once and only advance the counters.
//
// What comes with later services: the grace-period kthread and
// quiescent-state reporting (scheduler and kthreads), core processing in
// RCU_SOFTIRQ (softirqs), the tick hook (timers), expedited IPIs
// (cross-CPU calls), the hotplug callbacks (other processors).
#include <orvek/bug.h>
#include <orvek/context_tracking.h>
#include <orvek/errno.h>
#include <orvek/cpumask.h>
#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/kstrtox.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>

#include "tree.h"

extern "C" {

// ---- State ----

struct rcu_state rcu_state = {
	.node = {},
	.level = {&rcu_state.node[0]},
	.gp_seq = RCU_SEQ_INITIAL,
	.gp_wq = {},
	.gp_state = RCU_GP_IDLE,
	.barrier_mutex = __MUTEX_INITIALIZER(rcu_state.barrier_mutex),
	.barrier_lock = __RAW_SPIN_LOCK_UNLOCKED(rcu_state.barrier_lock),
	.exp_mutex = __MUTEX_INITIALIZER(rcu_state.exp_mutex),
	.exp_wake_mutex = __MUTEX_INITIALIZER(rcu_state.exp_wake_mutex),
	.name = "rcu_preempt",
	.abbr = 'p',
	.ofl_lock = __RAW_SPIN_LOCK_UNLOCKED(rcu_state.ofl_lock),
};

// gpwrap starts true so that a CPU's first look at its leaf resynchronises.
DEFINE_PER_CPU_ALIGNED(struct rcu_data, rcu_data) = {.gpwrap = true};

int rcu_scheduler_active;
// Set once the grace-period kthread exists; callbacks are invoked from then on.
int rcu_scheduler_fully_active;

int rcu_num_lvls = RCU_NUM_LVLS;
int num_rcu_lvl[RCU_NUM_LVLS] = {1, 8, 512};
int rcu_num_nodes = RCU_NUM_NODES;
long qovld_calc = -1;  // written once by rcu_init
atomic_t *rcu_gp_slow_suppress;
struct workqueue_struct *rcu_gp_wq;
struct workqueue_struct *rcu_par_gp_wq;

// ---- rcutree.* parameters ----

static bool dump_tree;
bool use_softirq = true;
static bool rcu_fanout_exact;
int rcu_fanout_leaf = RCU_FANOUT_LEAF;
int kthread_prio;
int gp_preinit_delay;
int gp_init_delay;
int gp_cleanup_delay;
int rcu_min_cached_objs = 5;
int rcu_delay_page_cache_fill_msec = 5000;
long blimit = 10;
long qhimark = 10000;
long qlowmark = 100;
static long qovld = 20000;
int rcu_divisor = 7;
long rcu_resched_ns = 3000000;
static unsigned long jiffies_till_sched_qs = ULONG_MAX;
unsigned long jiffies_to_sched_qs;
unsigned long jiffies_till_first_fqs = ULONG_MAX;
unsigned long jiffies_till_next_fqs = ULONG_MAX;
bool rcu_kick_kthreads;
static bool sysrq_rcu;

// TEMPORARY: the rcutree.* parameters are taken by the early option pass
// until the module-parameter tables of the parameter service exist, which
// then carry them with their permissions.
static int __init rcu_param_bool(const char *val, bool *p)
{
	if (!val || !*val) {
		*p = true;
		return 0;
	}
	return kstrtobool(val, p);
}

#define RCU_PARAM_BOOL(name)                                      \
	static int __init rcu_param_##name(char *val)             \
	{                                                         \
		return rcu_param_bool(val, &name);                \
	}                                                         \
	early_param("rcutree." #name, rcu_param_##name)
#define RCU_PARAM_NUM(name, conv)                                 \
	static int __init rcu_param_##name(char *val)             \
	{                                                         \
		return val ? conv(val, 0, &name) : -EINVAL;       \
	}                                                         \
	early_param("rcutree." #name, rcu_param_##name)

RCU_PARAM_BOOL(dump_tree);
RCU_PARAM_BOOL(use_softirq);
RCU_PARAM_BOOL(rcu_fanout_exact);
RCU_PARAM_BOOL(rcu_kick_kthreads);
RCU_PARAM_BOOL(sysrq_rcu);
RCU_PARAM_NUM(rcu_fanout_leaf, kstrtoint);
RCU_PARAM_NUM(kthread_prio, kstrtoint);
RCU_PARAM_NUM(gp_preinit_delay, kstrtoint);
RCU_PARAM_NUM(gp_init_delay, kstrtoint);
RCU_PARAM_NUM(gp_cleanup_delay, kstrtoint);
RCU_PARAM_NUM(rcu_min_cached_objs, kstrtoint);
RCU_PARAM_NUM(rcu_delay_page_cache_fill_msec, kstrtoint);
RCU_PARAM_NUM(blimit, _kstrtol);
RCU_PARAM_NUM(qhimark, _kstrtol);
RCU_PARAM_NUM(qlowmark, _kstrtol);
RCU_PARAM_NUM(qovld, _kstrtol);
RCU_PARAM_NUM(rcu_divisor, kstrtoint);
RCU_PARAM_NUM(rcu_resched_ns, _kstrtol);
RCU_PARAM_NUM(jiffies_till_sched_qs, _kstrtoul);

// The two scan delays: any base; the first is clamped to at most one
// second, the next to 1..1000 jiffies; both recompute jiffies_to_sched_qs.
static void adjust_jiffies_till_sched_qs(void);

static int param_set_first_fqs_jiffies(const char *val, unsigned long *out)
{
	unsigned long j;
	int ret = _kstrtoul(val, 0, &j);

	if (!ret) {
		WRITE_ONCE(*out, j > HZ ? HZ : j);
		adjust_jiffies_till_sched_qs();
	}
	return ret;
}

static int param_set_next_fqs_jiffies(const char *val, unsigned long *out)
{
	unsigned long j;
	int ret = _kstrtoul(val, 0, &j);

	if (!ret) {
		WRITE_ONCE(*out, j > HZ ? HZ : (j ?: 1));
		adjust_jiffies_till_sched_qs();
	}
	return ret;
}

static int __init rcu_param_first_fqs(char *val)
{
	return val ? param_set_first_fqs_jiffies(val, &jiffies_till_first_fqs) : -EINVAL;
}
early_param("rcutree.jiffies_till_first_fqs", rcu_param_first_fqs);

static int __init rcu_param_next_fqs(char *val)
{
	return val ? param_set_next_fqs_jiffies(val, &jiffies_till_next_fqs) : -EINVAL;
}
early_param("rcutree.jiffies_till_next_fqs", rcu_param_next_fqs);

static void adjust_jiffies_till_sched_qs(void)
{
	unsigned long j;

	if (jiffies_till_sched_qs != ULONG_MAX) {
		WRITE_ONCE(jiffies_to_sched_qs, jiffies_till_sched_qs);
		return;
	}
	j = READ_ONCE(jiffies_till_first_fqs) + 2 * READ_ONCE(jiffies_till_next_fqs);
	if (j < 100 + nr_cpu_ids / 256)
		j = 100 + nr_cpu_ids / 256;
	WRITE_ONCE(jiffies_to_sched_qs, j);
}

// ---- Small queries ----

static bool rcu_init_done;

bool rcu_init_invoked(void)
{
	return rcu_init_done;
}

static struct rcu_node *rcu_get_root(void)
{
	return &rcu_state.node[0];
}

#define rcu_for_each_node_breadth_first(rnp) \
	for ((rnp) = &rcu_state.node[0]; (rnp) < &rcu_state.node[rcu_num_nodes]; (rnp)++)
#define rcu_for_each_leaf_node(rnp) \
	for ((rnp) = rcu_state.level[rcu_num_lvls - 1]; (rnp) < &rcu_state.node[rcu_num_nodes]; (rnp)++)

unsigned long rcu_get_gp_seq(void)
{
	return READ_ONCE(rcu_state.gp_seq);
}

unsigned long rcu_exp_batches_completed(void)
{
	return rcu_state.expedited_sequence;
}

int rcu_get_gp_kthreads_prio(void)
{
	return kthread_prio;
}

void rcutorture_get_gp_data(int test_type, int *flags, unsigned long *gp_seq)
{
	if (test_type != 0)
		return;
	*flags = READ_ONCE(rcu_state.gp_flags);
	*gp_seq = rcu_seq_current(&rcu_state.gp_seq);
}

void rcu_gp_set_torture_wait(int duration)
{
	(void)duration;
}

void rcu_gp_slow_register(atomic_t *rgssp)
{
	WARN_ON_ONCE(rcu_gp_slow_suppress);
	WRITE_ONCE(rcu_gp_slow_suppress, rgssp);
}

void rcu_gp_slow_unregister(atomic_t *rgssp)
{
	WARN_ON_ONCE(rgssp && rgssp != rcu_gp_slow_suppress && rcu_gp_slow_suppress);
	WRITE_ONCE(rcu_gp_slow_suppress, (atomic_t *)nullptr);
}

bool rcu_is_watching(void)
{
	bool ret;

	preempt_disable();
	ret = ct_dynticks() & CT_RCU_WATCHING;
	preempt_enable();
	return ret;
}

bool rcu_cpu_beenfullyonline(int cpu)
{
	return smp_load_acquire(&per_cpu(rcu_data, cpu).beenonline);
}

bool rcu_needs_cpu(void)
{
	return !rcu_segcblist_empty(&this_cpu_ptr(&rcu_data)->cblist);
}

// Sets or clears this CPU's overload bit in its leaf (leaf lock held).
void check_cb_ovld_locked(struct rcu_data *rdp, struct rcu_node *rnp)
{
	if (qovld_calc <= 0)
		return;
	if (rcu_segcblist_n_cbs(&rdp->cblist) >= qovld_calc)
		WRITE_ONCE(rnp->cbovldmask, rnp->cbovldmask | rdp->grpmask);
	else
		WRITE_ONCE(rnp->cbovldmask, rnp->cbovldmask & ~rdp->grpmask);
}

static void check_cb_ovld(struct rcu_data *rdp)
{
	struct rcu_node *const rnp = rdp->mynode;

	if (qovld_calc <= 0 ||
	    ((rcu_segcblist_n_cbs(&rdp->cblist) >= qovld_calc) == !!(READ_ONCE(rnp->cbovldmask) & rdp->grpmask)))
		return;
	raw_spin_lock(&rnp->lock);
	check_cb_ovld_locked(rdp, rnp);
	raw_spin_unlock(&rnp->lock);
}

// ---- Callbacks ----

// Interrupts off. Kicks core processing when called from an extended
// quiescent state, and handles a callback flood: more than qhimark new
// callbacks since the last forced scan.
static void __call_rcu_core(struct rcu_data *rdp, struct rcu_head *head, unsigned long flags)
{
	if (!rcu_is_watching())
		invoke_rcu_core();
	if (irqs_disabled_flags(flags) || cpu_is_offline(smp_processor_id()))
		return;
	if (unlikely(rcu_segcblist_n_cbs(&rdp->cblist) > rdp->qlen_last_fqs_check + qhimark)) {
		note_gp_changes(rdp);
		if (!rcu_seq_state(rcu_seq_current(&rcu_state.gp_seq))) {
			rcu_accelerate_cbs_unlocked(rdp->mynode, rdp);
		} else {
			rdp->blimit = 10000;
			if (READ_ONCE(rcu_state.n_force_qs) == rdp->n_force_qs_snap &&
			    rcu_segcblist_first_pend_cb(&rdp->cblist) != head)
				rcu_force_quiescent_state();
			rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
			rdp->qlen_last_fqs_check = rcu_segcblist_n_cbs(&rdp->cblist);
		}
	}
}

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	unsigned long flags;
	struct rcu_data *rdp;

	if ((unsigned long)head & (sizeof(void *) - 1))
		WARN_ONCE(1, "call_rcu(): Misaligned rcu_head %p\n", head);
	if (!func) {
		WARN_ONCE(1, "call_rcu(): NULL callback function for %p\n", head);
		return;
	}
	head->func = func;
	head->next = nullptr;
	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);

	if (unlikely(!rcu_segcblist_is_enabled(&rdp->cblist))) {
		// Before rcu_init: the list is set up on first use and the
		// callback waits for grace periods to work.
		WARN_ON_ONCE(rcu_scheduler_active != RCU_SCHEDULER_INACTIVE);
		WARN_ON_ONCE(!rcu_is_watching());
		if (rcu_segcblist_empty(&rdp->cblist))
			rcu_segcblist_init(&rdp->cblist);
	}

	if (rdp->mynode)
		check_cb_ovld(rdp);
	rcu_segcblist_enqueue(&rdp->cblist, head);

	__call_rcu_core(rdp, head, flags);
	local_irq_restore(flags);
}

// ---- Polled grace periods ----

void rcu_poll_gp_seq_start(unsigned long *snap)
{
	if (!rcu_seq_state(rcu_state.gp_seq_polled))
		rcu_seq_start(&rcu_state.gp_seq_polled);
	*snap = rcu_state.gp_seq_polled;
}

void rcu_poll_gp_seq_end(unsigned long *snap)
{
	if (*snap && *snap == rcu_state.gp_seq_polled) {
		rcu_seq_end(&rcu_state.gp_seq_polled);
		rcu_state.gp_seq_polled_snap = 0;
		rcu_state.gp_seq_polled_exp_snap = 0;
	} else {
		*snap = 0;
	}
}

// The root lock is taken only once rcu_init has brought a CPU online;
// before that everything runs single-threaded.
void rcu_poll_gp_seq_start_unlocked(unsigned long *snap)
{
	unsigned long flags = 0;
	struct rcu_node *rnp = rcu_get_root();
	bool locked = rcu_state.n_online_cpus != 0;

	if (locked)
		raw_spin_lock_irqsave(&rnp->lock, flags);
	rcu_poll_gp_seq_start(snap);
	if (locked)
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
}

void rcu_poll_gp_seq_end_unlocked(unsigned long *snap)
{
	unsigned long flags = 0;
	struct rcu_node *rnp = rcu_get_root();
	bool locked = rcu_state.n_online_cpus != 0;

	if (locked)
		raw_spin_lock_irqsave(&rnp->lock, flags);
	rcu_poll_gp_seq_end(snap);
	if (locked)
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
}

unsigned long get_completed_synchronize_rcu(void)
{
	return RCU_GET_STATE_COMPLETED;
}

unsigned long get_state_synchronize_rcu(void)
{
	smp_mb();
	return rcu_seq_snap(&rcu_state.gp_seq_polled);
}

static void start_poll_synchronize_rcu_common(void)
{
	unsigned long flags;
	bool needwake;
	struct rcu_data *rdp;
	struct rcu_node *rnp;

	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);
	rnp = rdp->mynode;
	if (!rnp) {
		// Before rcu_init there is no tree to record the request in;
		// rcu_init's first grace period covers the cookie.
		local_irq_restore(flags);
		return;
	}
	raw_spin_lock(&rnp->lock);
	needwake = rcu_start_this_gp(rnp, rdp, rcu_seq_snap(&rcu_state.gp_seq));
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	if (needwake)
		rcu_gp_kthread_wake();
}

unsigned long start_poll_synchronize_rcu(void)
{
	unsigned long gp_seq = get_state_synchronize_rcu();

	start_poll_synchronize_rcu_common();
	return gp_seq;
}

bool poll_state_synchronize_rcu(unsigned long oldstate)
{
	if (oldstate == RCU_GET_STATE_COMPLETED || rcu_seq_done_exact(&rcu_state.gp_seq_polled, oldstate)) {
		smp_mb();
		return true;
	}
	return false;
}

void get_completed_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	rgosp->rgos_norm = RCU_GET_STATE_COMPLETED;
	rgosp->rgos_exp = RCU_GET_STATE_COMPLETED;
}

void get_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	struct rcu_node *rnp = rcu_get_root();

	smp_mb();
	rgosp->rgos_norm = rcu_seq_snap(&rnp->gp_seq);
	rgosp->rgos_exp = rcu_seq_snap(&rcu_state.expedited_sequence);
}

void start_poll_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	get_state_synchronize_rcu_full(rgosp);
	start_poll_synchronize_rcu_common();
}

bool poll_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	struct rcu_node *rnp = rcu_get_root();

	smp_mb();
	if (rgosp->rgos_norm == RCU_GET_STATE_COMPLETED || rcu_seq_done_exact(&rnp->gp_seq, rgosp->rgos_norm) ||
	    rgosp->rgos_exp == RCU_GET_STATE_COMPLETED ||
	    rcu_seq_done_exact(&rcu_state.expedited_sequence, rgosp->rgos_exp)) {
		smp_mb();
		return true;
	}
	return false;
}

void cond_synchronize_rcu(unsigned long oldstate)
{
	if (!poll_state_synchronize_rcu(oldstate))
		synchronize_rcu();
}

void cond_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp)
{
	if (!poll_state_synchronize_rcu_full(rgosp))
		synchronize_rcu();
}

void cond_synchronize_rcu_expedited(unsigned long oldstate)
{
	if (!poll_state_synchronize_rcu(oldstate))
		synchronize_rcu_expedited();
}

void cond_synchronize_rcu_expedited_full(struct rcu_gp_oldstate *rgosp)
{
	if (!poll_state_synchronize_rcu_full(rgosp))
		synchronize_rcu_expedited();
}

// Runs the polled expedited request recorded in the leaf; queued on
// "rcu_gp" once the workqueue service exists.
static void sync_rcu_do_polled_gp(struct work_struct *wp)
{
	unsigned long flags;
	int i = 0;
	struct rcu_node *rnp = container_of(wp, struct rcu_node, exp_poll_wq);
	unsigned long s;

	raw_spin_lock_irqsave(&rnp->exp_poll_lock, flags);
	s = rnp->exp_seq_poll_rq;
	rnp->exp_seq_poll_rq = RCU_GET_STATE_COMPLETED;
	raw_spin_unlock_irqrestore(&rnp->exp_poll_lock, flags);
	if (s == RCU_GET_STATE_COMPLETED)
		return;
	while (!poll_state_synchronize_rcu(s)) {
		synchronize_rcu_expedited();
		if (i == 10 || i == 20)
			pr_info("rcu: %s: i = %d s = %lx gp_seq_polled = %lx\n", __func__, i, s,
				READ_ONCE(rcu_state.gp_seq_polled));
		i++;
	}
	raw_spin_lock_irqsave(&rnp->exp_poll_lock, flags);
	s = rnp->exp_seq_poll_rq;
	if (poll_state_synchronize_rcu(s))
		rnp->exp_seq_poll_rq = RCU_GET_STATE_COMPLETED;
	raw_spin_unlock_irqrestore(&rnp->exp_poll_lock, flags);
}

unsigned long start_poll_synchronize_rcu_expedited(void)
{
	unsigned long flags = 0;
	struct rcu_data *rdp;
	struct rcu_node *rnp;
	unsigned long s;
	bool inited = rcu_init_invoked();

	s = get_state_synchronize_rcu();
	rdp = per_cpu_ptr(&rcu_data, raw_smp_processor_id());
	rnp = rdp->mynode ? rdp->mynode : rcu_get_root();
	if (inited)
		raw_spin_lock_irqsave(&rnp->exp_poll_lock, flags);
	if (!poll_state_synchronize_rcu(s)) {
		rnp->exp_seq_poll_rq = s;
		if (inited && rcu_gp_wq)
			queue_work(rcu_gp_wq, &rnp->exp_poll_wq);
	}
	if (inited)
		raw_spin_unlock_irqrestore(&rnp->exp_poll_lock, flags);
	return s;
}

void start_poll_synchronize_rcu_expedited_full(struct rcu_gp_oldstate *rgosp)
{
	get_state_synchronize_rcu_full(rgosp);
	(void)start_poll_synchronize_rcu_expedited();
}

// ---- Synchronous waits ----

void synchronize_rcu(void)
{
	unsigned long flags;
	struct rcu_node *rnp;

	if (rcu_scheduler_active != RCU_SCHEDULER_INACTIVE) {
		might_sleep();
		if (rcu_gp_is_expedited())
			synchronize_rcu_expedited();
		else
			wait_rcu_gp(call_rcu);
		return;
	}
	// One CPU, one task, no reader can be preempted: this call is a
	// grace period by itself.
	rcu_poll_gp_seq_start_unlocked(&rcu_state.gp_seq_polled_snap);
	rcu_poll_gp_seq_end_unlocked(&rcu_state.gp_seq_polled_snap);

	local_irq_save(flags);
	WARN_ON_ONCE(num_online_cpus() > 1);
	rcu_state.gp_seq += (1 << RCU_SEQ_CTR_SHIFT);
	for (rnp = this_cpu_ptr(&rcu_data)->mynode; rnp; rnp = rnp->parent)
		rnp->gp_seq_needed = rnp->gp_seq = rcu_state.gp_seq;
	local_irq_restore(flags);
}

// ---- Readers (per-task state in task_struct) ----

void __rcu_read_lock(void)
{
	current->rcu_read_lock_nesting++;
	barrier();
}

void __rcu_read_unlock(void)
{
	struct task_struct *t = current;

	barrier();
	if (--t->rcu_read_lock_nesting == 0) {
		barrier();
		if (unlikely(READ_ONCE(t->rcu_read_unlock_special.s)))
			rcu_read_unlock_special(t);
	}
}

int rcu_read_lock_held(void)
{
	return current->rcu_read_lock_nesting > 0;
}

// ---- Start-up ----

void rcu_init_geometry(void)
{
	static unsigned int old_nr_cpu_ids;
	static bool initialized;
	struct rcu_geom g;

	if (initialized) {
		WARN_ON_ONCE(old_nr_cpu_ids != nr_cpu_ids);
		return;
	}
	old_nr_cpu_ids = nr_cpu_ids;
	initialized = true;

	g.nr_cpu_ids = nr_cpu_ids;
	g.fanout_leaf = rcu_fanout_leaf;
	g.fanout_exact = rcu_fanout_exact;
	g.jiffies_till_first_fqs = jiffies_till_first_fqs;
	g.jiffies_till_next_fqs = jiffies_till_next_fqs;
	g.jiffies_till_sched_qs = jiffies_till_sched_qs;
	rcu_geometry_compute(&g);

	jiffies_till_first_fqs = g.jiffies_till_first_fqs;
	jiffies_till_next_fqs = g.jiffies_till_next_fqs;
	if (g.sched_qs_calculated)
		pr_info("rcu: RCU calculated value of scheduler-enlistment delay is %ld jiffies.\n",
			(long)g.jiffies_to_sched_qs);
	WRITE_ONCE(jiffies_to_sched_qs, g.jiffies_to_sched_qs);
	if (g.adjusted)
		pr_info("rcu: Adjusting geometry for rcu_fanout_leaf=%d, nr_cpu_ids=%u\n", rcu_fanout_leaf,
			nr_cpu_ids);
	WARN_ON(g.bad_fanout_leaf || g.too_many_cpus);
	rcu_fanout_leaf = g.fanout_leaf;
	rcu_num_lvls = g.num_lvls;
	for (int i = 0; i < RCU_NUM_LVLS; i++)
		num_rcu_lvl[i] = g.num_lvl[i];
	rcu_num_nodes = g.num_nodes;
}

// Per-CPU data that never changes across hotplug.
static void __init rcu_boot_init_percpu_data(int cpu)
{
	struct context_tracking *ct = per_cpu_ptr(&context_tracking, cpu);
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

	rdp->grpmask = 1UL << (cpu - rdp->mynode->grplo);
	INIT_WORK(&rdp->strict_work, strict_work_handler);
	WARN_ON_ONCE(ct->dynticks_nesting != 1);
	WARN_ON_ONCE(!(ct_dynticks_cpu(cpu) & CT_RCU_WATCHING));
	rdp->barrier_seq_snap = rcu_state.barrier_sequence;
	rdp->rcu_ofl_gp_seq = rcu_state.gp_seq;
	rdp->rcu_ofl_gp_flags = RCU_GP_CLEANED;
	rdp->rcu_onl_gp_seq = rcu_state.gp_seq;
	rdp->rcu_onl_gp_flags = RCU_GP_CLEANED;
	rdp->last_sched_clock = jiffies;
	rdp->cpu = cpu;
}

static void __init rcu_init_one(void)
{
	static struct rcu_geom_node layout[RCU_NUM_NODES] __initdata;
	struct rcu_geom g = {};
	struct rcu_node *rnp;
	unsigned int cpu;

	g.nr_cpu_ids = nr_cpu_ids;
	g.fanout_leaf = rcu_fanout_leaf;
	g.fanout_exact = rcu_fanout_exact;
	g.num_lvls = rcu_num_lvls;
	for (int i = 0; i < RCU_NUM_LVLS; i++)
		g.num_lvl[i] = num_rcu_lvl[i];
	g.num_nodes = rcu_num_nodes;
	if (rcu_geometry_layout(&g, layout))
		panic("rcu_init_one: rcu_num_lvls out of range");

	for (int i = 1; i < rcu_num_lvls; i++)
		rcu_state.level[i] = rcu_state.level[i - 1] + num_rcu_lvl[i - 1];

	for (int n = 0; n < rcu_num_nodes; n++) {
		struct rcu_geom_node *gn = &layout[n];

		rnp = &rcu_state.node[n];
		raw_spin_lock_init(&rnp->lock);
		raw_spin_lock_init(&rnp->fqslock);
		rnp->gp_seq = rcu_state.gp_seq;
		rnp->gp_seq_needed = rcu_state.gp_seq;
		rnp->completedqs = rcu_state.gp_seq;
		rnp->qsmask = 0;
		rnp->qsmaskinit = 0;
		rnp->grplo = gn->grplo;
		rnp->grphi = gn->grphi;
		rnp->grpnum = gn->grpnum;
		rnp->grpmask = gn->grpmask;
		rnp->level = gn->level;
		rnp->parent = gn->parent < 0 ? nullptr : &rcu_state.node[gn->parent];
		INIT_LIST_HEAD(&rnp->blkd_tasks);
		for (int i = 0; i < 4; i++)
			init_waitqueue_head(&rnp->exp_wq[i]);
		spin_lock_init(&rnp->exp_lock);
		mutex_init(&rnp->boost_kthread_mutex);
		raw_spin_lock_init(&rnp->exp_poll_lock);
		rnp->exp_seq_poll_rq = RCU_GET_STATE_COMPLETED;
		INIT_WORK(&rnp->exp_poll_wq, sync_rcu_do_polled_gp);
	}

	init_waitqueue_head(&rcu_state.gp_wq);
	init_waitqueue_head(&rcu_state.expedited_wq);

	rnp = rcu_state.level[rcu_num_lvls - 1];
	for_each_possible_cpu(cpu) {
		while ((int)cpu > rnp->grphi)
			rnp++;
		per_cpu_ptr(&rcu_data, cpu)->mynode = rnp;
		rcu_boot_init_percpu_data((int)cpu);
	}
}


static void __init rcu_dump_rcu_node_tree(void)
{
	int level = 0;
	struct rcu_node *rnp;

	pr_info("rcu: rcu_node tree layout dump\n");
	pr_info("rcu: ");
	rcu_for_each_node_breadth_first(rnp) {
		if (rnp->level != level) {
			pr_cont("\n");
			pr_info("rcu: ");
			level = rnp->level;
		}
		pr_cont("%d:%d ^%d  ", rnp->grplo, rnp->grphi, rnp->grpnum);
	}
	pr_cont("\n");
}

static void __init rcu_bootup_announce_oddness(void)
{
	if (rcu_fanout_exact)
		pr_info("rcu: \tHierarchical RCU autobalancing is disabled.\n");
	if (rcu_fanout_leaf != RCU_FANOUT_LEAF)
		pr_info("rcu: \tBoot-time adjustment of leaf fanout to %d.\n", rcu_fanout_leaf);
	if (nr_cpu_ids != RCU_NR_CPUS)
		pr_info("rcu: \tRCU restricting CPUs from NR_CPUS=%d to nr_cpu_ids=%u.\n", RCU_NR_CPUS, nr_cpu_ids);
	if (blimit != 10)
		pr_info("rcu: \tBoot-time adjustment of callback invocation limit to %ld.\n", blimit);
	if (qhimark != 10000)
		pr_info("rcu: \tBoot-time adjustment of callback high-water mark to %ld.\n", qhimark);
	if (qlowmark != 100)
		pr_info("rcu: \tBoot-time adjustment of callback low-water mark to %ld.\n", qlowmark);
	if (qovld != 20000)
		pr_info("rcu: \tBoot-time adjustment of callback overload level to %ld.\n", qovld);
	if (jiffies_till_first_fqs != ULONG_MAX)
		pr_info("rcu: \tBoot-time adjustment of first FQS scan delay to %ld jiffies.\n",
			(long)jiffies_till_first_fqs);
	if (jiffies_till_next_fqs != ULONG_MAX)
		pr_info("rcu: \tBoot-time adjustment of subsequent FQS scan delay to %ld jiffies.\n",
			(long)jiffies_till_next_fqs);
	if (jiffies_till_sched_qs != ULONG_MAX)
		pr_info("rcu: \tBoot-time adjustment of scheduler-enlistment delay to %ld jiffies.\n",
			(long)jiffies_till_sched_qs);
	if (rcu_kick_kthreads)
		pr_info("rcu: \tKick kthreads if too-long grace period.\n");
	if (gp_preinit_delay)
		pr_info("rcu: \tRCU debug GP pre-init slowdown %d jiffies.\n", gp_preinit_delay);
	if (gp_init_delay)
		pr_info("rcu: \tRCU debug GP init slowdown %d jiffies.\n", gp_init_delay);
	if (gp_cleanup_delay)
		pr_info("rcu: \tRCU debug GP cleanup slowdown %d jiffies.\n", gp_cleanup_delay);
	if (!use_softirq)
		pr_info("rcu: \tRCU_SOFTIRQ processing moved to rcuc kthreads.\n");
	rcupdate_announce_bootup_oddness();
}

static void __init sanitize_kthread_prio(void)
{
	int kthread_prio_in = kthread_prio;

	if (kthread_prio < 0)
		kthread_prio = 0;
	else if (kthread_prio > 99)
		kthread_prio = 99;
	if (kthread_prio != kthread_prio_in)
		pr_alert("rcu: %s: Limited prio to %d from %d\n", __func__, kthread_prio, kthread_prio_in);
}

// Hotplug "RCU/tree:prepare" start-up callback; the boot CPU runs it from
// rcu_init.
int rcutree_prepare_cpu(unsigned int cpu)
{
	unsigned long flags;
	struct context_tracking *ct = per_cpu_ptr(&context_tracking, cpu);
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rcu_get_root();

	raw_spin_lock_irqsave(&rnp->lock, flags);
	rdp->qlen_last_fqs_check = 0;
	rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
	rdp->blimit = blimit;
	ct->dynticks_nesting = 1;
	raw_spin_unlock(&rnp->lock);

	if (!rcu_segcblist_is_enabled(&rdp->cblist))
		rcu_segcblist_init(&rdp->cblist);

	rnp = rdp->mynode;
	raw_spin_lock(&rnp->lock);
	rdp->gp_seq = READ_ONCE(rnp->gp_seq);
	rdp->gp_seq_needed = rdp->gp_seq;
	rdp->cpu_no_qs.b.norm = true;
	rdp->core_needs_qs = false;
	rdp->rcu_iw_pending = false;
	rdp->rcu_iw = (struct irq_work)IRQ_WORK_INIT_HARD(rcu_iw_handler);
	rdp->rcu_iw_gp_seq = rdp->gp_seq - 1;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);

	rcu_state.n_online_cpus++;
	return 0;
}

// Marks the incoming CPU online to RCU; interrupts disabled.
void rcu_cpu_starting(unsigned int cpu)
{
	unsigned long mask;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;
	bool newcpu;

	if (rdp->cpu_started)
		return;
	rdp->cpu_started = true;

	mask = rdp->grpmask;
	raw_spin_lock(&rcu_state.ofl_lock);
	if (!(ct_dynticks_cpu(cpu) & CT_RCU_WATCHING))
		atomic_add(CT_RCU_WATCHING, &per_cpu_ptr(&context_tracking, cpu)->state);
	raw_spin_lock(&rcu_state.barrier_lock);
	raw_spin_lock(&rnp->lock);
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext | mask);
	raw_spin_unlock(&rcu_state.barrier_lock);
	newcpu = !(rnp->expmaskinitnext & mask);
	rnp->expmaskinitnext |= mask;
	smp_store_release(&rcu_state.ncpus, rcu_state.ncpus + newcpu);
	rcu_gpnum_ovf(rnp, rdp);
	rdp->rcu_onl_gp_seq = READ_ONCE(rcu_state.gp_seq);
	rdp->rcu_onl_gp_flags = READ_ONCE(rcu_state.gp_flags);

	if (WARN_ON_ONCE(rnp->qsmask & mask)) {
		// The grace period waits on this CPU, which cannot be inside a
		// read-side section yet.
		unsigned long flags;

		WRITE_ONCE(rdp->rcu_urgent_qs, false);
		WRITE_ONCE(rdp->rcu_need_heavy_qs, false);
		flags = arch_local_save_flags();
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);  // releases the leaf lock
	} else {
		raw_spin_unlock(&rnp->lock);
	}
	raw_spin_unlock(&rcu_state.ofl_lock);
	smp_store_release(&rdp->beenonline, true);
	smp_mb();
}

int rcutree_online_cpu(unsigned int cpu)
{
	unsigned long flags;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	rnp->ffmask |= rdp->grpmask;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	return 0;
}

int rcutree_offline_cpu(unsigned int cpu)
{
	unsigned long flags;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	rnp->ffmask &= ~rdp->grpmask;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	return 0;
}

int rcutree_dying_cpu(unsigned int cpu)
{
	(void)cpu;
	return 0;
}

int rcutree_dead_cpu(unsigned int cpu)
{
	(void)cpu;
	WRITE_ONCE(rcu_state.n_online_cpus, rcu_state.n_online_cpus - 1);
	return 0;
}

// On the outgoing CPU, from its idle task, just before it stops: every
// report it owes is made before its bit leaves qsmaskinitnext, so no
// grace period can wait forever on it.
void rcu_report_dead(unsigned int cpu)
{
	unsigned long flags;
	unsigned long mask;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct rcu_node *rnp = rdp->mynode;

	rcu_report_exp_rdp(rdp);
	rcu_preempt_deferred_qs(current);

	mask = rdp->grpmask;
	local_irq_save(flags);
	raw_spin_lock(&rcu_state.ofl_lock);
	raw_spin_lock(&rnp->lock);
	rdp->rcu_ofl_gp_seq = READ_ONCE(rcu_state.gp_seq);
	rdp->rcu_ofl_gp_flags = READ_ONCE(rcu_state.gp_flags);
	if (rnp->qsmask & mask) {
		WRITE_ONCE(rdp->rcu_urgent_qs, false);
		WRITE_ONCE(rdp->rcu_need_heavy_qs, false);
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);  // releases the leaf lock
		raw_spin_lock(&rnp->lock);
	}
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext & ~mask);
	raw_spin_unlock(&rnp->lock);
	raw_spin_unlock(&rcu_state.ofl_lock);
	local_irq_restore(flags);
	rdp->cpu_started = false;
}

// Moves a dead CPU's callbacks to this CPU; hotplug lock held.
void rcutree_migrate_callbacks(int cpu)
{
	unsigned long flags;
	struct rcu_data *my_rdp;
	struct rcu_node *my_rnp;
	struct rcu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	bool needwake;

	raw_spin_lock_irqsave(&rcu_state.barrier_lock, flags);
	if (rcu_segcblist_empty(&rdp->cblist)) {
		raw_spin_unlock_irqrestore(&rcu_state.barrier_lock, flags);
		return;
	}
	WARN_ON_ONCE(rdp->grpmask & READ_ONCE(rdp->mynode->qsmaskinitnext));
	// A collecting rcu_barrier stays counted after the move.
	rcu_barrier_entrain(rdp);
	my_rdp = this_cpu_ptr(&rcu_data);
	my_rnp = my_rdp->mynode;
	raw_spin_lock(&my_rnp->lock);
	needwake = rcu_advance_cbs(my_rnp, rdp) || rcu_advance_cbs(my_rnp, my_rdp);
	rcu_segcblist_merge(&my_rdp->cblist, &rdp->cblist);
	raw_spin_unlock(&rcu_state.barrier_lock);
	if (!needwake)
		needwake = rcu_advance_cbs(my_rnp, my_rdp);
	rcu_segcblist_disable(&rdp->cblist);
	WARN_ON_ONCE(rcu_segcblist_empty(&my_rdp->cblist) != !rcu_segcblist_n_cbs(&my_rdp->cblist));
	check_cb_ovld_locked(my_rdp, my_rnp);
	raw_spin_unlock_irqrestore(&my_rnp->lock, flags);
	if (needwake)
		rcu_gp_kthread_wake();
	WARN_ONCE(rcu_segcblist_n_cbs(&rdp->cblist) != 0 || !rcu_segcblist_empty(&rdp->cblist),
		  "rcu_cleanup_dead_cpu: Callbacks on offline CPU %d: qlen=%lu, 1stCB=%p\n", cpu,
		  (unsigned long)rcu_segcblist_n_cbs(&rdp->cblist), rcu_segcblist_first_cb(&rdp->cblist));
}

// Power-management notifier: grace periods are expedited from the
// prepare notification of a suspend or hibernation until the one after it.
int rcu_pm_notify(void *self, unsigned long action, void *hcpu)
{
	(void)self;
	(void)hcpu;
	switch (action) {
	case 1:	 // hibernation prepare
	case 3:	 // suspend prepare
		rcu_expedite_gp();
		break;
	case 2:	 // after hibernation
	case 4:	 // after suspend
		rcu_unexpedite_gp();
		break;
	default:
		break;
	}
	return 1;  // NOTIFY_OK
}

void __init rcu_init(void)
{
	int cpu = (int)smp_processor_id();

	rcu_early_boot_tests();
	// TEMPORARY: the boot task's reader lists are made empty here until
	// the tasks work initialises them in init_task's definition.
	INIT_LIST_HEAD(&init_task.rcu_node_entry);
	INIT_LIST_HEAD(&init_task.rcu_tasks_holdout_list);
	kfree_rcu_batch_init();

	pr_info("rcu: Preemptible hierarchical RCU implementation.\n");
	rcu_bootup_announce_oddness();
	sanitize_kthread_prio();
	rcu_init_geometry();
	rcu_init_one();
	if (dump_tree)
		rcu_dump_rcu_node_tree();
	if (use_softirq)
		open_softirq(RCU_SOFTIRQ, rcu_core_si);

	// The power-management notifier rcu_pm_notify is registered here
	// once the notifier chains of the power-management service exist.
	WARN_ON(num_online_cpus() > 1);
	rcutree_prepare_cpu(cpu);
	rcu_cpu_starting(cpu);
	rcutree_online_cpu(cpu);

	rcu_gp_wq = alloc_workqueue("rcu_gp", WQ_MEM_RECLAIM, 0);
	rcu_par_gp_wq = alloc_workqueue("rcu_par_gp", WQ_MEM_RECLAIM, 0);
	// Both stay NULL until the workqueue service exists: expedited and
	// SRCU work then runs in the caller, as in early boot.
	qovld_calc = qovld < 0 ? 2 * qhimark : qovld;
	rcu_init_done = true;

	if (!(per_cpu_ptr(&rcu_data, cpu)->mynode->exp_seq_poll_rq & 0x1))
		(void)start_poll_synchronize_rcu_expedited();
}

void rcu_scheduler_starting(void)
{
	unsigned long flags;
	struct rcu_node *rnp;

	WARN_ON(num_online_cpus() != 1);
	local_irq_save(flags);
	rcu_for_each_node_breadth_first(rnp) rnp->gp_seq_needed = rnp->gp_seq = rcu_state.gp_seq;
	local_irq_restore(flags);
	rcu_scheduler_active = RCU_SCHEDULER_INIT;
	rcu_test_sync_prims();
}

// Counter-wrap check: this CPU's view may have fallen far behind.
void rcu_gpnum_ovf(struct rcu_node *rnp, struct rcu_data *rdp)
{
	if (ULONG_CMP_LT(rcu_seq_current(&rdp->gp_seq) + ULONG_MAX / 4, rnp->gp_seq))
		WRITE_ONCE(rdp->gpwrap, true);
	if (ULONG_CMP_LT(rdp->rcu_iw_gp_seq + ULONG_MAX / 4, rnp->gp_seq))
		rdp->rcu_iw_gp_seq = rnp->gp_seq + ULONG_MAX / 4;
}

} // extern "C"
