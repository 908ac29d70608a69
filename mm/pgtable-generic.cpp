// Single-entry operations shared by the fault, unmap, reverse-map and
// huge-page code: reporting and clearing corrupt upper entries, clearing
// an entry together with its TLB flush, invalidating huge entries in
// place, and parking PTE tables under huge PMDs.
//
// The callers hold the lock of the entry they change; the exchanges are
// atomic so that accessed and dirty bits the processor sets meanwhile are
// not lost.
#include <arch/tlbflush.h>
#include <orvek/bug.h>
#include <orvek/list.h>
#include <orvek/mm.h>
#include <orvek/printk.h>
#include <orvek/spinlock.h>

#define pgd_ERROR(e) printk(KERN_ERR "%s:%d: bad pgd %p(%016lx)\n", __FILE__, __LINE__, &(e), pgd_val(e))
#define pud_ERROR(e) printk(KERN_ERR "%s:%d: bad pud %p(%016lx)\n", __FILE__, __LINE__, &(e), pud_val(e))
#define pmd_ERROR(e) printk(KERN_ERR "%s:%d: bad pmd %p(%016lx)\n", __FILE__, __LINE__, &(e), pmd_val(e))

// The top level is folded into the P4D level: the report is all.
extern "C" void pgd_clear_bad(pgd_t *pgd)
{
	pgd_ERROR(*pgd);
}

extern "C" void p4d_clear_bad(p4d_t *p4d)
{
	pgd_ERROR(*(pgd_t *)p4d);
	p4d_clear(p4d);
}

extern "C" void pud_clear_bad(pud_t *pud)
{
	pud_ERROR(*pud);
	pud_clear(pud);
}

extern "C" void pmd_clear_bad(pmd_t *pmd)
{
	pmd_ERROR(*pmd);
	pmd_clear(pmd);
}

static unsigned int vma_stride_shift(struct vm_area_struct *vma)
{
	return (vma->vm_flags & VM_HUGETLB) ? PMD_SHIFT : PAGE_SHIFT;
}

// A protection-none entry may still be cached while a flush of the
// change that made it so is pending.
static bool pte_accessible(struct mm_struct *mm, pte_t pte)
{
	if (pte_present(pte))
		return true;
	return pte_protnone(pte) && atomic_read(&mm->tlb_flush_pending);
}

extern "C" pte_t ptep_clear_flush(struct vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	struct mm_struct *mm = vma->vm_mm;
	pte_t pte = ptep_get_and_clear(ptep);

	if (pte_accessible(mm, pte))
		flush_tlb_mm_range(mm, address, address + PAGE_SIZE, PAGE_SHIFT, false);
	return pte;
}

extern "C" pmd_t pmdp_huge_clear_flush(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp)
{
	pmd_t pmd = pmdp_get_and_clear(pmdp);

	flush_tlb_mm_range(vma->vm_mm, address, address + PMD_SIZE, vma_stride_shift(vma), true);
	return pmd;
}

extern "C" pud_t pudp_huge_clear_flush(struct vm_area_struct *vma, unsigned long address, pud_t *pudp)
{
	pud_t pud = __pud(__atomic_exchange_n(&pudp->pud, 0UL, __ATOMIC_SEQ_CST));

	flush_tlb_mm_range(vma->vm_mm, address, address + PUD_SIZE, vma_stride_shift(vma), true);
	return pud;
}

extern "C" pmd_t pmdp_collapse_flush(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp)
{
	return pmdp_huge_clear_flush(vma, address, pmdp);
}

// The same frame and flags, not present: the frame is stored inverted as
// in every non-present entry.
extern "C" pmd_t pmdp_invalidate(struct vm_area_struct *vma, unsigned long address, pmd_t *pmdp)
{
	pmdval_t val = pmd_val(pmdp_get(pmdp));
	pmdval_t inv = val & ~(pmdval_t)(_PAGE_PRESENT | _PAGE_PROTNONE);
	pmd_t old;

	if (__pte_needs_invert(inv) != __pte_needs_invert(val))
		inv ^= PMD_PFN_MASK;
	old = __pmd(__atomic_exchange_n(&pmdp->pmd, inv, __ATOMIC_SEQ_CST));
	flush_tlb_mm_range(vma->vm_mm, address, address + PMD_SIZE, vma_stride_shift(vma), true);
	return old;
}

// The parked tables of one PMD table page form a ring through their lru
// links; pmd_huge_pte names its head. Under the PMD lock.
extern "C" void pgtable_trans_huge_deposit(struct mm_struct *mm, pmd_t *pmdp, pgtable_t pgtable)
{
	struct page *pmd_page_ = virt_to_page(pmdp);

	BUG_ON(!spin_is_locked(pmd_lockptr(mm, pmdp)));
	if (!pmd_page_->pmd_huge_pte)
		INIT_LIST_HEAD(&pgtable->lru);
	else
		list_add(&pgtable->lru, &pmd_page_->pmd_huge_pte->lru);
	pmd_page_->pmd_huge_pte = pgtable;
}

extern "C" pgtable_t pgtable_trans_huge_withdraw(struct mm_struct *mm, pmd_t *pmdp)
{
	struct page *pmd_page_ = virt_to_page(pmdp);
	pgtable_t pgtable;

	BUG_ON(!spin_is_locked(pmd_lockptr(mm, pmdp)));
	pgtable = pmd_page_->pmd_huge_pte;
	BUG_ON(!pgtable);
	if (list_empty(&pgtable->lru)) {
		pmd_page_->pmd_huge_pte = nullptr;
	} else {
		pmd_page_->pmd_huge_pte = list_entry(pgtable->lru.next, struct page, lru);
		list_del(&pgtable->lru);
	}
	return pgtable;
}
