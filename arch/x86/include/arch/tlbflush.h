// Kernel TLB flushes. Only the local processor is flushed until
// cross-processor calls exist; the callers run before other processors.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

static inline void __flush_tlb_one_kernel(unsigned long addr)
{
	asm volatile("invlpg (%0)" : : "r"(addr) : "memory");
}

__BEGIN_DECLS
// Flushes every TLB entry of this processor, global ones included.
void __flush_tlb_all(void);
void flush_tlb_all(void);
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
__END_DECLS

// ---- TLB flushes of address spaces ----
// Every CPU in mm_cpumask(mm) may hold translations of mm; a flush reaches
// each of them (the caller's CPU included) and returns when all are done.
// Lazy CPUs (a kernel thread borrowing mm's tables) are included only when
// page-table pages were freed, since only then can a stale upper-level
// entry be walked into freed memory.
struct mm_struct;
struct vm_area_struct;

#define TLB_FLUSH_ALL (~0UL)

__BEGIN_DECLS
void flush_tlb_mm_range(struct mm_struct *mm, unsigned long start, unsigned long end, unsigned int stride_shift,
			bool freed_tables);
void flush_tlb_page(struct vm_area_struct *vma, unsigned long a);
void flush_tlb_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
void flush_tlb_mm(struct mm_struct *mm);
// Flushes this CPU's non-global entries.
void flush_tlb_local(void);
__END_DECLS
