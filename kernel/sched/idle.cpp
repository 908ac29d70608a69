// The idle loop of every CPU and the idle class, the lowest class, whose
// one task per CPU runs when nothing else can.
//
// Context: the idle task runs with preemption disabled on its own CPU.
// TF_POLLING is set while it loops and cleared around the halt, so that
// wakers know whether an interrupt is needed.
#include "sched.h"

#include <orvek/context_tracking.h>
#include <orvek/cpu.h>
#include <orvek/stackdump.h>
#include <orvek/tick.h>

extern "C" {
int cpu_idle_force_poll;  // > 0: every CPU polls instead of halting
}

extern "C" void cpu_idle_poll_ctrl(bool enable)
{
	if (enable) {
		++cpu_idle_force_poll;
	} else {
		--cpu_idle_force_poll;
		WARN_ON_ONCE(cpu_idle_force_poll < 0);
	}
}

static bool current_clr_polling_and_test(void)
{
	unsigned long *flags = &current->thread_info.flags;
	__atomic_fetch_and(flags, ~(1UL << TF_POLLING), __ATOMIC_SEQ_CST);
	return test_tsk_need_resched_raw(current);
}

static void current_set_polling(void)
{
	set_tsk_thread_flag_bit(current, TF_POLLING);
}

static void cpu_idle_poll(void)
{
	ct_idle_enter();
	local_irq_enable();
	while (!need_resched() && READ_ONCE(cpu_idle_force_poll) > 0)
		cpu_relax();
	ct_idle_exit();
}

extern "C" void default_idle_call(void)
{
	if (current_clr_polling_and_test()) {
		local_irq_enable();
		return;
	}
	ct_idle_enter();
	arch_cpu_idle();  // halts until an interrupt; returns with them on
	local_irq_disable();
	ct_idle_exit();
	local_irq_enable();
}

// Without a cpuidle driver (none exists yet) the tick decision is made
// here and the architecture's idle routine is entered directly.
static void cpuidle_idle_call(bool stop_tick)
{
	if (need_resched()) {
		local_irq_enable();
		return;
	}
	if (stop_tick || tick_nohz_tick_stopped())
		tick_nohz_idle_stop_tick();
	else
		tick_nohz_idle_retain_tick();
	default_idle_call();
	current_set_polling();
	if (WARN_ON_ONCE(irqs_disabled()))
		local_irq_enable();
}

extern "C" void do_idle(void)
{
	int cpu = (int)smp_processor_id();
	bool got_tick = false;

	nohz_run_idle_balance(cpu);
	current_set_polling();
	tick_nohz_idle_enter();
	// Temporary: until the interrupt set-up turns interrupts on during
	// boot, halting could never end and enabling them would let a stray
	// legacy interrupt in; the idle task polls with them off instead.
	if (irqs_disabled()) {
		while (!need_resched())
			cpu_relax();
	}
	while (!need_resched()) {
		smp_rmb();
		local_irq_disable();
		if (cpu_is_offline(cpu)) {
			cpuhp_report_idle_dead();
			arch_cpu_idle_dead();
		}
		arch_cpu_idle_enter();
		if (cpu_idle_force_poll > 0) {
			tick_nohz_idle_restart_tick();
			cpu_idle_poll();
		} else {
			cpuidle_idle_call(got_tick);
		}
		got_tick = tick_nohz_idle_got_tick();
		arch_cpu_idle_exit();
	}
	// A polling loop got no interrupt that would have folded need-resched
	// into the preemption counter.
	preempt_set_need_resched_bit();
	tick_nohz_idle_exit();
	// Clearing the flag is a full barrier: from here a waker interrupts.
	__atomic_fetch_and(&current->thread_info.flags, ~(1UL << TF_POLLING), __ATOMIC_SEQ_CST);
	flush_smp_call_function_queue();
	schedule_idle();
}

extern "C" __noreturn void cpu_startup_entry(int state)
{
	current->flags |= PFL_IDLE;
	arch_cpu_idle_prepare();
	cpuhp_online_idle(state);
	for (;;)
		do_idle();
}

extern "C" void arch_cpu_idle_prepare(void)
{
}

extern "C" void arch_cpu_idle_exit(void)
{
}

// ---- the idle class ----
static int select_task_rq_idle(struct task_struct *p, int cpu, int flags)
{
	(void)cpu;
	(void)flags;
	return (int)task_cpu(p);
}

static int balance_idle(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	(void)rq;
	(void)prev;
	(void)rf;
	WARN_ON_ONCE(1);
	return 1;
}

static void check_preempt_curr_idle(struct rq *rq, struct task_struct *p, int flags)
{
	(void)p;
	(void)flags;
	resched_curr(rq);
}

static void put_prev_task_idle(struct rq *rq, struct task_struct *prev)
{
	(void)rq;
	(void)prev;
}

#define PELT_MAX_UTIL_SUM ((u32)((LOAD_AVG_MAX - 1024) * 1024 - LOAD_AVG_MAX))

static void set_next_task_idle(struct rq *rq, struct task_struct *next, bool first)
{
	(void)next;
	(void)first;
	rq->sched_goidle++;
	u32 util_sum = rq->cfs.avg.util_sum + rq->avg_rt.util_sum + rq->avg_dl.util_sum;
	if (util_sum >= PELT_MAX_UTIL_SUM)
		rq->lost_idle_time += rq->clock_task - rq->clock_pelt;
	update_idle_pelt_clocks(rq);
}

static struct task_struct *pick_task_idle(struct rq *rq)
{
	return rq->idle;
}

static struct task_struct *pick_next_task_idle(struct rq *rq)
{
	struct task_struct *next = rq->idle;
	set_next_task_idle(rq, next, true);
	return next;
}

static void dequeue_task_idle(struct rq *rq, struct task_struct *p, int flags)
{
	(void)p;
	(void)flags;
	raw_spin_rq_unlock(rq);
	local_irq_enable();
	printk(KERN_ERR "bad: scheduling from the idle thread!\n");
	dump_stack();
	local_irq_disable();
	raw_spin_rq_lock(rq);
}

static void task_tick_idle(struct rq *rq, struct task_struct *curr, int queued)
{
	(void)rq;
	(void)curr;
	(void)queued;
}

static void switched_to_idle(struct rq *rq, struct task_struct *p)
{
	(void)rq;
	(void)p;
	BUG();
}

static void prio_changed_idle(struct rq *rq, struct task_struct *p, int oldprio)
{
	(void)rq;
	(void)p;
	(void)oldprio;
	BUG();
}

static void update_curr_idle(struct rq *rq)
{
	(void)rq;
}

DEFINE_SCHED_CLASS(idle) = {
	.enqueue_task = nullptr,
	.dequeue_task = dequeue_task_idle,
	.yield_task = nullptr,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_idle,
	.pick_next_task = pick_next_task_idle,
	.put_prev_task = put_prev_task_idle,
	.set_next_task = set_next_task_idle,
	.balance = balance_idle,
	.select_task_rq = select_task_rq_idle,
	.pick_task = pick_task_idle,
	.migrate_task_rq = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.find_lock_rq = nullptr,
	.task_tick = task_tick_idle,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_idle,
	.prio_changed = prio_changed_idle,
	.get_rr_interval = nullptr,
	.update_curr = update_curr_idle,
	.task_change_group = nullptr,
};
