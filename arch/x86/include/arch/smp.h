#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct task_struct;


__BEGIN_DECLS
void smp_prepare_boot_cpu(void);
void smp_prepare_cpus(unsigned int max_cpus);
void prefill_possible_map(void);
__END_DECLS

// Nothing to do on this architecture: the boot processor's number is 0.
static inline void smp_setup_processor_id(void)
{
}

struct cpumask;

// The SMP operations the rest of the system calls through; paravirtual
// platforms replace slots during boot. Slots of services not built yet
// (processor bring-up and teardown, crash stop) stay null until those
// services fill them.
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

__BEGIN_DECLS
extern struct smp_ops smp_ops;
void native_smp_send_reschedule(int cpu);
void native_send_call_func_single_ipi(int cpu);
void native_send_call_func_ipi(const struct cpumask *mask);
void native_stop_other_cpus(int wait);
void smp_send_reschedule(int cpu);
void arch_send_call_function_single_ipi(int cpu);
void stop_this_cpu(void *dummy);
__END_DECLS
