// Per-CPU CPU-time statistics and the tick accounting that fills them.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

enum cpu_usage_stat {
	CPUTIME_USER,
	CPUTIME_NICE,
	CPUTIME_SYSTEM,
	CPUTIME_SOFTIRQ,
	CPUTIME_IRQ,
	CPUTIME_IDLE,
	CPUTIME_IOWAIT,
	CPUTIME_STEAL,
	CPUTIME_GUEST,
	CPUTIME_GUEST_NICE,
	NR_STATS,
};

// Nanoseconds per category; this CPU's copy is written with interrupts off.
struct kernel_cpustat {
	u64 cpustat[NR_STATS];
};

struct task_struct;
struct task_cputime;
struct prev_cputime;

__BEGIN_DECLS
// Charges one tick to p, as user or system time.
void account_process_tick(struct task_struct *p, int user_tick);
extern struct kernel_cpustat kernel_cpustat;  // per-CPU
void account_user_time(struct task_struct *p, u64 cputime);
void account_guest_time(struct task_struct *p, u64 cputime);
void account_system_time(struct task_struct *p, int hardirq_offset, u64 cputime);
void account_system_index_time(struct task_struct *p, u64 cputime, int index);
void account_idle_time(u64 cputime);
void account_steal_time(u64 cputime);
void cputime_adjust(struct task_cputime *curr, struct prev_cputime *prev, u64 *ut, u64 *st);
__END_DECLS
