// The scheduler core: run queues and their lock protocol, the run-queue
// clock, putting tasks on and off run queues, rescheduling requests, the
// schedule loop and context switch, preemption models, wake-ups, new
// tasks, the tick and start-up.
//
// Context: run-queue locks are taken with interrupts disabled; wake-ups may
// come from any context, including hard interrupts.
#include <orvek/mm.h>
#include <orvek/sched/mm.h>
#include <arch/mmu_context.h>
#include "sched.h"

#include <arch/switch_to.h>
#include <orvek/cpumask.h>
#include <orvek/hardirq.h>
#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/kernel.h>
#include <orvek/panic.h>
#include <orvek/rcupdate.h>
#include <orvek/rcutree.h>
#include <orvek/rwlock.h>
#include <orvek/kthread.h>
#include <orvek/sched/init.h>
#include <orvek/sched/isolation.h>
#include <orvek/sched/topology.h>
#include <orvek/cpu.h>
#include <orvek/sched/task.h>
#include <orvek/stackdump.h>
#include <orvek/string.h>
#include <orvek/wait.h>
#include <orvek/wait_bit.h>
#include <orvek/workqueue.h>
#include <arch/smp.h>
#include <orvek/sprintf.h>
#include <orvek/ktime.h>
#include <orvek/rseq.h>

static_assert(sizeof(struct task_cpumask) == sizeof(struct cpumask));

extern "C" {
DEFINE_PER_CPU(struct rq, runqueues);
// Bit 31 set: no reschedule pending (see preempt_set_need_resched_bit).
DEFINE_PER_CPU(unsigned int, __preempt_count) = PREEMPT_NEED_RESCHED_BIT;
int scheduler_running;
}

// ---- preemption counter ----
extern "C" int preempt_count(void)
{
	return (int)(preempt_count_raw() & ~PREEMPT_NEED_RESCHED_BIT);
}

// One %gs-relative instruction each: with a separate lookup of this CPU's
// copy, a task preempted between the lookup and the store (the count is
// 0 then, so it may be) and moved to another CPU would raise the old
// CPU's count and later lower its new CPU's.
extern "C" void preempt_count_add(int val)
{
	asm volatile("addl %0, %%gs:__preempt_count_gs_offset" : : "ri"(val) : "memory", "cc");
}

extern "C" void preempt_count_sub(int val)
{
	asm volatile("subl %0, %%gs:__preempt_count_gs_offset" : : "ri"(val) : "memory", "cc");
}

extern "C" bool need_resched(void)
{
	return test_tsk_need_resched_raw(current);
}

extern "C" void set_tsk_need_resched(struct task_struct *t)
{
	set_tsk_thread_flag_bit(t, TF_NEED_RESCHED);
}

extern "C" void set_preempt_need_resched(void)
{
	preempt_set_need_resched_bit();
}

extern "C" void set_current_state(long state)
{
	__atomic_store_n(&current->__state, (unsigned int)state, __ATOMIC_RELAXED);
	smp_mb();
}

extern "C" void __set_current_state(long state)
{
	WRITE_ONCE(current->__state, (unsigned int)state);
}

extern "C" unsigned int task_state(const struct task_struct *tsk)
{
	return READ_ONCE(tsk->__state);
}

extern "C" unsigned int task_cpu(const struct task_struct *p)
{
	return __task_cpu(p);
}

extern "C" bool task_on_cpu(const struct task_struct *p)
{
	return task_on_cpu_raw(p);
}

extern "C" int task_on_rq_queued(struct task_struct *p)
{
	return task_on_rq_queued_raw(p);
}

extern "C" bool rt_task(const struct task_struct *p)
{
	return p->prio < MAX_RT_PRIO;
}

extern "C" bool is_idle_task(const struct task_struct *p)
{
	return p->flags & PFL_IDLE;
}

extern "C" unsigned long task_nvcsw(const struct task_struct *t)
{
	return READ_ONCE(t->nvcsw);
}

// ---- run-queue locks ----
extern "C" void raw_spin_rq_lock_nested(struct rq *rq, int subclass)
{
	(void)subclass;
	raw_spin_lock(&rq->__lock);
}

extern "C" bool raw_spin_rq_trylock(struct rq *rq)
{
	return raw_spin_trylock(&rq->__lock);
}

extern "C" void raw_spin_rq_unlock(struct rq *rq)
{
	raw_spin_unlock(&rq->__lock);
}

extern "C" void double_rq_lock(struct rq *rq1, struct rq *rq2)
{
	if (rq1 == rq2) {
		raw_spin_rq_lock(rq1);
	} else {
		if (rq1->cpu > rq2->cpu) {
			struct rq *t = rq1;
			rq1 = rq2;
			rq2 = t;
		}
		raw_spin_rq_lock(rq1);
		raw_spin_rq_lock_nested(rq2, 1);
	}
	rq1->clock_update_flags &= (RQCF_SKIP_WANTED | RQCF_ACT_SKIP);
	rq2->clock_update_flags &= (RQCF_SKIP_WANTED | RQCF_ACT_SKIP);
}

extern "C" void double_rq_unlock(struct rq *rq1, struct rq *rq2)
{
	raw_spin_rq_unlock(rq1);
	if (rq1 != rq2)
		raw_spin_rq_unlock(rq2);
}

// Locks busiest as well, from a caller holding this_rq's lock: the lock is
// dropped and both are taken in CPU order, so the caller re-checks what it
// saw before. Returns 1 (the lock was dropped).
extern "C" int double_lock_balance(struct rq *this_rq, struct rq *busiest)
{
	raw_spin_rq_unlock(this_rq);
	double_rq_lock(this_rq, busiest);
	return 1;
}

extern "C" void double_unlock_balance(struct rq *this_rq, struct rq *busiest)
{
	if (this_rq != busiest)
		raw_spin_rq_unlock(busiest);
}

extern "C" struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf)
{
	for (;;) {
		struct rq *rq = task_rq(p);
		raw_spin_rq_lock(rq);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p))) {
			rq_pin_lock(rq, rf);
			return rq;
		}
		raw_spin_rq_unlock(rq);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

extern "C" struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf)
{
	for (;;) {
		raw_spin_lock_irqsave(&p->pi_lock, rf->flags);
		struct rq *rq = task_rq(p);
		raw_spin_rq_lock(rq);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p))) {
			rq_pin_lock(rq, rf);
			return rq;
		}
		raw_spin_rq_unlock(rq);
		raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

// ---- run-queue clock ----
extern "C" void rq_clock_warn_stale(void)
{
	WARN_ONCE(1, "rq->clock_update_flags < RQCF_ACT_SKIP");
}

extern "C" void update_rq_clock(struct rq *rq)
{
	if (rq->clock_update_flags & RQCF_ACT_SKIP)
		return;
	if (sched_feat(WARN_DOUBLE_CLOCK))
		WARN_ONCE(rq->clock_update_flags & RQCF_UPDATED, "rq->clock_update_flags & RQCF_UPDATED");
	rq->clock_update_flags |= RQCF_UPDATED;

	u64 now = sched_clock_cpu(rq->cpu);
	s64 delta = (s64)(now - rq->clock);
	if (delta < 0)
		return;
	rq->clock = now;
	rq->clock_task += (u64)delta;
	if (unlikely(rq->curr && is_idle_task(rq->curr))) {
		update_idle_pelt_clocks(rq);
		return;
	}
	// The frequency and capacity scales are 1024 on this platform.
	rq->clock_pelt += (u64)delta;
}

extern "C" void update_idle_pelt_clocks(struct rq *rq)
{
	rq->clock_pelt = rq->clock_task;
	rq->clock_idle = rq->clock;
	rq->clock_pelt_idle = rq->clock_pelt - rq->lost_idle_time;
}

// ---- putting tasks on and off run queues ----
static inline void enqueue_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (!(flags & ENQ_NOCLOCK))
		update_rq_clock(rq);
	if (!(flags & ENQ_RESTORE)) {
		sched_info_enqueue(rq, p);
		// Pressure-stall information: its enqueue hook comes with it.
	}
	p->sched_class->enqueue_task(rq, p, flags);
}

static inline void dequeue_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (!(flags & DEQ_NOCLOCK))
		update_rq_clock(rq);
	if (!(flags & DEQ_SAVE)) {
		sched_info_dequeue(rq, p);
		// Pressure-stall information: its dequeue hook comes with it.
	}
	p->sched_class->dequeue_task(rq, p, flags);
}

extern "C" void activate_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (task_on_rq_migrating(p))
		flags |= ENQ_MIGRATED;
	enqueue_task(rq, p, flags);
	WRITE_ONCE(p->on_rq, ONRQ_QUEUED);
}

extern "C" void deactivate_task(struct rq *rq, struct task_struct *p, int flags)
{
	WRITE_ONCE(p->on_rq, (flags & DEQ_SLEEP) ? 0 : ONRQ_MIGRATING);
	dequeue_task(rq, p, flags);
}

extern "C" void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags)
{
	if (p->sched_class == rq->curr->sched_class)
		rq->curr->sched_class->check_preempt_curr(rq, p, flags);
	else if (sched_class_above(p->sched_class, rq->curr->sched_class))
		resched_curr(rq);
	if (task_on_rq_queued_raw(rq->curr) && test_tsk_need_resched_raw(rq->curr))
		rq_clock_skip_update(rq);
}

// Sets need-resched on a remote task; true when it polls (then no
// interrupt is needed).
static bool set_nr_and_not_polling(struct task_struct *p)
{
	unsigned long old = __atomic_fetch_or(&p->thread_info.flags, 1UL << TF_NEED_RESCHED, __ATOMIC_SEQ_CST);
	return !(old & (1UL << TF_POLLING));
}

// Sets need-resched only while p polls; true when p polls (or already had
// the flag), so that no interrupt is needed.
static bool set_nr_if_polling(struct task_struct *p)
{
	unsigned long val = READ_ONCE(p->thread_info.flags);
	do {
		if (!(val & (1UL << TF_POLLING)))
			return false;
		if (val & (1UL << TF_NEED_RESCHED))
			return true;
	} while (!__atomic_compare_exchange_n(&p->thread_info.flags, &val, val | (1UL << TF_NEED_RESCHED), false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return true;
}

extern "C" void resched_curr(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	if (test_tsk_need_resched_raw(curr))
		return;
	int cpu = rq->cpu;
	if (cpu == (int)smp_processor_id()) {
		set_tsk_thread_flag_bit(curr, TF_NEED_RESCHED);
		preempt_set_need_resched_bit();
		return;
	}
	if (set_nr_and_not_polling(curr))
		smp_send_reschedule(cpu);
}

extern "C" void resched_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;
	raw_spin_lock_irqsave(&rq->__lock, flags);
	if (cpu_online(cpu) || cpu == (int)smp_processor_id())
		resched_curr(rq);
	raw_spin_unlock_irqrestore(&rq->__lock, flags);
}

extern "C" void kick_process(struct task_struct *p)
{
	preempt_disable();
	int cpu = (int)task_cpu(p);
	if (cpu != (int)smp_processor_id() && READ_ONCE(cpu_curr(cpu)) == p)
		smp_send_reschedule(cpu);
	preempt_enable();
}

extern "C" void wake_up_nohz_cpu(int cpu)
{
	if (cpu == (int)smp_processor_id() || !cpu_online(cpu))
		return;
	if (set_nr_and_not_polling(cpu_rq(cpu)->idle))
		smp_send_reschedule(cpu);
}

static void place_task_on_cpu(struct task_struct *p, unsigned int cpu)
{
	set_task_rq_fair(&p->se, p->se.cfs_rq, &cpu_rq(cpu)->cfs);
	p->se.cfs_rq = &cpu_rq(cpu)->cfs;
	p->se.parent = nullptr;
	p->se.depth = 0;
	smp_wmb();
	WRITE_ONCE(p->thread_info.cpu, cpu);
	p->wake_cpu = (int)cpu;
}

extern "C" void set_task_cpu(struct task_struct *p, unsigned int new_cpu)
{
	unsigned int state = READ_ONCE(p->__state);
	WARN_ON_ONCE(state != TS_RUNNING && state != TS_WAKING && !p->on_rq);
	WARN_ON_ONCE(state == TS_RUNNING && p->sched_class == &fair_sched_class &&
		     (p->on_rq && !task_on_rq_migrating(p)));
	WARN_ON_ONCE(!cpu_online((int)new_cpu));
	WARN_ON_ONCE(p->migration_disabled);

	if (task_cpu(p) != new_cpu) {
		if (p->sched_class->migrate_task_rq)
			p->sched_class->migrate_task_rq(p, (int)new_cpu);
		p->se.nr_migrations++;
		rseq_migrate(p);
		// Performance events: their migration mark comes with them.
	}
	place_task_on_cpu(p, new_cpu);
}


// ---- stopper pushes of a running task ----
// Takes rq's current task for a push by the stopper; null when a push is
// already pending or the task cannot move. The stopper's push_cpu_stop
// clears push_busy and drops the reference.
extern "C" struct task_struct *get_push_task(struct rq *rq)
{
	struct task_struct *p = rq->curr;

	if (rq->push_busy)
		return nullptr;
	if (p->nr_cpus_allowed == 1)
		return nullptr;
	if (p->migration_disabled)
		return nullptr;
	rq->push_busy = 1;
	get_task_struct(p);
	return p;
}

// Runs on the stopper of the pushed task's CPU; a task that disabled
// migration meanwhile is marked to be pushed when it enables it again.
extern "C" int push_cpu_stop(void *arg)
{
	struct rq *lowest_rq = nullptr, *rq = this_rq();
	struct task_struct *p = (struct task_struct *)arg;

	raw_spin_lock_irq(&p->pi_lock);
	raw_spin_rq_lock(rq);
	if (task_rq(p) != rq)
		goto out_unlock;
	if (p->migration_disabled) {
		p->migration_flags |= MDF_PUSH;
		goto out_unlock;
	}
	p->migration_flags &= ~MDF_PUSH;
	if (p->sched_class->find_lock_rq)
		lowest_rq = p->sched_class->find_lock_rq(p, rq);
	if (!lowest_rq)
		goto out_unlock;
	if (task_rq(p) == rq) {
		update_rq_clock(rq);
		deactivate_task(rq, p, 0);
		set_task_cpu(p, (unsigned int)lowest_rq->cpu);
		activate_task(lowest_rq, p, 0);
		resched_curr(lowest_rq);
	}
	double_unlock_balance(rq, lowest_rq);
out_unlock:
	rq->push_busy = 0;
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irq(&p->pi_lock);
	put_task_struct(p);
	return 0;
}

// ---- balance callbacks ----
extern "C" void queue_balance_callback(struct rq *rq, struct balance_callback *head, void (*func)(struct rq *rq))
{
	if (unlikely(head->next || rq->balance_callback == &balance_push_callback))
		return;
	head->func = func;
	head->next = rq->balance_callback;
	rq->balance_callback = head;
}

static void do_balance_callbacks(struct rq *rq, struct balance_callback *head)
{
	while (head) {
		if (head == &balance_push_callback) {
			balance_push(rq);
			return;
		}
		void (*func)(struct rq *) = head->func;
		struct balance_callback *next = head->next;
		head->next = nullptr;
		head = next;
		func(rq);
	}
}

static void run_balance_callbacks(struct rq *rq)
{
	struct balance_callback *head = rq->balance_callback;
	if (!head)
		return;
	if (head == &balance_push_callback) {
		balance_push(rq);
		return;
	}
	rq->balance_callback = nullptr;
	do_balance_callbacks(rq, head);
}

// Runs the pending callbacks with the lock held, the hotplug push
// callback included.
extern "C" void __balance_callbacks(struct rq *rq)
{
	run_balance_callbacks(rq);
}

// Detaches the pending callbacks to run after the lock is dropped; the
// hotplug push callback stays installed.
extern "C" struct balance_callback *splice_balance_callbacks(struct rq *rq)
{
	struct balance_callback *head = rq->balance_callback;
	if (head && head != &balance_push_callback)
		rq->balance_callback = nullptr;
	return head;
}

// Runs callbacks detached while the lock was dropped, under a fresh hold.
extern "C" void balance_callbacks(struct rq *rq, struct balance_callback *head)
{
	if (!head || head == &balance_push_callback)
		return;
	unsigned long flags;
	raw_spin_lock_irqsave(&rq->__lock, flags);
	do_balance_callbacks(rq, head);
	raw_spin_unlock_irqrestore(&rq->__lock, flags);
}


extern "C" bool cpus_share_cache(int this_cpu, int that_cpu)
{
	if (this_cpu == that_cpu)
		return true;
	return per_cpu(sd_llc_id, this_cpu) == per_cpu(sd_llc_id, that_cpu);
}

// The kick that makes an idle CPU balance on behalf of tickless CPUs.
static void nohz_csd_func(void *info)
{
	struct rq *rq = (struct rq *)info;
	int flags = atomic_fetch_andnot(NOHZ_KICK_MASK, &rq->nohz_flags);
	WARN_ON(!(flags & NOHZ_KICK_MASK));
	rq->idle_balance = (unsigned int)idle_cpu(rq->cpu);
	if (rq->idle_balance) {
		rq->nohz_idle_balance = (unsigned int)flags;
		raise_softirq_irqoff(SCHED_SOFTIRQ);
	}
}

// ---- high-resolution tick ----
static enum hrtimer_restart hrtick(struct hrtimer *timer)
{
	struct rq *rq = container_of(timer, struct rq, hrtick_timer);
	struct rq_flags rf;
	WARN_ON_ONCE(rq->cpu != (int)smp_processor_id());
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	rq->curr->sched_class->task_tick(rq, rq->curr, 1);
	rq_unlock(rq, &rf);
	return HRTIMER_NORESTART;
}

static void __hrtick_restart(struct rq *rq)
{
	hrtimer_start(&rq->hrtick_timer, rq->hrtick_time, HRTIMER_MODE_ABS_PINNED_HARD);
}

static void __hrtick_start(void *arg)
{
	struct rq *rq = (struct rq *)arg;
	struct rq_flags rf;
	rq_lock(rq, &rf);
	__hrtick_restart(rq);
	rq_unlock(rq, &rf);
}

extern "C" void hrtick_start(struct rq *rq, u64 delay)
{
	u64 delta = delay > 10000 ? delay : 10000;
	rq->hrtick_time = ktime_get() + (ktime_t)delta;
	if (rq == this_rq())
		__hrtick_restart(rq);
	else
		smp_call_function_single_async(rq->cpu, &rq->hrtick_csd);
}

// One tick of sleep in the state the caller set, on an on-stack timer.
struct tick_sleeper {
	struct hrtimer timer;
	struct task_struct *task;
};

static enum hrtimer_restart tick_sleeper_wake(struct hrtimer *timer)
{
	struct tick_sleeper *t = container_of(timer, struct tick_sleeper, timer);
	struct task_struct *task = t->task;
	t->task = nullptr;
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

static void schedule_hrtimeout_one_tick(void)
{
	struct tick_sleeper t;
	hrtimer_init(&t.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	t.timer.function = tick_sleeper_wake;
	t.task = current;
	hrtimer_start(&t.timer, ns_to_ktime(TICK_NSEC), HRTIMER_MODE_REL_HARD);
	if (t.task)
		schedule();
	hrtimer_cancel(&t.timer);
	__set_current_state(TS_RUNNING);
}

// ---- queries ----
extern "C" int idle_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	if (READ_ONCE(rq->curr) != READ_ONCE(rq->idle))
		return 0;
	if (READ_ONCE(rq->nr_running))
		return 0;
	if (READ_ONCE(rq->ttwu_pending))
		return 0;
	return 1;
}

extern "C" int available_idle_cpu(int cpu)
{
	// Paravirtual preempted-vCPU query: not reported on this platform yet.
	return idle_cpu(cpu);
}

extern "C" struct task_struct *idle_task(int cpu)
{
	return cpu_rq(cpu)->idle;
}

extern "C" struct task_struct *curr_task(int cpu)
{
	return cpu_curr(cpu);
}

extern "C" bool task_curr(const struct task_struct *p)
{
	return READ_ONCE(cpu_curr(task_cpu(p))) == p;
}

extern "C" struct task_struct *cpu_curr_snapshot(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;
	raw_spin_lock_irqsave(&rq->__lock, flags);
	struct task_struct *t = rq->curr;
	raw_spin_unlock_irqrestore(&rq->__lock, flags);
	smp_mb();
	return t;
}

extern "C" bool single_task_running(void)
{
	return raw_cpu_ptr(&runqueues)->nr_running == 1;
}

extern "C" unsigned int nr_running(void)
{
	unsigned int sum = 0;
	unsigned int cpu;
	for_each_online_cpu(cpu)
		sum += READ_ONCE(cpu_rq(cpu)->nr_running);
	return sum;
}

extern "C" u64 nr_context_switches(void)
{
	u64 sum = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		sum += READ_ONCE(cpu_rq(cpu)->nr_switches);
	return sum;
}

extern "C" int nr_iowait_cpu(int cpu)
{
	return atomic_read(&cpu_rq(cpu)->nr_iowait);
}

extern "C" unsigned int nr_iowait(void)
{
	unsigned int sum = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		sum += (unsigned int)nr_iowait_cpu((int)cpu);
	return sum;
}

extern "C" u64 task_sched_runtime(struct task_struct *p)
{
	if (!READ_ONCE(p->on_cpu) || !task_on_rq_queued_raw(p))
		return READ_ONCE(p->se.sum_exec_runtime);
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	if (task_current(rq, p) && task_on_rq_queued_raw(p)) {
		update_rq_clock(rq);
		p->sched_class->update_curr(rq);
	}
	u64 ns = p->se.sum_exec_runtime;
	task_rq_unlock(rq, p, &rf);
	return ns;
}

// ---- priorities and weights ----
extern "C" void set_load_weight(struct task_struct *p, bool update_load)
{
	int prio = p->static_prio - MAX_RT_PRIO;
	if (task_has_idle_policy(p)) {
		p->se.load.weight = scale_load(WEIGHT_IDLEPRIO);
		p->se.load.inv_weight = WMULT_IDLEPRIO;
		return;
	}
	if (update_load && p->sched_class == &fair_sched_class) {
		reweight_task(p, prio);
		return;
	}
	p->se.load.weight = scale_load(sched_prio_to_weight[prio]);
	p->se.load.inv_weight = sched_prio_to_wmult[prio];
}

// A nice value without permission rules. A real-time or deadline task
// only stores it for when it returns to a fair policy; a task boosted by
// priority inheritance keeps its boosted priority.
extern "C" void set_user_nice(struct task_struct *p, long nice)
{
	struct rq_flags rf;

	if (task_nice(p) == nice || nice < MIN_NICE || nice > MAX_NICE)
		return;
	struct rq *rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);
	if (rt_policy(p->policy) || dl_policy(p->policy)) {
		p->static_prio = NICE_TO_PRIO(nice);
		task_rq_unlock(rq, p, &rf);
		return;
	}
	bool queued = task_on_rq_queued_raw(p), running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, DEQ_SAVE | DEQ_NOCLOCK);
	if (running)
		put_prev_task(rq, p);
	p->static_prio = NICE_TO_PRIO(nice);
	set_load_weight(p, true);
	int old_prio = p->prio;
	p->normal_prio = p->static_prio;
	if (p->prio >= MAX_RT_PRIO)
		p->prio = p->normal_prio;
	if (queued)
		enqueue_task(rq, p, ENQ_RESTORE | ENQ_NOCLOCK);
	if (running)
		set_next_task(rq, p);
	p->sched_class->prio_changed(rq, p, old_prio);
	task_rq_unlock(rq, p, &rf);
}

// ---- the schedule loop ----
// Interrupt state of the task switching out on this CPU; read by a new
// task's first return (schedule_tail). Written with the rq lock held.
static DEFINE_PER_CPU(unsigned long, sched_switch_irqflags);
static void fire_sched_in_preempt_notifiers(struct task_struct *curr);
static void fire_sched_out_preempt_notifiers(struct task_struct *curr, struct task_struct *next);

enum { SM_NONE = 0, SM_PREEMPT = 1 };

extern "C" void __schedule_bug(struct task_struct *prev)
{
	if (oops_in_progress)
		return;
	printk(KERN_ERR "BUG: scheduling while atomic: %s/%d/0x%08x\n", prev->comm, task_pid_nr(prev),
	       preempt_count());
	if (panic_on_warn)
		panic("scheduling while atomic");
	dump_stack();
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
}

static inline void schedule_debug(struct task_struct *prev)
{
	if (prev->stack && READ_ONCE(*end_of_stack(prev)) != STACK_END_MAGIC)
		panic("corrupted stack end detected inside scheduler\n");
	if (unlikely(preempt_count() != 1)) {
		__schedule_bug(prev);
		preempt_count_set_keep_resched(1);
	}
	this_rq()->sched_count++;
}

static inline bool signal_pending_for_state(unsigned int state, struct task_struct *p)
{
	if (!(state & (TS_INTERRUPTIBLE | TS_WAKEKILL)))
		return false;
	unsigned long flags = READ_ONCE(p->thread_info.flags);
	if (!(flags & ((1UL << TF_SIGPENDING) | (1UL << TF_NOTIFY_SIGNAL))))
		return false;
	return (state & TS_INTERRUPTIBLE) || signal_pending_state((long)state, p);
}

static struct task_struct *__pick_next_task(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	const struct sched_class *klass;
	struct task_struct *p;

	if (likely(!sched_class_above(prev->sched_class, &fair_sched_class) &&
		   rq->nr_running == rq->cfs.h_nr_running)) {
		p = pick_next_task_fair(rq, prev, rf);
		if (unlikely(p == RETRY_TASK))
			goto restart;
		if (!p) {
			put_prev_task(rq, prev);
			p = idle_sched_class.pick_next_task(rq);
		}
		return p;
	}
restart:
	for_class_range(klass, prev->sched_class, &idle_sched_class)
	{
		if (klass->balance(rq, prev, rf))
			break;
	}
	WARN_ON_ONCE(rq->curr != prev);
	put_prev_task(rq, prev);
	for_each_class(klass)
	{
		p = klass->pick_next_task(rq);
		if (p)
			return p;
	}
	BUG();
}

static void prepare_task_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next)
{
	u64 now = rq->clock;
	if (prev != rq->idle) {
		rq->rq_cpu_time += now - prev->sched_info.last_arrival;
		if (READ_ONCE(prev->__state) == TS_RUNNING && !prev->sched_info.last_queued)
			prev->sched_info.last_queued = now;
	}
	if (next != rq->idle) {
		if (next->sched_info.last_queued) {
			u64 delta = now - next->sched_info.last_queued;
			next->sched_info.pcount++;
			next->sched_info.run_delay += delta;
			rq->rq_sched_info.run_delay += delta;
			rq->rq_sched_info.pcount++;
			next->sched_info.last_queued = 0;
		}
		next->sched_info.last_arrival = now;
	}
	rseq_preempt(prev);
	// A kernel thread without an address space keeps the copy of the
	// one it borrows.
	if (next->mm)
		membarrier_switch_mm(rq, prev->active_mm, next->mm);
	fire_sched_out_preempt_notifiers(prev, next);
	WRITE_ONCE(next->on_cpu, 1);
}

static struct rq *finish_task_switch(struct task_struct *prev)
{
	struct rq *rq = this_rq();

	if (WARN_ONCE(preempt_count() != 2, "corrupted preempt_count: %s/%d/0x%x\n", current->comm,
		      task_pid_nr(current), preempt_count()))
		preempt_count_set_keep_resched(2);
	// Read before on_cpu is cleared: afterwards a waker may run prev
	// elsewhere and it could race towards TS_DEAD.
	unsigned int prev_state = READ_ONCE(prev->__state);
	struct mm_struct *mm = rq->prev_mm;

	rq->prev_mm = nullptr;
	smp_store_release(&prev->on_cpu, 0);

	run_balance_callbacks(rq);
	raw_spin_rq_unlock(rq);
	// Interrupts come back with the state the switching task saved (see
	// sched_switch_irqflags).
	fire_sched_in_preempt_notifiers(current);
	// The lazy reference a kernel thread held on the address space it
	// borrowed, now that this CPU runs on next's page tables.
	if (mm)
		mmdrop(mm);

	if (unlikely(prev_state == TS_DEAD)) {
		if (prev->sched_class->task_dead)
			prev->sched_class->task_dead(prev);
		put_task_stack(prev);
		put_task_struct_rcu_user(prev);
	}
	return rq;
}

static struct rq *context_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next,
				 struct rq_flags *rf)
{
	prepare_task_switch(rq, prev, next);
	// Kernel threads (no mm) run on the page tables the CPU already has
	// (lazy TLB) and hold an object reference on that address space in
	// active_mm; user tasks load their own. A reference a kernel thread
	// held is dropped in finish_task_switch, after the switch.
	if (!next->mm) {
		struct mm_struct *lazy = prev->active_mm ? prev->active_mm : &init_mm;

		enter_lazy_tlb(lazy, next);
		next->active_mm = lazy;
		if (prev->mm || !prev->active_mm)
			mmgrab(lazy);
		else
			prev->active_mm = nullptr;
	} else {
		switch_mm_irqs_off(prev->active_mm, next->mm, next);
		if (!prev->mm) {
			rq->prev_mm = prev->active_mm;
			prev->active_mm = nullptr;
		}
	}
	rq->clock_update_flags &= ~(RQCF_ACT_SKIP | RQCF_SKIP_WANTED);
	rq_unpin_lock(rq, rf);
	prev = __switch_to_asm(prev, next);
	barrier();
	return finish_task_switch(prev);
}

static void __schedule(unsigned int sched_mode)
{
	int cpu = (int)smp_processor_id();
	struct rq *rq = cpu_rq(cpu);
	struct task_struct *prev = rq->curr;
	struct rq_flags rf;

	schedule_debug(prev);
	if (sched_feat(HRTICK) || sched_feat(HRTICK_DL)) {
		if (hrtimer_active(&rq->hrtick_timer))
			hrtimer_cancel(&rq->hrtick_timer);
	}

	// Temporary: interrupts stay off through boot until the interrupt
	// controllers are set up, so the schedule keeps its caller's interrupt
	// state instead of enabling them at its end; callers that may sleep
	// have them on once the interrupt set-up turns them on.
	unsigned long irqflags;
	local_irq_save(irqflags);
	rcu_note_context_switch(sched_mode == SM_PREEMPT);

	rq_lock(rq, &rf);
	// Pairs with the barrier after the waker took pi_lock.
	smp_mb();
	rq->clock_update_flags <<= 1;
	update_rq_clock(rq);

	unsigned long *switch_count = &prev->nivcsw;
	unsigned int prev_state = READ_ONCE(prev->__state);
	if (sched_mode != SM_PREEMPT && prev_state) {
		if (signal_pending_for_state(prev_state, prev)) {
			WRITE_ONCE(prev->__state, TS_RUNNING);
		} else {
			prev->sched_contributes_to_load = (prev_state & TS_UNINTERRUPTIBLE) &&
							  !(prev_state & TS_NOLOAD) && !(prev_state & TS_FROZEN);
			if (prev->sched_contributes_to_load)
				rq->nr_uninterruptible++;
			deactivate_task(rq, prev, DEQ_SLEEP | DEQ_NOCLOCK);
			if (prev->in_iowait)
				atomic_inc(&rq->nr_iowait);
		}
		switch_count = &prev->nvcsw;
	}
	migrate_disable_switch(rq, prev);

	struct task_struct *next = __pick_next_task(rq, prev, &rf);
	clear_tsk_thread_flag_bit(prev, TF_NEED_RESCHED);
	preempt_clear_need_resched_bit();
	rq->last_seen_need_resched_ns = 0;

	if (likely(prev != next)) {
		rq->nr_switches++;
		rcu_assign_pointer(rq->curr, next);
		++*switch_count;
		__this_cpu_write(sched_switch_irqflags, irqflags);
		context_switch(rq, prev, next, &rf);
		// Running as prev again: its own saved state.
		local_irq_restore(irqflags);
	} else {
		rq->clock_update_flags &= ~(RQCF_ACT_SKIP | RQCF_SKIP_WANTED);
		rq_unpin_lock(rq, &rf);
		run_balance_callbacks(rq);
		raw_spin_rq_unlock(rq);
		local_irq_restore(irqflags);
	}
}

static void sched_preempt_enable_no_resched(void)
{
	barrier();
	preempt_count_sub(1);
}

static void sched_submit_work(struct task_struct *tsk)
{
	unsigned int state = READ_ONCE(tsk->__state);
	if (!state)
		return;
	if (tsk->flags & PFL_WQ_WORKER)
		wq_worker_sleeping(tsk);
	WARN_ONCE(state & TASK_RTLOCK_WAIT, "current->__state & TASK_RTLOCK_WAIT");
	// Block-layer plugs: flushed here once the block layer exists.
}

static void sched_update_worker(struct task_struct *tsk)
{
	if (tsk->flags & PFL_WQ_WORKER)
		wq_worker_running(tsk);
}

extern "C" void schedule(void)
{
	struct task_struct *tsk = current;
	sched_submit_work(tsk);
	do {
		preempt_disable();
		__schedule(SM_NONE);
		sched_preempt_enable_no_resched();
	} while (need_resched());
	sched_update_worker(tsk);
}

extern "C" void schedule_idle(void)
{
	WARN_ON_ONCE(READ_ONCE(current->__state));
	do {
		__schedule(SM_NONE);
	} while (need_resched());
}

extern "C" void schedule_preempt_disabled(void)
{
	sched_preempt_enable_no_resched();
	schedule();
	preempt_disable();
}

extern "C" void schedule_tail(struct task_struct *prev)
{
	// A switch made outside __schedule (the architecture's own switch
	// test) leaves no run-queue state to finish: rq->curr is then not the
	// task that arrived here.
	if (unlikely(this_rq()->curr != current))
		return;
	// A new task starts with the interrupt state of the task it replaced.
	unsigned long irqflags = __this_cpu_read(sched_switch_irqflags);
	finish_task_switch(prev);
	local_irq_restore(irqflags);
	preempt_enable();
	// Child TID store and signal-pending recalculation: done by the task
	// creation service on its return path.
}

// ---- preemption ----
extern "C" {
int preempt_dynamic_mode = -1;  // preempt_dynamic_undefined
}
enum { preempt_dynamic_undefined = -1, preempt_dynamic_none, preempt_dynamic_voluntary, preempt_dynamic_full };

// The per-model call sites. The static-call patcher does not exist yet, so
// each site is a pointer the callers go through (or a flag where the site
// is a direct call in a header); sched_dynamic_update rewrites them.
static int (*sc_cond_resched)(void);
static int (*sc_might_resched)(void);
static bool sc_preempt_schedule = true;
static bool sc_preempt_schedule_notrace = true;
static bool sc_irqentry_exit_cond_resched = true;

static void preempt_schedule_common(void)
{
	do {
		preempt_count_add(1);
		__schedule(SM_PREEMPT);
		sched_preempt_enable_no_resched();
	} while (need_resched());
}

extern "C" void preempt_schedule(void)
{
	if (likely(preempt_count_raw() != 0))
		return;
	if (!READ_ONCE(sc_preempt_schedule) || irqs_disabled())
		return;
	preempt_schedule_common();
}

extern "C" void preempt_schedule_notrace(void)
{
	if (likely(preempt_count_raw() != 0))
		return;
	if (!READ_ONCE(sc_preempt_schedule_notrace) || irqs_disabled())
		return;
	preempt_schedule_common();
}

extern "C" void preempt_schedule_irq(void)
{
	BUG_ON(preempt_count() || !irqs_disabled());
	if (!READ_ONCE(sc_irqentry_exit_cond_resched))
		return;
	do {
		preempt_count_add(1);
		local_irq_enable();
		__schedule(SM_PREEMPT);
		local_irq_disable();
		sched_preempt_enable_no_resched();
	} while (need_resched());
}

extern "C" int __cond_resched(void)
{
	if (preempt_count_raw() == 0 && !irqs_disabled()) {
		preempt_schedule_common();
		return 1;
	}
	return 0;
}

extern "C" int cond_resched(void)
{
	int (*fn)(void) = READ_ONCE(sc_cond_resched);
	return fn ? fn() : 0;
}

extern "C" void might_resched(void)
{
	int (*fn)(void) = READ_ONCE(sc_might_resched);
	if (fn)
		fn();
}

extern "C" int __cond_resched_lock(spinlock_t *lock)
{
	bool resched = preempt_count_raw() == 1;
	if (spin_is_contended(lock) || resched) {
		spin_unlock(lock);
		if (!cond_resched())
			cpu_relax();
		spin_lock(lock);
		return 1;
	}
	return 0;
}

extern "C" int __cond_resched_rwlock_read(rwlock_t *lock)
{
	bool resched = preempt_count_raw() == 1;
	if (rwlock_is_contended(lock) || resched) {
		read_unlock(lock);
		if (!cond_resched())
			cpu_relax();
		read_lock(lock);
		return 1;
	}
	return 0;
}

extern "C" int __cond_resched_rwlock_write(rwlock_t *lock)
{
	bool resched = preempt_count_raw() == 1;
	if (rwlock_is_contended(lock) || resched) {
		write_unlock(lock);
		if (!cond_resched())
			cpu_relax();
		write_lock(lock);
		return 1;
	}
	return 0;
}

static int cond_resched_ret0(void)
{
	return 0;
}

static bool preempt_model_check(int mode)
{
	WARN_ON_ONCE(preempt_dynamic_mode == preempt_dynamic_undefined);
	return preempt_dynamic_mode == mode;
}
extern "C" bool preempt_model_none(void)
{
	return preempt_model_check(preempt_dynamic_none);
}
extern "C" bool preempt_model_voluntary(void)
{
	return preempt_model_check(preempt_dynamic_voluntary);
}
extern "C" bool preempt_model_full(void)
{
	return preempt_model_check(preempt_dynamic_full);
}

extern "C" int sched_dynamic_mode(const char *str)
{
	if (!strcmp(str, "none"))
		return preempt_dynamic_none;
	if (!strcmp(str, "voluntary"))
		return preempt_dynamic_voluntary;
	if (!strcmp(str, "full"))
		return preempt_dynamic_full;
	return -EINVAL;
}

extern "C" void sched_dynamic_update(int mode)
{
	WRITE_ONCE(sc_cond_resched, __cond_resched);
	WRITE_ONCE(sc_might_resched, __cond_resched);
	WRITE_ONCE(sc_preempt_schedule, true);
	WRITE_ONCE(sc_preempt_schedule_notrace, true);
	WRITE_ONCE(sc_irqentry_exit_cond_resched, true);
	switch (mode) {
	case preempt_dynamic_none:
		WRITE_ONCE(sc_might_resched, cond_resched_ret0);
		WRITE_ONCE(sc_preempt_schedule, false);
		WRITE_ONCE(sc_preempt_schedule_notrace, false);
		WRITE_ONCE(sc_irqentry_exit_cond_resched, false);
		pr_info("Dynamic Preempt: none\n");
		break;
	case preempt_dynamic_voluntary:
		WRITE_ONCE(sc_preempt_schedule, false);
		WRITE_ONCE(sc_preempt_schedule_notrace, false);
		WRITE_ONCE(sc_irqentry_exit_cond_resched, false);
		pr_info("Dynamic Preempt: voluntary\n");
		break;
	case preempt_dynamic_full:
		WRITE_ONCE(sc_cond_resched, cond_resched_ret0);
		WRITE_ONCE(sc_might_resched, cond_resched_ret0);
		pr_info("Dynamic Preempt: full\n");
		break;
	}
	preempt_dynamic_mode = mode;
}

static int __init setup_preempt_mode(char *str)
{
	int mode = sched_dynamic_mode(str);
	if (mode < 0) {
		pr_warn("Dynamic Preempt: unsupported mode: %s\n", str);
		return 0;
	}
	sched_dynamic_update(mode);
	return 1;
}
__setup("preempt=", setup_preempt_mode);

// ---- preemption notifiers ----
extern "C" {
struct static_key preempt_notifier_key;
}

extern "C" void preempt_notifier_inc(void)
{
	atomic_inc(&preempt_notifier_key.enabled);
}

extern "C" void preempt_notifier_dec(void)
{
	atomic_dec(&preempt_notifier_key.enabled);
}

extern "C" void preempt_notifier_register(struct preempt_notifier *notifier)
{
	if (!static_key_count(&preempt_notifier_key))
		WARN(1, "registering preempt_notifier while notifiers disabled\n");
	hlist_add_head(&notifier->link, &current->preempt_notifiers);
}

extern "C" void preempt_notifier_unregister(struct preempt_notifier *notifier)
{
	hlist_del(&notifier->link);
}

static void fire_sched_in_preempt_notifiers(struct task_struct *curr)
{
	if (!static_key_count(&preempt_notifier_key))
		return;
	struct hlist_node *n;
	for (n = curr->preempt_notifiers.first; n; n = n->next) {
		struct preempt_notifier *pn = container_of(n, struct preempt_notifier, link);
		pn->ops->sched_in(pn, (int)smp_processor_id());
	}
}

static void fire_sched_out_preempt_notifiers(struct task_struct *curr, struct task_struct *next)
{
	if (!static_key_count(&preempt_notifier_key))
		return;
	struct hlist_node *n;
	for (n = curr->preempt_notifiers.first; n; n = n->next) {
		struct preempt_notifier *pn = container_of(n, struct preempt_notifier, link);
		pn->ops->sched_out(pn, next);
	}
}

// ---- yielding, I/O waits, death ----
static void do_sched_yield(void)
{
	struct rq_flags rf;
	struct rq *rq = this_rq();
	rq_lock_irqsave(rq, &rf);
	rq->yld_count++;
	current->sched_class->yield_task(rq);
	preempt_disable();
	rq_unlock_irqrestore(rq, &rf);
	sched_preempt_enable_no_resched();
	schedule();
}

extern "C" void yield(void)
{
	set_current_state(TS_RUNNING);
	do_sched_yield();
}

extern "C" long __do_sys_sched_yield(void)
{
	do_sched_yield();
	return 0;
}

extern "C" int yield_to(struct task_struct *p, bool preempt)
{
	struct task_struct *curr = current;
	struct rq *rq, *p_rq;
	unsigned long flags;
	int yielded = 0;

	local_irq_save(flags);
	rq = this_rq();
again:
	p_rq = task_rq(p);
	if (rq->nr_running == 1 && p_rq->nr_running == 1) {
		yielded = -ESRCH;
		goto out_irq;
	}
	double_rq_lock(rq, p_rq);
	if (task_rq(p) != p_rq) {
		double_rq_unlock(rq, p_rq);
		goto again;
	}
	if (!curr->sched_class->yield_to_task || curr->sched_class != p->sched_class || task_on_cpu_raw(p) ||
	    READ_ONCE(p->__state) != TS_RUNNING)
		goto out_unlock;
	yielded = curr->sched_class->yield_to_task(rq, p);
	if (yielded) {
		rq->yld_count++;
		if (preempt && rq != p_rq)
			resched_curr(p_rq);
	}
out_unlock:
	double_rq_unlock(rq, p_rq);
out_irq:
	local_irq_restore(flags);
	if (yielded > 0)
		schedule();
	return yielded;
}

extern "C" int io_schedule_prepare(void)
{
	int old = current->in_iowait;
	current->in_iowait = 1;
	// Block-layer plugs: flushed here once the block layer exists.
	return old;
}

extern "C" void io_schedule_finish(int token)
{
	current->in_iowait = token;
}

extern "C" void io_schedule(void)
{
	int token = io_schedule_prepare();
	schedule();
	io_schedule_finish(token);
}

extern "C" long io_schedule_timeout(long timeout)
{
	int token = io_schedule_prepare();
	long ret = schedule_timeout(timeout);
	io_schedule_finish(token);
	return ret;
}

extern "C" __noreturn void do_task_dead(void)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&current->pi_lock, flags);
	WRITE_ONCE(current->__state, TS_DEAD);
	raw_spin_unlock_irqrestore(&current->pi_lock, flags);
	current->flags |= PFL_NOFREEZE;
	__schedule(SM_NONE);
	BUG();
	for (;;)
		cpu_relax();
}

// ---- wake-ups ----
static int select_task_rq(struct task_struct *p, int cpu, int wake_flags)
{
	if (p->nr_cpus_allowed > 1 && !p->migration_disabled)
		cpu = p->sched_class->select_task_rq(p, cpu, wake_flags);
	else
		cpu = (int)cpumask_any(p->cpus_ptr);
	if (unlikely(!is_cpu_allowed(p, cpu)))
		cpu = select_fallback_rq((int)task_cpu(p), p);
	return cpu;
}

static void ttwu_do_wakeup(struct rq *rq, struct task_struct *p, int wake_flags, struct rq_flags *rf)
{
	check_preempt_curr(rq, p, wake_flags);
	WRITE_ONCE(p->__state, TS_RUNNING);
	if (p->sched_class->task_woken) {
		rq_unpin_lock(rq, rf);
		p->sched_class->task_woken(rq, p);
		rq_repin_lock(rq, rf);
	}
	if (rq->idle_stamp) {
		u64 delta = rq_clock(rq) - rq->idle_stamp;
		u64 max = 2 * rq->max_idle_balance_cost;
		s64 diff = (s64)delta - (s64)rq->avg_idle;
		rq->avg_idle = (u64)((s64)rq->avg_idle + diff / 8);
		if (rq->avg_idle > max)
			rq->avg_idle = max;
		rq->wake_stamp = jiffies;
		rq->wake_avg_idle = rq->avg_idle / 2;
		rq->idle_stamp = 0;
	}
}

static void ttwu_do_activate(struct rq *rq, struct task_struct *p, int wake_flags, struct rq_flags *rf)
{
	int en_flags = ENQ_WAKEUP | ENQ_NOCLOCK;
	if (p->sched_contributes_to_load)
		rq->nr_uninterruptible--;
	if (wake_flags & WKF_MIGRATED) {
		en_flags |= ENQ_MIGRATED;
	} else if (p->in_iowait) {
		atomic_dec(&task_rq(p)->nr_iowait);
	}
	activate_task(rq, p, en_flags);
	ttwu_do_wakeup(rq, p, wake_flags, rf);
}

static int ttwu_runnable(struct task_struct *p, int wake_flags)
{
	struct rq_flags rf;
	int ret = 0;
	struct rq *rq = __task_rq_lock(p, &rf);
	if (task_on_rq_queued_raw(p)) {
		update_rq_clock(rq);
		ttwu_do_wakeup(rq, p, wake_flags, &rf);
		ret = 1;
	}
	__task_rq_unlock(rq, &rf);
	return ret;
}

extern "C" void sched_ttwu_pending(void *arg)
{
	struct llist_node *llist = (struct llist_node *)arg;
	struct rq *rq = this_rq();
	struct rq_flags rf;
	if (!llist)
		return;
	WRITE_ONCE(rq->ttwu_pending, 0);
	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	struct llist_node *node = llist, *next;
	for (; node; node = next) {
		next = node->next;
		struct task_struct *p = container_of(node, struct task_struct, wake_entry.llist);
		if (WARN_ON_ONCE(p->on_cpu))
			while (smp_load_acquire(&p->on_cpu))
				cpu_relax();
		if (WARN_ON_ONCE(task_cpu(p) != (unsigned int)rq->cpu))
			set_task_cpu(p, (unsigned int)rq->cpu);
		ttwu_do_activate(rq, p, p->sched_remote_wakeup ? WKF_MIGRATED : 0, &rf);
	}
	rq_unlock_irqrestore(rq, &rf);
}

extern "C" void send_call_function_single_ipi(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	if (!set_nr_if_polling(rq->idle))
		arch_send_call_function_single_ipi(cpu);
}

static bool ttwu_queue_cond(struct task_struct *p, int cpu)
{
	if (!cpu_active(cpu))
		return false;
	if (!cpumask_test_cpu(cpu, p->cpus_ptr))
		return false;
	if (!cpus_share_cache((int)smp_processor_id(), cpu))
		return true;
	if (cpu == (int)smp_processor_id())
		return false;
	return !READ_ONCE(cpu_rq(cpu)->nr_running);
}

static bool ttwu_queue_wakelist(struct task_struct *p, int cpu, int wake_flags)
{
	if (!sched_feat(TTWU_QUEUE) || !ttwu_queue_cond(p, cpu))
		return false;
	sched_clock_cpu(cpu);
	p->sched_remote_wakeup = !!(wake_flags & WKF_MIGRATED);
	WRITE_ONCE(cpu_rq(cpu)->ttwu_pending, 1);
	__smp_call_single_queue(cpu, &p->wake_entry.llist);
	return true;
}

static void ttwu_queue(struct task_struct *p, int cpu, int wake_flags)
{
	if (ttwu_queue_wakelist(p, cpu, wake_flags))
		return;
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	ttwu_do_activate(rq, p, wake_flags, &rf);
	rq_unlock(rq, &rf);
}

static void ttwu_stat(struct task_struct *p, int cpu, int wake_flags)
{
	(void)wake_flags;
	struct rq *rq = this_rq();
	if (cpu == rq->cpu)
		rq->ttwu_local++;
	rq->ttwu_count++;
	(void)p;
}

extern "C" int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
{
	unsigned long flags;
	int cpu, success = 0;

	preempt_disable();
	if (p == current) {
		if (!(READ_ONCE(p->__state) & state))
			goto out;
		success = 1;
		WRITE_ONCE(p->__state, TS_RUNNING);
		goto out;
	}

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	smp_mb();
	if (!(READ_ONCE(p->__state) & state))
		goto unlock;
	success = 1;

	smp_rmb();
	if (READ_ONCE(p->on_rq) && ttwu_runnable(p, wake_flags))
		goto unlock;

	// The control dependency on on_rq == 0, then acquire: the sleeper's
	// dequeue is complete and it no longer reads its own state.
	smp_rmb();
	WRITE_ONCE(p->__state, TS_WAKING);

	if (smp_load_acquire(&p->on_cpu) && ttwu_queue_wakelist(p, (int)task_cpu(p), wake_flags))
		goto unlock;
	while (smp_load_acquire(&p->on_cpu))
		cpu_relax();

	cpu = select_task_rq(p, p->wake_cpu, wake_flags | WKF_TTWU);
	if ((unsigned int)cpu != task_cpu(p)) {
		if (p->in_iowait)
			atomic_dec(&task_rq(p)->nr_iowait);
		wake_flags |= WKF_MIGRATED;
		set_task_cpu(p, (unsigned int)cpu);
	}
	ttwu_queue(p, cpu, wake_flags);
unlock:
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
out:
	if (success)
		ttwu_stat(p, (int)task_cpu(p), wake_flags);
	preempt_enable();
	return success;
}

extern "C" int wake_up_process(struct task_struct *p)
{
	return try_to_wake_up(p, TS_NORMAL, 0);
}

extern "C" int wake_up_state(struct task_struct *p, unsigned int state)
{
	return try_to_wake_up(p, state, 0);
}

extern "C" int default_wake_function(struct wait_queue_entry *curr, unsigned int mode, int wake_flags, void *key)
{
	(void)key;
	WARN_ON_ONCE(wake_flags & ~WKF_SYNC);
	return try_to_wake_up((struct task_struct *)curr->priv, mode, wake_flags);
}

extern "C" void wake_up_if_idle(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;
	rcu_read_lock();
	if (!(READ_ONCE(rq->curr)->flags & PFL_IDLE))
		goto out;
	rq_lock_irqsave(rq, &rf);
	if (rq->curr->flags & PFL_IDLE)
		resched_curr(rq);
	rq_unlock_irqrestore(rq, &rf);
out:
	rcu_read_unlock();
}

// ---- wake queues ----
static bool __wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	struct wake_q_node *node = &task->wake_q;
	struct wake_q_node *expected = nullptr;
	smp_mb();
	if (!__atomic_compare_exchange_n(&node->next, &expected, WAKE_Q_TAIL, false, __ATOMIC_RELAXED,
					 __ATOMIC_RELAXED))
		return false;
	*head->lastp = node;
	head->lastp = &node->next;
	return true;
}

extern "C" void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	if (__wake_q_add(head, task))
		get_task_struct(task);
}

extern "C" void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task)
{
	if (!__wake_q_add(head, task))
		put_task_struct(task);
}

extern "C" void wake_up_q(struct wake_q_head *head)
{
	struct wake_q_node *node = head->first;
	while (node != WAKE_Q_TAIL) {
		struct task_struct *task = container_of(node, struct task_struct, wake_q);
		node = node->next;
		WRITE_ONCE(task->wake_q.next, nullptr);
		wake_up_process(task);
		put_task_struct(task);
	}
}

// ---- pinned calls and waiting for a task to leave its CPU ----
extern "C" int task_call_func(struct task_struct *p, int (*func)(struct task_struct *t, void *arg), void *arg)
{
	struct rq *rq = nullptr;
	struct rq_flags rf;
	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	unsigned int state = READ_ONCE(p->__state);
	smp_rmb();
	if (state == TS_RUNNING || state == TS_WAKING || READ_ONCE(p->on_rq)) {
		rq = __task_rq_lock(p, &rf);
	} else {
		smp_rmb();
		while (smp_load_acquire(&p->on_cpu))
			cpu_relax();
	}
	int ret = func(p, arg);
	if (rq)
		__task_rq_unlock(rq, &rf);
	raw_spin_unlock_irqrestore(&p->pi_lock, rf.flags);
	return ret;
}

extern "C" unsigned long wait_task_inactive(struct task_struct *p, unsigned int match_state)
{
	for (;;) {
		while (READ_ONCE(p->on_cpu)) {
			if (!(READ_ONCE(p->__state) & match_state))
				return 0;
			cpu_relax();
		}
		struct rq_flags rf;
		struct rq *rq = task_rq_lock(p, &rf);
		int running = p->on_cpu;
		int queued = task_on_rq_queued_raw(p);
		unsigned long ncsw = 0;
		if (READ_ONCE(p->__state) & match_state)
			ncsw = p->nvcsw | LONG_MIN;
		task_rq_unlock(rq, p, &rf);
		if (unlikely(!ncsw))
			return 0;
		if (unlikely(running)) {
			cpu_relax();
			continue;
		}
		if (unlikely(queued)) {
			set_current_state(TS_UNINTERRUPTIBLE);
			schedule_hrtimeout_one_tick();
			continue;
		}
		return ncsw;
	}
}

// ---- new tasks ----
extern "C" void __sched_fork(unsigned long clone_flags, struct task_struct *p)
{
	(void)clone_flags;
	p->on_rq = 0;
	p->se.on_rq = 0;
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.prev_sum_exec_runtime = 0;
	p->se.nr_migrations = 0;
	p->se.vruntime = 0;
	INIT_LIST_HEAD(&p->se.group_node);
	p->se.cfs_rq = nullptr;
	INIT_LIST_HEAD(&p->rt.run_list);
	p->rt.timeout = 0;
	p->rt.watchdog_stamp = 0;
	p->rt.time_slice = (unsigned int)sched_rr_timeslice;
	p->rt.on_rq = 0;
	p->rt.on_list = 0;
	p->rt.back = nullptr;
	RB_CLEAR_NODE(&p->dl.rb_node);
	init_dl_task_timer(&p->dl);
	init_dl_inactive_task_timer(&p->dl);
	__dl_clear_params(p);
	plist_node_init(&p->pushable_tasks, MAX_PRIO);
	RB_CLEAR_NODE(&p->pushable_dl_tasks);
	p->migration_pending = nullptr;
	p->preempt_notifiers.first = nullptr;
	p->wake_entry.u_flags = CSD_TYPE_TTWU;
	// The copied task pointed at its parent's mask.
	if (!p->migration_disabled)
		p->cpus_ptr = (const struct cpumask *)&p->cpus_mask;
}

extern "C" int sched_fork(unsigned long clone_flags, struct task_struct *p)
{
	__sched_fork(clone_flags, p);
	p->__state = TS_NEW;
	p->prio = current->normal_prio;

	if (unlikely(p->sched_reset_on_fork)) {
		if (dl_policy((int)p->policy) || rt_policy((int)p->policy)) {
			p->policy = SCHED_NORMAL;
			p->static_prio = NICE_TO_PRIO(0);
			p->rt_priority = 0;
			p->timer_slack_ns = p->default_timer_slack_ns;
		} else if (PRIO_TO_NICE(p->static_prio) < 0) {
			p->static_prio = NICE_TO_PRIO(0);
		}
		p->prio = p->normal_prio = p->static_prio;
		set_load_weight(p, false);
		p->sched_reset_on_fork = 0;
	}
	if (p->prio < 0)
		return -EAGAIN;
	p->sched_class = rt_prio(p->prio) ? &rt_sched_class : &fair_sched_class;
	init_entity_runnable_average(&p->se);
	memset(&p->sched_info, 0, sizeof(p->sched_info));
	p->on_cpu = 0;
	return 0;
}

extern "C" void sched_cgroup_fork(struct task_struct *p, struct kernel_clone_args *kargs)
{
	(void)kargs;
	unsigned long flags;
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	// Task groups: every task belongs to the root group until the cpu
	// controller exists.
	p->sched_task_group = nullptr;
	place_task_on_cpu(p, smp_processor_id());
	if (p->sched_class->task_fork)
		p->sched_class->task_fork(p);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

extern "C" void sched_post_fork(struct task_struct *p)
{
	(void)p;
}

extern "C" void wake_up_new_task(struct task_struct *p)
{
	struct rq_flags rf;
	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	WRITE_ONCE(p->__state, TS_RUNNING);
	p->recent_used_cpu = (int)task_cpu(p);
	place_task_on_cpu(p, (unsigned int)select_task_rq(p, (int)task_cpu(p), WKF_FORK));
	struct rq *rq = __task_rq_lock(p, &rf);
	update_rq_clock(rq);
	post_init_entity_util_avg(p);
	activate_task(rq, p, ENQ_NOCLOCK);
	check_preempt_curr(rq, p, WKF_FORK);
	if (p->sched_class->task_woken) {
		rq_unpin_lock(rq, &rf);
		p->sched_class->task_woken(rq, p);
		rq_repin_lock(rq, &rf);
	}
	task_rq_unlock(rq, p, &rf);
}

// ---- the tick ----
extern "C" void scheduler_tick(void)
{
	int cpu = (int)smp_processor_id();
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	sched_clock_tick();
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	struct task_struct *curr = rq->curr;
	curr->sched_class->task_tick(rq, curr, 0);
	calc_global_load_tick(rq);
	rq_unlock(rq, &rf);
	// Performance events: their tick comes with them.
	rq->idle_balance = (unsigned int)idle_cpu(cpu);
	trigger_load_balance(rq);
}

// ---- idle tasks and start-up ----
extern "C" void init_idle(struct task_struct *idle, int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	__sched_fork(0, idle);
	raw_spin_lock_irqsave(&idle->pi_lock, flags);
	raw_spin_rq_lock(rq);
	idle->__state = TS_RUNNING;
	idle->se.exec_start = sched_clock();
	idle->flags |= PFL_KTHREAD | PFL_NO_SETAFFINITY;
	cpumask_copy((struct cpumask *)&idle->cpus_mask, cpumask_of(cpu));
	idle->cpus_ptr = (const struct cpumask *)&idle->cpus_mask;
	idle->nr_cpus_allowed = 1;
	rcu_read_lock();
	place_task_on_cpu(idle, (unsigned int)cpu);
	rcu_read_unlock();
	rq->idle = idle;
	rcu_assign_pointer(rq->curr, idle);
	idle->on_rq = ONRQ_QUEUED;
	idle->on_cpu = 1;
	raw_spin_rq_unlock(rq);
	raw_spin_unlock_irqrestore(&idle->pi_lock, flags);

	per_cpu(__preempt_count, cpu) = PREEMPT_NEED_RESCHED_BIT | 1;
	idle->sched_class = &idle_sched_class;
	snprintf(idle->comm, sizeof(idle->comm), "%s/%d", "swapper", cpu);
}

extern "C" void sched_init(void)
{
	BUG_ON(&idle_sched_class != &fair_sched_class + 1 || &fair_sched_class != &rt_sched_class + 1 ||
	       &rt_sched_class != &dl_sched_class + 1 || &dl_sched_class != &stop_sched_class + 1);

	wait_bit_init();
	// Task groups: the root task group is set up here by the cpu
	// controller once it exists.
	init_rt_bandwidth(&def_rt_bandwidth, global_rt_period(), global_rt_runtime());
	init_defrootdomain();
	unsigned int i;
	for_each_possible_cpu(i)
	{
		struct rq *rq = cpu_rq(i);
		raw_spin_lock_init(&rq->__lock);
		rq->nr_running = 0;
		rq->calc_load_active = 0;
		rq->calc_load_update = jiffies + LOAD_FREQ;
		init_cfs_rq(&rq->cfs);
		init_rt_rq(&rq->rt);
		init_dl_rq(&rq->dl);
		INIT_LIST_HEAD(&rq->leaf_cfs_rq_list);
		rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
		rq->cfs.rq = rq;
		rq->cpu = (int)i;
		rq->next_balance = jiffies;
		rq->online = 0;
		rq->idle_stamp = 0;
		rq->avg_idle = 2 * sysctl_sched_migration_cost;
		rq->wake_stamp = jiffies;
		rq->wake_avg_idle = rq->avg_idle;
		rq->max_idle_balance_cost = sysctl_sched_migration_cost;
		INIT_LIST_HEAD(&rq->cfs_tasks);
		rq->balance_callback = &balance_push_callback;
		rq->last_blocked_load_update_tick = jiffies;
		atomic_set(&rq->nohz_flags, 0);
		rq->rt.rt_runtime = def_rt_bandwidth.rt_runtime;
		rq->cpu_capacity = rq->cpu_capacity_orig = SCHED_CAPACITY_SCALE;
		rq->rd = nullptr;
		rq->push_busy = 0;
		rq_attach_root(rq, &def_root_domain);
		hrtimer_init(&rq->hrtick_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
		rq->hrtick_csd.func = __hrtick_start;
		rq->hrtick_csd.info = rq;
		rq->nohz_csd.func = nohz_csd_func;
		rq->nohz_csd.info = rq;
		rq->hrtick_timer.function = hrtick;
		atomic_set(&rq->nr_iowait, 0);
	}

	// The boot task's scheduling fields start zeroed: give it the normal
	// policy at nice 0 before it becomes the idle task.
	init_task.policy = SCHED_NORMAL;
	init_task.static_prio = init_task.prio = init_task.normal_prio = DEFAULT_PRIO;
	init_task.cpus_ptr = (const struct cpumask *)&init_task.cpus_mask;
	set_load_weight(&init_task, false);
	init_idle(current, (int)smp_processor_id());
	calc_load_update = jiffies + LOAD_FREQ;
	// CPU bring-up records the boot CPU's idle thread itself; take the
	// boot CPU out of push mode.
	balance_push_set((int)smp_processor_id(), false);
	init_sched_fair_class();
	init_sched_rt_class();
	init_sched_dl_class();

	if (preempt_dynamic_mode == preempt_dynamic_undefined) {
		preempt_dynamic_mode = preempt_dynamic_full;
		WRITE_ONCE(sc_cond_resched, cond_resched_ret0);
		WRITE_ONCE(sc_might_resched, cond_resched_ret0);
		pr_info("Dynamic Preempt: full\n");
	}
	scheduler_running = 1;
}

extern "C" {
bool sched_smp_initialized;
}

extern "C" void sched_init_smp(void)
{
	sched_balance_seed();
	cpus_read_lock();
	sched_init_domains(cpu_active_mask);
	cpus_read_unlock();
	update_max_interval();
	// The init thread leaves the boot CPU for every housekeeping CPU.
	if (set_cpus_allowed_ptr(current, housekeeping_cpumask(HK_TYPE_DOMAIN)) < 0)
		BUG();
	current->flags &= ~PFL_NO_SETAFFINITY;
	sched_init_granularity();
	sched_smp_initialized = true;
}
