// Getting and pinning the current task's user pages without the mmap
// lock: the page tables are walked with local interrupts off, and what the
// walk cannot take is handed to the slow path under the lock.
//
// The walk is safe because a page-table page is freed only after a TLB
// flush interrupt reached every processor of the address space (or an RCU
// grace period passed), and a processor walking with interrupts off takes
// neither. Pages are grabbed with a reference that refuses a zero count,
// and the entries are re-read afterwards. Pins are guarded against a
// concurrent fork by the address space's write_protect_seq.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/mmap_lock.h>
#include <orvek/mman.h>
#include <orvek/pagemap.h>
#include <orvek/pgtable.h>
#include <orvek/sched.h>
#include <orvek/seqlock.h>
#include <orvek/swap.h>
#include <orvek/uaccess.h>
#include <orvek/vmstat.h>

#include <arch/pgtable_64.h>
#include <arch/pkru.h>

namespace {

constexpr unsigned int FAST_FLAGS =
	FOLL_WRITE | FOLL_GET | FOLL_FORCE | FOLL_NOFAULT | FOLL_LONGTERM | FOLL_PIN | FOLL_FAST_ONLY;

// refs references on the page's folio, unless its count already reached
// zero (it is being freed). A folio split meanwhile gives the page a new
// head: the references go back and the grab starts again.
struct page *try_get_folio(struct page *page, int refs)
{
	for (;;) {
		struct page *head = compound_head(page);

		if (WARN_ON_ONCE(page_ref_count(head) < 0))
			return nullptr;
		if (!atomic_add_unless(&head->_refcount, refs, 0))
			return nullptr;
		if (likely(compound_head(page) == head))
			return head;
		page_ref_sub(head, refs - 1);
		put_page(head);
	}
}

// Takes refs references or pins; the pin's atomic add is a full barrier,
// so it is visible before the caller re-reads the entry.
struct page *try_grab_folio(struct page *page, int refs, unsigned int flags)
{
	if (flags & FOLL_GET)
		return try_get_folio(page, refs);
	if (WARN_ON_ONCE(!(flags & FOLL_PIN)))
		return nullptr;
	// The shared zero page is never pinned.
	if (is_zero_pfn(page_to_pfn(page)))
		return compound_head(page);
	struct page *head = try_get_folio(page, refs);

	if (!head)
		return nullptr;
	if (PageHead(head))
		atomic_add(refs, &head[1].compound_pincount);
	else
		page_ref_add(head, refs * (GUP_PIN_COUNTING_BIAS - 1));
	mod_node_page_state(page_pgdat(head), NR_FOLL_PIN_ACQUIRED, refs);
	return head;
}

// Gives back what try_grab_folio took.
void gup_put_folio(struct page *head, int refs, unsigned int flags)
{
	if (flags & FOLL_PIN) {
		if (is_zero_pfn(page_to_pfn(head)))
			return;
		mod_node_page_state(page_pgdat(head), NR_FOLL_PIN_RELEASED, refs);
		if (PageHead(head))
			atomic_sub(refs, &head[1].compound_pincount);
		else
			page_ref_sub(head, refs * (GUP_PIN_COUNTING_BIAS - 1));
	}
	page_ref_sub(head, refs - 1);
	put_page(head);
}

// The read pin of a page that other address spaces still share must go
// through the unsharing fault of the slow path.
bool must_unshare(unsigned int flags, struct page *page)
{
	if ((flags & (FOLL_WRITE | FOLL_PIN)) != FOLL_PIN || !PageAnon(page))
		return false;
	return !PageAnonExclusive(page);
}

// Present, user-accessible, writable for a write, and allowed by the
// entry's protection key in this thread's PKRU.
bool pte_access_ok(pte_t pte, bool write)
{
	// The processor's present bit: a protection-none entry is left to
	// the slow path.
	if (!(pte_flags(pte) & _PAGE_PRESENT) || !pte_user(pte))
		return false;
	if (write && !pte_write(pte))
		return false;
	if (arch_pkeys_enabled) {
		const u32 pkru = read_pkru();
		const unsigned int key = pte_flags_pkey(pte_flags(pte));

		if (pkru & (1U << (2 * key)))
			return false;
		if (write && (pkru & (1U << (2 * key + 1))))
			return false;
	}
	return true;
}

// One PTE table. Device and special entries stop the walk (the slow path
// knows their areas), as does anything that changed under the grab.
bool gup_pte_range(pmd_t pmd, pmd_t *pmdp, unsigned long addr, unsigned long end, unsigned int flags,
		   struct page **pages, int *nr)
{
	pte_t *ptep = pte_offset_kernel(&pmd, addr);

	do {
		pte_t pte = ptep_get(ptep);

		if (pte_protnone(pte) && !(flags & FOLL_FORCE))
			return false;
		if (!pte_access_ok(pte, flags & FOLL_WRITE))
			return false;
		if (pte_devmap(pte) || pte_special(pte))
			return false;
		struct page *page = pte_page(pte);
		struct page *head = try_grab_folio(page, 1, flags);

		if (!head)
			return false;
		if (unlikely(!pmd_same(pmd, pmdp_get_lockless(pmdp))) || unlikely(!pte_same(pte, ptep_get(ptep)))) {
			gup_put_folio(head, 1, flags);
			return false;
		}
		if (!pte_write(pte) && must_unshare(flags, page)) {
			gup_put_folio(head, 1, flags);
			return false;
		}
		folio_set_referenced(page_folio(head));
		pages[*nr] = page;
		(*nr)++;
	} while (ptep++, addr += PAGE_SIZE, addr != end);
	return true;
}

// Upper levels: an empty entry stops. There are no huge user mappings
// (no transparent or hugetlb pages, no device memory), so a leaf above
// the PTE level also stops and leaves the range to the slow path.
bool gup_pmd_range(pud_t pud, unsigned long addr, unsigned long end, unsigned int flags, struct page **pages,
		   int *nr)
{
	pmd_t *pmdp = (pmd_t *)__va(pud_val(pud) & PTE_PFN_MASK) + pmd_index(addr);
	unsigned long next;

	do {
		pmd_t pmd = pmdp_get_lockless(pmdp);

		next = pmd_addr_end(addr, end);
		if (!pmd_present(pmd) || pmd_huge(pmd) || pmd_devmap(pmd) || pmd_bad(pmd))
			return false;
		if (!gup_pte_range(pmd, pmdp, addr, next, flags, pages, nr))
			return false;
	} while (pmdp++, addr = next, addr != end);
	return true;
}

bool gup_pud_range(p4d_t p4d, unsigned long addr, unsigned long end, unsigned int flags, struct page **pages,
		   int *nr)
{
	pud_t *pudp = p4d_pgtable(p4d) + pud_index(addr);
	unsigned long next;

	do {
		pud_t pud = pudp_get(pudp);

		next = pud_addr_end(addr, end);
		if (pud_none(pud) || pud_huge(pud) || pud_devmap(pud) || pud_bad(pud))
			return false;
		if (!gup_pmd_range(pud, addr, next, flags, pages, nr))
			return false;
	} while (pudp++, addr = next, addr != end);
	return true;
}

void gup_pgd_range(unsigned long addr, unsigned long end, unsigned int flags, struct page **pages, int *nr)
{
	pgd_t *pgdp = pgd_offset(current->mm, addr);
	unsigned long next;

	do {
		pgd_t pgd = __pgd(READ_ONCE(pgdp->pgd));

		next = pgd_addr_end(addr, end);
		if (pgd_none(pgd) || p4d_bad(__p4d(pgd_val(pgd))))
			return;
		if (!gup_pud_range(__p4d(pgd_val(pgd)), addr, next, flags, pages, nr))
			return;
	} while (pgdp++, addr = next, addr != end);
}

// The lock-free walk of [start, end): pages taken from pages[0] on.
int lockless_pages_from_mm(unsigned long start, unsigned long end, unsigned int flags, struct page **pages)
{
	struct mm_struct *mm = current->mm;
	unsigned long irqflags;
	unsigned int seq = 0;
	int nr = 0;

	// Beyond what four-level tables translate.
	if (end > (1UL << 47))
		return 0;
	if (flags & FOLL_PIN) {
		seq = __atomic_load_n(&mm->write_protect_seq.sequence, __ATOMIC_ACQUIRE);
		// A fork is write-protecting the anonymous pages.
		if (seq & 1)
			return 0;
	}
	local_irq_save(irqflags);
	gup_pgd_range(start, end, flags, pages, &nr);
	local_irq_restore(irqflags);

	// A fork that ran meanwhile may have shared a page this walk pinned
	// with its child without seeing the pin: give them all back.
	if ((flags & FOLL_PIN) && read_seqcount_retry(&mm->write_protect_seq, seq)) {
		unpin_user_pages(pages, (unsigned long)nr);
		return 0;
	}
	return nr;
}

int internal_get_user_pages_fast(unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
				 struct page **pages)
{
	unsigned long len, end;
	long ret;
	int nr_pinned;

	if (WARN_ON_ONCE(gup_flags & ~FAST_FLAGS))
		return -EINVAL;
	// A kernel thread without an address space has no user pages.
	if (!current->mm)
		return -EFAULT;
	if ((gup_flags & FOLL_PIN) && !test_bit(MMF_HAS_PINNED, &current->mm->flags))
		set_bit(MMF_HAS_PINNED, &current->mm->flags);

	start &= PAGE_MASK;
	len = nr_pages << PAGE_SHIFT;
	if (__builtin_add_overflow(start, len, &end))
		return 0;
	if (end > TASK_SIZE_MAX)
		return -EFAULT;
	if (!nr_pages)
		return 0;

	nr_pinned = lockless_pages_from_mm(start, end, gup_flags, pages);
	if ((unsigned long)nr_pinned == nr_pages || (gup_flags & FOLL_FAST_ONLY))
		return nr_pinned;

	// The rest through the slow path, under the mmap lock.
	start += (unsigned long)nr_pinned << PAGE_SHIFT;
	pages += nr_pinned;
	if (gup_flags & FOLL_LONGTERM) {
		mmap_read_lock(current->mm);
		ret = __get_user_pages(current->mm, start, nr_pages - (unsigned long)nr_pinned,
				       gup_flags | FOLL_TOUCH, pages);
		mmap_read_unlock(current->mm);
	} else {
		ret = get_user_pages_unlocked(start, nr_pages - (unsigned long)nr_pinned, pages, gup_flags);
	}
	if (ret < 0)
		return nr_pinned ? nr_pinned : (int)ret;
	return (int)ret + nr_pinned;
}

} // namespace

extern "C" int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages)
{
	if (WARN_ON_ONCE(gup_flags & (FOLL_PIN | FOLL_LONGTERM)))
		return -EINVAL;
	if (nr_pages <= 0)
		return 0;
	return internal_get_user_pages_fast(start, (unsigned long)nr_pages, gup_flags | FOLL_GET, pages);
}

extern "C" int get_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags,
					struct page **pages)
{
	if (WARN_ON_ONCE(gup_flags & (FOLL_PIN | FOLL_LONGTERM)) || nr_pages <= 0)
		return 0;
	int ret = internal_get_user_pages_fast(start, (unsigned long)nr_pages,
					       gup_flags | FOLL_GET | FOLL_FAST_ONLY, pages);
	return ret < 0 ? 0 : ret;
}

extern "C" int pin_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages)
{
	if (WARN_ON_ONCE(gup_flags & FOLL_GET) || WARN_ON_ONCE(!pages))
		return -EINVAL;
	if (nr_pages <= 0)
		return 0;
	return internal_get_user_pages_fast(start, (unsigned long)nr_pages, gup_flags | FOLL_PIN, pages);
}

extern "C" int pin_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags,
					struct page **pages)
{
	if (WARN_ON_ONCE(gup_flags & FOLL_GET) || WARN_ON_ONCE(!pages) || nr_pages <= 0)
		return 0;
	int ret = internal_get_user_pages_fast(start, (unsigned long)nr_pages,
					       gup_flags | FOLL_PIN | FOLL_FAST_ONLY, pages);
	return ret < 0 ? 0 : ret;
}
