// Anonymous reverse-map objects and page mapping counts.
//
// Lock order: mmap_lock -> anon_vma root rwsem -> mm->page_table_lock
// (the last only in __anon_vma_prepare). One root rwsem guards the trees
// of a whole family of anon_vmas. Callers of the anon_vma operations hold
// the mmap lock (for writing at fork, split, merge and unmap; at least
// for reading at fault). The mapping-count operations are called with the
// page-table lock of the entry being changed held.
#include <orvek/bug.h>
#include <orvek/gfp.h>
#include <orvek/huge_mm.h>
#include <orvek/hugetlb.h>
#include <orvek/memcontrol.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/printk.h>
#include <orvek/rmap.h>
#include <orvek/rwsem.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>

#include "internal.h"

static struct kmem_cache *anon_vma_cachep;
static struct kmem_cache *anon_vma_chain_cachep;

// Runs only when a slab page is first populated: a freed anon_vma stays
// an anon_vma (with a usable rwsem) for RCU readers until its slab page
// goes, so only what must survive reuse is set here.
extern "C" void anon_vma_ctor(void *data)
{
	struct anon_vma *anon_vma = (struct anon_vma *)data;

	init_rwsem(&anon_vma->rwsem);
	atomic_set(&anon_vma->refcount, 0);
	anon_vma->rb_root = RB_ROOT_CACHED;
}

extern "C" void anon_vma_init(void)
{
	anon_vma_cachep = kmem_cache_create("anon_vma", sizeof(struct anon_vma), 0,
					    SLAB_TYPESAFE_BY_RCU | SLAB_PANIC | SLAB_ACCOUNT, anon_vma_ctor);
	anon_vma_chain_cachep = kmem_cache_create("anon_vma_chain", sizeof(struct anon_vma_chain),
						  alignof(struct anon_vma_chain), SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

static struct anon_vma *anon_vma_alloc(void)
{
	struct anon_vma *anon_vma = (struct anon_vma *)kmem_cache_alloc(anon_vma_cachep, GFP_KERNEL);

	if (!anon_vma)
		return nullptr;
	atomic_set(&anon_vma->refcount, 1);
	anon_vma->num_children = 0;
	anon_vma->num_active_vmas = 0;
	anon_vma->parent = anon_vma;
	// A root until the caller says otherwise; the root's own reference
	// is the one above.
	anon_vma->root = anon_vma;
	return anon_vma;
}

static void anon_vma_free(struct anon_vma *anon_vma)
{
	// A reverse-map walker may hold the root lock without a reference
	// (it found the anon_vma under RCU and checks it under the lock):
	// taking the lock once waits for it to leave before the object is
	// reused. Reading the lock word is ordered after our refcount drop.
	smp_mb();
	if (rwsem_is_locked(&anon_vma->root->rwsem)) {
		down_write(&anon_vma->root->rwsem);
		up_write(&anon_vma->root->rwsem);
	}
	kmem_cache_free(anon_vma_cachep, anon_vma);
}

static struct anon_vma_chain *anon_vma_chain_alloc(gfp_t gfp)
{
	return (struct anon_vma_chain *)kmem_cache_alloc(anon_vma_chain_cachep, gfp);
}

static void anon_vma_chain_free(struct anon_vma_chain *avc)
{
	kmem_cache_free(anon_vma_chain_cachep, avc);
}

static void anon_vma_chain_link(struct vm_area_struct *vma, struct anon_vma_chain *avc, struct anon_vma *anon_vma)
{
	avc->vma = vma;
	avc->anon_vma = anon_vma;
	list_add(&avc->same_vma, &vma->anon_vma_chain);
	anon_vma_interval_tree_insert(avc, &anon_vma->rb_root);
}

extern "C" int __anon_vma_prepare(struct vm_area_struct *vma)
{
	struct mm_struct *mm = vma->vm_mm;
	struct anon_vma *anon_vma, *allocated;
	struct anon_vma_chain *avc;

	might_sleep();
	avc = anon_vma_chain_alloc(GFP_KERNEL);
	if (!avc)
		return -ENOMEM;

	anon_vma = find_mergeable_anon_vma(vma);
	allocated = nullptr;
	if (!anon_vma) {
		anon_vma = anon_vma_alloc();
		if (unlikely(!anon_vma)) {
			anon_vma_chain_free(avc);
			return -ENOMEM;
		}
		// A root made here counts itself as its own child.
		anon_vma->num_children++;
		allocated = anon_vma;
	}

	down_write(&anon_vma->root->rwsem);
	spin_lock(&mm->page_table_lock);
	if (likely(!vma->anon_vma)) {
		vma->anon_vma = anon_vma;
		anon_vma_chain_link(vma, avc, anon_vma);
		anon_vma->num_active_vmas++;
		allocated = nullptr;
		avc = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	up_write(&anon_vma->root->rwsem);

	if (unlikely(allocated))
		put_anon_vma(allocated);
	if (unlikely(avc))
		anon_vma_chain_free(avc);
	return 0;
}

// Takes the root of anon_vma for writing unless root is it already;
// every chain of one area should share one root, so a switch is reported
// once and handled by changing locks.
static struct anon_vma *lock_anon_vma_root(struct anon_vma *root, struct anon_vma *anon_vma)
{
	struct anon_vma *new_root = anon_vma->root;

	if (new_root != root) {
		if (WARN_ON_ONCE(root))
			up_write(&root->rwsem);
		root = new_root;
		down_write(&root->rwsem);
	}
	return root;
}

static void unlock_anon_vma_root(struct anon_vma *root)
{
	if (root)
		up_write(&root->rwsem);
}

extern "C" int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src)
{
	struct anon_vma_chain *avc, *pavc;
	struct anon_vma *root = nullptr;

	list_for_each_entry_reverse(pavc, &src->anon_vma_chain, same_vma) {
		struct anon_vma *anon_vma;

		avc = anon_vma_chain_alloc(GFP_NOWAIT | __GFP_NOWARN);
		if (unlikely(!avc)) {
			unlock_anon_vma_root(root);
			root = nullptr;
			avc = anon_vma_chain_alloc(GFP_KERNEL);
			if (!avc)
				goto enomem_failure;
		}
		anon_vma = pavc->anon_vma;
		root = lock_anon_vma_root(root, anon_vma);
		anon_vma_chain_link(dst, avc, anon_vma);

		// Reuse an anon_vma that no area puts new pages in any more and
		// that has at most one child: without this, every generation of
		// a forking chain of processes would add one anon_vma for good.
		if (!dst->anon_vma && src->anon_vma && anon_vma->num_children < 2 && anon_vma->num_active_vmas == 0)
			dst->anon_vma = anon_vma;
	}
	if (dst->anon_vma)
		dst->anon_vma->num_active_vmas++;
	unlock_anon_vma_root(root);
	return 0;

enomem_failure:
	// unlink_anon_vmas must not count dst as an active user of an
	// anon_vma it was never counted on.
	dst->anon_vma = nullptr;
	unlink_anon_vmas(dst);
	return -ENOMEM;
}

extern "C" int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma)
{
	struct anon_vma_chain *avc;
	struct anon_vma *anon_vma;
	int error;

	if (!pvma->anon_vma)
		return 0;

	// The copy carries the parent's pointer; the clone decides anew.
	vma->anon_vma = nullptr;
	error = anon_vma_clone(vma, pvma);
	if (error)
		return error;
	if (vma->anon_vma)
		return 0;

	anon_vma = anon_vma_alloc();
	if (!anon_vma)
		goto out_error;
	avc = anon_vma_chain_alloc(GFP_KERNEL);
	if (!avc)
		goto out_error_free_anon_vma;

	anon_vma->num_active_vmas++;
	anon_vma->root = pvma->anon_vma->root;
	anon_vma->parent = pvma->anon_vma;
	// The root stays while any anon_vma of its family lives.
	get_anon_vma(anon_vma->root);
	vma->anon_vma = anon_vma;
	down_write(&anon_vma->root->rwsem);
	anon_vma_chain_link(vma, avc, anon_vma);
	anon_vma->parent->num_children++;
	up_write(&anon_vma->root->rwsem);
	return 0;

out_error_free_anon_vma:
	put_anon_vma(anon_vma);
out_error:
	unlink_anon_vmas(vma);
	return -ENOMEM;
}

extern "C" void unlink_anon_vmas(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc, *next;
	struct anon_vma *root = nullptr;

	// First pass under the root lock: take the area out of every tree.
	// Chains whose anon_vma lost its last area stay on the list so that
	// the anon_vma is dropped after the lock is released (the drop may
	// free the root, whose lock we would still hold).
	list_for_each_entry_safe(avc, next, &vma->anon_vma_chain, same_vma) {
		struct anon_vma *anon_vma = avc->anon_vma;

		root = lock_anon_vma_root(root, anon_vma);
		anon_vma_interval_tree_remove(avc, &anon_vma->rb_root);
		if (RB_EMPTY_ROOT(&anon_vma->rb_root.rb_root)) {
			anon_vma->parent->num_children--;
			continue;
		}
		list_del(&avc->same_vma);
		anon_vma_chain_free(avc);
	}
	if (vma->anon_vma) {
		vma->anon_vma->num_active_vmas--;
		vma->anon_vma = nullptr;
	}
	unlock_anon_vma_root(root);

	list_for_each_entry_safe(avc, next, &vma->anon_vma_chain, same_vma) {
		put_anon_vma(avc->anon_vma);
		list_del(&avc->same_vma);
		anon_vma_chain_free(avc);
	}
}

extern "C" void __put_anon_vma(struct anon_vma *anon_vma)
{
	struct anon_vma *root = anon_vma->root;

	anon_vma_free(anon_vma);
	if (root != anon_vma && atomic_dec_and_test(&root->refcount))
		anon_vma_free(root);
}

// Mapping counts.
//
// _mapcount and compound_mapcount start at -1: the -1 -> 0 ("first") and
// 0 -> -1 ("last") transitions are the only points where the node and
// cgroup counters move and where an anonymous page gets its identity.

static inline void mod_mapped_state(struct page *page, enum node_stat_item item, long nr)
{
	__mod_lruvec_page_state(page, item, nr);
}

static void mlock_vma_page(struct page *page, struct vm_area_struct *vma, bool compound)
{
	const unsigned long special = VM_LOCKED | VM_IO | VM_DONTEXPAND | VM_PFNMAP | VM_MIXEDMAP;

	// A PTE mapping of one subpage never mlocks the whole huge page.
	if ((vma->vm_flags & special) == VM_LOCKED && (compound || !PageCompound(page)))
		mlock_folio(page_folio(page));
}

static void munlock_vma_page(struct page *page, struct vm_area_struct *vma, bool compound)
{
	if ((vma->vm_flags & VM_LOCKED) && (compound || !PageCompound(page)))
		munlock_page(page);
}

extern "C" void __page_set_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address,
				     int exclusive)
{
	struct anon_vma *anon_vma = vma->anon_vma;
	struct page *head = compound_head(page);

	BUG_ON(!anon_vma);
	if (!PageAnon(head)) {
		// A page that may be shared is filed under the family's root,
		// where every area of the family finds it.
		if (!exclusive)
			anon_vma = anon_vma->root;
		// One store: lockless readers test the anonymous bit of the
		// value they read.
		WRITE_ONCE(head->mapping, (struct address_space *)((unsigned long)anon_vma + PAGE_MAPPING_ANON));
		if (vma->vm_flags & VM_HUGETLB)
			head->index = linear_hugepage_index(vma, address);
		else
			head->index = linear_page_index(vma, address);
	}
	if (exclusive)
		SetPageAnonExclusive(page);
}

extern "C" void page_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address)
{
	const bool compound = PageCompound(page);
	const int nr = compound ? (int)compound_nr(page) : 1;

	// Not visible to anyone yet: plain stores.
	__SetPageSwapBacked(page);
	if (compound) {
		atomic_set(&page[1].compound_mapcount, 0);
		atomic_set(&page[1].compound_pincount, 0);
		mod_mapped_state(page, NR_ANON_THPS, nr);
	} else {
		atomic_set(&page->_mapcount, 0);
	}
	mod_mapped_state(page, NR_ANON_MAPPED, nr);
	__page_set_anon_rmap(page, vma, address, 1);
}

extern "C" void page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address,
				   rmap_t flags)
{
	const bool compound = flags & RMAP_ADD_COMPOUND;
	const bool ksm = PageKsm(page);
	bool first;

	if (unlikely(ksm))
		lock_page_memcg(page);
	if (compound) {
		first = atomic_inc_and_test(&page[1].compound_mapcount);
		if (first) {
			const int nr = PageHead(page) ? (int)compound_nr(page) : 1;
			mod_mapped_state(page, NR_ANON_THPS, nr);
			mod_mapped_state(page, NR_ANON_MAPPED, nr);
		}
	} else {
		first = atomic_inc_and_test(&page->_mapcount);
		if (first)
			mod_mapped_state(page, NR_ANON_MAPPED, 1);
	}
	if (unlikely(ksm)) {
		// A KSM page keeps its own mapping.
		unlock_page_memcg(page);
		return;
	}
	if (first)
		__page_set_anon_rmap(page, vma, address, flags & RMAP_ADD_EXCLUSIVE);
	mlock_vma_page(page, vma, compound);
}

extern "C" void page_add_file_rmap(struct page *page, struct vm_area_struct *vma, bool compound)
{
	long nr = 0;

	lock_page_memcg(page);
	if (compound && PageTransHuge(page)) {
		const int nr_pages = (int)compound_nr(page);

		for (int i = 0; i < nr_pages; i++)
			if (atomic_inc_and_test(&page[i]._mapcount))
				nr++;
		if (!atomic_inc_and_test(&page[1].compound_mapcount))
			goto out;
		if (nr == nr_pages && PageDoubleMap(page))
			ClearPageDoubleMap(page);
		mod_mapped_state(page, PageSwapBacked(page) ? NR_SHMEM_PMDMAPPED : NR_FILE_PMDMAPPED, nr_pages);
	} else {
		if (PageCompound(page) && page_mapping(page))
			SetPageDoubleMap(compound_head(page));
		if (atomic_inc_and_test(&page->_mapcount))
			nr = 1;
	}
out:
	if (nr)
		mod_mapped_state(page, NR_FILE_MAPPED, nr);
	unlock_page_memcg(page);
	mlock_vma_page(page, vma, compound);
}

static void page_remove_file_rmap(struct page *page, bool compound)
{
	long nr = 0;

	if (unlikely(PageHuge(page))) {
		atomic_add_negative(-1, &compound_head(page)[1].compound_mapcount);
		return;
	}
	if (compound && PageTransHuge(page)) {
		const int nr_pages = (int)compound_nr(page);

		for (int i = 0; i < nr_pages; i++)
			if (atomic_add_negative(-1, &page[i]._mapcount))
				nr++;
		if (atomic_add_negative(-1, &page[1].compound_mapcount))
			mod_mapped_state(page, PageSwapBacked(page) ? NR_SHMEM_PMDMAPPED : NR_FILE_PMDMAPPED, -nr_pages);
	} else {
		if (atomic_add_negative(-1, &page->_mapcount))
			nr = 1;
	}
	if (nr)
		mod_mapped_state(page, NR_FILE_MAPPED, -nr);
}

static void page_remove_anon_compound_rmap(struct page *page)
{
	long nr;

	if (!atomic_add_negative(-1, &page[1].compound_mapcount))
		return;
	if (unlikely(PageHuge(page)))
		return;
	mod_mapped_state(page, NR_ANON_THPS, -(long)compound_nr(page));
	if (TestClearPageDoubleMap(page)) {
		const long nr_pages = compound_nr(page);

		// The split left every subpage one count for the PMD mapping.
		nr = 0;
		for (long i = 0; i < nr_pages; i++)
			if (atomic_add_negative(-1, &page[i]._mapcount))
				nr++;
		if (nr && nr < nr_pages)
			deferred_split_huge_page(page);
	} else {
		nr = compound_nr(page);
	}
	if (nr)
		mod_mapped_state(page, NR_ANON_MAPPED, -nr);
}

extern "C" void page_remove_rmap(struct page *page, struct vm_area_struct *vma, bool compound)
{
	lock_page_memcg(page);
	if (!PageAnon(page)) {
		page_remove_file_rmap(page, compound);
	} else if (compound) {
		page_remove_anon_compound_rmap(page);
	} else if (atomic_add_negative(-1, &page->_mapcount)) {
		// mapping stays: the allocator clears it when the page is freed.
		mod_mapped_state(page, NR_ANON_MAPPED, -1);
		if (PageTransCompound(page))
			deferred_split_huge_page(compound_head(page));
	}
	unlock_page_memcg(page);
	munlock_vma_page(page, vma, compound);
}

extern "C" void page_move_anon_rmap(struct page *page, struct vm_area_struct *vma)
{
	struct page *head = compound_head(page);
	struct anon_vma *anon_vma = vma->anon_vma;

	WRITE_ONCE(head->mapping, (struct address_space *)((unsigned long)anon_vma + PAGE_MAPPING_ANON));
	SetPageAnonExclusive(page);
}

extern "C" void hugepage_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address,
				       rmap_t flags)
{
	struct page *head = compound_head(page);

	BUG_ON(!PageLocked(head));
	BUG_ON(!vma->anon_vma);
	if (atomic_inc_and_test(&head[1].compound_mapcount))
		__page_set_anon_rmap(page, vma, address, flags & RMAP_ADD_EXCLUSIVE);
}

extern "C" void hugepage_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address)
{
	BUG_ON(address < vma->vm_start || address >= vma->vm_end);
	atomic_set(&page[1].compound_mapcount, 0);
	atomic_set(&page[1].compound_pincount, 0);
	__page_set_anon_rmap(page, vma, address, 1);
}

static inline bool is_device_private_page(const struct page *page)
{
	return page_zonenum(page) == ZONE_DEVICE;
}

extern "C" int page_try_dup_anon_rmap(struct page *page, bool compound, struct vm_area_struct *vma)
{
	if (PageAnonExclusive(page)) {
		// Sharing a page that may be under DMA copy-on-write would let
		// the parent's next write move the parent to a new page while
		// the device keeps writing to the old one.
		if (likely(!is_device_private_page(page)) && test_bit(MMF_HAS_PINNED, &vma->vm_mm->flags) &&
		    page_maybe_dma_pinned(page))
			return -EBUSY;
		ClearPageAnonExclusive(page);
	}
	if (compound)
		atomic_inc(&page[1].compound_mapcount);
	else
		atomic_inc(&page->_mapcount);
	return 0;
}

extern "C" void page_dup_file_rmap(struct page *page, bool compound)
{
	if (compound)
		atomic_inc(&page[1].compound_mapcount);
	else
		atomic_inc(&page->_mapcount);
}
