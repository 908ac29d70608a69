// Trace events of the trace system "mmap": stores and erasures of the
// area tree by the mapping code, every free-range search, and the
// teardown of an address space's tree (trace_exit_mmap, with the other
// address-space hooks in <orvek/mm.h>).
//   vm_unmapped_area: "addr=0x%lx err=%ld total_vm=0x%lx flags=0x%lx len=0x%lx lo=0x%lx hi=0x%lx mask=0x%lx ofs=0x%lx\n"
//                     (an error result prints addr 0 and the error)
//   vma_store:        "mt_mod %p, (%p), STORE, %lu, %lu," (vm_start, vm_end - 1)
//   vma_mas_szero:    "mt_mod %p, (NULL), SNULL, %lu, %lu," (start, inclusive last)
//
// The tracing core does not exist yet: these are no-ops with the events'
// signatures, and emit records once tracepoints can be registered. The
// call sites are already in place.
#pragma once

struct maple_tree;
struct vm_area_struct;
struct vm_unmapped_area_info;

static inline void trace_vm_unmapped_area(unsigned long addr, const struct vm_unmapped_area_info *info)
{
	(void)addr;
	(void)info;
}

static inline void trace_vma_store(struct maple_tree *mt, struct vm_area_struct *vma)
{
	(void)mt;
	(void)vma;
}

static inline void trace_vma_mas_szero(struct maple_tree *mt, unsigned long start, unsigned long last)
{
	(void)mt;
	(void)start;
	(void)last;
}
