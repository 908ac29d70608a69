#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct task_struct;

__BEGIN_DECLS
void set_task_stack_end_magic(struct task_struct *tsk);
void fork_init(void);
void proc_caches_init(void);
void mm_cache_init(void);
__END_DECLS
