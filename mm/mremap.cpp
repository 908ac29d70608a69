// mremap: shrinking, growing and moving mappings. A move creates the
// destination area and moves the page-table entries to it; the pages
// themselves are neither copied nor faulted.
//
// mmap_lock is held for writing throughout (a shrink may finish under the
// read lock after a downgrade). The source and destination table locks
// are taken in no fixed order while it is held.
#include <orvek/errno.h>
#include <orvek/err.h>
#include <orvek/fs.h>
#include <orvek/maple_tree.h>
#include <orvek/mempolicy.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/mmu_notifier.h>
#include <orvek/percpu_counter.h>
#include <orvek/swapops.h>
#include <orvek/pgtable.h>
#include <orvek/rmap.h>
#include <orvek/sched.h>
#include <orvek/security.h>

#include <arch/ptrace.h>
#include <arch/tlbflush.h>

#define MREMAP_MAYMOVE 1
#define MREMAP_FIXED 2
#define MREMAP_DONTUNMAP 4

// The destination of a move: a neighbour grown over [addr, addr + len)
// when the merge rules allow, else a copy of *vmap there. need_rmap_locks
// is false only when reverse-map walks meet the new area after the old.
static struct vm_area_struct *copy_vma(struct vm_area_struct **vmap, unsigned long addr, unsigned long len,
				       unsigned long pgoff, bool *need_rmap_locks)
{
	struct vm_area_struct *vma = *vmap, *new_vma, *prev;
	struct mm_struct *mm = vma->vm_mm;

	// An anonymous area never faulted takes the offset of its new place,
	// so that it can merge there.
	if (vma_is_anonymous(vma) && !vma->anon_vma)
		pgoff = addr >> PAGE_SHIFT;
	if (find_vma_intersection(mm, addr, addr + len))
		return nullptr;
	find_vma_prev(mm, addr, &prev);
	new_vma = vma_merge(mm, prev, addr, addr + len, vma->vm_flags, vma->anon_vma, vma->vm_file, pgoff);
	if (new_vma) {
		if (vma->vm_start <= new_vma->vm_start && new_vma->vm_start < vma->vm_end)
			*vmap = vma = new_vma;
		*need_rmap_locks = new_vma->vm_pgoff <= vma->vm_pgoff;
		return new_vma;
	}
	new_vma = vm_area_dup(vma);
	if (!new_vma)
		return nullptr;
	new_vma->vm_start = addr;
	new_vma->vm_end = addr + len;
	new_vma->vm_pgoff = pgoff;
	if (vma_dup_policy(vma, new_vma))
		goto out_free;
	if (anon_vma_clone(new_vma, vma))
		goto out_free_mempol;
	if (new_vma->vm_file)
		vma_get_file(new_vma);
	if (new_vma->vm_ops && new_vma->vm_ops->open)
		new_vma->vm_ops->open(new_vma);
	if (vma_link(mm, new_vma))
		goto out_vma_link;
	*need_rmap_locks = false;
	return new_vma;

out_vma_link:
	if (new_vma->vm_ops && new_vma->vm_ops->close)
		new_vma->vm_ops->close(new_vma);
	if (new_vma->vm_file)
		vma_fput(new_vma);
	unlink_anon_vmas(new_vma);
out_free_mempol:
	mpol_put(new_vma->vm_policy);
out_free:
	vm_area_free(new_vma);
	return nullptr;
}

static pmd_t *get_old_pmd(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);

	if (pgd_none_or_clear_bad(pgd))
		return nullptr;
	p4d_t *p4d = p4d_offset(pgd, addr);
	if (p4d_none_or_clear_bad(p4d))
		return nullptr;
	pud_t *pud = pud_offset(p4d, addr);
	if (pud_none_or_clear_bad(pud))
		return nullptr;
	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return nullptr;
	return pmd;
}

static pmd_t *alloc_new_pmd(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	p4d_t *p4d = p4d_alloc(mm, pgd, addr);

	if (!p4d)
		return nullptr;
	pud_t *pud = pud_alloc(mm, p4d, addr);
	if (!pud)
		return nullptr;
	return pmd_alloc(mm, pud, addr);
}

static void take_rmap_locks(struct vm_area_struct *vma)
{
	if (vma->vm_file)
		i_mmap_lock_write(vma->vm_file->f_mapping);
	if (vma->anon_vma)
		down_write(&vma->anon_vma->root->rwsem);
}

static void drop_rmap_locks(struct vm_area_struct *vma)
{
	if (vma->anon_vma)
		up_write(&vma->anon_vma->root->rwsem);
	if (vma->vm_file)
		i_mmap_unlock_write(vma->vm_file->f_mapping);
}

static void move_ptes(struct vm_area_struct *vma, pmd_t *old_pmd, unsigned long old_addr, unsigned long old_end,
		      struct vm_area_struct *new_vma, pmd_t *new_pmd, unsigned long new_addr, bool need_rmap_locks)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long len = old_end - old_addr;
	spinlock_t *old_ptl, *new_ptl;
	pte_t *old_pte, *new_pte;
	bool force_flush = false;

	(void)new_vma;
	if (need_rmap_locks)
		take_rmap_locks(vma);
	old_pte = pte_offset_map_lock(mm, old_pmd, old_addr, &old_ptl);
	new_pte = pte_offset_kernel(new_pmd, new_addr);
	new_ptl = pte_lockptr(mm, new_pmd);
	if (new_ptl != old_ptl)
		spin_lock_nested(new_ptl, SINGLE_DEPTH_NESTING);
	flush_tlb_batched_pending(mm);
	for (; old_addr < old_end; old_pte++, old_addr += PAGE_SIZE, new_pte++, new_addr += PAGE_SIZE) {
		pte_t pte = ptep_get(old_pte);

		if (!(pte_val(pte) & ~(pteval_t)(_PAGE_ACCESSED | _PAGE_DIRTY)))
			continue;
		pte = ptep_get_and_clear(old_pte);
		if (pte_present(pte)) {
			force_flush = true;
			pte = pte_mksoft_dirty(pte);
		} else {
			pte = pte_swp_mksoft_dirty(pte);
		}
		set_pte_at(mm, new_addr, new_pte, pte);
	}
	if (force_flush)
		flush_tlb_range(vma, old_end - len, old_end);
	if (new_ptl != old_ptl)
		spin_unlock(new_ptl);
	pte_unmap_unlock(old_pte - 1, old_ptl);
	if (need_rmap_locks)
		drop_rmap_locks(vma);
}

// Moves the entries of [old_addr, old_addr + len) to new_addr, one table
// (2 MiB extent) at a time; the bytes moved before a failure.
extern "C" unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr,
					  struct vm_area_struct *new_vma, unsigned long new_addr, unsigned long len,
					  bool need_rmap_locks)
{
	unsigned long old_end = old_addr + len, extent, next;
	struct mmu_notifier_range range;
	pmd_t *old_pmd, *new_pmd;

	if (!len)
		return 0;
	mmu_notifier_range_init(&range, MMU_NOTIFY_UNMAP, 0, vma, vma->vm_mm, old_addr, old_end);
	mmu_notifier_invalidate_range_start(&range);
	for (; old_addr < old_end; old_addr += extent, new_addr += extent) {
		cond_resched();
		next = (old_addr + PMD_SIZE) & PMD_MASK;
		extent = next - old_addr;
		if (extent > old_end - old_addr)
			extent = old_end - old_addr;
		next = (new_addr + PMD_SIZE) & PMD_MASK;
		if (extent > next - new_addr)
			extent = next - new_addr;
		old_pmd = get_old_pmd(vma->vm_mm, old_addr);
		if (!old_pmd)
			continue;
		new_pmd = alloc_new_pmd(vma->vm_mm, new_addr);
		if (!new_pmd)
			break;
		if (pmd_trans_unstable(old_pmd))
			continue;
		if (pte_alloc(new_vma->vm_mm, new_pmd))
			break;
		move_ptes(vma, old_pmd, old_addr, old_addr + extent, new_vma, new_pmd, new_addr, need_rmap_locks);
	}
	mmu_notifier_invalidate_range_end(&range);
	return len + old_addr - old_end;
}

static unsigned long move_vma(struct vm_area_struct *vma, unsigned long old_addr, unsigned long old_len,
			      unsigned long new_len, unsigned long new_addr, bool *locked, unsigned long flags)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long vm_flags = vma->vm_flags;
	unsigned long new_pgoff, moved_len, excess = 0, hiwater_vm;
	unsigned long to_account = (flags & MREMAP_DONTUNMAP) ? new_len : new_len - old_len;
	struct vm_area_struct *new_vma;
	bool need_rmap_locks, split = false;
	int err = 0;

	if (mm->map_count >= sysctl_max_map_count - 3)
		return -ENOMEM;
	if (vma->vm_ops && vma->vm_ops->may_split) {
		if (vma->vm_start != old_addr)
			err = vma->vm_ops->may_split(vma, old_addr);
		if (!err && vma->vm_end != old_addr + old_len)
			err = vma->vm_ops->may_split(vma, old_addr + old_len);
		if (err)
			return (unsigned long)err;
	}
	if ((vm_flags & VM_ACCOUNT) && security_vm_enough_memory_mm(mm, (long)(to_account >> PAGE_SHIFT)))
		return -ENOMEM;

	new_pgoff = vma->vm_pgoff + ((old_addr - vma->vm_start) >> PAGE_SHIFT);
	new_vma = copy_vma(&vma, new_addr, new_len, new_pgoff, &need_rmap_locks);
	if (!new_vma) {
		if (vm_flags & VM_ACCOUNT)
			vm_unacct_memory((long)(to_account >> PAGE_SHIFT));
		return -ENOMEM;
	}
	moved_len = move_page_tables(vma, old_addr, new_vma, new_addr, old_len, need_rmap_locks);
	if (moved_len < old_len)
		err = -ENOMEM;
	else if (vma->vm_ops && vma->vm_ops->mremap)
		err = vma->vm_ops->mremap(new_vma);
	if (err) {
		// Put back what moved and take the new range down instead.
		move_page_tables(new_vma, new_addr, vma, old_addr, moved_len, true);
		vma = new_vma;
		old_len = new_len;
		old_addr = new_addr;
		new_addr = (unsigned long)err;
	}

	if ((vm_flags & VM_ACCOUNT) && !(flags & MREMAP_DONTUNMAP)) {
		// The old range's charge moves with it: its unmap returns none.
		vma->vm_flags &= ~VM_ACCOUNT;
		excess = vma->vm_end - vma->vm_start - old_len;
		if (old_addr > vma->vm_start && old_addr + old_len < vma->vm_end)
			split = true;
	}
	hiwater_vm = mm->hiwater_vm;
	vm_stat_account(mm, vma->vm_flags, (long)(new_len >> PAGE_SHIFT));

	if (!err && (flags & MREMAP_DONTUNMAP)) {
		vma->vm_flags &= ~VM_LOCKED_MASK;
		if (new_vma != vma && vma->vm_start == old_addr && vma->vm_end == old_addr + old_len)
			unlink_anon_vmas(vma);
		return new_addr;
	}
	if (do_munmap(mm, old_addr, old_len, nullptr) < 0) {
		// The old range stays: its charge, concealed above, is owed
		// again.
		if (vm_flags & VM_ACCOUNT)
			percpu_counter_add_batch(&vm_committed_as, (s64)(old_len >> PAGE_SHIFT), vm_committed_as_batch);
		excess = 0;
	}
	if (vm_flags & VM_LOCKED) {
		mm->locked_vm += new_len >> PAGE_SHIFT;
		*locked = true;
	}
	mm->hiwater_vm = hiwater_vm;
	if (excess) {
		vma->vm_flags |= VM_ACCOUNT;
		if (split) {
			struct vm_area_struct *upper = find_vma(mm, vma->vm_end);

			if (upper)
				upper->vm_flags |= VM_ACCOUNT;
		}
	}
	return new_addr;
}

static struct vm_area_struct *vma_to_resize(unsigned long addr, unsigned long old_len, unsigned long new_len,
					    unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = vma_lookup(mm, addr);
	unsigned long pgoff;

	if (!vma)
		return (struct vm_area_struct *)ERR_PTR(-EFAULT);
	if (!old_len && !(vma->vm_flags & (VM_SHARED | VM_MAYSHARE))) {
		pr_warn_once("%s (%d): attempted to duplicate a private mapping with mremap.  This is not supported.\n",
			     current->comm, current->pid);
		return (struct vm_area_struct *)ERR_PTR(-EINVAL);
	}
	if ((flags & MREMAP_DONTUNMAP) && (vma->vm_flags & (VM_DONTEXPAND | VM_PFNMAP)))
		return (struct vm_area_struct *)ERR_PTR(-EINVAL);
	if (old_len > vma->vm_end - addr)
		return (struct vm_area_struct *)ERR_PTR(-EFAULT);
	if (new_len == old_len)
		return vma;
	pgoff = (addr - vma->vm_start) >> PAGE_SHIFT;
	pgoff += vma->vm_pgoff;
	if (pgoff + (new_len >> PAGE_SHIFT) < pgoff)
		return (struct vm_area_struct *)ERR_PTR(-EINVAL);
	if (vma->vm_flags & (VM_DONTEXPAND | VM_PFNMAP))
		return (struct vm_area_struct *)ERR_PTR(-EFAULT);
	if (mlock_future_check(mm, vma->vm_flags, new_len - old_len))
		return (struct vm_area_struct *)ERR_PTR(-EAGAIN);
	if (!may_expand_vm(mm, vma->vm_flags, (new_len - old_len) >> PAGE_SHIFT))
		return (struct vm_area_struct *)ERR_PTR(-ENOMEM);
	return vma;
}

static unsigned long mremap_to(unsigned long addr, unsigned long old_len, unsigned long new_addr,
			       unsigned long new_len, bool *locked, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	unsigned long limit = mmap_task_size(), map_flags = 0, ret;
	struct vm_area_struct *vma;

	if (new_addr & ~PAGE_MASK)
		return -EINVAL;
	if (new_len > limit || new_addr > limit - new_len)
		return -EINVAL;
	if (addr + old_len > new_addr && new_addr + new_len > addr)
		return -EINVAL;
	if (mm->map_count + 2 >= sysctl_max_map_count - 3)
		return -ENOMEM;
	if (flags & MREMAP_FIXED) {
		ret = (unsigned long)do_munmap(mm, new_addr, new_len, nullptr);
		if (ret)
			return ret;
	}
	if (old_len > new_len) {
		ret = (unsigned long)do_munmap(mm, addr + new_len, old_len - new_len, nullptr);
		if (ret)
			return ret;
		old_len = new_len;
	}
	vma = vma_to_resize(addr, old_len, new_len, flags);
	if (IS_ERR(vma))
		return (unsigned long)PTR_ERR(vma);
	if ((flags & MREMAP_DONTUNMAP) && !may_expand_vm(mm, vma->vm_flags, old_len >> PAGE_SHIFT))
		return -ENOMEM;
	if (flags & MREMAP_FIXED)
		map_flags |= MAP_FIXED;
	if (vma->vm_flags & VM_MAYSHARE)
		map_flags |= MAP_SHARED;
	ret = get_unmapped_area(vma->vm_file, new_addr, new_len,
				vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT), map_flags);
	if (IS_ERR_VALUE(ret))
		return ret;
	if (!(flags & MREMAP_FIXED))
		new_addr = ret;
	return move_vma(vma, addr, old_len, new_len, new_addr, locked, flags);
}

static bool vma_expandable(struct vm_area_struct *vma, unsigned long delta)
{
	unsigned long end = vma->vm_end + delta;

	if (end < vma->vm_end)
		return false;
	if (find_vma_intersection(vma->vm_mm, vma->vm_end, end))
		return false;
	if (IS_ERR_VALUE(get_unmapped_area(nullptr, vma->vm_start, end - vma->vm_start, 0, MAP_FIXED)))
		return false;
	return true;
}

extern "C" unsigned long do_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len,
				   unsigned long flags, unsigned long new_addr)
{
	struct mm_struct *mm = current->mm;
	unsigned long ret = -EINVAL, populate_base = addr;
	bool locked = false, downgraded = false;
	struct vm_area_struct *vma;

	if (flags & ~(unsigned long)(MREMAP_FIXED | MREMAP_MAYMOVE | MREMAP_DONTUNMAP))
		return ret;
	if ((flags & MREMAP_FIXED) && !(flags & MREMAP_MAYMOVE))
		return ret;
	if ((flags & MREMAP_DONTUNMAP) && (!(flags & MREMAP_MAYMOVE) || old_len != new_len))
		return ret;
	if (addr & ~PAGE_MASK)
		return ret;
	old_len = PAGE_ALIGN(old_len);
	new_len = PAGE_ALIGN(new_len);
	if (!new_len)
		return ret;

	if (mmap_write_lock_killable(mm))
		return -EINTR;
	vma = vma_lookup(mm, addr);
	if (!vma) {
		ret = -EFAULT;
		goto out;
	}
	if (vma->vm_flags & VM_HUGETLB) {
		// No huge-page area exists to resize.
		ret = -EINVAL;
		goto out;
	}
	if (flags & (MREMAP_FIXED | MREMAP_DONTUNMAP)) {
		ret = mremap_to(addr, old_len, new_addr, new_len, &locked, flags);
		populate_base = new_addr;
		goto out;
	}
	if (old_len >= new_len) {
		int r = do_mas_munmap(nullptr, mm, addr + new_len, old_len - new_len, nullptr, true);

		if (r == 1)
			downgraded = true;
		ret = (r < 0 && old_len != new_len) ? (unsigned long)r : addr;
		goto out;
	}
	vma = vma_to_resize(addr, old_len, new_len, flags);
	if (IS_ERR(vma)) {
		ret = (unsigned long)PTR_ERR(vma);
		goto out;
	}
	if (old_len == vma->vm_end - addr && vma_expandable(vma, new_len - old_len)) {
		unsigned long delta = new_len - old_len;
		long pages = (long)(delta >> PAGE_SHIFT);

		if ((vma->vm_flags & VM_ACCOUNT) && security_vm_enough_memory_mm(mm, pages)) {
			ret = -ENOMEM;
			goto out;
		}
		struct vm_area_struct *grown;
		if (!(vma->vm_ops && vma->vm_ops->close)) {
			grown = vma_merge(mm, vma, addr + old_len, addr + new_len, vma->vm_flags, vma->anon_vma,
					  vma->vm_file, vma->vm_pgoff + ((addr + old_len - vma->vm_start) >> PAGE_SHIFT));
		} else {
			grown = __vma_adjust(vma, vma->vm_start, addr + new_len, vma->vm_pgoff, nullptr, nullptr) ?
					nullptr :
					vma;
		}
		if (!grown) {
			if (vma->vm_flags & VM_ACCOUNT)
				vm_unacct_memory(pages);
			ret = -ENOMEM;
			goto out;
		}
		vma = grown;
		vm_stat_account(mm, vma->vm_flags, pages);
		if (vma->vm_flags & VM_LOCKED) {
			mm->locked_vm += (unsigned long)pages;
			locked = true;
			populate_base = addr;
		}
		ret = addr;
		goto out;
	}
	ret = -ENOMEM;
	if (flags & MREMAP_MAYMOVE) {
		unsigned long map_flags = (vma->vm_flags & VM_MAYSHARE) ? MAP_SHARED : 0;

		new_addr = get_unmapped_area(vma->vm_file, 0, new_len,
					     vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT), map_flags);
		if (IS_ERR_VALUE(new_addr)) {
			ret = new_addr;
			goto out;
		}
		ret = move_vma(vma, addr, old_len, new_len, new_addr, &locked, flags);
		populate_base = new_addr;
	}
out:
	if (IS_ERR_VALUE(ret))
		locked = false;
	if (downgraded)
		mmap_read_unlock(mm);
	else
		mmap_write_unlock(mm);
	if (locked && new_len > old_len)
		mm_populate(populate_base + old_len, new_len - old_len);
	return ret;
}

extern "C" long __x64_sys_mremap(const struct pt_regs *regs)
{
	return (long)do_mremap(regs->di, regs->si, regs->dx, regs->r10, regs->r8);
}

extern "C" long __ia32_sys_mremap(const struct pt_regs *regs)
{
	return (long)do_mremap((u32)regs->bx, (u32)regs->cx, (u32)regs->dx, (u32)regs->si, (u32)regs->di);
}
