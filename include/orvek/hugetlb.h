#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void hugetlb_cma_reserve(int order);
__END_DECLS

#include <arch/pgtable_types.h>

// ---- huge-page areas as the reverse map, zap, fork copy and walker see
// them ----
struct mm_struct;
struct mmu_gather;
struct page;
struct vm_area_struct;

__BEGIN_DECLS
// Page size of an area: the huge-page size of a hugetlb area, else 4096.
unsigned long vma_kernel_pagesize(struct vm_area_struct *vma);
unsigned long linear_hugepage_index(struct vm_area_struct *vma, unsigned long address);
// The huge entry mapping addr (sz-aligned), or null.
pte_t *huge_pte_offset(struct mm_struct *mm, unsigned long addr, unsigned long sz);
int copy_hugetlb_page_range(struct mm_struct *dst, struct mm_struct *src, struct vm_area_struct *dst_vma,
			    struct vm_area_struct *src_vma);
void __unmap_hugepage_range_final(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start,
				  unsigned long end, struct page *ref_page, unsigned int zap_flags);
void hugetlb_free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
			    unsigned long ceiling);
void adjust_range_if_pmd_sharing_possible(struct vm_area_struct *vma, unsigned long *start, unsigned long *end);
struct page *follow_huge_pmd_pte(struct vm_area_struct *vma, unsigned long address, int flags);
struct page *follow_huge_pud(struct mm_struct *mm, unsigned long address, pud_t *pud, int flags);
__END_DECLS

// ---- hugetlb faults (address spaces) ----
__BEGIN_DECLS
unsigned int hugetlb_fault(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address,
			   unsigned int flags);
__END_DECLS
