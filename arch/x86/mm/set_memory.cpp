// Changing the attributes of kernel mappings (direct map and kernel
// image). A large page that a change covers only in part is split into
// 512 entries of the next smaller size first. Callers serialise changes
// to overlapping ranges; only this processor's TLB is flushed until
// cross-processor calls exist. The other alias of a page (the direct-map
// copy of kernel-image pages) is not changed along.
#include <arch/pat.h>
#include <arch/pgtable_types.h>
#include <arch/set_memory.h>
#include <arch/setup.h>
#include <arch/tlbflush.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/memblock.h>
#include <orvek/mm_types.h>
#include <orvek/string.h>

extern "C" pte_t *lookup_address(unsigned long address, unsigned int *level)
{
	*level = PG_LEVEL_NONE;
	pgd_t *pgd = pgd_offset_k(address);
	if (pgd_none(*pgd))
		return nullptr;

	pud_t *pud = pud_offset(pgd, address);
	*level = PG_LEVEL_1G;
	if (pud_none(*pud))
		return nullptr;
	if (pud_large(*pud) || !pud_present(*pud))
		return (pte_t *)pud;

	pmd_t *pmd = pmd_offset(pud, address);
	*level = PG_LEVEL_2M;
	if (pmd_none(*pmd))
		return nullptr;
	if (pmd_large(*pmd) || !pmd_present(*pmd))
		return (pte_t *)pmd;

	*level = PG_LEVEL_4K;
	return pte_offset_kernel(pmd, address);
}

static unsigned long page_level_size(unsigned int level)
{
	return level == PG_LEVEL_1G ? PUD_SIZE : level == PG_LEVEL_2M ? PMD_SIZE : PAGE_SIZE;
}

// Replaces the large entry *kpte of the given level by a table of 512
// smaller entries with the same attributes.
static int split_large_page(pte_t *kpte, unsigned int level)
{
	pte_t *table = (pte_t *)alloc_low_page();
	if (!table)
		return -ENOMEM;

	pteval_t old = pte_val(*kpte);
	pteval_t flags = old & ~(physical_mask & PAGE_MASK);
	phys_addr_t base = old & (level == PG_LEVEL_1G ? PUD_PFN_MASK : PMD_PFN_MASK);
	unsigned long step;

	if (level == PG_LEVEL_1G) {
		// 2 MiB entries keep PAT where the 1 GiB entry had it.
		step = PMD_SIZE;
		flags |= old & _PAGE_PAT_LARGE;
	} else {
		// A 4 KiB entry keeps PAT at bit 7, where the large page has PSE.
		step = PAGE_SIZE;
		flags &= ~_PAGE_PSE;
		if (old & _PAGE_PAT_LARGE)
			flags |= _PAGE_PAT;
		flags &= ~_PAGE_PAT_LARGE;
	}
	for (int i = 0; i < PTRS_PER_PTE; i++)
		table[i] = __pte((base + i * step) | flags);

	// Upper-level entries stay permissive; the leaves decide.
	set_pte(kpte, __pte(__pa(table) | _KERNPG_TABLE));
	__flush_tlb_all();
	return 0;
}

static int change_page_attr(unsigned long addr, int numpages, pgprotval_t set, pgprotval_t clr, bool flush)
{
	unsigned long start = addr & PAGE_MASK;
	unsigned long end = start + ((unsigned long)numpages << PAGE_SHIFT);

	set &= __supported_pte_mask;
	for (addr = start; addr < end;) {
		unsigned int level;
		pte_t *kpte = lookup_address(addr, &level);
		if (!kpte || (pte_none(*kpte) && level != PG_LEVEL_4K))
			return -EFAULT;

		if (level == PG_LEVEL_4K) {
			if (pte_none(*kpte))
				return -EFAULT;
			set_pte(kpte, __pte((pte_val(*kpte) & ~clr) | set));
			addr += PAGE_SIZE;
			continue;
		}

		unsigned long psize = page_level_size(level);
		if (IS_ALIGNED(addr, psize) && end - addr >= psize) {
			set_pte(kpte, __pte((pte_val(*kpte) & ~clr) | set));
			addr += psize;
			continue;
		}
		int ret = split_large_page(kpte, level);
		if (ret)
			return ret;
	}
	if (flush)
		flush_tlb_kernel_range(start, end);
	return 0;
}

extern "C" int set_memory_ro(unsigned long addr, int numpages)
{
	return change_page_attr(addr, numpages, 0, _PAGE_RW, true);
}

extern "C" int set_memory_rw(unsigned long addr, int numpages)
{
	return change_page_attr(addr, numpages, _PAGE_RW, 0, true);
}

extern "C" int set_memory_nx(unsigned long addr, int numpages)
{
	if (!(__supported_pte_mask & _PAGE_NX))
		return 0;
	return change_page_attr(addr, numpages, _PAGE_NX, 0, true);
}

extern "C" int set_memory_x(unsigned long addr, int numpages)
{
	return change_page_attr(addr, numpages, 0, _PAGE_NX, true);
}

extern "C" int set_memory_uc(unsigned long addr, int numpages)
{
	return change_page_attr(addr, numpages, cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS),
				_PAGE_PCD | _PAGE_PWT, true);
}

extern "C" int set_memory_wb(unsigned long addr, int numpages)
{
	return change_page_attr(addr, numpages, 0, _PAGE_PCD | _PAGE_PWT, true);
}

static unsigned long page_direct_address(struct page *page)
{
	return (unsigned long)__va(PFN_PHYS(page_to_pfn(page)));
}

extern "C" int set_pages_ro(struct page *page, int numpages)
{
	return set_memory_ro(page_direct_address(page), numpages);
}

extern "C" int set_pages_rw(struct page *page, int numpages)
{
	return set_memory_rw(page_direct_address(page), numpages);
}

extern "C" int set_direct_map_invalid_noflush(struct page *page)
{
	return change_page_attr(page_direct_address(page), 1, 0, _PAGE_PRESENT | _PAGE_RW, false);
}

extern "C" int set_direct_map_default_noflush(struct page *page)
{
	return change_page_attr(page_direct_address(page), 1, __PAGE_KERNEL, 0, false);
}
