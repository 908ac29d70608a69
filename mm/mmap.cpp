// Memory mappings: the area copy at fork, the teardown of an address
// space, and taking an area out of its file's mapping.
//
// Locking: dup_mmap takes the parent's mmap_lock for writing and the
// child's nested inside it; exit_mmap zaps under the read lock and frees
// tables and areas under the write lock. A file's i_mmap_rwsem nests
// inside mmap_lock.
#include <orvek/bug.h>
#include <orvek/fs.h>
#include <orvek/maple_tree.h>
#include <orvek/mempolicy.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/mmu_gather.h>
#include <orvek/mmu_notifier.h>
#include <orvek/rmap.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/security.h>
#include <orvek/swap.h>
#include <orvek/userfaultfd_k.h>

#include "internal.h"

#include <arch/mmu_context.h>
#include <arch/tlbflush.h>

extern "C" void unlink_file_vma(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;

	if (!file)
		return;
	struct address_space *mapping = file->f_mapping;
	i_mmap_lock_write(mapping);
	if ((vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE))
		atomic_dec(&mapping->i_mmap_writable);
	vma_interval_tree_remove(vma, &mapping->i_mmap);
	i_mmap_unlock_write(mapping);
}

// Closes an area whose tables are gone and frees it.
static void remove_vma(struct vm_area_struct *vma)
{
	might_sleep();
	if (vma->vm_ops && vma->vm_ops->close)
		vma->vm_ops->close(vma);
	if (vma->vm_file)
		vma_fput(vma);
	mpol_put(vma->vm_policy);
	vm_area_free(vma);
}

extern "C" void exit_mmap(struct mm_struct *mm)
{
	struct mmu_gather tlb;
	struct vm_area_struct *vma;
	unsigned long nr_accounted = 0;
	unsigned long index = 0;
	int count = 0;

	mmu_notifier_release(mm);

	down_read(&mm->mmap_lock);
	arch_exit_mmap(mm);

	vma = (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, ULONG_MAX);
	if (!vma) {
		// A fork copy that failed before its first area.
		up_read(&mm->mmap_lock);
		return;
	}

	lru_add_drain();
	tlb_gather_mmu_fullmm(&tlb, mm);
	unmap_vmas(&tlb, &mm->mm_mt, vma, 0, ULONG_MAX);
	up_read(&mm->mmap_lock);

	// The memory is gone: the OOM killer and reaper pass this mm over.
	set_bit(MMF_OOM_SKIP, &mm->flags);
	down_write(&mm->mmap_lock);
	mt_clear_in_rcu(&mm->mm_mt);
	free_pgtables(&tlb, &mm->mm_mt, vma, FIRST_USER_ADDRESS, USER_PGTABLES_CEILING);
	tlb_finish_mmu(&tlb);

	index = 0;
	for (vma = (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, ULONG_MAX); vma;
	     vma = (struct vm_area_struct *)mt_find_after(&mm->mm_mt, &index, ULONG_MAX)) {
		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += vma_pages(vma);
		remove_vma(vma);
		count++;
		cond_resched();
	}
	WARN_ON_ONCE(count != mm->map_count);

	trace_exit_mmap(mm);
	__mt_destroy(&mm->mm_mt);
	up_write(&mm->mmap_lock);
	vm_unacct_memory(nr_accounted);
}

// Puts a child's file area in the file's interval tree right after the
// parent's, so reverse-map walks meet the parent first.
static void dup_file_vma(struct vm_area_struct *tmp, struct vm_area_struct *mpnt)
{
	struct file *file = tmp->vm_file;
	struct address_space *mapping = file->f_mapping;

	vma_get_file(tmp);
	i_mmap_lock_write(mapping);
	if ((tmp->vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE))
		atomic_inc(&mapping->i_mmap_writable);
	vma_interval_tree_insert_after(tmp, mpnt, &mapping->i_mmap);
	i_mmap_unlock_write(mapping);
}

extern "C" int dup_mmap(struct mm_struct *mm, struct mm_struct *oldmm)
{
	struct vm_area_struct *mpnt, *tmp;
	unsigned long charge = 0;
	unsigned long index = 0;
	int retval = 0;

	if (down_write_killable(&oldmm->mmap_lock))
		return -EINTR;
	// The child is not visible to anyone yet; the nesting only keeps
	// the lock checks quiet.
	down_write_nested(&mm->mmap_lock, SINGLE_DEPTH_NESTING);

	for (mpnt = (struct vm_area_struct *)mt_find(&oldmm->mm_mt, &index, ULONG_MAX); mpnt;
	     mpnt = (struct vm_area_struct *)mt_find_after(&oldmm->mm_mt, &index, ULONG_MAX)) {
		if (mpnt->vm_flags & VM_DONTCOPY) {
			vm_stat_account(mm, mpnt->vm_flags, -(long)vma_pages(mpnt));
			continue;
		}
		charge = 0;
		if (mpnt->vm_flags & VM_ACCOUNT) {
			unsigned long len = vma_pages(mpnt);

			if (security_vm_enough_memory_mm(oldmm, (long)len))
				goto fail_nomem;
			charge = len;
		}
		tmp = vm_area_dup(mpnt);
		if (!tmp)
			goto fail_nomem;
		retval = vma_dup_policy(mpnt, tmp);
		if (retval)
			goto fail_nomem_policy;
		tmp->vm_mm = mm;
		retval = dup_userfaultfd(tmp, nullptr);
		if (retval)
			goto fail_nomem_anon_vma_fork;
		if (tmp->vm_flags & VM_WIPEONFORK) {
			// The child sees the area empty: no anonymous pages to
			// share, and faults give it fresh ones.
			tmp->anon_vma = nullptr;
		} else if (anon_vma_fork(tmp, mpnt)) {
			goto fail_nomem_anon_vma_fork;
		}
		tmp->vm_flags &= ~(VM_LOCKED | VM_LOCKONFAULT);
		// The memory-type tracking is the parent's until the table copy
		// takes its own.
		if (tmp->vm_flags & VM_PFNMAP)
			tmp->vm_flags &= ~VM_PAT;
		if (tmp->vm_file)
			dup_file_vma(tmp, mpnt);

		{
			MA_STATE(mas, &mm->mm_mt, tmp->vm_start, tmp->vm_end - 1);
			if (mas_store_gfp(&mas, tmp, GFP_KERNEL))
				goto fail_nomem_mas_store;
		}
		mm->map_count++;

		if (!(tmp->vm_flags & VM_WIPEONFORK))
			retval = copy_page_range(tmp, mpnt);
		if (tmp->vm_ops && tmp->vm_ops->open)
			tmp->vm_ops->open(tmp);
		if (retval)
			goto out;
	}
out:
	up_write(&mm->mmap_lock);
	// The parent's entries lost write access: no processor may keep a
	// writable translation of them.
	flush_tlb_mm(oldmm);
	up_write(&oldmm->mmap_lock);
	dup_userfaultfd_complete(nullptr);
	return retval;

fail_nomem_mas_store:
	unlink_anon_vmas(tmp);
	if (tmp->vm_file) {
		unlink_file_vma(tmp);
		vma_fput(tmp);
	}
fail_nomem_anon_vma_fork:
	mpol_put(tmp->vm_policy);
fail_nomem_policy:
	vm_area_free(tmp);
fail_nomem:
	retval = -ENOMEM;
	vm_unacct_memory(charge);
	goto out;
}
