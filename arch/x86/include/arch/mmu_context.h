// Switching and setting up the processor context of address spaces.
#pragma once

#include <arch/mmu.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

struct mm_struct;
struct task_struct;

__BEGIN_DECLS
// Counter behind context.ctx_id; never reused.
extern atomic64_t last_mm_ctx_id;
// Loads next's page tables on this CPU and moves this CPU from prev's CPU
// set to next's. Interrupts must be off.
void switch_mm_irqs_off(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk);
void switch_mm(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk);
// A kernel thread keeps the previous address space loaded (lazy TLB).
void enter_lazy_tlb(struct mm_struct *mm, struct task_struct *tsk);
// Processor context of a new address space; 0 (it cannot fail).
int init_new_context(struct task_struct *tsk, struct mm_struct *mm);
// Supervisor-mode execution and access prevention on this CPU.
void cpu_setup_smep_smap(void);
extern bool x86_smap_enabled;
// Frees the LDT of an address space that no one uses any more.
void destroy_context_ldt(struct mm_struct *mm);
__END_DECLS

// ---- processor state of an address space at teardown ----
__BEGIN_DECLS
// The paravirtual exit operation and the LDT of mm go.
void arch_exit_mmap(struct mm_struct *mm);
__END_DECLS
