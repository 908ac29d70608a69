// Heap and stack growth: the brk call, anonymous ranges placed by the
// program loader, and stacks that grow down on a fault below them.
//
// brk and vm_brk_flags hold mmap_lock for writing (a shrinking brk may
// finish under the read lock after a downgrade). Stack growth may run
// with mmap_lock held only for reading: the anon_vma root rwsem orders
// growth of one stack and mm->page_table_lock orders the counter and tree
// updates of different stacks of one address space.
#include <orvek/capability.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/maple_tree.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/perf_event.h>
#include <orvek/resource.h>
#include <orvek/rmap.h>
#include <orvek/sched.h>
#include <orvek/security.h>

#include <arch/ptrace.h>
#include <uapi/orvek/personality.h>

static unsigned long area_start_gap(const struct vm_area_struct *vma)
{
	unsigned long start = vma->vm_start;

	if (vma->vm_flags & VM_GROWSDOWN) {
		start -= stack_guard_gap;
		if (start > vma->vm_start)
			start = 0;
	}
	return start;
}

static struct vm_area_struct *area_from(struct mm_struct *mm, unsigned long addr, unsigned long max)
{
	unsigned long index = addr;

	return (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, max);
}

static struct vm_area_struct *area_before(struct mm_struct *mm, unsigned long addr, unsigned long min)
{
	if (!addr)
		return nullptr;
	MA_STATE(mas, &mm->mm_mt, addr - 1, addr - 1);
	return (struct vm_area_struct *)mas_find_rev(&mas, min);
}

static int check_brk_limits(unsigned long addr, unsigned long len)
{
	unsigned long mapped_addr = get_unmapped_area(nullptr, addr, len, 0, MAP_FIXED);

	if (IS_ERR_VALUE(mapped_addr))
		return (int)mapped_addr;
	return mlock_future_check(current->mm, current->mm->def_flags, len);
}

// Grows the heap area ending at addr in place, or adds an anonymous area
// over [addr, addr + len). Caller holds mmap_lock for writing.
static int do_brk_flags(struct vm_area_struct *vma, unsigned long addr, unsigned long len, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	unsigned long pages = len >> PAGE_SHIFT;

	flags |= VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_ACCOUNT | mm->def_flags;
	if (current->personality & READ_IMPLIES_EXEC)
		flags |= VM_EXEC;
	if (!may_expand_vm(mm, flags, pages))
		return -ENOMEM;
	if (mm->map_count > sysctl_max_map_count)
		return -ENOMEM;
	if (security_vm_enough_memory_mm(mm, (long)pages))
		return -ENOMEM;

	if (vma && vma->vm_end == addr && vma_can_merge_after(vma, flags, nullptr, nullptr, addr >> PAGE_SHIFT)) {
		if (vma_expand(nullptr, vma, vma->vm_start, addr + len, vma->vm_pgoff, nullptr))
			goto unacct_fail;
	} else {
		vma = vm_area_alloc(mm);
		if (!vma)
			goto unacct_fail;
		vma_set_anonymous(vma);
		vma->vm_start = addr;
		vma->vm_end = addr + len;
		vma->vm_pgoff = addr >> PAGE_SHIFT;
		vma->vm_flags = flags;
		vma->vm_page_prot = vm_get_page_prot(flags);
		if (vma_link(mm, vma)) {
			vm_area_free(vma);
			goto unacct_fail;
		}
	}
	perf_event_mmap(vma);
	mm->total_vm += pages;
	mm->data_vm += pages;
	if (flags & VM_LOCKED)
		mm->locked_vm += pages;
	vma->vm_flags |= VM_SOFTDIRTY;
	return 0;

unacct_fail:
	vm_unacct_memory((long)pages);
	return -ENOMEM;
}

extern "C" long sys_brk_common(unsigned long brk)
{
	struct mm_struct *mm = current->mm;
	unsigned long newbrk, oldbrk, origbrk;
	struct vm_area_struct *brkvma, *next;
	bool populate, downgraded = false;
	int ret;

	if (mmap_write_lock_killable(mm))
		return -EINTR;
	origbrk = mm->brk;
	if (brk < mm->start_brk)
		goto out;
	if (brk - mm->start_brk + (mm->end_data - mm->start_data) > rlimit(RLIMIT_DATA))
		goto out;

	newbrk = PAGE_ALIGN(brk);
	oldbrk = PAGE_ALIGN(mm->brk);
	if (oldbrk == newbrk) {
		mm->brk = brk;
		goto success;
	}

	if (brk <= mm->brk) {
		brkvma = area_from(mm, newbrk, oldbrk - 1);
		if (!brkvma || brkvma->vm_start >= oldbrk)
			goto out;
		// Set first: the unmap may give up the write lock.
		mm->brk = brk;
		ret = do_mas_munmap(nullptr, mm, newbrk, oldbrk - newbrk, nullptr, true);
		if (ret == 1) {
			downgraded = true;
			goto success;
		}
		if (!ret)
			goto success;
		mm->brk = origbrk;
		goto out;
	}

	if (check_brk_limits(oldbrk, newbrk - oldbrk))
		goto out;
	// A page stays free above the heap, and the guard gap below a stack.
	next = area_from(mm, oldbrk, newbrk + PAGE_SIZE + stack_guard_gap - 1);
	if (next && newbrk + PAGE_SIZE > area_start_gap(next))
		goto out;
	brkvma = area_before(mm, oldbrk, mm->start_brk);
	if (do_brk_flags(brkvma, oldbrk, newbrk - oldbrk, 0) < 0)
		goto out;
	mm->brk = brk;

success:
	populate = newbrk > oldbrk && (mm->def_flags & VM_LOCKED);
	if (downgraded)
		mmap_read_unlock(mm);
	else
		mmap_write_unlock(mm);
	if (populate)
		mm_populate(oldbrk, newbrk - oldbrk);
	return (long)brk;

out:
	mmap_write_unlock(mm);
	return (long)origbrk;
}

extern "C" long __x64_sys_brk(const struct pt_regs *regs)
{
	return sys_brk_common(regs->di);
}

extern "C" long __ia32_sys_brk(const struct pt_regs *regs)
{
	return sys_brk_common((u32)regs->bx);
}

extern "C" int vm_brk_flags(unsigned long addr, unsigned long request, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	unsigned long len;
	bool populate;
	int ret;

	len = PAGE_ALIGN(request);
	if (len < request)
		return -ENOMEM;
	if (!len)
		return 0;
	if (flags & ~VM_EXEC)
		return -EINVAL;
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	ret = check_brk_limits(addr, len);
	if (ret)
		goto unlock;
	ret = do_munmap(mm, addr, len, nullptr);
	if (ret)
		goto unlock;
	ret = do_brk_flags(area_before(mm, addr, 0), addr, len, flags);
unlock:
	populate = mm->def_flags & VM_LOCKED;
	mmap_write_unlock(mm);
	if (!ret && populate)
		mm_populate(addr, len);
	return ret;
}

extern "C" int vm_brk(unsigned long addr, unsigned long len)
{
	return vm_brk_flags(addr, len, 0);
}

// Whether the stack may grow to size bytes by grow pages; charges the
// commit last, so nothing is charged on a refusal.
static int acct_stack_growth(struct vm_area_struct *vma, unsigned long size, unsigned long grow)
{
	struct mm_struct *mm = vma->vm_mm;

	if (!may_expand_vm(mm, vma->vm_flags, grow))
		return -ENOMEM;
	if (size > rlimit(RLIMIT_STACK))
		return -ENOMEM;
	if (mlock_future_check(mm, vma->vm_flags, grow << PAGE_SHIFT))
		return -ENOMEM;
	if (security_vm_enough_memory_mm(mm, (long)grow))
		return -ENOMEM;
	return 0;
}

extern "C" int expand_downwards(struct vm_area_struct *vma, unsigned long address)
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *prev;
	int error = 0;

	if (!(vma->vm_flags & VM_GROWSDOWN))
		return -EFAULT;
	address &= PAGE_MASK;
	if (address < mmap_min_addr)
		return -EPERM;

	// An inaccessible area below (a guard mapping) does not count.
	prev = area_before(mm, vma->vm_start, 0);
	if (prev && !(prev->vm_flags & VM_GROWSDOWN) && (prev->vm_flags & VM_ACCESS_FLAGS) &&
	    address - prev->vm_end < stack_guard_gap)
		return -ENOMEM;

	MA_STATE(mas, &mm->mm_mt, vma->vm_start, vma->vm_end - 1);
	if (mas_preallocate(&mas, vma, GFP_KERNEL))
		return -ENOMEM;
	if (__anon_vma_prepare(vma)) {
		mas_destroy(&mas);
		return -ENOMEM;
	}

	down_write(&vma->anon_vma->root->rwsem);
	if (address < vma->vm_start) {
		unsigned long size = vma->vm_end - address;
		unsigned long grow = (vma->vm_start - address) >> PAGE_SHIFT;

		error = -ENOMEM;
		if (grow <= vma->vm_pgoff) {
			error = acct_stack_growth(vma, size, grow);
			if (!error) {
				struct anon_vma_chain *avc;

				spin_lock(&mm->page_table_lock);
				if (vma->vm_flags & VM_LOCKED)
					mm->locked_vm += grow;
				vm_stat_account(mm, vma->vm_flags, (long)grow);
				list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
					anon_vma_interval_tree_remove(avc, &avc->anon_vma->rb_root);
				vma->vm_start = address;
				vma->vm_pgoff -= grow;
				mas_set_range(&mas, vma->vm_start, vma->vm_end - 1);
				mas_store_prealloc(&mas, vma);
				list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
					anon_vma_interval_tree_insert(avc, &avc->anon_vma->rb_root);
				spin_unlock(&mm->page_table_lock);
				perf_event_mmap(vma);
			}
		}
	}
	up_write(&vma->anon_vma->root->rwsem);
	mas_destroy(&mas);
	return error;
}

extern "C" int expand_stack_locked(struct vm_area_struct *vma, unsigned long address)
{
	if (!(vma->vm_flags & VM_GROWSDOWN))
		return -EINVAL;
	return expand_downwards(vma, address);
}

extern "C" struct vm_area_struct *expand_stack(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma, *prev;

	mmap_read_unlock(mm);
	if (mmap_write_lock_killable(mm))
		return nullptr;
	vma = find_vma_prev(mm, addr, &prev);
	if (vma && vma->vm_start <= addr)
		goto success;
	if (vma && !expand_downwards(vma, addr))
		goto success;
	mmap_write_unlock(mm);
	return nullptr;
success:
	mmap_write_downgrade(mm);
	return vma;
}

extern "C" struct vm_area_struct *find_extend_vma_locked(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma;
	unsigned long start;

	addr &= PAGE_MASK;
	vma = find_vma(mm, addr);
	if (!vma)
		return nullptr;
	if (vma->vm_start <= addr)
		return vma;
	if (!(vma->vm_flags & VM_GROWSDOWN))
		return nullptr;
	start = vma->vm_start;
	if (expand_stack_locked(vma, addr))
		return nullptr;
	if (vma->vm_flags & VM_LOCKED)
		populate_vma_page_range(vma, addr, start);
	return vma;
}
