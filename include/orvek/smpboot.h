// Per-CPU kernel threads that follow CPU hotplug.
#pragma once

#include <orvek/kthread.h>

#include <orvek/compiler.h>
#include <orvek/list.h>

struct task_struct;

struct smp_hotplug_thread {
	struct task_struct **store;  // per-CPU slot of each CPU's thread
	struct list_head list;
	int (*thread_should_run)(unsigned int cpu);
	void (*thread_fn)(unsigned int cpu);
	void (*create)(unsigned int cpu);
	void (*setup)(unsigned int cpu);
	void (*cleanup)(unsigned int cpu, bool online);
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	bool selfparking;
	const char *thread_comm;  // name format with the CPU number
};

__BEGIN_DECLS
// Creates one thread per online CPU and runs thread_fn whenever
// thread_should_run returns nonzero; 0 or a negative error.
int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread);
void sched_set_stop_task(int cpu, struct task_struct *stop);
__END_DECLS
