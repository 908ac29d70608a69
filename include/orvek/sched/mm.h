// Address-space references held by tasks, and the address-space side of
// task creation, exit and exec.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct mm_struct;
struct task_struct;

__BEGIN_DECLS
// A user reference (mm_users): the address space stays mapped.
void mmget(struct mm_struct *mm);
void mmput(struct mm_struct *mm);
void mmput_async(struct mm_struct *mm);
bool mmget_not_zero(struct mm_struct *mm);
// An object reference (mm_count): the structure stays allocated.
void mmgrab(struct mm_struct *mm);
void mmdrop(struct mm_struct *mm);
struct mm_struct *mm_alloc(void);
struct mm_struct *get_task_mm(struct task_struct *task);
// The address-space half of task exit and exec: clears and wakes the
// child-tid word, ends a vfork.
void exit_mm_release(struct task_struct *tsk, struct mm_struct *mm);
void exec_mm_release(struct task_struct *tsk, struct mm_struct *mm);
// Duplicates the current task's address space for a fork child.
struct mm_struct *dup_mm(struct task_struct *tsk, struct mm_struct *oldmm);
__END_DECLS

// mm_struct.membarrier_state: registrations of the membarrier commands.
#define MEMBARRIER_STATE_PRIVATE_EXPEDITED_READY 0x01
#define MEMBARRIER_STATE_PRIVATE_EXPEDITED 0x02
#define MEMBARRIER_STATE_GLOBAL_EXPEDITED_READY 0x04
#define MEMBARRIER_STATE_GLOBAL_EXPEDITED 0x08
#define MEMBARRIER_STATE_PRIVATE_EXPEDITED_SYNC_CORE_READY 0x10
#define MEMBARRIER_STATE_PRIVATE_EXPEDITED_SYNC_CORE 0x20
#define MEMBARRIER_STATE_PRIVATE_EXPEDITED_RSEQ_READY 0x40
#define MEMBARRIER_STATE_PRIVATE_EXPEDITED_RSEQ 0x80

__BEGIN_DECLS
// Exec installed mm: its registrations start afresh.
void membarrier_exec_mmap(struct mm_struct *mm);
// The current task changes address space without a switch (exit, a
// kernel thread adopting or dropping one); null for none.
void membarrier_update_current_mm(struct mm_struct *next_mm);
__END_DECLS
