// CPU-time accounting: each tick charges the running task and this CPU's
// statistics as user, system, interrupt, guest, idle or I/O-wait time; the
// reported user/system split is scaled to the precise run time and never
// decreases.
//
// Context: the tick paths run in the timer interrupt of their own CPU with
// interrupts off; cputime_adjust serialises readers with prev->lock.
#include "sched.h"

#include <orvek/hardirq.h>
#include <orvek/kernel_stat.h>
#include <orvek/resource.h>

extern "C" {
DEFINE_PER_CPU(struct kernel_cpustat, kernel_cpustat);
}

static inline void task_group_account_field(struct task_struct *p, int index, u64 tmp)
{
	(void)p;
	raw_cpu_ptr(&kernel_cpustat)->cpustat[index] += tmp;
	// The CPU-accounting controller and cgroup CPU statistics are charged
	// here once they exist.
}

extern "C" void account_user_time(struct task_struct *p, u64 cputime)
{
	p->utime += cputime;
	int index = (task_nice(p) > 0) ? CPUTIME_NICE : CPUTIME_USER;
	task_group_account_field(p, index, cputime);
}

extern "C" void account_guest_time(struct task_struct *p, u64 cputime)
{
	u64 *cpustat = raw_cpu_ptr(&kernel_cpustat)->cpustat;
	p->utime += cputime;
	p->gtime += cputime;
	if (task_nice(p) > 0) {
		task_group_account_field(p, CPUTIME_NICE, cputime);
		cpustat[CPUTIME_GUEST_NICE] += cputime;
	} else {
		task_group_account_field(p, CPUTIME_USER, cputime);
		cpustat[CPUTIME_GUEST] += cputime;
	}
}

extern "C" void account_system_index_time(struct task_struct *p, u64 cputime, int index)
{
	p->stime += cputime;
	task_group_account_field(p, index, cputime);
}

extern "C" void account_system_time(struct task_struct *p, int hardirq_offset, u64 cputime)
{
	int index;
	int irq_part = preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK);
	if ((p->flags & PFL_VCPU) && irq_part == hardirq_offset) {
		account_guest_time(p, cputime);
		return;
	}
	if ((preempt_count() & HARDIRQ_MASK) != hardirq_offset)
		index = CPUTIME_IRQ;
	else if (preempt_count() & SOFTIRQ_OFFSET)
		index = CPUTIME_SOFTIRQ;
	else
		index = CPUTIME_SYSTEM;
	account_system_index_time(p, cputime, index);
}

extern "C" void account_steal_time(u64 cputime)
{
	raw_cpu_ptr(&kernel_cpustat)->cpustat[CPUTIME_STEAL] += cputime;
}

extern "C" void account_idle_time(u64 cputime)
{
	u64 *cpustat = raw_cpu_ptr(&kernel_cpustat)->cpustat;
	if (atomic_read(&this_rq()->nr_iowait) > 0)
		cpustat[CPUTIME_IOWAIT] += cputime;
	else
		cpustat[CPUTIME_IDLE] += cputime;
}

// Paravirtual steal time is not reported on this platform yet; the steal
// clock's service adds its part here.
static u64 steal_account_process_time(u64 maxtime)
{
	(void)maxtime;
	return 0;
}

extern "C" void account_process_tick(struct task_struct *p, int user_tick)
{
	u64 cputime = TICK_NSEC;
	u64 steal = steal_account_process_time(~0ULL);
	if (steal >= cputime)
		return;
	cputime -= steal;
	if (user_tick)
		account_user_time(p, cputime);
	else if (p != this_rq()->idle ||
		 (preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK)) != HARDIRQ_OFFSET)
		account_system_time(p, HARDIRQ_OFFSET, cputime);
	else
		account_idle_time(cputime);
}

extern "C" void account_idle_ticks(unsigned long ticks)
{
	u64 cputime = ticks * TICK_NSEC;
	u64 steal = steal_account_process_time(~0ULL);
	if (steal >= cputime)
		return;
	cputime -= steal;
	account_idle_time(cputime);
}

extern "C" void cputime_adjust(struct task_cputime *curr, struct prev_cputime *prev, u64 *ut, u64 *st)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&prev->lock, flags);
	cputime_adjust_values(curr->sum_exec_runtime, curr->stime, curr->utime, &prev->stime, &prev->utime);
	*ut = prev->utime;
	*st = prev->stime;
	raw_spin_unlock_irqrestore(&prev->lock, flags);
}

extern "C" void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st)
{
	struct task_cputime cputime = {p->stime, p->utime, p->se.sum_exec_runtime};
	cputime_adjust(&cputime, &p->prev_cputime, ut, st);
}

// The group's times: its dead threads' totals and every live thread's.
// The sum may be a little stale against a thread exiting meanwhile.
extern "C" void thread_group_cputime(struct task_struct *tsk, struct task_cputime *times)
{
	struct signal_struct *sig = tsk->signal;
	struct task_struct *t;
	unsigned int seq;

	rcu_read_lock();
	do {
		seq = read_seqcount_begin(&sig->stats_lock);
		times->utime = sig->utime;
		times->stime = sig->stime;
		times->sum_exec_runtime = sig->sum_sched_runtime;
		for_each_thread(tsk, t) {
			times->utime += t->utime;
			times->stime += t->stime;
			times->sum_exec_runtime += t == current ? task_sched_runtime(t) : t->se.sum_exec_runtime;
		}
	} while (read_seqcount_retry(&sig->stats_lock, seq));
	rcu_read_unlock();
}

extern "C" void thread_group_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st)
{
	struct task_cputime cputime;

	thread_group_cputime(p, &cputime);
	cputime_adjust(&cputime, &p->signal->prev_cputime, ut, st);
}
