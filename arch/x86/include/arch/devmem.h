// Policy and mapping of physical addresses for the raw memory device.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
// True when [addr, addr + size) lies below the top of the physical
// addresses the processor can reach.
bool valid_phys_addr_range(phys_addr_t addr, size_t size);
// 0 forbidden, 1 allowed, 2 allowed but shown as zeros.
int devmem_is_allowed(unsigned long pagenr);
// A kernel pointer to a physical address: the direct map for RAM, a
// temporary uncached mapping otherwise; NULL when none can be made.
void *xlate_dev_mem_ptr(phys_addr_t phys);
void unxlate_dev_mem_ptr(phys_addr_t phys, void *addr);
__END_DECLS
