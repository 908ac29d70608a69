// msync: changes made through shared file mappings reach their files.
// Only the read side of mmap_lock is held.
#include <orvek/errno.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/sched.h>

#include <arch/ptrace.h>

#define MS_ASYNC 1
#define MS_INVALIDATE 2
#define MS_SYNC 4

static long sys_msync(unsigned long start, size_t len, int flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long end;
	int unmapped_error = 0;
	int error = -EINVAL;

	if (flags & ~(MS_ASYNC | MS_INVALIDATE | MS_SYNC))
		return error;
	if (start & ~PAGE_MASK)
		return error;
	if ((flags & MS_ASYNC) && (flags & MS_SYNC))
		return error;
	error = -ENOMEM;
	len = PAGE_ALIGN(len);
	end = start + len;
	if (end < start)
		return error;
	error = 0;
	if (end == start)
		return error;

	mmap_read_lock(mm);
	vma = find_vma(mm, start);
	for (;;) {
		error = -ENOMEM;
		if (!vma)
			break;
		if (start < vma->vm_start) {
			if (flags == MS_ASYNC)
				break;
			start = vma->vm_start;
			if (start >= end)
				break;
			unmapped_error = -ENOMEM;
		}
		error = -EBUSY;
		if ((flags & MS_INVALIDATE) && (vma->vm_flags & VM_LOCKED))
			break;
		start = vma->vm_end;
		// Shared file areas are written back here once files can be
		// mapped; anonymous and private memory has nothing to write.
		error = 0;
		if (start >= end)
			break;
		vma = find_vma(mm, vma->vm_end);
	}
	mmap_read_unlock(mm);
	return error ? error : unmapped_error;
}

extern "C" long __x64_sys_msync(const struct pt_regs *regs)
{
	return sys_msync(regs->di, regs->si, (int)regs->dx);
}

extern "C" long __ia32_sys_msync(const struct pt_regs *regs)
{
	return sys_msync((u32)regs->bx, (u32)regs->cx, (int)regs->dx);
}
