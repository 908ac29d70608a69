// Temporary uncached mappings of device memory for boot code that runs
// before the kernel's own page tables and vmalloc exist.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
// Maps [phys, phys + size) uncached; returns the virtual address of phys,
// or null when no early mapping slot is left.
void *early_ioremap(resource_size_t phys, unsigned long size);
__END_DECLS


__BEGIN_DECLS
void early_ioremap_init(void);
void *early_memremap(resource_size_t phys_addr, unsigned long size);
void early_memunmap(void *addr, unsigned long size);
__END_DECLS
