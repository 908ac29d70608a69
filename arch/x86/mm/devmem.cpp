// What the raw memory device may touch. Low memory (below 1 MiB) holds
// firmware tables that tools read, so RAM there is shown as zeros rather
// than refused; RAM above it is never exposed.
#include <arch/devmem.h>
#include <arch/e820.h>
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

// RAM is known from the firmware memory map as well as from the resource
// tree: the tree may not list "System RAM", and treating RAM as device
// memory would expose all of it.
static bool page_overlaps_ram(u64 start)
{
	return e820__mapped_any(start, start + PAGE_SIZE, E820_TYPE_RAM) ||
	       region_intersects(start, PAGE_SIZE, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE) != REGION_DISJOINT;
}

extern "C" int devmem_is_allowed(unsigned long pagenr)
{
	if (page_overlaps_ram(PFN_PHYS(pagenr)))
		return pagenr < 256 ? 2 : 0;
	return 1;
}

static bool phys_is_ram(phys_addr_t phys)
{
	return page_overlaps_ram(phys & PAGE_MASK);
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
