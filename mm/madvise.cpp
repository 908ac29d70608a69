// madvise: advice about a range of the caller's address space, applied
// area by area. Advice that changes area flags holds mmap_lock for
// writing and may split and merge areas; advice that acts on pages holds
// it for reading.
#include <orvek/errno.h>
#include <orvek/maple_tree.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/sched.h>
#include <orvek/swap.h>

#include <arch/ptrace.h>

enum madvise_advice {
	MADV_NORMAL = 0,
	MADV_RANDOM = 1,
	MADV_SEQUENTIAL = 2,
	MADV_WILLNEED = 3,
	MADV_DONTNEED = 4,
	MADV_FREE = 8,
	MADV_REMOVE = 9,
	MADV_DONTFORK = 10,
	MADV_DOFORK = 11,
	MADV_DONTDUMP = 16,
	MADV_DODUMP = 17,
	MADV_WIPEONFORK = 18,
	MADV_KEEPONFORK = 19,
	MADV_COLD = 20,
	MADV_PAGEOUT = 21,
	MADV_POPULATE_READ = 22,
	MADV_POPULATE_WRITE = 23,
	MADV_DONTNEED_LOCKED = 24,
};

// Same-page merging, transparent huge pages and memory-failure injection
// do not exist here, so their advice (12 to 15, 25, 100, 101) is invalid.
static bool madvise_behavior_valid(int behavior)
{
	switch (behavior) {
	case MADV_NORMAL:
	case MADV_RANDOM:
	case MADV_SEQUENTIAL:
	case MADV_WILLNEED:
	case MADV_DONTNEED:
	case MADV_FREE:
	case MADV_REMOVE:
	case MADV_DONTFORK:
	case MADV_DOFORK:
	case MADV_DONTDUMP:
	case MADV_DODUMP:
	case MADV_WIPEONFORK:
	case MADV_KEEPONFORK:
	case MADV_COLD:
	case MADV_PAGEOUT:
	case MADV_POPULATE_READ:
	case MADV_POPULATE_WRITE:
	case MADV_DONTNEED_LOCKED:
		return true;
	default:
		return false;
	}
}

static bool madvise_need_mmap_write(int behavior)
{
	switch (behavior) {
	case MADV_WILLNEED:
	case MADV_DONTNEED:
	case MADV_DONTNEED_LOCKED:
	case MADV_COLD:
	case MADV_PAGEOUT:
	case MADV_FREE:
	case MADV_POPULATE_READ:
	case MADV_POPULATE_WRITE:
	case MADV_REMOVE:
		return false;
	default:
		return true;
	}
}

static int madvise_update_vma(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start,
			      unsigned long end, unsigned long new_flags)
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *merged;
	int error;

	if (new_flags == vma->vm_flags) {
		*prev = vma;
		return 0;
	}
	merged = vma_merge(mm, *prev, start, end, new_flags, vma->anon_vma, vma->vm_file,
			   vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT));
	if (merged) {
		vma = merged;
		*prev = vma;
		goto success;
	}
	*prev = vma;
	if (start != vma->vm_start) {
		error = split_vma(mm, vma, start, 1);
		if (error)
			return error;
	}
	if (end != vma->vm_end) {
		error = split_vma(mm, vma, end, 0);
		if (error)
			return error;
	}
success:
	vma->vm_flags = new_flags;
	return 0;
}

static bool dontneed_valid_vma(struct vm_area_struct *vma, int behavior)
{
	if (vma->vm_flags & (VM_PFNMAP | VM_HUGETLB))
		return false;
	if ((vma->vm_flags & VM_LOCKED) && behavior != MADV_DONTNEED_LOCKED)
		return false;
	return true;
}

static int madvise_populate(struct vm_area_struct *vma, unsigned long start, unsigned long end, bool write)
{
	long ret = __get_user_pages(vma->vm_mm, start, (end - start) >> PAGE_SHIFT,
				    FOLL_TOUCH | (write ? FOLL_WRITE : 0), nullptr);

	if (ret < 0) {
		switch (ret) {
		case -EINTR:
		case -EINVAL:
		case -EFAULT:
		case -ENOMEM:
			return (int)ret;
		default:
			pr_warn_once("%s: unhandled return value: %ld\n", "madvise_populate", ret);
			return -ENOMEM;
		}
	}
	return (unsigned long)ret == (end - start) >> PAGE_SHIFT ? 0 : -EFAULT;
}

static int madvise_vma_behavior(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start,
				unsigned long end, int behavior)
{
	unsigned long new_flags = vma->vm_flags;
	int error;

	switch (behavior) {
	case MADV_REMOVE:
		// Holes are punched in shared files only; there is no file.
		*prev = nullptr;
		if (vma->vm_flags & VM_LOCKED)
			return -EINVAL;
		if (!vma->vm_file)
			return -EINVAL;
		return -EACCES;
	case MADV_WILLNEED:
		// Nothing is swapped out and no file reads ahead yet.
		*prev = vma;
		return 0;
	case MADV_COLD:
	case MADV_PAGEOUT:
		// Valid; the pages stay where they are until reclaim exists.
		*prev = vma;
		return 0;
	case MADV_DONTNEED:
	case MADV_DONTNEED_LOCKED:
	case MADV_FREE:
		*prev = vma;
		if (!dontneed_valid_vma(vma, behavior))
			return -EINVAL;
		if (behavior == MADV_FREE) {
			// Lazy freeing lets the pages go under memory
			// pressure only; without reclaim they are kept, which
			// the advice allows.
			if (!vma_is_anonymous(vma))
				return -EINVAL;
			return 0;
		}
		zap_page_range_single(vma, start, end - start, nullptr);
		return 0;
	case MADV_POPULATE_READ:
	case MADV_POPULATE_WRITE:
		*prev = vma;
		return madvise_populate(vma, start, end, behavior == MADV_POPULATE_WRITE);
	case MADV_NORMAL:
		new_flags &= ~(VM_RANDREAD | VM_SEQREAD);
		break;
	case MADV_SEQUENTIAL:
		new_flags = (new_flags & ~VM_RANDREAD) | VM_SEQREAD;
		break;
	case MADV_RANDOM:
		new_flags = (new_flags & ~VM_SEQREAD) | VM_RANDREAD;
		break;
	case MADV_DONTFORK:
		new_flags |= VM_DONTCOPY;
		break;
	case MADV_DOFORK:
		if (vma->vm_flags & VM_IO)
			return -EINVAL;
		new_flags &= ~VM_DONTCOPY;
		break;
	case MADV_WIPEONFORK:
		if (vma->vm_file || (vma->vm_flags & VM_SHARED))
			return -EINVAL;
		new_flags |= VM_WIPEONFORK;
		break;
	case MADV_KEEPONFORK:
		new_flags &= ~VM_WIPEONFORK;
		break;
	case MADV_DONTDUMP:
		new_flags |= VM_DONTDUMP;
		break;
	case MADV_DODUMP:
		if (!(vma->vm_flags & VM_HUGETLB) && (new_flags & VM_SPECIAL))
			return -EINVAL;
		new_flags &= ~VM_DONTDUMP;
		break;
	default:
		return -EINVAL;
	}
	error = madvise_update_vma(vma, prev, start, end, new_flags);
	// A shortage while splitting or merging is temporary.
	return error == -ENOMEM ? -EAGAIN : error;
}

static int madvise_walk_vmas(struct mm_struct *mm, unsigned long start, unsigned long end, int behavior)
{
	struct vm_area_struct *vma, *prev;
	int unmapped_error = 0;
	int error;

	vma = find_vma_prev(mm, start, &prev);
	if (vma && start > vma->vm_start)
		prev = vma;
	for (;;) {
		unsigned long tmp;

		if (!vma)
			return -ENOMEM;
		// A hole: the advice goes on for the mapped parts.
		if (start < vma->vm_start) {
			unmapped_error = -ENOMEM;
			start = vma->vm_start;
			if (start >= end)
				break;
		}
		tmp = min_t(unsigned long, vma->vm_end, end);
		error = madvise_vma_behavior(vma, &prev, start, tmp, behavior);
		if (error)
			return error;
		start = tmp;
		if (prev && start < prev->vm_end)
			start = prev->vm_end;
		if (start >= end)
			break;
		vma = find_vma(mm, prev ? prev->vm_end : start);
	}
	return unmapped_error;
}

extern "C" int do_madvise(struct mm_struct *mm, unsigned long start, size_t len_in, int behavior)
{
	unsigned long end, len;
	bool write;
	int error;

	if (!madvise_behavior_valid(behavior))
		return -EINVAL;
	if (start & ~PAGE_MASK)
		return -EINVAL;
	len = PAGE_ALIGN(len_in);
	if (len_in && !len)
		return -EINVAL;
	end = start + len;
	if (end < start)
		return -EINVAL;
	if (end == start)
		return 0;

	write = madvise_need_mmap_write(behavior);
	if (write) {
		if (mmap_write_lock_killable(mm))
			return -EINTR;
	} else {
		mmap_read_lock(mm);
	}
	// Block-I/O plugging joins here once advice starts I/O.
	error = madvise_walk_vmas(mm, start, end, behavior);
	if (write)
		mmap_write_unlock(mm);
	else
		mmap_read_unlock(mm);
	return error;
}

extern "C" long __x64_sys_madvise(const struct pt_regs *regs)
{
	return do_madvise(current->mm, regs->di, regs->si, (int)regs->dx);
}

extern "C" long __ia32_sys_madvise(const struct pt_regs *regs)
{
	return do_madvise(current->mm, (u32)regs->bx, (u32)regs->cx, (int)regs->dx);
}
