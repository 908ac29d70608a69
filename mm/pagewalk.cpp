// The page-table walker. Area walks run under the caller's mmap lock (at
// least for reading); walk_page_mapping under the mapping's i_mmap lock.
// Entries above the PTE level are read without locks: after a split the
// entry is read again ("again") in case a fault or split raced with us.
// The PTE table's split lock is held across all pte_entry calls of one
// pmd; nothing else is locked by the walker.
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/huge_mm.h>
#include <orvek/hugetlb.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/pagewalk.h>
#include <orvek/rmap.h>
#include <orvek/sched.h>
#include <orvek/spinlock.h>

// End of the step that starts at addr and stops at the next boundary of
// size, or at end if nearer. Compared as boundary - 1 against end - 1 so
// that a boundary wrapping to 0 at the top of the address space still
// ends the step at end.
static inline unsigned long step_end(unsigned long addr, unsigned long end, unsigned long size)
{
	unsigned long boundary = (addr + size) & ~(size - 1);

	return boundary - 1 < end - 1 ? boundary : end;
}

// The top-level entry as seen by the folded p4d step: empty when it has
// no bits but accessed and dirty; bad when it carries flag bits a table
// entry never has.
static inline bool walk_p4d_none(pgd_t e)
{
	return !(pgd_val(e) & ~(pgdval_t)(_PAGE_ACCESSED | _PAGE_DIRTY));
}

static inline bool walk_p4d_bad(pgd_t e)
{
	const pgdval_t ok = _PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_ACCESSED | _PAGE_DIRTY | _PAGE_NX;

	return (pgd_val(e) & PTE_FLAGS_MASK & ~ok) != 0;
}

static inline bool walk_pmd_bad(pmd_t e)
{
	return (pmd_val(e) & PTE_FLAGS_MASK & ~(pmdval_t)(_PAGE_USER | _PAGE_ACCESSED)) !=
	       (_PAGE_PRESENT | _PAGE_RW | _PAGE_DIRTY);
}

static inline bool walk_entry_leaf_or_absent(unsigned long val)
{
	return !(val & _PAGE_PRESENT) || (val & _PAGE_PSE);
}

static int walk_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	spinlock_t *ptl = nullptr;
	pte_t *pte;
	int err = 0;

	if (walk->no_vma) {
		pte = pte_offset_kernel(pmd, addr);
	} else {
		pte = pte_offset_kernel(pmd, addr);
		ptl = pte_lockptr(walk->mm, pmd);
		spin_lock(ptl);
	}
	for (;;) {
		err = ops->pte_entry(pte, addr, addr + PAGE_SIZE, walk);
		if (err)
			break;
		addr += PAGE_SIZE;
		if (addr == end)
			break;
		pte++;
	}
	if (ptl)
		spin_unlock(ptl);
	return err;
}

static int walk_pmd_range(pud_t *pud, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	unsigned long next;
	pmd_t *pmd = pmd_offset(pud, addr);
	int err = 0;

	do {
		next = step_end(addr, end, PMD_SIZE);
	again:
		pmd_t val = pmdp_get(pmd);
		if (pmd_none(val)) {
			if (ops->pte_hole)
				err = ops->pte_hole(addr, next, 3, walk);
			if (err)
				break;
			continue;
		}

		walk->action = ACTION_SUBTREE;
		if (ops->pmd_entry)
			err = ops->pmd_entry(pmd, addr, next, walk);
		if (err)
			break;
		if (walk->action == ACTION_AGAIN)
			goto again;

		if ((!walk->vma && walk_entry_leaf_or_absent(pmd_val(val))) || walk->action == ACTION_CONTINUE ||
		    !ops->pte_entry)
			continue;

		if (walk->vma) {
			val = pmdp_get(pmd);
			// A migration entry, a transparent or a device huge
			// pmd: PTEs are wanted, so split it first.
			if (!pmd_none(val) && walk_entry_leaf_or_absent(pmd_val(val)))
				__split_huge_pmd(walk->vma, pmd, addr, false, nullptr);
			val = pmdp_get(pmd);
			if (pmd_none(val) || walk_entry_leaf_or_absent(pmd_val(val)))
				goto again;
			if (walk_pmd_bad(val)) {
				pmd_clear_bad(pmd);
				goto again;
			}
		}

		err = walk_pte_range(pmd, addr, next, walk);
		if (err)
			break;
	} while (pmd++, addr = next, addr != end);

	return err;
}

static int walk_pud_range(pgd_t *pgd, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	unsigned long next;
	pud_t *pud = pud_offset(pgd, addr);
	int err = 0;

	do {
		next = step_end(addr, end, PUD_SIZE);
	again:
		pud_t val = pudp_get(pud);
		if (pud_none(val)) {
			if (ops->pte_hole)
				err = ops->pte_hole(addr, next, 2, walk);
			if (err)
				break;
			continue;
		}

		walk->action = ACTION_SUBTREE;
		if (ops->pud_entry)
			err = ops->pud_entry(pud, addr, next, walk);
		if (err)
			break;
		if (walk->action == ACTION_AGAIN)
			goto again;

		if ((!walk->vma && walk_entry_leaf_or_absent(pud_val(val))) || walk->action == ACTION_CONTINUE ||
		    !(ops->pmd_entry || ops->pte_entry))
			continue;

		if (walk->vma) {
			if (pud_large(pudp_get(pud)))
				__split_huge_pud(walk->vma, pud, addr);
			if (pud_none(pudp_get(pud)))
				goto again;
		}

		err = walk_pmd_range(pud, addr, next, walk);
		if (err)
			break;
	} while (pud++, addr = next, addr != end);

	return err;
}

static int walk_pgd_range(unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	const struct mm_walk_ops *ops = walk->ops;
	unsigned long next;
	pgd_t *pgd;
	int err = 0;

	if (walk->pgd)
		pgd = walk->pgd + pgd_index(addr);
	else
		pgd = pgd_offset(walk->mm, addr);
	do {
		next = step_end(addr, end, PGDIR_SIZE);
		if (ops->pgd_entry) {
			err = ops->pgd_entry(pgd, addr, next, walk);
			if (err)
				break;
		}
		if (!(ops->p4d_entry || ops->pud_entry || ops->pmd_entry || ops->pte_entry))
			continue;

		// The folded p4d level: the same entry over the same range.
		pgd_t val = __pgd(READ_ONCE(pgd->pgd));
		if (walk_p4d_none(val) || walk_p4d_bad(val)) {
			if (ops->pte_hole)
				err = ops->pte_hole(addr, next, 0, walk);
			if (err)
				break;
			continue;
		}
		if (ops->p4d_entry) {
			err = ops->p4d_entry((p4d_t *)pgd, addr, next, walk);
			if (err)
				break;
		}
		if (ops->pud_entry || ops->pmd_entry || ops->pte_entry) {
			err = walk_pud_range(pgd, addr, next, walk);
			if (err)
				break;
		}
	} while (pgd++, addr = next, addr != end);

	return err;
}

static int walk_hugetlb_range(unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	const unsigned long sz = vma_kernel_pagesize(vma);
	const unsigned long hmask = ~(sz - 1);
	const struct mm_walk_ops *ops = walk->ops;
	unsigned long next;
	int err = 0;

	do {
		next = (addr & hmask) + sz;
		if (next - 1 > end - 1)
			next = end;
		pte_t *pte = huge_pte_offset(walk->mm, addr & hmask, sz);
		if (pte)
			err = ops->hugetlb_entry(pte, hmask, addr, next, walk);
		else if (ops->pte_hole)
			err = ops->pte_hole(addr, next, -1, walk);
		if (err)
			break;
	} while (addr = next, addr != end);

	return err;
}

// 0: walk the area; positive: skip it; negative: fail.
static int walk_page_test(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	const struct mm_walk_ops *ops = walk->ops;

	if (ops->test_walk)
		return ops->test_walk(start, end, walk);

	// Raw page frames have no page behind them that a client could
	// safely look at: skipped unless test_walk lets them through.
	if (vma->vm_flags & VM_PFNMAP) {
		int err = 1;
		if (ops->pte_hole)
			err = ops->pte_hole(start, end, -1, walk);
		return err ? err : 1;
	}
	return 0;
}

static int __walk_page_range(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	const struct mm_walk_ops *ops = walk->ops;
	int err = 0;

	if (ops->pre_vma) {
		err = ops->pre_vma(start, end, walk);
		if (err)
			return err;
	}
	if (vma && (vma->vm_flags & VM_HUGETLB)) {
		if (ops->hugetlb_entry)
			err = walk_hugetlb_range(start, end, walk);
	} else {
		err = walk_pgd_range(start, end, walk);
	}
	if (ops->post_vma)
		ops->post_vma(walk);
	return err;
}

extern "C" int walk_page_range(struct mm_struct *mm, unsigned long start, unsigned long end,
			       const struct mm_walk_ops *ops, void *private_)
{
	struct mm_walk walk = {
		.ops = ops,
		.mm = mm,
		.pgd = nullptr,
		.vma = nullptr,
		.action = ACTION_SUBTREE,
		.no_vma = false,
		.private_ = private_,
	};
	struct vm_area_struct *vma;
	unsigned long next;
	int err = 0;

	if (start >= end || !mm)
		return -EINVAL;

	vma = find_vma(mm, start);
	do {
		if (!vma) {
			walk.vma = nullptr;
			return ops->pte_hole ? ops->pte_hole(start, end, -1, &walk) : 0;
		}
		if (start < vma->vm_start) {
			walk.vma = nullptr;
			next = min(end, vma->vm_start);
			if (ops->pte_hole)
				err = ops->pte_hole(start, next, -1, &walk);
		} else {
			walk.vma = vma;
			next = min(end, vma->vm_end);
			// Looked up before the callbacks run on this area.
			vma = find_vma(mm, vma->vm_end);

			err = walk_page_test(start, next, &walk);
			if (err > 0) {
				err = 0;
				continue;
			}
			if (err < 0)
				break;
			err = __walk_page_range(start, next, &walk);
		}
		if (err)
			break;
	} while (start = next, start < end);
	return err;
}

extern "C" int walk_page_range_novma(struct mm_struct *mm, unsigned long start, unsigned long end,
				     const struct mm_walk_ops *ops, pgd_t *pgd, void *private_)
{
	struct mm_walk walk = {
		.ops = ops,
		.mm = mm,
		.pgd = pgd,
		.vma = nullptr,
		.action = ACTION_SUBTREE,
		.no_vma = true,
		.private_ = private_,
	};

	if (start >= end || !walk.mm)
		return -EINVAL;
	return walk_pgd_range(start, end, &walk);
}

extern "C" int walk_page_range_vma(struct vm_area_struct *vma, unsigned long start, unsigned long end,
				   const struct mm_walk_ops *ops, void *private_)
{
	struct mm_walk walk = {
		.ops = ops,
		.mm = vma->vm_mm,
		.pgd = nullptr,
		.vma = vma,
		.action = ACTION_SUBTREE,
		.no_vma = false,
		.private_ = private_,
	};

	if (start >= end || !walk.mm)
		return -EINVAL;
	if (start < vma->vm_start || end > vma->vm_end)
		return -EINVAL;
	return __walk_page_range(start, end, &walk);
}

extern "C" int walk_page_vma(struct vm_area_struct *vma, const struct mm_walk_ops *ops, void *private_)
{
	struct mm_walk walk = {
		.ops = ops,
		.mm = vma->vm_mm,
		.pgd = nullptr,
		.vma = vma,
		.action = ACTION_SUBTREE,
		.no_vma = false,
		.private_ = private_,
	};
	int err;

	if (!walk.mm)
		return -EINVAL;
	err = walk_page_test(vma->vm_start, vma->vm_end, &walk);
	if (err > 0)
		return 0;
	if (err < 0)
		return err;
	return __walk_page_range(vma->vm_start, vma->vm_end, &walk);
}

extern "C" int walk_page_mapping(struct address_space *mapping, unsigned long first_index, unsigned long nr,
				 const struct mm_walk_ops *ops, void *private_)
{
	struct mm_walk walk = {
		.ops = ops,
		.mm = nullptr,
		.pgd = nullptr,
		.vma = nullptr,
		.action = ACTION_SUBTREE,
		.no_vma = false,
		.private_ = private_,
	};
	struct vm_area_struct *vma;
	int err = 0;

	if (!nr)
		return 0;
	vma_interval_tree_foreach(vma, &mapping->i_mmap, first_index, first_index + nr - 1) {
		unsigned long vba = vma->vm_pgoff;
		unsigned long vea = vba + vma_pages(vma);
		unsigned long cba = max(first_index, vba);
		unsigned long cea = min(first_index + nr, vea);
		unsigned long start_addr = vma->vm_start + ((cba - vba) << PAGE_SHIFT);
		unsigned long end_addr = vma->vm_start + ((cea - vba) << PAGE_SHIFT);

		if (start_addr >= end_addr)
			continue;
		walk.vma = vma;
		walk.mm = vma->vm_mm;

		err = walk_page_test(vma->vm_start, vma->vm_end, &walk);
		if (err > 0) {
			err = 0;
			break;
		}
		if (err < 0)
			break;
		err = __walk_page_range(start_addr, end_addr, &walk);
		if (err)
			break;
	}
	return err;
}
