// The deadline class: SCHED_DEADLINE tasks run earliest deadline first,
// each under a constant-bandwidth server (runtime per period, enforced by
// throttling until a replenishment timer), with admission control per
// root domain and optional reclaiming of unused bandwidth (GRUB).
//
// Context: class operations run with the run-queue lock held and
// interrupts off; the two per-task timers run in hard-interrupt context
// and take task_rq_lock. Root-domain bandwidth is guarded by rd->dl_bw.lock,
// taken inside the run-queue lock.
#include <orvek/init.h>
#include <orvek/slab.h>
#include <orvek/sysctl.h>
#include <orvek/topology.h>

#include "sched.h"

extern "C" {
// Tunables ("sched_deadline_period_max_us", "sched_deadline_period_min_us").
unsigned int sysctl_sched_dl_period_max = 1 << 22;
unsigned int sysctl_sched_dl_period_min = 100;
// Numbers the passes over root domains of the global updates.
u64 dl_generation;
}

static DEFINE_PER_CPU(cpumask_var_t, local_cpu_mask_dl);
static DEFINE_PER_CPU(struct balance_callback, dl_push_head);
static DEFINE_PER_CPU(struct balance_callback, dl_pull_head);

static void push_dl_tasks(struct rq *rq);
static void pull_dl_task(struct rq *this_rq);
static void update_curr_dl(struct rq *rq);

static inline struct rq *rq_of_dl_rq(struct dl_rq *dl_rq)
{
	return container_of(dl_rq, struct rq, dl);
}
static inline struct dl_rq *dl_rq_of_se(struct sched_dl_entity *dl_se)
{
	return &task_rq(dl_task_of(dl_se))->dl;
}
static inline struct sched_dl_entity *pi_of(struct sched_dl_entity *dl_se)
{
	return dl_se->pi_se;
}
static inline bool dl_is_implicit(struct sched_dl_entity *dl_se)
{
	return dl_se->dl_deadline == dl_se->dl_period;
}

// ---- root-domain bandwidth ----
static inline struct dl_bw *dl_bw_of(int i)
{
	return &cpu_rq(i)->rd->dl_bw;
}

extern "C" int dl_bw_cpus(int i)
{
	struct root_domain *rd = cpu_rq(i)->rd;
	return (int)cpumask_weight_and(rd->span, cpu_active_mask);
}

// Every CPU of this platform has the full capacity, so the admission
// capacity of a root domain is 1024 per active CPU.
static unsigned long dl_bw_capacity(int i)
{
	return (unsigned long)dl_bw_cpus(i) << SCHED_CAPACITY_SHIFT_DL;
}

static inline void __dl_update(struct dl_bw *dl_b, s64 bw)
{
	struct root_domain *rd = container_of(dl_b, struct root_domain, dl_bw);
	unsigned int i;
	for_each_cpu_and(i, rd->span, cpu_active_mask)
	{
		struct rq *rq = cpu_rq(i);
		rq->dl.extra_bw += (u64)bw;
	}
}

static inline void __dl_sub(struct dl_bw *dl_b, u64 tsk_bw, int cpus)
{
	dl_b->total_bw -= tsk_bw;
	__dl_update(dl_b, (s32)tsk_bw / cpus);
}

static inline void __dl_add(struct dl_bw *dl_b, u64 tsk_bw, int cpus)
{
	dl_b->total_bw += tsk_bw;
	__dl_update(dl_b, -((s32)tsk_bw / cpus));
}

static inline bool __dl_overflow(struct dl_bw *dl_b, unsigned long cap, u64 old_bw, u64 new_bw)
{
	return dl_b->bw != (u64)-1 && cap_scale_dl(dl_b->bw, cap) < dl_b->total_bw - old_bw + new_bw;
}

extern "C" void init_dl_bw(struct dl_bw *dl_b)
{
	raw_spin_lock_init(&dl_b->lock);
	if (global_rt_runtime() == RUNTIME_INF)
		dl_b->bw = (u64)-1;
	else
		dl_b->bw = to_ratio(global_rt_period(), global_rt_runtime());
	dl_b->total_bw = 0;
}

extern "C" void init_dl_rq_bw_ratio(struct dl_rq *dl_rq)
{
	if (global_rt_runtime() == RUNTIME_INF) {
		dl_rq->bw_ratio = 1 << RATIO_SHIFT;
		dl_rq->extra_bw = BW_UNIT;
	} else {
		dl_rq->bw_ratio = to_ratio(global_rt_runtime(), global_rt_period()) >> (BW_SHIFT - RATIO_SHIFT);
		dl_rq->extra_bw = to_ratio(global_rt_period(), global_rt_runtime());
	}
}

extern "C" void init_dl_rq(struct dl_rq *dl_rq)
{
	dl_rq->root = RB_ROOT_CACHED;
	dl_rq->dl_nr_running = 0;
	dl_rq->earliest_dl.curr = dl_rq->earliest_dl.next = 0;
	dl_rq->dl_nr_migratory = 0;
	dl_rq->overloaded = 0;
	dl_rq->pushable_dl_tasks_root = RB_ROOT_CACHED;
	dl_rq->running_bw = 0;
	dl_rq->this_bw = 0;
	init_dl_rq_bw_ratio(dl_rq);
}

// ---- utilisation bookkeeping; never for special entities ----
static inline void __add_running_bw(u64 dl_bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->running_bw;
	dl_rq->running_bw += dl_bw;
	WARN_ONCE(dl_rq->running_bw < old, "dl_rq->running_bw < old");
	WARN_ONCE(dl_rq->running_bw > dl_rq->this_bw, "dl_rq->running_bw > dl_rq->this_bw");
	// Frequency governor: its utilisation update comes with it.
}

static inline void __sub_running_bw(u64 dl_bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->running_bw;
	dl_rq->running_bw -= dl_bw;
	if (WARN_ONCE(dl_rq->running_bw > old, "dl_rq->running_bw > old"))
		dl_rq->running_bw = 0;
}

static inline void __add_rq_bw(u64 dl_bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->this_bw;
	dl_rq->this_bw += dl_bw;
	WARN_ONCE(dl_rq->this_bw < old, "dl_rq->this_bw < old");
}

static inline void __sub_rq_bw(u64 dl_bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->this_bw;
	dl_rq->this_bw -= dl_bw;
	if (WARN_ONCE(dl_rq->this_bw > old, "dl_rq->this_bw > old"))
		dl_rq->this_bw = 0;
	WARN_ONCE(dl_rq->running_bw > dl_rq->this_bw, "dl_rq->running_bw > dl_rq->this_bw");
}

static inline void add_rq_bw(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (!dl_entity_is_special(dl_se))
		__add_rq_bw(dl_se->dl_bw, dl_rq);
}
static inline void sub_rq_bw(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (!dl_entity_is_special(dl_se))
		__sub_rq_bw(dl_se->dl_bw, dl_rq);
}
static inline void add_running_bw(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (!dl_entity_is_special(dl_se))
		__add_running_bw(dl_se->dl_bw, dl_rq);
}
static inline void sub_running_bw(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (!dl_entity_is_special(dl_se))
		__sub_running_bw(dl_se->dl_bw, dl_rq);
}

// The inactive timer holds a reference on its task while armed; a
// successful cancel drops it.
static void cancel_inactive_timer(struct sched_dl_entity *dl_se)
{
	if (hrtimer_try_to_cancel(&dl_se->inactive_timer) == 1)
		put_task_struct(dl_task_of(dl_se));
}

// A deadline task blocked or left the class: its bandwidth stays counted
// until its zero-lag time.
static void task_non_contending(struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;
	struct hrtimer *timer = &dl_se->inactive_timer;
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);
	struct rq *rq = rq_of_dl_rq(dl_rq);

	if (dl_se->dl_runtime == 0)
		return;
	if (dl_entity_is_special(dl_se))
		return;
	WARN_ON(dl_se->dl_non_contending);

	s64 zerolag_time = (s64)dl_se->deadline -
			   (dl_se->runtime * (s64)dl_se->dl_period) / (s64)dl_se->dl_runtime;
	zerolag_time -= (s64)rq_clock(rq);

	if (zerolag_time < 0 || hrtimer_active(timer)) {
		if (dl_task(p))
			sub_running_bw(dl_se, dl_rq);
		if (!dl_task(p) || READ_ONCE(p->__state) == TS_DEAD) {
			struct dl_bw *dl_b = dl_bw_of((int)task_cpu(p));
			if (READ_ONCE(p->__state) == TS_DEAD)
				sub_rq_bw(dl_se, dl_rq);
			raw_spin_lock(&dl_b->lock);
			__dl_sub(dl_b, dl_se->dl_bw, dl_bw_cpus((int)task_cpu(p)));
			raw_spin_unlock(&dl_b->lock);
			__dl_clear_params(p);
		}
		return;
	}
	dl_se->dl_non_contending = 1;
	get_task_struct(p);
	hrtimer_start(timer, (ktime_t)zerolag_time, HRTIMER_MODE_REL_HARD);
}

static void task_contending(struct sched_dl_entity *dl_se, int flags)
{
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);

	if (dl_se->dl_runtime == 0)
		return;
	if (flags & ENQ_MIGRATED)
		add_rq_bw(dl_se, dl_rq);
	if (dl_se->dl_non_contending) {
		dl_se->dl_non_contending = 0;
		cancel_inactive_timer(dl_se);
	} else {
		add_running_bw(dl_se, dl_rq);
	}
}

// ---- overload mark and pushable tasks ----
static inline int dl_overloaded(struct rq *rq)
{
	return atomic_read(&rq->rd->dlo_count);
}

static inline void dl_set_overload(struct rq *rq)
{
	if (!rq->online)
		return;
	cpumask_set_cpu((unsigned int)rq->cpu, rq->rd->dlo_mask);
	smp_wmb();
	atomic_inc(&rq->rd->dlo_count);
}

static inline void dl_clear_overload(struct rq *rq)
{
	if (!rq->online)
		return;
	atomic_dec(&rq->rd->dlo_count);
	cpumask_clear_cpu((unsigned int)rq->cpu, rq->rd->dlo_mask);
}

static void update_dl_migration(struct dl_rq *dl_rq)
{
	if (dl_rq->dl_nr_migratory && dl_rq->dl_nr_running > 1) {
		if (!dl_rq->overloaded) {
			dl_set_overload(rq_of_dl_rq(dl_rq));
			dl_rq->overloaded = 1;
		}
	} else if (dl_rq->overloaded) {
		dl_clear_overload(rq_of_dl_rq(dl_rq));
		dl_rq->overloaded = 0;
	}
}

#define __node_2_pdl(node) rb_entry((node), struct task_struct, pushable_dl_tasks)

static inline bool has_pushable_dl_tasks(struct rq *rq)
{
	return !RB_EMPTY_ROOT(&rq->dl.pushable_dl_tasks_root.rb_root);
}

static void enqueue_pushable_dl_task(struct rq *rq, struct task_struct *p)
{
	struct rb_root_cached *root = &rq->dl.pushable_dl_tasks_root;
	struct rb_node **link = &root->rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;

	WARN_ON_ONCE(!RB_EMPTY_NODE(&p->pushable_dl_tasks));
	while (*link) {
		parent = *link;
		if (dl_entity_preempt(&p->dl, &__node_2_pdl(parent)->dl)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&p->pushable_dl_tasks, parent, link);
	rb_insert_color_cached(&p->pushable_dl_tasks, root, leftmost);
	if (leftmost)
		rq->dl.earliest_dl.next = p->dl.deadline;
}

static void dequeue_pushable_dl_task(struct rq *rq, struct task_struct *p)
{
	struct dl_rq *dl_rq = &rq->dl;
	struct rb_root_cached *root = &dl_rq->pushable_dl_tasks_root;

	if (RB_EMPTY_NODE(&p->pushable_dl_tasks))
		return;
	struct rb_node *leftmost = rb_erase_cached(&p->pushable_dl_tasks, root);
	if (leftmost)
		dl_rq->earliest_dl.next = __node_2_pdl(leftmost)->dl.deadline;
	RB_CLEAR_NODE(&p->pushable_dl_tasks);
}

static inline void deadline_queue_push_tasks(struct rq *rq)
{
	if (!has_pushable_dl_tasks(rq))
		return;
	queue_balance_callback(rq, &per_cpu(dl_push_head, rq->cpu), push_dl_tasks);
}

static inline void deadline_queue_pull_task(struct rq *rq)
{
	queue_balance_callback(rq, &per_cpu(dl_pull_head, rq->cpu), pull_dl_task);
}

// ---- replenishment and the wake-up rule ----
static inline void setup_new_dl_entity(struct sched_dl_entity *dl_se)
{
	struct rq *rq = task_rq(dl_task_of(dl_se));

	WARN_ON(is_dl_boosted(dl_se));
	WARN_ON(dl_time_before(rq_clock(rq), dl_se->deadline));
	if (dl_se->dl_throttled)
		return;
	dl_se->deadline = rq_clock(rq) + dl_se->dl_deadline;
	dl_se->runtime = (s64)dl_se->dl_runtime;
}

static void replenish_dl_entity(struct sched_dl_entity *dl_se)
{
	struct rq *rq = task_rq(dl_task_of(dl_se));
	struct sched_dl_entity *pi_se = pi_of(dl_se);

	WARN_ON_ONCE(pi_se->dl_runtime <= 0);
	// A boosted task without deadline parameters of its own starts from
	// its donor's.
	if (dl_se->dl_deadline == 0) {
		dl_se->deadline = rq_clock(rq) + pi_se->dl_deadline;
		dl_se->runtime = (s64)pi_se->dl_runtime;
	}
	if (dl_se->dl_yielded && dl_se->runtime > 0)
		dl_se->runtime = 0;
	while (dl_se->runtime <= 0) {
		dl_se->deadline += pi_se->dl_period;
		dl_se->runtime += (s64)pi_se->dl_runtime;
	}
	if (dl_time_before(dl_se->deadline, rq_clock(rq))) {
		printk_deferred_once("sched: DL replenish lagged too much\n");
		dl_se->deadline = rq_clock(rq) + pi_se->dl_deadline;
		dl_se->runtime = (s64)pi_se->dl_runtime;
	}
	if (dl_se->dl_yielded)
		dl_se->dl_yielded = 0;
	if (dl_se->dl_throttled)
		dl_se->dl_throttled = 0;
}

static bool dl_entity_overflow(struct sched_dl_entity *dl_se, u64 t)
{
	struct sched_dl_entity *pi_se = pi_of(dl_se);
	return dl_overflow_rule(dl_se->deadline, dl_se->runtime, t, pi_se->dl_runtime, pi_se->dl_deadline);
}

// Revised wake-up rule of a constrained-deadline task: exactly the budget
// its density allows until its deadline.
static void update_dl_revised_wakeup(struct sched_dl_entity *dl_se, struct rq *rq)
{
	u64 laxity = dl_se->deadline - rq_clock(rq);
	WARN_ON(dl_time_before(dl_se->deadline, rq_clock(rq)));
	dl_se->runtime = (s64)((dl_se->dl_density * laxity) >> BW_SHIFT);
}

static void update_dl_entity(struct sched_dl_entity *dl_se)
{
	struct rq *rq = task_rq(dl_task_of(dl_se));

	if (dl_time_before(dl_se->deadline, rq_clock(rq)) || dl_entity_overflow(dl_se, rq_clock(rq))) {
		if (unlikely(!dl_is_implicit(dl_se) && !dl_time_before(dl_se->deadline, rq_clock(rq)) &&
			     !is_dl_boosted(dl_se))) {
			update_dl_revised_wakeup(dl_se, rq);
			return;
		}
		dl_se->deadline = rq_clock(rq) + pi_of(dl_se)->dl_deadline;
		dl_se->runtime = (s64)pi_of(dl_se)->dl_runtime;
	}
}

static inline u64 dl_next_period(struct sched_dl_entity *dl_se)
{
	return dl_se->deadline - dl_se->dl_deadline + dl_se->dl_period;
}

// Arms the replenishment timer for the next period; 0 when that already
// began (the caller replenishes at once).
static int start_dl_timer(struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;
	struct hrtimer *timer = &dl_se->dl_timer;
	struct rq *rq = task_rq(p);

	u64 act = dl_next_period(dl_se);
	ktime_t now = timer->base->get_time();
	s64 delta = now - (s64)rq_clock(rq);
	act += (u64)delta;
	if ((s64)(act - (u64)now) / 1000 < 0)
		return 0;
	if (!hrtimer_is_queued(timer)) {
		get_task_struct(p);
		hrtimer_start(timer, (ktime_t)act, HRTIMER_MODE_ABS_HARD);
	}
	return 1;
}

static void enqueue_task_dl(struct rq *rq, struct task_struct *p, int flags);
static void check_preempt_curr_dl(struct rq *rq, struct task_struct *p, int flags);
static struct rq *find_lock_later_rq(struct task_struct *task, struct rq *rq);

static struct rq *dl_task_offline_migration(struct rq *rq, struct task_struct *p)
{
	struct rq *later_rq = find_lock_later_rq(p, rq);
	if (!later_rq) {
		unsigned int cpu = cpumask_any_and(cpu_active_mask, p->cpus_ptr);
		if (cpu >= nr_cpu_ids) {
			WARN_ON(rt_bandwidth_enabled());
			cpu = cpumask_any(cpu_active_mask);
		}
		later_rq = cpu_rq(cpu);
		double_lock_balance(rq, later_rq);
	}
	if (p->dl.dl_non_contending || p->dl.dl_throttled) {
		sub_running_bw(&p->dl, &rq->dl);
		sub_rq_bw(&p->dl, &rq->dl);
		add_rq_bw(&p->dl, &later_rq->dl);
		add_running_bw(&p->dl, &later_rq->dl);
	} else {
		sub_rq_bw(&p->dl, &rq->dl);
		add_rq_bw(&p->dl, &later_rq->dl);
	}
	struct dl_bw *dl_b = &rq->rd->dl_bw;
	raw_spin_lock(&dl_b->lock);
	__dl_sub(dl_b, p->dl.dl_bw, (int)cpumask_weight(rq->rd->span));
	raw_spin_unlock(&dl_b->lock);
	dl_b = &later_rq->rd->dl_bw;
	raw_spin_lock(&dl_b->lock);
	__dl_add(dl_b, p->dl.dl_bw, (int)cpumask_weight(later_rq->rd->span));
	raw_spin_unlock(&dl_b->lock);
	set_task_cpu(p, (unsigned int)later_rq->cpu);
	double_unlock_balance(later_rq, rq);
	return later_rq;
}

static enum hrtimer_restart dl_task_timer(struct hrtimer *timer)
{
	struct sched_dl_entity *dl_se = container_of(timer, struct sched_dl_entity, dl_timer);
	struct task_struct *p = dl_task_of(dl_se);
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);

	// The task may have changed class, been boosted or woken meanwhile.
	if (!dl_task(p) || is_dl_boosted(dl_se) || !dl_se->dl_throttled)
		goto unlock;
	update_rq_clock(rq);
	if (!task_on_rq_queued_raw(p)) {
		replenish_dl_entity(dl_se);
		goto unlock;
	}
	if (unlikely(!rq->online)) {
		// Takes the other run queue's lock too; continue on it.
		rq_unpin_lock(rq, &rf);
		rq = dl_task_offline_migration(rq, p);
		rq_repin_lock(rq, &rf);
		update_rq_clock(rq);
	}
	enqueue_task_dl(rq, p, ENQ_REPLENISH);
	if (dl_task(rq->curr))
		check_preempt_curr_dl(rq, p, 0);
	else
		resched_curr(rq);
	if (has_pushable_dl_tasks(rq)) {
		rq_unpin_lock(rq, &rf);
		push_dl_tasks(rq);
		rq_repin_lock(rq, &rf);
	}
unlock:
	task_rq_unlock(rq, p, &rf);
	put_task_struct(p);
	return HRTIMER_NORESTART;
}

extern "C" void init_dl_task_timer(struct sched_dl_entity *dl_se)
{
	hrtimer_init(&dl_se->dl_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	dl_se->dl_timer.function = dl_task_timer;
}

static enum hrtimer_restart inactive_task_timer(struct hrtimer *timer)
{
	struct sched_dl_entity *dl_se = container_of(timer, struct sched_dl_entity, inactive_timer);
	struct task_struct *p = dl_task_of(dl_se);
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);

	update_rq_clock(rq);
	if (!dl_task(p) || READ_ONCE(p->__state) == TS_DEAD) {
		struct dl_bw *dl_b = dl_bw_of((int)task_cpu(p));
		if (READ_ONCE(p->__state) == TS_DEAD && dl_se->dl_non_contending) {
			sub_running_bw(&p->dl, dl_rq_of_se(&p->dl));
			sub_rq_bw(&p->dl, dl_rq_of_se(&p->dl));
			dl_se->dl_non_contending = 0;
		}
		raw_spin_lock(&dl_b->lock);
		__dl_sub(dl_b, p->dl.dl_bw, dl_bw_cpus((int)task_cpu(p)));
		raw_spin_unlock(&dl_b->lock);
		__dl_clear_params(p);
		goto unlock;
	}
	if (dl_se->dl_non_contending == 0)
		goto unlock;
	sub_running_bw(dl_se, &rq->dl);
	dl_se->dl_non_contending = 0;
unlock:
	task_rq_unlock(rq, p, &rf);
	put_task_struct(p);
	return HRTIMER_NORESTART;
}

extern "C" void init_dl_inactive_task_timer(struct sched_dl_entity *dl_se)
{
	hrtimer_init(&dl_se->inactive_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	dl_se->inactive_timer.function = inactive_task_timer;
}

// A constrained-deadline task waking after its deadline but before its
// next period waits for that period.
static void dl_check_constrained_dl(struct sched_dl_entity *dl_se)
{
	struct task_struct *p = dl_task_of(dl_se);
	struct rq *rq = task_rq(p);

	if (dl_time_before(dl_se->deadline, rq_clock(rq)) && dl_time_before(rq_clock(rq), dl_next_period(dl_se))) {
		if (unlikely(is_dl_boosted(dl_se) || !start_dl_timer(p)))
			return;
		dl_se->dl_throttled = 1;
		if (dl_se->runtime > 0)
			dl_se->runtime = 0;
	}
}

// ---- charging ----
static u64 grub_reclaim(u64 delta, struct rq *rq, struct sched_dl_entity *dl_se)
{
	return grub_reclaim_rule(delta, rq->dl.this_bw, rq->dl.running_bw, rq->dl.extra_bw, dl_se->dl_bw,
				 rq->dl.bw_ratio);
}

static inline bool is_leftmost(struct task_struct *p, struct dl_rq *dl_rq)
{
	return rb_first_cached(&dl_rq->root) == &p->dl.rb_node;
}

static void __dequeue_task_dl(struct rq *rq, struct task_struct *p, int flags);

static void update_curr_dl(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	struct sched_dl_entity *dl_se = &curr->dl;

	if (!dl_task(curr) || !on_dl_rq(dl_se))
		return;
	u64 now = rq_clock_task(rq);
	s64 delta_exec = (s64)(now - curr->se.exec_start);
	if (unlikely(delta_exec <= 0)) {
		if (unlikely(dl_se->dl_yielded))
			goto throttle;
		return;
	}
	curr->se.sum_exec_runtime += (u64)delta_exec;
	curr->se.exec_start = now;
	// Process-wide CPU timers and the CPU accounting controller: charged
	// here once they exist, as the fair class charges its tasks.
	if (dl_entity_is_special(dl_se))
		return;

	{
		u64 scaled;
		if (unlikely(dl_se->flags & SCHED_FLAG_RECLAIM))
			scaled = grub_reclaim((u64)delta_exec, rq, &curr->dl);
		else
			// Frequency 1024 of 1024 and maximum capacity 1024: both
			// scalings leave the time unchanged on this platform.
			scaled = cap_scale_dl(cap_scale_dl((u64)delta_exec, SCHED_CAPACITY_SCALE), SCHED_CAPACITY_SCALE);
		dl_se->runtime -= (s64)scaled;
	}

throttle:
	if (dl_se->runtime <= 0 || dl_se->dl_yielded) {
		dl_se->dl_throttled = 1;
		if (dl_se->runtime <= 0 && (dl_se->flags & SCHED_FLAG_DL_OVERRUN))
			dl_se->dl_overrun = 1;
		__dequeue_task_dl(rq, curr, 0);
		if (unlikely(is_dl_boosted(dl_se) || !start_dl_timer(curr)))
			enqueue_task_dl(rq, curr, ENQ_REPLENISH);
		if (!is_leftmost(curr, &rq->dl))
			resched_curr(rq);
	}

	// Deadline time counts against the real-time share.
	if (rt_bandwidth_enabled()) {
		struct rt_rq *rt_rq = &rq->rt;
		raw_spin_lock(&rt_rq->rt_runtime_lock);
		if (sched_rt_bandwidth_account(rt_rq))
			rt_rq->rt_time += (u64)(delta_exec > 0 ? delta_exec : 0);
		raw_spin_unlock(&rt_rq->rt_runtime_lock);
	}
}

// ---- the deadline tree ----
#define __node_2_dle(node) rb_entry((node), struct sched_dl_entity, rb_node)

static void inc_dl_deadline(struct dl_rq *dl_rq, u64 deadline)
{
	struct rq *rq = rq_of_dl_rq(dl_rq);
	if (dl_rq->earliest_dl.curr == 0 || dl_time_before(deadline, dl_rq->earliest_dl.curr)) {
		if (dl_rq->earliest_dl.curr == 0)
			cpupri_set(&rq->rd->cpupri, rq->cpu, CPUPRI_HIGHER);
		dl_rq->earliest_dl.curr = deadline;
		cpudl_set(&rq->rd->cpudl, rq->cpu, deadline);
	}
}

static void dec_dl_deadline(struct dl_rq *dl_rq, u64 deadline)
{
	(void)deadline;
	struct rq *rq = rq_of_dl_rq(dl_rq);
	if (!dl_rq->dl_nr_running) {
		dl_rq->earliest_dl.curr = 0;
		dl_rq->earliest_dl.next = 0;
		cpudl_clear(&rq->rd->cpudl, rq->cpu, rq->online);
		cpupri_set(&rq->rd->cpupri, rq->cpu, rq->rt.highest_prio.curr);
	} else {
		struct rb_node *leftmost = rb_first_cached(&dl_rq->root);
		struct sched_dl_entity *entry = __node_2_dle(leftmost);
		dl_rq->earliest_dl.curr = entry->deadline;
		cpudl_set(&rq->rd->cpudl, rq->cpu, entry->deadline);
	}
}

static void inc_dl_tasks(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	struct task_struct *p = dl_task_of(dl_se);
	WARN_ON(!dl_prio(p->prio));
	dl_rq->dl_nr_running++;
	add_nr_running(rq_of_dl_rq(dl_rq), 1);
	inc_dl_deadline(dl_rq, dl_se->deadline);
	if (p->nr_cpus_allowed > 1)
		dl_rq->dl_nr_migratory++;
	update_dl_migration(dl_rq);
}

static void dec_dl_tasks(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	struct task_struct *p = dl_task_of(dl_se);
	WARN_ON(!dl_prio(p->prio));
	WARN_ON(!dl_rq->dl_nr_running);
	dl_rq->dl_nr_running--;
	sub_nr_running(rq_of_dl_rq(dl_rq), 1);
	dec_dl_deadline(dl_rq, dl_se->deadline);
	if (p->nr_cpus_allowed > 1)
		dl_rq->dl_nr_migratory--;
	update_dl_migration(dl_rq);
}

static void __enqueue_dl_entity(struct sched_dl_entity *dl_se)
{
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);
	struct rb_node **link = &dl_rq->root.rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;

	WARN_ON_ONCE(!RB_EMPTY_NODE(&dl_se->rb_node));
	while (*link) {
		parent = *link;
		if (dl_time_before(dl_se->deadline, __node_2_dle(parent)->deadline)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&dl_se->rb_node, parent, link);
	rb_insert_color_cached(&dl_se->rb_node, &dl_rq->root, leftmost);
	inc_dl_tasks(dl_se, dl_rq);
}

static void __dequeue_dl_entity(struct sched_dl_entity *dl_se)
{
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);
	if (RB_EMPTY_NODE(&dl_se->rb_node))
		return;
	rb_erase_cached(&dl_se->rb_node, &dl_rq->root);
	RB_CLEAR_NODE(&dl_se->rb_node);
	dec_dl_tasks(dl_se, dl_rq);
}

static void enqueue_dl_entity(struct sched_dl_entity *dl_se, int flags)
{
	WARN_ON_ONCE(on_dl_rq(dl_se));
	if (flags & ENQ_WAKEUP) {
		task_contending(dl_se, flags);
		update_dl_entity(dl_se);
	} else if (flags & ENQ_REPLENISH) {
		replenish_dl_entity(dl_se);
	} else if ((flags & ENQ_RESTORE) &&
		   dl_time_before(dl_se->deadline, rq_clock(task_rq(dl_task_of(dl_se))))) {
		setup_new_dl_entity(dl_se);
	}
	__enqueue_dl_entity(dl_se);
}

static void enqueue_task_dl(struct rq *rq, struct task_struct *p, int flags)
{
	if (is_dl_boosted(&p->dl)) {
		// A concurrently firing timer ignores boosted tasks.
		if (p->dl.dl_throttled) {
			if (hrtimer_try_to_cancel(&p->dl.dl_timer) == 1)
				put_task_struct(p);
			p->dl.dl_throttled = 0;
		}
	} else if (!dl_prio(p->normal_prio)) {
		// Being de-boosted.
		p->dl.dl_throttled = 0;
		if (!(flags & ENQ_REPLENISH))
			printk_deferred_once("sched: DL de-boosted task PID %d: REPLENISH flag missing\n",
					     task_pid_nr(p));
		return;
	}
	if (!p->dl.dl_throttled && !dl_is_implicit(&p->dl))
		dl_check_constrained_dl(&p->dl);
	if (p->on_rq == ONRQ_MIGRATING || (flags & ENQ_RESTORE)) {
		add_rq_bw(&p->dl, &rq->dl);
		add_running_bw(&p->dl, &rq->dl);
	}
	if (p->dl.dl_throttled && !(flags & ENQ_REPLENISH)) {
		if (flags & ENQ_WAKEUP)
			task_contending(&p->dl, flags);
		return;
	}
	sched_info_enqueue(rq, p);
	enqueue_dl_entity(&p->dl, flags);
	if (!task_current(rq, p) && p->nr_cpus_allowed > 1)
		enqueue_pushable_dl_task(rq, p);
}

static void __dequeue_task_dl(struct rq *rq, struct task_struct *p, int flags)
{
	(void)flags;
	__dequeue_dl_entity(&p->dl);
	dequeue_pushable_dl_task(rq, p);
}

static void dequeue_task_dl(struct rq *rq, struct task_struct *p, int flags)
{
	update_curr_dl(rq);
	sched_info_dequeue(rq, p);
	__dequeue_task_dl(rq, p, flags);
	if (p->on_rq == ONRQ_MIGRATING || (flags & DEQ_SAVE)) {
		sub_running_bw(&p->dl, &rq->dl);
		sub_rq_bw(&p->dl, &rq->dl);
	}
	if (flags & DEQ_SLEEP)
		task_non_contending(p);
}

// A yield throttles the task until its next period.
static void yield_task_dl(struct rq *rq)
{
	rq->curr->dl.dl_yielded = 1;
	update_rq_clock(rq);
	update_curr_dl(rq);
	rq_clock_skip_update(rq);
}

// ---- CPU search ----
static int find_later_rq(struct task_struct *task)
{
	struct cpumask *later_mask = this_cpu_read(local_cpu_mask_dl);
	int this_cpu = (int)smp_processor_id();
	int cpu = (int)task_cpu(task);

	if (unlikely(!later_mask))
		return -1;
	if (task->nr_cpus_allowed == 1)
		return -1;
	if (!cpudl_find(&task_rq(task)->rd->cpudl, task, later_mask))
		return -1;
	if (cpumask_test_cpu((unsigned int)cpu, later_mask))
		return cpu;
	// Scheduling domains: the first wake-affine domain's span narrows the
	// choice here once domains are built.
	if (cpumask_test_cpu((unsigned int)this_cpu, later_mask))
		return this_cpu;
	cpu = (int)cpumask_any_distribute(later_mask);
	if (cpu < (int)nr_cpu_ids)
		return cpu;
	return -1;
}

static int select_task_rq_dl(struct task_struct *p, int cpu, int flags)
{
	if (!(flags & WKF_TTWU))
		return cpu;
	struct rq *rq = cpu_rq(cpu);
	rcu_read_lock();
	struct task_struct *curr = READ_ONCE(rq->curr);
	bool select_rq = curr && dl_task(curr) &&
			 (curr->nr_cpus_allowed < 2 || !dl_entity_preempt(&p->dl, &curr->dl)) &&
			 p->nr_cpus_allowed > 1;
	if (select_rq) {
		int target = find_later_rq(p);
		if (target != -1 && (dl_time_before(p->dl.deadline, cpu_rq(target)->dl.earliest_dl.curr) ||
				     cpu_rq(target)->dl.dl_nr_running == 0))
			cpu = target;
	}
	rcu_read_unlock();
	return cpu;
}

static void migrate_task_rq_dl(struct task_struct *p, int new_cpu)
{
	(void)new_cpu;
	if (READ_ONCE(p->__state) != TS_WAKING)
		return;
	struct rq *rq = task_rq(p);
	struct rq_flags rf;
	rq_lock(rq, &rf);
	if (p->dl.dl_non_contending) {
		update_rq_clock(rq);
		sub_running_bw(&p->dl, &rq->dl);
		p->dl.dl_non_contending = 0;
		cancel_inactive_timer(&p->dl);
	}
	sub_rq_bw(&p->dl, &rq->dl);
	rq_unlock(rq, &rf);
}

static void check_preempt_equal_dl(struct rq *rq, struct task_struct *p)
{
	if (rq->curr->nr_cpus_allowed == 1 || !cpudl_find(&rq->rd->cpudl, rq->curr, nullptr))
		return;
	if (p->nr_cpus_allowed != 1 && cpudl_find(&rq->rd->cpudl, p, nullptr))
		return;
	resched_curr(rq);
}

static void check_preempt_curr_dl(struct rq *rq, struct task_struct *p, int flags)
{
	(void)flags;
	if (dl_entity_preempt(&p->dl, &rq->curr->dl)) {
		resched_curr(rq);
		return;
	}
	if (p->dl.deadline == rq->curr->dl.deadline && !test_tsk_need_resched_raw(rq->curr))
		check_preempt_equal_dl(rq, p);
}

static void set_next_task_dl(struct rq *rq, struct task_struct *p, bool first)
{
	p->se.exec_start = rq_clock_task(rq);
	dequeue_pushable_dl_task(rq, p);
	if (!first)
		return;
	if (sched_feat(HRTICK_DL) && p->dl.runtime > 0)
		hrtick_start(rq, (u64)p->dl.runtime);
	if (rq->curr->sched_class != &dl_sched_class)
		update_dl_rq_load_avg(rq_clock_pelt(rq), rq, 0);
	deadline_queue_push_tasks(rq);
}

static struct task_struct *pick_task_dl(struct rq *rq)
{
	if (!sched_dl_runnable(rq))
		return nullptr;
	struct rb_node *left = rb_first_cached(&rq->dl.root);
	if (WARN_ON_ONCE(!left))
		return nullptr;
	return dl_task_of(__node_2_dle(left));
}

static struct task_struct *pick_next_task_dl(struct rq *rq)
{
	struct task_struct *p = pick_task_dl(rq);
	if (p)
		set_next_task_dl(rq, p, true);
	return p;
}

static void put_prev_task_dl(struct rq *rq, struct task_struct *p)
{
	if (on_dl_rq(&p->dl))
		sched_info_enqueue(rq, p);
	update_curr_dl(rq);
	update_dl_rq_load_avg(rq_clock_pelt(rq), rq, 1);
	if (on_dl_rq(&p->dl) && p->nr_cpus_allowed > 1)
		enqueue_pushable_dl_task(rq, p);
}

static void task_tick_dl(struct rq *rq, struct task_struct *p, int queued)
{
	update_curr_dl(rq);
	update_dl_rq_load_avg(rq_clock_pelt(rq), rq, 1);
	if (sched_feat(HRTICK_DL) && queued && p->dl.runtime > 0 && is_leftmost(p, &rq->dl))
		hrtick_start(rq, (u64)p->dl.runtime);
}

static void task_fork_dl(struct task_struct *p)
{
	// Deadline tasks cannot fork: sched_fork refuses them.
	(void)p;
}

// ---- push and pull ----
#define DL_MAX_TRIES 3

static struct task_struct *pick_next_pushable_dl_task(struct rq *rq)
{
	if (!has_pushable_dl_tasks(rq))
		return nullptr;
	struct task_struct *p = __node_2_pdl(rb_first_cached(&rq->dl.pushable_dl_tasks_root));
	WARN_ON_ONCE(rq->cpu != (int)task_cpu(p));
	WARN_ON_ONCE(task_current(rq, p));
	WARN_ON_ONCE(p->nr_cpus_allowed <= 1);
	WARN_ON_ONCE(!task_on_rq_queued_raw(p));
	WARN_ON_ONCE(!dl_task(p));
	return p;
}

static struct rq *find_lock_later_rq(struct task_struct *task, struct rq *rq)
{
	struct rq *later_rq = nullptr;

	for (int tries = 0; tries < DL_MAX_TRIES; tries++) {
		int cpu = find_later_rq(task);
		if (cpu == -1 || cpu == rq->cpu)
			break;
		later_rq = cpu_rq(cpu);
		if (later_rq->dl.dl_nr_running && !dl_time_before(task->dl.deadline, later_rq->dl.earliest_dl.curr)) {
			later_rq = nullptr;
			break;
		}
		if (double_lock_balance(rq, later_rq)) {
			bool gone;
			if (task->dl.dl_throttled)
				gone = task_rq(task) != rq || task_on_cpu_raw(task) || !dl_task(task) ||
				       !task_on_rq_queued_raw(task);
			else
				gone = pick_next_pushable_dl_task(rq) != task;
			if (unlikely(is_migration_disabled(task) ||
				     !cpumask_test_cpu((unsigned int)later_rq->cpu, task_cpus_mask(task)) || gone)) {
				double_unlock_balance(rq, later_rq);
				later_rq = nullptr;
				break;
			}
		}
		if (!later_rq->dl.dl_nr_running || dl_time_before(task->dl.deadline, later_rq->dl.earliest_dl.curr))
			break;
		double_unlock_balance(rq, later_rq);
		later_rq = nullptr;
	}
	return later_rq;
}

static int push_dl_task(struct rq *rq)
{
	struct task_struct *next_task;
	struct rq *later_rq;
	int ret = 0;

	if (!rq->dl.overloaded)
		return 0;
	next_task = pick_next_pushable_dl_task(rq);
	if (!next_task)
		return 0;
retry:
	if (dl_task(rq->curr) && dl_time_before(next_task->dl.deadline, rq->curr->dl.deadline) &&
	    rq->curr->nr_cpus_allowed > 1) {
		resched_curr(rq);
		return 0;
	}
	if (is_migration_disabled(next_task))
		return 0;
	if (WARN_ON(next_task == rq->curr))
		return 0;
	get_task_struct(next_task);
	later_rq = find_lock_later_rq(next_task, rq);
	if (!later_rq) {
		struct task_struct *task = pick_next_pushable_dl_task(rq);
		if (task == next_task || !task)
			goto out;
		put_task_struct(next_task);
		next_task = task;
		goto retry;
	}
	deactivate_task(rq, next_task, 0);
	set_task_cpu(next_task, (unsigned int)later_rq->cpu);
	activate_task(later_rq, next_task, 0);
	ret = 1;
	resched_curr(later_rq);
	double_unlock_balance(rq, later_rq);
out:
	put_task_struct(next_task);
	return ret;
}

static void push_dl_tasks(struct rq *rq)
{
	while (push_dl_task(rq) && rq->dl.overloaded)
		;
}

static struct task_struct *pick_earliest_pushable_dl_task(struct rq *rq, int cpu)
{
	if (!has_pushable_dl_tasks(rq))
		return nullptr;
	struct rb_node *next_node = rb_first_cached(&rq->dl.pushable_dl_tasks_root);
	while (next_node) {
		struct task_struct *p = __node_2_pdl(next_node);
		if (!task_on_cpu_raw(p) && cpumask_test_cpu((unsigned int)cpu, p->cpus_ptr))
			return p;
		next_node = rb_next(next_node);
	}
	return nullptr;
}

static void pull_dl_task(struct rq *this_rq)
{
	int this_cpu = this_rq->cpu, resched = 0;
	u64 dmin = (u64)LLONG_MAX;
	unsigned int cpu;

	if (likely(!dl_overloaded(this_rq)))
		return;
	smp_rmb();
	for_each_cpu(cpu, this_rq->rd->dlo_mask)
	{
		if ((int)cpu == this_cpu)
			continue;
		struct rq *src_rq = cpu_rq(cpu);
		if (this_rq->dl.dl_nr_running &&
		    dl_time_before(this_rq->dl.earliest_dl.curr, src_rq->dl.earliest_dl.next))
			continue;
		struct task_struct *push_task = nullptr;
		double_lock_balance(this_rq, src_rq);
		if (src_rq->dl.dl_nr_running <= 1)
			goto skip;
		{
			struct task_struct *p = pick_earliest_pushable_dl_task(src_rq, this_cpu);
			if (p && dl_time_before(p->dl.deadline, dmin) &&
			    (!this_rq->dl.dl_nr_running || dl_time_before(p->dl.deadline, this_rq->dl.earliest_dl.curr))) {
				WARN_ON(p == src_rq->curr);
				WARN_ON(!task_on_rq_queued_raw(p));
				if (dl_time_before(p->dl.deadline, src_rq->curr->dl.deadline))
					goto skip;
				if (is_migration_disabled(p)) {
					push_task = get_push_task(src_rq);
				} else {
					deactivate_task(src_rq, p, 0);
					set_task_cpu(p, (unsigned int)this_cpu);
					activate_task(this_rq, p, 0);
					dmin = p->dl.deadline;
					resched = 1;
				}
			}
		}
skip:
		double_unlock_balance(this_rq, src_rq);
		if (push_task) {
			preempt_disable();
			raw_spin_rq_unlock(this_rq);
			stop_one_cpu_nowait(cpu, push_cpu_stop, push_task, &src_rq->push_work);
			preempt_enable();
			raw_spin_rq_lock(this_rq);
		}
	}
	if (resched)
		resched_curr(this_rq);
}

static int balance_dl(struct rq *rq, struct task_struct *p, struct rq_flags *rf)
{
	if (!on_dl_rq(&p->dl) && rq->online && dl_task(p)) {
		rq_unpin_lock(rq, rf);
		pull_dl_task(rq);
		rq_repin_lock(rq, rf);
	}
	return sched_stop_runnable(rq) || sched_dl_runnable(rq);
}

static void task_woken_dl(struct rq *rq, struct task_struct *p)
{
	if (!task_on_cpu_raw(p) && !test_tsk_need_resched_raw(rq->curr) && p->nr_cpus_allowed > 1 &&
	    dl_task(rq->curr) && (rq->curr->nr_cpus_allowed < 2 || !dl_entity_preempt(&p->dl, &rq->curr->dl)))
		push_dl_tasks(rq);
}

static void set_cpus_allowed_dl(struct task_struct *p, struct affinity_context *ctx)
{
	WARN_ON_ONCE(!dl_task(p));
	struct rq *rq = task_rq(p);
	struct root_domain *src_rd = rq->rd;
	if (!cpumask_intersects(src_rd->span, ctx->new_mask)) {
		struct dl_bw *src_dl_b = dl_bw_of((int)task_cpu(p));
		raw_spin_lock(&src_dl_b->lock);
		__dl_sub(src_dl_b, p->dl.dl_bw, dl_bw_cpus((int)task_cpu(p)));
		raw_spin_unlock(&src_dl_b->lock);
	}
	set_cpus_allowed_common(p, ctx);
}

static void rq_online_dl(struct rq *rq)
{
	if (rq->dl.overloaded)
		dl_set_overload(rq);
	if (rq->dl.dl_nr_running > 0)
		cpudl_set(&rq->rd->cpudl, rq->cpu, rq->dl.earliest_dl.curr);
	else
		cpudl_clear(&rq->rd->cpudl, rq->cpu, true);
}

static void rq_offline_dl(struct rq *rq)
{
	if (rq->dl.overloaded)
		dl_clear_overload(rq);
	cpudl_clear(&rq->rd->cpudl, rq->cpu, false);
}

static void switched_from_dl(struct rq *rq, struct task_struct *p)
{
	if (task_on_rq_queued_raw(p) && p->dl.dl_runtime)
		task_non_contending(p);
	// Cpusets: their count of deadline tasks comes with them.
	if (!task_on_rq_queued_raw(p)) {
		bool inactive = !p->dl.dl_non_contending && !hrtimer_active(&p->dl.inactive_timer);
		if (p->dl.dl_non_contending)
			sub_running_bw(&p->dl, &rq->dl);
		sub_rq_bw(&p->dl, &rq->dl);
		// A blocked task past its zero-lag time has no inactive timer
		// left to release its admitted bandwidth: release it now, or the
		// root domain would count it for good.
		if (inactive && !dl_entity_is_special(&p->dl) && p->dl.dl_bw) {
			struct dl_bw *dl_b = dl_bw_of((int)task_cpu(p));
			raw_spin_lock(&dl_b->lock);
			__dl_sub(dl_b, p->dl.dl_bw, dl_bw_cpus((int)task_cpu(p)));
			raw_spin_unlock(&dl_b->lock);
			__dl_clear_params(p);
		}
	}
	if (p->dl.dl_non_contending)
		p->dl.dl_non_contending = 0;
	if (!task_on_rq_queued_raw(p) || rq->dl.dl_nr_running)
		return;
	deadline_queue_pull_task(rq);
}

static void switched_to_dl(struct rq *rq, struct task_struct *p)
{
	cancel_inactive_timer(&p->dl);
	if (!task_on_rq_queued_raw(p)) {
		add_rq_bw(&p->dl, &rq->dl);
		return;
	}
	if (rq->curr != p) {
		if (p->nr_cpus_allowed > 1 && rq->dl.overloaded)
			deadline_queue_push_tasks(rq);
		if (dl_task(rq->curr))
			check_preempt_curr_dl(rq, p, 0);
		else
			resched_curr(rq);
	} else {
		update_dl_rq_load_avg(rq_clock_pelt(rq), rq, 0);
	}
}

static void prio_changed_dl(struct rq *rq, struct task_struct *p, int oldprio)
{
	(void)oldprio;
	if (!task_on_rq_queued_raw(p) && !task_current(rq, p))
		return;
	if (!rq->dl.overloaded)
		deadline_queue_pull_task(rq);
	if (dl_time_before(rq->dl.earliest_dl.curr, p->dl.deadline))
		resched_curr(rq);
}

DEFINE_SCHED_CLASS(dl) = {
	.enqueue_task = enqueue_task_dl,
	.dequeue_task = dequeue_task_dl,
	.yield_task = yield_task_dl,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_dl,
	.pick_next_task = pick_next_task_dl,
	.put_prev_task = put_prev_task_dl,
	.set_next_task = set_next_task_dl,
	.balance = balance_dl,
	.select_task_rq = select_task_rq_dl,
	.pick_task = pick_task_dl,
	.migrate_task_rq = migrate_task_rq_dl,
	.task_woken = task_woken_dl,
	.set_cpus_allowed = set_cpus_allowed_dl,
	.rq_online = rq_online_dl,
	.rq_offline = rq_offline_dl,
	.find_lock_rq = find_lock_later_rq,
	.task_tick = task_tick_dl,
	.task_fork = task_fork_dl,
	.task_dead = nullptr,
	.switched_from = switched_from_dl,
	.switched_to = switched_to_dl,
	.prio_changed = prio_changed_dl,
	.get_rr_interval = nullptr,
	.update_curr = update_curr_dl,
	.task_change_group = nullptr,
};

extern "C" void init_sched_dl_class(void)
{
	unsigned int i;
	for_each_possible_cpu(i)
		zalloc_cpumask_var_node(&per_cpu(local_cpu_mask_dl, i), GFP_KERNEL, cpu_to_node((int)i));
}

// ---- admission control ----
extern "C" int sched_dl_overflow(struct task_struct *p, int policy, const struct sched_attr *attr)
{
	u64 period = attr->sched_period ?: attr->sched_deadline;
	u64 runtime = attr->sched_runtime;
	u64 new_bw = dl_policy(policy) ? to_ratio(period, runtime) : 0;
	int cpus, err = -1;
	unsigned long cap;

	if (attr->sched_flags & SCHED_FLAG_SUGOV)
		return 0;
	if (new_bw == p->dl.dl_bw && task_has_dl_policy(p))
		return 0;

	struct dl_bw *dl_b = dl_bw_of((int)task_cpu(p));
	raw_spin_lock(&dl_b->lock);
	cpus = dl_bw_cpus((int)task_cpu(p));
	cap = dl_bw_capacity((int)task_cpu(p));
	if (dl_policy(policy) && !task_has_dl_policy(p) && !__dl_overflow(dl_b, cap, 0, new_bw)) {
		// Leaving the policy recently keeps the old bandwidth counted
		// until its zero-lag time; it is replaced, not added to.
		if (hrtimer_active(&p->dl.inactive_timer))
			__dl_sub(dl_b, p->dl.dl_bw, cpus);
		__dl_add(dl_b, new_bw, cpus);
		err = 0;
	} else if (dl_policy(policy) && task_has_dl_policy(p) && !__dl_overflow(dl_b, cap, p->dl.dl_bw, new_bw)) {
		__dl_sub(dl_b, p->dl.dl_bw, cpus);
		__dl_add(dl_b, new_bw, cpus);
		// dl_change_utilization: the run queue's share of a task that is
		// not queued follows the new bandwidth.
		if (!task_on_rq_queued_raw(p)) {
			struct rq *rq = task_rq(p);
			if (p->dl.dl_non_contending) {
				sub_running_bw(&p->dl, &rq->dl);
				p->dl.dl_non_contending = 0;
				cancel_inactive_timer(&p->dl);
			}
			__sub_rq_bw(p->dl.dl_bw, &rq->dl);
			__add_rq_bw(new_bw, &rq->dl);
		}
		err = 0;
	} else if (!dl_policy(policy) && task_has_dl_policy(p)) {
		// Released at the zero-lag time.
		err = 0;
	}
	raw_spin_unlock(&dl_b->lock);
	return err;
}

extern "C" void __setparam_dl(struct task_struct *p, const struct sched_attr *attr)
{
	struct sched_dl_entity *dl_se = &p->dl;
	dl_se->dl_runtime = attr->sched_runtime;
	dl_se->dl_deadline = attr->sched_deadline;
	dl_se->dl_period = attr->sched_period ?: dl_se->dl_deadline;
	dl_se->flags = (unsigned int)(attr->sched_flags & SCHED_DL_FLAGS);
	dl_se->dl_bw = to_ratio(dl_se->dl_period, dl_se->dl_runtime);
	dl_se->dl_density = to_ratio(dl_se->dl_deadline, dl_se->dl_runtime);
}

extern "C" void __getparam_dl(struct task_struct *p, struct sched_attr *attr)
{
	struct sched_dl_entity *dl_se = &p->dl;
	attr->sched_priority = p->rt_priority;
	attr->sched_runtime = dl_se->dl_runtime;
	attr->sched_deadline = dl_se->dl_deadline;
	attr->sched_period = dl_se->dl_period;
	attr->sched_flags &= ~(u64)SCHED_DL_FLAGS;
	attr->sched_flags |= dl_se->flags;
}

extern "C" bool dl_param_changed(struct task_struct *p, const struct sched_attr *attr)
{
	struct sched_dl_entity *dl_se = &p->dl;
	return dl_se->dl_runtime != attr->sched_runtime || dl_se->dl_deadline != attr->sched_deadline ||
	       dl_se->dl_period != attr->sched_period || dl_se->flags != (attr->sched_flags & SCHED_DL_FLAGS);
}

extern "C" void __dl_clear_params(struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;
	dl_se->dl_runtime = 0;
	dl_se->dl_deadline = 0;
	dl_se->dl_period = 0;
	dl_se->flags = 0;
	dl_se->dl_bw = 0;
	dl_se->dl_density = 0;
	dl_se->dl_throttled = 0;
	dl_se->dl_yielded = 0;
	dl_se->dl_non_contending = 0;
	dl_se->dl_overrun = 0;
	dl_se->pi_se = dl_se;
}

// ---- global changes of the real-time bandwidth ----
extern "C" int sched_dl_global_validate(void)
{
	u64 runtime = global_rt_runtime();
	u64 period = global_rt_period();
	u64 new_bw = to_ratio(period, runtime);
	u64 gen = ++dl_generation;
	unsigned long flags;
	int ret = 0;
	unsigned int cpu;

	for_each_online_cpu(cpu)
	{
		rcu_read_lock();
		struct root_domain *rd = cpu_rq(cpu)->rd;
		if (rd->visit_gen == gen) {
			rcu_read_unlock();
			continue;
		}
		rd->visit_gen = gen;
		struct dl_bw *dl_b = &rd->dl_bw;
		int cpus = dl_bw_cpus((int)cpu);
		raw_spin_lock_irqsave(&dl_b->lock, flags);
		if (new_bw * (u64)cpus < dl_b->total_bw)
			ret = -EBUSY;
		raw_spin_unlock_irqrestore(&dl_b->lock, flags);
		rcu_read_unlock();
		if (ret)
			break;
	}
	return ret;
}

// Every possible CPU gets the new reclaim values: update_curr_dl reads
// them per CPU, so one refreshed CPU per root domain would leave the
// others reclaiming by the old limit.
extern "C" void sched_dl_do_global(void)
{
	u64 new_bw = (u64)-1;
	u64 gen = ++dl_generation;
	unsigned long flags;
	unsigned int cpu;

	if (global_rt_runtime() != RUNTIME_INF)
		new_bw = to_ratio(global_rt_period(), global_rt_runtime());

	for_each_possible_cpu(cpu)
	{
		rcu_read_lock();
		struct root_domain *rd = cpu_rq(cpu)->rd;
		if (rd->visit_gen != gen) {
			rd->visit_gen = gen;
			struct dl_bw *dl_b = &rd->dl_bw;
			raw_spin_lock_irqsave(&dl_b->lock, flags);
			dl_b->bw = new_bw;
			raw_spin_unlock_irqrestore(&dl_b->lock, flags);
		}
		rcu_read_unlock();
		init_dl_rq_bw_ratio(&cpu_rq(cpu)->dl);
	}
}

// ---- root domains, cpusets and hotplug ----
extern "C" void dl_add_task_root_domain(struct task_struct *p)
{
	struct rq_flags rf;

	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	if (!dl_task(p)) {
		raw_spin_unlock_irqrestore(&p->pi_lock, rf.flags);
		return;
	}
	struct rq *rq = __task_rq_lock(p, &rf);
	struct dl_bw *dl_b = &rq->rd->dl_bw;
	raw_spin_lock(&dl_b->lock);
	__dl_add(dl_b, p->dl.dl_bw, (int)cpumask_weight(rq->rd->span));
	raw_spin_unlock(&dl_b->lock);
	task_rq_unlock(rq, p, &rf);
}

extern "C" void dl_clear_root_domain(struct root_domain *rd)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&rd->dl_bw.lock, flags);
	rd->dl_bw.total_bw = 0;
	raw_spin_unlock_irqrestore(&rd->dl_bw.lock, flags);
}

enum dl_bw_request { dl_bw_req_check_overflow = 0, dl_bw_req_alloc, dl_bw_req_free };

static int dl_bw_manage(enum dl_bw_request req, int cpu, u64 dl_bw)
{
	unsigned long flags;
	bool overflow = false;

	preempt_disable();
	rcu_read_lock();
	struct dl_bw *dl_b = dl_bw_of(cpu);
	raw_spin_lock_irqsave(&dl_b->lock, flags);
	if (req == dl_bw_req_free) {
		__dl_sub(dl_b, dl_bw, dl_bw_cpus(cpu));
	} else {
		overflow = __dl_overflow(dl_b, dl_bw_capacity(cpu), 0, dl_bw);
		if (req == dl_bw_req_alloc && !overflow)
			__dl_add(dl_b, dl_bw, dl_bw_cpus(cpu));
	}
	raw_spin_unlock_irqrestore(&dl_b->lock, flags);
	rcu_read_unlock();
	preempt_enable();
	return overflow ? -EBUSY : 0;
}

extern "C" int dl_bw_check_overflow(int cpu)
{
	return dl_bw_manage(dl_bw_req_check_overflow, cpu, 0);
}

extern "C" int dl_bw_alloc(int cpu, u64 dl_bw)
{
	return dl_bw_manage(dl_bw_req_alloc, cpu, dl_bw);
}

extern "C" void dl_bw_free(int cpu, u64 dl_bw)
{
	dl_bw_manage(dl_bw_req_free, cpu, dl_bw);
}

extern "C" int dl_cpuset_cpumask_can_shrink(const struct cpumask *cur, const struct cpumask *trial)
{
	unsigned long flags;
	int ret = 1;

	preempt_disable();
	rcu_read_lock();
	struct dl_bw *dl_b = dl_bw_of((int)cpumask_first(cur));
	unsigned long cap = (unsigned long)cpumask_weight_and(trial, cpu_active_mask) << SCHED_CAPACITY_SHIFT_DL;
	raw_spin_lock_irqsave(&dl_b->lock, flags);
	if (dl_b->bw != (u64)-1 && cap_scale_dl(dl_b->bw, cap) < dl_b->total_bw)
		ret = 0;
	raw_spin_unlock_irqrestore(&dl_b->lock, flags);
	rcu_read_unlock();
	preempt_enable();
	return ret;
}

// ---- tunables ----
static struct ctl_table sched_dl_sysctls[] = {
	{.procname = "sched_deadline_period_max_us",
	 .data = &sysctl_sched_dl_period_max,
	 .maxlen = sizeof(unsigned int),
	 .mode = 0644,
	 .proc_handler = proc_douintvec_minmax,
	 .extra1 = (void *)&sysctl_sched_dl_period_min},
	{.procname = "sched_deadline_period_min_us",
	 .data = &sysctl_sched_dl_period_min,
	 .maxlen = sizeof(unsigned int),
	 .mode = 0644,
	 .proc_handler = proc_douintvec_minmax,
	 .extra2 = (void *)&sysctl_sched_dl_period_max},
	{},
};

static int __init sched_dl_sysctl_init(void)
{
	register_sysctl("kernel", sched_dl_sysctls);
	return 0;
}
late_initcall(sched_dl_sysctl_init);
