// Entry points the reverse map, zap, fork copy and page-table walker
// call in services not built yet. Each is empty, or does the least its
// caller needs, until its service replaces it.
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/huge_mm.h>
#include <orvek/hugetlb.h>
#include <orvek/memcontrol.h>
#include <orvek/memremap.h>
#include <orvek/mempolicy.h>
#include <orvek/mm.h>
#include <orvek/mmu_gather.h>
#include <orvek/mmu_notifier.h>
#include <orvek/pgtable.h>
#include <orvek/secretmem.h>
#include <orvek/security.h>
#include <orvek/swap.h>
#include <orvek/swapops.h>
#include <orvek/uprobes.h>
#include <orvek/userfaultfd_k.h>
#include <orvek/vmstat.h>

#include <arch/mmu_context.h>
#include <arch/pat.h>
#include <arch/tlbflush.h>

// Swap: the address spaces that hold swap entries.
DEFINE_SPINLOCK(mmlist_lock);

extern "C" {
// mlock: the page side (mlocked flag, NR_MLOCK, the 15-page batch onto
// the unevictable list) is not built yet; locked areas keep their pages
// only because nothing reclaims them yet.
void mlock_folio(struct folio *folio)
{
	(void)folio;
}
// mlock: the page side, as above.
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
// NUMA policies: no area has one until they are built.
void mpol_put(struct mempolicy *pol)
{
	(void)pol;
}
// NUMA policies: no area has one until they are built.
int vma_dup_policy(struct vm_area_struct *src, struct vm_area_struct *dst)
{
	(void)src, (void)dst;
	return 0;
}
// Trace events of mappings: empty until built.
void trace_exit_mmap(struct mm_struct *mm)
{
	(void)mm;
}
// userfaultfd: no area has a context until it is built.
int dup_userfaultfd(struct vm_area_struct *vma, struct list_head *fcs)
{
	(void)vma, (void)fcs;
	return 0;
}
// userfaultfd: no fork events until it is built.
void dup_userfaultfd_complete(struct list_head *fcs)
{
	(void)fcs;
}
// Reverse-map unmapping: no deferred flush until it is built.
void flush_tlb_batched_pending(struct mm_struct *mm)
{
	(void)mm;
}
// User probes: no breakpoints until they are built.
void uprobe_munmap(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	(void)vma, (void)start, (void)end;
}
// x86 memory types: no tracked raw-frame area until PAT tracking is built.
int track_pfn_copy(struct vm_area_struct *vma)
{
	(void)vma;
	return 0;
}
// x86 memory types: empty until PAT tracking is built.
void untrack_pfn(struct vm_area_struct *vma, unsigned long pfn, unsigned long size)
{
	(void)vma, (void)pfn, (void)size;
}
// x86 memory types: empty until PAT tracking is built.
void untrack_pfn_copy(struct vm_area_struct *vma)
{
	(void)vma;
}
// x86 entry: paravirtual exit and LDT teardown; empty until built.
void arch_exit_mmap(struct mm_struct *mm)
{
	(void)mm;
}
// Memory control groups: no swap throttling until they exist.
void cgroup_throttle_swaprate(struct page *page, gfp_t gfp)
{
	(void)page, (void)gfp;
}
// Swap: no swap area exists, so no slot can be duplicated.
int swap_duplicate(swp_entry_t entry)
{
	(void)entry;
	return -EINVAL;
}
// Swap: no swap area exists.
int add_swap_count_continuation(swp_entry_t entry, gfp_t gfp_mask)
{
	(void)entry, (void)gfp_mask;
	return -EINVAL;
}
// Swap: no swap area exists, so no slot can be freed.
int free_swap_and_cache(swp_entry_t entry)
{
	(void)entry;
	return 0;
}
// VFS: no DAX inode exists until it is built.
bool vma_is_fsdax(struct vm_area_struct *vma)
{
	(void)vma;
	return false;
}
// Secret memory: no such area until it is built.
bool vma_is_secretmem(struct vm_area_struct *vma)
{
	(void)vma;
	return false;
}
// Device memory: no device page map until it is built.
struct dev_pagemap *get_dev_pagemap(unsigned long pfn, struct dev_pagemap *pgmap)
{
	(void)pfn, (void)pgmap;
	return nullptr;
}
// Device memory: no device page map until it is built.
void put_dev_pagemap(struct dev_pagemap *pgmap)
{
	(void)pgmap;
}
// Migration: no migration entry exists until it is built.
void migration_entry_wait(struct mm_struct *mm, pmd_t *pmd, unsigned long address)
{
	(void)mm, (void)pmd, (void)address;
}
// Huge pages: no huge entry exists until transparent huge pages do.
void pmd_migration_entry_wait(struct mm_struct *mm, pmd_t *pmd)
{
	(void)mm, (void)pmd;
}
// Huge pages: no huge entry exists; the caller falls back to PTEs.
int copy_huge_pmd(struct mm_struct *dst_mm, struct mm_struct *src_mm, pmd_t *dst_pmd, pmd_t *src_pmd,
		  unsigned long addr, struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma)
{
	(void)dst_mm, (void)src_mm, (void)dst_pmd, (void)src_pmd, (void)addr, (void)dst_vma, (void)src_vma;
	return -EAGAIN;
}
// Huge pages: no huge entry exists; the caller falls back to PMDs.
int copy_huge_pud(struct mm_struct *dst_mm, struct mm_struct *src_mm, pud_t *dst_pud, pud_t *src_pud,
		  unsigned long addr, struct vm_area_struct *vma)
{
	(void)dst_mm, (void)src_mm, (void)dst_pud, (void)src_pud, (void)addr, (void)vma;
	return -EAGAIN;
}
// Huge pages: no huge entry exists; nothing zapped here.
int zap_huge_pmd(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr)
{
	(void)tlb, (void)vma, (void)pmd, (void)addr;
	return 0;
}
// Huge pages: no huge entry exists; nothing zapped here.
int zap_huge_pud(struct mmu_gather *tlb, struct vm_area_struct *vma, pud_t *pud, unsigned long addr)
{
	(void)tlb, (void)vma, (void)pud, (void)addr;
	return 0;
}
// Huge pages: no huge entry exists until transparent huge pages do.
struct page *follow_trans_huge_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd, unsigned int flags)
{
	(void)vma, (void)addr, (void)pmd, (void)flags;
	return nullptr;
}
// Device memory: no device huge entry exists until it is built.
struct page *follow_devmap_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd, unsigned int flags,
			       struct dev_pagemap **pgmap)
{
	(void)vma, (void)addr, (void)pmd, (void)flags, (void)pgmap;
	return nullptr;
}
// Device memory: no device huge entry exists until it is built.
struct page *follow_devmap_pud(struct vm_area_struct *vma, unsigned long addr, pud_t *pud, unsigned int flags,
			       struct dev_pagemap **pgmap)
{
	(void)vma, (void)addr, (void)pud, (void)flags, (void)pgmap;
	return nullptr;
}
// Huge pages: no huge zero page until transparent huge pages exist.
bool is_huge_zero_pmd(pmd_t pmd)
{
	(void)pmd;
	return false;
}
// hugetlb: no hugetlb area exists until it is built.
int copy_hugetlb_page_range(struct mm_struct *dst, struct mm_struct *src, struct vm_area_struct *dst_vma,
			    struct vm_area_struct *src_vma)
{
	(void)dst, (void)src, (void)dst_vma, (void)src_vma;
	return -EINVAL;
}
// hugetlb: no hugetlb area exists until it is built.
void __unmap_hugepage_range_final(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start,
				  unsigned long end, struct page *ref_page, unsigned int zap_flags)
{
	(void)tlb, (void)vma, (void)start, (void)end, (void)ref_page, (void)zap_flags;
}
// hugetlb: no hugetlb area exists until it is built.
void hugetlb_free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
			    unsigned long ceiling)
{
	(void)tlb, (void)addr, (void)end, (void)floor, (void)ceiling;
}
// hugetlb: no shared huge-page tables until it is built.
void adjust_range_if_pmd_sharing_possible(struct vm_area_struct *vma, unsigned long *start, unsigned long *end)
{
	(void)vma, (void)start, (void)end;
}
// hugetlb: no hugetlb area exists until it is built.
struct page *follow_huge_pmd_pte(struct vm_area_struct *vma, unsigned long address, int flags)
{
	(void)vma, (void)address, (void)flags;
	return nullptr;
}
// hugetlb: no hugetlb area exists until it is built.
struct page *follow_huge_pud(struct mm_struct *mm, unsigned long address, pud_t *pud, int flags)
{
	(void)mm, (void)address, (void)pud, (void)flags;
	return nullptr;
}
}
