// CPU-hotplug states: callbacks run as each processor comes up (startup)
// and goes down (teardown), in the order of the states.
#pragma once

#include <orvek/compiler.h>

enum cpuhp_state {
	CPUHP_INVALID = -1,
	CPUHP_OFFLINE = 0,
	CPUHP_CREATE_THREADS,
	// Teardown callbacks of the states below run on a surviving processor
	// after the dead one is gone.
	CPUHP_PERCPU_CNT_DEAD,
	CPUHP_RADIX_DEAD,
	CPUHP_IRQ_POLL_DEAD,
	CPUHP_SOFTIRQ_DEAD,
	CPUHP_PAGE_ALLOC,
	CPUHP_MM_VMSTAT_DEAD,
	CPUHP_ZARO_DEAD,
	CPUHP_X2APIC_PREPARE,
	CPUHP_BRINGUP_CPU,
	CPUHP_AP_ONLINE,
	// Dynamically allocated online states.
	CPUHP_AP_ONLINE_DYN,
	CPUHP_AP_ONLINE_DYN_END = CPUHP_AP_ONLINE_DYN + 30,
	CPUHP_ONLINE,
};

__BEGIN_DECLS
// Registers callbacks for state (or a new dynamic online state for
// CPUHP_AP_ONLINE_DYN); with invoke, startup runs at once for each
// processor already up. Returns the dynamic state number, 0, or a negative
// error.
int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
			bool multi_instance);
__END_DECLS

static inline int cpuhp_setup_state(enum cpuhp_state state, const char *name, int (*startup)(unsigned int cpu),
				    int (*teardown)(unsigned int cpu))
{
	return __cpuhp_setup_state(state, name, true, startup, teardown, false);
}

static inline int cpuhp_setup_state_nocalls(enum cpuhp_state state, const char *name,
					    int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu))
{
	return __cpuhp_setup_state(state, name, false, startup, teardown, false);
}
