// Locking areas in memory: the mlock calls, the lock bits of areas and
// locked_vm. Flag changes run under mmap_lock held for writing; the
// population after them under the read lock.
#include <orvek/capability.h>
#include <orvek/errno.h>
#include <orvek/maple_tree.h>
#include <orvek/mm.h>
#include <orvek/mmap_lock.h>
#include <orvek/mman.h>
#include <orvek/resource.h>
#include <orvek/sched.h>

#include <arch/ptrace.h>

// A task may lock memory when its limit allows some or it has the
// capability to exceed the limit.
extern "C" bool can_do_mlock(void)
{
	if (rlimit(RLIMIT_MEMLOCK) != 0)
		return true;
	return capable(CAP_IPC_LOCK);
}

#define MLOCK_ONFAULT 0x01
#define MCL_CURRENT 1
#define MCL_FUTURE 2
#define MCL_ONFAULT 4

// Gives [start, end) of vma the lock bits of newflags, merging or
// splitting as needed, and counts the change in locked_vm. Pages already
// present stay resident either way: nothing reclaims them yet, so the
// move to the unevictable list comes with reclaim.
static int mlock_fixup(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start,
		       unsigned long end, unsigned long newflags)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long oldflags = vma->vm_flags;
	struct vm_area_struct *merged;
	long nr_pages;
	int ret = 0;

	if (newflags == oldflags || (oldflags & VM_SPECIAL) || (oldflags & VM_HUGETLB))
		goto out;
	merged = vma_merge(mm, *prev, start, end, newflags, vma->anon_vma, vma->vm_file,
			   vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT));
	if (merged) {
		vma = merged;
		goto success;
	}
	if (start != vma->vm_start) {
		ret = split_vma(mm, vma, start, 1);
		if (ret)
			goto out;
	}
	if (end != vma->vm_end) {
		ret = split_vma(mm, vma, end, 0);
		if (ret)
			goto out;
	}
success:
	nr_pages = (long)((end - start) >> PAGE_SHIFT);
	if (!(newflags & VM_LOCKED))
		nr_pages = -nr_pages;
	else if (oldflags & VM_LOCKED)
		nr_pages = 0;
	mm->locked_vm += nr_pages;
	vma->vm_flags = newflags;
out:
	*prev = vma;
	return ret;
}

static int apply_vma_lock_flags(unsigned long start, size_t len, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	unsigned long nstart, end, tmp;
	struct vm_area_struct *vma, *prev;
	int error = 0;

	end = start + len;
	if (end < start)
		return -EINVAL;
	if (end == start)
		return 0;
	vma = find_vma_prev(mm, start, &prev);
	if (!vma || vma->vm_start > start)
		return -ENOMEM;
	if (start > vma->vm_start)
		prev = vma;
	for (nstart = start;;) {
		unsigned long newflags = (vma->vm_flags & ~VM_LOCKED_MASK) | flags;

		tmp = min_t(unsigned long, vma->vm_end, end);
		error = mlock_fixup(vma, &prev, nstart, tmp, newflags);
		if (error)
			break;
		nstart = tmp;
		if (nstart < prev->vm_end)
			nstart = prev->vm_end;
		if (nstart >= end)
			break;
		vma = find_vma(mm, prev->vm_end);
		if (!vma || vma->vm_start != nstart) {
			error = -ENOMEM;
			break;
		}
	}
	return error;
}

// Pages of [start, start + len) in areas that are already locked.
static unsigned long count_mm_mlocked_page_nr(struct mm_struct *mm, unsigned long start, size_t len)
{
	unsigned long end = start + len < start ? ULONG_MAX : start + len;
	unsigned long count = 0, index = start;
	struct vm_area_struct *vma;

	for (vma = (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, end - 1); vma;
	     vma = (struct vm_area_struct *)mt_find_after(&mm->mm_mt, &index, end - 1)) {
		if (vma->vm_flags & VM_LOCKED)
			count += (min_t(unsigned long, end, vma->vm_end) - max_t(unsigned long, start, vma->vm_start)) >>
				 PAGE_SHIFT;
	}
	return count;
}

static int do_mlock(unsigned long start, size_t len, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	unsigned long locked, lock_limit;
	int error = -ENOMEM;

	if (!can_do_mlock())
		return -EPERM;
	len = PAGE_ALIGN(len + (start & ~PAGE_MASK));
	start &= PAGE_MASK;
	lock_limit = rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
	locked = len >> PAGE_SHIFT;
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	locked += mm->locked_vm;
	if (locked > lock_limit && !capable(CAP_IPC_LOCK))
		locked -= count_mm_mlocked_page_nr(mm, start, len);
	if (locked <= lock_limit || capable(CAP_IPC_LOCK))
		error = apply_vma_lock_flags(start, len, flags);
	mmap_write_unlock(mm);
	if (error)
		return error;
	error = __mm_populate(start, len, 0);
	if (error == -EFAULT)
		return -ENOMEM;
	if (error == -ENOMEM)
		return -EAGAIN;
	return error;
}

static int sys_munlock(unsigned long start, size_t len)
{
	struct mm_struct *mm = current->mm;
	int ret;

	len = PAGE_ALIGN(len + (start & ~PAGE_MASK));
	start &= PAGE_MASK;
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	ret = apply_vma_lock_flags(start, len, 0);
	mmap_write_unlock(mm);
	return ret;
}

static int apply_mlockall_flags(int flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma, *prev = nullptr;
	unsigned long to_add = 0, index = 0;

	mm->def_flags &= ~VM_LOCKED_MASK;
	if (flags & MCL_FUTURE) {
		mm->def_flags |= VM_LOCKED;
		if (flags & MCL_ONFAULT)
			mm->def_flags |= VM_LOCKONFAULT;
		if (!(flags & MCL_CURRENT))
			return 0;
	}
	if (flags & MCL_CURRENT) {
		to_add |= VM_LOCKED;
		if (flags & MCL_ONFAULT)
			to_add |= VM_LOCKONFAULT;
	}
	for (vma = (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, ULONG_MAX); vma;) {
		unsigned long newflags = (vma->vm_flags & ~VM_LOCKED_MASK) | to_add;

		// Failures are ignored: the rest of the space is still done.
		(void)mlock_fixup(vma, &prev, vma->vm_start, vma->vm_end, newflags);
		index = prev->vm_end;
		vma = (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, ULONG_MAX);
		cond_resched();
	}
	return 0;
}

static int sys_mlockall(int flags)
{
	struct mm_struct *mm = current->mm;
	int ret = -ENOMEM;

	if (!flags || (flags & ~(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT)) || flags == MCL_ONFAULT)
		return -EINVAL;
	if (!can_do_mlock())
		return -EPERM;
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	if (!(flags & MCL_CURRENT) || mm->total_vm <= rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT ||
	    capable(CAP_IPC_LOCK))
		ret = apply_mlockall_flags(flags);
	mmap_write_unlock(mm);
	if (!ret && (flags & MCL_CURRENT))
		mm_populate(0, mmap_task_size());
	return ret;
}

static int sys_munlockall(void)
{
	struct mm_struct *mm = current->mm;
	int ret;

	if (mmap_write_lock_killable(mm))
		return -EINTR;
	ret = apply_mlockall_flags(0);
	mmap_write_unlock(mm);
	return ret;
}

extern "C" long __x64_sys_mlock(const struct pt_regs *regs)
{
	return do_mlock(regs->di, regs->si, VM_LOCKED);
}
extern "C" long __ia32_sys_mlock(const struct pt_regs *regs)
{
	return do_mlock((u32)regs->bx, (u32)regs->cx, VM_LOCKED);
}
static long sys_mlock2(unsigned long start, size_t len, unsigned long flags)
{
	if (flags & ~(unsigned long)MLOCK_ONFAULT)
		return -EINVAL;
	return do_mlock(start, len, VM_LOCKED | ((flags & MLOCK_ONFAULT) ? VM_LOCKONFAULT : 0));
}
extern "C" long __x64_sys_mlock2(const struct pt_regs *regs)
{
	return sys_mlock2(regs->di, regs->si, regs->dx);
}
extern "C" long __ia32_sys_mlock2(const struct pt_regs *regs)
{
	return sys_mlock2((u32)regs->bx, (u32)regs->cx, (u32)regs->dx);
}
extern "C" long __x64_sys_munlock(const struct pt_regs *regs)
{
	return sys_munlock(regs->di, regs->si);
}
extern "C" long __ia32_sys_munlock(const struct pt_regs *regs)
{
	return sys_munlock((u32)regs->bx, (u32)regs->cx);
}
extern "C" long __x64_sys_mlockall(const struct pt_regs *regs)
{
	return sys_mlockall((int)regs->di);
}
extern "C" long __ia32_sys_mlockall(const struct pt_regs *regs)
{
	return sys_mlockall((int)regs->bx);
}
extern "C" long __x64_sys_munlockall(const struct pt_regs *regs)
{
	(void)regs;
	return sys_munlockall();
}
extern "C" long __ia32_sys_munlockall(const struct pt_regs *regs)
{
	(void)regs;
	return sys_munlockall();
}
