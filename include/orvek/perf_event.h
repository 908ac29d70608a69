#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void perf_event_init(void);
// The "perf_event_paranoid" setting: above 1 only privileged readers see
// kernel addresses.
extern int sysctl_perf_event_paranoid;
// Disable / enable every counter the current task owns (prctl).
int perf_event_task_disable(void);
int perf_event_task_enable(void);
__END_DECLS

// ---- software events of page faults (address spaces) ----
struct pt_regs;
enum perf_sw_ids {
	PERF_COUNT_SW_CPU_CLOCK = 0,
	PERF_COUNT_SW_TASK_CLOCK = 1,
	PERF_COUNT_SW_PAGE_FAULTS = 2,
	PERF_COUNT_SW_CONTEXT_SWITCHES = 3,
	PERF_COUNT_SW_CPU_MIGRATIONS = 4,
	PERF_COUNT_SW_PAGE_FAULTS_MIN = 5,
	PERF_COUNT_SW_PAGE_FAULTS_MAJ = 6,
};
__BEGIN_DECLS
void perf_sw_event(unsigned int event_id, u64 nr, struct pt_regs *regs, u64 addr);
__END_DECLS
