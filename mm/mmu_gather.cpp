// The TLB-gather batch. A gather belongs to the thread that started it;
// the page-table changes it records are made under that thread's locks
// (mmap_lock, page-table locks). mm->tlb_flush_pending counts the
// gathers open on an address space so that concurrent ones detect each
// other.
#include <orvek/gfp.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/mmu_gather.h>
#include <orvek/mmu_notifier.h>
#include <orvek/pgtable.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/swap.h>
#include <orvek/uaccess.h>

#include <arch/tlbflush.h>

#include "internal.h"

// Pages are given back in chunks of this many, with a reschedule point
// between chunks.
#define MAX_NR_FOLIOS_PER_FREE 512

static bool tlb_next_batch(struct mmu_gather *tlb)
{
	struct mmu_gather_batch *batch = tlb->active;

	if (batch->next) {
		tlb->active = batch->next;
		return true;
	}
	if (tlb->batch_count == MAX_GATHER_BATCH_COUNT)
		return false;
	batch = (struct mmu_gather_batch *)__get_free_pages(GFP_NOWAIT | __GFP_NOWARN, 0);
	if (!batch)
		return false;
	tlb->batch_count++;
	batch->next = nullptr;
	batch->nr = 0;
	batch->max = MAX_GATHER_BATCH;
	tlb->active->next = batch;
	tlb->active = batch;
	return true;
}

extern "C" void tlb_batch_pages_flush(struct mmu_gather *tlb)
{
	for (struct mmu_gather_batch *batch = &tlb->local; batch && batch->nr; batch = batch->next) {
		struct page **pages = batch->pages;

		do {
			unsigned int nr = min_t(unsigned int, batch->nr, MAX_NR_FOLIOS_PER_FREE);

			free_pages_and_swap_cache(pages, (int)nr);
			pages += nr;
			batch->nr -= nr;
			cond_resched();
		} while (batch->nr);
	}
	tlb->active = &tlb->local;
}

static void tlb_batch_list_free(struct mmu_gather *tlb)
{
	struct mmu_gather_batch *batch, *next;

	for (batch = tlb->local.next; batch; batch = next) {
		next = batch->next;
		free_pages((unsigned long)batch, 0);
	}
	tlb->local.next = nullptr;
}

extern "C" bool __tlb_remove_page_size(struct mmu_gather *tlb, struct page *page, int page_size)
{
	struct mmu_gather_batch *batch = tlb->active;

	(void)page_size;
	batch->pages[batch->nr++] = page;
	if (batch->nr == batch->max) {
		if (!tlb_next_batch(tlb))
			return true;
	}
	return false;
}

static void tlb_remove_table_rcu(struct rcu_head *head)
{
	struct mmu_table_batch *batch = container_of(head, struct mmu_table_batch, rcu);

	for (unsigned int i = 0; i < batch->nr; i++)
		free_page_and_swap_cache((struct page *)batch->tables[i]);
	free_pages((unsigned long)batch, 0);
}

static void tlb_remove_table_smp_sync(void *arg)
{
	(void)arg;
}

// Every other processor has answered an interrupt once this returns, so
// none is still inside a lock-free page-table walk that started before.
extern "C" void tlb_remove_table_sync_one(void)
{
	smp_call_function(tlb_remove_table_smp_sync, nullptr, 1);
}

static void tlb_table_flush(struct mmu_gather *tlb)
{
	struct mmu_table_batch **batch = &tlb->batch;

	if (*batch) {
		call_rcu(&(*batch)->rcu, tlb_remove_table_rcu);
		*batch = nullptr;
	}
}

extern "C" void tlb_remove_table(struct mmu_gather *tlb, void *table)
{
	struct mmu_table_batch **batch = &tlb->batch;

	if (*batch == nullptr) {
		*batch = (struct mmu_table_batch *)__get_free_pages(GFP_NOWAIT | __GFP_NOWARN, 0);
		if (*batch == nullptr) {
			// No memory to batch: free it now, once every processor
			// has left any lock-free walk.
			tlb_flush_mmu_tlbonly(tlb);
			tlb_remove_table_sync_one();
			free_page_and_swap_cache((struct page *)table);
			return;
		}
		(*batch)->nr = 0;
	}
	(*batch)->tables[(*batch)->nr++] = table;
	if ((*batch)->nr == MAX_TABLE_BATCH) {
		tlb_flush_mmu_tlbonly(tlb);
		tlb_table_flush(tlb);
	}
}

// Bare hardware frees page-table pages after the TLB flush, as ordinary
// pages; the paravirtual guest set-up (with hypervisor TLB flushing, not
// built) would route them to tlb_remove_table instead.
extern "C" void tlb_remove_page_table(struct mmu_gather *tlb, struct page *table)
{
	tlb_remove_page(tlb, table);
}

extern "C" void ___pte_free_tlb(struct mmu_gather *tlb, struct page *pte)
{
	pgtable_pte_page_dtor(pte);
	tlb_remove_page_table(tlb, pte);
}

extern "C" void ___pmd_free_tlb(struct mmu_gather *tlb, pmd_t *pmd)
{
	struct page *page = virt_to_page(pmd);

	pgtable_pmd_page_dtor(page);
	tlb_remove_page_table(tlb, page);
}

extern "C" void ___pud_free_tlb(struct mmu_gather *tlb, pud_t *pud)
{
	tlb_remove_page_table(tlb, virt_to_page(pud));
}

extern "C" void __tlb_reset_range(struct mmu_gather *tlb)
{
	if (tlb->fullmm) {
		tlb->start = tlb->end = ~0UL;
	} else {
		// Above every user address of any task; 32-bit tasks have lower
		// limits, which only makes this bound looser.
		tlb->start = TASK_SIZE_MAX;
		tlb->end = 0;
	}
	tlb->freed_tables = 0;
	tlb->cleared_ptes = 0;
	tlb->cleared_pmds = 0;
	tlb->cleared_puds = 0;
	tlb->cleared_p4ds = 0;
	tlb->unshared_tables = 0;
}

static unsigned int tlb_get_unmap_shift(struct mmu_gather *tlb)
{
	if (tlb->cleared_ptes)
		return PAGE_SHIFT;
	if (tlb->cleared_pmds)
		return PMD_SHIFT;
	if (tlb->cleared_puds)
		return PUD_SHIFT;
	if (tlb->cleared_p4ds)
		return PGDIR_SHIFT;
	return PAGE_SHIFT;
}

extern "C" void tlb_flush_mmu_tlbonly(struct mmu_gather *tlb)
{
	if (!(tlb->freed_tables || tlb->cleared_ptes || tlb->cleared_pmds || tlb->cleared_puds ||
	      tlb->cleared_p4ds || tlb->unshared_tables))
		return;

	unsigned long start = tlb->start, end = tlb->end;
	if (tlb->fullmm || tlb->need_flush_all) {
		start = 0;
		end = TLB_FLUSH_ALL;
	}
	flush_tlb_mm_range(tlb->mm, start, end, tlb_get_unmap_shift(tlb), tlb->freed_tables);
	// Secondary MMUs hear the gather's own range.
	mmu_notifier_invalidate_range(tlb->mm, tlb->start, tlb->end);
	__tlb_reset_range(tlb);
}

extern "C" void tlb_flush_mmu(struct mmu_gather *tlb)
{
	tlb_flush_mmu_tlbonly(tlb);
	tlb_table_flush(tlb);
	tlb_batch_pages_flush(tlb);
}

static void __tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm, bool fullmm)
{
	tlb->mm = mm;
	tlb->fullmm = fullmm;
	tlb->need_flush_all = 0;
	tlb->fully_unshared_tables = 0;
	tlb->vma_exec = 0;
	tlb->vma_huge = 0;
	tlb->vma_pfn = 0;

	tlb->local.next = nullptr;
	tlb->local.nr = 0;
	tlb->local.max = MMU_GATHER_BUNDLE;
	tlb->active = &tlb->local;
	tlb->batch_count = 0;
	tlb->batch = nullptr;

	__tlb_reset_range(tlb);
	atomic_inc(&mm->tlb_flush_pending);
}

extern "C" void tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm)
{
	__tlb_gather_mmu(tlb, mm, false);
}

extern "C" void tlb_gather_mmu_fullmm(struct mmu_gather *tlb, struct mm_struct *mm)
{
	__tlb_gather_mmu(tlb, mm, true);
}

extern "C" void tlb_update_vma_flags(struct mmu_gather *tlb, struct vm_area_struct *vma)
{
	tlb->vma_huge = !!(vma->vm_flags & VM_HUGETLB);
	tlb->vma_exec = !!(vma->vm_flags & VM_EXEC);
	tlb->vma_pfn = !!(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP));
}

extern "C" void tlb_gather_mmu_vma(struct mmu_gather *tlb, struct vm_area_struct *vma)
{
	tlb_gather_mmu(tlb, vma->vm_mm);
	tlb_update_vma_flags(tlb, vma);
}

extern "C" void tlb_finish_mmu(struct mmu_gather *tlb)
{
	// Another gather open on the same address space may have cleared
	// entries in this range without flushing yet: flush everything.
	if (atomic_read(&tlb->mm->tlb_flush_pending) > 1) {
		tlb->fullmm = 1;
		__tlb_reset_range(tlb);
		tlb->freed_tables = 1;
	}
	tlb_flush_mmu(tlb);
	tlb_batch_list_free(tlb);
	atomic_dec(&tlb->mm->tlb_flush_pending);
}
