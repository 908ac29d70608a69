// The CPU stopper: per-CPU threads "migration/%u" that run work above
// every other task; stop_machine runs a function while every online CPU
// spins with interrupts disabled.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>

struct cpumask;
struct cpu_stop_done;

typedef int (*cpu_stop_fn_t)(void *arg);

struct cpu_stop_work {
	struct list_head list;	// on the stopper's works, under its lock
	cpu_stop_fn_t fn;
	unsigned long caller;	// return address of the queuer
	void *arg;
	struct cpu_stop_done *done;
};

__BEGIN_DECLS
int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg);
bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, struct cpu_stop_work *work_buf);
int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg);
int stop_core_cpuslocked(unsigned int cpu, cpu_stop_fn_t fn, void *data);
int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
int stop_machine_from_inactive_cpu(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
void stop_machine_park(int cpu);
void stop_machine_unpark(int cpu);
void print_stop_info(const char *log_lvl, struct task_struct *task);
int cpu_stop_init(void);

// CPU-hotplug read lock, and the watchdog and RCU hooks of a CPU that
// spins with interrupts off.
void cpus_read_lock(void);
void cpus_read_unlock(void);
void touch_nmi_watchdog(void);
void rcu_momentary_eqs(void);
const struct cpumask *topology_sibling_cpumask(unsigned int cpu);
__END_DECLS
