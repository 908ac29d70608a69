#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct task_struct;

// What a clone asks for, as the architecture's thread set-up reads it.
struct kernel_clone_args {
	u64 flags;
	unsigned long stack;
	unsigned long tls;
	int (*fn)(void *);
	void *fn_arg;
};

#define CLONE_SETTLS 0x00080000

__BEGIN_DECLS
void set_task_stack_end_magic(struct task_struct *tsk);
void fork_init(void);
void proc_caches_init(void);
void mm_cache_init(void);
int copy_thread(struct task_struct *p, const struct kernel_clone_args *args);
__END_DECLS

__BEGIN_DECLS
// Drops the reference a task held as a running task (its last switch-out).
void put_task_struct_rcu_user(struct task_struct *task);
__END_DECLS
