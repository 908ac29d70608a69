// Choosing the address range of a new or moved mapping.
//
// The searches read the area tree under mmap_lock, held by the caller;
// the range found stays free only while the caller keeps holding it.
// stack_guard_gap is written only while the command line is parsed.
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kstrtox.h>
#include <orvek/maple_tree.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/sched.h>
#include <orvek/security.h>
#include <orvek/shmem_fs.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>

#include <uapi/orvek/personality.h>

// 256 pages: no mapping is placed this close below a stack that grows
// down, so the stack can still grow and a runaway stack faults instead of
// running into the mapping.
unsigned long stack_guard_gap = 256UL << PAGE_SHIFT;

static int __init cmdline_parse_stack_guard_gap(char *p)
{
	unsigned long val;

	// Only a value that is a number throughout is taken.
	if (!kstrtoul(p, 10, &val))
		stack_guard_gap = val << PAGE_SHIFT;
	return 1;
}
__setup("stack_guard_gap=", cmdline_parse_stack_guard_gap);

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

extern "C" unsigned long vm_unmapped_area(const struct vm_unmapped_area_info *info)
{
	// Trace events of mappings: the vm_unmapped_area event is emitted here
	// once the trace core exists.
	return mt_unmapped_area(&current->mm->mm_mt, info);
}

extern "C" unsigned long mmap_task_size(void)
{
	struct mm_struct *mm = current->mm;

	if (mm && mm->task_size)
		return mm->task_size;
	return TASK_SIZE_MAX;
}

// Whether [addr, addr + len) is free and clear of the guard gap below the
// next stack; the hint test of both placement directions.
static bool hint_fits(struct mm_struct *mm, unsigned long addr, unsigned long len)
{
	struct vm_area_struct *vma, *prev;

	if (addr < mmap_min_addr || len > mmap_task_size() || addr > mmap_task_size() - len)
		return false;
	vma = find_vma_prev(mm, addr, &prev);
	if (vma && addr + len > area_start_gap(vma))
		return false;
	if (prev && prev->vm_end > addr)
		return false;
	return true;
}

extern "C" unsigned long generic_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
						   unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_unmapped_area_info info = {};

	(void)filp, (void)pgoff;
	if (len > mmap_task_size() - mmap_min_addr)
		return -ENOMEM;
	if (flags & MAP_FIXED)
		return addr;
	if (addr) {
		addr = PAGE_ALIGN(addr);
		if (hint_fits(mm, addr, len))
			return addr;
	}
	info.length = len;
	info.low_limit = mm->mmap_base;
	info.high_limit = mmap_task_size();
	return vm_unmapped_area(&info);
}

extern "C" unsigned long generic_get_unmapped_area_topdown(struct file *filp, unsigned long addr,
							   unsigned long len, unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_unmapped_area_info info = {};

	(void)filp, (void)pgoff;
	if (len > mmap_task_size() - mmap_min_addr)
		return -ENOMEM;
	if (flags & MAP_FIXED)
		return addr;
	if (addr) {
		addr = PAGE_ALIGN(addr);
		if (hint_fits(mm, addr, len))
			return addr;
	}
	info.flags = VM_UNMAPPED_AREA_TOPDOWN;
	info.length = len;
	info.low_limit = max_t(unsigned long, PAGE_SIZE, mmap_min_addr);
	info.high_limit = mm->mmap_base;
	addr = vm_unmapped_area(&info);
	if (!(addr & ~PAGE_MASK))
		return addr;
	// No room below the base: try above the legacy base.
	info.flags = 0;
	info.low_limit = PAGE_ALIGN(mmap_task_size() / 3);
	info.high_limit = mmap_task_size();
	return vm_unmapped_area(&info);
}

extern "C" unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags)
{
	unsigned long (*get_area)(struct file *, unsigned long, unsigned long, unsigned long, unsigned long);
	unsigned long limit = mmap_task_size();
	int error;

	if (len > limit)
		return -ENOMEM;
	// A file's own placement routine joins here once file operations
	// carry one.
	get_area = current->mm->get_unmapped_area;
	if (!file && (flags & MAP_SHARED)) {
		// The mapping will be backed by a shared-memory object.
		pgoff = 0;
		get_area = shmem_get_unmapped_area;
	}
	if (!get_area)
		return -ENOMEM;
	addr = get_area(file, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;
	if (addr > limit - len)
		return -ENOMEM;
	if ((addr & ~PAGE_MASK))
		return -EINVAL;
	error = security_mmap_addr(addr);
	return error ? (unsigned long)error : addr;
}
