// Kernel threads: creation through kthreadd, the stop and park protocol,
// binding to CPUs and the per-CPU mark the scheduler reads during hotplug.
#pragma once

#include <orvek/compiler.h>
#include <orvek/err.h>
#include <orvek/sched.h>
#include <orvek/types.h>

struct cpumask;
struct completion;
struct mm_struct;
struct cgroup_subsys_state;

__BEGIN_DECLS
// Creates a stopped kernel thread running threadfn(data), named from
// namefmt; the caller wakes it with wake_up_process. An error pointer on
// failure.
struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node, const char namefmt[],
					   ...) __printf(4, 5);
// As kthread_create_on_node, bound to cpu; namefmt receives cpu.
struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
					  const char *namefmt);
// Asks k to stop, wakes it and waits for it to end; its exit code
// (-EINTR when k never ran its function).
int kthread_stop(struct task_struct *k);
// Whether the running kernel thread was asked to stop / to park.
bool kthread_should_stop(void);
bool kthread_should_park(void);
// Whether k was asked to park (per-CPU threads of a CPU going down).
bool __kthread_should_park(struct task_struct *k);
// Enters the refrigerator when a freeze is pending, then tests the stop
// bit; *was_frozen says whether it froze.
bool kthread_freezable_should_stop(bool *was_frozen);
// 0, -ENOSYS when k is exiting, -EBUSY when it is already parking.
int kthread_park(struct task_struct *k);
void kthread_unpark(struct task_struct *k);
void kthread_parkme(void);
// Bind a created thread that has not been woken yet.
void kthread_bind(struct task_struct *p, unsigned int cpu);
void kthread_bind_mask(struct task_struct *p, const struct cpumask *mask);
// Per-CPU mark: cpu < 0 clears it.
void kthread_set_per_cpu(struct task_struct *k, int cpu);
bool kthread_is_per_cpu(struct task_struct *p);
// Borrow and return a user address space from a kernel thread.
void kthread_use_mm(struct mm_struct *mm);
void kthread_unuse_mm(struct mm_struct *mm);
void kthread_associate_blkcg(struct cgroup_subsys_state *css);
struct cgroup_subsys_state *kthread_blkcg(void);
__noreturn void kthread_exit(long result);
__noreturn void kthread_complete_and_exit(struct completion *comp, long code);
// The argument of a kernel thread (a warning for other tasks), the same
// read fault-tolerantly for a task in any state, and its function.
void *kthread_data(struct task_struct *task);
void *kthread_probe_data(struct task_struct *task);
void *kthread_func(struct task_struct *task);
// The full name of tsk (kept when it did not fit comm), zero-padded.
void get_kthread_comm(char *buf, size_t buf_size, struct task_struct *tsk);
// Attach and free the kernel-thread record of p (task creation, the
// scheduler's start-up for the boot task, free_task).
bool set_kthread_struct(struct task_struct *p);
void free_kthread_struct(struct task_struct *k);
// The node a child of tsk is allocated on: kthreadd's preferred node,
// -1 for everyone else.
int tsk_fork_get_node(struct task_struct *tsk);
// The creation daemon (PID 2) and its task.
int kthreadd(void *unused);
extern struct task_struct *kthreadd_task;

// Scheduler services kernel-thread users need.
// Makes p a real-time FIFO task at the middle priority.
void sched_set_fifo(struct task_struct *p);
// Binds p to the CPUs of mask.
int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *mask);
__END_DECLS

#define kthread_create(threadfn, data, namefmt, ...) \
	kthread_create_on_node(threadfn, data, -1, namefmt, ##__VA_ARGS__)

// Creates and wakes a kernel thread.
#define kthread_run(threadfn, data, namefmt, ...)                                    \
	({                                                                           \
		struct task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__); \
		if (!IS_ERR(__k))                                                    \
			wake_up_process(__k);                                        \
		__k;                                                                 \
	})
