#pragma once

#include <orvek/compiler.h>

struct pt_regs;

__BEGIN_DECLS
void uprobe_notify_resume(struct pt_regs *regs);
// Breakpoints of user probes in a range being unmapped, and of an
// address space being copied at fork.
struct vm_area_struct;
struct mm_struct;
void uprobe_munmap(struct vm_area_struct *vma, unsigned long start, unsigned long end);
void uprobe_dup_mmap(struct mm_struct *oldmm, struct mm_struct *newmm);
__END_DECLS
