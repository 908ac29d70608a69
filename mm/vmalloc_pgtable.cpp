// Page-table mapping of vmalloc ranges: physically contiguous ranges with
// the largest entries allowed (ioremap, huge vmalloc), page arrays at page
// or block granularity, unmapping, and the reverse lookup of the page
// mapped at an address.
//
// Context: process context; the owner of a range maps and unmaps it, so
// no lock guards the entries of one area. New tables are installed under
// vmap_pgtable_lock so that two owners filling one table do not both
// install it. No function here flushes the TLB.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/mm_types.h>
#include <orvek/mmzone.h>
#include <orvek/printk.h>
#include <orvek/spinlock.h>
#include <orvek/vmalloc_map.h>

#include <arch/pgtable.h>
#include <arch/pgtable_types.h>
#include <arch/setup.h>
#include <arch/tlbflush.h>

#include "vmalloc_internal.h"

bool vmap_allow_huge = true;                // written once by the boot options
unsigned int ioremap_max_page_shift = 63;   // written once by the boot options

static DEFINE_SPINLOCK(vmap_pgtable_lock);

static int set_nohugevmalloc(char *str)
{
	(void)str;
	vmap_allow_huge = false;
	return 0;
}
early_param("nohugevmalloc", set_nohugevmalloc);

static int set_nohugeiomap(char *str)
{
	(void)str;
	ioremap_max_page_shift = PAGE_SHIFT;
	return 0;
}
early_param("nohugeiomap", set_nohugeiomap);

// Large pages: leaf 1 EDX bit 3; 1 GiB pages: leaf 0x80000001 EDX bit 26.
static bool cpu_has_pse(void)
{
	return boot_cpu_data.x86_capability[0] & (1u << 3);
}

static bool cpu_has_gbpages(void)
{
	return boot_cpu_data.x86_capability[1] & (1u << 26);
}

// Change marks of a walk: a new top-level entry must reach every table.
#define PGTBL_PGD_MODIFIED (1u << 0)
#define PGTBL_PUD_MODIFIED (1u << 1)
#define PGTBL_PMD_MODIFIED (1u << 2)
#define PGTBL_PTE_MODIFIED (1u << 3)

static inline unsigned long level_end(unsigned long addr, unsigned long end, unsigned long size)
{
	unsigned long boundary = (addr + size) & ~(size - 1);
	return boundary - 1 < end - 1 ? boundary : end;
}

// ---- Table allocation ----

static pud_t *vmap_pud_alloc(pgd_t *pgd, unsigned long addr, unsigned int *mask)
{
	if (pgd_none(*pgd)) {
		void *table = alloc_low_page();
		if (!table)
			return nullptr;
		spin_lock(&vmap_pgtable_lock);
		if (pgd_none(*pgd)) {
			set_pgd(pgd, __pgd(__pa(table) | _KERNPG_TABLE));
			table = nullptr;
			*mask |= PGTBL_PGD_MODIFIED;
		}
		spin_unlock(&vmap_pgtable_lock);
		if (table)
			free_page((unsigned long)table);
	}
	return pud_offset(pgd, addr);
}

static pmd_t *vmap_pmd_alloc(pud_t *pud, unsigned long addr, unsigned int *mask)
{
	if (pud_none(*pud)) {
		void *table = alloc_low_page();
		if (!table)
			return nullptr;
		spin_lock(&vmap_pgtable_lock);
		if (pud_none(*pud)) {
			set_pud(pud, __pud(__pa(table) | _KERNPG_TABLE));
			table = nullptr;
			*mask |= PGTBL_PUD_MODIFIED;
		}
		spin_unlock(&vmap_pgtable_lock);
		if (table)
			free_page((unsigned long)table);
	}
	return pmd_offset(pud, addr);
}

static pte_t *vmap_pte_alloc(pmd_t *pmd, unsigned long addr, unsigned int *mask)
{
	if (pmd_none(*pmd)) {
		void *table = alloc_low_page();
		if (!table)
			return nullptr;
		spin_lock(&vmap_pgtable_lock);
		if (pmd_none(*pmd)) {
			set_pmd(pmd, __pmd(__pa(table) | _KERNPG_TABLE));
			table = nullptr;
			*mask |= PGTBL_PMD_MODIFIED;
		}
		spin_unlock(&vmap_pgtable_lock);
		if (table)
			free_page((unsigned long)table);
	}
	return pte_offset_kernel(pmd, addr);
}

// ---- Physically contiguous ranges ----

static int vmap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot,
			  unsigned int *mask)
{
	pte_t *pte = vmap_pte_alloc(pmd, addr, mask);
	if (!pte)
		return -ENOMEM;
	unsigned long pfn = phys_addr >> PAGE_SHIFT;
	do {
		// Accessed and dirty bits of an entry that was never mapped do
		// not count; anything else means two areas overlap.
		BUG_ON(pte_val(*pte) & ~(pteval_t)(_PAGE_ACCESSED | _PAGE_DIRTY));
		set_pte(pte, pfn_pte(pfn, prot));
		pfn++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	*mask |= PGTBL_PTE_MODIFIED;
	return 0;
}

// A present entry here is a table left by an earlier mapping; its pages
// are not freed under a live walker, so the range keeps small entries.
static bool vmap_try_huge_pmd(pmd_t *pmd, unsigned long addr, unsigned long end, phys_addr_t phys_addr,
			      pgprot_t prot, unsigned int max_page_shift)
{
	if (max_page_shift < PMD_SHIFT || !cpu_has_pse())
		return false;
	if (end - addr != PMD_SIZE || !IS_ALIGNED(addr, PMD_SIZE) || !IS_ALIGNED(phys_addr, PMD_SIZE))
		return false;
	if (pmd_val(*pmd) & (_PAGE_PRESENT | _PAGE_PSE) && !pmd_large(*pmd))
		return false;
	return pmd_set_huge(pmd, phys_addr, prot);
}

static bool vmap_try_huge_pud(pud_t *pud, unsigned long addr, unsigned long end, phys_addr_t phys_addr,
			      pgprot_t prot, unsigned int max_page_shift)
{
	if (max_page_shift < PUD_SHIFT || !cpu_has_gbpages())
		return false;
	if (end - addr != PUD_SIZE || !IS_ALIGNED(addr, PUD_SIZE) || !IS_ALIGNED(phys_addr, PUD_SIZE))
		return false;
	if (pud_present(*pud) && !pud_large(*pud))
		return false;
	return pud_set_huge(pud, phys_addr, prot);
}

static int vmap_pmd_range(pud_t *pud, unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot,
			  unsigned int max_page_shift, unsigned int *mask)
{
	pmd_t *pmd = vmap_pmd_alloc(pud, addr, mask);
	if (!pmd)
		return -ENOMEM;
	do {
		unsigned long next = level_end(addr, end, PMD_SIZE);

		if (vmap_try_huge_pmd(pmd, addr, next, phys_addr, prot, max_page_shift))
			*mask |= PGTBL_PMD_MODIFIED;
		else if (vmap_pte_range(pmd, addr, next, phys_addr, prot, mask))
			return -ENOMEM;
		phys_addr += next - addr;
		addr = next;
		pmd++;
	} while (addr != end);
	return 0;
}

static int vmap_pud_range(pgd_t *pgd, unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot,
			  unsigned int max_page_shift, unsigned int *mask)
{
	pud_t *pud = vmap_pud_alloc(pgd, addr, mask);
	if (!pud)
		return -ENOMEM;
	do {
		unsigned long next = level_end(addr, end, PUD_SIZE);

		if (vmap_try_huge_pud(pud, addr, next, phys_addr, prot, max_page_shift)) {
			*mask |= PGTBL_PUD_MODIFIED;
		} else if (vmap_pmd_range(pud, addr, next, phys_addr, prot, max_page_shift, mask)) {
			return -ENOMEM;
		}
		phys_addr += next - addr;
		addr = next;
		pud++;
	} while (addr != end);
	return 0;
}

int vmap_range_noflush(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot,
		       unsigned int max_page_shift)
{
	unsigned long start = addr;
	unsigned int mask = 0;
	int err = 0;

	BUG_ON(addr >= end);
	pgd_t *pgd = pgd_offset_k(addr);
	do {
		unsigned long next = level_end(addr, end, PGDIR_SIZE);

		err = vmap_pud_range(pgd, addr, next, phys_addr, prot, max_page_shift, &mask);
		if (err)
			break;
		phys_addr += next - addr;
		addr = next;
		pgd++;
	} while (addr != end);

	if (mask & PGTBL_PGD_MODIFIED)
		arch_sync_kernel_mappings(start, end);
	return err;
}

int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot)
{
	return vmap_range_noflush(addr, end, phys_addr, __pgprot(pgprot_val(prot) | _PAGE_NX), ioremap_max_page_shift);
}

// ---- Page arrays ----

static int vmap_pages_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, pgprot_t prot,
				struct page **pages, int *nr, unsigned int *mask)
{
	pte_t *pte = vmap_pte_alloc(pmd, addr, mask);
	if (!pte)
		return -ENOMEM;
	do {
		struct page *page = pages[*nr];

		if (WARN_ON(!pte_none(*pte)))
			return -EBUSY;
		if (WARN_ON(!page))
			return -ENOMEM;
		if (WARN_ON(!pfn_valid(page_to_pfn(page))))
			return -EINVAL;
		set_pte(pte, pfn_pte(page_to_pfn(page), prot));
		(*nr)++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	*mask |= PGTBL_PTE_MODIFIED;
	return 0;
}

static int vmap_small_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages)
{
	unsigned long start = addr;
	unsigned int mask = 0;
	int nr = 0, err = 0;
	pgd_t *pgd = pgd_offset_k(addr);

	do {
		unsigned long pgd_next = level_end(addr, end, PGDIR_SIZE);
		pud_t *pud = vmap_pud_alloc(pgd, addr, &mask);
		if (!pud) {
			err = -ENOMEM;
			break;
		}
		do {
			unsigned long pud_next = level_end(addr, pgd_next, PUD_SIZE);
			pmd_t *pmd = vmap_pmd_alloc(pud, addr, &mask);
			if (!pmd) {
				err = -ENOMEM;
				break;
			}
			do {
				unsigned long pmd_next = level_end(addr, pud_next, PMD_SIZE);
				err = vmap_pages_pte_range(pmd, addr, pmd_next, prot, pages, &nr, &mask);
				if (err)
					break;
				addr = pmd_next;
				pmd++;
			} while (addr != pud_next);
			if (err)
				break;
			pud++;
		} while (addr != pgd_next);
		if (err)
			break;
		pgd++;
	} while (addr != end);

	if (mask & PGTBL_PGD_MODIFIED)
		arch_sync_kernel_mappings(start, end);
	return err;
}

int __vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
			       unsigned int page_shift)
{
	unsigned int nr = (unsigned int)((end - addr) >> PAGE_SHIFT);

	WARN_ON(page_shift < PAGE_SHIFT);
	if (page_shift == PAGE_SHIFT)
		return vmap_small_pages_range_noflush(addr, end, prot, pages);

	for (unsigned int i = 0; i < nr; i += 1U << (page_shift - PAGE_SHIFT)) {
		int err = vmap_range_noflush(addr, addr + (1UL << page_shift), page_to_phys(pages[i]), prot, page_shift);
		if (err)
			return err;
		addr += 1UL << page_shift;
	}
	return 0;
}

int vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
			     unsigned int page_shift)
{
	return __vmap_pages_range_noflush(addr, end, prot, pages, page_shift);
}

// ---- Unmapping ----

static void vunmap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end)
{
	pte_t *pte = pte_offset_kernel(pmd, addr);
	do {
		pte_t old = *pte;
		set_pte(pte, __pte(0));
		WARN_ON(!pte_none(old) && !pte_present(old));
	} while (pte++, addr += PAGE_SIZE, addr != end);
}

void __vunmap_range_noflush(unsigned long start, unsigned long end)
{
	unsigned long addr = start;

	BUG_ON(addr >= end);
	pgd_t *pgd = pgd_offset_k(addr);
	do {
		unsigned long pgd_next = level_end(addr, end, PGDIR_SIZE);
		if (pgd_none(*pgd)) {
			addr = pgd_next;
			continue;
		}
		pud_t *pud = pud_offset(pgd, addr);
		do {
			unsigned long pud_next = level_end(addr, pgd_next, PUD_SIZE);
			if (pud_clear_huge(pud) || pud_none(*pud)) {
				addr = pud_next;
				continue;
			}
			pmd_t *pmd = pmd_offset(pud, addr);
			do {
				unsigned long pmd_next = level_end(addr, pud_next, PMD_SIZE);
				if (!pmd_clear_huge(pmd) && !pmd_none(*pmd))
					vunmap_pte_range(pmd, addr, pmd_next);
				addr = pmd_next;
			} while (pmd++, addr != pud_next);
		} while (pud++, addr != pgd_next);
	} while (pgd++, addr != end);
}

int vunmap_range_noflush(unsigned long start, unsigned long end)
{
	__vunmap_range_noflush(start, end);
	return 0;
}

void vunmap_range(unsigned long addr, unsigned long end)
{
	__vunmap_range_noflush(addr, end);
	flush_tlb_kernel_range(addr, end);
}

// ---- Reverse lookup ----

struct page *vmalloc_to_page(const void *vmalloc_addr)
{
	unsigned long addr = (unsigned long)vmalloc_addr;
	pgd_t *pgd = pgd_offset_k(addr);

	if (pgd_none(*pgd))
		return nullptr;
	pud_t *pud = pud_offset(pgd, addr);
	if (pud_none(*pud))
		return nullptr;
	if (pud_large(*pud))
		return pfn_to_page(((pud_val(*pud) & PUD_PFN_MASK) >> PAGE_SHIFT) + ((addr >> PAGE_SHIFT) & 0x3ffff));
	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return nullptr;
	if (pmd_large(*pmd))
		return pfn_to_page(((pmd_val(*pmd) & PMD_PFN_MASK) >> PAGE_SHIFT) + ((addr >> PAGE_SHIFT) & 0x1ff));
	pte_t *pte = pte_offset_kernel(pmd, addr);
	if (!pte_present(*pte))
		return nullptr;
	return pfn_to_page((pte_val(*pte) & PTE_PFN_MASK) >> PAGE_SHIFT);
}

unsigned long vmalloc_to_pfn(const void *vmalloc_addr)
{
	return page_to_pfn(vmalloc_to_page(vmalloc_addr));
}
