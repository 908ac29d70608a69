// Folio references and the LRU lists that user pages sit on.
//
// New folios enter a per-CPU batch first (holding a reference of the
// batch) and reach their node's lists when the batch fills or is drained;
// the last folio_put takes a folio off its list and frees it. Reclaim
// walks these lists once it exists; until then they only record which
// user pages are in use.
//
// Locking: a node's lru_lock (interrupts off) guards its lists and the
// PG_lru bit of the folios on them. A per-CPU batch is touched only by
// its CPU with interrupts off.
#include <orvek/pagemap.h>
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/gfp.h>
#include <orvek/list.h>
#include <orvek/mm.h>
#include <orvek/percpu.h>
#include <orvek/smp.h>
#include <orvek/spinlock.h>
#include <orvek/vmstat.h>

#include "internal.h"

enum lru_list {
	LRU_INACTIVE_ANON,
	LRU_INACTIVE_FILE,
	LRU_UNEVICTABLE,
	NR_LRU_LISTS
};

struct node_lru {
	spinlock_t lru_lock;
	bool ready;  // lists initialised, under lru_lock
	struct list_head lists[NR_LRU_LISTS];
};

static struct node_lru node_lrus[MAX_NUMNODES];

static DEFINE_PER_CPU(struct folio_batch, lru_add_fbatch);

static struct node_lru *folio_node_lru(struct folio *folio) __acquires(folio_node_lru(folio)->lru_lock)
{
	struct node_lru *lru = &node_lrus[page_to_nid(&folio->page)];

	spin_lock(&lru->lru_lock);
	if (unlikely(!lru->ready)) {
		for (int i = 0; i < NR_LRU_LISTS; i++)
			INIT_LIST_HEAD(&lru->lists[i]);
		lru->ready = true;
	}
	return lru;
}

static enum lru_list folio_lru_list(struct folio *folio)
{
	if (test_page_flag(&folio->page, PG_unevictable) || test_page_flag(&folio->page, PG_mlocked))
		return LRU_UNEVICTABLE;
	return folio_test_swapbacked(folio) ? LRU_INACTIVE_ANON : LRU_INACTIVE_FILE;
}

// Moves a batch onto the lists and drops the batch's references.
static void folio_batch_move_lru(struct folio_batch *fbatch)
{
	for (unsigned int i = 0; i < fbatch->nr; i++) {
		struct folio *folio = fbatch->folios[i];
		struct node_lru *lru;
		unsigned long flags;

		local_irq_save(flags);
		lru = folio_node_lru(folio);
		set_bit(PG_lru, &folio->page.flags);
		list_add(&folio->page.lru, &lru->lists[folio_lru_list(folio)]);
		spin_unlock(&lru->lru_lock);
		local_irq_restore(flags);
		folio_put(folio);
	}
	fbatch->nr = 0;
}

extern "C" void folio_add_lru(struct folio *folio)
{
	struct folio_batch *fbatch;
	unsigned long flags;

	WARN_ON_ONCE(folio_test_lru(folio));
	folio_get(folio);
	local_irq_save(flags);
	fbatch = this_cpu_ptr(&lru_add_fbatch);
	fbatch->folios[fbatch->nr++] = folio;
	if (fbatch->nr == FOLIO_BATCH_SIZE) {
		struct folio_batch full = *fbatch;

		fbatch->nr = 0;
		local_irq_restore(flags);
		folio_batch_move_lru(&full);
		return;
	}
	local_irq_restore(flags);
}

extern "C" void folio_add_lru_vma(struct folio *folio, struct vm_area_struct *vma)
{
	// Pages of locked areas go straight to the unevictable list.
	if (unlikely((vma->vm_flags & (VM_LOCKED | VM_SPECIAL)) == VM_LOCKED))
		set_bit(PG_unevictable, &folio->page.flags);
	folio_add_lru(folio);
}

extern "C" void lru_cache_add_inactive_or_unevictable(struct page *page, struct vm_area_struct *vma)
{
	folio_add_lru_vma(page_folio(page), vma);
}

extern "C" void lru_add_drain_cpu(int cpu)
{
	struct folio_batch *fbatch = per_cpu_ptr(&lru_add_fbatch, cpu);
	struct folio_batch batch;
	unsigned long flags;

	local_irq_save(flags);
	batch = *fbatch;
	fbatch->nr = 0;
	local_irq_restore(flags);
	folio_batch_move_lru(&batch);
}

extern "C" void lru_add_drain(void)
{
	preempt_disable();
	lru_add_drain_cpu((int)smp_processor_id());
	preempt_enable();
}

static void lru_add_drain_func(void *info)
{
	(void)info;
	lru_add_drain();
}

extern "C" void lru_add_drain_all(void)
{
	on_each_cpu(lru_add_drain_func, nullptr, 1);
}

static void folio_del_from_lru(struct folio *folio)
{
	struct node_lru *lru;
	unsigned long flags;

	local_irq_save(flags);
	lru = folio_node_lru(folio);
	if (test_and_clear_bit(PG_lru, &folio->page.flags))
		list_del(&folio->page.lru);
	spin_unlock(&lru->lru_lock);
	local_irq_restore(flags);
}

extern "C" void __folio_put(struct folio *folio)
{
	if (folio_test_lru(folio))
		folio_del_from_lru(folio);
	clear_bit(PG_unevictable, &folio->page.flags);
	mem_cgroup_uncharge(folio);
	if (unlikely(PageHead(&folio->page))) {
		destroy_large_folio(folio);
		return;
	}
	free_unref_page(&folio->page, 0);
}

extern "C" void folio_put(struct folio *folio)
{
	int left = atomic_dec_return(&folio->page._refcount);

	if (left == 0)
		__folio_put(folio);
	// A reference dropped from a free page: whoever did it freed the
	// page twice, and its next owner would share it with a stale user.
	else if (unlikely(left < 0))
		WARN_ONCE(1, "page reference dropped below zero (pfn %#lx)\n", page_to_pfn(&folio->page));
}

extern "C" void get_page(struct page *page)
{
	folio_get(page_folio(page));
}

extern "C" void put_page(struct page *page)
{
	folio_put(page_folio(page));
}

extern "C" void release_pages(struct page **pages, int nr)
{
	for (int i = 0; i < nr; i++)
		put_page(pages[i]);
}

// No cgroup hierarchy exists: every folio belongs to the root, which is
// never charged or limited.
extern "C" int mem_cgroup_charge(struct folio *folio, struct mm_struct *mm, gfp_t gfp)
{
	(void)folio, (void)mm, (void)gfp;
	return 0;
}

extern "C" void mem_cgroup_uncharge(struct folio *folio)
{
	(void)folio;
}
