// Per-CPU kernel threads that follow CPU hotplug.
#pragma once

#include <orvek/compiler.h>

struct task_struct;

struct smp_hotplug_thread {
	struct task_struct **store;  // per-CPU slot of the thread
	int (*thread_should_run)(unsigned int cpu);
	void (*thread_fn)(unsigned int cpu);
	void (*create)(unsigned int cpu);
	void (*setup)(unsigned int cpu);
	void (*park)(unsigned int cpu);
	bool selfparking;
	const char *thread_comm;
};

__BEGIN_DECLS
int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread);
void kthread_park(struct task_struct *k);
void kthread_unpark(struct task_struct *k);
void sched_set_stop_task(int cpu, struct task_struct *stop);
__END_DECLS
