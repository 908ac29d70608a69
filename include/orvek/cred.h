#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct task_struct;


__BEGIN_DECLS
void cred_init(void);
// Credentials of a new task: shared or copied from the parent's.
int copy_creds(struct task_struct *p, u64 clone_flags);
void exit_creds(struct task_struct *tsk);
__END_DECLS
