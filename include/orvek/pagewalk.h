// The page-table walker: visits the page tables of an address space (or
// of a file's mappings) over a range, level by level, calling a client's
// table of callbacks at each level, at every unpopulated stretch (hole)
// and at every hugetlb entry. On this 4-level configuration the p4d level
// is folded into the pgd level.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#include <arch/pgtable_types.h>

struct address_space;
struct mm_struct;
struct mm_walk;
struct vm_area_struct;

// What a pud_entry or pmd_entry asks of the descent, for the entry it
// was called for only.
enum page_walk_action {
	ACTION_SUBTREE = 0,  // descend into the entry (the default)
	ACTION_CONTINUE = 1, // do not descend; go on with the next entry
	ACTION_AGAIN = 2,    // visit the same entry again
};

// Any member may be empty. Every callback but post_vma returns 0 to go
// on or a value that stops the walk and is returned unchanged.
// pte_entry runs with the PTE table's lock held (area walks) and must not
// sleep. Depths given to pte_hole: 0 top level missing, 2 pud missing,
// 3 pmd missing, -1 no level applies (outside any area, a skipped
// PFN-mapped area, a hugetlb page without an entry).
struct mm_walk_ops {
	int (*pgd_entry)(pgd_t *pgd, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*p4d_entry)(p4d_t *p4d, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pud_entry)(pud_t *pud, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pmd_entry)(pmd_t *pmd, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pte_entry)(pte_t *pte, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pte_hole)(unsigned long addr, unsigned long next, int depth, struct mm_walk *walk);
	int (*hugetlb_entry)(pte_t *pte, unsigned long hmask, unsigned long addr, unsigned long next,
			     struct mm_walk *walk);
	int (*test_walk)(unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pre_vma)(unsigned long start, unsigned long end, struct mm_walk *walk);
	void (*post_vma)(struct mm_walk *walk);
};

// One walk; lives on the entry point's stack for one call.
struct mm_walk {
	const struct mm_walk_ops *ops;
	struct mm_struct *mm;
	pgd_t *pgd;
	struct vm_area_struct *vma;
	enum page_walk_action action;
	bool no_vma;
	void *private_;
};

__BEGIN_DECLS
// Callers hold mm's mmap lock (at least for reading) across the walk.
int walk_page_range(struct mm_struct *mm, unsigned long start, unsigned long end, const struct mm_walk_ops *ops,
		    void *private_);
// Raw tables without areas; the caller keeps them alive.
int walk_page_range_novma(struct mm_struct *mm, unsigned long start, unsigned long end,
			  const struct mm_walk_ops *ops, pgd_t *pgd, void *private_);
int walk_page_range_vma(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			const struct mm_walk_ops *ops, void *private_);
int walk_page_vma(struct vm_area_struct *vma, const struct mm_walk_ops *ops, void *private_);
// Callers hold the mapping's i_mmap lock (at least for reading).
int walk_page_mapping(struct address_space *mapping, unsigned long first_index, unsigned long nr,
		      const struct mm_walk_ops *ops, void *private_);
__END_DECLS
