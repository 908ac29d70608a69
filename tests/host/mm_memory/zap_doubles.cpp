// The services the zap and the TLB gather call below them, over the
// fabricated spaces: area lookups, TLB flushes recorded, and page-table
// pages counted when the gather frees them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "space_doubles.h"

#include <orvek/huge_mm.h>
#include <orvek/hugetlb.h>
#include <orvek/mmu_gather.h>
#include <orvek/smp.h>
#include <orvek/swap.h>

namespace copyt {
int tlb_flushes, tables_freed;
}

namespace {
copyt::Space *space_of(struct mm_struct *mm)
{
	for (auto *s : copyt::mm_list())
		if (s->mm == mm)
			return s;
	abort();
}
} // namespace

extern "C" {
struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
	for (auto *a : space_of(mm)->areas)
		if (a->vm_end > addr)
			return a;
	return nullptr;
}
void *mt_find(struct maple_tree *mt, unsigned long *index, unsigned long max)
{
	for (auto *s : copyt::mm_list()) {
		if (&s->mm->mm_mt != mt)
			continue;
		for (auto *a : s->areas)
			if (a->vm_end > *index && a->vm_start <= max) {
				*index = a->vm_end;
				return a;
			}
		return nullptr;
	}
	abort();
}
void unlink_file_vma(struct vm_area_struct *)
{
}
unsigned long __get_free_pages(gfp_t, unsigned int)
{
	return (unsigned long)aligned_alloc(PAGE_SIZE, PAGE_SIZE);
}
void free_pages(unsigned long addr, unsigned int)
{
	free((void *)addr);
}
// Table pages reach the gather as ordinary pages; data pages drop a
// reference.
void free_pages_and_swap_cache(struct page **pages, int nr)
{
	for (int i = 0; i < nr; i++) {
		if (copyt::table_pages().erase(pages[i]))
			copyt::tables_freed++;
		else
			put_page(pages[i]);
	}
}
void free_page_and_swap_cache(struct page *page)
{
	put_page(page);
}
void flush_tlb_mm_range(struct mm_struct *, unsigned long, unsigned long, unsigned int, bool)
{
	copyt::tlb_flushes++;
}
void smp_call_function(smp_call_func_t func, void *info, int)
{
	func(info);
}
void pgtable_pte_page_dtor(struct page *)
{
}
void pgtable_pmd_page_dtor(struct page *)
{
}
void __mmu_notifier_invalidate_range(struct mm_struct *, unsigned long, unsigned long)
{
}
void flush_tlb_batched_pending(struct mm_struct *)
{
}
bool set_page_dirty(struct page *page)
{
	SetPageDirty(page);
	return true;
}
void mark_page_accessed(struct page *)
{
}
int free_swap_and_cache(swp_entry_t)
{
	return 1;
}
void print_bad_pte(struct vm_area_struct *, unsigned long, pte_t, struct page *)
{
	ADD_FAILURE() << "bad page map reported";
}
void uprobe_munmap(struct vm_area_struct *, unsigned long, unsigned long)
{
}
void untrack_pfn(struct vm_area_struct *, unsigned long, unsigned long)
{
}
int zap_huge_pmd(struct mmu_gather *, struct vm_area_struct *, pmd_t *, unsigned long)
{
	return 0;
}
int zap_huge_pud(struct mmu_gather *, struct vm_area_struct *, pud_t *, unsigned long)
{
	return 0;
}
void lru_add_drain(void)
{
}
void __unmap_hugepage_range_final(struct mmu_gather *, struct vm_area_struct *, unsigned long, unsigned long,
				  struct page *, unsigned int)
{
}
void hugetlb_free_pgd_range(struct mmu_gather *, unsigned long, unsigned long, unsigned long, unsigned long)
{
}
void adjust_range_if_pmd_sharing_possible(struct vm_area_struct *, unsigned long *, unsigned long *)
{
}
}
extern "C" void __split_huge_pmd(struct vm_area_struct *, pmd_t *, unsigned long, bool, struct folio *)
{
}
extern "C" void __split_huge_pud(struct vm_area_struct *, pud_t *, unsigned long)
{
}
