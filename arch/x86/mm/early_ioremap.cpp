// Early mappings of device registers and firmware data through the fixed
// map, before the kernel's own page tables and ioremap exist. Slots are
// handed out in order and not reused: early users map a few registers once.
#include <arch/pgtable.h>
#include <arch/setup.h>
#include <orvek/early_ioremap.h>

static unsigned int next_fix_slot;

static inline void flush_tlb_one(unsigned long addr)
{
	asm volatile("invlpg (%0)" : : "r"(addr) : "memory");
}

// Uncached, not executable.
void *early_ioremap(resource_size_t phys, unsigned long size)
{
	unsigned long offset = phys & ~PAGE_MASK;
	unsigned long npages = (offset + size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (!size || npages > FIX_SLOTS - next_fix_slot)
		return nullptr;

	unsigned long first = next_fix_slot;
	next_fix_slot += npages;
	phys &= PAGE_MASK;
	for (unsigned long i = 0; i < npages; i++) {
		unsigned long slot = first + i;
		level1_fixmap_pgt[slot] = ((phys + i * PAGE_SIZE) & physical_mask) | _PAGE_PRESENT | _PAGE_RW |
					  _PAGE_ACCESSED | _PAGE_DIRTY | _PAGE_PCD | _PAGE_PWT |
					  (__supported_pte_mask & _PAGE_NX);
		flush_tlb_one(FIXADDR_START + slot * PAGE_SIZE);
	}
	return (void *)(FIXADDR_START + first * PAGE_SIZE + offset);
}
