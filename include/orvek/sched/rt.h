// Scheduling policies and priorities: the kernel-side policy calls.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct task_struct;
struct sched_attr;
struct sched_param;

__BEGIN_DECLS
// Policy changes with (sched_setscheduler, sched_setattr) and without the
// permission rules; 0 or a negative error.
int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param);
int sched_setattr(struct task_struct *p, const struct sched_attr *attr);
int sched_setattr_nocheck(struct task_struct *p, const struct sched_attr *attr);
// Kernel-thread helpers: SCHED_FIFO 1, SCHED_NORMAL at nice; a failure
// only warns.
void sched_set_fifo_low(struct task_struct *p);
void sched_set_normal(struct task_struct *p, int nice);
// prio - 100, as shown in per-process files.
int task_prio(const struct task_struct *p);
// Whether p's RLIMIT_NICE or the caller's CAP_SYS_NICE allows nice.
bool can_nice(const struct task_struct *p, const int nice);
// Turns every user-space real-time and deadline task into SCHED_NORMAL.
void normalize_rt_tasks(void);
__END_DECLS
