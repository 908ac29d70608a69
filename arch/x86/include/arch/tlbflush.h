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
