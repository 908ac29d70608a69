// Page tables of address spaces: walking the four levels, the locks that
// guard their entries, installing and freeing table pages, and the common
// entry helpers.
//
// Locking: the top level and the upper directory (PUD) are guarded by
// mm->page_table_lock; the entries of a middle directory (PMD) table and
// of a last-level (PTE) table by the split lock (ptl) in the struct page
// of that table page. The kernel's own PTE tables use
// init_mm.page_table_lock.
#pragma once

#include <arch/pgtable_64.h>
#include <orvek/mm_types.h>
#include <orvek/spinlock.h>

// page_type bit cleared while a page is a page-table page.
#define PAGE_TYPE_TABLE 0x00000400u

struct vm_area_struct;

static inline bool PageTable(const struct page *page)
{
	return (page->page_type & (0xf0000000u | PAGE_TYPE_TABLE)) == 0xf0000000u;
}

static inline pgd_t *pgd_offset(struct mm_struct *mm, unsigned long address)
{
	return pgd_offset_pgd(mm->pgd, address);
}

static inline struct page *pte_page(pte_t pte) { return pfn_to_page(pte_pfn(pte)); }
static inline struct page *pmd_page(pmd_t pmd) { return pfn_to_page(pmd_pfn(pmd)); }
static inline pgtable_t pmd_pgtable(pmd_t pmd) { return pmd_page(pmd); }

// PTE tables are always mapped (no high memory): map and unmap are a
// lookup and nothing.
static inline pte_t *pte_offset_map(pmd_t *pmd, unsigned long address)
{
	return pte_offset_kernel(pmd, address);
}
static inline void pte_unmap(pte_t *pte) { (void)pte; }

static inline spinlock_t *pte_lockptr(struct mm_struct *mm, pmd_t *pmd)
{
	(void)mm;
	return &pmd_page(*pmd)->ptl;
}
static inline spinlock_t *pmd_lockptr(struct mm_struct *mm, pmd_t *pmd)
{
	(void)mm;
	return &virt_to_page(pmd)->ptl;
}
static inline spinlock_t *pud_lockptr(struct mm_struct *mm, pud_t *pud)
{
	(void)pud;
	return &mm->page_table_lock;
}

static inline pte_t *pte_offset_map_lock(struct mm_struct *mm, pmd_t *pmd, unsigned long address,
					 spinlock_t **ptlp) __no_thread_safety_analysis
{
	spinlock_t *ptl = pte_lockptr(mm, pmd);
	pte_t *pte = pte_offset_map(pmd, address);

	spin_lock(ptl);
	*ptlp = ptl;
	return pte;
}
static inline void pte_unmap_unlock(pte_t *pte, spinlock_t *ptl) __no_thread_safety_analysis
{
	spin_unlock(ptl);
	pte_unmap(pte);
}
static inline spinlock_t *pmd_lock(struct mm_struct *mm, pmd_t *pmd) __no_thread_safety_analysis
{
	spinlock_t *ptl = pmd_lockptr(mm, pmd);

	spin_lock(ptl);
	return ptl;
}
static inline spinlock_t *pud_lock(struct mm_struct *mm, pud_t *pud) __no_thread_safety_analysis
{
	spinlock_t *ptl = pud_lockptr(mm, pud);

	spin_lock(ptl);
	return ptl;
}

static inline void set_pte_at(struct mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte)
{
	(void)mm, (void)addr;
	set_pte(ptep, pte);
}
static inline void pte_clear_at(struct mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	(void)mm, (void)addr;
	pte_clear(ptep);
}
// The processor needs no cache maintenance after an entry changes.
static inline void update_mmu_cache(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep)
{
	(void)vma, (void)addr, (void)ptep;
}

// Installing a table page below an entry: physical address, the
// encryption mask and present, writable, user, accessed, dirty.
static inline void pmd_populate(struct mm_struct *mm, pmd_t *pmd, pgtable_t pte)
{
	(void)mm;
	set_pmd(pmd, __pmd(page_to_phys(pte) | sme_me_mask | _PAGE_TABLE));
}
static inline void pmd_populate_kernel(struct mm_struct *mm, pmd_t *pmd, pte_t *pte)
{
	(void)mm;
	set_pmd(pmd, __pmd(__pa(pte) | sme_me_mask | _PAGE_TABLE));
}
static inline void pud_populate(struct mm_struct *mm, pud_t *pud, pmd_t *pmd)
{
	(void)mm;
	set_pud(pud, __pud(__pa(pmd) | sme_me_mask | _PAGE_TABLE));
}
static inline void p4d_populate(struct mm_struct *mm, p4d_t *p4d, pud_t *pud)
{
	(void)mm;
	set_p4d(p4d, __p4d(__pa(pud) | sme_me_mask | _PAGE_TABLE));
}

__BEGIN_DECLS
// Table pages: allocation with pgtables_bytes left to the installer, the
// page-table mark, the split lock and NR_PAGETABLE.
pgd_t *pgd_alloc(struct mm_struct *mm);
void pgd_free(struct mm_struct *mm, pgd_t *pgd);
pgtable_t pte_alloc_one(struct mm_struct *mm);
pte_t *pte_alloc_one_kernel(struct mm_struct *mm);
void pte_free(struct mm_struct *mm, pgtable_t pte_page);
void pte_free_kernel(struct mm_struct *mm, pte_t *pte);
pmd_t *pmd_alloc_one(struct mm_struct *mm, unsigned long addr);
void pmd_free(struct mm_struct *mm, pmd_t *pmd);
pud_t *pud_alloc_one(struct mm_struct *mm, unsigned long addr);
void pud_free(struct mm_struct *mm, pud_t *pud);
bool pgtable_pte_page_ctor(struct page *page);
void pgtable_pte_page_dtor(struct page *page);
bool pgtable_pmd_page_ctor(struct page *page);
void pgtable_pmd_page_dtor(struct page *page);
// Every top-level table of an address space, under pgd_lock, so that new
// kernel entries reach them all.
extern spinlock_t pgd_lock;
extern struct list_head pgd_list;

int __pud_alloc(struct mm_struct *mm, p4d_t *p4d, unsigned long address);
int __pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address);
int __pte_alloc(struct mm_struct *mm, pmd_t *pmd);
int __pte_alloc_kernel(pmd_t *pmd);

// Entry helpers (common to all architectures).
int ptep_set_access_flags(struct vm_area_struct *vma, unsigned long address, pte_t *ptep, pte_t entry,
			  int dirty);
int pmdp_set_access_flags(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp, pmd_t entry,
			  int dirty);
int ptep_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pte_t *ptep);
int pmdp_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp);
pte_t ptep_clear_flush(struct vm_area_struct *vma, unsigned long address, pte_t *ptep);
pmd_t pmdp_huge_clear_flush(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp);
pud_t pudp_huge_clear_flush(struct vm_area_struct *vma, unsigned long address, pud_t *pudp);
pmd_t pmdp_invalidate(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp);
pmd_t pmdp_collapse_flush(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp);
void pgtable_trans_huge_deposit(struct mm_struct *mm, pmd_t *pmdp, pgtable_t pgtable);
pgtable_t pgtable_trans_huge_withdraw(struct mm_struct *mm, pmd_t *pmdp);
void pgd_clear_bad(pgd_t *pgd);
void p4d_clear_bad(p4d_t *p4d);
void pud_clear_bad(pud_t *pud);
void pmd_clear_bad(pmd_t *pmd);
__END_DECLS

static inline bool pgd_none_or_clear_bad(pgd_t *pgd)
{
	if (pgd_none(*pgd))
		return true;
	if (unlikely(p4d_bad(__p4d(pgd_val(*pgd))))) {
		pgd_clear_bad(pgd);
		return true;
	}
	return false;
}
static inline bool p4d_none_or_clear_bad(p4d_t *p4d)
{
	if (p4d_none(*p4d))
		return true;
	if (unlikely(p4d_bad(*p4d))) {
		p4d_clear_bad(p4d);
		return true;
	}
	return false;
}
static inline bool pud_none_or_clear_bad(pud_t *pud)
{
	if (pud_none(*pud))
		return true;
	if (unlikely(pud_bad(*pud))) {
		pud_clear_bad(pud);
		return true;
	}
	return false;
}
static inline bool pmd_none_or_clear_bad(pmd_t *pmd)
{
	if (pmd_none(*pmd))
		return true;
	if (unlikely(pmd_bad(*pmd))) {
		pmd_clear_bad(pmd);
		return true;
	}
	return false;
}
// A middle entry that is not a stable pointer to a PTE table (none, a
// huge leaf, a migration entry, or bad, which is cleared): the caller
// skips the range.
static inline bool pmd_none_or_trans_huge_or_clear_bad(pmd_t *pmd)
{
	pmd_t pmdval = pmdp_get_lockless(pmd);

	if (pmd_none(pmdval) || pmd_trans_huge(pmdval) || pmd_devmap(pmdval) || !pmd_present(pmdval))
		return true;
	if (unlikely(pmd_bad(pmdval))) {
		pmd_clear_bad(pmd);
		return true;
	}
	return false;
}
static inline bool pmd_trans_unstable(pmd_t *pmd)
{
	return pmd_none_or_trans_huge_or_clear_bad(pmd);
}

static inline p4d_t *p4d_alloc(struct mm_struct *mm, pgd_t *pgd, unsigned long address)
{
	(void)mm;
	return p4d_offset(pgd, address);
}
static inline pud_t *pud_alloc(struct mm_struct *mm, p4d_t *p4d, unsigned long address)
{
	return (unlikely(p4d_none(*p4d)) && __pud_alloc(mm, p4d, address)) ? nullptr : pud_offset(p4d, address);
}
static inline pmd_t *pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address)
{
	return (unlikely(pud_none(*pud)) && __pmd_alloc(mm, pud, address)) ? nullptr : pmd_offset(pud, address);
}
static inline bool pte_alloc(struct mm_struct *mm, pmd_t *pmd)
{
	return unlikely(pmd_none(*pmd)) && __pte_alloc(mm, pmd);
}
static inline pte_t *pte_alloc_map_lock(struct mm_struct *mm, pmd_t *pmd, unsigned long address,
					spinlock_t **ptlp)
{
	return pte_alloc(mm, pmd) ? nullptr : pte_offset_map_lock(mm, pmd, address, ptlp);
}
static inline pte_t *pte_alloc_kernel(pmd_t *pmd, unsigned long address)
{
	return (unlikely(pmd_none(*pmd)) && __pte_alloc_kernel(pmd)) ? nullptr : pte_offset_kernel(pmd, address);
}

// ---- range steps and entry clearing of the zap and fork copy (mmfork) ----
#define PGDIR_MASK (~(PGDIR_SIZE - 1))

// End of the step of one entry at this level that starts at addr, or end
// if nearer. Compared as boundary - 1 against end - 1 so that a boundary
// that wraps to 0 at the top of the address space still gives end.
static inline unsigned long pgd_addr_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PGDIR_SIZE) & PGDIR_MASK;
	return boundary - 1 < end - 1 ? boundary : end;
}
static inline unsigned long pud_addr_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PUD_SIZE) & PUD_MASK;
	return boundary - 1 < end - 1 ? boundary : end;
}
static inline unsigned long pmd_addr_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PMD_SIZE) & PMD_MASK;
	return boundary - 1 < end - 1 ? boundary : end;
}

// Clearing a present entry; when the whole address space is being torn
// down no other thread can use it, so no atomic exchange is needed.
static inline pte_t ptep_get_and_clear_full(struct mm_struct *mm, unsigned long addr, pte_t *ptep, int full)
{
	(void)mm, (void)addr;
	if (full) {
		pte_t pte = ptep_get(ptep);
		pte_clear(ptep);
		return pte;
	}
	return ptep_get_and_clear(ptep);
}
static inline void pte_clear_not_present_full(struct mm_struct *mm, unsigned long addr, pte_t *ptep, int full)
{
	(void)mm, (void)addr, (void)full;
	pte_clear(ptep);
}

// Lazy-MMU batching of entry updates: bare hardware writes entries
// directly, so there is nothing to batch or flush.
static inline void arch_enter_lazy_mmu_mode(void)
{
}
static inline void arch_leave_lazy_mmu_mode(void)
{
}
// ---- end of the mmfork block ----
