// vmalloc address space: the busy, free and lazily freed sets of vmap
// areas, the logarithmic search for free space, lazy freeing with batched
// TLB flushes, and the start-up of the sets.
//
// Context: process context, except that the three spinlocks are plain
// (interrupts stay on); interrupt-context frees are deferred by vfree.
// Lock order: vmap_purge_lock (mutex) outside purge_vmap_area_lock, then
// free_vmap_area_lock; no two spinlocks are held at once here.
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/notifier.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/rbtree_augmented.h>
#include <orvek/slab.h>
#include <orvek/workqueue.h>

#include <arch/pgtable.h>
#include <arch/tlbflush.h>

#include "vmalloc_internal.h"

struct kmem_cache *vmap_area_cachep;
bool vmap_initialized; // written once by vmalloc_init

DEFINE_SPINLOCK(vmap_area_lock);
LIST_HEAD(vmap_area_list);
struct rb_root vmap_area_root = RB_ROOT;

DEFINE_SPINLOCK(free_vmap_area_lock);
LIST_HEAD(free_vmap_area_list);
struct rb_root free_vmap_area_root = RB_ROOT;

DEFINE_SPINLOCK(purge_vmap_area_lock);
LIST_HEAD(purge_vmap_area_list);
struct rb_root purge_vmap_area_root = RB_ROOT;

DEFINE_MUTEX(vmap_purge_lock);
atomic_long_t vmap_lazy_nr = ATOMIC_LONG_INIT(0);
atomic_long_t nr_vmalloc_pages = ATOMIC_LONG_INIT(0);
struct vm_struct *vmlist; // boot only, before vmap_initialized

static BLOCKING_NOTIFIER_HEAD(vmap_notify_list);

// A spare node for middle splits, allocated before free_vmap_area_lock is
// taken so that carving under the lock rarely needs an allocation.
DEFINE_PER_CPU(struct vmap_area *, ne_fit_preload_node);

static void drain_vmap_area_work(struct work_struct *work);
static struct work_struct drain_vmap_work = __WORK_INITIALIZER(drain_vmap_work, drain_vmap_area_work);

static inline unsigned long va_size(const struct vmap_area *va)
{
	return va->va_end - va->va_start;
}

static inline unsigned long get_subtree_max_size(struct rb_node *node)
{
	return node ? rb_entry(node, struct vmap_area, rb_node)->subtree_max_size : 0;
}

RB_DECLARE_CALLBACKS_MAX(static, free_vmap_area_rb_augment_cb, struct vmap_area, rb_node, unsigned long,
			 subtree_max_size, va_size)

unsigned long lazy_max_pages(void)
{
	return (unsigned long)fls(num_online_cpus()) * ((32UL << 20) >> PAGE_SHIFT);
}

// ---- Tree and list linkage ----

// The link where va belongs in root, or NULL (with the overlap warning)
// when va overlaps an area already there.
static struct rb_node **find_va_links(struct vmap_area *va, struct rb_root *root, struct rb_node **parent)
{
	struct rb_node **link = &root->rb_node;
	struct rb_node *p = nullptr;

	while (*link) {
		struct vmap_area *tmp = rb_entry(*link, struct vmap_area, rb_node);

		p = *link;
		if (va->va_end <= tmp->va_start) {
			link = &(*link)->rb_left;
		} else if (va->va_start >= tmp->va_end) {
			link = &(*link)->rb_right;
		} else {
			pr_warn("vmalloc bug: 0x%lx-0x%lx overlaps with 0x%lx-0x%lx\n", va->va_start, va->va_end,
				tmp->va_start, tmp->va_end);
			return nullptr;
		}
	}
	*parent = p;
	return link;
}

// The list entry that follows va's future position.
static struct list_head *get_va_next_sibling(struct rb_node *parent, struct rb_node **link, struct list_head *head)
{
	if (!parent)
		return head;
	struct vmap_area *pva = rb_entry(parent, struct vmap_area, rb_node);
	return link == &parent->rb_right ? pva->list.next : &pva->list;
}

static void link_va(struct vmap_area *va, struct rb_root *root, struct rb_node *parent, struct rb_node **link,
		    struct list_head *next, bool augment)
{
	rb_link_node(&va->rb_node, parent, link);
	if (augment) {
		// Zero during the insertion keeps the rotations consistent; the
		// real value goes up the path afterwards.
		va->subtree_max_size = 0;
		rb_insert_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
		free_vmap_area_rb_augment_cb_propagate(&va->rb_node, nullptr);
	} else {
		rb_insert_color(&va->rb_node, root);
	}
	list_add_tail(&va->list, next);
}

static void unlink_va(struct vmap_area *va, struct rb_root *root, bool augment)
{
	if (WARN_ON(RB_EMPTY_NODE(&va->rb_node)))
		return;
	if (augment)
		rb_erase_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
	else
		rb_erase(&va->rb_node, root);
	list_del_init(&va->list);
	RB_CLEAR_NODE(&va->rb_node);
}

static void insert_va(struct vmap_area *va, struct rb_root *root, struct list_head *head, bool augment)
{
	struct rb_node *parent;
	struct rb_node **link = find_va_links(va, root, &parent);

	if (link)
		link_va(va, root, parent, link, get_va_next_sibling(parent, link, head), augment);
}

void insert_vmap_area(struct vmap_area *va)
{
	insert_va(va, &vmap_area_root, &vmap_area_list, false);
}

static void insert_vmap_area_augment(struct vmap_area *va)
{
	insert_va(va, &free_vmap_area_root, &free_vmap_area_list, true);
}

// Merges va into a set: the next area absorbs it when it starts at
// va_end, then the previous one when it ends at the (merged) start. va is
// consumed either way.
static struct vmap_area *merge_or_add_vmap_area(struct vmap_area *va, struct rb_root *root, struct list_head *head,
						bool augment)
{
	struct rb_node *parent;
	struct rb_node **link = find_va_links(va, root, &parent);

	if (!link) {
		kmem_cache_free(vmap_area_cachep, va);
		return nullptr;
	}

	struct list_head *next = get_va_next_sibling(parent, link, head);
	bool merged = false;

	if (next != head) {
		struct vmap_area *sibling = list_entry(next, struct vmap_area, list);
		if (sibling->va_start == va->va_end) {
			sibling->va_start = va->va_start;
			kmem_cache_free(vmap_area_cachep, va);
			va = sibling;
			merged = true;
		}
	}
	if (next->prev != head) {
		struct vmap_area *sibling = list_entry(next->prev, struct vmap_area, list);
		if (sibling->va_end == va->va_start) {
			if (merged)
				unlink_va(va, root, augment);
			sibling->va_end = va->va_end;
			kmem_cache_free(vmap_area_cachep, va);
			va = sibling;
			merged = true;
		}
	}

	if (!merged)
		link_va(va, root, parent, link, next, augment);
	else if (augment)
		free_vmap_area_rb_augment_cb_propagate(&va->rb_node, nullptr);
	return va;
}

struct vmap_area *merge_or_add_vmap_area_augment(struct vmap_area *va)
{
	return merge_or_add_vmap_area(va, &free_vmap_area_root, &free_vmap_area_list, true);
}

struct vmap_area *__find_vmap_area(unsigned long addr)
{
	struct rb_node *n = vmap_area_root.rb_node;

	while (n) {
		struct vmap_area *va = rb_entry(n, struct vmap_area, rb_node);
		if (addr < va->va_start)
			n = n->rb_left;
		else if (addr >= va->va_end)
			n = n->rb_right;
		else
			return va;
	}
	return nullptr;
}

// ---- Free-space search and carving ----

static inline unsigned long aligned_start(const struct vmap_area *va, unsigned long align, unsigned long vstart)
{
	unsigned long start = va->va_start > vstart ? va->va_start : vstart;
	return ALIGN(start, align);
}

static bool is_within_this_va(const struct vmap_area *va, unsigned long size, unsigned long align,
			      unsigned long vstart)
{
	unsigned long nva_start = aligned_start(va, align, vstart);

	if (nva_start + size < nva_start || nva_start < vstart)
		return false;
	return nva_start + size <= va->va_end;
}

// Lowest free area that holds the request at or above vstart; subtrees
// whose largest area is below length are never entered.
static struct vmap_area *find_vmap_lowest_match(unsigned long size, unsigned long align, unsigned long vstart,
						bool adjust_search_size)
{
	unsigned long length = adjust_search_size ? size + align - 1 : size;
	struct rb_node *node = free_vmap_area_root.rb_node;

	while (node) {
		struct vmap_area *va = rb_entry(node, struct vmap_area, rb_node);

		if (get_subtree_max_size(node->rb_left) >= length && vstart < va->va_start) {
			node = node->rb_left;
			continue;
		}
		if (is_within_this_va(va, size, align, vstart))
			return va;
		if (get_subtree_max_size(node->rb_right) >= length) {
			node = node->rb_right;
			continue;
		}
		// Climb until a parent fits or has a right subtree that was
		// not searched yet; vstart moves past the parent so that this
		// subtree is not entered twice.
		while ((node = rb_parent(node))) {
			va = rb_entry(node, struct vmap_area, rb_node);
			if (is_within_this_va(va, size, align, vstart))
				return va;
			if (get_subtree_max_size(node->rb_right) >= length && vstart <= va->va_start) {
				vstart = va->va_start + 1;
				node = node->rb_right;
				break;
			}
		}
	}
	return nullptr;
}

static enum fit_type classify_va_fit_type(const struct vmap_area *va, unsigned long nva_start, unsigned long size)
{
	if (nva_start < va->va_start || nva_start + size > va->va_end)
		return NOTHING_FIT;
	if (va->va_start == nva_start)
		return va->va_end == nva_start + size ? FL_FIT_TYPE : LE_FIT_TYPE;
	return va->va_end == nva_start + size ? RE_FIT_TYPE : NE_FIT_TYPE;
}

int va_clip(struct vmap_area *va, unsigned long nva_start, unsigned long size)
{
	struct vmap_area *lva = nullptr;
	enum fit_type type = classify_va_fit_type(va, nva_start, size);

	switch (type) {
	case NOTHING_FIT:
		WARN_ON_ONCE(1);
		return -1;
	case FL_FIT_TYPE:
		unlink_va(va, &free_vmap_area_root, true);
		kmem_cache_free(vmap_area_cachep, va);
		return 0;
	case LE_FIT_TYPE:
		va->va_start += size;
		break;
	case RE_FIT_TYPE:
		va->va_end = nva_start;
		break;
	case NE_FIT_TYPE:
		lva = __atomic_exchange_n(this_cpu_ptr(&ne_fit_preload_node), nullptr, __ATOMIC_RELAXED);
		if (!lva) {
			lva = static_cast<struct vmap_area *>(kmem_cache_alloc(vmap_area_cachep, GFP_NOWAIT));
			if (!lva) {
				WARN_ON_ONCE(1);
				return -1;
			}
		}
		lva->va_start = va->va_start;
		lva->va_end = nva_start;
		va->va_start = nva_start + size;
		break;
	}

	free_vmap_area_rb_augment_cb_propagate(&va->rb_node, nullptr);
	if (lva)
		insert_vmap_area_augment(lva);
	return 0;
}

unsigned long __alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend)
{
	// A window exactly as large as the request cannot waste any space on
	// alignment, so it searches with the bare size.
	bool adjust = align > PAGE_SIZE && vend - vstart != size;
	struct vmap_area *va = find_vmap_lowest_match(size, align, vstart, adjust);

	if (!va)
		return vend;
	unsigned long nva_start = aligned_start(va, align, vstart);
	if (nva_start + size > vend)
		return vend;
	if (va_clip(va, nva_start, size))
		return vend;
	return nva_start;
}

struct vmap_area *pvm_find_va_enclose_addr(unsigned long addr)
{
	struct rb_node *n = free_vmap_area_root.rb_node;
	struct vmap_area *va = nullptr;

	while (n) {
		struct vmap_area *tmp = rb_entry(n, struct vmap_area, rb_node);
		if (tmp->va_start <= addr) {
			va = tmp;
			if (tmp->va_end >= addr)
				break;
			n = n->rb_right;
		} else {
			n = n->rb_left;
		}
	}
	return va;
}

// ---- Allocation ----

static void preload_this_cpu_lock(spinlock_t *lock, gfp_t gfp_mask)
{
	struct vmap_area *va = nullptr;

	if (!__atomic_load_n(this_cpu_ptr(&ne_fit_preload_node), __ATOMIC_RELAXED))
		va = static_cast<struct vmap_area *>(kmem_cache_alloc(vmap_area_cachep, gfp_mask));

	spin_lock(lock);
	struct vmap_area *expected = nullptr;
	if (va && !__atomic_compare_exchange_n(this_cpu_ptr(&ne_fit_preload_node), &expected, va, false,
					       __ATOMIC_RELAXED, __ATOMIC_RELAXED))
		kmem_cache_free(vmap_area_cachep, va);
}

void reclaim_and_purge_vmap_areas(void)
{
	mutex_lock(&vmap_purge_lock);
	purge_fragmented_blocks_allcpus();
	__purge_vmap_area_lazy(ULONG_MAX, 0);
	mutex_unlock(&vmap_purge_lock);
}

struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
				  unsigned long vend, int node, gfp_t gfp_mask)
{
	(void)node;
	BUG_ON(!size);
	BUG_ON(size & ~PAGE_MASK);
	BUG_ON(align & (align - 1));

	if (unlikely(!vmap_initialized))
		return static_cast<struct vmap_area *>(ERR_PTR(-EBUSY));

	gfp_mask &= VMAP_GFP_RECLAIM_MASK;
	auto *va = static_cast<struct vmap_area *>(kmem_cache_alloc(vmap_area_cachep, gfp_mask));
	if (unlikely(!va))
		return static_cast<struct vmap_area *>(ERR_PTR(-ENOMEM));

	bool purged = false;
	for (;;) {
		preload_this_cpu_lock(&free_vmap_area_lock, gfp_mask);
		unsigned long addr = __alloc_vmap_area(size, align, vstart, vend);
		spin_unlock(&free_vmap_area_lock);

		if (addr != vend) {
			va->va_start = addr;
			va->va_end = addr + size;
			va->vm = nullptr;
			spin_lock(&vmap_area_lock);
			insert_vmap_area(va);
			spin_unlock(&vmap_area_lock);
			BUG_ON(!IS_ALIGNED(va->va_start, align));
			BUG_ON(va->va_start < vstart);
			BUG_ON(va->va_end > vend);
			return va;
		}

		if (!purged) {
			reclaim_and_purge_vmap_areas();
			purged = true;
			continue;
		}
		unsigned long freed = 0;
		blocking_notifier_call_chain(&vmap_notify_list, 0, &freed);
		if (freed > 0) {
			purged = false;
			continue;
		}
		break;
	}

	if (!(gfp_mask & __GFP_NOWARN))
		pr_warn("vmap allocation for size %lu failed: use vmalloc=<size> to increase size\n", size);
	kmem_cache_free(vmap_area_cachep, va);
	return static_cast<struct vmap_area *>(ERR_PTR(-EBUSY));
}

int register_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&vmap_notify_list, nb);
}

int unregister_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&vmap_notify_list, nb);
}

// ---- Lazy freeing ----

bool __purge_vmap_area_lazy(unsigned long start, unsigned long end)
{
	LIST_HEAD(local);

	spin_lock(&purge_vmap_area_lock);
	purge_vmap_area_root = RB_ROOT;
	list_splice_init(&purge_vmap_area_list, &local);
	spin_unlock(&purge_vmap_area_lock);

	if (list_empty(&local))
		return false;

	start = min(start, list_first_entry(&local, struct vmap_area, list)->va_start);
	end = max(end, list_last_entry(&local, struct vmap_area, list)->va_end);
	flush_tlb_kernel_range(start, end);

	spin_lock(&free_vmap_area_lock);
	struct vmap_area *va, *n;
	list_for_each_entry_safe(va, n, &local, list) {
		long nr = (long)(va_size(va) >> PAGE_SHIFT);

		list_del(&va->list);
		RB_CLEAR_NODE(&va->rb_node);
		if (!merge_or_add_vmap_area_augment(va))
			continue;
		atomic_long_sub(nr, &vmap_lazy_nr);
	}
	spin_unlock(&free_vmap_area_lock);
	return true;
}

static void drain_vmap_area_work(struct work_struct *work)
{
	(void)work;
	bool purged;

	// An area dropped by a merge would keep the count high forever: stop
	// when a pass found nothing to purge.
	do {
		mutex_lock(&vmap_purge_lock);
		purged = __purge_vmap_area_lazy(ULONG_MAX, 0);
		mutex_unlock(&vmap_purge_lock);
	} while (purged && (unsigned long)atomic_long_read(&vmap_lazy_nr) > lazy_max_pages());
}

void free_vmap_area_noflush(struct vmap_area *va)
{
	spin_lock(&vmap_area_lock);
	unlink_va(va, &vmap_area_root, false);
	spin_unlock(&vmap_area_lock);

	unsigned long nr_lazy = (unsigned long)atomic_long_add_return((long)(va_size(va) >> PAGE_SHIFT), &vmap_lazy_nr);

	va->subtree_max_size = 0;
	spin_lock(&purge_vmap_area_lock);
	merge_or_add_vmap_area(va, &purge_vmap_area_root, &purge_vmap_area_list, false);
	spin_unlock(&purge_vmap_area_lock);

	if (unlikely(nr_lazy > lazy_max_pages()))
		queue_work(system_unbound_wq, &drain_vmap_work);
}

// ---- Lookup ----

struct vmap_area *find_vmap_area(unsigned long addr)
{
	spin_lock(&vmap_area_lock);
	struct vmap_area *va = __find_vmap_area(addr);
	spin_unlock(&vmap_area_lock);
	return va;
}

struct vm_struct *find_vm_area(const void *addr)
{
	struct vmap_area *va = find_vmap_area((unsigned long)addr);
	return va ? va->vm : nullptr;
}

struct vm_struct *remove_vm_area(const void *addr)
{
	spin_lock(&vmap_area_lock);
	struct vmap_area *va = __find_vmap_area((unsigned long)addr);
	if (!va || !va->vm) {
		spin_unlock(&vmap_area_lock);
		return nullptr;
	}
	struct vm_struct *vm = va->vm;
	va->vm = nullptr;
	spin_unlock(&vmap_area_lock);

	__vunmap_range_noflush(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
	return vm;
}

unsigned long vmalloc_nr_pages(void)
{
	return (unsigned long)atomic_long_read(&nr_vmalloc_pages);
}

// ---- Start-up ----

static void vmap_init_free_space(void)
{
	unsigned long cursor = 1;
	struct vmap_area *busy;

	list_for_each_entry(busy, &vmap_area_list, list) {
		if (busy->va_start != cursor) {
			auto *free = static_cast<struct vmap_area *>(kmem_cache_alloc(vmap_area_cachep, GFP_NOWAIT));
			if (WARN_ON_ONCE(!free))
				return;
			free->va_start = cursor;
			free->va_end = busy->va_start;
			insert_vmap_area_augment(free);
		}
		cursor = busy->va_end;
	}
	if (cursor != ULONG_MAX) {
		auto *free = static_cast<struct vmap_area *>(kmem_cache_alloc(vmap_area_cachep, GFP_NOWAIT));
		if (WARN_ON_ONCE(!free))
			return;
		free->va_start = cursor;
		free->va_end = ULONG_MAX;
		insert_vmap_area_augment(free);
	}
}

void vmalloc_init(void)
{
	vmap_area_cachep = kmem_cache_create("vmap_area", sizeof(struct vmap_area), 8, SLAB_PANIC, nullptr);

	vmap_blocks_init_cpus();
	vfree_deferred_init_cpus();

	for (struct vm_struct *tmp = vmlist; tmp; tmp = tmp->next) {
		auto *va = static_cast<struct vmap_area *>(kmem_cache_alloc(vmap_area_cachep, GFP_NOWAIT | __GFP_ZERO));
		if (WARN_ON_ONCE(!va))
			continue;
		va->va_start = (unsigned long)tmp->addr;
		va->va_end = va->va_start + tmp->size;
		va->vm = tmp;
		insert_vmap_area(va);
	}
	vmap_init_free_space();
	vmap_initialized = true;
}

void vm_area_register_early(struct vm_struct *vm, size_t align)
{
	BUG_ON(vmap_initialized);

	unsigned long addr = ALIGN(VMALLOC_START, align);
	struct vm_struct *cur, **p;

	for (p = &vmlist; (cur = *p) != nullptr; p = &cur->next) {
		if ((unsigned long)cur->addr - addr >= vm->size && (unsigned long)cur->addr >= addr)
			break;
		addr = ALIGN((unsigned long)cur->addr + cur->size, align);
	}
	BUG_ON(addr > VMALLOC_END - vm->size);
	vm->addr = (void *)addr;
	vm->next = *p;
	*p = vm;
}
