// Transparent huge pages: the PMD- and PUD-sized entries of address
// spaces and the operations that copy, zap, split and look them up.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#include <orvek/mm_types.h>

#include <arch/pgtable_types.h>

struct folio;
struct mm_struct;
struct mmu_gather;
struct page;
struct vm_area_struct;
struct dev_pagemap;

#define HPAGE_PMD_SHIFT PMD_SHIFT
#define HPAGE_PMD_SIZE (1UL << HPAGE_PMD_SHIFT)
#define HPAGE_PMD_NR (1 << (HPAGE_PMD_SHIFT - PAGE_SHIFT))
#define HPAGE_PMD_ORDER (HPAGE_PMD_SHIFT - PAGE_SHIFT)
#define HPAGE_PUD_SIZE (1UL << PUD_SHIFT)

__BEGIN_DECLS
void deferred_split_huge_page(struct page *page);
void __split_huge_pmd(struct vm_area_struct *vma, pmd_t *pmd, unsigned long address, bool freeze,
		      struct folio *folio);
void __split_huge_pud(struct vm_area_struct *vma, pud_t *pud, unsigned long address);
int zap_huge_pmd(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr);
int zap_huge_pud(struct mmu_gather *tlb, struct vm_area_struct *vma, pud_t *pud, unsigned long addr);
int copy_huge_pmd(struct mm_struct *dst_mm, struct mm_struct *src_mm, pmd_t *dst_pmd, pmd_t *src_pmd,
		  unsigned long addr, struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma);
int copy_huge_pud(struct mm_struct *dst_mm, struct mm_struct *src_mm, pud_t *dst_pud, pud_t *src_pud,
		  unsigned long addr, struct vm_area_struct *vma);
struct page *follow_trans_huge_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd,
				   unsigned int flags);
struct page *follow_devmap_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmd, unsigned int flags,
			       struct dev_pagemap **pgmap);
struct page *follow_devmap_pud(struct vm_area_struct *vma, unsigned long addr, pud_t *pud, unsigned int flags,
			       struct dev_pagemap **pgmap);
bool is_huge_zero_pmd(pmd_t pmd);
void pmd_migration_entry_wait(struct mm_struct *mm, pmd_t *pmd);
__END_DECLS

static inline bool folio_test_pmd_mappable(const struct folio *folio)
{
	return folio_order(folio) >= HPAGE_PMD_ORDER;
}

// A PMD that holds a swap-format (migration) entry.
static inline bool is_swap_pmd(pmd_t pmd)
{
	return !pmd_none(pmd) && !(pmd_val(pmd) & (_PAGE_PRESENT | _PAGE_PROTNONE));
}

// ---- huge entries in the fault path (address spaces) ----
struct vm_fault;
__BEGIN_DECLS
// Whether the area may be mapped with transparent huge pages.
bool hugepage_vma_check(struct vm_area_struct *vma, unsigned long vm_flags, bool smaps, bool in_pf,
			bool enforce_sysfs);
unsigned int do_huge_pmd_anonymous_page(struct vm_fault *vmf);
unsigned int do_huge_pmd_wp_page(struct vm_fault *vmf);
unsigned int do_huge_pmd_numa_page(struct vm_fault *vmf);
void huge_pmd_set_accessed(struct vm_fault *vmf);
void huge_pud_set_accessed(struct vm_fault *vmf, pud_t orig_pud);
__END_DECLS
