// The namespaces a task lives in.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct task_struct;

__BEGIN_DECLS
// Shares or copies the parent's namespaces for a new task.
int copy_namespaces(u64 flags, struct task_struct *tsk);
void exit_task_namespaces(struct task_struct *tsk);
__END_DECLS
