// TLB flushing of kernel ranges.
#pragma once

#include <orvek/compiler.h>

__BEGIN_DECLS
// Flushes every processor's TLB entries for kernel addresses [start, end).
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
__END_DECLS
