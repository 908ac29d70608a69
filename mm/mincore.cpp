// mincore: one byte per page of a range, 1 when the page is resident.
// The mmap lock is held for reading per chunk of at most 4096 pages and
// released between chunks; each chunk is a snapshot.
#include <orvek/errno.h>
#include <orvek/gfp.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/pgtable.h>
#include <orvek/sched.h>
#include <orvek/swapops.h>
#include <orvek/uaccess.h>

#include <arch/ptrace.h>

// Whether an address's entry is resident; a missing table is an empty
// entry. Anonymous pages without an entry are not in memory.
static unsigned char mincore_page(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	unsigned char present = 0;

	if (pgd_none(*pgd))
		return 0;
	p4d_t *p4d = p4d_offset(pgd, addr);
	if (p4d_none(*p4d))
		return 0;
	pud_t *pud = pud_offset(p4d, addr);
	if (pud_none(*pud) || pud_bad(*pud))
		return 0;
	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_trans_unstable(pmd))
		return 0;
	spinlock_t *ptl;
	pte_t *ptep = pte_offset_map_lock(mm, pmd, addr, &ptl);
	pte_t pte = ptep_get(ptep);

	if (pte_none(pte) || (!pte_present(pte) && is_pte_marker_entry(pte_to_swp_entry(pte))))
		present = 0;
	else if (pte_present(pte))
		present = 1;
	else if (!non_swap_entry(pte_to_swp_entry(pte)))
		// No swap device holds pages yet, so no swap-cache copy.
		present = 0;
	else
		present = 1;  // migration, poison, device entries
	pte_unmap_unlock(ptep, ptl);
	return present;
}

static long do_mincore(unsigned long addr, unsigned long pages, unsigned char *vec)
{
	struct vm_area_struct *vma = vma_lookup(current->mm, addr);
	unsigned long end, n;

	if (!vma)
		return -ENOMEM;
	end = min_t(unsigned long, vma->vm_end, addr + (pages << PAGE_SHIFT));
	n = (end - addr) >> PAGE_SHIFT;
	// Areas of drivers are not looked into: reported resident. File
	// areas come with files.
	if (!vma_is_anonymous(vma)) {
		for (unsigned long i = 0; i < n; i++)
			vec[i] = 1;
		return (long)n;
	}
	for (unsigned long i = 0; i < n; i++) {
		vec[i] = mincore_page(vma->vm_mm, addr + (i << PAGE_SHIFT));
		if (!(i & 63))
			cond_resched();
	}
	return (long)n;
}

static long sys_mincore(unsigned long start, size_t len, unsigned char __user *vec)
{
	unsigned long pages;
	unsigned char *tmp;
	long retval = 0;

	if (start & ~PAGE_MASK)
		return -EINVAL;
	if (!access_ok((void __user *)start, len))
		return -ENOMEM;
	pages = (len >> PAGE_SHIFT) + ((len & ~PAGE_MASK) != 0);
	if (!access_ok(vec, pages))
		return -EFAULT;
	tmp = (unsigned char *)__get_free_page(GFP_USER);
	if (!tmp)
		return -EAGAIN;
	while (pages) {
		mmap_read_lock(current->mm);
		retval = do_mincore(start, min_t(unsigned long, pages, PAGE_SIZE), tmp);
		mmap_read_unlock(current->mm);
		if (retval <= 0)
			break;
		if (copy_to_user(vec, tmp, (unsigned long)retval)) {
			retval = -EFAULT;
			break;
		}
		pages -= (unsigned long)retval;
		vec += retval;
		start += (unsigned long)retval << PAGE_SHIFT;
		retval = 0;
	}
	free_page((unsigned long)tmp);
	return retval;
}

extern "C" long __x64_sys_mincore(const struct pt_regs *regs)
{
	return sys_mincore(regs->di, regs->si, (unsigned char __user *)regs->dx);
}

extern "C" long __ia32_sys_mincore(const struct pt_regs *regs)
{
	return sys_mincore((u32)regs->bx, (u32)regs->cx, (unsigned char __user *)(unsigned long)(u32)regs->dx);
}
