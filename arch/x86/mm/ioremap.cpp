// I/O remapping: physical ranges (device registers, firmware tables)
// mapped into VMF_IOREMAP areas of the vmalloc space with a PAT cache mode.
//
// Context: process context; may sleep.
#include <orvek/bug.h>
#include <orvek/io.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/vmalloc_map.h>

#include <arch/pat.h>
#include <arch/pgtable.h>
#include <arch/pgtable_types.h>

static void __iomem *__ioremap_caller(resource_size_t phys_addr, unsigned long size, enum page_cache_mode pcm,
				      const void *caller)
{
	resource_size_t last_addr = phys_addr + size - 1;

	if (!size || last_addr < phys_addr)
		return nullptr;

	// Whole pages are mapped; the offset into the first one is added back.
	unsigned long offset = phys_addr & ~PAGE_MASK;
	phys_addr &= PAGE_MASK;
	size = PAGE_ALIGN(last_addr + 1) - phys_addr;

	struct vm_struct *area = get_vm_area_caller(size, VMF_IOREMAP, caller);
	if (!area)
		return nullptr;
	area->phys_addr = phys_addr;

	unsigned long vaddr = (unsigned long)area->addr;
	pgprot_t prot = __pgprot(pgprot_val(PAGE_KERNEL_IO) | cachemode2protval(pcm));
	if (ioremap_page_range(vaddr, vaddr + size, phys_addr, prot)) {
		free_vm_area(area);
		return nullptr;
	}
	return (void __iomem *)(vaddr + offset);
}

// With the caching mode of a user page-table entry's protection, for
// access to another address space's frame-number mappings.
void __iomem *ioremap_prot(resource_size_t phys_addr, unsigned long size, unsigned long prot_val)
{
	return __ioremap_caller(phys_addr, size, pgprot2cachemode(__pgprot(prot_val)), __builtin_return_address(0));
}

void __iomem *ioremap(resource_size_t phys_addr, unsigned long size)
{
	// Uncached but overridable by MTRRs, as drivers expect of plain ioremap.
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_UC_MINUS, __builtin_return_address(0));
}

void __iomem *ioremap_uc(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_UC, __builtin_return_address(0));
}

void __iomem *ioremap_wc(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WC, __builtin_return_address(0));
}

void __iomem *ioremap_cache(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WB, __builtin_return_address(0));
}

void iounmap(volatile void __iomem *addr)
{
	if (!addr)
		return;
	unsigned long vaddr = (unsigned long)addr & PAGE_MASK;
	if (!is_vmalloc_addr((void *)vaddr))
		return;

	struct vm_struct *area = find_vm_area((void *)vaddr);
	if (!area || !(area->flags & VMF_IOREMAP)) {
		pr_err("iounmap: bad address %p\n", (void *)addr);
		WARN_ON(1);
		return;
	}
	free_vm_area(area);
}
