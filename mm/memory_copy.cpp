// Copying the page tables of an area at fork.
//
// Runs with the parent's mmap_lock held for writing. Within a PTE table
// the child's lock is taken before the parent's; both are dropped at
// least every few dozen entries when someone waits. Nothing is allocated
// under the table locks: the copy stops, unlocks, allocates and resumes.
#include <orvek/bug.h>
#include <orvek/highmem.h>
#include <orvek/huge_mm.h>
#include <orvek/hugetlb.h>
#include <orvek/memcontrol.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/mmu_notifier.h>
#include <orvek/pgtable.h>
#include <orvek/rmap.h>
#include <orvek/sched.h>
#include <orvek/seqlock.h>
#include <orvek/swap.h>
#include <orvek/swapops.h>
#include <orvek/userfaultfd_k.h>

#include <arch/pat.h>

#include "internal.h"

static inline void init_rss_vec(int *rss)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		rss[i] = 0;
}

static inline void add_mm_rss_vec(struct mm_struct *mm, int *rss)
{
	if (current->mm == mm)
		sync_mm_rss(mm);
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		if (rss[i])
			add_mm_counter(mm, i, rss[i]);
}

// Why the PTE step stopped early.
enum copy_stop {
	COPY_DONE = 0,
	COPY_NEED_CONT,	 // a swap-count continuation page must be allocated
	COPY_NEED_PAGE,	 // a page for a pinned anonymous page is needed
	COPY_BUSY,	 // a device-exclusive page could not be locked
};

// The parent keeps its own copy of a page that may be pinned for DMA:
// sharing it copy-on-write would let the parent's next write move the
// parent to a new page while the device still writes to the old one.
static inline bool page_needs_cow_for_dma(struct vm_area_struct *vma, struct page *page)
{
	if (!is_cow_mapping(vma->vm_flags))
		return false;
	if (!test_bit(MMF_HAS_PINNED, &vma->vm_mm->flags))
		return false;
	return page_maybe_dma_pinned(page);
}

// Non-present parent entry: a swap slot, a migration, device or marker
// entry. Returns 0, or -EIO when the swap count needs a continuation.
static int copy_nonpresent_pte(struct mm_struct *dst_mm, struct mm_struct *src_mm, pte_t *dst_pte,
			       pte_t *src_pte, struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma,
			       unsigned long addr, int *rss)
{
	unsigned long vm_flags = dst_vma->vm_flags;
	pte_t orig_pte = ptep_get(src_pte);
	pte_t pte = orig_pte;
	swp_entry_t entry = pte_to_swp_entry(orig_pte);
	struct page *page;

	if (likely(!non_swap_entry(entry))) {
		if (swap_duplicate(entry) < 0)
			return -EIO;

		// swapoff must find the child too.
		if (unlikely(list_empty(&dst_mm->mmlist))) {
			spin_lock(&mmlist_lock);
			if (list_empty(&dst_mm->mmlist))
				list_add(&dst_mm->mmlist, &src_mm->mmlist);
			spin_unlock(&mmlist_lock);
		}
		// The slot is shared from now on: neither process may reuse
		// it as its own at swap-in. The child's copy below is built
		// from the downgraded entry too.
		if (pte_swp_exclusive(orig_pte)) {
			pte = pte_swp_clear_exclusive(orig_pte);
			set_pte_at(src_mm, addr, src_pte, pte);
		}
		rss[MM_SWAPENTS]++;
	} else if (is_migration_entry(entry)) {
		page = pfn_swap_entry_to_page(entry);
		rss[mm_counter(page)]++;

		if (!is_readable_migration_entry(entry) && is_cow_mapping(vm_flags)) {
			// Both processes must see the page read-only once the
			// migration ends: downgrade the parent's entry and copy
			// the downgraded one.
			entry = make_readable_migration_entry(swp_offset(entry));
			pte = swp_entry_to_pte(entry);
			if (pte_swp_soft_dirty(orig_pte))
				pte = pte_swp_mksoft_dirty(pte);
			if (pte_swp_uffd_wp(orig_pte))
				pte = pte_swp_mkuffd_wp(pte);
			set_pte_at(src_mm, addr, src_pte, pte);
		}
	} else if (is_device_private_entry(entry)) {
		page = pfn_swap_entry_to_page(entry);

		// The device page is now mapped by both processes: it needs a
		// reference and a map count of its own for the child.
		get_page(page);
		rss[mm_counter(page)]++;
		BUG_ON(page_try_dup_anon_rmap(page, false, src_vma));

		if (is_writable_device_private_entry(entry) && is_cow_mapping(vm_flags)) {
			entry = make_readable_device_private_entry(swp_offset(entry));
			pte = swp_entry_to_pte(entry);
			if (pte_swp_uffd_wp(orig_pte))
				pte = pte_swp_mkuffd_wp(pte);
			set_pte_at(src_mm, addr, src_pte, pte);
		}
	} else if (is_device_exclusive_entry(entry)) {
		// Restored to a normal entry by the caller and copied as one.
		WARN_ON_ONCE(1);
		return -ENOENT;
	} else if (is_pte_marker_entry(entry)) {
		if (userfaultfd_wp(dst_vma))
			set_pte_at(dst_mm, addr, dst_pte, pte);
		return 0;
	}
	if (!userfaultfd_wp(dst_vma))
		pte = pte_swp_clear_uffd_wp(pte);
	set_pte_at(dst_mm, addr, dst_pte, pte);
	return 0;
}

// Gives the child its own copy of a page the parent may have pinned.
// Returns 0 on success, -EAGAIN when a page must be allocated first.
static inline int copy_present_page(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma,
				    pte_t *dst_pte, pte_t *src_pte, unsigned long addr, int *rss,
				    struct page **prealloc, struct page *page)
{
	struct page *new_page = *prealloc;
	pte_t pte;

	if (!new_page)
		return -EAGAIN;
	*prealloc = nullptr;
	copy_user_highpage(new_page, page, addr, src_vma);
	__SetPageUptodate(new_page);
	page_add_new_anon_rmap(new_page, dst_vma, addr);
	lru_cache_add_inactive_or_unevictable(new_page, dst_vma);
	rss[mm_counter(new_page)]++;

	pte = mk_pte(new_page, dst_vma->vm_page_prot);
	pte = maybe_mkwrite(pte_mkdirty(pte), dst_vma);
	if (userfaultfd_pte_wp(dst_vma, ptep_get(src_pte)))
		pte = pte_mkuffd_wp(pte);
	set_pte_at(dst_vma->vm_mm, addr, dst_pte, pte);
	return 0;
}

// Returns 0 when the entry was copied, -EAGAIN when a page is needed.
static inline int copy_present_pte(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pte_t *dst_pte,
				   pte_t *src_pte, unsigned long addr, int *rss, struct page **prealloc)
{
	struct mm_struct *src_mm = src_vma->vm_mm;
	unsigned long vm_flags = src_vma->vm_flags;
	pte_t pte = ptep_get(src_pte);
	struct page *page = vm_normal_page(src_vma, addr, pte);

	if (page && PageAnon(page)) {
		get_page(page);
		if (unlikely(page_try_dup_anon_rmap(page, false, src_vma))) {
			// A page that may be pinned stays the parent's alone.
			put_page(page);
			return copy_present_page(dst_vma, src_vma, dst_pte, src_pte, addr, rss, prealloc, page);
		}
		rss[MM_ANONPAGES]++;
	} else if (page) {
		get_page(page);
		page_dup_file_rmap(page, false);
		rss[mm_counter_file(page)]++;
	}

	// Copy-on-write: both the parent's entry and the copy lose write
	// access, so the first write of either process faults and copies
	// or reuses.
	if (is_cow_mapping(vm_flags) && pte_write(pte)) {
		ptep_set_wrprotect(src_pte);
		pte = pte_wrprotect(pte);
	}
	if (vm_flags & VM_SHARED)
		pte = pte_mkclean(pte);
	pte = pte_mkold(pte);
	if (!userfaultfd_wp(dst_vma))
		pte = pte_clear_uffd_wp(pte);

	set_pte_at(dst_vma->vm_mm, addr, dst_pte, pte);
	(void)src_mm;
	return 0;
}

static inline struct page *page_copy_prealloc(struct mm_struct *src_mm, struct vm_area_struct *vma,
					      unsigned long addr)
{
	struct page *new_page = alloc_page_vma(GFP_HIGHUSER_MOVABLE, vma, addr);

	if (!new_page)
		return nullptr;
	if (mem_cgroup_charge(page_folio(new_page), src_mm, GFP_KERNEL)) {
		put_page(new_page);
		return nullptr;
	}
	cgroup_throttle_swaprate(new_page, GFP_KERNEL);
	return new_page;
}

static int copy_pte_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pmd_t *dst_pmd,
			  pmd_t *src_pmd, unsigned long addr, unsigned long end)
{
	struct mm_struct *dst_mm = dst_vma->vm_mm;
	struct mm_struct *src_mm = src_vma->vm_mm;
	pte_t *orig_src_pte, *orig_dst_pte;
	pte_t *src_pte, *dst_pte;
	spinlock_t *src_ptl, *dst_ptl;
	int progress, ret = 0;
	int rss[NR_MM_COUNTERS];
	swp_entry_t entry = {0};
	struct page *prealloc = nullptr;
	enum copy_stop stop;

again:
	progress = 0;
	stop = COPY_DONE;
	init_rss_vec(rss);

	dst_pte = pte_alloc_map_lock(dst_mm, dst_pmd, addr, &dst_ptl);
	if (!dst_pte) {
		ret = -ENOMEM;
		goto out;
	}
	src_pte = pte_offset_map(src_pmd, addr);
	src_ptl = pte_lockptr(src_mm, src_pmd);
	spin_lock_nested(src_ptl, SINGLE_DEPTH_NESTING);
	orig_src_pte = src_pte;
	orig_dst_pte = dst_pte;
	arch_enter_lazy_mmu_mode();

	do {
		// Yield every 32 units of progress when someone waits.
		if (progress >= 32) {
			progress = 0;
			if (need_resched() || spin_is_contended(src_ptl) || spin_is_contended(dst_ptl))
				break;
		}
		pte_t ptent = ptep_get(src_pte);
		if (pte_none(ptent)) {
			progress++;
			continue;
		}
		if (unlikely(!pte_present(ptent))) {
			swp_entry_t e = pte_to_swp_entry(ptent);

			if (is_device_exclusive_entry(e)) {
				// Give the parent its normal entry back, then
				// copy that as a present entry.
				struct page *page = pfn_swap_entry_to_page(e);
				if (!trylock_page(page)) {
					stop = COPY_BUSY;
					break;
				}
				restore_exclusive_pte(src_vma, page, addr, src_pte);
				unlock_page(page);
			} else {
				ret = copy_nonpresent_pte(dst_mm, src_mm, dst_pte, src_pte, dst_vma, src_vma, addr,
							  rss);
				if (ret == -EIO) {
					entry = pte_to_swp_entry(ptent);
					stop = COPY_NEED_CONT;
					break;
				}
				ret = 0;
				progress += 8;
				continue;
			}
		}
		ret = copy_present_pte(dst_vma, src_vma, dst_pte, src_pte, addr, rss, &prealloc);
		if (unlikely(ret == -EAGAIN)) {
			stop = COPY_NEED_PAGE;
			ret = 0;
			break;
		}
		if (unlikely(prealloc)) {
			// A page allocated for another address must not be
			// used here: release it and allocate anew when needed.
			put_page(prealloc);
			prealloc = nullptr;
		}
		progress += 8;
	} while (dst_pte++, src_pte++, addr += PAGE_SIZE, addr != end);

	arch_leave_lazy_mmu_mode();
	spin_unlock(src_ptl);
	pte_unmap(orig_src_pte);
	add_mm_rss_vec(dst_mm, rss);
	pte_unmap_unlock(orig_dst_pte, dst_ptl);
	cond_resched();

	switch (stop) {
	case COPY_NEED_CONT:
		if (add_swap_count_continuation(entry, GFP_KERNEL) < 0) {
			ret = -ENOMEM;
			goto out;
		}
		break;
	case COPY_BUSY:
		ret = -EBUSY;
		goto out;
	case COPY_NEED_PAGE:
		if (!prealloc) {
			prealloc = page_copy_prealloc(src_mm, src_vma, addr);
			if (!prealloc) {
				ret = -ENOMEM;
				goto out;
			}
		}
		break;
	case COPY_DONE:
		break;
	}
	if (addr != end)
		goto again;
out:
	if (unlikely(prealloc))
		put_page(prealloc);
	return ret;
}

static inline int copy_pmd_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pud_t *dst_pud,
				 pud_t *src_pud, unsigned long addr, unsigned long end)
{
	struct mm_struct *dst_mm = dst_vma->vm_mm;
	struct mm_struct *src_mm = src_vma->vm_mm;
	pmd_t *src_pmd, *dst_pmd;
	unsigned long next;

	dst_pmd = pmd_alloc(dst_mm, dst_pud, addr);
	if (!dst_pmd)
		return -ENOMEM;
	src_pmd = pmd_offset(src_pud, addr);
	do {
		next = pmd_addr_end(addr, end);
		pmd_t val = pmdp_get(src_pmd);
		if (is_swap_pmd(val) || pmd_trans_huge(val) || pmd_devmap(val)) {
			int err = copy_huge_pmd(dst_mm, src_mm, dst_pmd, src_pmd, addr, dst_vma, src_vma);
			if (err == -ENOMEM)
				return -ENOMEM;
			if (!err)
				continue;
			// Otherwise fall back to the PTE level.
		}
		if (pmd_none_or_clear_bad(src_pmd))
			continue;
		if (copy_pte_range(dst_vma, src_vma, dst_pmd, src_pmd, addr, next))
			return -ENOMEM;
	} while (dst_pmd++, src_pmd++, addr = next, addr != end);
	return 0;
}

static inline int copy_pud_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, p4d_t *dst_p4d,
				 p4d_t *src_p4d, unsigned long addr, unsigned long end)
{
	struct mm_struct *dst_mm = dst_vma->vm_mm;
	struct mm_struct *src_mm = src_vma->vm_mm;
	pud_t *src_pud, *dst_pud;
	unsigned long next;

	dst_pud = pud_alloc(dst_mm, dst_p4d, addr);
	if (!dst_pud)
		return -ENOMEM;
	src_pud = pud_offset(src_p4d, addr);
	do {
		next = pud_addr_end(addr, end);
		pud_t val = pudp_get(src_pud);
		if (pud_trans_huge(val) || pud_devmap(val)) {
			int err = copy_huge_pud(dst_mm, src_mm, dst_pud, src_pud, addr, src_vma);
			if (err == -ENOMEM)
				return -ENOMEM;
			if (!err)
				continue;
		}
		if (pud_none_or_clear_bad(src_pud))
			continue;
		if (copy_pmd_range(dst_vma, src_vma, dst_pud, src_pud, addr, next))
			return -ENOMEM;
	} while (dst_pud++, src_pud++, addr = next, addr != end);
	return 0;
}

// Whether the child needs the parent's tables at all: with no anonymous
// pages, raw frames or userfaultfd marks, it refills them by faulting
// from the file.
static bool vma_needs_copy(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma)
{
	if (userfaultfd_wp(dst_vma))
		return true;
	if (src_vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP))
		return true;
	if (src_vma->anon_vma)
		return true;
	return false;
}

extern "C" int copy_page_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma)
{
	unsigned long addr = src_vma->vm_start;
	unsigned long end = src_vma->vm_end;
	struct mm_struct *dst_mm = dst_vma->vm_mm;
	struct mm_struct *src_mm = src_vma->vm_mm;
	struct mmu_notifier_range range;
	pgd_t *src_pgd, *dst_pgd;
	unsigned long next;
	bool is_cow;
	int ret;

	if (!vma_needs_copy(dst_vma, src_vma))
		return 0;

	if (src_vma->vm_flags & VM_HUGETLB)
		return copy_hugetlb_page_range(dst_mm, src_mm, dst_vma, src_vma);

	if (unlikely(src_vma->vm_flags & VM_PFNMAP)) {
		ret = track_pfn_copy(src_vma);
		if (ret)
			return ret;
	}

	is_cow = is_cow_mapping(src_vma->vm_flags);
	if (is_cow) {
		mmu_notifier_range_init(&range, MMU_NOTIFY_PROTECTION_PAGE, 0, src_vma, src_mm, addr, end);
		mmu_notifier_invalidate_range_start(&range);
		// Lockless pinning of the parent's pages sees the fork and
		// backs off (the parent holds mmap_lock for writing, so the
		// count has one writer).
		write_seqcount_begin(&src_mm->write_protect_seq);
	}

	ret = 0;
	dst_pgd = pgd_offset(dst_mm, addr);
	src_pgd = pgd_offset(src_mm, addr);
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_none_or_clear_bad(src_pgd))
			continue;
		// The p4d level is folded: the top-level entry is its own p4d.
		p4d_t *dst_p4d = p4d_offset(dst_pgd, addr);
		p4d_t *src_p4d = p4d_offset(src_pgd, addr);
		if (unlikely(copy_pud_range(dst_vma, src_vma, dst_p4d, src_p4d, addr, next))) {
			ret = -ENOMEM;
			break;
		}
	} while (dst_pgd++, src_pgd++, addr = next, addr != end);

	if (is_cow) {
		write_seqcount_end(&src_mm->write_protect_seq);
		mmu_notifier_invalidate_range_end(&range);
	}
	if (ret && (src_vma->vm_flags & VM_PFNMAP))
		untrack_pfn_copy(dst_vma);
	return ret;
}
