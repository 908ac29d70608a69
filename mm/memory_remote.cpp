// Access to another address space's memory (debuggers, the per-process
// memory files), one page at a time, and the page-table lookups of areas
// mapped from raw frame numbers.
//
// The transfer holds the target's mmap_lock for reading throughout, so
// areas and page tables stay; each page is held by its own reference only
// while it is copied. follow_pte relies on that lock for the upper levels
// and returns holding the PTE lock.
#include <orvek/errno.h>
#include <orvek/io.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/pgtable.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/string.h>

extern "C" int follow_pte(struct mm_struct *mm, unsigned long address, pte_t **ptepp, spinlock_t **ptlp)
{
	pgd_t *pgd = pgd_offset(mm, address);
	p4d_t *p4d;
	pud_t *pud;
	pmd_t *pmd;
	pte_t *ptep;

	if (pgd_none(*pgd) || unlikely(p4d_bad(__p4d(pgd_val(*pgd)))))
		return -EINVAL;
	p4d = p4d_offset(pgd, address);
	if (p4d_none(*p4d) || unlikely(p4d_bad(*p4d)))
		return -EINVAL;
	pud = pud_offset(p4d, address);
	if (pud_none(*pud) || unlikely(pud_bad(*pud)))
		return -EINVAL;
	pmd = pmd_offset(pud, address);
	// Huge entries are bad here and never followed.
	if (pmd_none(*pmd) || unlikely(pmd_bad(*pmd)))
		return -EINVAL;
	ptep = pte_offset_map_lock(mm, pmd, address, ptlp);
	if (!pte_present(ptep_get(ptep))) {
		pte_unmap_unlock(ptep, *ptlp);
		return -EINVAL;
	}
	*ptepp = ptep;
	return 0;
}

extern "C" int follow_pfn(struct vm_area_struct *vma, unsigned long address, unsigned long *pfn)
{
	spinlock_t *ptl;
	pte_t *ptep;
	int ret;

	if (!(vma->vm_flags & (VM_IO | VM_PFNMAP)))
		return -EINVAL;
	ret = follow_pte(vma->vm_mm, address, &ptep, &ptl);
	if (ret)
		return ret;
	*pfn = pte_pfn(ptep_get(ptep));
	pte_unmap_unlock(ptep, ptl);
	return 0;
}

// The access operation of frame-number areas: maps the frame the entry
// names for a moment and copies. One call moves at most the rest of that
// one page: the next page of the area may name any other frame, and the
// caller's loop comes back for it.
extern "C" int generic_access_phys(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write)
{
	unsigned long offset = addr & ~PAGE_MASK;
	unsigned long prot, phys_addr;
	void __iomem *maddr;
	spinlock_t *ptl;
	pte_t *ptep, pte;

	if (!(vma->vm_flags & (VM_IO | VM_PFNMAP)))
		return -EINVAL;
	if (len > (int)(PAGE_SIZE - offset))
		len = (int)(PAGE_SIZE - offset);
	if (len <= 0)
		return 0;
retry:
	if (follow_pte(vma->vm_mm, addr, &ptep, &ptl))
		return -EINVAL;
	pte = ptep_get(ptep);
	pte_unmap_unlock(ptep, ptl);

	prot = pgprot_val(pte_pgprot(pte)) & ~PTE_PFN_MASK;
	phys_addr = pte_pfn(pte) << PAGE_SHIFT;
	if ((write & 1) && !pte_write(pte))
		return -EINVAL;

	maddr = ioremap_prot(phys_addr, PAGE_SIZE, prot);
	if (!maddr)
		return -ENOMEM;
	if (follow_pte(vma->vm_mm, addr, &ptep, &ptl)) {
		iounmap(maddr);
		return -EINVAL;
	}
	if (!pte_same(pte, ptep_get(ptep))) {
		pte_unmap_unlock(ptep, ptl);
		iounmap(maddr);
		goto retry;
	}
	// Plain copies are the I/O copies on this architecture.
	if (write)
		memcpy((void *)((unsigned long)maddr + offset), buf, (size_t)len);
	else
		memcpy(buf, (const void *)((unsigned long)maddr + offset), (size_t)len);
	pte_unmap_unlock(ptep, ptl);
	iounmap(maddr);
	return len;
}

extern "C" long get_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
				      unsigned int gup_flags, struct page **pages)
{
	return __get_user_pages(mm, start, nr_pages, gup_flags | FOLL_TOUCH | FOLL_REMOTE | (pages ? FOLL_GET : 0),
				pages);
}

extern "C" int __access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	const bool write = gup_flags & FOLL_WRITE;
	struct vm_area_struct *vma;
	void *old_buf = buf;

	if (mmap_read_lock_killable(mm))
		return 0;
	vma = vma_lookup(mm, addr);
	if (!vma) {
		vma = expand_stack(mm, addr);
		// expand_stack released the lock when it failed.
		if (!vma)
			return 0;
	}
	while (len) {
		struct page *page = nullptr;
		int bytes, offset;

		if (get_user_pages_remote(mm, addr, 1, gup_flags, &page) <= 0) {
			vma = vma_lookup(mm, addr);
			if (!vma || !vma->vm_ops || !vma->vm_ops->access)
				break;
			bytes = vma->vm_ops->access(vma, addr, buf, len, write);
			if (bytes <= 0)
				break;
		} else {
			offset = (int)(addr & (PAGE_SIZE - 1));
			bytes = len;
			if (bytes > (int)PAGE_SIZE - offset)
				bytes = (int)PAGE_SIZE - offset;
			void *maddr = page_address(page);
			if (write) {
				memcpy((char *)maddr + offset, buf, (size_t)bytes);
				set_page_dirty(page);
			} else {
				memcpy(buf, (char *)maddr + offset, (size_t)bytes);
			}
			put_page(page);
		}
		len -= bytes;
		buf = (char *)buf + bytes;
		addr += (unsigned long)bytes;
	}
	mmap_read_unlock(mm);
	return (int)((char *)buf - (char *)old_buf);
}

extern "C" int access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	return __access_remote_vm(mm, addr, buf, len, gup_flags);
}

extern "C" int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len,
				 unsigned int gup_flags)
{
	struct mm_struct *mm = get_task_mm(tsk);
	int ret;

	if (!mm)
		return 0;
	ret = __access_remote_vm(mm, addr, buf, len, gup_flags);
	mmput(mm);
	return ret;
}
