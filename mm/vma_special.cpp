// Special mappings: areas the kernel places in an address space and backs
// with a fixed array of its own pages (the vDSO and its data, the
// user-probe page). They never split, grow or merge; their owner may be
// told when one is moved. Also remap_file_pages, kept for old programs.
//
// Installation runs with mmap_lock held for writing.
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/perf_event.h>
#include <orvek/printk.h>
#include <orvek/sched.h>

#include <arch/ptrace.h>

static void special_mapping_close(struct vm_area_struct *vma)
{
	(void)vma;
}

static const char *special_mapping_name(struct vm_area_struct *vma)
{
	return ((struct vm_special_mapping *)vma->vm_private_data)->name;
}

static int special_mapping_mremap(struct vm_area_struct *new_vma)
{
	struct vm_special_mapping *sm = (struct vm_special_mapping *)new_vma->vm_private_data;

	if (WARN_ON_ONCE(current->mm != new_vma->vm_mm))
		return -EFAULT;
	if (sm->mremap)
		return sm->mremap(sm, new_vma);
	return 0;
}

static int special_mapping_split(struct vm_area_struct *vma, unsigned long addr)
{
	(void)vma, (void)addr;
	return -EINVAL;
}

static vm_fault_t special_mapping_fault(struct vm_fault *vmf);

static const struct vm_operations_struct special_mapping_vmops = {
	.close = special_mapping_close,
	.may_split = special_mapping_split,
	.mremap = special_mapping_mremap,
	.fault = special_mapping_fault,
	.name = special_mapping_name,
};

static const struct vm_operations_struct legacy_special_mapping_vmops = {
	.close = special_mapping_close,
	.fault = special_mapping_fault,
};

static vm_fault_t special_mapping_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct page **pages;
	unsigned long pgoff;

	if (vma->vm_ops == &legacy_special_mapping_vmops) {
		pages = (struct page **)vma->vm_private_data;
	} else {
		struct vm_special_mapping *sm = (struct vm_special_mapping *)vma->vm_private_data;

		if (sm->fault)
			return sm->fault(sm, vmf->vma, vmf);
		pages = sm->pages;
	}
	for (pgoff = vmf->pgoff; pgoff && *pages; ++pages)
		pgoff--;
	if (*pages) {
		struct page *page = *pages;

		get_page(page);
		vmf->page = page;
		return 0;
	}
	return VM_FAULT_SIGBUS;
}

static struct vm_area_struct *__install_special_mapping(struct mm_struct *mm, unsigned long addr,
							unsigned long len, unsigned long vm_flags, void *priv,
							const struct vm_operations_struct *ops)
{
	struct vm_area_struct *vma = vm_area_alloc(mm);
	int ret;

	if (!vma)
		return (struct vm_area_struct *)ERR_PTR(-ENOMEM);
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = (vm_flags | mm->def_flags | VM_DONTEXPAND | VM_SOFTDIRTY) & ~VM_LOCKED_MASK;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	vma->vm_ops = ops;
	vma->vm_private_data = priv;
	ret = insert_vm_struct(mm, vma);
	if (ret) {
		vm_area_free(vma);
		return (struct vm_area_struct *)ERR_PTR(ret);
	}
	vm_stat_account(mm, vma->vm_flags, (long)(len >> PAGE_SHIFT));
	perf_event_mmap(vma);
	return vma;
}

extern "C" bool vma_is_special_mapping(const struct vm_area_struct *vma, const struct vm_special_mapping *sm)
{
	return vma->vm_private_data == sm &&
	       (vma->vm_ops == &special_mapping_vmops || vma->vm_ops == &legacy_special_mapping_vmops);
}

extern "C" struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr,
							   unsigned long len, unsigned long vm_flags,
							   const struct vm_special_mapping *spec)
{
	return __install_special_mapping(mm, addr, len, vm_flags, (void *)spec, &special_mapping_vmops);
}

extern "C" int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
				       unsigned long vm_flags, struct page **pages)
{
	struct vm_area_struct *vma =
		__install_special_mapping(mm, addr, len, vm_flags, (void *)pages, &legacy_special_mapping_vmops);

	return IS_ERR(vma) ? (int)PTR_ERR(vma) : 0;
}

static long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot,
				 unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long populate = 0, ret = -EINVAL;
	struct file *file;

	pr_warn_once("mmap: %s (%d) uses deprecated remap_file_pages() syscall. See Documentation/mm/remap_file_pages.rst.\n",
		     current->comm, current->pid);
	if (prot)
		return ret;
	start &= PAGE_MASK;
	size &= PAGE_MASK;
	if (start + size <= start)
		return ret;
	if (pgoff + (size >> PAGE_SHIFT) < pgoff)
		return ret;
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	vma = vma_lookup(mm, start);
	if (!vma || !(vma->vm_flags & VM_SHARED))
		goto out;
	if (start + size > vma->vm_end) {
		struct vm_area_struct *prev = vma, *next;

		for (next = find_vma(mm, prev->vm_end); next; prev = next, next = find_vma(mm, next->vm_end)) {
			if (next->vm_start != prev->vm_end || next->vm_file != vma->vm_file ||
			    next->vm_flags != vma->vm_flags)
				goto out;
			if (start + size <= next->vm_end)
				break;
		}
		if (!next)
			goto out;
	}
	prot |= (vma->vm_flags & VM_READ) ? PROT_READ : 0;
	prot |= (vma->vm_flags & VM_WRITE) ? PROT_WRITE : 0;
	prot |= (vma->vm_flags & VM_EXEC) ? PROT_EXEC : 0;
	flags &= MAP_NONBLOCK;
	flags |= MAP_SHARED | MAP_FIXED | MAP_POPULATE;
	if (vma->vm_flags & VM_LOCKED)
		flags |= MAP_LOCKED;
	file = vma->vm_file;
	// Only shared file areas get here; the file layer's mapping and its
	// security hook join when files can be mapped.
	ret = do_mmap(file, start, size, prot, flags, pgoff, &populate, nullptr);
out:
	mmap_write_unlock(mm);
	if (populate)
		mm_populate(ret, populate);
	if (!IS_ERR_VALUE(ret))
		ret = 0;
	return (long)ret;
}

extern "C" long __x64_sys_remap_file_pages(const struct pt_regs *regs)
{
	return sys_remap_file_pages(regs->di, regs->si, regs->dx, regs->r10, regs->r8);
}

extern "C" long __ia32_sys_remap_file_pages(const struct pt_regs *regs)
{
	return sys_remap_file_pages((u32)regs->bx, (u32)regs->cx, (u32)regs->dx, (u32)regs->si, (u32)regs->di);
}
