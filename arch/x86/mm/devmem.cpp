// What the raw memory device may touch. Low memory (below 1 MiB) holds
// firmware tables that tools read, so RAM there is shown as zeros rather
// than refused; RAM above it is never exposed.
#include <arch/devmem.h>
#include <arch/pgtable.h>
#include <arch/setup.h>
#include <orvek/io.h>
#include <orvek/ioport.h>
#include <orvek/mm.h>

extern "C" bool valid_phys_addr_range(phys_addr_t addr, size_t size)
{
	u64 limit = 1ULL << boot_cpu_data.x86_phys_bits;

	return addr + size >= addr && addr + size <= limit;
}

extern "C" int devmem_is_allowed(unsigned long pagenr)
{
	if (region_intersects(PFN_PHYS(pagenr), PAGE_SIZE, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE) !=
	    REGION_DISJOINT)
		return pagenr < 256 ? 2 : 0;
	return 1;
}

static bool phys_is_ram(phys_addr_t phys)
{
	return region_intersects(phys & PAGE_MASK, PAGE_SIZE, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE) ==
	       REGION_INTERSECTS;
}

extern "C" void *xlate_dev_mem_ptr(phys_addr_t phys)
{
	unsigned long start = phys & ~PAGE_MASK;
	void *vaddr;

	if (phys_is_ram(phys))
		return __va(phys);
	vaddr = (void *)ioremap(phys & PAGE_MASK, PAGE_SIZE);
	return vaddr ? (char *)vaddr + start : nullptr;
}

extern "C" void unxlate_dev_mem_ptr(phys_addr_t phys, void *addr)
{
	if (phys_is_ram(phys))
		return;
	iounmap((void __iomem *)((unsigned long)addr & PAGE_MASK));
}
