// Memory mappings: creating them (mmap), removing them (munmap), the
// area copy at fork, the teardown of an address space, and taking an area
// out of its file's mapping.
//
// Locking: dup_mmap takes the parent's mmap_lock for writing and the
// child's nested inside it; exit_mmap zaps under the read lock and frees
// tables and areas under the write lock. A file's i_mmap_rwsem nests
// inside mmap_lock.
#include <orvek/bug.h>
#include <orvek/fs.h>
#include <orvek/file.h>
#include <orvek/maple_tree.h>
#include <orvek/memfd.h>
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
#include <orvek/capability.h>
#include <orvek/err.h>
#include <orvek/init.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/moduleparam.h>
#include <orvek/percpu_counter.h>
#include <orvek/perf_event.h>
#include <orvek/printk.h>
#include <orvek/resource.h>
#include <orvek/shmem_fs.h>
#include <orvek/uprobes.h>
#include <orvek/vmstat.h>
#include <uapi/orvek/personality.h>

#include "internal.h"

#include <arch/mmu_context.h>
#include <arch/ptrace.h>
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

// ---- Creating mappings ----
//
// do_mmap and mmap_region run with mmap_lock held for writing.

bool ignore_rlimit_data;
core_param(ignore_rlimit_data, ignore_rlimit_data, bool, 0644);

extern "C" void vm_stat_account(struct mm_struct *mm, unsigned long flags, long npages)
{
	WRITE_ONCE(mm->total_vm, READ_ONCE(mm->total_vm) + npages);
	if ((flags & (VM_EXEC | VM_WRITE | VM_STACK)) == VM_EXEC)
		mm->exec_vm += npages;
	else if (flags & VM_STACK)
		mm->stack_vm += npages;
	else if ((flags & (VM_WRITE | VM_SHARED | VM_STACK)) == VM_WRITE)
		mm->data_vm += npages;
}

extern "C" void vm_unacct_memory(long pages)
{
	percpu_counter_add_batch(&vm_committed_as, -pages, vm_committed_as_batch);
}

extern "C" bool may_expand_vm(struct mm_struct *mm, unsigned long flags, unsigned long npages)
{
	if (mm->total_vm + npages > rlimit(RLIMIT_AS) >> PAGE_SHIFT)
		return false;
	if ((flags & (VM_WRITE | VM_SHARED | VM_STACK)) == VM_WRITE &&
	    mm->data_vm + npages > rlimit(RLIMIT_DATA) >> PAGE_SHIFT) {
		// A soft limit of 0 with room under the hard one lets it through.
		if (rlimit(RLIMIT_DATA) == 0 && mm->data_vm + npages <= rlimit_max(RLIMIT_DATA) >> PAGE_SHIFT)
			return true;
		pr_warn_once("mmap: %s (%d): VmData %lu exceed data ulimit %lu. Update limits%s.\n", current->comm,
			     current->pid, (mm->data_vm + npages) << PAGE_SHIFT, rlimit(RLIMIT_DATA),
			     ignore_rlimit_data ? "" : " or use boot option ignore_rlimit_data");
		return ignore_rlimit_data;
	}
	return true;
}

extern "C" int mlock_future_check(struct mm_struct *mm, unsigned long flags, unsigned long len)
{
	if (flags & VM_LOCKED) {
		unsigned long locked = (len >> PAGE_SHIFT) + mm->locked_vm;

		if (locked > rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT && !capable(CAP_IPC_LOCK))
			return -EAGAIN;
	}
	return 0;
}

// The cleaned-up hint of a mapping without MAP_FIXED.
static unsigned long round_hint_to_min(unsigned long hint)
{
	hint &= PAGE_MASK;
	if (hint && hint < mmap_min_addr)
		return PAGE_ALIGN(mmap_min_addr);
	return hint;
}

static bool accountable_mapping(unsigned long vm_flags)
{
	return (vm_flags & (VM_NORESERVE | VM_SHARED | VM_WRITE | VM_HUGETLB)) == VM_WRITE;
}

// The largest byte range of a file that a mapping may cover: offsets of
// files read with unsigned offsets (devices such as mem) may use the
// whole 64-bit range, and then 0 stands for "no limit".
static unsigned long file_mmap_size_max(struct file *file, struct inode *inode)
{
	if (S_ISREG(inode->i_mode) || S_ISBLK(inode->i_mode) || S_ISSOCK(inode->i_mode))
		return (unsigned long)LLONG_MAX;
	if (file->f_mode & FM_NEG_OFFSETS)
		return 0;
	return ULONG_MAX;
}

static bool file_mmap_ok(struct file *file, struct inode *inode, unsigned long pgoff, unsigned long len)
{
	unsigned long maxsize = file_mmap_size_max(file, inode);

	if (maxsize && len > maxsize)
		return false;
	maxsize -= len;
	return pgoff <= maxsize >> PAGE_SHIFT;
}

// The vm_flags and checks of a file mapping; 0 or the error of the call.
static int file_mmap_flags(struct file *file, unsigned long *flagsp, unsigned long prot, unsigned long *vm_flagsp)
{
	struct inode *inode = file->f_inode;
	unsigned long flags = *flagsp, vm_flags = *vm_flagsp;
	int seals = memfd_file_seals(file);
	unsigned long supported = LEGACY_MAP_MASK | file->f_op->mmap_supported_flags;

	if (seals < 0)
		seals = 0;
	switch (flags & MAP_TYPE) {
	case MAP_SHARED:
		// Old callers set bits at random: what MAP_SHARED never
		// defined is dropped, not refused.
		flags &= LEGACY_MAP_MASK;
		[[fallthrough]];
	case MAP_SHARED_VALIDATE:
		if (flags & ~supported)
			return -EOPNOTSUPP;
		if (prot & PROT_WRITE) {
			if (!(file->f_mode & FM_WRITE))
				return -EACCES;
			if (file->f_mapping->host->i_flags & IF_SWAPFILE)
				return -ETXTBSY;
		}
		if ((inode->i_flags & IF_APPEND) && (file->f_mode & FM_WRITE))
			return -EACCES;
		vm_flags |= VM_SHARED | VM_MAYSHARE;
		if (!(file->f_mode & FM_WRITE))
			vm_flags &= ~(VM_MAYWRITE | VM_SHARED);
		else if ((seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE)) && !(vm_flags & VM_WRITE))
			vm_flags &= ~VM_MAYWRITE;
		[[fallthrough]];
	case MAP_PRIVATE:
		if (!(file->f_mode & FM_READ))
			return -EACCES;
		if (path_noexec(&file->f_path)) {
			if (vm_flags & VM_EXEC)
				return -EPERM;
			vm_flags &= ~VM_MAYEXEC;
		}
		if (!file->f_op->mmap)
			return -ENODEV;
		if (vm_flags & VM_GROWSDOWN)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	*flagsp = flags;
	*vm_flagsp = vm_flags;
	return 0;
}

extern "C" unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
				 unsigned long flags, unsigned long pgoff, unsigned long *populate,
				 struct list_head *uf)
{
	struct mm_struct *mm = current->mm;
	unsigned long vm_flags;
	int pkey = 0;

	*populate = 0;
	if (!len)
		return -EINVAL;
	if ((prot & PROT_READ) && (current->personality & READ_IMPLIES_EXEC) &&
	    !(file && path_noexec(&file->f_path)))
		prot |= PROT_EXEC;
	if (flags & MAP_FIXED_NOREPLACE)
		flags |= MAP_FIXED;
	if (!(flags & MAP_FIXED))
		addr = round_hint_to_min(addr);
	len = PAGE_ALIGN(len);
	if (!len)
		return -ENOMEM;
	if (pgoff + (len >> PAGE_SHIFT) < pgoff)
		return -EOVERFLOW;
	if (mm->map_count > sysctl_max_map_count)
		return -ENOMEM;

	addr = get_unmapped_area(file, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;
	if ((flags & MAP_FIXED_NOREPLACE) && find_vma_intersection(mm, addr, addr + len))
		return -EEXIST;

	if (prot == PROT_EXEC) {
		pkey = execute_only_pkey(mm);
		if (pkey < 0)
			pkey = 0;
	}
	vm_flags = (prot & (PROT_READ | PROT_WRITE | PROT_EXEC)) | ((unsigned long)pkey << VM_PKEY_SHIFT) |
		   ((flags & MAP_GROWSDOWN) ? VM_GROWSDOWN : 0) | ((flags & MAP_LOCKED) ? VM_LOCKED : 0) |
		   ((flags & MAP_SYNC) ? VM_SYNC : 0) | mm->def_flags | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;

	if ((flags & MAP_LOCKED) && !can_do_mlock())
		return -EPERM;
	if (mlock_future_check(mm, vm_flags, len))
		return -EAGAIN;

	if (file) {
		int error;

		if (!file_mmap_ok(file, file->f_inode, pgoff, len))
			return -EOVERFLOW;
		error = file_mmap_flags(file, &flags, prot, &vm_flags);
		if (error)
			return error;
	} else {
		switch (flags & MAP_TYPE) {
		case MAP_SHARED:
			if (vm_flags & VM_GROWSDOWN)
				return -EINVAL;
			pgoff = 0;
			vm_flags |= VM_SHARED | VM_MAYSHARE;
			break;
		case MAP_PRIVATE:
			pgoff = addr >> PAGE_SHIFT;
			break;
		default:
			return -EINVAL;
		}
	}
	if ((flags & MAP_NORESERVE) && sysctl_overcommit_memory != OVERCOMMIT_NEVER)
		vm_flags |= VM_NORESERVE;

	addr = mmap_region(file, addr, len, vm_flags, pgoff, uf);
	if (!IS_ERR_VALUE(addr) &&
	    ((vm_flags & VM_LOCKED) || (flags & (MAP_POPULATE | MAP_NONBLOCK)) == MAP_POPULATE))
		*populate = len;
	return addr;
}

extern "C" unsigned long count_vma_pages_range(struct mm_struct *mm, unsigned long addr, unsigned long end)
{
	unsigned long nr_pages = 0;
	unsigned long index = addr;
	struct vm_area_struct *vma;

	for (vma = (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, end - 1); vma;
	     vma = (struct vm_area_struct *)mt_find_after(&mm->mm_mt, &index, end - 1)) {
		unsigned long s = max_t(unsigned long, addr, vma->vm_start);
		unsigned long e = min_t(unsigned long, end, vma->vm_end);

		nr_pages += (e - s) >> PAGE_SHIFT;
	}
	return nr_pages;
}

static struct vm_area_struct *area_before_addr(struct mm_struct *mm, unsigned long addr)
{
	if (!addr)
		return nullptr;
	MA_STATE(mas, &mm->mm_mt, addr - 1, addr - 1);
	return (struct vm_area_struct *)mas_find_rev(&mas, 0);
}

static struct vm_area_struct *area_from(struct mm_struct *mm, unsigned long addr)
{
	unsigned long index = addr;

	return (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, ULONG_MAX);
}

// Counts one more shared writable mapping unless writers are denied
// (i_mmap_writable negative); 0 or -EPERM.
static int mapping_map_writable(struct address_space *mapping)
{
	int v = atomic_read(&mapping->i_mmap_writable);

	do {
		if (v < 0)
			return -EPERM;
	} while (!atomic_try_cmpxchg(&mapping->i_mmap_writable, &v, v + 1));
	return 0;
}

static void mapping_unmap_writable(struct address_space *mapping)
{
	atomic_dec(&mapping->i_mmap_writable);
}

// Runs the file's mmap operation. A driver that failed may have left its
// operations in the area: they are replaced, so none of them runs on the
// way out.
static int mmap_file(struct file *file, struct vm_area_struct *vma)
{
	int error = file->f_op->mmap(file, vma);

	if (error)
		vma->vm_ops = &dummy_vm_ops;
	return error;
}

static unsigned long __mmap_region(struct file *file, unsigned long addr, unsigned long len,
				   unsigned long vm_flags, unsigned long pgoff, struct list_head *uf)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = nullptr, *prev, *next, *merge = nullptr;
	unsigned long pglen = len >> PAGE_SHIFT;
	unsigned long end = addr + len;
	unsigned long charged = 0;
	unsigned long merge_start = addr, merge_end = end, vm_pgoff = pgoff;
	int error;
	MA_STATE(mas, &mm->mm_mt, addr, end - 1);

	if (!may_expand_vm(mm, vm_flags, pglen)) {
		unsigned long nr_pages = count_vma_pages_range(mm, addr, end);

		if (!may_expand_vm(mm, vm_flags, pglen - nr_pages))
			return -ENOMEM;
	}
	if (do_mas_munmap(nullptr, mm, addr, len, uf, false) < 0)
		return -ENOMEM;
	if (accountable_mapping(vm_flags)) {
		if (security_vm_enough_memory_mm(mm, (long)pglen))
			return -ENOMEM;
		charged = pglen;
		vm_flags |= VM_ACCOUNT;
	}

	next = area_from(mm, addr);
	prev = area_before_addr(mm, addr);

	// Growing a neighbour saves an area and a tree store.
	if (!(vm_flags & VM_SPECIAL)) {
		if (next && next->vm_start == end && vma_can_merge_before(next, vm_flags, file, pgoff + pglen)) {
			merge_end = next->vm_end;
			merge = next;
			vm_pgoff = next->vm_pgoff - pglen;
		}
		if (prev && prev->vm_end == addr &&
		    vma_can_merge_after(prev, vm_flags, merge ? merge->anon_vma : nullptr, file, pgoff)) {
			merge_start = prev->vm_start;
			merge = prev;
			vm_pgoff = prev->vm_pgoff;
		}
		if (merge && !vma_expand(nullptr, merge, merge_start, merge_end, vm_pgoff, next)) {
			vma = merge;
			goto expanded;
		}
	}

	vma = vm_area_alloc(mm);
	if (!vma) {
		error = -ENOMEM;
		goto unacct_error;
	}
	vma->vm_start = addr;
	vma->vm_end = end;
	vma->vm_flags = vm_flags;
	vma->vm_page_prot = vm_get_page_prot(vm_flags);
	vma->vm_pgoff = pgoff;

	// The nodes are reserved before the driver runs, so that once it
	// has set the area up the insertion cannot fail.
	if (mas_preallocate(&mas, vma, GFP_KERNEL)) {
		error = -ENOMEM;
		goto free_vma;
	}

	if (file) {
		vma->vm_file = get_file(file);
		error = mmap_file(file, vma);
		if (error) {
			vma_fput(vma);
			vma->vm_file = nullptr;
			// Whatever the driver already mapped goes with the area.
			unmap_region(mm, &mm->mm_mt, vma, prev, next, vma->vm_start, vma->vm_end);
			goto free_prealloc;
		}
		WARN_ON_ONCE(addr != vma->vm_start);
		mas_set_range(&mas, vma->vm_start, vma->vm_end - 1);
		// The driver may have set flags that let the area join prev.
		if (prev && vma->vm_flags != vm_flags) {
			merge = vma_merge(mm, prev, vma->vm_start, vma->vm_end, vma->vm_flags, nullptr, vma->vm_file,
					  vma->vm_pgoff);
			if (merge) {
				vma_fput(vma);
				vm_area_free(vma);
				mas_destroy(&mas);
				vma = merge;
				vm_flags = vma->vm_flags;
				goto expanded;
			}
		}
		vm_flags = vma->vm_flags;
	} else if (vm_flags & VM_SHARED) {
		error = shmem_zero_setup(vma);
		if (error)
			goto free_prealloc;
	} else {
		vma_set_anonymous(vma);
	}

	if (vma->vm_file) {
		struct address_space *mapping = vma->vm_file->f_mapping;

		i_mmap_lock_write(mapping);
		vma_mas_store(vma, &mas);
		if ((vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE))
			atomic_inc(&mapping->i_mmap_writable);
		vma_interval_tree_insert(vma, &mapping->i_mmap);
		i_mmap_unlock_write(mapping);
	} else {
		vma_mas_store(vma, &mas);
	}
	mm->map_count++;

expanded:
	perf_event_mmap(vma);
	vm_stat_account(mm, vm_flags, (long)pglen);
	if (vm_flags & VM_LOCKED) {
		if ((vm_flags & VM_SPECIAL) || (vma->vm_flags & VM_HUGETLB))
			vma->vm_flags &= ~VM_LOCKED_MASK;
		else
			mm->locked_vm += pglen;
	}
	if (file)
		uprobe_mmap(vma);
	vma->vm_flags |= VM_SOFTDIRTY;
	vma_set_page_prot(vma);
	return addr;

free_prealloc:
	mas_destroy(&mas);
free_vma:
	vm_area_free(vma);
unacct_error:
	if (charged)
		vm_unacct_memory((long)charged);
	return error;
}

extern "C" unsigned long mmap_region(struct file *file, unsigned long addr, unsigned long len,
				     unsigned long vm_flags, unsigned long pgoff, struct list_head *uf)
{
	// While the area is being set up, a sealing of the file must see it
	// as a writer: the count is held across the body.
	bool writable = file && (vm_flags & (VM_SHARED | VM_MAYWRITE)) == (VM_SHARED | VM_MAYWRITE);
	unsigned long ret;

	if (writable && mapping_map_writable(file->f_mapping))
		return -EPERM;
	ret = __mmap_region(file, addr, len, vm_flags, pgoff, uf);
	if (writable)
		mapping_unmap_writable(file->f_mapping);
	return ret;
}

extern "C" unsigned long vm_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len,
				       unsigned long prot, unsigned long flag, unsigned long pgoff)
{
	struct mm_struct *mm = current->mm;
	unsigned long populate, ret;

	ret = security_mmap_file(file, prot, flag);
	if (ret)
		return ret;
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	ret = do_mmap(file, addr, len, prot, flag, pgoff, &populate, nullptr);
	mmap_write_unlock(mm);
	if (populate)
		mm_populate(ret, populate);
	return ret;
}

extern "C" unsigned long ksys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot,
					 unsigned long flags, unsigned long fd, unsigned long pgoff)
{
	struct file *file;
	unsigned long ret;

	if (flags & MAP_ANONYMOUS) {
		// No huge-page size is set up, so no size code names one.
		if (flags & MAP_HUGETLB)
			return -EINVAL;
		return vm_mmap_pgoff(nullptr, addr, len, prot, flags, pgoff);
	}
	file = fget((unsigned int)fd);
	if (!file)
		return -EBADF;
	// No huge-page file system exists, so no file is a huge-page file.
	if (flags & MAP_HUGETLB)
		ret = -EINVAL;
	else
		ret = vm_mmap_pgoff(file, addr, len, prot, flags, pgoff);
	fput(file);
	return ret;
}

// ---- Unmapping ----

static void update_hiwater_counters(struct mm_struct *mm)
{
	unsigned long rss = get_mm_rss(mm);

	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
}

extern "C" void unmap_region(struct mm_struct *mm, struct maple_tree *mt, struct vm_area_struct *vma,
			     struct vm_area_struct *prev, struct vm_area_struct *next, unsigned long start,
			     unsigned long end)
{
	struct mmu_gather tlb;

	lru_add_drain();
	tlb_gather_mmu(&tlb, mm);
	update_hiwater_counters(mm);
	unmap_vmas(&tlb, mt, vma, start, end);
	free_pgtables(&tlb, mt, vma, prev ? prev->vm_end : FIRST_USER_ADDRESS,
		      next ? next->vm_start : USER_PGTABLES_CEILING);
	tlb_finish_mmu(&tlb);
}

static void remove_mt(struct mm_struct *mm, struct maple_tree *mt)
{
	unsigned long nr_accounted = 0;
	unsigned long index = 0;
	struct vm_area_struct *vma;

	if (mm->hiwater_vm < mm->total_vm)
		mm->hiwater_vm = mm->total_vm;
	for (vma = (struct vm_area_struct *)mt_find(mt, &index, ULONG_MAX); vma;
	     vma = (struct vm_area_struct *)mt_find_after(mt, &index, ULONG_MAX)) {
		long nrpages = (long)vma_pages(vma);

		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += nrpages;
		vm_stat_account(mm, vma->vm_flags, -nrpages);
		remove_vma(vma);
	}
	vm_unacct_memory((long)nr_accounted);
}

static int detach_area(struct ma_state *mas_detach, struct vm_area_struct *vma, unsigned long *locked)
{
	mas_set_range(mas_detach, vma->vm_start, vma->vm_end - 1);
	if (mas_store_gfp(mas_detach, vma, GFP_KERNEL))
		return -ENOMEM;
	if (vma->vm_flags & VM_LOCKED)
		*locked += vma_pages(vma);
	return 0;
}

static int do_mas_align_munmap(struct vm_area_struct *vma, struct mm_struct *mm, unsigned long start,
			       unsigned long end, struct list_head *uf, bool downgrade)
{
	struct vm_area_struct *prev, *next, *split = nullptr;
	struct maple_tree mt_detach;
	unsigned long locked = 0;
	int count = 0, error;
	MA_STATE(mas_detach, &mt_detach, 0, 0);
	MA_STATE(final, &mm->mm_mt, start, end - 1);

	(void)uf;
	mt_init_flags(&mt_detach, MT_FLAGS_LOCK_EXTERN);
	// The final store is reserved first, so that once the areas are
	// detached the tree update cannot fail.
	if (mas_preallocate(&final, nullptr, GFP_KERNEL))
		return -ENOMEM;

	if (start > vma->vm_start) {
		// Cutting a hole adds an area; trimming one end does not.
		error = -ENOMEM;
		if (end < vma->vm_end && mm->map_count >= sysctl_max_map_count)
			goto fail;
		error = __split_vma(mm, vma, start, 0);
		if (error)
			goto fail;
		vma = area_from(mm, start);
	}
	prev = area_before_addr(mm, start);

	for (next = vma; next && next->vm_start < end; next = area_from(mm, next->vm_end)) {
		if (next->vm_end > end) {
			error = __split_vma(mm, next, end, 1);
			if (error)
				goto fail;
			split = area_from(mm, end - 1);
			error = detach_area(&mas_detach, split, &locked);
			if (error)
				goto fail;
			count++;
			if (vma == next)
				vma = split;
			break;
		}
		error = detach_area(&mas_detach, next, &locked);
		if (error)
			goto fail;
		count++;
	}
	if (!split)
		next = area_from(mm, end);

	// Point of no return: the areas leave the address space.
	mas_set_range(&final, start, end - 1);
	mas_store_prealloc(&final, nullptr);
	mm->locked_vm -= locked;
	mm->map_count -= count;

	// A stack above may grow into the range under the read lock, so the
	// lock stays exclusive then.
	if (downgrade) {
		if (next && (next->vm_flags & VM_GROWSDOWN))
			downgrade = false;
		else
			mmap_write_downgrade(mm);
	}
	unmap_region(mm, &mt_detach, vma, prev, next, start, end);
	remove_mt(mm, &mt_detach);
	__mt_destroy(&mt_detach);
	return downgrade ? 1 : 0;

fail:
	// Splits already made stay; they are ordinary areas.
	__mt_destroy(&mt_detach);
	mas_destroy(&final);
	return error;
}

extern "C" int do_mas_munmap(struct ma_state *mas, struct mm_struct *mm, unsigned long start, size_t len,
			     struct list_head *uf, bool downgrade)
{
	unsigned long end, limit = mmap_task_size();
	struct vm_area_struct *vma;

	(void)mas;
	if ((start & ~PAGE_MASK) || start > limit || len > limit - start)
		return -EINVAL;
	end = start + PAGE_ALIGN(len);
	if (end == start)
		return -EINVAL;
	vma = find_vma_intersection(mm, start, end);
	if (!vma)
		return 0;
	return do_mas_align_munmap(vma, mm, start, end, uf, downgrade);
}

extern "C" int do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf)
{
	return do_mas_munmap(nullptr, mm, start, len, uf, false);
}

static int __vm_munmap(unsigned long start, size_t len, bool downgrade)
{
	struct mm_struct *mm = current->mm;
	int ret;

	if (mmap_write_lock_killable(mm))
		return -EINTR;
	ret = do_mas_munmap(nullptr, mm, start, len, nullptr, downgrade);
	if (ret == 1) {
		mmap_read_unlock(mm);
		return 0;
	}
	mmap_write_unlock(mm);
	return ret;
}

extern "C" int vm_munmap(unsigned long start, size_t len)
{
	return __vm_munmap(start, len, false);
}

extern "C" long __x64_sys_munmap(const struct pt_regs *regs)
{
	return __vm_munmap(regs->di, regs->si, true);
}

extern "C" long __ia32_sys_munmap(const struct pt_regs *regs)
{
	return __vm_munmap((u32)regs->bx, (u32)regs->cx, true);
}

extern "C" void mmap_init(void)
{
	int ret = percpu_counter_init(&vm_committed_as, 0, GFP_KERNEL);

	WARN_ON(ret);
}

// The overcommit reserves: a thirty-second of free memory, capped.
static int __init init_user_reserve(void)
{
	long free_kbytes = (long)global_zone_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10);

	if (free_kbytes < 0)
		free_kbytes = 0;
	sysctl_user_reserve_kbytes = min_t(unsigned long, (unsigned long)free_kbytes / 32, 1UL << 17);
	return 0;
}
subsys_initcall(init_user_reserve);

static int __init init_admin_reserve(void)
{
	long free_kbytes = (long)global_zone_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10);

	if (free_kbytes < 0)
		free_kbytes = 0;
	sysctl_admin_reserve_kbytes = min_t(unsigned long, (unsigned long)free_kbytes / 32, 1UL << 13);
	return 0;
}
subsys_initcall(init_admin_reserve);
