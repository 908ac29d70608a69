// The TLB-gather batch: whoever clears page-table entries of a user
// address space collects here the pages and page-table pages those
// entries reached and the range whose translations changed; one TLB
// flush covers the range, and only then is the memory freed. A gather
// lives on its owner's stack and belongs to one thread.
//
// Calling order: tlb_gather_mmu / tlb_gather_mmu_fullmm /
// tlb_gather_mmu_vma; any number of removals, with tlb_flush_mmu whenever
// __tlb_remove_page_size returns true; tlb_finish_mmu exactly once.
#pragma once

#include <orvek/compiler.h>
#include <orvek/rcupdate.h>
#include <orvek/types.h>

#include <arch/pgtable.h>
#include <arch/pgtable_types.h>

struct mm_struct;
struct page;
struct vm_area_struct;

struct mmu_gather_batch {
	struct mmu_gather_batch *next;
	unsigned int nr;
	unsigned int max;
	// The built-in batch of a gather is followed by its storage
	// (__pages), hence a zero-length array rather than a flexible one.
	struct page *pages[0];
};

#define MMU_GATHER_BUNDLE 8
// One page per further batch, and at most this many of them per gather.
#define MAX_GATHER_BATCH ((PAGE_SIZE - sizeof(struct mmu_gather_batch)) / sizeof(void *))
#define MAX_GATHER_BATCH_COUNT 19
static_assert(MAX_GATHER_BATCH == 510);

// Page-table pages waiting for an RCU grace period: lock-free walkers
// run with interrupts off and must never meet a freed table.
struct mmu_table_batch {
	struct rcu_head rcu;
	unsigned int nr;
	void *tables[];
};

#define MAX_TABLE_BATCH ((PAGE_SIZE - sizeof(struct mmu_table_batch)) / sizeof(void *))
static_assert(MAX_TABLE_BATCH == 509);

struct mmu_gather {
	struct mm_struct *mm;
	struct mmu_table_batch *batch;
	unsigned long start;
	unsigned long end;
	unsigned int fullmm : 1;
	unsigned int need_flush_all : 1;
	unsigned int freed_tables : 1;
	unsigned int cleared_ptes : 1;
	unsigned int cleared_pmds : 1;
	unsigned int cleared_puds : 1;
	unsigned int cleared_p4ds : 1;
	unsigned int vma_exec : 1;
	unsigned int vma_huge : 1;
	unsigned int vma_pfn : 1;
	unsigned int unshared_tables : 1;
	unsigned int fully_unshared_tables : 1;
	unsigned int batch_count;
	struct mmu_gather_batch *active;
	struct mmu_gather_batch local;
	struct page *__pages[MMU_GATHER_BUNDLE];
};

__BEGIN_DECLS
void tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm);
void tlb_gather_mmu_fullmm(struct mmu_gather *tlb, struct mm_struct *mm);
void tlb_gather_mmu_vma(struct mmu_gather *tlb, struct vm_area_struct *vma);
void tlb_finish_mmu(struct mmu_gather *tlb);
void tlb_flush_mmu(struct mmu_gather *tlb);
void tlb_flush_mmu_tlbonly(struct mmu_gather *tlb);
bool __tlb_remove_page_size(struct mmu_gather *tlb, struct page *page, int page_size);
void tlb_remove_table(struct mmu_gather *tlb, void *table);
void tlb_remove_table_sync_one(void);
void tlb_batch_pages_flush(struct mmu_gather *tlb);
// Queues a page-table page (bare hardware: as an ordinary page).
void tlb_remove_page_table(struct mmu_gather *tlb, struct page *table);
void __tlb_reset_range(struct mmu_gather *tlb);
void tlb_update_vma_flags(struct mmu_gather *tlb, struct vm_area_struct *vma);
__END_DECLS

static inline void __tlb_adjust_range(struct mmu_gather *tlb, unsigned long address, unsigned long range_size)
{
	if (address < tlb->start)
		tlb->start = address;
	if (address + range_size > tlb->end)
		tlb->end = address + range_size;
}

static inline void tlb_flush_pte_range(struct mmu_gather *tlb, unsigned long address, unsigned long size)
{
	__tlb_adjust_range(tlb, address, size);
	tlb->cleared_ptes = 1;
}

static inline void tlb_flush_pmd_range(struct mmu_gather *tlb, unsigned long address, unsigned long size)
{
	__tlb_adjust_range(tlb, address, size);
	tlb->cleared_pmds = 1;
}

static inline void tlb_flush_pud_range(struct mmu_gather *tlb, unsigned long address, unsigned long size)
{
	__tlb_adjust_range(tlb, address, size);
	tlb->cleared_puds = 1;
}

static inline void tlb_remove_page(struct mmu_gather *tlb, struct page *page)
{
	if (__tlb_remove_page_size(tlb, page, PAGE_SIZE))
		tlb_flush_mmu(tlb);
}

// Per-area hooks of a zap: outside a teardown the gather learns the
// area's kind, and the range gathered so far is flushed after each area.
static inline void tlb_start_vma(struct mmu_gather *tlb, struct vm_area_struct *vma)
{
	if (tlb->fullmm)
		return;
	tlb_update_vma_flags(tlb, vma);
}

static inline void tlb_end_vma(struct mmu_gather *tlb, struct vm_area_struct *vma)
{
	(void)vma;
	if (tlb->fullmm)
		return;
	tlb_flush_mmu_tlbonly(tlb);
}

static inline void tlb_remove_tlb_entry(struct mmu_gather *tlb, pte_t *ptep, unsigned long address)
{
	(void)ptep;
	tlb_flush_pte_range(tlb, address, PAGE_SIZE);
}

// Page-table pages freed under a gather: the entry above them changed,
// so the flush must also drop cached upper-level translations.
__BEGIN_DECLS
void ___pte_free_tlb(struct mmu_gather *tlb, struct page *pte);
void ___pmd_free_tlb(struct mmu_gather *tlb, pmd_t *pmd);
void ___pud_free_tlb(struct mmu_gather *tlb, pud_t *pud);
__END_DECLS

static inline void pte_free_tlb(struct mmu_gather *tlb, struct page *ptep, unsigned long address)
{
	__tlb_adjust_range(tlb, address, PAGE_SIZE);
	tlb->freed_tables = 1;
	tlb->cleared_pmds = 1;
	___pte_free_tlb(tlb, ptep);
}

static inline void pmd_free_tlb(struct mmu_gather *tlb, pmd_t *pmdp, unsigned long address)
{
	__tlb_adjust_range(tlb, address, PAGE_SIZE);
	tlb->freed_tables = 1;
	tlb->cleared_puds = 1;
	___pmd_free_tlb(tlb, pmdp);
}

static inline void pud_free_tlb(struct mmu_gather *tlb, pud_t *pudp, unsigned long address)
{
	__tlb_adjust_range(tlb, address, PAGE_SIZE);
	tlb->freed_tables = 1;
	tlb->cleared_p4ds = 1;
	___pud_free_tlb(tlb, pudp);
}
