// The free-range search over an area tree: the lowest or highest gap of
// a length and alignment within limits, kept clear of the guard gap below
// every stack that grows down. Callers hold the tree's lock (mmap_lock).
#include <orvek/errno.h>
#include <orvek/maple_tree.h>
#include <orvek/mm.h>
#include <orvek/mman.h>

// 256 pages: no mapping is placed this close below a stack that grows
// down, so the stack can still grow and a runaway stack faults instead of
// running into the mapping.
unsigned long stack_guard_gap = 256UL << PAGE_SHIFT;

static inline unsigned long area_start_gap(const struct vm_area_struct *vma)
{
	unsigned long start = vma->vm_start;

	if (vma->vm_flags & VM_GROWSDOWN) {
		start -= stack_guard_gap;
		if (start > vma->vm_start)
			start = 0;
	}
	return start;
}

static struct vm_area_struct *area_at_or_after(struct maple_tree *mt, unsigned long addr)
{
	unsigned long index = addr;

	return (struct vm_area_struct *)mt_find(mt, &index, ULONG_MAX);
}

static struct vm_area_struct *area_before(struct maple_tree *mt, unsigned long addr)
{
	if (!addr)
		return nullptr;
	MA_STATE(mas, mt, addr - 1, addr - 1);
	return (struct vm_area_struct *)mas_find_rev(&mas, 0);
}

static unsigned long unmapped_area(struct maple_tree *mt, const struct vm_unmapped_area_info *info)
{
	unsigned long length = info->length + info->align_mask;
	unsigned long low_limit = info->low_limit;
	unsigned long gap;
	struct vm_area_struct *tmp;

	if (length < info->length || !info->length)
		return -ENOMEM;
	for (;;) {
		MA_STATE(mas, mt, 0, 0);

		if (info->high_limit <= low_limit ||
		    mas_empty_area(&mas, low_limit, info->high_limit - 1, length))
			return -ENOMEM;
		gap = mas.index;
		gap += (info->align_offset - gap) & info->align_mask;
		tmp = mas.last == ULONG_MAX ? nullptr : area_at_or_after(mt, mas.last + 1);
		if (tmp && (tmp->vm_flags & VM_GROWSDOWN)) {
			if (area_start_gap(tmp) < gap + length - 1) {
				low_limit = tmp->vm_end;
				continue;
			}
			return gap;
		}
		tmp = area_before(mt, mas.index);
		if (tmp && tmp->vm_end > gap) {
			low_limit = tmp->vm_end;
			continue;
		}
		return gap;
	}
}

static unsigned long unmapped_area_topdown(struct maple_tree *mt, const struct vm_unmapped_area_info *info)
{
	unsigned long length = info->length + info->align_mask;
	unsigned long high_limit = info->high_limit;
	unsigned long gap, gap_end;
	struct vm_area_struct *tmp;

	if (length < info->length || !info->length)
		return -ENOMEM;
	for (;;) {
		MA_STATE(mas, mt, 0, 0);

		// A limit of 0 (a stack's guard gap reaching down to 0) leaves
		// nothing to search.
		if (high_limit <= info->low_limit ||
		    mas_empty_area_rev(&mas, info->low_limit, high_limit - 1, length))
			return -ENOMEM;
		gap = mas.last + 1 - info->length;
		gap -= (gap - info->align_offset) & info->align_mask;
		gap_end = mas.last;
		tmp = gap_end == ULONG_MAX ? nullptr : area_at_or_after(mt, gap_end + 1);
		if (tmp && (tmp->vm_flags & VM_GROWSDOWN)) {
			if (area_start_gap(tmp) <= gap_end) {
				high_limit = area_start_gap(tmp);
				continue;
			}
			return gap;
		}
		tmp = area_before(mt, mas.index);
		if (tmp && tmp->vm_end > gap) {
			high_limit = tmp->vm_start;
			continue;
		}
		return gap;
	}
}

extern "C" unsigned long mt_unmapped_area(struct maple_tree *mt, const struct vm_unmapped_area_info *info)
{
	if (info->flags & VM_UNMAPPED_AREA_TOPDOWN)
		return unmapped_area_topdown(mt, info);
	return unmapped_area(mt, info);
}

