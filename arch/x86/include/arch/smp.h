#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct task_struct;
struct cpumask;

__BEGIN_DECLS
void smp_prepare_boot_cpu(void);
void smp_prepare_cpus(unsigned int max_cpus);
void prefill_possible_map(void);
__END_DECLS

// Moves GS to the CPU's own per-CPU area (setup_percpu.cpp).
void switch_to_new_gdt(int cpu);

// Nothing to do on this architecture: the boot processor's number is 0.
static inline void smp_setup_processor_id(void)
{
}

// The SMP operations the rest of the system calls through; paravirtual
// platforms replace slots during boot.
struct smp_ops {
	void (*smp_prepare_boot_cpu)(void);
	void (*smp_prepare_cpus)(unsigned int max_cpus);
	void (*smp_cpus_done)(unsigned int max_cpus);
	void (*stop_other_cpus)(int wait);
	void (*crash_stop_other_cpus)(void);
	void (*smp_send_reschedule)(int cpu);
	int (*cpu_up)(unsigned int cpu, struct task_struct *tidle);
	int (*cpu_disable)(void);
	void (*cpu_die)(unsigned int cpu);
	void (*play_dead)(void);
	void (*send_call_func_ipi)(const struct cpumask *mask);
	void (*send_call_func_single_ipi)(int cpu);
};

// What sizing the possible map decided (prefill_possible_map).
struct possible_cpus_result {
	int possible;
	int total_cpus;
	int over_nr_cpus;   // non-zero: the count that passed the NR_CPUS limit
	int over_max_cpus;  // non-zero: the count that passed the "maxcpus" limit
};

// Sizes the possible map from the enumerated and disabled processors,
// "maxcpus" (max_cpus) and "possible_cpus" (-1 when absent). A
// "possible_cpus" below 1 would leave no CPU numbers at all, not even the
// boot processor's: it counts as 1.
static inline struct possible_cpus_result smp_size_possible_map(int num_processors, int disabled_cpus,
							       unsigned int max_cpus, int possible_cpus,
							       unsigned int nr_cpu_ids)
{
	struct possible_cpus_result r = {};
	int i = max_cpus ? (int)max_cpus : 1;
	int possible;

	if (possible_cpus != -1)
		possible = possible_cpus < 1 ? 1 : possible_cpus;
	else
		possible = num_processors + (max_cpus ? disabled_cpus : 0);
	r.total_cpus = possible > num_processors + disabled_cpus ? possible : num_processors + disabled_cpus;
	if (possible > (int)nr_cpu_ids) {
		r.over_nr_cpus = possible;
		possible = (int)nr_cpu_ids;
	}
	if (!max_cpus && possible > i) {
		r.over_max_cpus = possible;
		possible = i;
	}
	r.possible = possible;
	return r;
}

// The MWAIT hint of the deepest C-state CPUID leaf 5 lists (ecx, edx of
// that leaf). Without the enumeration extension, or with no sub-state
// listed above C0, the hint is 0 (C1): "no sub-states" must never turn
// into a sub-state count of -1.
static inline u32 mwait_play_dead_hint(u32 ecx, u32 edx)
{
	u32 highest_cstate = 0, highest_subcstate = 0;

	if (!(ecx & 1))
		return 0;
	edx >>= 4;
	for (u32 i = 0; i < 7 && edx; i++) {
		if (edx & 0xf) {
			highest_cstate = i;
			highest_subcstate = edx & 0xf;
		}
		edx >>= 4;
	}
	if (!highest_subcstate)
		return 0;
	return (highest_cstate << 4) | (highest_subcstate - 1);
}

__BEGIN_DECLS
extern struct smp_ops smp_ops;
void native_smp_send_reschedule(int cpu);
void native_send_call_func_single_ipi(int cpu);
void native_send_call_func_ipi(const struct cpumask *mask);
void native_stop_other_cpus(int wait);
void smp_send_reschedule(int cpu);
void arch_send_call_function_single_ipi(int cpu);
void stop_this_cpu(void *dummy);

// Secondary processor bring-up and teardown (smpboot.cpp).
extern struct cpumask cpu_callin_mask;
extern struct cpumask cpu_callout_mask;
extern struct cpumask cpu_initialized_mask;
extern int setup_possible_cpus;
extern unsigned int total_cpus;
// Test hook: CPUs whose start code stops before announcing itself, so that
// their bring-up times out.
extern struct cpumask smpboot_test_silent_cpus;
void native_smp_prepare_boot_cpu(void);
void native_smp_prepare_cpus(unsigned int max_cpus);
void native_smp_cpus_done(unsigned int max_cpus);
int native_cpu_up(unsigned int cpu, struct task_struct *tidle);
int native_cpu_disable(void);
void native_cpu_die(unsigned int cpu);
void native_play_dead(void);
void cpu_disable_common(void);
int common_cpu_die(unsigned int cpu);
void play_dead_common(void);
void hlt_play_dead(void);
void cond_wakeup_cpu0(void);
void smp_kick_mwait_play_dead(void);
// The 64-bit start path of secondary processors (head_64.S).
void secondary_startup_64(void);
void start_cpu0(void);

// Topology maps (topology.cpp).
void smp_store_boot_cpu_info(void);
void set_cpu_sibling_map(int cpu);
void remove_siblinginfo(int cpu);
void calculate_max_logical_packages(void);
void x86_topology_alloc_masks(void);
__END_DECLS
