// Entry points the reverse map, zap, fork copy and page-table walker
// call in services not built yet. Each is empty, or does the least its
// caller needs, until its service replaces it.
#include <orvek/huge_mm.h>
#include <orvek/hugetlb.h>
#include <orvek/memcontrol.h>
#include <orvek/mm.h>
#include <orvek/mmu_notifier.h>
#include <orvek/pgtable.h>
#include <orvek/swap.h>
#include <orvek/vmstat.h>

#include <arch/tlbflush.h>

extern "C" {
// Merging areas: no neighbour's anon_vma is offered until area merging
// exists, so every area gets its own.
struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma)
{
	(void)vma;
	return nullptr;
}
// mlock: empty until locked areas exist.
void mlock_folio(struct folio *folio)
{
	(void)folio;
}
// mlock: empty until locked areas exist.
void munlock_page(struct page *page)
{
	(void)page;
}
// Memory control groups: temporary, the node counter alone until cgroups
// add their own side.
void __mod_lruvec_page_state(struct page *page, enum node_stat_item idx, int val)
{
	__mod_node_page_state(page_pgdat(page), idx, val);
}
// Memory control groups: no binding to hold until cgroups exist.
void lock_page_memcg(struct page *page)
{
	(void)page;
}
// Memory control groups: no binding to hold until cgroups exist.
void unlock_page_memcg(struct page *page)
{
	(void)page;
}
// Huge pages: empty until transparent huge pages exist.
void deferred_split_huge_page(struct page *page)
{
	(void)page;
}
// Huge pages: no huge entry exists until transparent huge pages do.
void __split_huge_pmd(struct vm_area_struct *vma, pmd_t *pmd, unsigned long address, bool freeze,
		      struct folio *folio)
{
	(void)vma, (void)pmd, (void)address, (void)freeze, (void)folio;
}
// Huge pages: no huge entry exists until transparent huge pages do.
void __split_huge_pud(struct vm_area_struct *vma, pud_t *pud, unsigned long address)
{
	(void)vma, (void)pud, (void)address;
}
// hugetlb: every area has base pages until hugetlb areas exist.
unsigned long vma_kernel_pagesize(struct vm_area_struct *vma)
{
	(void)vma;
	return PAGE_SIZE;
}
// hugetlb: no hugetlb area exists yet; the base-page index is the index.
unsigned long linear_hugepage_index(struct vm_area_struct *vma, unsigned long address)
{
	return linear_page_index(vma, address);
}
// hugetlb: no huge entry exists until hugetlb areas do.
pte_t *huge_pte_offset(struct mm_struct *mm, unsigned long addr, unsigned long sz)
{
	(void)mm, (void)addr, (void)sz;
	return nullptr;
}
// Swap: temporary until the swap cache exists, when a page may also have
// to leave it: one reference less on each page.
void free_pages_and_swap_cache(struct page **pages, int nr)
{
	for (int i = 0; i < nr; i++)
		put_page(pages[i]);
}
// Swap: temporary until the swap cache exists (see above).
void free_page_and_swap_cache(struct page *page)
{
	put_page(page);
}
// MMU notifiers: no subscription can exist until they are built.
void __mmu_notifier_release(struct mm_struct *mm)
{
	(void)mm;
}
// MMU notifiers: no subscription can exist until they are built.
int __mmu_notifier_invalidate_range_start(struct mmu_notifier_range *range)
{
	(void)range;
	return 0;
}
// MMU notifiers: no subscription can exist until they are built.
void __mmu_notifier_invalidate_range_end(struct mmu_notifier_range *range, bool only_end)
{
	(void)range, (void)only_end;
}
// MMU notifiers: no subscription can exist until they are built.
void __mmu_notifier_invalidate_range(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	(void)mm, (void)start, (void)end;
}
// Address spaces (mm): area lookup; empty until it is built.
struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
	(void)mm, (void)addr;
	return nullptr;
}
// Address spaces (mm): TLB flushes of address spaces; empty until built.
void flush_tlb_mm_range(struct mm_struct *mm, unsigned long start, unsigned long end, unsigned int stride_shift,
			bool freed_tables)
{
	(void)mm, (void)start, (void)end, (void)stride_shift, (void)freed_tables;
}
// Address spaces (mm): bad-entry report of page-table helpers; empty until built.
void pmd_clear_bad(pmd_t *pmd)
{
	(void)pmd;
}
}
