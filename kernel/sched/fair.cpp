// The fair class: weighted virtual runtime on a red-black timeline per run
// queue, placement of new and waking entities, buddies, wake-up and tick
// preemption.
//
// Context: every function runs with the run-queue lock of the queue it
// touches held and interrupts off, except task_fork_fair (takes it) and
// migrate_task_rq_fair on a waking task (holds only p->pi_lock).
//
// Task groups are not built yet: every task entity sits on its CPU's root
// queue (parent null, depth 0); the hierarchy walks below are the one-level
// case of the walks the group work extends.
#include "sched.h"

#include <orvek/kernel.h>
#include <orvek/posix-timers.h>

extern "C" {
// Live values; the normalized copies are what the CPU-count scaling
// multiplies.
unsigned int sysctl_sched_latency = 6000000u;
unsigned int sysctl_sched_min_granularity = 750000u;
unsigned int sysctl_sched_idle_min_granularity = 750000u;
unsigned int sysctl_sched_wakeup_granularity = 1000000u;
unsigned int sysctl_sched_child_runs_first;
unsigned int sysctl_sched_migration_cost = 500000u;
unsigned int sched_nr_latency = 8;
unsigned int sysctl_sched_tunable_scaling = 1;  // logarithmic
}
static unsigned int normalized_sysctl_sched_latency = 6000000u;
static unsigned int normalized_sysctl_sched_min_granularity = 750000u;
static unsigned int normalized_sysctl_sched_wakeup_granularity = 1000000u;

#define for_each_sched_entity(se) for (; se; se = se->parent)

static unsigned int get_update_sysctl_factor(void)
{
	unsigned int cpus = num_online_cpus();
	if (cpus > 8)
		cpus = 8;
	switch (sysctl_sched_tunable_scaling) {
	case 0:
		return 1;
	case 2:
		return cpus;
	default:
		return 1 + (unsigned int)(31 - __builtin_clz(cpus));
	}
}

static void update_sysctl(void)
{
	unsigned int factor = get_update_sysctl_factor();
	sysctl_sched_latency = factor * normalized_sysctl_sched_latency;
	sysctl_sched_min_granularity = factor * normalized_sysctl_sched_min_granularity;
	sysctl_sched_wakeup_granularity = factor * normalized_sysctl_sched_wakeup_granularity;
}

extern "C" void sched_init_granularity(void)
{
	update_sysctl();
}

static inline struct cfs_rq *cfs_rq_of(struct sched_entity *se)
{
	return se->cfs_rq;
}
static inline struct rq *rq_of(struct cfs_rq *cfs_rq)
{
	return cfs_rq->rq;
}
static inline bool entity_is_task(const struct sched_entity *se)
{
	return !se->my_q;
}
static inline int se_is_idle(struct sched_entity *se)
{
	if (entity_is_task(se))
		return task_has_idle_policy(task_of(se));
	return se->my_q->idle > 0;
}
static inline int cfs_rq_is_idle(struct cfs_rq *cfs_rq)
{
	return cfs_rq->idle > 0;
}
// A queue whose every entity is idle.
static inline bool sched_idle_rq_cfs(struct cfs_rq *cfs_rq)
{
	return cfs_rq->nr_running && cfs_rq->nr_running == cfs_rq->idle_nr_running;
}
static inline struct cfs_rq *task_cfs_rq_current(void)
{
	return &this_rq()->cfs;
}
static inline bool hrtimer_is_hres_active_rq(struct rq *rq)
{
	struct hrtimer_clock_base *base = rq->hrtick_timer.base;
	return base && base->cpu_base && base->cpu_base->hres_active;
}
static inline int sched_idle_rq(struct rq *rq)
{
	return unlikely(rq->nr_running == rq->cfs.idle_h_nr_running && rq->nr_running);
}

static inline u64 max_vruntime(u64 max, u64 v)
{
	return (s64)(v - max) > 0 ? v : max;
}
static inline u64 min_vruntime(u64 min, u64 v)
{
	return (s64)(v - min) < 0 ? v : min;
}
static inline bool entity_before(const struct sched_entity *a, const struct sched_entity *b)
{
	return (s64)(a->vruntime - b->vruntime) < 0;
}

static inline u64 calc_delta_fair(u64 delta, struct sched_entity *se)
{
	if (unlikely(se->load.weight != NICE_0_LOAD))
		delta = __calc_delta(delta, NICE_0_LOAD, &se->load);
	return delta;
}

static inline void update_load_add(struct load_weight *lw, unsigned long inc)
{
	lw->weight += inc;
	lw->inv_weight = 0;
}
static inline void update_load_sub(struct load_weight *lw, unsigned long dec)
{
	lw->weight -= dec;
	lw->inv_weight = 0;
}
static inline void update_load_set(struct load_weight *lw, unsigned long w)
{
	lw->weight = w;
	lw->inv_weight = 0;
}

// ---- the timeline ----
static struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq)
{
	struct rb_node *left = rb_first_cached(&cfs_rq->tasks_timeline);
	return left ? rb_entry(left, struct sched_entity, run_node) : nullptr;
}

static struct sched_entity *__pick_next_entity(struct sched_entity *se)
{
	struct rb_node *next = rb_next(&se->run_node);
	return next ? rb_entry(next, struct sched_entity, run_node) : nullptr;
}

static void __enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	struct rb_node **link = &cfs_rq->tasks_timeline.rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;
	while (*link) {
		parent = *link;
		struct sched_entity *entry = rb_entry(parent, struct sched_entity, run_node);
		if (entity_before(se, entry)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&se->run_node, parent, link);
	rb_insert_color_cached(&se->run_node, &cfs_rq->tasks_timeline, leftmost);
}

static void __dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	rb_erase_cached(&se->run_node, &cfs_rq->tasks_timeline);
}

static void update_min_vruntime(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;
	struct rb_node *leftmost = rb_first_cached(&cfs_rq->tasks_timeline);
	u64 vruntime = cfs_rq->min_vruntime;

	if (curr) {
		if (curr->on_rq)
			vruntime = curr->vruntime;
		else
			curr = nullptr;
	}
	if (leftmost) {
		struct sched_entity *se = rb_entry(leftmost, struct sched_entity, run_node);
		if (!curr)
			vruntime = se->vruntime;
		else
			vruntime = min_vruntime(vruntime, se->vruntime);
	}
	cfs_rq->min_vruntime = max_vruntime(cfs_rq->min_vruntime, vruntime);
}

// ---- period and slice ----
static u64 __sched_period_now(unsigned long nr_running)
{
	return __sched_period(nr_running, sysctl_sched_latency, sysctl_sched_min_granularity, sched_nr_latency);
}

static u64 sched_slice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	unsigned int nr_running = cfs_rq->nr_running;
	struct sched_entity *init_se = se;
	if (sched_feat(ALT_PERIOD))
		nr_running = rq_of(cfs_rq)->cfs.h_nr_running;
	u64 slice = __sched_period_now(nr_running + !se->on_rq);

	for_each_sched_entity(se)
	{
		struct cfs_rq *qcfs_rq = cfs_rq_of(se);
		struct load_weight *load = &qcfs_rq->load;
		struct load_weight lw;
		if (unlikely(!se->on_rq)) {
			lw = qcfs_rq->load;
			update_load_add(&lw, se->load.weight);
			load = &lw;
		}
		slice = __calc_delta(slice, se->load.weight, load);
	}
	if (sched_feat(BASE_SLICE)) {
		u64 min_gran;
		if (se_is_idle(init_se) && !sched_idle_rq_cfs(cfs_rq))
			min_gran = sysctl_sched_idle_min_granularity;
		else
			min_gran = sysctl_sched_min_granularity;
		if (slice < min_gran)
			slice = min_gran;
	}
	return slice;
}

static u64 sched_vslice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	return calc_delta_fair(sched_slice(cfs_rq, se), se);
}

// ---- charging the running entity ----
static void update_curr(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;
	if (unlikely(!curr))
		return;
	u64 now = rq_clock_task(rq_of(cfs_rq));
	s64 delta_exec = (s64)(now - curr->exec_start);
	if (unlikely(delta_exec <= 0))
		return;
	curr->exec_start = now;
	curr->sum_exec_runtime += (u64)delta_exec;
	if (entity_is_task(curr))
		account_group_exec_runtime(task_of(curr), (u64)delta_exec);
	curr->vruntime += calc_delta_fair((u64)delta_exec, curr);
	update_min_vruntime(cfs_rq);
	// CPU-accounting controller, cgroup statistics, process-wide CPU
	// timers and bandwidth: charged here once they exist.
}

static void update_curr_fair(struct rq *rq)
{
	update_curr(cfs_rq_of(&rq->curr->se));
}

// ---- placement ----
static void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int initial)
{
	u64 now = rq_clock_task(rq_of(cfs_rq));

	if (initial) {
		u64 vruntime = cfs_rq->min_vruntime;
		if (sched_feat(START_DEBIT))
			vruntime += sched_vslice(cfs_rq, se);
		// The same rules as for a waking entity, with no sleeper credit.
		se->vruntime = place_waking_vruntime(vruntime, 0, se->vruntime, se->exec_start, now);
		return;
	}
	u64 thresh = se_is_idle(se) ? sysctl_sched_min_granularity : sysctl_sched_latency;
	if (sched_feat(GENTLE_FAIR_SLEEPERS))
		thresh >>= 1;
	se->vruntime = place_waking_vruntime(cfs_rq->min_vruntime, thresh, se->vruntime, se->exec_start, now);
}

// ---- buddies ----
static void __clear_buddies_last(struct sched_entity *se)
{
	for_each_sched_entity(se)
	{
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		if (cfs_rq->last != se)
			break;
		cfs_rq->last = nullptr;
	}
}
static void __clear_buddies_next(struct sched_entity *se)
{
	for_each_sched_entity(se)
	{
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		if (cfs_rq->next != se)
			break;
		cfs_rq->next = nullptr;
	}
}
static void __clear_buddies_skip(struct sched_entity *se)
{
	for_each_sched_entity(se)
	{
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		if (cfs_rq->skip != se)
			break;
		cfs_rq->skip = nullptr;
	}
}

static void clear_buddies(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (cfs_rq->last == se)
		__clear_buddies_last(se);
	if (cfs_rq->next == se)
		__clear_buddies_next(se);
	if (cfs_rq->skip == se)
		__clear_buddies_skip(se);
}

static void set_last_buddy(struct sched_entity *se)
{
	for_each_sched_entity(se)
	{
		if (WARN_ONCE(!se->on_rq, "!se->on_rq"))
			return;
		if (se_is_idle(se))
			return;
		cfs_rq_of(se)->last = se;
	}
}

static void set_next_buddy(struct sched_entity *se)
{
	for_each_sched_entity(se)
	{
		if (WARN_ONCE(!se->on_rq, "!se->on_rq"))
			return;
		if (se_is_idle(se))
			return;
		cfs_rq_of(se)->next = se;
	}
}

static void set_skip_buddy(struct sched_entity *se)
{
	for_each_sched_entity(se) cfs_rq_of(se)->skip = se;
}

static unsigned long wakeup_gran(struct sched_entity *se)
{
	return (unsigned long)calc_delta_fair(sysctl_sched_wakeup_granularity, se);
}

// -1: se is not ahead of curr; 0: ahead by at most the granularity; 1:
// ahead by more.
static int wakeup_preempt_entity(struct sched_entity *curr, struct sched_entity *se)
{
	return wakeup_preempt_vdiff(curr->vruntime, se->vruntime, wakeup_gran(se));
}

// ---- enqueue and dequeue ----
static void account_entity_enqueue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_add(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_add(&se->group_node, &rq_of(cfs_rq)->cfs_tasks);
	cfs_rq->nr_running++;
	if (se_is_idle(se))
		cfs_rq->idle_nr_running++;
}

static void account_entity_dequeue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_sub(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_del_init(&se->group_node);
	cfs_rq->nr_running--;
	if (se_is_idle(se))
		cfs_rq->idle_nr_running--;
}

static void enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	bool renorm = !(flags & ENQ_WAKEUP) || (flags & ENQ_MIGRATED);
	bool curr = cfs_rq->curr == se;

	if (renorm && curr)
		se->vruntime += cfs_rq->min_vruntime;
	update_curr(cfs_rq);
	if (renorm && !curr)
		se->vruntime += cfs_rq->min_vruntime;

	update_load_avg(cfs_rq, se, LA_UPDATE_GROUP | LA_ATTACH);
	account_entity_enqueue(cfs_rq, se);
	if (flags & ENQ_WAKEUP)
		place_entity(cfs_rq, se, 0);
	if (flags & ENQ_MIGRATED)
		se->exec_start = 0;
	if (!curr)
		__enqueue_entity(cfs_rq, se);
	se->on_rq = 1;
	if (cfs_rq->nr_running == 1)
		list_add_leaf_cfs_rq(cfs_rq);
}

static void dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	int action = LA_UPDATE_GROUP;
	if (entity_is_task(se) && task_on_rq_migrating(task_of(se)))
		action |= LA_DETACH;
	update_curr(cfs_rq);
	update_load_avg(cfs_rq, se, action);

	clear_buddies(cfs_rq, se);
	if (se != cfs_rq->curr)
		__dequeue_entity(cfs_rq, se);
	se->on_rq = 0;
	account_entity_dequeue(cfs_rq, se);
	if (!(flags & DEQ_SLEEP))
		se->vruntime -= cfs_rq->min_vruntime;
	if ((flags & (DEQ_SAVE | DEQ_MOVE)) != DEQ_SAVE)
		update_min_vruntime(cfs_rq);
	if (cfs_rq->nr_running == 0)
		update_idle_cfs_rq_clock_pelt(cfs_rq);
}

static void hrtick_start_fair(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	WARN_ONCE(task_rq(p) != rq, "task_rq(p) != rq");
	if (rq->cfs.h_nr_running > 1) {
		u64 slice = sched_slice(cfs_rq, se);
		u64 ran = se->sum_exec_runtime - se->prev_sum_exec_runtime;
		s64 delta = (s64)(slice - ran);
		if (delta < 0) {
			if (task_current(rq, p))
				resched_curr(rq);
			return;
		}
		hrtick_start(rq, (u64)delta);
	}
}

static bool hrtick_enabled_fair(struct rq *rq)
{
	return sched_feat(HRTICK) && cpu_active(rq->cpu) && hrtimer_is_hres_active_rq(rq);
}

static void hrtick_update(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	if (!hrtick_enabled_fair(rq) || curr->sched_class != &fair_sched_class)
		return;
	if (cfs_rq_of(&curr->se)->nr_running < sched_nr_latency)
		hrtick_start_fair(rq, curr);
}

static void util_est_enqueue(struct cfs_rq *cfs_rq, struct task_struct *p)
{
	if (!sched_feat(UTIL_EST))
		return;
	cfs_rq->avg.util_est.enqueued += task_util_est_value(p);
}

static void util_est_dequeue(struct cfs_rq *cfs_rq, struct task_struct *p)
{
	if (!sched_feat(UTIL_EST))
		return;
	u32 enq = cfs_rq->avg.util_est.enqueued;
	u32 v = task_util_est_value(p);
	cfs_rq->avg.util_est.enqueued = enq > v ? enq - v : 0;
}

static void enqueue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	int idle_h_nr_running = task_has_idle_policy(p);

	util_est_enqueue(&rq->cfs, p);
	for_each_sched_entity(se)
	{
		if (se->on_rq)
			break;
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		enqueue_entity(cfs_rq, se, flags);
		cfs_rq->h_nr_running++;
		cfs_rq->idle_h_nr_running += idle_h_nr_running;
		if (cfs_rq_is_idle(cfs_rq))
			idle_h_nr_running = 1;
		flags = ENQ_WAKEUP;
	}
	for_each_sched_entity(se)
	{
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		update_load_avg(cfs_rq, se, LA_UPDATE_GROUP);
		cfs_rq->h_nr_running++;
		cfs_rq->idle_h_nr_running += idle_h_nr_running;
		if (cfs_rq_is_idle(cfs_rq))
			idle_h_nr_running = 1;
	}
	add_nr_running(rq, 1);
	WARN_ONCE(rq->tmp_alone_branch != &rq->leaf_cfs_rq_list, "rq->tmp_alone_branch != &rq->leaf_cfs_rq_list");
	hrtick_update(rq);
}

static void dequeue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	int task_sleep = flags & DEQ_SLEEP;
	int idle_h_nr_running = task_has_idle_policy(p);
	bool was_sched_idle = sched_idle_rq(rq);

	util_est_dequeue(&rq->cfs, p);
	for_each_sched_entity(se)
	{
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		dequeue_entity(cfs_rq, se, flags);
		cfs_rq->h_nr_running--;
		cfs_rq->idle_h_nr_running -= idle_h_nr_running;
		if (cfs_rq_is_idle(cfs_rq))
			idle_h_nr_running = 1;
		if (cfs_rq->load.weight) {
			se = se->parent;
			if (task_sleep && se)
				set_next_buddy(se);
			break;
		}
		flags |= DEQ_SLEEP;
	}
	for_each_sched_entity(se)
	{
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		update_load_avg(cfs_rq, se, LA_UPDATE_GROUP);
		cfs_rq->h_nr_running--;
		cfs_rq->idle_h_nr_running -= idle_h_nr_running;
		if (cfs_rq_is_idle(cfs_rq))
			idle_h_nr_running = 1;
	}
	sub_nr_running(rq, 1);
	if (unlikely(!was_sched_idle && sched_idle_rq(rq)))
		rq->next_balance = jiffies;
	util_est_update(&rq->cfs, p, task_sleep);
	hrtick_update(rq);
}

// ---- preemption ----
static void check_preempt_wakeup(struct rq *rq, struct task_struct *p, int wake_flags)
{
	struct task_struct *curr = rq->curr;
	struct sched_entity *se = &curr->se, *pse = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	int scale = cfs_rq->nr_running >= sched_nr_latency;
	int next_buddy_marked = 0;

	if (unlikely(se == pse))
		return;
	if (sched_feat(NEXT_BUDDY) && scale && !(wake_flags & WKF_FORK)) {
		set_next_buddy(pse);
		next_buddy_marked = 1;
	}
	if (test_tsk_need_resched_raw(curr))
		return;
	if (unlikely(task_has_idle_policy(curr)) && likely(!task_has_idle_policy(p)))
		goto preempt;
	if (unlikely(p->policy != SCHED_NORMAL) || !sched_feat(WAKEUP_PREEMPTION))
		return;

	// Without groups both entities share the root queue.
	{
		int tse_idle = se_is_idle(se), pse_idle = se_is_idle(pse);
		if (tse_idle && !pse_idle)
			goto preempt;
		if (tse_idle != pse_idle)
			return;
	}
	update_curr(cfs_rq_of(se));
	if (wakeup_preempt_entity(se, pse) == 1) {
		if (!next_buddy_marked)
			set_next_buddy(pse);
		goto preempt;
	}
	return;
preempt:
	resched_curr(rq);
	if (unlikely(!se->on_rq || curr == rq->idle))
		return;
	if (sched_feat(LAST_BUDDY) && scale && entity_is_task(se))
		set_last_buddy(se);
}

static void check_preempt_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr)
{
	u64 ideal_runtime = sched_slice(cfs_rq, curr);
	u64 delta_exec = curr->sum_exec_runtime - curr->prev_sum_exec_runtime;
	if (delta_exec > ideal_runtime) {
		resched_curr(rq_of(cfs_rq));
		clear_buddies(cfs_rq, curr);
		return;
	}
	if (delta_exec < sysctl_sched_min_granularity)
		return;
	struct sched_entity *se = __pick_first_entity(cfs_rq);
	if (!se)
		return;
	s64 delta = (s64)(curr->vruntime - se->vruntime);
	if (delta < 0)
		return;
	if ((u64)delta > ideal_runtime)
		resched_curr(rq_of(cfs_rq));
}

static void entity_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr, int queued)
{
	update_curr(cfs_rq);
	update_load_avg(cfs_rq, curr, LA_UPDATE_GROUP);
	if (queued) {
		resched_curr(rq_of(cfs_rq));
		return;
	}
	if (!sched_feat(DOUBLE_TICK) && hrtimer_active(&rq_of(cfs_rq)->hrtick_timer))
		return;
	if (cfs_rq->nr_running > 1)
		check_preempt_tick(cfs_rq, curr);
}

static void task_tick_fair(struct rq *rq, struct task_struct *curr, int queued)
{
	struct sched_entity *se = &curr->se;
	for_each_sched_entity(se) entity_tick(cfs_rq_of(se), se, queued);
	// NUMA balancing and the misfit-task update come with their services.
	(void)rq;
}

// ---- picking ----
static void set_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	clear_buddies(cfs_rq, se);
	if (se->on_rq) {
		__dequeue_entity(cfs_rq, se);
		update_load_avg(cfs_rq, se, LA_UPDATE_GROUP);
	}
	se->exec_start = rq_clock_task(rq_of(cfs_rq));
	cfs_rq->curr = se;
	se->prev_sum_exec_runtime = se->sum_exec_runtime;
}

static void put_prev_entity(struct cfs_rq *cfs_rq, struct sched_entity *prev)
{
	if (prev->on_rq)
		update_curr(cfs_rq);
	if (prev->on_rq) {
		__enqueue_entity(cfs_rq, prev);
		update_load_avg(cfs_rq, prev, 0);
	}
	cfs_rq->curr = nullptr;
}

static struct sched_entity *pick_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *curr)
{
	struct sched_entity *left = __pick_first_entity(cfs_rq);
	if (!left || (curr && entity_before(curr, left)))
		left = curr;
	struct sched_entity *se = left;

	if (cfs_rq->skip && cfs_rq->skip == se) {
		struct sched_entity *second;
		if (se == curr) {
			second = __pick_first_entity(cfs_rq);
		} else {
			second = __pick_next_entity(se);
			if (!second || (curr && entity_before(curr, second)))
				second = curr;
		}
		if (second && wakeup_preempt_entity(second, left) < 1)
			se = second;
	}
	if (cfs_rq->next && wakeup_preempt_entity(cfs_rq->next, left) < 1)
		se = cfs_rq->next;
	else if (cfs_rq->last && wakeup_preempt_entity(cfs_rq->last, left) < 1)
		se = cfs_rq->last;
	return se;
}

static void put_prev_task_fair(struct rq *rq, struct task_struct *prev)
{
	(void)rq;
	struct sched_entity *se = &prev->se;
	for_each_sched_entity(se) put_prev_entity(cfs_rq_of(se), se);
}

static void set_next_task_fair(struct rq *rq, struct task_struct *p, bool first)
{
	(void)first;
	struct sched_entity *se = &p->se;
	if (task_on_rq_queued_raw(p))
		list_move(&se->group_node, &rq->cfs_tasks);
	for_each_sched_entity(se) set_next_entity(cfs_rq_of(se), se);
}

extern "C" struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	struct cfs_rq *cfs_rq = &rq->cfs;
	struct sched_entity *se;
	struct task_struct *p;
	int new_tasks;

again:
	cfs_rq = &rq->cfs;
	if (!sched_fair_runnable(rq))
		goto idle;
	if (prev)
		put_prev_task(rq, prev);
	do {
		se = pick_next_entity(cfs_rq, nullptr);
		set_next_entity(cfs_rq, se);
		cfs_rq = se->my_q;
	} while (cfs_rq);
	p = task_of(se);
	list_move(&p->se.group_node, &rq->cfs_tasks);
	if (hrtick_enabled_fair(rq))
		hrtick_start_fair(rq, p);
	return p;
idle:
	if (!rf)
		return nullptr;
	new_tasks = sched_balance_newidle(rq, rf);
	if (new_tasks < 0)
		return RETRY_TASK;
	if (new_tasks > 0)
		goto again;
	return nullptr;
}

static struct task_struct *__pick_next_task_fair(struct rq *rq)
{
	return pick_next_task_fair(rq, nullptr, nullptr);
}

static struct task_struct *pick_task_fair(struct rq *rq)
{
	struct cfs_rq *cfs_rq = &rq->cfs;
	struct sched_entity *se;
	if (!cfs_rq->nr_running)
		return nullptr;
	do {
		struct sched_entity *curr = cfs_rq->curr;
		if (curr) {
			if (curr->on_rq)
				update_curr(cfs_rq);
			else
				curr = nullptr;
		}
		se = pick_next_entity(cfs_rq, curr);
		cfs_rq = se->my_q;
	} while (cfs_rq);
	return task_of(se);
}

static int balance_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	(void)prev;
	if (rq->nr_running)
		return 1;
	return sched_balance_newidle(rq, rf) != 0;
}

// ---- yielding ----
static void yield_task_fair(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	struct cfs_rq *cfs_rq = cfs_rq_of(&curr->se);
	struct sched_entity *se = &curr->se;
	if (unlikely(rq->nr_running == 1))
		return;
	clear_buddies(cfs_rq, se);
	if (curr->policy != SCHED_BATCH) {
		update_rq_clock(rq);
		update_curr(cfs_rq);
		rq_clock_skip_update(rq);
	}
	set_skip_buddy(se);
}

static bool yield_to_task_fair(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	if (!se->on_rq)
		return false;
	set_next_buddy(se);
	yield_task_fair(rq);
	return true;
}

// ---- fork, migration, class changes ----
static void task_fork_fair(struct task_struct *p)
{
	struct sched_entity *se = &p->se, *curr;
	struct rq *rq = this_rq();
	struct rq_flags rf;

	rq_lock(rq, &rf);
	update_rq_clock(rq);
	struct cfs_rq *cfs_rq = task_cfs_rq_current();
	curr = cfs_rq->curr;
	if (curr) {
		update_curr(cfs_rq);
		se->vruntime = curr->vruntime;
	}
	place_entity(cfs_rq, se, 1);
	if (sysctl_sched_child_runs_first && curr && entity_before(curr, se)) {
		u64 t = curr->vruntime;
		curr->vruntime = se->vruntime;
		se->vruntime = t;
		resched_curr(rq);
	}
	se->vruntime -= cfs_rq->min_vruntime;
	rq_unlock(rq, &rf);
}

static void migrate_task_rq_fair(struct task_struct *p, int new_cpu)
{
	(void)new_cpu;
	struct sched_entity *se = &p->se;
	if (READ_ONCE(p->__state) == TS_WAKING)
		se->vruntime -= READ_ONCE(cfs_rq_of(se)->min_vruntime);
	if (!task_on_rq_migrating(p))
		remove_entity_load_avg(se);
	se->avg.last_update_time = 0;
}

static bool vruntime_normalized(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	if (p->on_rq)
		return true;
	if (!se->sum_exec_runtime || (READ_ONCE(p->__state) == TS_WAKING && p->sched_remote_wakeup))
		return true;
	return false;
}

static void detach_task_cfs_rq(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	if (!vruntime_normalized(p)) {
		place_entity(cfs_rq, se, 0);
		se->vruntime -= cfs_rq->min_vruntime;
	}
	detach_entity_cfs_rq(se);
}

static void attach_task_cfs_rq(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	attach_entity_cfs_rq(se);
	if (!vruntime_normalized(p))
		se->vruntime += cfs_rq->min_vruntime;
}

static void switched_from_fair(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	detach_task_cfs_rq(p);
}

static void switched_to_fair(struct rq *rq, struct task_struct *p)
{
	attach_task_cfs_rq(p);
	if (task_on_rq_queued_raw(p)) {
		if (task_current(rq, p))
			resched_curr(rq);
		else
			check_preempt_curr(rq, p, 0);
	}
}

static void prio_changed_fair(struct rq *rq, struct task_struct *p, int oldprio)
{
	if (!task_on_rq_queued_raw(p) || rq->cfs.nr_running == 1)
		return;
	if (task_current(rq, p)) {
		if (p->prio > oldprio)
			resched_curr(rq);
	} else {
		check_preempt_curr(rq, p, 0);
	}
}

static void task_dead_fair(struct task_struct *p)
{
	remove_entity_load_avg(&p->se);
}

static unsigned int get_rr_interval_fair(struct rq *rq, struct task_struct *task)
{
	if (!rq->cfs.load.weight)
		return 0;
	return (unsigned int)(sched_slice(cfs_rq_of(&task->se), &task->se) / TICK_NSEC);
}

static void task_change_group_fair(struct task_struct *p)
{
	if (READ_ONCE(p->__state) == TS_NEW)
		return;
	detach_task_cfs_rq(p);
	p->se.avg.last_update_time = 0;
	p->se.cfs_rq = &task_rq(p)->cfs;
	p->se.parent = nullptr;
	p->se.depth = 0;
	attach_task_cfs_rq(p);
}

static void reweight_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, unsigned long weight)
{
	if (se->on_rq) {
		if (cfs_rq->curr == se)
			update_curr(cfs_rq);
		update_load_sub(&cfs_rq->load, se->load.weight);
	}
	dequeue_load_avg(cfs_rq, se);
	update_load_set(&se->load, weight);
	u32 divider = get_pelt_divider(&se->avg);
	se->avg.load_avg = (unsigned long)(scale_load_down(se->load.weight) * se->avg.load_sum / divider);
	enqueue_load_avg(cfs_rq, se);
	if (se->on_rq)
		update_load_add(&cfs_rq->load, se->load.weight);
}

extern "C" void reweight_task(struct task_struct *p, int prio)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	reweight_entity(cfs_rq, se, scale_load(sched_prio_to_weight[prio]));
	se->load.inv_weight = sched_prio_to_wmult[prio];
}

static void rq_online_fair(struct rq *rq)
{
	(void)rq;
	update_sysctl();
}

static void rq_offline_fair(struct rq *rq)
{
	(void)rq;
	update_sysctl();
}

extern "C" void init_cfs_rq(struct cfs_rq *cfs_rq)
{
	cfs_rq->tasks_timeline = RB_ROOT_CACHED;
	cfs_rq->min_vruntime = (u64)(-(1LL << 20));
	raw_spin_lock_init(&cfs_rq->removed.lock);
	INIT_LIST_HEAD(&cfs_rq->leaf_cfs_rq_list);
}

extern "C" void init_sched_fair_class(void)
{
	init_sched_fair_balance();
	init_sched_fair_select();
	init_sched_fair_nohz();
}

DEFINE_SCHED_CLASS(fair) = {
	.enqueue_task = enqueue_task_fair,
	.dequeue_task = dequeue_task_fair,
	.yield_task = yield_task_fair,
	.yield_to_task = yield_to_task_fair,
	.check_preempt_curr = check_preempt_wakeup,
	.pick_next_task = __pick_next_task_fair,
	.put_prev_task = put_prev_task_fair,
	.set_next_task = set_next_task_fair,
	.balance = balance_fair,
	.select_task_rq = select_task_rq_fair,
	.pick_task = pick_task_fair,
	.migrate_task_rq = migrate_task_rq_fair,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = rq_online_fair,
	.rq_offline = rq_offline_fair,
	.find_lock_rq = nullptr,
	.task_tick = task_tick_fair,
	.task_fork = task_fork_fair,
	.task_dead = task_dead_fair,
	.switched_from = switched_from_fair,
	.switched_to = switched_to_fair,
	.prio_changed = prio_changed_fair,
	.get_rr_interval = get_rr_interval_fair,
	.update_curr = update_curr_fair,
	.task_change_group = task_change_group_fair,
};
