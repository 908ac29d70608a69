// Temporary mappings of physical memory for boot code that runs before
// the kernel's virtual-memory allocator exists: eight slots of at most
// 256 KiB in the fixed-address area.
#pragma once

#include <arch/pgtable_types.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

__BEGIN_DECLS
void early_ioremap_setup(void);
void early_ioremap_reset(void);
// Device memory: uncached, not executable; null when no slot is free or
// the range is unusable.
void *early_ioremap(resource_size_t phys, unsigned long size);
// Normal memory, write-back; read-only; or with the given protection.
void *early_memremap(resource_size_t phys, unsigned long size);
void *early_memremap_ro(resource_size_t phys, unsigned long size);
void *early_memremap_prot(resource_size_t phys, unsigned long size, unsigned long prot_val);
// The size must be the one passed when mapping.
void early_iounmap(void *addr, unsigned long size);
void early_memunmap(void *addr, unsigned long size);
void copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size);
int check_early_ioremap_leak(void);
// The platform's adjustment of a protection for what the range holds.
pgprot_t early_memremap_pgprot_adjust(resource_size_t phys, unsigned long size, pgprot_t prot);
__END_DECLS
