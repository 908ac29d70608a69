// Kernel threads.
#pragma once

#include <orvek/compiler.h>
#include <orvek/err.h>
#include <orvek/sched.h>

__BEGIN_DECLS
// Creates a stopped kernel thread running threadfn(data), named from
// namefmt; the caller wakes it with wake_up_process. An error pointer on
// failure.
struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node, const char namefmt[],
					   ...) __printf(4, 5);
__END_DECLS

#define kthread_create(threadfn, data, namefmt, ...) \
	kthread_create_on_node(threadfn, data, -1, namefmt, ##__VA_ARGS__)
#include <orvek/sched.h>

__BEGIN_DECLS
// Whether k was asked to park (per-CPU threads of a CPU going down).
bool __kthread_should_park(struct task_struct *k);
// Asks k to stop, wakes it and waits for it to end; its exit code.
int kthread_stop(struct task_struct *k);
// Whether the running kernel thread was asked to stop.
bool kthread_should_stop(void);
// Makes p a real-time FIFO task at the middle priority.
void sched_set_fifo(struct task_struct *p);
// Binds p to the CPUs of mask.
int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *mask);
__END_DECLS

struct cpumask;

__BEGIN_DECLS
// The data argument k was created with (for a workqueue worker, its
// struct worker); the _probe form tolerates any task and may return NULL.
void *kthread_data(struct task_struct *k);
void *kthread_probe_data(struct task_struct *k);
// Binds a kernel thread that has not run yet to mask / to cpu, and keeps
// user space from changing it.
void kthread_bind_mask(struct task_struct *k, const struct cpumask *mask);
void kthread_bind(struct task_struct *k, unsigned int cpu);
// Marks k as bound to cpu for its life (-1: no longer).
void kthread_set_per_cpu(struct task_struct *k, int cpu);
__END_DECLS
