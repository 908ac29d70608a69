// The scheduler's state on the kernel log: task lines (sched_show_task),
// the walk over every task (show_state_filter), what a CPU is doing
// (dump_cpu_task), and the scheduler dump of every run queue. The debug
// files show the same dump once the pseudo file systems exist.
//
// Context: process context or a panic; the walks run under RCU without
// the task-list lock, so values may be stale by the time they print.
#include <arch/irq.h>
#include <arch/tsc.h>
#include <orvek/hardirq.h>
#include <orvek/ktime.h>
#include <orvek/nmi.h>
#include <orvek/pid.h>
#include <orvek/sched/debug.h>
#include <orvek/sched/signal.h>
#include <orvek/stackdump.h>
#include <orvek/stop_machine.h>
#include <orvek/utsname.h>
#include <orvek/workqueue.h>

#include "sched.h"

// Nanoseconds as seconds.microseconds-style "%Ld.%06ld" pairs.
#define SPLIT_NS(x) (long long)((x) / 1000000), (long)((x) % 1000000)

extern "C" char task_state_to_char(struct task_struct *tsk)
{
	static const char state_char[] = "RSDTtXZPI";
	unsigned int tsk_state = READ_ONCE(tsk->__state);
	unsigned int state = (tsk_state | (unsigned int)tsk->exit_state) & 0x7f;

	if ((tsk_state & TS_IDLE) == TS_IDLE)
		state = 0x80;
	if (tsk_state & (TASK_RTLOCK_WAIT | TS_FROZEN))
		state = TS_UNINTERRUPTIBLE;
	unsigned int idx = state ? (unsigned int)(32 - __builtin_clz(state)) : 0;
	return state_char[idx];
}

extern "C" void sched_show_task(struct task_struct *p)
{
	int ppid = 0;

	if (!try_get_task_stack(p))
		return;
	printk(KERN_INFO "task:%-15.15s state:%c", p->comm, task_state_to_char(p));
	if (READ_ONCE(p->__state) == TS_RUNNING)
		printk(KERN_CONT "  running task    ");
	rcu_read_lock();
	// Alive: the task still has its PID link.
	if (p->thread_pid)
		ppid = task_pid_nr(rcu_dereference(p->real_parent));
	rcu_read_unlock();
	// Stack usage is not measured: the field reads 0.
	printk(KERN_CONT " stack:%-5lu pid:%-5d ppid:%-6d flags:0x%08lx\n", 0UL, task_pid_nr(p), ppid,
	       READ_ONCE(p->thread_info.flags));
	print_worker_info(KERN_INFO, p);
	print_stop_info(KERN_INFO, p);
	show_stack(p, nullptr, KERN_INFO);
	put_task_stack(p);
}

static bool state_filter_match(unsigned long state_filter, struct task_struct *p)
{
	unsigned int state = READ_ONCE(p->__state);

	if (!state_filter)
		return true;
	if (!(state & state_filter))
		return false;
	// Idle waits are not reported as blocked.
	if (state_filter == TS_UNINTERRUPTIBLE && (state & TS_NOLOAD))
		return false;
	return true;
}

extern "C" void show_state_filter(unsigned int state_filter)
{
	struct task_struct *g, *p;

	rcu_read_lock();
	for_each_process_thread(g, p)
	{
		// A slow console must not make the listing itself look stuck.
		touch_nmi_watchdog();
		touch_softlockup_watchdog();
		if (state_filter_match(state_filter, p))
			sched_show_task(p);
	}
	if (!state_filter)
		sysrq_sched_debug_show();
	rcu_read_unlock();
}

extern "C" void dump_cpu_task(int cpu)
{
	if (cpu == (int)smp_processor_id() && in_hardirq()) {
		struct pt_regs *regs = get_irq_regs();
		if (regs) {
			show_regs(regs);
			return;
		}
	}
	trigger_single_cpu_backtrace(cpu);
}

// ---- the scheduler dump ----
static void print_task(struct rq *rq, struct task_struct *p)
{
	if (task_current(rq, p))
		printk(KERN_CONT ">R");
	else
		printk(KERN_CONT " %c", task_state_to_char(p));
	printk(KERN_CONT " %15s %5d %9lld.%06ld %9lld %5d ", p->comm, task_pid_nr(p), SPLIT_NS(p->se.vruntime),
	       (long long)(p->nvcsw + p->nivcsw), p->prio);
	// Wait, sleep and block times are kept by the statistics, which are
	// off: they print 0.
	printk(KERN_CONT "%9lld.%06ld %9lld.%06ld %9lld.%06ld %9lld.%06ld", SPLIT_NS(0ULL),
	       SPLIT_NS(p->se.sum_exec_runtime), SPLIT_NS(0ULL), SPLIT_NS(0ULL));
	// NUMA node and group, then the task group's path (the root group).
	printk(KERN_CONT " %d %d", 0, 0);
	printk(KERN_CONT " %s\n", "/");
}

static void print_rq(struct rq *rq, int rq_cpu)
{
	struct task_struct *g, *p;

	printk(KERN_INFO "\nrunnable tasks:\n");
	printk(KERN_INFO " S            task   PID         tree-key  switches  prio     wait-time             "
			 "sum-exec        sum-sleep\n");
	printk(KERN_INFO "-----------------------------------------------------------------------------------------"
			 "--------------------\n");
	rcu_read_lock();
	for_each_process_thread(g, p)
	{
		if ((int)task_cpu(p) != rq_cpu)
			continue;
		printk(KERN_INFO "");
		print_task(rq, p);
	}
	rcu_read_unlock();
}

static void print_cfs_rq(int cpu, struct cfs_rq *cfs_rq)
{
	u64 MIN_vruntime = (u64)-1, max_vruntime = (u64)-1, min_vruntime, rq0_min_vruntime;
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	printk(KERN_INFO "\ncfs_rq[%d]:%s\n", cpu, "/");
	printk(KERN_INFO "  .%-30s: %lld.%06ld\n", "exec_clock", SPLIT_NS(cfs_rq->exec_clock));
	rq_lock_irqsave(rq, &rf);
	struct rb_node *left = rb_first_cached(&cfs_rq->tasks_timeline);
	if (left)
		MIN_vruntime = rb_entry(left, struct sched_entity, run_node)->vruntime;
	struct rb_node *last = rb_last(&cfs_rq->tasks_timeline.rb_root);
	if (last)
		max_vruntime = rb_entry(last, struct sched_entity, run_node)->vruntime;
	min_vruntime = cfs_rq->min_vruntime;
	rq0_min_vruntime = cpu_rq(0)->cfs.min_vruntime;
	rq_unlock_irqrestore(rq, &rf);
	printk(KERN_INFO "  .%-30s: %lld.%06ld\n", "MIN_vruntime", SPLIT_NS(MIN_vruntime));
	printk(KERN_INFO "  .%-30s: %lld.%06ld\n", "min_vruntime", SPLIT_NS(min_vruntime));
	printk(KERN_INFO "  .%-30s: %lld.%06ld\n", "max_vruntime", SPLIT_NS(max_vruntime));
	printk(KERN_INFO "  .%-30s: %lld.%06ld\n", "spread", SPLIT_NS(max_vruntime - MIN_vruntime));
	printk(KERN_INFO "  .%-30s: %lld.%06ld\n", "spread0", SPLIT_NS(min_vruntime - rq0_min_vruntime));
	printk(KERN_INFO "  .%-30s: %d\n", "nr_spread_over", cfs_rq->nr_spread_over);
	printk(KERN_INFO "  .%-30s: %d\n", "nr_running", cfs_rq->nr_running);
	printk(KERN_INFO "  .%-30s: %d\n", "h_nr_running", cfs_rq->h_nr_running);
	printk(KERN_INFO "  .%-30s: %d\n", "idle_nr_running", cfs_rq->idle_nr_running);
	printk(KERN_INFO "  .%-30s: %d\n", "idle_h_nr_running", cfs_rq->idle_h_nr_running);
	printk(KERN_INFO "  .%-30s: %ld\n", "load", (long)cfs_rq->load.weight);
	printk(KERN_INFO "  .%-30s: %lu\n", "load_avg", cfs_rq->avg.load_avg);
	printk(KERN_INFO "  .%-30s: %lu\n", "runnable_avg", cfs_rq->avg.runnable_avg);
	printk(KERN_INFO "  .%-30s: %lu\n", "util_avg", cfs_rq->avg.util_avg);
	printk(KERN_INFO "  .%-30s: %u\n", "util_est_enqueued", cfs_rq->avg.util_est.enqueued);
	printk(KERN_INFO "  .%-30s: %ld\n", "removed.load_avg", (long)cfs_rq->removed.load_avg);
	printk(KERN_INFO "  .%-30s: %ld\n", "removed.util_avg", (long)cfs_rq->removed.util_avg);
	printk(KERN_INFO "  .%-30s: %ld\n", "removed.runnable_avg", (long)cfs_rq->removed.runnable_avg);
	printk(KERN_INFO "  .%-30s: %lu\n", "tg_load_avg_contrib", cfs_rq->tg_load_avg_contrib);
	printk(KERN_INFO "  .%-30s: %ld\n", "tg_load_avg", 0L);
	printk(KERN_INFO "  .%-30s: %d\n", "throttled", 0);
	printk(KERN_INFO "  .%-30s: %d\n", "throttle_count", 0);
}

extern "C" void print_rt_stats(int cpu)
{
	struct rt_rq *rt_rq = &cpu_rq(cpu)->rt;

	printk(KERN_INFO "\nrt_rq[%d]:\n", cpu);
	printk(KERN_INFO "  .%-30s: %lu\n", "rt_nr_running", (unsigned long)rt_rq->rt_nr_running);
	printk(KERN_INFO "  .%-30s: %lu\n", "rt_nr_migratory", (unsigned long)rt_rq->rt_nr_migratory);
	printk(KERN_INFO "  .%-30s: %lld\n", "rt_throttled", (long long)rt_rq->rt_throttled);
	printk(KERN_INFO "  .%-30s: %lld.%06ld\n", "rt_time", SPLIT_NS(rt_rq->rt_time));
	printk(KERN_INFO "  .%-30s: %lld.%06ld\n", "rt_runtime", SPLIT_NS(rt_rq->rt_runtime));
}

extern "C" void print_dl_stats(int cpu)
{
	struct dl_rq *dl_rq = &cpu_rq(cpu)->dl;

	printk(KERN_INFO "\ndl_rq[%d]:\n", cpu);
	printk(KERN_INFO "  .%-30s: %lu\n", "dl_nr_running", (unsigned long)dl_rq->dl_nr_running);
	printk(KERN_INFO "  .%-30s: %lu\n", "dl_nr_migratory", (unsigned long)dl_rq->dl_nr_migratory);
	struct dl_bw *dl_bw = &cpu_rq(cpu)->rd->dl_bw;
	printk(KERN_INFO "  .%-30s: %lld\n", "dl_bw->bw", (long long)dl_bw->bw);
	printk(KERN_INFO "  .%-30s: %lld\n", "dl_bw->total_bw", (long long)dl_bw->total_bw);
}

static void print_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned int freq = cpu_khz ? cpu_khz : 1;

	printk(KERN_INFO "cpu#%d, %u.%03u MHz\n", cpu, freq / 1000, freq % 1000);
	printk(KERN_INFO "  .%-30s: %ld\n", "nr_running", (long)rq->nr_running);
	printk(KERN_INFO "  .%-30s: %lld\n", "nr_switches", (long long)rq->nr_switches);
	printk(KERN_INFO "  .%-30s: %lld\n", "nr_uninterruptible", (long long)rq->nr_uninterruptible);
	printk(KERN_INFO "  .%-30s: %lld.%06ld\n", "next_balance", SPLIT_NS((u64)rq->next_balance));
	printk(KERN_INFO "  .%-30s: %ld\n", "curr->pid", (long)task_pid_nr(rq->curr));
	printk(KERN_INFO "  .%-30s: %lld.%06ld\n", "clock", SPLIT_NS(rq->clock));
	printk(KERN_INFO "  .%-30s: %lld.%06ld\n", "clock_task", SPLIT_NS(rq->clock_task));
	printk(KERN_INFO "  .%-30s: %lld\n", "avg_idle", (long long)rq->avg_idle);
	printk(KERN_INFO "  .%-30s: %lld\n", "max_idle_balance_cost", (long long)rq->max_idle_balance_cost);
	if (schedstat_enabled()) {
		printk(KERN_INFO "  .%-30s: %d\n", "yld_count", rq->yld_count);
		printk(KERN_INFO "  .%-30s: %d\n", "sched_count", rq->sched_count);
		printk(KERN_INFO "  .%-30s: %d\n", "sched_goidle", rq->sched_goidle);
		printk(KERN_INFO "  .%-30s: %d\n", "ttwu_count", rq->ttwu_count);
		printk(KERN_INFO "  .%-30s: %d\n", "ttwu_local", rq->ttwu_local);
	}
	print_cfs_rq(cpu, &rq->cfs);
	print_rt_stats(cpu);
	print_dl_stats(cpu);
	print_rq(rq, cpu);
	printk(KERN_INFO "\n");
}

static void sched_debug_header(void)
{
	unsigned long flags;
	local_irq_save(flags);
	u64 ktime = (u64)ktime_get();
	u64 sched_clk = sched_clock();
	u64 cpu_clk = local_clock();
	local_irq_restore(flags);

	const char *version = init_utsname()->version;
	int vlen = 0;
	while (version[vlen] && version[vlen] != ' ')
		vlen++;
	printk(KERN_INFO "Sched Debug Version: v0.11, %s %.*s\n", init_utsname()->release, vlen, version);
	printk(KERN_INFO "%-40s: %lld.%06ld\n", "ktime", SPLIT_NS(ktime));
	printk(KERN_INFO "%-40s: %lld.%06ld\n", "sched_clk", SPLIT_NS(sched_clk));
	printk(KERN_INFO "%-40s: %lld.%06ld\n", "cpu_clk", SPLIT_NS(cpu_clk));
	printk(KERN_INFO "%-40s: %lld\n", "jiffies", (long long)jiffies);
	printk(KERN_INFO "%-40s: %lld\n", "sched_clock_stable()", (long long)sched_clock_stable());
	printk(KERN_INFO "\nsysctl_sched\n");
	printk(KERN_INFO "  .%-40s: %lld.%06ld\n", "sysctl_sched_latency", SPLIT_NS((u64)sysctl_sched_latency));
	printk(KERN_INFO "  .%-40s: %lld.%06ld\n", "sysctl_sched_min_granularity",
	       SPLIT_NS((u64)sysctl_sched_min_granularity));
	printk(KERN_INFO "  .%-40s: %lld.%06ld\n", "sysctl_sched_idle_min_granularity",
	       SPLIT_NS((u64)sysctl_sched_idle_min_granularity));
	printk(KERN_INFO "  .%-40s: %lld.%06ld\n", "sysctl_sched_wakeup_granularity",
	       SPLIT_NS((u64)sysctl_sched_wakeup_granularity));
	printk(KERN_INFO "  .%-40s: %lld\n", "sysctl_sched_child_runs_first", (long long)sysctl_sched_child_runs_first);
	printk(KERN_INFO "  .%-40s: %lld\n", "sysctl_sched_features", (long long)sysctl_sched_features);
	static const char *const scaling[] = {"none", "logarithmic", "linear"};
	unsigned int s = sysctl_sched_tunable_scaling;
	printk(KERN_INFO "  .%-40s: %d (%s)\n", "sysctl_sched_tunable_scaling", s, scaling[s < 3 ? s : 0]);
	printk(KERN_INFO "\n");
}

extern "C" void sysrq_sched_debug_show(void)
{
	unsigned int cpu;

	sched_debug_header();
	for_each_online_cpu(cpu)
	{
		// Printing every CPU takes long on a slow console.
		touch_nmi_watchdog();
		print_cpu((int)cpu);
	}
}
