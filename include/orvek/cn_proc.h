// The process-event connector: tells listeners about id changes, forks,
// execs and exits.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define PROC_EVENT_UID 0x00000004
#define PROC_EVENT_GID 0x00000040

struct task_struct;

__BEGIN_DECLS
void proc_id_connector(struct task_struct *task, int which_id);
void proc_sid_connector(struct task_struct *task);
void proc_comm_connector(struct task_struct *task);
__END_DECLS
