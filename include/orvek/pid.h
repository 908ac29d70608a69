#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void pid_idr_init(void);
__END_DECLS

typedef int pid_t;
struct task_struct;

__BEGIN_DECLS
// The task whose pid in the current task's PID namespace is nr, or null;
// the caller holds the RCU read lock and takes no reference.
struct task_struct *find_task_by_vpid(pid_t nr);
// The task's pid as seen from the current task's PID namespace.
pid_t task_pid_vnr(struct task_struct *tsk);
__END_DECLS
