// Task creation and release: the in-kernel clone request, the creation
// entry points and the task reference counts.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>
#include <uapi/orvek/sched.h>

#ifndef __user
#define __user
#endif

typedef int pid_t;
struct task_struct;
struct pid;
struct css_set;
struct cgroup;
struct rcu_head;

// Deepest PID-namespace nesting a set_tid array may describe.
#define MAX_PID_NS_LEVEL 32

// What a clone asks for; each entry point fills it.
struct kernel_clone_args {
	u64 flags;
	int __user *pidfd;
	int __user *child_tid;
	int __user *parent_tid;
	int exit_signal;
	unsigned long stack;
	unsigned long stack_size;
	unsigned long tls;
	pid_t *set_tid;		// kernel copy, set_tid_size entries
	size_t set_tid_size;
	int cgroup;
	int io_thread;
	int kthread;
	int idle;
	int (*fn)(void *);
	void *fn_arg;
	struct cgroup *cgrp;
	struct css_set *cset;
};

// Exit codes as wait reports them: a normal exit keeps the low 8 bits of
// the status above bit 8; death by a signal keeps the signal number in
// the low 7 bits with 0x80 when a core was dumped.
static inline int exit_code_from_status(int status)
{
	return (status & 0xff) << 8;
}
static inline int exit_code_from_signal(int sig, bool core_dumped)
{
	return (sig & 0x7f) | (core_dumped ? 0x80 : 0);
}

__BEGIN_DECLS
void set_task_stack_end_magic(struct task_struct *tsk);
unsigned long *end_of_stack(const struct task_struct *tsk);
void fork_init(void);
void proc_caches_init(void);
void mm_cache_init(void);
int copy_thread(struct task_struct *p, const struct kernel_clone_args *args);
// Architecture state a task leaves behind (I/O bitmap and the like).
void exit_thread(struct task_struct *tsk);

// Creation: copy_process builds a task that is not yet runnable;
// kernel_clone also wakes it and returns its PID.
struct task_struct *copy_process(struct pid *pid, int trace, int node, struct kernel_clone_args *args);
pid_t kernel_clone(struct kernel_clone_args *args);
pid_t kernel_thread(int (*fn)(void *), void *arg, const char *name, unsigned long flags);
pid_t user_mode_thread(int (*fn)(void *), void *arg, unsigned long flags);
struct task_struct *create_io_thread(int (*fn)(void *), void *arg, int node);
struct task_struct *fork_idle(int cpu);

// clone3's argument record: copied from user space and checked. kset_tid
// receives set_tid_size PIDs (room for MAX_PID_NS_LEVEL).
int copy_clone_args_from_user(struct kernel_clone_args *kargs, pid_t *kset_tid, const struct clone_args __user *uargs,
			      size_t usize);
// The flag and stack rules of clone3 after the copy; moves stack to the
// top of the area when it is given. 0 or -EINVAL.
int clone3_args_valid(struct kernel_clone_args *kargs);

// Reference counts: usage frees the descriptor at zero; rcu_users drops
// one usage reference after an RCU grace period at zero.
void __put_task_struct(struct task_struct *t);
void __put_task_struct_rcu_cb(struct rcu_head *rhp);
void put_task_struct_rcu_user(struct task_struct *task);
void free_task(struct task_struct *tsk);
void exit_task_stack_account(struct task_struct *tsk);
void release_task(struct task_struct *p);

// The task list, its lock and counters.
extern int nr_threads;
extern int max_threads;
extern unsigned long total_forks;
int nr_processes(void);

// Test hook of the creation path: when nonzero, copy_process fails at
// that step as if its service had failed (-ENOMEM), so suites can walk
// every unwinding entry. Written only by tests, with one CPU running.
extern int fork_fail_step;
__END_DECLS
