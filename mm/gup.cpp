// Looking up user pages in the page tables without faulting: the area
// check of get/pin-user-pages and the page-table lookup that returns a
// page with a reference or pin taken, NULL when a fault is needed, or an
// error. Callers hold the mmap lock for reading; entries are examined
// under the page-table lock (PTE level) or the PMD/PUD lock (huge
// entries); the PMD is read once without a lock and re-checked under it.
#include <orvek/bug.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/huge_mm.h>
#include <orvek/hugetlb.h>
#include <orvek/memremap.h>
#include <orvek/secretmem.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/pgtable.h>
#include <orvek/rmap.h>
#include <orvek/sched.h>
#include <orvek/swap.h>
#include <orvek/swapops.h>
#include <orvek/uaccess.h>
#include <orvek/mmap_lock.h>
#include <orvek/mman.h>
#include <orvek/signal.h>
#include <orvek/userfaultfd_k.h>
#include <orvek/vmstat.h>

#include <arch/pgtable_64.h>
#include <arch/pkru.h>

#include "internal.h"

extern "C" bool try_grab_page(struct page *page, unsigned int flags)
{
	struct page *head = compound_head(page);

	if (WARN_ON_ONCE(page_ref_count(head) <= 0))
		return false;
	if (flags & FOLL_GET) {
		page_ref_inc(head);
	} else if (flags & FOLL_PIN) {
		// The shared zero page is never pinned.
		if (is_zero_pfn(page_to_pfn(page)))
			return true;
		if (PageHead(head)) {
			page_ref_add(head, 1);
			atomic_add(1, &head[1].compound_pincount);
		} else {
			page_ref_add(head, GUP_PIN_COUNTING_BIAS);
		}
		mod_node_page_state(page_pgdat(head), NR_FOLL_PIN_ACQUIRED, 1);
	}
	return true;
}

// Whether a read-only entry may be followed for a write: only a forced
// write (ptrace) to a private copy this process owns alone.
static inline bool can_follow_write_pte(pte_t pte, struct page *page, struct vm_area_struct *vma,
					unsigned int flags)
{
	if (pte_write(pte))
		return true;
	if (!(flags & FOLL_FORCE))
		return false;
	if (vma->vm_flags & (VM_MAYSHARE | VM_SHARED))
		return false;
	if (!(vma->vm_flags & VM_MAYWRITE))
		return false;
	if (vma->vm_flags & VM_WRITE)
		return false;
	if (!page || !PageAnon(page) || !PageAnonExclusive(page))
		return false;
	// Soft-dirty tracking must see the write fault first.
	if (!(vma->vm_flags & VM_SOFTDIRTY) && !pte_soft_dirty(pte))
		return false;
	return !userfaultfd_pte_wp(vma, pte);
}

// The page must be unshared before a read-only pin may take it.
static inline bool gup_must_unshare(unsigned int flags, struct page *page)
{
	if ((flags & (FOLL_WRITE | FOLL_PIN)) != FOLL_PIN)
		return false;
	if (!PageAnon(page))
		return false;
	if (PageHuge(page))
		return !PageAnonExclusive(compound_head(page));
	return !PageAnonExclusive(page);
}

static struct page *no_page_table(struct vm_area_struct *vma, unsigned int flags)
{
	// A dump writes a hole for memory that was never touched instead
	// of allocating tables and pages for it.
	if ((flags & FOLL_DUMP) && (vma_is_anonymous(vma) || !vma->vm_ops->fault))
		return (struct page *)ERR_PTR(-EFAULT);
	return nullptr;
}

static int follow_pfn_pte(struct vm_area_struct *vma, unsigned long address, pte_t *pte, unsigned int flags)
{
	if (flags & FOLL_TOUCH) {
		pte_t orig = ptep_get(pte), entry = pte_mkyoung(orig);

		if (flags & FOLL_WRITE)
			entry = pte_mkdirty(entry);
		if (!pte_same(orig, entry)) {
			set_pte_at(vma->vm_mm, address, pte, entry);
			update_mmu_cache(vma, address, pte);
		}
	}
	return -EEXIST;
}

extern "C" struct page *follow_page_pte(struct vm_area_struct *vma, unsigned long address, pmd_t *pmd,
					unsigned int flags, struct dev_pagemap **pgmap)
{
	struct mm_struct *mm = vma->vm_mm;
	struct page *page;
	spinlock_t *ptl;
	pte_t *ptep, pte;
	int ret;

	if (WARN_ON_ONCE((flags & (FOLL_PIN | FOLL_GET)) == (FOLL_PIN | FOLL_GET)))
		return (struct page *)ERR_PTR(-EINVAL);
retry:
	if (unlikely(pmd_bad(pmdp_get(pmd))))
		return no_page_table(vma, flags);

	ptep = pte_offset_map_lock(mm, pmd, address, &ptl);
	pte = ptep_get(ptep);
	if (!pte_present(pte)) {
		if (likely(!(flags & FOLL_MIGRATION)))
			goto no_page;
		if (pte_none(pte))
			goto no_page;
		swp_entry_t entry = pte_to_swp_entry(pte);
		if (!is_migration_entry(entry))
			goto no_page;
		pte_unmap_unlock(ptep, ptl);
		migration_entry_wait(mm, pmd, address);
		goto retry;
	}
	// NUMA hinting: the caller's fault does the work.
	if (!(flags & FOLL_FORCE) && pte_protnone(pte))
		goto no_page;

	page = vm_normal_page(vma, address, pte);
	if ((flags & FOLL_WRITE) && !can_follow_write_pte(pte, page, vma, flags)) {
		pte_unmap_unlock(ptep, ptl);
		return nullptr;
	}

	if (!page && pte_devmap(pte) && (flags & (FOLL_GET | FOLL_PIN))) {
		*pgmap = get_dev_pagemap(pte_pfn(pte), *pgmap);
		if (*pgmap)
			page = pte_page(pte);
		else
			goto no_page;
	} else if (unlikely(!page)) {
		if (flags & FOLL_DUMP) {
			page = (struct page *)ERR_PTR(-EFAULT);
			goto out;
		}
		if (is_zero_pfn(pte_pfn(pte))) {
			page = pte_page(pte);
		} else {
			ret = follow_pfn_pte(vma, address, ptep, flags);
			page = (struct page *)ERR_PTR(ret);
			goto out;
		}
	}

	if (!pte_write(pte) && gup_must_unshare(flags, page)) {
		page = (struct page *)ERR_PTR(-EMLINK);
		goto out;
	}
	if (unlikely(!try_grab_page(page, flags))) {
		page = (struct page *)ERR_PTR(-ENOMEM);
		goto out;
	}
	if (flags & FOLL_TOUCH) {
		if ((flags & FOLL_WRITE) && !pte_dirty(pte) && !PageDirty(page))
			set_page_dirty(page);
		mark_page_accessed(page);
	}
out:
	pte_unmap_unlock(ptep, ptl);
	return page;
no_page:
	pte_unmap_unlock(ptep, ptl);
	if (!pte_none(pte))
		return nullptr;
	return no_page_table(vma, flags);
}

static struct page *follow_pmd_mask(struct vm_area_struct *vma, unsigned long address, pud_t *pudp,
				    unsigned int flags, struct follow_page_context *ctx)
{
	struct mm_struct *mm = vma->vm_mm;
	struct page *page;
	spinlock_t *ptl;
	pmd_t *pmd = pmd_offset(pudp, address);
	pmd_t pmdval;

retry:
	pmdval = pmdp_get_lockless(pmd);
	if (pmd_none(pmdval))
		return no_page_table(vma, flags);
	if (pmd_huge(pmdval) && (vma->vm_flags & VM_HUGETLB)) {
		page = follow_huge_pmd_pte(vma, address, flags);
		return page ? page : no_page_table(vma, flags);
	}
	if (!pmd_present(pmdval)) {
		// A migration entry for a huge page.
		if (likely(!(flags & FOLL_MIGRATION)))
			return no_page_table(vma, flags);
		pmd_migration_entry_wait(mm, pmd);
		goto retry;
	}
	if (pmd_devmap(pmdval)) {
		ptl = pmd_lock(mm, pmd);
		page = follow_devmap_pmd(vma, address, pmd, flags, &ctx->pgmap);
		spin_unlock(ptl);
		if (page)
			return page;
	}
	if (likely(!pmd_trans_huge(pmdval)))
		return follow_page_pte(vma, address, pmd, flags, &ctx->pgmap);

	if (!(flags & FOLL_FORCE) && pmd_protnone(pmdval))
		return no_page_table(vma, flags);

	ptl = pmd_lock(mm, pmd);
	pmdval = pmdp_get(pmd);
	if (unlikely(pmd_none(pmdval))) {
		spin_unlock(ptl);
		return no_page_table(vma, flags);
	}
	if (unlikely(!pmd_present(pmdval))) {
		spin_unlock(ptl);
		if (likely(!(flags & FOLL_MIGRATION)))
			return no_page_table(vma, flags);
		pmd_migration_entry_wait(mm, pmd);
		goto retry;
	}
	if (unlikely(!pmd_trans_huge(pmdval))) {
		spin_unlock(ptl);
		return follow_page_pte(vma, address, pmd, flags, &ctx->pgmap);
	}
	if (flags & FOLL_SPLIT_PMD) {
		spin_unlock(ptl);
		if (is_huge_zero_pmd(pmdval)) {
			__split_huge_pmd(vma, pmd, address, false, nullptr);
			if (pmd_trans_unstable(pmd))
				return (struct page *)ERR_PTR(-EBUSY);
		} else {
			__split_huge_pmd(vma, pmd, address, false, nullptr);
			if (pte_alloc(mm, pmd))
				return (struct page *)ERR_PTR(-ENOMEM);
		}
		return follow_page_pte(vma, address, pmd, flags, &ctx->pgmap);
	}
	page = follow_trans_huge_pmd(vma, address, pmd, flags);
	spin_unlock(ptl);
	ctx->page_mask = HPAGE_PMD_NR - 1;
	return page;
}

static struct page *follow_pud_mask(struct vm_area_struct *vma, unsigned long address, p4d_t *p4dp,
				    unsigned int flags, struct follow_page_context *ctx)
{
	struct mm_struct *mm = vma->vm_mm;
	pud_t *pud = pud_offset(p4dp, address);
	pud_t val = pudp_get(pud);
	struct page *page;

	if (pud_none(val))
		return no_page_table(vma, flags);
	if (pud_huge(val) && (vma->vm_flags & VM_HUGETLB)) {
		page = follow_huge_pud(mm, address, pud, flags);
		return page ? page : no_page_table(vma, flags);
	}
	if (pud_devmap(val)) {
		spinlock_t *ptl = pud_lock(mm, pud);
		page = follow_devmap_pud(vma, address, pud, flags, &ctx->pgmap);
		spin_unlock(ptl);
		if (page)
			return page;
	}
	if (unlikely(pud_bad(val)))
		return no_page_table(vma, flags);
	return follow_pmd_mask(vma, address, pud, flags, ctx);
}

extern "C" struct page *follow_page_mask(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
					 struct follow_page_context *ctx)
{
	struct mm_struct *mm = vma->vm_mm;
	pgd_t *pgd;
	p4d_t *p4d;

	ctx->page_mask = 0;
	pgd = pgd_offset(mm, address);
	if (pgd_none(*pgd) || unlikely(p4d_bad(__p4d(pgd_val(*pgd)))))
		return no_page_table(vma, flags);
	p4d = p4d_offset(pgd, address);
	if (p4d_none(*p4d) || unlikely(p4d_bad(*p4d)))
		return no_page_table(vma, flags);
	return follow_pud_mask(vma, address, p4d, flags, ctx);
}

extern "C" struct page *follow_page(struct vm_area_struct *vma, unsigned long address, unsigned int foll_flags)
{
	struct follow_page_context ctx = {nullptr, 0};
	struct page *page;

	if (vma_is_secretmem(vma))
		return nullptr;
	// Pins go through the pinning entry points only.
	if (foll_flags & FOLL_PIN)
		return nullptr;
	page = follow_page_mask(vma, address, foll_flags, &ctx);
	if (ctx.pgmap)
		put_dev_pagemap(ctx.pgmap);
	return page;
}

// Protection keys: the area's key must allow the access in this task's
// PKRU, unless the access is on behalf of another address space.
static bool arch_vma_access_permitted(struct vm_area_struct *vma, bool write, bool foreign)
{
	if (foreign || !current->mm || vma->vm_mm != current->mm)
		return true;
	if (!arch_pkeys_enabled)
		return true;
	const u32 pkru = read_pkru();
	const int pkey = vma_pkey(vma);
	const u32 ad = 1U << (2 * pkey), wd = 1U << (2 * pkey + 1);

	if (pkru & ad)
		return false;
	if (write && (pkru & wd))
		return false;
	return true;
}

extern "C" int check_vma_flags(struct vm_area_struct *vma, unsigned long gup_flags)
{
	const unsigned long vm_flags = vma->vm_flags;
	const bool write = gup_flags & FOLL_WRITE;
	const bool foreign = gup_flags & FOLL_REMOTE;

	if (vm_flags & (VM_IO | VM_PFNMAP))
		return -EFAULT;
	if ((gup_flags & FOLL_ANON) && !vma_is_anonymous(vma))
		return -EFAULT;
	if ((gup_flags & FOLL_LONGTERM) && vma_is_fsdax(vma))
		return -EOPNOTSUPP;
	if (vma_is_secretmem(vma))
		return -EFAULT;
	if (write) {
		if (!(vm_flags & VM_WRITE)) {
			if (!(gup_flags & FOLL_FORCE))
				return -EFAULT;
			if (vm_flags & VM_HUGETLB)
				return -EFAULT;
			// Forcing a write into a shared read-only mapping would
			// write to the file: only private copies may be forced.
			if (!is_cow_mapping(vm_flags))
				return -EFAULT;
		}
	} else if (!(vm_flags & VM_READ)) {
		if (!(gup_flags & FOLL_FORCE))
			return -EFAULT;
		if (!(vm_flags & VM_MAYREAD))
			return -EFAULT;
	}
	if (!arch_vma_access_permitted(vma, write, foreign))
		return -EFAULT;
	return 0;
}

// ---- Getting user pages with faults, and populating ranges ----
//
// Callers hold mmap_lock for reading (or writing) across the walk; the
// fault handler is called without FAULT_FLAG_ALLOW_RETRY, so it never
// drops the lock underneath the walk.

static int faultin_page(struct vm_area_struct *vma, unsigned long address, unsigned int flags, bool unshare)
{
	unsigned int fault_flags = 0;
	vm_fault_t ret;

	if (flags & FOLL_NOFAULT)
		return -EFAULT;
	if (flags & FOLL_WRITE)
		fault_flags |= FAULT_FLAG_WRITE;
	if (flags & FOLL_REMOTE)
		fault_flags |= FAULT_FLAG_REMOTE;
	if (unshare)
		fault_flags |= FAULT_FLAG_UNSHARE;
	ret = handle_mm_fault(vma, address, fault_flags, nullptr);
	if (ret & VM_FAULT_ERROR) {
		if (ret & VM_FAULT_OOM)
			return -ENOMEM;
		return -EFAULT;
	}
	return 0;
}

extern "C" long __get_user_pages(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
				 unsigned int gup_flags, struct page **pages)
{
	struct follow_page_context ctx = {nullptr, 0};
	struct vm_area_struct *vma = nullptr;
	long done = 0;
	long ret = 0;

	if (!nr_pages)
		return 0;
	mmap_assert_locked(mm);
	// Without a page array there is nothing to hold a reference for.
	if (!pages)
		gup_flags &= ~(FOLL_GET | FOLL_PIN);

	while (nr_pages) {
		struct page *page;

		if (!vma || start >= vma->vm_end) {
			vma = vma_lookup(mm, start);
			if (!vma) {
				ret = -EFAULT;
				break;
			}
			ret = check_vma_flags(vma, gup_flags);
			if (ret)
				break;
		}
		if (fatal_signal_pending(current)) {
			ret = -EINTR;
			break;
		}
		cond_resched();
		page = follow_page_mask(vma, start, gup_flags, &ctx);
		if (!page || PTR_ERR(page) == -EMLINK) {
			ret = faultin_page(vma, start, gup_flags, PTR_ERR(page) == -EMLINK);
			if (ret)
				break;
			continue;
		}
		if (PTR_ERR(page) == -EEXIST) {
			// A page that is not a normal page, seen by a caller
			// that wants none: counted as done.
			page = nullptr;
		} else if (IS_ERR(page)) {
			ret = PTR_ERR(page);
			break;
		}
		if (pages)
			pages[done] = page;
		done++;
		nr_pages--;
		start += PAGE_SIZE;
	}
	if (ctx.pgmap)
		put_dev_pagemap(ctx.pgmap);
	return done ? done : ret;
}

extern "C" long populate_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long nr_pages = (end - start) >> PAGE_SHIFT;
	unsigned int gup_flags = FOLL_TOUCH;

	// A write fault breaks copy-on-write now, so that a locked private
	// writable range never faults later; shared ones are only read in.
	if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == VM_WRITE)
		gup_flags |= FOLL_WRITE;
	// Readable or writable ranges are faulted even when not accessible
	// (PROT_NONE locked ranges are left alone).
	if (vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC))
		gup_flags |= FOLL_FORCE;
	else
		return (long)nr_pages;
	return __get_user_pages(mm, start, nr_pages, gup_flags, nullptr);
}

extern "C" int __mm_populate(unsigned long start, unsigned long len, int ignore_errors)
{
	struct mm_struct *mm = current->mm;
	unsigned long end = start + len, nstart, nend;
	struct vm_area_struct *vma = nullptr;
	int locked = 0;
	long ret = 0;

	for (nstart = start; nstart < end; nstart = nend) {
		if (!locked) {
			locked = 1;
			mmap_read_lock(mm);
			vma = find_vma_intersection(mm, nstart, end);
		} else if (nstart >= vma->vm_end) {
			vma = find_vma_intersection(mm, vma->vm_end, end);
		}
		if (!vma)
			break;
		nend = min_t(unsigned long, end, vma->vm_end);
		if (vma->vm_flags & (VM_IO | VM_PFNMAP))
			continue;
		if (nstart < vma->vm_start)
			nstart = vma->vm_start;
		ret = populate_vma_page_range(vma, nstart, nend);
		if (ret < 0) {
			if (ignore_errors) {
				ret = 0;
				continue;
			}
			break;
		}
		nend = nstart + ((unsigned long)ret << PAGE_SHIFT);
		ret = 0;
	}
	if (locked)
		mmap_read_unlock(mm);
	return (int)ret;
}

extern "C" void mm_populate(unsigned long addr, unsigned long len)
{
	// Errors are ignored: the mapping stands, and its pages fault in
	// later when they can.
	(void)__mm_populate(addr, len, 1);
}

extern "C" int fixup_user_fault(struct mm_struct *mm, unsigned long address, unsigned int fault_flags,
				bool *unlocked)
{
	struct vm_area_struct *vma;
	vm_fault_t ret;

	(void)unlocked;
	vma = vma_lookup(mm, address);
	if (!vma)
		return -EFAULT;
	if (check_vma_flags(vma, (fault_flags & FAULT_FLAG_WRITE) ? FOLL_WRITE : 0))
		return -EFAULT;
	ret = handle_mm_fault(vma, address, fault_flags & ~FAULT_FLAG_ALLOW_RETRY, nullptr);
	if (ret & VM_FAULT_ERROR)
		return (ret & VM_FAULT_OOM) ? -ENOMEM : -EFAULT;
	return 0;
}

extern "C" size_t fault_in_safe_writeable(const char __user *uaddr, size_t size)
{
	unsigned long start = (unsigned long)uaddr, end;
	struct mm_struct *mm = current->mm;

	if (!size)
		return 0;
	// A kernel thread has no user memory to fault in.
	if (!mm)
		return size;
	end = PAGE_ALIGN(start + size);
	if (end < start)
		end = 0;
	mmap_read_lock(mm);
	for (unsigned long addr = start & PAGE_MASK; addr != end; addr += PAGE_SIZE) {
		if (fixup_user_fault(mm, addr, FAULT_FLAG_WRITE, nullptr)) {
			mmap_read_unlock(mm);
			return size - min_t(size_t, size, max_t(unsigned long, addr, start) - start);
		}
	}
	mmap_read_unlock(mm);
	return 0;
}

// Takes and releases the mmap lock itself; the fast path hands it the
// part of a range that the lock-free walk could not take.
extern "C" long get_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages,
					unsigned int gup_flags)
{
	struct mm_struct *mm = current->mm;
	long ret;

	if (WARN_ON_ONCE(gup_flags & FOLL_LONGTERM))
		return -EINVAL;
	if (mmap_read_lock_killable(mm))
		return -EINTR;
	if (pages && !(gup_flags & FOLL_PIN))
		gup_flags |= FOLL_GET;
	ret = __get_user_pages(mm, start, nr_pages, gup_flags | FOLL_TOUCH, pages);
	mmap_read_unlock(mm);
	return ret;
}

// ---- Pinning ----
//
// A pin is GUP_PIN_COUNTING_BIAS references on a small page, or one
// reference plus compound_pincount on a large one; the shared zero page
// is never pinned, so its count never moves.

extern "C" void unpin_user_page(struct page *page)
{
	struct page *head = compound_head(page);

	if (is_zero_pfn(page_to_pfn(page)))
		return;
	mod_node_page_state(page_pgdat(head), NR_FOLL_PIN_RELEASED, 1);
	if (PageHead(head))
		atomic_sub(1, &head[1].compound_pincount);
	else
		page_ref_sub(head, GUP_PIN_COUNTING_BIAS - 1);
	put_page(head);
}

extern "C" void unpin_user_pages(struct page **pages, unsigned long npages)
{
	for (unsigned long i = 0; i < npages; i++)
		unpin_user_page(pages[i]);
}

// Caller holds mmap_lock for reading.
extern "C" long pin_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			       struct page **pages)
{
	struct mm_struct *mm = current->mm;

	if (WARN_ON_ONCE(gup_flags & FOLL_GET) || !pages)
		return -EINVAL;
	if (!test_bit(MMF_HAS_PINNED, &mm->flags))
		set_bit(MMF_HAS_PINNED, &mm->flags);
	return __get_user_pages(mm, start, nr_pages, gup_flags | FOLL_PIN | FOLL_TOUCH, pages);
}
