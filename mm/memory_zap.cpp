// Zapping ranges of user addresses and freeing page tables that no area
// needs any more.
//
// Locking: callers hold mmap_lock (for reading for madvise-style zaps, for
// writing for munmap and teardown) or, for the file-range unmaps, the
// mapping's i_mmap_rwsem for reading. Each PTE table is cleared under its
// split lock. When a full page batch forces a flush, the TLB is flushed
// before that lock is dropped, so that no dirty page is written back
// while a stale TLB entry can still dirty it.
#include <orvek/bug.h>
#include <orvek/fs.h>
#include <orvek/huge_mm.h>
#include <orvek/hugetlb.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/mmu_gather.h>
#include <orvek/mmu_notifier.h>
#include <orvek/pgtable.h>
#include <orvek/printk.h>
#include <orvek/rmap.h>
#include <orvek/sched.h>
#include <orvek/swap.h>
#include <orvek/swapops.h>
#include <orvek/uprobes.h>

#include <arch/pat.h>

#include "internal.h"

// The resident counters of one PTE table, summed while it is cleared and
// added to the address space once the table is done.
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

static inline bool should_zap_cows(struct zap_details *details)
{
	// No details: zap everything, private copies included.
	if (!details)
		return true;
	return details->even_cows;
}

// Private copies (anonymous pages) of a file area survive a truncation
// that does not ask for them.
static inline bool should_zap_page(struct zap_details *details, struct page *page)
{
	if (should_zap_cows(details))
		return true;
	if (!page)
		return true;
	return !PageAnon(page);
}

static inline bool zap_drop_file_uffd_wp(struct zap_details *details)
{
	if (!details)
		return false;
	return details->zap_flags & ZAP_FLAG_DROP_MARKER;
}

// A file area under userfaultfd write-protection keeps the protection
// of a zapped entry as a marker, unless the zap drops markers.
static inline void zap_install_uffd_wp_if_needed(struct vm_area_struct *vma, unsigned long addr, pte_t *pte,
						 struct zap_details *details, pte_t pteval)
{
	if (zap_drop_file_uffd_wp(details))
		return;
	if (vma_is_anonymous(vma) || !(vma->vm_flags & VM_UFFD_WP))
		return;
	if (!pte_none(ptep_get(pte)))
		return;
	const bool wp = pte_present(pteval) ? pte_uffd_wp(pteval) : pte_swp_uffd_wp_any(pteval);
	if (wp)
		set_pte_at(vma->vm_mm, addr, pte, make_pte_marker(PTE_MARKER_UFFD_WP));
}

static unsigned long zap_pte_range(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd,
				   unsigned long addr, unsigned long end, struct zap_details *details)
{
	struct mm_struct *mm = tlb->mm;
	bool force_flush = false;
	int rss[NR_MM_COUNTERS];
	spinlock_t *ptl;
	pte_t *start_pte, *pte;

	init_rss_vec(rss);
	start_pte = pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
	flush_tlb_batched_pending(mm);
	arch_enter_lazy_mmu_mode();
	do {
		pte_t ptent = ptep_get(pte);
		struct page *page;

		if (pte_none(ptent))
			continue;
		if (need_resched())
			break;

		if (pte_present(ptent)) {
			page = vm_normal_page(vma, addr, ptent);
			if (unlikely(!should_zap_page(details, page)))
				continue;
			ptent = ptep_get_and_clear_full(mm, addr, pte, tlb->fullmm);
			tlb_remove_tlb_entry(tlb, pte, addr);
			zap_install_uffd_wp_if_needed(vma, addr, pte, details, ptent);
			if (unlikely(!page))
				continue;

			if (!PageAnon(page)) {
				if (pte_dirty(ptent))
					set_page_dirty(page);
				if (pte_young(ptent) && likely(!(vma->vm_flags & VM_SEQREAD)))
					mark_page_accessed(page);
			}
			rss[mm_counter(page)]--;
			page_remove_rmap(page, vma, false);
			if (unlikely(atomic_read(&page->_mapcount) < -1))
				print_bad_pte(vma, addr, ptent, page);
			if (unlikely(__tlb_remove_page_size(tlb, page, PAGE_SIZE))) {
				force_flush = true;
				addr += PAGE_SIZE;
				break;
			}
			continue;
		}

		swp_entry_t entry = pte_to_swp_entry(ptent);
		if (is_device_private_entry(entry) || is_device_exclusive_entry(entry)) {
			page = pfn_swap_entry_to_page(entry);
			if (unlikely(!should_zap_page(details, page)))
				continue;
			rss[mm_counter(page)]--;
			if (is_device_private_entry(entry))
				page_remove_rmap(page, vma, false);
			put_page(page);
		} else if (!non_swap_entry(entry)) {
			if (!should_zap_cows(details))
				continue;
			rss[MM_SWAPENTS]--;
			if (unlikely(!free_swap_and_cache(entry)))
				print_bad_pte(vma, addr, ptent, nullptr);
		} else if (is_migration_entry(entry)) {
			page = pfn_swap_entry_to_page(entry);
			if (!should_zap_page(details, page))
				continue;
			rss[mm_counter(page)]--;
		} else if (is_pte_marker_entry(entry)) {
			if (!zap_drop_file_uffd_wp(details))
				continue;
		} else if (is_hwpoison_entry(entry) || is_swapin_error_entry(entry)) {
			if (!should_zap_cows(details))
				continue;
		} else {
			WARN_ON_ONCE(1);
		}
		pte_clear_not_present_full(mm, addr, pte, tlb->fullmm);
		zap_install_uffd_wp_if_needed(vma, addr, pte, details, ptent);
	} while (pte++, addr += PAGE_SIZE, addr != end);

	add_mm_rss_vec(mm, rss);
	arch_leave_lazy_mmu_mode();

	if (force_flush)
		tlb_flush_mmu_tlbonly(tlb);
	pte_unmap_unlock(start_pte, ptl);

	// Only after the lock is dropped: freeing pages can take a while.
	if (force_flush)
		tlb_batch_pages_flush(tlb);

	return addr;
}

static unsigned long zap_pmd_range(struct mmu_gather *tlb, struct vm_area_struct *vma, pud_t *pud,
				   unsigned long addr, unsigned long end, struct zap_details *details)
{
	pmd_t *pmd = pmd_offset(pud, addr);
	unsigned long next;

	do {
		next = pmd_addr_end(addr, end);
		pmd_t val = pmdp_get(pmd);
		if (is_swap_pmd(val) || pmd_trans_huge(val) || pmd_devmap(val)) {
			if (next - addr != HPAGE_PMD_SIZE)
				__split_huge_pmd(vma, pmd, addr, false, nullptr);
			else if (zap_huge_pmd(tlb, vma, pmd, addr))
				goto next;
			// Otherwise fall through to the PTE level.
		} else if (details && details->single_folio && folio_test_pmd_mappable(details->single_folio) &&
			   next - addr == HPAGE_PMD_SIZE && pmd_none(val)) {
			// Wait for a concurrent split of that folio to finish.
			spinlock_t *ptl = pmd_lock(tlb->mm, pmd);
			spin_unlock(ptl);
		}
		if (pmd_none_or_trans_huge_or_clear_bad(pmd))
			goto next;
		// Resume where the PTE step stopped (batch full or a
		// reschedule due) until the whole pmd range is done.
		do {
			addr = zap_pte_range(tlb, vma, pmd, addr, next, details);
			if (addr != next)
				cond_resched();
		} while (addr != next);
	next:
		cond_resched();
	} while (pmd++, addr = next, addr != end);

	return addr;
}

static unsigned long zap_pud_range(struct mmu_gather *tlb, struct vm_area_struct *vma, p4d_t *p4d,
				   unsigned long addr, unsigned long end, struct zap_details *details)
{
	pud_t *pud = pud_offset(p4d, addr);
	unsigned long next;

	do {
		next = pud_addr_end(addr, end);
		pud_t val = pudp_get(pud);
		if (pud_trans_huge(val) || pud_devmap(val)) {
			if (next - addr != HPAGE_PUD_SIZE)
				__split_huge_pud(vma, pud, addr);
			else if (zap_huge_pud(tlb, vma, pud, addr))
				continue;
		}
		if (pud_none_or_clear_bad(pud))
			continue;
		next = zap_pmd_range(tlb, vma, pud, addr, next, details);
	} while (pud++, addr = next, addr != end);

	return addr;
}

extern "C" void unmap_page_range(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long addr,
				 unsigned long end, struct zap_details *details)
{
	unsigned long next;
	pgd_t *pgd;

	BUG_ON(addr >= end);
	tlb_start_vma(tlb, vma);
	pgd = pgd_offset(vma->vm_mm, addr);
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_none_or_clear_bad(pgd))
			continue;
		// The p4d level is folded into the top level.
		p4d_t *p4d = p4d_offset(pgd, addr);
		next = zap_pud_range(tlb, vma, p4d, addr, next, details);
	} while (pgd++, addr = next, addr != end);
	tlb_end_vma(tlb, vma);
}

extern "C" void unmap_single_vma(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start_addr,
				 unsigned long end_addr, struct zap_details *details)
{
	unsigned long start = max(vma->vm_start, start_addr);
	unsigned long end;

	if (start >= vma->vm_end)
		return;
	end = min(vma->vm_end, end_addr);
	if (end <= vma->vm_start)
		return;

	if (vma->vm_file)
		uprobe_munmap(vma, start, end);
	if (unlikely(vma->vm_flags & VM_PFNMAP))
		untrack_pfn(vma, 0, 0);

	if (start != end) {
		if (unlikely(vma->vm_flags & VM_HUGETLB)) {
			if (vma->vm_file) {
				zap_flags_t zap_flags = details ? details->zap_flags : 0;
				__unmap_hugepage_range_final(tlb, vma, start, end, nullptr, zap_flags);
			}
		} else {
			unmap_page_range(tlb, vma, start, end, details);
		}
	}
}

extern "C" void unmap_vmas(struct mmu_gather *tlb, struct maple_tree *mt, struct vm_area_struct *vma,
			   unsigned long start_addr, unsigned long end_addr)
{
	struct zap_details details = {
		.single_folio = nullptr,
		.even_cows = true,
		// Markers go: the area itself is going.
		.zap_flags = ZAP_FLAG_DROP_MARKER | ZAP_FLAG_UNMAP,
	};
	struct mmu_notifier_range range;

	mmu_notifier_range_init(&range, MMU_NOTIFY_UNMAP, 0, vma, vma->vm_mm, start_addr, end_addr);
	mmu_notifier_invalidate_range_start(&range);
	do {
		unmap_single_vma(tlb, vma, start_addr, end_addr, &details);
		unsigned long index = vma->vm_end;
		if (end_addr <= index)
			break;
		vma = (struct vm_area_struct *)mt_find(mt, &index, end_addr - 1);
	} while (vma);
	mmu_notifier_invalidate_range_end(&range);
}

static void update_hiwater_rss(struct mm_struct *mm)
{
	unsigned long rss = get_mm_rss(mm);

	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
}

extern "C" void zap_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long size)
{
	struct mm_struct *mm = vma->vm_mm;
	const unsigned long end = start + size;
	struct mmu_notifier_range range;
	struct mmu_gather tlb;

	lru_add_drain();
	mmu_notifier_range_init(&range, MMU_NOTIFY_CLEAR, 0, vma, mm, start, end);
	tlb_gather_mmu(&tlb, mm);
	update_hiwater_rss(mm);
	mmu_notifier_invalidate_range_start(&range);
	for (; vma && vma->vm_start < end; vma = find_vma(mm, vma->vm_end)) {
		unmap_single_vma(&tlb, vma, start, end, nullptr);
		if (vma->vm_end >= end)
			break;
	}
	mmu_notifier_invalidate_range_end(&range);
	tlb_finish_mmu(&tlb);
}

extern "C" void zap_page_range_single(struct vm_area_struct *vma, unsigned long address, unsigned long size,
				      struct zap_details *details)
{
	const unsigned long end = address + size;
	struct mmu_notifier_range range;
	struct mmu_gather tlb;

	lru_add_drain();
	mmu_notifier_range_init(&range, MMU_NOTIFY_CLEAR, 0, vma, vma->vm_mm, address, end);
	if (vma->vm_flags & VM_HUGETLB)
		adjust_range_if_pmd_sharing_possible(vma, &range.start, &range.end);
	tlb_gather_mmu(&tlb, vma->vm_mm);
	update_hiwater_rss(vma->vm_mm);
	mmu_notifier_invalidate_range_start(&range);
	// The zap covers only [address, end), whatever the notifier range.
	unmap_single_vma(&tlb, vma, address, end, details);
	mmu_notifier_invalidate_range_end(&range);
	tlb_finish_mmu(&tlb);
}

extern "C" void zap_vma_ptes(struct vm_area_struct *vma, unsigned long address, unsigned long size)
{
	if (!range_in_vma(vma, address, address + size) || !(vma->vm_flags & VM_PFNMAP))
		return;
	zap_page_range_single(vma, address, size, nullptr);
}

static inline void unmap_mapping_range_tree(struct rb_root_cached *root, unsigned long first_index,
					    unsigned long last_index, struct zap_details *details)
{
	struct vm_area_struct *vma;

	vma_interval_tree_foreach(vma, root, first_index, last_index) {
		const unsigned long vba = vma->vm_pgoff;
		const unsigned long vea = vba + vma_pages(vma) - 1;
		const unsigned long zba = max(first_index, vba);
		const unsigned long zea = min(last_index, vea);

		zap_page_range_single(vma, ((zba - vba) << PAGE_SHIFT) + vma->vm_start,
				      (zea - zba + 1) << PAGE_SHIFT, details);
	}
}

extern "C" void unmap_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long nr, bool even_cows)
{
	struct zap_details details = {
		.single_folio = nullptr,
		.even_cows = even_cows,
		.zap_flags = 0,
	};
	unsigned long first_index = start;
	unsigned long last_index = start + nr - 1;

	// A count that wraps (0 among them) reaches the end of the file.
	if (last_index < first_index)
		last_index = ULONG_MAX;

	i_mmap_lock_read(mapping);
	if (unlikely(!RB_EMPTY_ROOT(&mapping->i_mmap.rb_root)))
		unmap_mapping_range_tree(&mapping->i_mmap, first_index, last_index, &details);
	i_mmap_unlock_read(mapping);
}

extern "C" void unmap_mapping_range(struct address_space *mapping, loff_t const holebegin,
				    loff_t const holelen, int even_cows)
{
	// Start rounded down, length rounded up; a length of 0 or one that
	// runs past the last page index reaches the end of the file.
	unsigned long hba = (unsigned long)holebegin >> PAGE_SHIFT;
	unsigned long hlen = ((unsigned long)holelen + PAGE_SIZE - 1) >> PAGE_SHIFT;

	unmap_mapping_pages(mapping, hba, hlen, even_cows);
}

extern "C" void unmap_mapping_folio(struct folio *folio)
{
	struct address_space *mapping = folio->page.mapping;
	struct zap_details details = {
		.single_folio = folio,
		.even_cows = false,
		.zap_flags = ZAP_FLAG_DROP_MARKER,
	};
	unsigned long first_index = folio->page.index;
	unsigned long last_index = first_index + folio_nr_pages(folio) - 1;

	BUG_ON(!PageLocked(&folio->page));
	i_mmap_lock_read(mapping);
	if (unlikely(!RB_EMPTY_ROOT(&mapping->i_mmap.rb_root)))
		unmap_mapping_range_tree(&mapping->i_mmap, first_index, last_index, &details);
	i_mmap_unlock_read(mapping);
}

// Freeing page tables. A table goes only if the range covers its whole
// span within [floor, ceiling): a neighbouring area may still use it.
// Tables are handed to the gather so that lock-free walkers never see
// one freed before the flush.

static void free_pte_range(struct mmu_gather *tlb, pmd_t *pmd, unsigned long addr)
{
	pgtable_t token = pmd_pgtable(*pmd);

	pmd_clear(pmd);
	pte_free_tlb(tlb, token, addr);
	mm_dec_nr_ptes(tlb->mm);
}

static inline void free_pmd_range(struct mmu_gather *tlb, pud_t *pud, unsigned long addr, unsigned long end,
				  unsigned long floor, unsigned long ceiling)
{
	unsigned long next, start = addr;
	pmd_t *pmd = pmd_offset(pud, addr);

	do {
		next = pmd_addr_end(addr, end);
		if (pmd_none_or_clear_bad(pmd))
			continue;
		free_pte_range(tlb, pmd, addr);
	} while (pmd++, addr = next, addr != end);

	start &= PUD_MASK;
	if (start < floor)
		return;
	if (ceiling) {
		ceiling &= PUD_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		return;

	pmd = pmd_offset(pud, start);
	pud_clear(pud);
	pmd_free_tlb(tlb, pmd, start);
	mm_dec_nr_pmds(tlb->mm);
}

static inline void free_pud_range(struct mmu_gather *tlb, p4d_t *p4d, unsigned long addr, unsigned long end,
				  unsigned long floor, unsigned long ceiling)
{
	unsigned long next, start = addr;
	pud_t *pud = pud_offset(p4d, addr);

	do {
		next = pud_addr_end(addr, end);
		if (pud_none_or_clear_bad(pud))
			continue;
		free_pmd_range(tlb, pud, addr, next, floor, ceiling);
	} while (pud++, addr = next, addr != end);

	start &= PGDIR_MASK;
	if (start < floor)
		return;
	if (ceiling) {
		ceiling &= PGDIR_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		return;

	pud = pud_offset(p4d, start);
	p4d_clear(p4d);
	pud_free_tlb(tlb, pud, start);
	mm_dec_nr_puds(tlb->mm);
}

extern "C" void free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
			       unsigned long ceiling)
{
	unsigned long next;
	pgd_t *pgd;

	// Only whole PMD spans (one PTE table each) can be freed: round the
	// range inward to what lies between floor and ceiling.
	addr &= PMD_MASK;
	if (addr < floor) {
		addr += PMD_SIZE;
		if (!addr)
			return;
	}
	if (ceiling) {
		ceiling &= PMD_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		end -= PMD_SIZE;
	if (addr > end - 1)
		return;

	pgd = pgd_offset(tlb->mm, addr);
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_none_or_clear_bad(pgd))
			continue;
		free_pud_range(tlb, p4d_offset(pgd, addr), addr, next, floor, ceiling);
	} while (pgd++, addr = next, addr != end);
}

extern "C" void free_pgtables(struct mmu_gather *tlb, struct maple_tree *mt, struct vm_area_struct *vma,
			      unsigned long floor, unsigned long ceiling)
{
	do {
		unsigned long addr = vma->vm_start;
		unsigned long index = vma->vm_end;
		struct vm_area_struct *next = (struct vm_area_struct *)mt_find(mt, &index, ceiling - 1);

		// Hide the area from the reverse map and its file before its
		// tables go, so no walker reaches a freed table through it.
		unlink_anon_vmas(vma);
		unlink_file_vma(vma);

		if (vma->vm_flags & VM_HUGETLB) {
			hugetlb_free_pgd_range(tlb, addr, vma->vm_end, floor, next ? next->vm_start : ceiling);
		} else {
			// Neighbours within one PMD span share their tables:
			// free them in one go.
			while (next && next->vm_start <= vma->vm_end + PMD_SIZE && !(next->vm_flags & VM_HUGETLB)) {
				vma = next;
				index = vma->vm_end;
				next = (struct vm_area_struct *)mt_find(mt, &index, ceiling - 1);
				unlink_anon_vmas(vma);
				unlink_file_vma(vma);
			}
			free_pgd_range(tlb, addr, vma->vm_end, floor, next ? next->vm_start : ceiling);
		}
		vma = next;
	} while (vma);
}
