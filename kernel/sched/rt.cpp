// The real-time class: SCHED_FIFO and SCHED_RR tasks, and tasks boosted
// into the real-time range by priority inheritance. Strict priority on
// each CPU, round robin among equal SCHED_RR tasks, pushes and pulls that
// keep the most urgent tasks running across CPUs, and a global bandwidth
// limit per period.
//
// Context: class operations run with the run-queue lock held and
// interrupts off. rt_runtime_lock of a queue nests inside its rq lock; the
// global def_rt_bandwidth lock is taken before any per-CPU runtime lock.
#include <orvek/init.h>
#include <orvek/irq_work.h>
#include <orvek/mutex.h>
#include <orvek/slab.h>
#include <orvek/sysctl.h>
#include <orvek/topology.h>

#include "sched.h"

extern "C" {
// Tunables ("sched_rt_period_us", "sched_rt_runtime_us",
// "sched_rr_timeslice_ms"); written under their handlers' mutexes.
unsigned int sysctl_sched_rt_period = 1000000;
int sysctl_sched_rt_runtime = 950000;
int sysctl_sched_rr_timeslice = RR_TIMESLICE_MS;
// The round-robin slice in jiffies (the tick is 1 ms).
int sched_rr_timeslice = RR_TIMESLICE_MS;
struct rt_bandwidth def_rt_bandwidth;
}

static DEFINE_PER_CPU(cpumask_var_t, local_cpu_mask);
static DEFINE_PER_CPU(struct balance_callback, rt_push_head);
static DEFINE_PER_CPU(struct balance_callback, rt_pull_head);

static void push_rt_tasks(struct rq *rq);
static void pull_rt_task(struct rq *this_rq);

static inline struct rq *rq_of_rt_rq(struct rt_rq *rt_rq)
{
	return container_of(rt_rq, struct rq, rt);
}

// ---- the bandwidth timer ----
static int do_sched_rt_period_timer(struct rt_bandwidth *rt_b, int overrun)
{
	int idle = 1, throttled = 0;
	unsigned int i;

	for_each_cpu(i, cpu_online_mask)
	{
		struct rq *rq = cpu_rq(i);
		struct rt_rq *rt_rq = &rq->rt;
		struct rq_flags rf;
		int enqueue = 0;

		raw_spin_lock(&rt_rq->rt_runtime_lock);
		if (!sched_feat(RT_RUNTIME_SHARE) && rt_rq->rt_runtime != RUNTIME_INF)
			rt_rq->rt_runtime = rt_b->rt_runtime;
		bool skip = !rt_rq->rt_time && !rt_rq->rt_nr_running;
		raw_spin_unlock(&rt_rq->rt_runtime_lock);
		if (skip)
			continue;

		rq_lock(rq, &rf);
		update_rq_clock(rq);
		if (rt_rq->rt_time) {
			raw_spin_lock(&rt_rq->rt_runtime_lock);
			u64 runtime = rt_rq->rt_runtime;
			rt_rq->rt_time -= min_t(u64, rt_rq->rt_time, (u64)overrun * runtime);
			if (rt_rq->rt_throttled && rt_rq->rt_time < runtime) {
				rt_rq->rt_throttled = 0;
				enqueue = 1;
				// Idle time must not be charged as real-time runtime.
				if (rt_rq->rt_nr_running && rq->curr == rq->idle)
					rq->clock_update_flags &= ~RQCF_SKIP_WANTED;
			}
			if (rt_rq->rt_time || rt_rq->rt_nr_running)
				idle = 0;
			raw_spin_unlock(&rt_rq->rt_runtime_lock);
		} else if (rt_rq->rt_nr_running) {
			idle = 0;
			if (!rt_rq->rt_throttled)
				enqueue = 1;
		}
		if (rt_rq->rt_throttled)
			throttled = 1;
		if (enqueue && rt_rq->rt_nr_running && !rt_rq->rt_queued) {
			add_nr_running(rq, rt_rq->rt_nr_running);
			rt_rq->rt_queued = 1;
			resched_curr(rq);
		}
		rq_unlock(rq, &rf);
	}
	if (!throttled && (!rt_bandwidth_enabled() || rt_b->rt_runtime == RUNTIME_INF))
		return 1;
	return idle;
}

static enum hrtimer_restart sched_rt_period_timer(struct hrtimer *timer)
{
	struct rt_bandwidth *rt_b = container_of(timer, struct rt_bandwidth, rt_period_timer);
	int idle = 0;

	raw_spin_lock(&rt_b->rt_runtime_lock);
	for (;;) {
		u64 overrun = hrtimer_forward_now(timer, rt_b->rt_period);
		if (!overrun)
			break;
		raw_spin_unlock(&rt_b->rt_runtime_lock);
		idle = do_sched_rt_period_timer(rt_b, (int)overrun);
		raw_spin_lock(&rt_b->rt_runtime_lock);
	}
	if (idle)
		rt_b->rt_period_active = 0;
	raw_spin_unlock(&rt_b->rt_runtime_lock);
	return idle ? HRTIMER_NORESTART : HRTIMER_RESTART;
}

extern "C" void init_rt_bandwidth(struct rt_bandwidth *rt_b, u64 period, u64 runtime)
{
	rt_b->rt_period = (ktime_t)period;
	rt_b->rt_runtime = runtime;
	raw_spin_lock_init(&rt_b->rt_runtime_lock);
	hrtimer_init(&rt_b->rt_period_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	rt_b->rt_period_timer.function = sched_rt_period_timer;
	rt_b->rt_period_active = 0;
}

// Arms the period timer just after now, so that it fires at once and
// counts periods from there.
static void do_start_rt_bandwidth(struct rt_bandwidth *rt_b)
{
	raw_spin_lock(&rt_b->rt_runtime_lock);
	if (!rt_b->rt_period_active) {
		rt_b->rt_period_active = 1;
		hrtimer_forward_now(&rt_b->rt_period_timer, 0);
		hrtimer_start(&rt_b->rt_period_timer, hrtimer_get_expires(&rt_b->rt_period_timer),
			      HRTIMER_MODE_ABS_PINNED_HARD);
	}
	raw_spin_unlock(&rt_b->rt_runtime_lock);
}

static void start_rt_bandwidth(struct rt_bandwidth *rt_b)
{
	if (!rt_bandwidth_enabled() || rt_b->rt_runtime == RUNTIME_INF)
		return;
	do_start_rt_bandwidth(rt_b);
}

extern "C" void init_rt_rq(struct rt_rq *rt_rq)
{
	struct rt_prio_array *array = &rt_rq->active;

	for (int i = 0; i < MAX_RT_PRIO; i++) {
		INIT_LIST_HEAD(array->queue + i);
		__clear_bit((unsigned long)i, array->bitmap);
	}
	__set_bit(MAX_RT_PRIO, array->bitmap);
	rt_rq->rt_nr_running = 0;
	rt_rq->rr_nr_running = 0;
	rt_rq->highest_prio.curr = MAX_RT_PRIO - 1;
	rt_rq->highest_prio.next = MAX_RT_PRIO - 1;
	rt_rq->rt_nr_migratory = 0;
	rt_rq->rt_nr_total = 0;
	rt_rq->overloaded = 0;
	plist_head_init(&rt_rq->pushable_tasks);
	rt_rq->rt_queued = 0;
	rt_rq->rt_time = 0;
	rt_rq->rt_throttled = 0;
	rt_rq->rt_runtime = 0;
	raw_spin_lock_init(&rt_rq->rt_runtime_lock);
}

// ---- overload mark and pushable tasks ----
static inline int rt_overloaded(struct rq *rq)
{
	return atomic_read(&rq->rd->rto_count);
}

static void rt_set_overload(struct rq *rq)
{
	if (!rq->online)
		return;
	cpumask_set_cpu((unsigned int)rq->cpu, rq->rd->rto_mask);
	// A reader that sees the count also sees the bit (pull_rt_task).
	smp_wmb();
	atomic_inc(&rq->rd->rto_count);
}

static void rt_clear_overload(struct rq *rq)
{
	if (!rq->online)
		return;
	atomic_dec(&rq->rd->rto_count);
	cpumask_clear_cpu((unsigned int)rq->cpu, rq->rd->rto_mask);
}

static void update_rt_migration(struct rt_rq *rt_rq)
{
	if (rt_rq->rt_nr_migratory && rt_rq->rt_nr_total > 1) {
		if (!rt_rq->overloaded) {
			rt_set_overload(rq_of_rt_rq(rt_rq));
			rt_rq->overloaded = 1;
		}
	} else if (rt_rq->overloaded) {
		rt_clear_overload(rq_of_rt_rq(rt_rq));
		rt_rq->overloaded = 0;
	}
}

static inline bool has_pushable_tasks(struct rq *rq)
{
	return !plist_head_empty(&rq->rt.pushable_tasks);
}

static inline void rt_queue_push_tasks(struct rq *rq)
{
	if (!has_pushable_tasks(rq))
		return;
	queue_balance_callback(rq, &per_cpu(rt_push_head, rq->cpu), push_rt_tasks);
}

static inline void rt_queue_pull_task(struct rq *rq)
{
	queue_balance_callback(rq, &per_cpu(rt_pull_head, rq->cpu), pull_rt_task);
}

static void enqueue_pushable_task(struct rq *rq, struct task_struct *p)
{
	plist_del(&p->pushable_tasks, &rq->rt.pushable_tasks);
	plist_node_init(&p->pushable_tasks, p->prio);
	plist_add(&p->pushable_tasks, &rq->rt.pushable_tasks);
	if (p->prio < rq->rt.highest_prio.next)
		rq->rt.highest_prio.next = p->prio;
}

static void dequeue_pushable_task(struct rq *rq, struct task_struct *p)
{
	plist_del(&p->pushable_tasks, &rq->rt.pushable_tasks);
	if (has_pushable_tasks(rq)) {
		p = plist_first_entry(&rq->rt.pushable_tasks, struct task_struct, pushable_tasks);
		rq->rt.highest_prio.next = p->prio;
	} else {
		rq->rt.highest_prio.next = MAX_RT_PRIO - 1;
	}
}

// ---- accounting ----
static void inc_rt_prio(struct rt_rq *rt_rq, int prio)
{
	int prev_prio = rt_rq->highest_prio.curr;
	if (prio < prev_prio) {
		rt_rq->highest_prio.curr = prio;
		struct rq *rq = rq_of_rt_rq(rt_rq);
		if (rq->online)
			cpupri_set(&rq->rd->cpupri, rq->cpu, prio);
	}
}

static void dec_rt_prio(struct rt_rq *rt_rq, int prio)
{
	int prev_prio = rt_rq->highest_prio.curr;
	if (rt_rq->rt_nr_running) {
		WARN_ON(prio < prev_prio);
		if (prio == prev_prio)
			rt_rq->highest_prio.curr =
				(int)find_first_bit(rt_rq->active.bitmap, MAX_RT_PRIO + 1);
	} else {
		rt_rq->highest_prio.curr = MAX_RT_PRIO - 1;
	}
	if (rt_rq->highest_prio.curr != prev_prio) {
		struct rq *rq = rq_of_rt_rq(rt_rq);
		if (rq->online)
			cpupri_set(&rq->rd->cpupri, rq->cpu, rt_rq->highest_prio.curr);
	}
}

static void inc_rt_tasks(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq)
{
	struct task_struct *p = rt_task_of(rt_se);
	int prio = p->prio;

	WARN_ON(!rt_prio(prio));
	rt_rq->rt_nr_running++;
	if (p->policy == SCHED_RR)
		rt_rq->rr_nr_running++;
	inc_rt_prio(rt_rq, prio);
	rt_rq->rt_nr_total++;
	if (p->nr_cpus_allowed > 1)
		rt_rq->rt_nr_migratory++;
	update_rt_migration(rt_rq);
	start_rt_bandwidth(&def_rt_bandwidth);
}

static void dec_rt_tasks(struct sched_rt_entity *rt_se, struct rt_rq *rt_rq)
{
	struct task_struct *p = rt_task_of(rt_se);

	WARN_ON(!rt_prio(p->prio));
	WARN_ON(!rt_rq->rt_nr_running);
	rt_rq->rt_nr_running--;
	if (p->policy == SCHED_RR)
		rt_rq->rr_nr_running--;
	dec_rt_prio(rt_rq, p->prio);
	rt_rq->rt_nr_total--;
	if (p->nr_cpus_allowed > 1)
		rt_rq->rt_nr_migratory--;
	update_rt_migration(rt_rq);
}

static void dequeue_top_rt_rq(struct rt_rq *rt_rq, unsigned int count)
{
	struct rq *rq = rq_of_rt_rq(rt_rq);
	if (!rt_rq->rt_queued)
		return;
	BUG_ON(!rq->nr_running);
	sub_nr_running(rq, count);
	rt_rq->rt_queued = 0;
}

static void enqueue_top_rt_rq(struct rt_rq *rt_rq)
{
	struct rq *rq = rq_of_rt_rq(rt_rq);
	if (rt_rq->rt_queued || rt_rq->rt_throttled)
		return;
	if (rt_rq->rt_nr_running) {
		add_nr_running(rq, rt_rq->rt_nr_running);
		rt_rq->rt_queued = 1;
	}
	// Frequency governor: its utilisation update comes with it.
}

// (flags & (DEQ_SAVE | DEQ_MOVE)) == DEQ_SAVE keeps the list position.
static inline bool move_entity(unsigned int flags)
{
	return (flags & (DEQ_SAVE | DEQ_MOVE)) != DEQ_SAVE;
}

static void __delist_rt_entity(struct sched_rt_entity *rt_se, struct rt_prio_array *array, int prio)
{
	list_del_init(&rt_se->run_list);
	if (list_empty(array->queue + prio))
		__clear_bit((unsigned long)prio, array->bitmap);
	rt_se->on_list = 0;
}

static void __enqueue_rt_entity(struct sched_rt_entity *rt_se, unsigned int flags)
{
	struct rt_rq *rt_rq = &task_rq(rt_task_of(rt_se))->rt;
	struct rt_prio_array *array = &rt_rq->active;
	int prio = rt_task_of(rt_se)->prio;
	struct list_head *queue = array->queue + prio;

	if (move_entity(flags)) {
		WARN_ON_ONCE(rt_se->on_list);
		if (flags & ENQ_HEAD)
			list_add(&rt_se->run_list, queue);
		else
			list_add_tail(&rt_se->run_list, queue);
		__set_bit((unsigned long)prio, array->bitmap);
		rt_se->on_list = 1;
	}
	rt_se->on_rq = 1;
	inc_rt_tasks(rt_se, rt_rq);
}

static void __dequeue_rt_entity(struct sched_rt_entity *rt_se, unsigned int flags)
{
	struct rt_rq *rt_rq = &task_rq(rt_task_of(rt_se))->rt;
	struct rt_prio_array *array = &rt_rq->active;

	if (move_entity(flags)) {
		WARN_ON_ONCE(!rt_se->on_list);
		__delist_rt_entity(rt_se, array, rt_task_of(rt_se)->prio);
	}
	rt_se->on_rq = 0;
	dec_rt_tasks(rt_se, rt_rq);
}

// Takes the entity off the queue's accounting and the queue's tasks out
// of rq->nr_running (re-added by enqueue_top_rt_rq).
static void dequeue_rt_stack(struct sched_rt_entity *rt_se, unsigned int flags)
{
	struct rt_rq *rt_rq = &task_rq(rt_task_of(rt_se))->rt;
	unsigned int rt_nr_running = rt_rq->rt_nr_running;

	if (on_rt_rq(rt_se))
		__dequeue_rt_entity(rt_se, flags);
	dequeue_top_rt_rq(rt_rq, rt_nr_running);
}

// ---- charging and throttling ----
static bool sched_rt_runtime_exceeded(struct rt_rq *rt_rq)
{
	u64 runtime = rt_rq->rt_runtime;

	if (rt_rq->rt_throttled)
		return true;
	if (runtime >= global_rt_period())
		return false;
	// Runtime sharing (RT_RUNTIME_SHARE) borrows from the other CPUs of
	// the root domain; with one CPU per domain there is none to lend.
	if (rt_rq->rt_time > runtime) {
		if (likely(def_rt_bandwidth.rt_runtime)) {
			rt_rq->rt_throttled = 1;
			printk_deferred_once("sched: RT throttling activated\n");
		} else {
			// A zero global runtime forgives every charge.
			rt_rq->rt_time = 0;
		}
		if (rt_rq->rt_throttled) {
			dequeue_top_rt_rq(rt_rq, rt_rq->rt_nr_running);
			return true;
		}
	}
	return false;
}

static void update_curr_rt(struct rq *rq)
{
	struct task_struct *curr = rq->curr;

	if (curr->sched_class != &rt_sched_class)
		return;
	u64 now = rq_clock_task(rq);
	s64 delta_exec = (s64)(now - curr->se.exec_start);
	if (unlikely(delta_exec <= 0))
		return;
	curr->se.sum_exec_runtime += (u64)delta_exec;
	curr->se.exec_start = now;
	// Process-wide CPU timers and the CPU accounting controller: charged
	// here once they exist, as the fair class charges its tasks.

	if (!rt_bandwidth_enabled())
		return;
	struct rt_rq *rt_rq = &rq->rt;
	if (rt_rq->rt_runtime == RUNTIME_INF)
		return;
	raw_spin_lock(&rt_rq->rt_runtime_lock);
	rt_rq->rt_time += (u64)delta_exec;
	bool exceeded = sched_rt_runtime_exceeded(rt_rq);
	if (exceeded)
		resched_curr(rq);
	raw_spin_unlock(&rt_rq->rt_runtime_lock);
	if (exceeded)
		do_start_rt_bandwidth(&def_rt_bandwidth);
}

// Deadline time counts against the real-time share while the bandwidth
// timer runs or the share is not used up.
extern "C" bool sched_rt_bandwidth_account(struct rt_rq *rt_rq)
{
	return hrtimer_active(&def_rt_bandwidth.rt_period_timer) || rt_rq->rt_time < rt_rq->rt_runtime;
}

// ---- class operations ----
static void enqueue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_rt_entity *rt_se = &p->rt;

	if (flags & ENQ_WAKEUP)
		rt_se->timeout = 0;
	sched_info_enqueue(rq, p);
	dequeue_rt_stack(rt_se, (unsigned int)flags);
	__enqueue_rt_entity(rt_se, (unsigned int)flags);
	enqueue_top_rt_rq(&rq->rt);
	if (!task_current(rq, p) && p->nr_cpus_allowed > 1)
		enqueue_pushable_task(rq, p);
}

static void dequeue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_rt_entity *rt_se = &p->rt;

	update_curr_rt(rq);
	sched_info_dequeue(rq, p);
	dequeue_rt_stack(rt_se, (unsigned int)flags);
	enqueue_top_rt_rq(&rq->rt);
	dequeue_pushable_task(rq, p);
}

static void requeue_task_rt(struct rq *rq, struct task_struct *p, int head)
{
	struct sched_rt_entity *rt_se = &p->rt;
	if (!on_rt_rq(rt_se))
		return;
	struct list_head *queue = rq->rt.active.queue + p->prio;
	if (head)
		list_move(&rt_se->run_list, queue);
	else
		list_move_tail(&rt_se->run_list, queue);
}

static void yield_task_rt(struct rq *rq)
{
	requeue_task_rt(rq, rq->curr, 0);
}

static int find_lowest_rq(struct task_struct *task);

static int select_task_rq_rt(struct task_struct *p, int cpu, int flags)
{
	if (!(flags & (WKF_TTWU | WKF_FORK)))
		return cpu;
	struct rq *rq = cpu_rq(cpu);
	rcu_read_lock();
	struct task_struct *curr = READ_ONCE(rq->curr);
	bool test = curr && rt_task_prio(curr) && (curr->nr_cpus_allowed < 2 || curr->prio <= p->prio);
	if (test) {
		int target = find_lowest_rq(p);
		if (target != -1 && p->prio < cpu_rq(target)->rt.highest_prio.curr)
			cpu = target;
	}
	rcu_read_unlock();
	return cpu;
}

static void check_preempt_equal_prio(struct rq *rq, struct task_struct *p)
{
	if (rq->curr->nr_cpus_allowed == 1 || !cpupri_find(&rq->rd->cpupri, rq->curr, nullptr))
		return;
	if (p->nr_cpus_allowed != 1 && cpupri_find(&rq->rd->cpupri, p, nullptr))
		return;
	// The push logic can move curr away once p runs here.
	requeue_task_rt(rq, p, 1);
	resched_curr(rq);
}

static void check_preempt_curr_rt(struct rq *rq, struct task_struct *p, int flags)
{
	(void)flags;
	if (p->prio < rq->curr->prio) {
		resched_curr(rq);
		return;
	}
	if (p->prio == rq->curr->prio && !test_tsk_need_resched_raw(rq->curr))
		check_preempt_equal_prio(rq, p);
}

static void set_next_task_rt(struct rq *rq, struct task_struct *p, bool first)
{
	p->se.exec_start = rq_clock_task(rq);
	dequeue_pushable_task(rq, p);
	if (!first)
		return;
	if (rq->curr->sched_class != &rt_sched_class)
		update_rt_rq_load_avg(rq_clock_pelt(rq), rq, 0);
	rt_queue_push_tasks(rq);
}

static struct task_struct *pick_task_rt(struct rq *rq)
{
	if (!sched_rt_runnable(rq))
		return nullptr;
	struct rt_prio_array *array = &rq->rt.active;
	int idx = (int)find_first_bit(array->bitmap, MAX_RT_PRIO + 1);
	BUG_ON(idx >= MAX_RT_PRIO);
	struct list_head *queue = array->queue + idx;
	if (WARN_ONCE(list_empty(queue), "list_empty(queue)"))
		return nullptr;
	struct sched_rt_entity *rt_se = list_first_entry(queue, struct sched_rt_entity, run_list);
	return rt_task_of(rt_se);
}

static struct task_struct *pick_next_task_rt(struct rq *rq)
{
	struct task_struct *p = pick_task_rt(rq);
	if (p)
		set_next_task_rt(rq, p, true);
	return p;
}

static void put_prev_task_rt(struct rq *rq, struct task_struct *p)
{
	if (on_rt_rq(&p->rt))
		sched_info_enqueue(rq, p);
	update_curr_rt(rq);
	update_rt_rq_load_avg(rq_clock_pelt(rq), rq, 1);
	if (on_rt_rq(&p->rt) && p->nr_cpus_allowed > 1)
		enqueue_pushable_task(rq, p);
}

// ---- CPU search ----
static int find_lowest_rq(struct task_struct *task)
{
	struct cpumask *lowest_mask = this_cpu_read(local_cpu_mask);
	int this_cpu = (int)smp_processor_id();
	int cpu = (int)task_cpu(task);

	if (unlikely(!lowest_mask))
		return -1;
	if (task->nr_cpus_allowed == 1)
		return -1;
	if (!cpupri_find(&task_rq(task)->rd->cpupri, task, lowest_mask))
		return -1;
	if (cpumask_test_cpu((unsigned int)cpu, lowest_mask))
		return cpu;
	// Scheduling domains: the first wake-affine domain's span narrows the
	// choice here once domains are built; the root domain is one level.
	if (!cpumask_test_cpu((unsigned int)this_cpu, lowest_mask))
		this_cpu = -1;
	if (this_cpu != -1)
		return this_cpu;
	cpu = (int)cpumask_any_distribute(lowest_mask);
	if (cpu < (int)nr_cpu_ids)
		return cpu;
	return -1;
}

#define RT_MAX_TRIES 3

static struct rq *find_lock_lowest_rq(struct task_struct *task, struct rq *rq)
{
	struct rq *lowest_rq = nullptr;

	for (int tries = 0; tries < RT_MAX_TRIES; tries++) {
		int cpu = find_lowest_rq(task);
		if (cpu == -1 || cpu == rq->cpu)
			break;
		lowest_rq = cpu_rq(cpu);
		if (lowest_rq->rt.highest_prio.curr <= task->prio) {
			// Retrying would find the same CPU.
			lowest_rq = nullptr;
			break;
		}
		if (double_lock_balance(rq, lowest_rq)) {
			if (unlikely(task_rq(task) != rq ||
				     !cpumask_test_cpu((unsigned int)lowest_rq->cpu, task_cpus_mask(task)) ||
				     task_on_cpu_raw(task) || !rt_task_prio(task) || is_migration_disabled(task) ||
				     !task_on_rq_queued_raw(task))) {
				double_unlock_balance(rq, lowest_rq);
				lowest_rq = nullptr;
				break;
			}
		}
		if (lowest_rq->rt.highest_prio.curr > task->prio)
			break;
		double_unlock_balance(rq, lowest_rq);
		lowest_rq = nullptr;
	}
	return lowest_rq;
}

static struct task_struct *pick_next_pushable_task(struct rq *rq)
{
	if (!has_pushable_tasks(rq))
		return nullptr;
	struct task_struct *p = plist_first_entry(&rq->rt.pushable_tasks, struct task_struct, pushable_tasks);
	BUG_ON(rq->cpu != (int)task_cpu(p));
	BUG_ON(task_current(rq, p));
	BUG_ON(p->nr_cpus_allowed <= 1);
	BUG_ON(!task_on_rq_queued_raw(p));
	BUG_ON(!rt_task_prio(p));
	return p;
}

// Hands curr to the stopper for a push; the stopper's push_cpu_stop
// clears push_busy.
static void queue_stopper_push(struct rq *rq, struct task_struct *push_task)
{
	if (!push_task)
		return;
	preempt_disable();
	raw_spin_rq_unlock(rq);
	stop_one_cpu_nowait((unsigned int)rq->cpu, push_cpu_stop, push_task, &rq->push_work);
	preempt_enable();
	raw_spin_rq_lock(rq);
}

static int push_rt_task(struct rq *rq, bool pull)
{
	struct task_struct *next_task;
	struct rq *lowest_rq;
	int ret = 0;

	if (!rq->rt.overloaded)
		return 0;
	next_task = pick_next_pushable_task(rq);
	if (!next_task)
		return 0;
retry:
	if (unlikely(next_task->prio < rq->curr->prio)) {
		resched_curr(rq);
		return 0;
	}
	if (is_migration_disabled(next_task)) {
		if (!pull || rq->push_busy)
			return 0;
		if (rq->curr->sched_class != &rt_sched_class)
			return 0;
		int cpu = find_lowest_rq(rq->curr);
		if (cpu == -1 || cpu == rq->cpu)
			return 0;
		queue_stopper_push(rq, get_push_task(rq));
		return 0;
	}
	if (WARN_ON(next_task == rq->curr))
		return 0;

	get_task_struct(next_task);
	lowest_rq = find_lock_lowest_rq(next_task, rq);
	if (!lowest_rq) {
		struct task_struct *task = pick_next_pushable_task(rq);
		if (task == next_task || !task)
			goto out;
		put_task_struct(next_task);
		next_task = task;
		goto retry;
	}
	deactivate_task(rq, next_task, 0);
	set_task_cpu(next_task, (unsigned int)lowest_rq->cpu);
	activate_task(lowest_rq, next_task, 0);
	resched_curr(lowest_rq);
	ret = 1;
	double_unlock_balance(rq, lowest_rq);
out:
	put_task_struct(next_task);
	return ret;
}

static void push_rt_tasks(struct rq *rq)
{
	while (push_rt_task(rq, false))
		;
}

// ---- the push chain by IRQ work (RT_PUSH_IPI) ----
static int rto_next_cpu(struct root_domain *rd)
{
	for (;;) {
		int cpu = (int)cpumask_next(rd->rto_cpu, rd->rto_mask);
		if (cpu == (int)smp_processor_id())
			cpu = (int)cpumask_next(cpu, rd->rto_mask);
		rd->rto_cpu = cpu;
		if (cpu < (int)nr_cpu_ids)
			return cpu;
		rd->rto_cpu = -1;
		int next = atomic_read_acquire(&rd->rto_loop_next);
		if (rd->rto_loop == next)
			break;
		rd->rto_loop = next;
	}
	return -1;
}

static void tell_cpu_to_push(struct rq *rq)
{
	int cpu = -1;

	atomic_inc(&rq->rd->rto_loop_next);
	if (atomic_cmpxchg(&rq->rd->rto_loop_start, 0, 1) != 0)
		return;
	raw_spin_lock(&rq->rd->rto_lock);
	if (rq->rd->rto_cpu < 0)
		cpu = rto_next_cpu(rq->rd);
	raw_spin_unlock(&rq->rd->rto_lock);
	atomic_set_release(&rq->rd->rto_loop_start, 0);
	if (cpu >= 0) {
		sched_get_rd(rq->rd);
		irq_work_queue_on(&rq->rd->rto_push_work, cpu);
	}
}

extern "C" void rto_push_irq_work_func(struct irq_work *work)
{
	struct root_domain *rd = container_of(work, struct root_domain, rto_push_work);
	struct rq *rq = this_rq();

	if (has_pushable_tasks(rq)) {
		raw_spin_rq_lock(rq);
		while (push_rt_task(rq, true))
			;
		raw_spin_rq_unlock(rq);
	}
	raw_spin_lock(&rd->rto_lock);
	int cpu = rto_next_cpu(rd);
	raw_spin_unlock(&rd->rto_lock);
	if (cpu < 0) {
		sched_put_rd(rd);
		return;
	}
	irq_work_queue_on(&rd->rto_push_work, cpu);
}

// ---- pull ----
static struct task_struct *pick_highest_pushable_task(struct rq *rq, int cpu)
{
	struct plist_head *head = &rq->rt.pushable_tasks;
	struct task_struct *p;

	if (!has_pushable_tasks(rq))
		return nullptr;
	plist_for_each_entry(p, head, pushable_tasks)
	{
		if (!task_on_cpu_raw(p) && cpumask_test_cpu((unsigned int)cpu, p->cpus_ptr))
			return p;
	}
	return nullptr;
}

static void pull_rt_task(struct rq *this_rq)
{
	int this_cpu = this_rq->cpu, resched = 0;
	int rt_overload_count = rt_overloaded(this_rq);
	unsigned int cpu;

	if (likely(!rt_overload_count))
		return;
	// Pairs with the barrier in rt_set_overload.
	smp_rmb();
	if (rt_overload_count == 1 && cpumask_test_cpu((unsigned int)this_cpu, this_rq->rd->rto_mask))
		return;
	if (sched_feat(RT_PUSH_IPI)) {
		tell_cpu_to_push(this_rq);
		return;
	}
	for_each_cpu(cpu, this_rq->rd->rto_mask)
	{
		if ((int)cpu == this_cpu)
			continue;
		struct rq *src_rq = cpu_rq(cpu);
		if (src_rq->rt.highest_prio.next >= this_rq->rt.highest_prio.curr)
			continue;
		struct task_struct *push_task = nullptr;
		double_lock_balance(this_rq, src_rq);
		struct task_struct *p = pick_highest_pushable_task(src_rq, this_cpu);
		if (p && p->prio < this_rq->rt.highest_prio.curr) {
			WARN_ON(p == src_rq->curr);
			WARN_ON(!task_on_rq_queued_raw(p));
			if (p->prio < src_rq->curr->prio) {
				// About to run there.
			} else if (is_migration_disabled(p)) {
				push_task = get_push_task(src_rq);
			} else {
				deactivate_task(src_rq, p, 0);
				set_task_cpu(p, (unsigned int)this_cpu);
				activate_task(this_rq, p, 0);
				resched = 1;
			}
		}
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

static int balance_rt(struct rq *rq, struct task_struct *p, struct rq_flags *rf)
{
	if (!on_rt_rq(&p->rt) && rq->online && rq->rt.highest_prio.curr > p->prio) {
		rq_unpin_lock(rq, rf);
		pull_rt_task(rq);
		rq_repin_lock(rq, rf);
	}
	return sched_stop_runnable(rq) || sched_dl_runnable(rq) || sched_rt_runnable(rq);
}

static void task_woken_rt(struct rq *rq, struct task_struct *p)
{
	bool need_to_push = !task_on_cpu_raw(p) && !test_tsk_need_resched_raw(rq->curr) &&
			    p->nr_cpus_allowed > 1 && (dl_task(rq->curr) || rt_task_prio(rq->curr)) &&
			    (rq->curr->nr_cpus_allowed < 2 || rq->curr->prio <= p->prio);
	if (need_to_push)
		push_rt_tasks(rq);
}

static void rq_online_rt(struct rq *rq)
{
	if (rq->rt.overloaded)
		rt_set_overload(rq);
	if (scheduler_running) {
		// __enable_runtime: a CPU joining a domain starts a fresh period.
		unsigned long flags;
		raw_spin_lock_irqsave(&def_rt_bandwidth.rt_runtime_lock, flags);
		raw_spin_lock(&rq->rt.rt_runtime_lock);
		rq->rt.rt_runtime = def_rt_bandwidth.rt_runtime;
		rq->rt.rt_time = 0;
		rq->rt.rt_throttled = 0;
		raw_spin_unlock(&rq->rt.rt_runtime_lock);
		raw_spin_unlock_irqrestore(&def_rt_bandwidth.rt_runtime_lock, flags);
	}
	cpupri_set(&rq->rd->cpupri, rq->cpu, rq->rt.highest_prio.curr);
}

static void rq_offline_rt(struct rq *rq)
{
	if (rq->rt.overloaded)
		rt_clear_overload(rq);
	if (scheduler_running) {
		// __disable_runtime: runtime is never lent (RT_RUNTIME_SHARE needs
		// a root domain of several CPUs), so there is nothing to take back.
		unsigned long flags;
		raw_spin_lock_irqsave(&def_rt_bandwidth.rt_runtime_lock, flags);
		raw_spin_lock(&rq->rt.rt_runtime_lock);
		rq->rt.rt_runtime = RUNTIME_INF;
		rq->rt.rt_throttled = 0;
		raw_spin_unlock(&rq->rt.rt_runtime_lock);
		raw_spin_unlock_irqrestore(&def_rt_bandwidth.rt_runtime_lock, flags);
		enqueue_top_rt_rq(&rq->rt);
	}
	cpupri_set(&rq->rd->cpupri, rq->cpu, CPUPRI_INVALID);
}

static void switched_from_rt(struct rq *rq, struct task_struct *p)
{
	if (!task_on_rq_queued_raw(p) || rq->rt.rt_nr_running)
		return;
	rt_queue_pull_task(rq);
}

static void switched_to_rt(struct rq *rq, struct task_struct *p)
{
	if (task_current(rq, p)) {
		update_rt_rq_load_avg(rq_clock_pelt(rq), rq, 0);
		return;
	}
	if (task_on_rq_queued_raw(p)) {
		if (p->nr_cpus_allowed > 1 && rq->rt.overloaded)
			rt_queue_push_tasks(rq);
		if (p->prio < rq->curr->prio && cpu_online((unsigned int)rq->cpu))
			resched_curr(rq);
	}
}

static void prio_changed_rt(struct rq *rq, struct task_struct *p, int oldprio)
{
	if (!task_on_rq_queued_raw(p))
		return;
	if (task_current(rq, p)) {
		if (oldprio < p->prio)
			rt_queue_pull_task(rq);
		if (p->prio > rq->rt.highest_prio.curr)
			resched_curr(rq);
	} else if (p->prio < rq->curr->prio) {
		resched_curr(rq);
	}
}

// RLIMIT_RTTIME watchdog: the process CPU-time watchdog (POSIX CPU
// timers) is armed from here once the limit reads come with the resource
// limits service.
static void watchdog(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
}

static void task_tick_rt(struct rq *rq, struct task_struct *p, int queued)
{
	(void)queued;
	update_curr_rt(rq);
	update_rt_rq_load_avg(rq_clock_pelt(rq), rq, 1);
	watchdog(rq, p);
	if (p->policy != SCHED_RR)
		return;
	if (--p->rt.time_slice)
		return;
	p->rt.time_slice = (unsigned int)sched_rr_timeslice;
	if (p->rt.run_list.prev != p->rt.run_list.next) {
		requeue_task_rt(rq, p, 0);
		resched_curr(rq);
	}
}

static unsigned int get_rr_interval_rt(struct rq *rq, struct task_struct *task)
{
	(void)rq;
	if (task->policy == SCHED_RR)
		return (unsigned int)sched_rr_timeslice;
	return 0;
}

DEFINE_SCHED_CLASS(rt) = {
	.enqueue_task = enqueue_task_rt,
	.dequeue_task = dequeue_task_rt,
	.yield_task = yield_task_rt,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_rt,
	.pick_next_task = pick_next_task_rt,
	.put_prev_task = put_prev_task_rt,
	.set_next_task = set_next_task_rt,
	.balance = balance_rt,
	.select_task_rq = select_task_rq_rt,
	.pick_task = pick_task_rt,
	.migrate_task_rq = nullptr,
	.task_woken = task_woken_rt,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = rq_online_rt,
	.rq_offline = rq_offline_rt,
	.find_lock_rq = find_lock_lowest_rq,
	.task_tick = task_tick_rt,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = switched_from_rt,
	.switched_to = switched_to_rt,
	.prio_changed = prio_changed_rt,
	.get_rr_interval = get_rr_interval_rt,
	.update_curr = update_curr_rt,
	.task_change_group = nullptr,
};

extern "C" void init_sched_rt_class(void)
{
	unsigned int i;
	for_each_possible_cpu(i)
		zalloc_cpumask_var_node(&per_cpu(local_cpu_mask, i), GFP_KERNEL, cpu_to_node((int)i));
}

// ---- tunables ----
static int sched_rt_global_validate(void)
{
	if (sysctl_sched_rt_runtime != -1 &&
	    ((sysctl_sched_rt_runtime > 0 && (unsigned int)sysctl_sched_rt_runtime > sysctl_sched_rt_period) ||
	     (u64)sysctl_sched_rt_runtime * 1000ULL > MAX_BW))
		return -EINVAL;
	return 0;
}

static void sched_rt_do_global(void)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&def_rt_bandwidth.rt_runtime_lock, flags);
	def_rt_bandwidth.rt_runtime = global_rt_runtime();
	def_rt_bandwidth.rt_period = (ktime_t)global_rt_period();
	raw_spin_unlock_irqrestore(&def_rt_bandwidth.rt_runtime_lock, flags);
}

static void sched_rt_global_constraints(void)
{
	unsigned long flags;
	unsigned int i;

	raw_spin_lock_irqsave(&def_rt_bandwidth.rt_runtime_lock, flags);
	for_each_possible_cpu(i)
	{
		struct rt_rq *rt_rq = &cpu_rq(i)->rt;
		raw_spin_lock(&rt_rq->rt_runtime_lock);
		rt_rq->rt_runtime = global_rt_runtime();
		raw_spin_unlock(&rt_rq->rt_runtime_lock);
	}
	raw_spin_unlock_irqrestore(&def_rt_bandwidth.rt_runtime_lock, flags);
}

static DEFINE_MUTEX(rt_constraints_mutex);
static DEFINE_MUTEX(rr_timeslice_mutex);

extern "C" int sched_rt_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				loff_t *ppos)
{
	mutex_lock(&rt_constraints_mutex);
	int old_period = (int)sysctl_sched_rt_period;
	int old_runtime = sysctl_sched_rt_runtime;

	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (!ret && write) {
		ret = sched_rt_global_validate();
		if (!ret)
			ret = sched_dl_global_validate();
		if (!ret) {
			sched_rt_global_constraints();
			sched_rt_do_global();
			sched_dl_do_global();
		}
	}
	if (ret) {
		sysctl_sched_rt_period = (unsigned int)old_period;
		sysctl_sched_rt_runtime = old_runtime;
	}
	mutex_unlock(&rt_constraints_mutex);
	return ret;
}

extern "C" int sched_rr_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				loff_t *ppos)
{
	mutex_lock(&rr_timeslice_mutex);
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (!ret && write) {
		sched_rr_timeslice = sysctl_sched_rr_timeslice <= 0 ? RR_TIMESLICE_MS
								    : (int)msecs_to_jiffies((unsigned int)sysctl_sched_rr_timeslice);
		if (sysctl_sched_rr_timeslice <= 0)
			sysctl_sched_rr_timeslice = RR_TIMESLICE_MS;
	}
	mutex_unlock(&rr_timeslice_mutex);
	return ret;
}

static struct ctl_table sched_rt_sysctls[] = {
	{.procname = "sched_rt_period_us",
	 .data = &sysctl_sched_rt_period,
	 .maxlen = sizeof(unsigned int),
	 .mode = 0644,
	 .proc_handler = sched_rt_handler,
	 .extra1 = SYSCTL_ONE,
	 .extra2 = SYSCTL_INT_MAX},
	{.procname = "sched_rt_runtime_us",
	 .data = &sysctl_sched_rt_runtime,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = sched_rt_handler,
	 .extra1 = SYSCTL_NEG_ONE,
	 .extra2 = SYSCTL_INT_MAX},
	{.procname = "sched_rr_timeslice_ms",
	 .data = &sysctl_sched_rr_timeslice,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = sched_rr_handler},
	{},
};

static int __init sched_rt_sysctl_init(void)
{
	register_sysctl("kernel", sched_rt_sysctls);
	return 0;
}
late_initcall(sched_rt_sysctl_init);
