// Changing the access permissions of ranges: the mprotect calls, the
// split or merge of the areas involved, and the rewrite of their
// page-table entries.
//
// The system calls hold mmap_lock for writing. Entries are rewritten
// under the page-table lock by clearing and setting them again, so
// accessed and dirty bits the processor sets meanwhile are kept; TLB
// flushes are gathered in the caller's batch.
#include <orvek/capability.h>
#include <orvek/errno.h>
#include <orvek/maple_tree.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/mmu_gather.h>
#include <orvek/mmu_notifier.h>
#include <orvek/page-flags.h>
#include <orvek/perf_event.h>
#include <orvek/pgtable.h>
#include <orvek/sched.h>
#include <orvek/security.h>

#include <arch/ptrace.h>
#include <uapi/orvek/personality.h>

#define MM_CP_TRY_CHANGE_WRITABLE 0x1

// Whether a present entry of a private or shared area may be made
// writable at once instead of taking a write fault later.
static bool can_change_pte_writable(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	struct page *page;

	if (pte_protnone(pte) || !pte_dirty(pte))
		return false;
	if (!(vma->vm_flags & VM_SOFTDIRTY) && !pte_soft_dirty(pte))
		return false;
	if ((vma->vm_flags & VM_UFFD_WP) && pte_uffd_wp(pte))
		return false;
	if (vma->vm_flags & VM_SHARED)
		return true;
	// A private page is written in place only when this mapping is its
	// only user: anonymous and exclusive.
	page = vm_normal_page(vma, addr, pte);
	return page && PageAnon(page) && PageAnonExclusive(page);
}

static long change_pte_range(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr,
			     unsigned long end, pgprot_t newprot, unsigned long cp_flags)
{
	spinlock_t *ptl;
	pte_t *pte;
	long pages = 0;

	if (pmd_trans_unstable(pmd))
		return 0;
	pte = pte_offset_map_lock(vma->vm_mm, pmd, addr, &ptl);
	for (; addr != end; pte++, addr += PAGE_SIZE) {
		pte_t old = ptep_get(pte), ptent;

		if (!pte_present(old))
			continue;
		old = ptep_get_and_clear(pte);
		ptent = pte_modify(old, newprot);
		if ((cp_flags & MM_CP_TRY_CHANGE_WRITABLE) && !pte_write(ptent) &&
		    can_change_pte_writable(vma, addr, ptent))
			ptent = pte_mkwrite(ptent);
		set_pte_at(vma->vm_mm, addr, pte, ptent);
		// Only a loss of rights or a moved frame needs a flush; a stale
		// stricter entry just faults once more.
		if (pte_write(old) && !pte_write(ptent))
			tlb_flush_pte_range(tlb, addr, PAGE_SIZE);
		else if ((pte_val(old) ^ pte_val(ptent)) & (_PAGE_PRESENT | _PAGE_USER | _PAGE_NX | _PAGE_PKEY_MASK))
			tlb_flush_pte_range(tlb, addr, PAGE_SIZE);
		pages++;
	}
	pte_unmap_unlock(pte - 1, ptl);
	return pages;
}

extern "C" long change_protection(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start,
				  unsigned long end, pgprot_t newprot, unsigned long cp_flags)
{
	struct mm_struct *mm = vma->vm_mm;
	struct mmu_notifier_range range;
	unsigned long addr = start, next;
	long pages = 0;
	pgd_t *pgd;

	mmu_notifier_range_init(&range, MMU_NOTIFY_PROTECTION_VMA, 0, vma, mm, start, end);
	mmu_notifier_invalidate_range_start(&range);
	tlb_start_vma(tlb, vma);
	pgd = pgd_offset(mm, addr);
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_none_or_clear_bad(pgd))
			continue;
		p4d_t *p4d = p4d_offset(pgd, addr);
		unsigned long p4d_next;
		for (unsigned long a4 = addr; a4 != next; p4d++, a4 = p4d_next) {
			p4d_next = next;  // one P4D entry per PGD entry: the level is folded
			if (p4d_none_or_clear_bad(p4d))
				continue;
			pud_t *pud = pud_offset(p4d, a4);
			unsigned long pud_next;
			for (unsigned long a3 = a4; a3 != p4d_next; pud++, a3 = pud_next) {
				pud_next = pud_addr_end(a3, p4d_next);
				if (pud_none_or_clear_bad(pud))
					continue;
				pmd_t *pmd = pmd_offset(pud, a3);
				unsigned long pmd_next;
				for (unsigned long a2 = a3; a2 != pud_next; pmd++, a2 = pmd_next) {
					pmd_next = pmd_addr_end(a2, pud_next);
					if (pmd_none_or_clear_bad(pmd))
						continue;
					pages += change_pte_range(tlb, vma, pmd, a2, pmd_next, newprot, cp_flags);
					cond_resched();
				}
			}
		}
	} while (pgd++, addr = next, addr != end);
	tlb_end_vma(tlb, vma);
	mmu_notifier_invalidate_range_end(&range);
	return pages;
}

extern "C" int mprotect_fixup(struct mmu_gather *tlb, struct vm_area_struct *vma, struct vm_area_struct **pprev,
			      unsigned long start, unsigned long end, unsigned long newflags)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long oldflags = vma->vm_flags;
	long nrpages = (long)((end - start) >> PAGE_SHIFT);
	unsigned long charged = 0, mm_cp_flags = 0;
	struct vm_area_struct *merged;
	int error;

	if (newflags == oldflags) {
		*pprev = vma;
		return 0;
	}
	// Private writable memory is charged to the commit limit once, the
	// first time it becomes writable.
	if (newflags & VM_WRITE) {
		if (!may_expand_vm(mm, newflags, (unsigned long)nrpages) &&
		    may_expand_vm(mm, oldflags, (unsigned long)nrpages))
			return -ENOMEM;
		if (!(oldflags & (VM_ACCOUNT | VM_WRITE | VM_HUGETLB | VM_SHARED | VM_NORESERVE))) {
			charged = (unsigned long)nrpages;
			if (security_vm_enough_memory_mm(mm, (long)charged))
				return -ENOMEM;
			newflags |= VM_ACCOUNT;
		}
	}

	merged = vma_merge(mm, *pprev, start, end, newflags, vma->anon_vma, vma->vm_file,
			   vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT));
	if (merged) {
		vma = merged;
		*pprev = vma;
		goto success;
	}
	*pprev = vma;
	if (start != vma->vm_start) {
		error = split_vma(mm, vma, start, 1);
		if (error)
			goto fail;
	}
	if (end != vma->vm_end) {
		error = split_vma(mm, vma, end, 0);
		if (error)
			goto fail;
	}

success:
	vma->vm_flags = newflags;
	if (vma->vm_flags & VM_SHARED)
		mm_cp_flags |= MM_CP_TRY_CHANGE_WRITABLE;
	else if (vma->vm_flags & VM_WRITE)
		mm_cp_flags |= MM_CP_TRY_CHANGE_WRITABLE;
	vma_set_page_prot(vma);
	change_protection(tlb, vma, start, end, vma->vm_page_prot, mm_cp_flags);

	// A locked private range that becomes writable breaks its
	// copy-on-write sharing now rather than at the first write.
	if ((oldflags & (VM_WRITE | VM_SHARED | VM_LOCKED)) == VM_LOCKED && (newflags & VM_WRITE))
		populate_vma_page_range(vma, start, end);

	vm_stat_account(mm, oldflags, -nrpages);
	vm_stat_account(mm, newflags, nrpages);
	perf_event_mmap(vma);
	return 0;

fail:
	if (charged)
		vm_unacct_memory((long)charged);
	return error;
}

extern "C" int do_mprotect_pkey(unsigned long start, size_t len, unsigned long prot, int pkey)
{
	unsigned long nstart, end, tmp, reqprot;
	struct vm_area_struct *vma, *prev;
	const int grows = (int)(prot & (PROT_GROWSDOWN | PROT_GROWSUP));
	const bool rier = (current->personality & READ_IMPLIES_EXEC) && (prot & PROT_READ);
	struct mm_struct *mm = current->mm;
	struct mmu_gather tlb;
	int error;

	prot &= ~(unsigned long)(PROT_GROWSDOWN | PROT_GROWSUP);
	if (grows == (PROT_GROWSDOWN | PROT_GROWSUP))
		return -EINVAL;
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if (!len)
		return 0;
	len = PAGE_ALIGN(len);
	end = start + len;
	if (end <= start)
		return -ENOMEM;
	if (prot & ~(unsigned long)(PROT_READ | PROT_WRITE | PROT_EXEC | PROT_SEM))
		return -EINVAL;
	reqprot = prot;

	if (mmap_write_lock_killable(mm))
		return -EINTR;
	error = -EINVAL;
	if (pkey != -1 && (pkey < 0 || pkey >= 16 || !(mm->context.pkey_allocation_map & (1U << pkey))))
		goto out;

	vma = find_vma(mm, start);
	error = -ENOMEM;
	if (!vma)
		goto out;
	if (grows & PROT_GROWSDOWN) {
		if (vma->vm_start >= end)
			goto out;
		start = vma->vm_start;
		error = -EINVAL;
		if (!(vma->vm_flags & VM_GROWSDOWN))
			goto out;
	} else {
		if (vma->vm_start > start)
			goto out;
		// No area grows up on this architecture.
		error = -EINVAL;
		if (grows & PROT_GROWSUP)
			goto out;
	}
	prev = vma;
	if (start <= vma->vm_start) {
		MA_STATE(mas, &mm->mm_mt, vma->vm_start, vma->vm_start);
		prev = vma->vm_start ? (struct vm_area_struct *)mas_prev(&mas, 0) : nullptr;
	}

	tlb_gather_mmu(&tlb, mm);
	nstart = start;
	tmp = vma->vm_start;
	for (;;) {
		unsigned long mask_off_old_flags, newflags;

		if (rier && (vma->vm_flags & VM_MAYEXEC))
			prot |= PROT_EXEC;
		// The key stays the area's own: only key 0 exists.
		mask_off_old_flags = VM_READ | VM_WRITE | VM_EXEC;
		newflags = prot | (vma->vm_flags & ~mask_off_old_flags);

		// A permission the area may never have.
		if ((newflags & ~(newflags >> 4)) & VM_ACCESS_FLAGS) {
			error = -EACCES;
			break;
		}
		if (vma->vm_ops && vma->vm_ops->mprotect) {
			tmp = min_t(unsigned long, vma->vm_end, end);
			error = vma->vm_ops->mprotect(vma, nstart, tmp, newflags);
			if (error)
				break;
		}
		tmp = min_t(unsigned long, vma->vm_end, end);
		error = mprotect_fixup(&tlb, vma, &prev, nstart, tmp, newflags);
		if (error)
			break;
		nstart = tmp;
		if (nstart < prev->vm_end)
			nstart = prev->vm_end;
		if (nstart >= end)
			break;
		unsigned long index = prev->vm_end;
		vma = (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, ULONG_MAX);
		if (!vma || vma->vm_start != nstart) {
			error = -ENOMEM;
			break;
		}
		prot = reqprot;
	}
	tlb_finish_mmu(&tlb);
out:
	mmap_write_unlock(mm);
	return error;
}

extern "C" long __x64_sys_mprotect(const struct pt_regs *regs)
{
	return do_mprotect_pkey(regs->di, regs->si, regs->dx, -1);
}

extern "C" long __ia32_sys_mprotect(const struct pt_regs *regs)
{
	return do_mprotect_pkey((u32)regs->bx, (u32)regs->cx, (u32)regs->dx, -1);
}

extern "C" long __x64_sys_pkey_mprotect(const struct pt_regs *regs)
{
	return do_mprotect_pkey(regs->di, regs->si, regs->dx, (int)regs->r10);
}

extern "C" long __ia32_sys_pkey_mprotect(const struct pt_regs *regs)
{
	return do_mprotect_pkey((u32)regs->bx, (u32)regs->cx, (u32)regs->dx, (int)regs->si);
}
