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
