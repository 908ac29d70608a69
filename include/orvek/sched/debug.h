// Scheduler state on the kernel log, for people diagnosing a hang.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct task_struct;
struct ctl_table;

__BEGIN_DECLS
// The state letter of tsk ("RSDTtXZPI").
char task_state_to_char(struct task_struct *tsk);
// Every task whose run state shares a bit with state_filter (0: all, then
// the scheduler dump).
void show_state_filter(unsigned int state_filter);
// The scheduler dump of every online CPU.
void sysrq_sched_debug_show(void);
// The statistics switch ("schedstats=", "sched_schedstats").
bool schedstat_enabled(void);
void set_schedstats(bool enabled);
void force_schedstat_enabled(void);
int sysctl_schedstats(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
__END_DECLS
