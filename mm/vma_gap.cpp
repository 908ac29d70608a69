// Choosing the address range of a new or moved mapping.
//
// The searches read the area tree under mmap_lock, held by the caller;
// the range found stays free only while the caller keeps holding it.
// stack_guard_gap is written only while the command line is parsed.
#include <orvek/fs.h>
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
#include <orvek/trace/mmap.h>

#include <uapi/orvek/personality.h>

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

extern "C" unsigned long vm_unmapped_area(const struct vm_unmapped_area_info *info)
{
	unsigned long addr = mt_unmapped_area(&current->mm->mm_mt, info);

	trace_vm_unmapped_area(addr, info);
	return addr;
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
	get_area = current->mm->get_unmapped_area;
	if (file) {
		if (file->f_op->get_unmapped_area)
			get_area = file->f_op->get_unmapped_area;
	} else if (flags & MAP_SHARED) {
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
