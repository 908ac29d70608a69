// Large leaf entries of kernel page tables, for the callers that map
// kernel ranges with 1 GiB and 2 MiB pages (callers serialise changes to
// the same range); table pages of user address spaces; the top-level
// tables of address spaces and the propagation of kernel entries to them;
// single-entry helpers and the protections of user areas.
//
// Locking: pgd_lock (a leaf lock, never taken with interrupts off) guards
// pgd_list and the kernel half of every table on it.
#include <arch/pgtable_types.h>
#include <arch/tlbflush.h>
#include <orvek/string.h>
#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/list.h>
#include <orvek/mm.h>
#include <orvek/spinlock.h>
#include <orvek/vmstat.h>

// A 4 KiB protection in large-entry form: PAT moves from bit 7 to bit 12.
static pgprotval_t protval_4k_2_large(pgprotval_t val)
{
	return (val & ~(_PAGE_PAT | _PAGE_PAT_LARGE)) | ((val & _PAGE_PAT) << (12 - 7));
}

extern "C" int pud_set_huge(pud_t *pud, phys_addr_t addr, pgprot_t prot)
{
	// A table below would be lost.
	if (pud_present(*pud) && !pud_large(*pud))
		return 0;
	set_pud(pud, pfn_pud(addr >> PAGE_SHIFT, __pgprot(protval_4k_2_large(pgprot_val(prot)) | _PAGE_PSE)));
	return 1;
}

extern "C" int pmd_set_huge(pmd_t *pmd, phys_addr_t addr, pgprot_t prot)
{
	if (pmd_present(*pmd) && !pmd_large(*pmd))
		return 0;
	set_pmd(pmd, pfn_pmd(addr >> PAGE_SHIFT, __pgprot(protval_4k_2_large(pgprot_val(prot)) | _PAGE_PSE)));
	return 1;
}

extern "C" int pud_clear_huge(pud_t *pud)
{
	if (pud_large(*pud)) {
		set_pud(pud, __pud(0));
		return 1;
	}
	return 0;
}

extern "C" int pmd_clear_huge(pmd_t *pmd)
{
	if (pmd_large(*pmd)) {
		set_pmd(pmd, __pmd(0));
		return 1;
	}
	return 0;
}


// ---- table pages of address spaces ----

extern "C" {
DEFINE_SPINLOCK(pgd_lock);
LIST_HEAD(pgd_list);
}

// The kernel half: entries 256-511, shared by every address space.
#define KERNEL_PGD_BOUNDARY (PTRS_PER_PGD / 2)
#define KERNEL_PGD_PTRS (PTRS_PER_PGD - KERNEL_PGD_BOUNDARY)

static gfp_t pgtable_gfp(struct mm_struct *mm)
{
	return mm == &init_mm ? GFP_KERNEL | __GFP_ZERO : GFP_KERNEL | __GFP_ZERO | __GFP_ACCOUNT;
}

extern "C" pgd_t *pgd_alloc(struct mm_struct *mm)
{
	pgd_t *pgd = (pgd_t *)__get_free_pages(GFP_KERNEL | __GFP_ZERO | __GFP_ACCOUNT, 0);
	struct page *page;

	if (!pgd)
		return nullptr;
	page = virt_to_page(pgd);
	spin_lock(&pgd_lock);
	// Copied under the lock so that a kernel entry added meanwhile by
	// arch_sync_kernel_mappings is not missed.
	memcpy(pgd + KERNEL_PGD_BOUNDARY, (pgd_t *)init_top_pgt + KERNEL_PGD_BOUNDARY,
	       KERNEL_PGD_PTRS * sizeof(pgd_t));
	page->pt_mm = mm;
	list_add(&page->lru, &pgd_list);
	spin_unlock(&pgd_lock);
	return pgd;
}

extern "C" void pgd_free(struct mm_struct *mm, pgd_t *pgd)
{
	struct page *page = virt_to_page(pgd);

	(void)mm;
	spin_lock(&pgd_lock);
	list_del(&page->lru);
	page->pt_mm = nullptr;
	spin_unlock(&pgd_lock);
	free_page((unsigned long)pgd);
}

extern "C" void arch_sync_kernel_mappings(unsigned long start, unsigned long end)
{
	unsigned long first = pgd_index(start), last = pgd_index(end - 1);
	struct page *page;

	if (first < KERNEL_PGD_BOUNDARY)
		return;
	spin_lock(&pgd_lock);
	list_for_each_entry(page, &pgd_list, lru) {
		pgd_t *pgd = (pgd_t *)page_address(page);

		for (unsigned long i = first; i <= last; i++) {
			pgd_t ref = ((pgd_t *)init_top_pgt)[i];

			if (pgd_val(pgd[i]) != pgd_val(ref))
				set_pgd(&pgd[i], ref);
		}
	}
	spin_unlock(&pgd_lock);
}

extern "C" bool pgtable_pte_page_ctor(struct page *page)
{
	spin_lock_init(&page->ptl);
	page->pmd_huge_pte = nullptr;
	page->page_type &= ~PAGE_TYPE_TABLE;
	mod_node_page_state(page_pgdat(page), NR_PAGETABLE, 1);
	return true;
}

extern "C" void pgtable_pte_page_dtor(struct page *page)
{
	page->page_type |= PAGE_TYPE_TABLE;
	page->pt_mm = nullptr;
	page->pmd_huge_pte = nullptr;
	page->private_ = 0;
	mod_node_page_state(page_pgdat(page), NR_PAGETABLE, -1);
}

extern "C" bool pgtable_pmd_page_ctor(struct page *page)
{
	return pgtable_pte_page_ctor(page);
}

extern "C" void pgtable_pmd_page_dtor(struct page *page)
{
	pgtable_pte_page_dtor(page);
}

extern "C" pgtable_t pte_alloc_one(struct mm_struct *mm)
{
	struct page *pte = alloc_pages(pgtable_gfp(mm), 0);

	if (!pte)
		return nullptr;
	pgtable_pte_page_ctor(pte);
	return pte;
}

extern "C" void pte_free(struct mm_struct *mm, pgtable_t pte)
{
	(void)mm;
	pgtable_pte_page_dtor(pte);
	__free_pages(pte, 0);
}

extern "C" pte_t *pte_alloc_one_kernel(struct mm_struct *mm)
{
	(void)mm;
	return (pte_t *)get_zeroed_page(GFP_KERNEL);
}

extern "C" void pte_free_kernel(struct mm_struct *mm, pte_t *pte)
{
	(void)mm;
	free_page((unsigned long)pte);
}

extern "C" pmd_t *pmd_alloc_one(struct mm_struct *mm, unsigned long addr)
{
	struct page *page = alloc_pages(pgtable_gfp(mm), 0);

	(void)addr;
	if (!page)
		return nullptr;
	pgtable_pmd_page_ctor(page);
	return (pmd_t *)page_address(page);
}

extern "C" void pmd_free(struct mm_struct *mm, pmd_t *pmd)
{
	struct page *page = virt_to_page(pmd);

	(void)mm;
	pgtable_pmd_page_dtor(page);
	__free_pages(page, 0);
}

// Upper directories are guarded by page_table_lock and carry no split lock
// or mark.
extern "C" pud_t *pud_alloc_one(struct mm_struct *mm, unsigned long addr)
{
	(void)addr;
	return (pud_t *)get_zeroed_page(pgtable_gfp(mm));
}

extern "C" void pud_free(struct mm_struct *mm, pud_t *pud)
{
	(void)mm;
	free_page((unsigned long)pud);
}

// ---- single entries ----

// Stores entry when it differs and dirty is set; the processor sets the
// accessed bit on its own, and a spurious fault needs no flush (a stale
// read-only translation only faults again).
extern "C" int ptep_set_access_flags(struct vm_area_struct *vma, unsigned long address, pte_t *ptep, pte_t entry,
				     int dirty)
{
	bool changed = !pte_same(ptep_get(ptep), entry);

	(void)vma, (void)address;
	if (changed && dirty)
		set_pte(ptep, entry);
	return changed;
}

extern "C" int pmdp_set_access_flags(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp, pmd_t entry,
				     int dirty)
{
	bool changed = !pmd_same(pmdp_get(pmdp), entry);

	(void)vma, (void)address;
	if (changed && dirty)
		set_pmd(pmdp, entry);
	return changed;
}

extern "C" int ptep_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	(void)vma, (void)address;
	return ptep_test_and_clear_young(ptep);
}

extern "C" int pmdp_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp)
{
	int young = (__atomic_fetch_and(&pmdp->pmd, ~_PAGE_ACCESSED, __ATOMIC_SEQ_CST) & _PAGE_ACCESSED) != 0;

	if (young)
		flush_tlb_mm_range(vma->vm_mm, address & PMD_MASK, (address & PMD_MASK) + PMD_SIZE, PMD_SHIFT, false);
	return young;
}

// ---- protections of user areas ----

// Indexed by the read, write, exec and shared bits of vm_flags. Private
// writable areas map read-only: the first write faults and copies.
static const pgprotval_t protection_map[16] = {
	__PAGE_NONE,	      __PAGE_READONLY,	    __PAGE_COPY_NOEXEC,	 __PAGE_COPY_NOEXEC,
	__PAGE_READONLY_EXEC, __PAGE_READONLY_EXEC, __PAGE_COPY_EXEC,	 __PAGE_COPY_EXEC,
	__PAGE_NONE,	      __PAGE_READONLY,	    __PAGE_SHARED,	 __PAGE_SHARED,
	__PAGE_READONLY_EXEC, __PAGE_READONLY_EXEC, __PAGE_SHARED_EXEC, __PAGE_SHARED_EXEC,
};

extern "C" bool arch_pkeys_enabled;
bool arch_pkeys_enabled;

extern "C" pgprot_t vm_get_page_prot(unsigned long vm_flags)
{
	pgprotval_t val = protection_map[vm_flags & (VM_READ | VM_WRITE | VM_EXEC | VM_SHARED)];

	if (arch_pkeys_enabled)
		val |= ((vm_flags >> VM_PKEY_SHIFT) & 0xfUL) << _PAGE_PKEY_SHIFT;
	return __pgprot(val & __supported_pte_mask);
}

extern "C" void vma_set_page_prot(struct vm_area_struct *vma)
{
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
}
