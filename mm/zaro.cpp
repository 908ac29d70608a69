// ZARO, the slab allocator: new slabs, the per-CPU fast paths, the slow
// path with per-CPU partial chains, the node lists, bulk operations,
// flushing, shrinking and the bootstrap.
//
// Locking: the per-CPU "local lock" is local interrupt disabling; under
// it a CPU changes its own slab, freelist and partial chain. Node lists
// are guarded by the node's list_lock, always taken with interrupts saved
// and disabled. A slab's (freelist, counters) change only through
// cmpxchg_double_slab. Order: local lock, list_lock, slab bit lock.
#include <orvek/bug.h>
#include <orvek/cpuhotplug.h>
#include <orvek/container_of.h>
#include <orvek/cpumask.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/kernel.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/smp.h>
#include <orvek/stackdump.h>
#include <orvek/string.h>
#include <orvek/vmstat.h>
#include <orvek/vsprintf.h>
#include <orvek/workqueue.h>

#include <arch/processor.h>

#include "slab.h"

// Whether the processor has cmpxchg16b; without it the per-CPU pair is
// swapped with interrupts off and slabs use their bit lock.
static bool system_has_cmpxchg_double;

static bool cpu_has_cx16(void)
{
	unsigned int eax = 1, ebx, ecx = 0, edx;

	asm volatile("cpuid" : "+a"(eax), "=b"(ebx), "+c"(ecx), "=d"(edx));
	return ecx & (1U << 13);
}

static __always_inline bool cmpxchg16b(void *ptr, unsigned long o1, unsigned long o2, unsigned long n1,
				       unsigned long n2)
{
	bool ret;

	asm volatile("lock cmpxchg16b %[p]"
		     : "=@ccz"(ret), [p] "+m"(*(unsigned __int128 *)ptr), "+a"(o1), "+d"(o2)
		     : "b"(n1), "c"(n2)
		     : "memory");
	return ret;
}

static inline unsigned long next_tid(unsigned long tid)
{
	return tid + TID_STEP;
}

static inline unsigned int init_tid(int cpu)
{
	return (unsigned int)cpu;
}

// The per-CPU (freelist, tid) swap. The structure's address may belong to
// a CPU the task has left; the tid names the CPU and changes with every
// operation there, so a stale swap cannot succeed.
static __always_inline bool this_cpu_cmpxchg_double(struct kmem_cache_cpu *c, void *o1, unsigned long t1, void *n1,
						    unsigned long t2)
{
	if (likely(system_has_cmpxchg_double))
		return cmpxchg16b(&c->freelist, (unsigned long)o1, t1, (unsigned long)n1, t2);

	unsigned long flags;
	bool ok = false;

	local_irq_save(flags);
	// Only the CPU that tid names may change the pair.
	if ((t1 & (TID_STEP - 1)) == raw_smp_processor_id() && c->freelist == o1 && c->tid == t1) {
		c->freelist = n1;
		c->tid = t2;
		ok = true;
	}
	local_irq_restore(flags);
	return ok;
}

// ---- slab bit lock and the (freelist, counters) update ----

static __always_inline void slab_lock(struct slab *slab)
{
	while (test_and_set_bit_lock(SLAB_PG_LOCKED, &slab->__page_flags))
		cpu_relax();
}

static __always_inline void slab_unlock(struct slab *slab)
{
	clear_bit_unlock(SLAB_PG_LOCKED, &slab->__page_flags);
}

static __always_inline bool slab_update_freelist_locked(struct slab *slab, void *freelist_old, unsigned long counters_old,
							void *freelist_new, unsigned long counters_new)
{
	bool ok = false;

	slab_lock(slab);
	if (slab->freelist == freelist_old && slab->counters == counters_old) {
		slab->freelist = freelist_new;
		slab->counters = counters_new;
		ok = true;
	}
	slab_unlock(slab);
	return ok;
}

// Interrupts must be off (a list_lock is held).
static bool __cmpxchg_double_slab(struct kmem_cache *s, struct slab *slab, void *freelist_old,
				  unsigned long counters_old, void *freelist_new, unsigned long counters_new)
{
	if (s->flags & SLAB_CMPXCHG_DOUBLE) {
		if (cmpxchg16b(&slab->freelist, (unsigned long)freelist_old, counters_old, (unsigned long)freelist_new,
			       counters_new))
			return true;
	} else if (slab_update_freelist_locked(slab, freelist_old, counters_old, freelist_new, counters_new)) {
		return true;
	}
	cpu_relax();
	return false;
}

extern "C" bool cmpxchg_double_slab(struct kmem_cache *s, struct slab *slab, void *freelist_old,
				    unsigned long counters_old, void *freelist_new, unsigned long counters_new)
{
	if (s->flags & SLAB_CMPXCHG_DOUBLE) {
		if (cmpxchg16b(&slab->freelist, (unsigned long)freelist_old, counters_old, (unsigned long)freelist_new,
			       counters_new))
			return true;
	} else {
		unsigned long flags;
		bool ok;

		local_irq_save(flags);
		ok = slab_update_freelist_locked(slab, freelist_old, counters_old, freelist_new, counters_new);
		local_irq_restore(flags);
		if (ok)
			return true;
	}
	cpu_relax();
	return false;
}

// ---- node counters ----

static inline void inc_slabs_node(struct kmem_cache *s, int node, int objects)
{
	struct kmem_cache_node *n = get_node(s, node);

	atomic_long_inc(&n->nr_slabs);
	atomic_long_add(objects, &n->total_objects);
}

static inline void dec_slabs_node(struct kmem_cache *s, int node, int objects)
{
	struct kmem_cache_node *n = get_node(s, node);

	atomic_long_dec(&n->nr_slabs);
	atomic_long_sub(objects, &n->total_objects);
}

// list_lock held.
static inline void add_partial(struct kmem_cache_node *n, struct slab *slab, bool tail)
{
	n->nr_partial++;
	if (tail)
		list_add_tail(&slab->slab_list, &n->partial);
	else
		list_add(&slab->slab_list, &n->partial);
}

static inline void remove_partial(struct kmem_cache_node *n, struct slab *slab)
{
	list_del(&slab->slab_list);
	n->nr_partial--;
}

static void add_full(struct kmem_cache *s, struct kmem_cache_node *n, struct slab *slab)
{
	if (!(s->flags & SLAB_STORE_USER))
		return;
	list_add(&slab->slab_list, &n->full);
}

static void remove_full(struct kmem_cache *s, struct kmem_cache_node *n, struct slab *slab)
{
	(void)n;
	if (!(s->flags & SLAB_STORE_USER))
		return;
	list_del(&slab->slab_list);
}

// ---- new slabs ----

static inline enum node_stat_item cache_vmstat_idx(const struct kmem_cache *s)
{
	return (s->flags & SLAB_RECLAIM_ACCOUNT) ? NR_SLAB_RECLAIMABLE_B : NR_SLAB_UNRECLAIMABLE_B;
}

static void account_slab(struct slab *slab, unsigned int order, struct kmem_cache *s, long sign)
{
	unsigned long flags;

	local_irq_save(flags);
	mod_node_page_state(page_pgdat(slab_page(slab)), cache_vmstat_idx(s), sign * (long)(PAGE_SIZE << order));
	local_irq_restore(flags);
}

static void *setup_object(struct kmem_cache *s, void *object)
{
	setup_object_debug(s, object);
	if (unlikely(s->ctor))
		s->ctor(object);
	return object;
}

static struct slab *alloc_slab_page(gfp_t flags, int node, struct kmem_cache_order_objects oo)
{
	(void)node; // one memory node: every request is served from it
	struct page *page = alloc_pages(flags, oo_order(oo));

	if (!page)
		return nullptr;
	struct slab *slab = page_slab(page);
	__set_bit(PG_slab, &slab->__page_flags);
	// The reserve mark lives in the list link the slab view reuses.
	if (page_is_pfmemalloc(page))
		__set_bit(SLAB_PG_PFMEMALLOC, &slab->__page_flags);
	return slab;
}

// Threads the objects of a new slab in the order of the cache's random
// table, starting at a random entry. Entries beyond a fallback-order slab
// are skipped.
static bool shuffle_freelist(struct kmem_cache *s, struct slab *slab)
{
	unsigned int freelist_count = oo_objects(s->oo);
	unsigned int objects = slab->objects;

	if (objects < 2 || !s->random_seq)
		return false;

	char *start = (char *)slab_address(slab) + s->red_left_pad;
	unsigned long limit = (unsigned long)objects * s->size;
	u32 r = 0;

	get_random_bytes(&r, sizeof(r));
	unsigned int pos = r % freelist_count;
	auto next = [&]() {
		unsigned long idx;
		do {
			idx = s->random_seq[pos];
			if (++pos >= freelist_count)
				pos = 0;
		} while (idx >= limit);
		return (void *)(start + idx);
	};

	void *cur = setup_object(s, next());
	slab->freelist = cur;
	for (unsigned int i = 1; i < objects; i++) {
		void *nxt = setup_object(s, next());
		set_freepointer(s, cur, nxt);
		cur = nxt;
	}
	set_freepointer(s, cur, nullptr);
	return true;
}

static struct slab *allocate_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	struct kmem_cache_order_objects oo = s->oo;
	struct slab *slab;
	gfp_t alloc_gfp;

	flags = (flags & gfp_allowed_mask) | s->allocflags;
	alloc_gfp = (flags | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_NOFAIL;
	if ((alloc_gfp & __GFP_DIRECT_RECLAIM) && oo_order(oo) > oo_order(s->min))
		alloc_gfp = (alloc_gfp | __GFP_NOMEMALLOC) & ~__GFP_RECLAIM;

	slab = alloc_slab_page(alloc_gfp, node, oo);
	if (unlikely(!slab)) {
		oo = s->min;
		slab = alloc_slab_page(flags, node, oo);
		if (unlikely(!slab))
			return nullptr;
	}

	slab->objects = oo_objects(oo);
	slab->inuse = 0;
	slab->frozen = 0;
	account_slab(slab, oo_order(oo), s, 1);
	slab->slab_cache = s;

	char *start = (char *)slab_address(slab);
	if (zaro_debug_enabled && (s->flags & SLAB_POISON))
		memset(start, POISON_PAD_BYTE, slab_size(slab));

	if (!shuffle_freelist(s, slab)) {
		char *p = start + s->red_left_pad;

		slab->freelist = setup_object(s, p);
		for (unsigned int idx = 1; idx < slab->objects; idx++) {
			char *next = (char *)setup_object(s, p + s->size);
			set_freepointer(s, p, next);
			p = next;
		}
		set_freepointer(s, p, nullptr);
	}
	return slab;
}

gfp_t kmalloc_fix_flags(gfp_t flags)
{
	gfp_t invalid_mask = flags & 0xF8000006U;

	flags &= ~invalid_mask;
	pr_warn("Unexpected gfp: %#x (%pGg). Fixing up to gfp: %#x (%pGg). Fix your code!\n", invalid_mask,
		&invalid_mask, flags, &flags);
	dump_stack();
	return flags;
}

static struct slab *new_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	if (unlikely(flags & 0xF8000006U))
		flags = kmalloc_fix_flags(flags);
	WARN_ON_ONCE(s->ctor && (flags & __GFP_ZERO));
	return allocate_slab(s, flags & 0x3BEEE0U, node);
}

static void __free_slab(struct kmem_cache *s, struct slab *slab)
{
	unsigned int order = slab_order(slab);

	if (kmem_cache_debug_flags(s, SLAB_SANITY_CHECKS)) {
		void *p;

		slab_pad_check(s, slab);
		for (p = (char *)slab_address(slab) + s->red_left_pad; p < (char *)slab_address(slab) + slab->objects * s->size;
		     p = (char *)p + s->size)
			check_object(s, slab, p, REDZONE_FREE_BYTE);
	}
	__clear_bit(SLAB_PG_PFMEMALLOC, &slab->__page_flags);
	__clear_bit(PG_slab, &slab->__page_flags);
	clear_page_pfmemalloc(slab_page(slab));
	slab->slab_cache = nullptr;
	slab->freelist = nullptr;
	slab->counters = 0;
	account_slab(slab, order, s, -1);
	__free_pages(slab_page(slab), order);
}

static void rcu_free_slab(struct rcu_head *h)
{
	struct slab *slab = container_of(h, struct slab, callback_head);

	__free_slab(slab->slab_cache, slab);
}

static void free_slab(struct kmem_cache *s, struct slab *slab)
{
	if (unlikely(s->flags & SLAB_DESTROY_BY_RCU))
		call_rcu(&slab->callback_head, rcu_free_slab);
	else
		__free_slab(s, slab);
}

static void discard_slab(struct kmem_cache *s, struct slab *slab)
{
	dec_slabs_node(s, slab_nid(slab), slab->objects);
	free_slab(s, slab);
}

// ---- taking objects and slabs off the node lists ----

struct partial_context {
	struct slab **slab;
	gfp_t flags;
	unsigned int orig_size;
};

static inline bool pfmemalloc_match(struct slab *slab, gfp_t gfpflags)
{
	if (unlikely(slab_test_pfmemalloc(slab)))
		return gfp_pfmemalloc_allowed(gfpflags);
	return true;
}

static inline bool node_match(struct slab *slab, int node)
{
	return node == NUMA_NO_NODE || slab_nid(slab) == node;
}

// Debug caches hand out one object at a time under the node lock.
static void *alloc_single_from_partial(struct kmem_cache *s, struct kmem_cache_node *n, struct slab *slab,
				       int orig_size)
{
	void *object = slab->freelist;

	slab->freelist = get_freepointer(s, object);
	slab->inuse++;
	if (!alloc_debug_processing(s, slab, object, orig_size)) {
		remove_partial(n, slab);
		return nullptr;
	}
	if (slab->inuse == slab->objects) {
		remove_partial(n, slab);
		add_full(s, n, slab);
	}
	return object;
}

static void *alloc_single_from_new_slab(struct kmem_cache *s, struct slab *slab, int orig_size)
{
	int nid = slab_nid(slab);
	struct kmem_cache_node *n = get_node(s, nid);
	unsigned long flags;
	void *object = slab->freelist;

	slab->freelist = get_freepointer(s, object);
	slab->inuse = 1;
	if (!alloc_debug_processing(s, slab, object, orig_size))
		// The slab is dropped from consideration and not counted.
		return nullptr;

	spin_lock_irqsave(&n->list_lock, flags);
	if (slab->inuse == slab->objects)
		add_full(s, n, slab);
	else
		add_partial(n, slab, false);
	inc_slabs_node(s, nid, slab->objects);
	spin_unlock_irqrestore(&n->list_lock, flags);
	return object;
}

// list_lock held. Freezes the slab; the first slab gives up its whole
// freelist.
static inline void *acquire_slab(struct kmem_cache *s, struct kmem_cache_node *n, struct slab *slab, int mode)
{
	void *freelist;
	unsigned long counters;
	struct slab nw;

	freelist = slab->freelist;
	counters = slab->counters;
	nw.counters = counters;
	if (mode) {
		nw.inuse = slab->objects;
		nw.freelist = nullptr;
	} else {
		nw.freelist = freelist;
	}
	VM_BUG_ON(nw.frozen);
	nw.frozen = 1;
	if (!__cmpxchg_double_slab(s, slab, freelist, counters, nw.freelist, nw.counters))
		return nullptr;
	remove_partial(n, slab);
	WARN_ON(!freelist);
	return freelist;
}

extern "C" void put_cpu_partial(struct kmem_cache *s, struct slab *slab, int drain);
static void __unfreeze_partials(struct kmem_cache *s, struct slab *partial_slab);

static void *get_partial_node(struct kmem_cache *s, struct kmem_cache_node *n, struct partial_context *pc)
{
	struct slab *slab, *slab2;
	void *object = nullptr;
	unsigned long flags;
	unsigned int partial_slabs = 0;

	if (!n || !n->nr_partial)
		return nullptr;

	spin_lock_irqsave(&n->list_lock, flags);
	list_for_each_entry_safe(slab, slab2, &n->partial, slab_list)
	{
		void *t;

		if (!pfmemalloc_match(slab, pc->flags))
			continue;

		if (kmem_cache_debug(s)) {
			object = alloc_single_from_partial(s, n, slab, (int)pc->orig_size);
			if (object)
				break;
			continue;
		}

		t = acquire_slab(s, n, slab, object == nullptr);
		if (!t)
			break;

		if (!object) {
			*pc->slab = slab;
			object = t;
		} else {
			put_cpu_partial(s, slab, 0);
			partial_slabs++;
		}
		if (!kmem_cache_has_cpu_partial(s) || partial_slabs > s->cpu_partial_slabs / 2)
			break;
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	return object;
}

static void *get_partial(struct kmem_cache *s, int node, struct partial_context *pc)
{
	int searchnode = node;

	// Node 0 stands for the CPU's nearest memory node, and no other
	// node's partial list is tried, until CPUs carry their node
	// (temporary: replaced by numa_mem_id and the remote-node search).
	if (node == NUMA_NO_NODE)
		searchnode = 0;
	return get_partial_node(s, get_node(s, searchnode), pc);
}

// ---- deactivation and unfreezing ----

enum slab_modes { M_NONE, M_PARTIAL, M_FULL, M_FREE, M_FULL_NOLIST };

static void deactivate_slab(struct kmem_cache *s, struct slab *slab, void *freelist)
{
	struct kmem_cache_node *n = get_node(s, slab_nid(slab));
	int free_delta = 0;
	enum slab_modes mode;
	void *nextfree, *freelist_iter, *freelist_tail;
	bool tail = READ_ONCE(slab->freelist) != nullptr;
	unsigned long flags = 0;
	struct slab nw, old;

	freelist_tail = nullptr;
	freelist_iter = freelist;
	while (freelist_iter) {
		nextfree = get_freepointer(s, freelist_iter);
		freelist_tail = freelist_iter;
		free_delta++;
		freelist_iter = nextfree;
	}

redo:
	old.freelist = READ_ONCE(slab->freelist);
	old.counters = READ_ONCE(slab->counters);
	VM_BUG_ON(!old.frozen);

	nw.counters = old.counters;
	if (freelist_tail) {
		nw.inuse = old.inuse - free_delta;
		set_freepointer(s, freelist_tail, old.freelist);
		nw.freelist = freelist;
	} else {
		nw.freelist = old.freelist;
	}
	nw.frozen = 0;

	if (!nw.inuse && n->nr_partial >= s->min_partial) {
		mode = M_FREE;
	} else if (nw.freelist) {
		mode = M_PARTIAL;
		spin_lock_irqsave(&n->list_lock, flags);
	} else {
		mode = M_FULL_NOLIST;
	}

	if (!cmpxchg_double_slab(s, slab, old.freelist, old.counters, nw.freelist, nw.counters)) {
		if (mode == M_PARTIAL)
			spin_unlock_irqrestore(&n->list_lock, flags);
		goto redo;
	}

	if (mode == M_PARTIAL) {
		add_partial(n, slab, tail);
		spin_unlock_irqrestore(&n->list_lock, flags);
	} else if (mode == M_FREE) {
		discard_slab(s, slab);
	}
}

static void __unfreeze_partials(struct kmem_cache *s, struct slab *partial_slab)
{
	struct kmem_cache_node *n = nullptr, *n2 = nullptr;
	struct slab *slab, *slab_to_discard = nullptr;
	unsigned long flags = 0;

	while (partial_slab) {
		struct slab nw, old;

		slab = partial_slab;
		partial_slab = slab->next;

		n2 = get_node(s, slab_nid(slab));
		if (n != n2) {
			if (n)
				spin_unlock_irqrestore(&n->list_lock, flags);
			n = n2;
			spin_lock_irqsave(&n->list_lock, flags);
		}

		do {
			old.freelist = slab->freelist;
			old.counters = slab->counters;
			VM_BUG_ON(!old.frozen);
			nw.counters = old.counters;
			nw.freelist = old.freelist;
			nw.frozen = 0;
		} while (!__cmpxchg_double_slab(s, slab, old.freelist, old.counters, nw.freelist, nw.counters));

		if (unlikely(!nw.inuse && n->nr_partial >= s->min_partial)) {
			slab->next = slab_to_discard;
			slab_to_discard = slab;
		} else {
			add_partial(n, slab, true);
		}
	}
	if (n)
		spin_unlock_irqrestore(&n->list_lock, flags);

	while (slab_to_discard) {
		slab = slab_to_discard;
		slab_to_discard = slab_to_discard->next;
		discard_slab(s, slab);
	}
}

static void unfreeze_partials_cpu(struct kmem_cache *s, struct kmem_cache_cpu *c)
{
	struct slab *partial_slab = c->partial;

	c->partial = nullptr;
	if (partial_slab)
		__unfreeze_partials(s, partial_slab);
}

extern "C" void put_cpu_partial(struct kmem_cache *s, struct slab *slab, int drain)
{
	struct slab *oldslab, *slab_to_unfreeze = nullptr;
	unsigned long flags;
	int slabs = 0;

	local_irq_save(flags);
	oldslab = this_cpu_read(s->cpu_slab->partial);
	if (oldslab) {
		if (drain && oldslab->slabs >= (int)s->cpu_partial_slabs) {
			slab_to_unfreeze = oldslab;
			oldslab = nullptr;
		} else {
			slabs = oldslab->slabs;
		}
	}
	slabs++;
	slab->slabs = slabs;
	slab->next = oldslab;
	this_cpu_write(s->cpu_slab->partial, slab);
	local_irq_restore(flags);

	if (slab_to_unfreeze)
		__unfreeze_partials(s, slab_to_unfreeze);
}

// ---- flushing ----

static inline void flush_slab(struct kmem_cache *s, struct kmem_cache_cpu *c)
{
	unsigned long flags;
	struct slab *slab;
	void *freelist;

	local_irq_save(flags);
	slab = c->slab;
	freelist = c->freelist;
	c->slab = nullptr;
	c->freelist = nullptr;
	c->tid = next_tid(c->tid);
	local_irq_restore(flags);

	if (slab)
		deactivate_slab(s, slab, freelist);
}

static void __flush_cpu_slab(struct kmem_cache *s, int cpu)
{
	struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);
	void *freelist = c->freelist;
	struct slab *slab = c->slab;

	c->slab = nullptr;
	c->freelist = nullptr;
	c->tid = next_tid(c->tid);
	if (slab)
		deactivate_slab(s, slab, freelist);
	unfreeze_partials_cpu(s, c);
}

static bool has_cpu_slab(int cpu, struct kmem_cache *s)
{
	struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);

	return c->slab || READ_ONCE(c->partial);
}

// Flushes the running CPU's slab and partial chain of s.
static void flush_this_cpu_slab(struct kmem_cache *s)
{
	struct kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	unsigned long flags;

	flush_slab(s, c);
	local_irq_save(flags);
	struct slab *partial = c->partial;
	c->partial = nullptr;
	local_irq_restore(flags);
	if (partial)
		__unfreeze_partials(s, partial);
}

// One flush item per CPU; flush_lock serialises their use.
struct zaro_flush_work {
	struct work_struct work;
	struct kmem_cache *s;
	bool skip;
};

static struct workqueue_struct *flushwq;
static struct zaro_flush_work *flush_works; // nr_cpu_ids items
static DEFINE_MUTEX(flush_lock);

static void flush_cpu_slab(struct work_struct *w)
{
	struct zaro_flush_work *sfw = container_of(w, struct zaro_flush_work, work);

	// Runs on the CPU it was queued for, so the state is this CPU's.
	flush_this_cpu_slab(sfw->s);
}

// Flushes every CPU's slab and partial chain of s; the caller holds the
// CPU hot-plug read lock, so the online set stays as it is. Each CPU
// flushes its own state from a work item: only it changes that state
// without locks. While a single CPU is online no other CPU runs
// allocator code and the states are flushed from here; so they are
// before "zaro_flushwq" exists (made before the secondary CPUs start;
// its failure is warned about at boot).
void flush_all_cpus_locked(struct kmem_cache *s)
{
	unsigned int cpu;

	if (!flushwq || num_online_cpus() == 1) {
		unsigned int self = get_cpu();

		for_each_possible_cpu(cpu)
		{
			if (!has_cpu_slab((int)cpu, s))
				continue;
			if (cpu == self)
				flush_this_cpu_slab(s);
			else
				__flush_cpu_slab(s, (int)cpu);
		}
		put_cpu();
		return;
	}

	mutex_lock(&flush_lock);
	for_each_online_cpu(cpu)
	{
		struct zaro_flush_work *sfw = &flush_works[cpu];

		if (!has_cpu_slab((int)cpu, s)) {
			sfw->skip = true;
			continue;
		}
		INIT_WORK(&sfw->work, flush_cpu_slab);
		sfw->skip = false;
		sfw->s = s;
		queue_work_on((int)cpu, flushwq, &sfw->work);
	}
	for_each_online_cpu(cpu)
	{
		struct zaro_flush_work *sfw = &flush_works[cpu];

		if (!sfw->skip)
			flush_work(&sfw->work);
	}
	mutex_unlock(&flush_lock);
}

int zaro_cpu_dead(unsigned int cpu)
{
	struct kmem_cache *s;

	mutex_lock(&slab_mutex);
	list_for_each_entry(s, &slab_caches, list)
		__flush_cpu_slab(s, (int)cpu);
	mutex_unlock(&slab_mutex);
	return 0;
}

// ---- the slow allocation path ----

// Takes the slab's own freelist for the CPU; a slab without free objects
// is unfrozen (it is full and goes on no list). Local lock held.
static inline void *get_freelist(struct kmem_cache *s, struct slab *slab)
{
	struct slab nw;
	unsigned long counters;
	void *freelist;

	do {
		freelist = slab->freelist;
		counters = slab->counters;
		nw.counters = counters;
		VM_BUG_ON(!nw.frozen);
		nw.inuse = slab->objects;
		nw.frozen = freelist != nullptr;
	} while (!__cmpxchg_double_slab(s, slab, freelist, counters, nullptr, nw.counters));
	return freelist;
}

static void *___slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr,
			   struct kmem_cache_cpu *c, unsigned int orig_size)
{
	void *freelist;
	struct slab *slab;
	unsigned long flags;
	struct partial_context pc;

reread_slab:
	slab = READ_ONCE(c->slab);
	if (!slab) {
		if (node != NUMA_NO_NODE && (node < 0 || node >= (int)slab_nr_node_ids))
			node = NUMA_NO_NODE;
		goto new_slab;
	}
redo:
	if (unlikely(!node_match(slab, node))) {
		if (node < 0 || node >= (int)slab_nr_node_ids) {
			node = NUMA_NO_NODE;
		} else {
			goto deactivate_slab;
		}
	}
	if (unlikely(!pfmemalloc_match(slab, gfpflags)))
		goto deactivate_slab;

	local_irq_save(flags);
	if (unlikely(slab != c->slab)) {
		local_irq_restore(flags);
		goto reread_slab;
	}
	freelist = c->freelist;
	if (freelist)
		goto load_freelist;

	freelist = get_freelist(s, slab);
	if (!freelist) {
		c->slab = nullptr;
		c->tid = next_tid(c->tid);
		local_irq_restore(flags);
		goto new_slab;
	}

load_freelist:
	// Local lock held: c->slab is frozen and the freelist is ours.
	VM_BUG_ON(!c->slab->frozen);
	c->freelist = get_freepointer(s, freelist);
	c->tid = next_tid(c->tid);
	local_irq_restore(flags);
	return freelist;

deactivate_slab:
	local_irq_save(flags);
	if (slab != c->slab) {
		local_irq_restore(flags);
		goto reread_slab;
	}
	freelist = c->freelist;
	c->slab = nullptr;
	c->freelist = nullptr;
	c->tid = next_tid(c->tid);
	local_irq_restore(flags);
	deactivate_slab(s, slab, freelist);

new_slab:
	if (c->partial) {
		local_irq_save(flags);
		if (unlikely(c->slab)) {
			local_irq_restore(flags);
			goto reread_slab;
		}
		if (unlikely(!c->partial)) {
			local_irq_restore(flags);
			goto new_objects;
		}
		slab = c->slab = c->partial;
		c->partial = slab->next;
		local_irq_restore(flags);
		goto redo;
	}

new_objects:
	pc.flags = gfpflags;
	pc.slab = &slab;
	pc.orig_size = orig_size;
	freelist = get_partial(s, node, &pc);
	if (freelist)
		goto check_new_slab;

	preempt_enable_no_resched();
	slab = new_slab(s, gfpflags, node);
	preempt_disable();
	c = this_cpu_ptr(s->cpu_slab);

	if (unlikely(!slab)) {
		slab_out_of_memory(s, gfpflags, node);
		return nullptr;
	}

	if (kmem_cache_debug(s)) {
		freelist = alloc_single_from_new_slab(s, slab, (int)orig_size);
		if (unlikely(!freelist))
			goto new_objects;
		if (s->flags & SLAB_STORE_USER)
			set_track(s, freelist, TRACK_ALLOC, addr, gfpflags);
		return freelist;
	}

	// A new slab is frozen for this CPU at once.
	freelist = slab->freelist;
	slab->freelist = nullptr;
	slab->inuse = slab->objects;
	slab->frozen = 1;
	inc_slabs_node(s, slab_nid(slab), slab->objects);

check_new_slab:
	if (kmem_cache_debug(s)) {
		if (s->flags & SLAB_STORE_USER)
			set_track(s, freelist, TRACK_ALLOC, addr, gfpflags);
		return freelist;
	}

	if (unlikely(!pfmemalloc_match(slab, gfpflags))) {
		deactivate_slab(s, slab, get_freepointer(s, freelist));
		return freelist;
	}

retry_load_slab:
	local_irq_save(flags);
	if (unlikely(c->slab)) {
		void *flush_freelist = c->freelist;
		struct slab *flush_slab = c->slab;

		c->slab = nullptr;
		c->freelist = nullptr;
		c->tid = next_tid(c->tid);
		local_irq_restore(flags);
		deactivate_slab(s, flush_slab, flush_freelist);
		goto retry_load_slab;
	}
	c->slab = slab;
	goto load_freelist;
}

static void *__slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr, unsigned int orig_size)
{
	void *p;

	preempt_disable();
	p = ___slab_alloc(s, gfpflags, node, addr, this_cpu_ptr(s->cpu_slab), orig_size);
	preempt_enable();
	return p;
}

// ---- allocation entry points ----

static inline bool slab_want_init_on_alloc(gfp_t flags, struct kmem_cache *c)
{
	if (slab_init_on_alloc) {
		if (c->ctor)
			return false;
		if (c->flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON))
			return flags & __GFP_ZERO;
		return true;
	}
	return flags & __GFP_ZERO;
}

static inline bool slab_want_init_on_free(struct kmem_cache *c)
{
	return slab_init_on_free && !(c->ctor || (c->flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON)));
}

static inline void maybe_wipe_obj_freeptr(struct kmem_cache *s, void *obj)
{
	if (unlikely(slab_want_init_on_free(s)) && obj)
		memset((char *)obj + s->offset, 0, sizeof(void *));
}

static __always_inline void *slab_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr,
					     size_t orig_size)
{
	void *object;
	struct kmem_cache_cpu *c;
	struct slab *slab;
	unsigned long tid;

	gfpflags &= gfp_allowed_mask;
	if (unlikely(should_failslab(s, gfpflags)))
		return nullptr;

redo:
	c = raw_cpu_ptr(s->cpu_slab);
	tid = READ_ONCE(c->tid);
	barrier();
	object = READ_ONCE(c->freelist);
	slab = READ_ONCE(c->slab);

	if (unlikely(!object || !slab || !node_match(slab, node))) {
		object = __slab_alloc(s, gfpflags, node, addr, (unsigned int)orig_size);
	} else {
		void *next_object = get_freepointer(s, object);

		if (unlikely(!this_cpu_cmpxchg_double(c, object, tid, next_object, next_tid(tid))))
			goto redo;
		__builtin_prefetch((char *)next_object + s->offset);
	}

	maybe_wipe_obj_freeptr(s, object);
	if (object && slab_want_init_on_alloc(gfpflags, s))
		memset(object, 0, s->object_size);
	return object;
}

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t gfpflags)
{
	// kmem_cache_alloc trace event: no tracing core yet
	return slab_alloc_node(s, gfpflags, NUMA_NO_NODE, _RET_IP_, s->object_size);
}

void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t gfpflags)
{
	(void)lru; // list slots are per memory cgroup; kernel-memory accounting is off
	return slab_alloc_node(s, gfpflags, NUMA_NO_NODE, _RET_IP_, s->object_size);
}

void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node)
{
	return slab_alloc_node(s, gfpflags, node, _RET_IP_, s->object_size);
}

void *__kmem_cache_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node, size_t orig_size, unsigned long caller)
{
	return slab_alloc_node(s, gfpflags, node, caller, orig_size);
}

// ---- free paths ----

static void free_to_partial_list(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int bulk_cnt,
				 unsigned long addr)
{
	struct kmem_cache_node *n = get_node(s, slab_nid(slab));
	struct slab *slab_free = nullptr;
	int cnt = bulk_cnt;
	unsigned long flags;
	u32 handle = 0;

	if (s->flags & SLAB_STORE_USER)
		handle = set_track_prepare(__GFP_NOWARN);

	spin_lock_irqsave(&n->list_lock, flags);
	if (free_debug_processing(s, slab, head, tail, &cnt, addr, handle)) {
		void *prior = slab->freelist;

		slab->inuse -= cnt;
		set_freepointer(s, tail, prior);
		slab->freelist = head;

		if (slab->inuse == 0 && n->nr_partial >= s->min_partial)
			slab_free = slab;
		if (!prior) {
			remove_full(s, n, slab);
			if (!slab_free)
				add_partial(n, slab, true);
		} else if (slab_free) {
			remove_partial(n, slab);
		}
	}
	if (slab_free)
		dec_slabs_node(s, slab_nid(slab_free), slab_free->objects);
	spin_unlock_irqrestore(&n->list_lock, flags);

	if (slab_free)
		free_slab(s, slab_free);
}

static void __slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int cnt, unsigned long addr)
{
	void *prior;
	int was_frozen;
	struct slab nw;
	unsigned long counters;
	struct kmem_cache_node *n = nullptr;
	unsigned long flags = 0;

	if (kmem_cache_debug(s)) {
		free_to_partial_list(s, slab, head, tail, cnt, addr);
		return;
	}

	do {
		if (unlikely(n)) {
			spin_unlock_irqrestore(&n->list_lock, flags);
			n = nullptr;
		}
		prior = slab->freelist;
		counters = slab->counters;
		set_freepointer(s, tail, prior);
		nw.counters = counters;
		was_frozen = nw.frozen;
		nw.inuse -= cnt;
		if ((!nw.inuse || !prior) && !was_frozen) {
			if (!prior) {
				// A full slab receiving its first free is
				// frozen for this CPU's partial chain.
				nw.frozen = 1;
			} else {
				n = get_node(s, slab_nid(slab));
				spin_lock_irqsave(&n->list_lock, flags);
			}
		}
	} while (!cmpxchg_double_slab(s, slab, prior, counters, head, nw.counters));

	if (likely(!n)) {
		if (likely(was_frozen))
			return;
		if (nw.frozen)
			put_cpu_partial(s, slab, 1);
		return;
	}

	if (unlikely(!nw.inuse && n->nr_partial >= s->min_partial)) {
		remove_partial(n, slab);
		spin_unlock_irqrestore(&n->list_lock, flags);
		discard_slab(s, slab);
		return;
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
}

static __always_inline void do_slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int cnt,
					 unsigned long addr)
{
	void *tail_obj = tail ? tail : head;
	struct kmem_cache_cpu *c;
	unsigned long tid;
	void **freelist;

redo:
	c = raw_cpu_ptr(s->cpu_slab);
	tid = READ_ONCE(c->tid);
	barrier();

	if (likely(slab == READ_ONCE(c->slab))) {
		freelist = (void **)READ_ONCE(c->freelist);
		set_freepointer(s, tail_obj, freelist);
		if (unlikely(!this_cpu_cmpxchg_double(c, freelist, tid, head, next_tid(tid))))
			goto redo;
	} else {
		__slab_free(s, slab, head, tail_obj, cnt, addr);
	}
}

static inline void slab_free_hook(struct kmem_cache *s, void *x)
{
	if (slab_want_init_on_free(s)) {
		unsigned int rsize = s->flags & SLAB_RED_ZONE ? s->red_left_pad : 0;

		memset(x, 0, s->object_size);
		memset((char *)x + s->inuse, 0, s->size - s->inuse - rsize);
	}
}

static __always_inline void slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int cnt,
				      unsigned long addr)
{
	if (slab_want_init_on_free(s)) {
		void *object = head;
		void *next = head;
		void *old_tail = tail ? tail : head;

		// The hook wipes the free pointers: rebuild the chain.
		do {
			object = next;
			next = object == old_tail ? nullptr : get_freepointer(s, object);
			slab_free_hook(s, object);
			if (next)
				set_freepointer(s, object, next);
		} while (object != old_tail);
	}
	do_slab_free(s, slab, head, tail, cnt, addr);
}

static struct kmem_cache *virt_to_cache(const void *obj)
{
	struct slab *slab = virt_to_slab(obj);

	if (WARN_ONCE(!slab, "%s: Object is not a Slab page!\n", __func__))
		return nullptr;
	return slab->slab_cache;
}

static struct kmem_cache *cache_from_obj(struct kmem_cache *s, void *x)
{
	struct kmem_cache *cachep = virt_to_cache(x);

	if (!cachep)
		return nullptr;
	if (cachep != s) {
		WARN(1, "%s: Wrong slab cache. %s but object is from %s\n", __func__, s->name, cachep->name);
		print_tracking(cachep, x);
	}
	return cachep;
}

void kmem_cache_free(struct kmem_cache *s, void *x)
{
	s = cache_from_obj(s, x);
	if (!s)
		return;
	// kmem_cache_free trace event: no tracing core yet
	slab_free(s, virt_to_slab(x), x, nullptr, 1, _RET_IP_);
}

void __kmem_cache_free(struct kmem_cache *s, void *x, unsigned long caller)
{
	slab_free(s, virt_to_slab(x), x, nullptr, 1, caller);
}

// ---- bulk ----

struct detached_freelist {
	struct slab *slab;
	void *tail;
	void *freelist;
	int cnt;
	struct kmem_cache *s;
};

static void free_large_kmalloc_bulk(void *object)
{
	kfree(object);
}

static inline size_t build_detached_freelist(struct kmem_cache *s, size_t size, void **p, struct detached_freelist *df)
{
	int lookahead = 3;
	void *object;
	struct folio *folio;
	size_t same;

	object = p[--size];
	folio = virt_to_folio(object);
	if (!s) {
		if (unlikely(!folio_test_slab(folio))) {
			free_large_kmalloc_bulk(object);
			df->slab = nullptr;
			return size;
		}
		df->slab = (struct slab *)folio;
		df->s = df->slab->slab_cache;
	} else {
		df->slab = (struct slab *)folio;
		df->s = cache_from_obj(s, object);
		if (!df->s) {
			df->slab = nullptr;
			return size;
		}
	}

	df->tail = object;
	df->freelist = object;
	df->cnt = 1;
	set_freepointer(df->s, object, nullptr);

	same = size;
	while (size) {
		object = p[--size];
		if (df->slab == virt_to_slab(object)) {
			set_freepointer(df->s, object, df->freelist);
			df->freelist = object;
			df->cnt++;
			same--;
			if (size != same)
				swap(p[size], p[same]);
			continue;
		}
		if (!--lookahead)
			break;
	}
	return same;
}

void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	if (!size)
		return;
	do {
		struct detached_freelist df;

		size = build_detached_freelist(s, size, p, &df);
		if (!df.slab)
			continue;
		slab_free(df.s, df.slab, df.freelist, df.tail, df.cnt, _RET_IP_);
	} while (likely(size));
}

static inline int __kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	struct kmem_cache_cpu *c;
	unsigned long irqflags;
	size_t i;

	preempt_disable();
	c = this_cpu_ptr(s->cpu_slab);
	local_irq_save(irqflags);
	for (i = 0; i < size; i++) {
		void *object = c->freelist;

		if (unlikely(!object)) {
			c->tid = next_tid(c->tid);
			local_irq_restore(irqflags);
			p[i] = ___slab_alloc(s, flags, NUMA_NO_NODE, _RET_IP_, c, s->object_size);
			if (unlikely(!p[i]))
				goto error;
			c = this_cpu_ptr(s->cpu_slab);
			maybe_wipe_obj_freeptr(s, p[i]);
			local_irq_save(irqflags);
			continue;
		}
		c->freelist = get_freepointer(s, object);
		p[i] = object;
		maybe_wipe_obj_freeptr(s, p[i]);
	}
	c->tid = next_tid(c->tid);
	local_irq_restore(irqflags);
	preempt_enable();
	return (int)i;

error:
	preempt_enable();
	kmem_cache_free_bulk(s, i, p);
	return 0;
}

int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	int i;

	if (!size)
		return 0;
	flags &= gfp_allowed_mask;
	if (unlikely(should_failslab(s, flags)))
		return 0;
	i = __kmem_cache_alloc_bulk(s, flags, size, p);
	if (i && slab_want_init_on_alloc(flags, s)) {
		for (int j = 0; j < i; j++)
			memset(p[j], 0, s->object_size);
	}
	return i;
}

// ---- cache opening, shrinking and shutdown ----

static void init_kmem_cache_node(struct kmem_cache_node *n)
{
	n->nr_partial = 0;
	spin_lock_init(&n->list_lock);
	INIT_LIST_HEAD(&n->partial);
	atomic_long_set(&n->nr_slabs, 0);
	atomic_long_set(&n->total_objects, 0);
	INIT_LIST_HEAD(&n->full);
}

// Temporary, until the per-CPU allocator serves allocations: while the
// boot CPU is the only possible CPU and its per-CPU offset is 0, a
// per-CPU pointer is an ordinary address, and the structures come from
// pages of the page allocator. Replaced by __alloc_percpu alone.
struct boot_pcpu_chunk {
	struct boot_pcpu_chunk *next;
};
static struct boot_pcpu_chunk *boot_pcpu_free;	 // guarded by slab_mutex after boot
static unsigned long boot_pcpu_start, boot_pcpu_end; // pages handed out so far: [start, end) per page

static bool boot_pcpu_usable(void)
{
	return nr_cpu_ids == 1 && __per_cpu_offset[0] == 0;
}

static bool boot_pcpu_owns(void *p)
{
	for (struct page *page = boot_pcpu_start ? virt_to_page((void *)boot_pcpu_start) : nullptr; page;
	     page = (struct page *)page->private_) {
		unsigned long a = (unsigned long)page_address(page);

		if ((unsigned long)p >= a && (unsigned long)p < a + PAGE_SIZE)
			return true;
	}
	return false;
}

static struct kmem_cache_cpu *boot_pcpu_alloc(void)
{
	static_assert(sizeof(struct kmem_cache_cpu) == 32);

	if (!boot_pcpu_usable())
		return nullptr;
	if (!boot_pcpu_free) {
		struct page *page = alloc_pages(GFP_NOWAIT | __GFP_ZERO, 0);

		if (!page)
			return nullptr;
		// The pages are chained through private_ for boot_pcpu_owns.
		page->private_ = boot_pcpu_start ? (unsigned long)virt_to_page((void *)boot_pcpu_start) : 0;
		boot_pcpu_start = (unsigned long)page_address(page);
		boot_pcpu_end = boot_pcpu_start + PAGE_SIZE;
		for (unsigned long a = boot_pcpu_start; a < boot_pcpu_end; a += sizeof(struct kmem_cache_cpu)) {
			struct boot_pcpu_chunk *c = (struct boot_pcpu_chunk *)a;

			c->next = boot_pcpu_free;
			boot_pcpu_free = c;
		}
	}
	struct boot_pcpu_chunk *c = boot_pcpu_free;

	boot_pcpu_free = c->next;
	memset(c, 0, sizeof(struct kmem_cache_cpu));
	return (struct kmem_cache_cpu *)c;
}

static void free_kmem_cache_cpus(struct kmem_cache_cpu *p)
{
	if (boot_pcpu_owns(p)) {
		struct boot_pcpu_chunk *c = (struct boot_pcpu_chunk *)p;

		c->next = boot_pcpu_free;
		boot_pcpu_free = c;
		return;
	}
	free_percpu(p);
}

static int alloc_kmem_cache_cpus(struct kmem_cache *s)
{
	unsigned int cpu;

	s->cpu_slab = (struct kmem_cache_cpu *)__alloc_percpu(sizeof(struct kmem_cache_cpu), 2 * sizeof(void *));
	if (!s->cpu_slab)
		s->cpu_slab = boot_pcpu_alloc();
	if (!s->cpu_slab)
		return 0;
	for_each_possible_cpu(cpu)
	{
		struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);

		c->freelist = nullptr;
		c->slab = nullptr;
		c->partial = nullptr;
		c->tid = init_tid((int)cpu);
	}
	return 1;
}

// The node structure of kmem_cache_node itself comes from the first slab
// of that cache, before the cache can allocate.
static void early_kmem_cache_node_alloc(int node)
{
	struct slab *slab;
	struct kmem_cache_node *n;

	BUG_ON(kmem_cache_node->size < sizeof(struct kmem_cache_node));
	slab = new_slab(kmem_cache_node, GFP_NOWAIT, node);
	BUG_ON(!slab);
	if (slab_nid(slab) != node) {
		pr_err("ZARO: Unable to allocate memory from node %d\n", node);
		pr_err("ZARO: Allocating a useless per node structure in order to be able to continue\n");
	}
	n = (struct kmem_cache_node *)slab->freelist;
	BUG_ON(!n);
	if (zaro_debug_enabled && (kmem_cache_node->flags & (SLAB_RED_ZONE | SLAB_POISON)))
		init_object(kmem_cache_node, n, REDZONE_LIVE_BYTE);
	slab->freelist = get_freepointer(kmem_cache_node, n);
	slab->inuse = 1;
	kmem_cache_node->node[node] = n;
	init_kmem_cache_node(n);
	inc_slabs_node(kmem_cache_node, node, slab->objects);
	add_partial(n, slab, false);
}

static void free_kmem_cache_nodes(struct kmem_cache *s)
{
	for (int node = 0; node < (int)slab_nr_node_ids; node++) {
		struct kmem_cache_node *n = s->node[node];

		if (!n)
			continue;
		s->node[node] = nullptr;
		kmem_cache_free(kmem_cache_node, n);
	}
}

void __kmem_cache_release(struct kmem_cache *s)
{
	cache_random_seq_destroy(s);
	if (s->cpu_slab)
		free_kmem_cache_cpus(s->cpu_slab);
	s->cpu_slab = nullptr;
	free_kmem_cache_nodes(s);
}

static int init_kmem_cache_nodes(struct kmem_cache *s)
{
	for (int node = 0; node < (int)slab_nr_node_ids; node++) {
		struct kmem_cache_node *n;

		if (slab_state == DOWN) {
			early_kmem_cache_node_alloc(node);
			continue;
		}
		n = (struct kmem_cache_node *)kmem_cache_alloc_node(kmem_cache_node, GFP_KERNEL, node);
		if (!n) {
			free_kmem_cache_nodes(s);
			return 0;
		}
		init_kmem_cache_node(n);
		s->node[node] = n;
	}
	return 1;
}

int __kmem_cache_create(struct kmem_cache *s, slab_flags_t flags)
{
	s->flags = kmem_cache_flags(s->size, flags, s->name);
	get_random_bytes(&s->random, sizeof(s->random));

	if (!calculate_sizes(s))
		goto error;
	if (disable_higher_order_debug) {
		// Debug metadata that raises the order is dropped.
		if (slab_get_order(s->size) > slab_get_order(s->object_size)) {
			s->flags &= ~(SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER);
			s->offset = 0;
			if (!calculate_sizes(s))
				goto error;
		}
	}
	if (system_has_cmpxchg_double && !(s->flags & SLAB_NO_CMPXCHG))
		s->flags |= SLAB_CMPXCHG_DOUBLE;

	set_min_partial(s, (unsigned long)ilog2_ul(s->size) / 2);
	set_cpu_partial(s);
	s->remote_node_defrag_ratio = 1000;

	if (slab_state >= UP) {
		if (init_cache_random_seq(s))
			goto error;
	}
	if (!init_kmem_cache_nodes(s))
		goto error;
	if (!alloc_kmem_cache_cpus(s))
		goto error;
	// The per-cache sysfs directory and debugfs files come with those
	// file systems: sysfs_slab_add / debugfs_slab_add are called from
	// slab_sysfs_init then.
	return 0;
error:
	__kmem_cache_release(s);
	return -EINVAL;
}

bool __kmem_cache_empty(struct kmem_cache *s)
{
	int node;
	struct kmem_cache_node *n;

	for_each_kmem_cache_node(s, node, n) if (n->nr_partial || atomic_long_read(&n->nr_slabs)) return false;
	return true;
}

// Destruction also runs before interrupts are first enabled at boot (the
// in-kernel suites do), so the interrupt state is saved, not assumed.
static void free_partial(struct kmem_cache *s, struct kmem_cache_node *n)
{
	LIST_HEAD(discard);
	struct slab *slab, *h;
	unsigned long flags;

	spin_lock_irqsave(&n->list_lock, flags);
	list_for_each_entry_safe(slab, h, &n->partial, slab_list)
	{
		if (!slab->inuse) {
			remove_partial(n, slab);
			list_add(&slab->slab_list, &discard);
		} else {
			list_slab_objects(s, slab, "Objects remaining in %s on __kmem_cache_shutdown()");
		}
	}
	spin_unlock_irqrestore(&n->list_lock, flags);

	list_for_each_entry_safe(slab, h, &discard, slab_list) discard_slab(s, slab);
}

int __kmem_cache_shutdown(struct kmem_cache *s)
{
	int node;
	struct kmem_cache_node *n;

	flush_all_cpus_locked(s);
	for_each_kmem_cache_node(s, node, n)
	{
		free_partial(s, n);
		if (n->nr_partial || atomic_long_read(&n->nr_slabs))
			return 1;
	}
	return 0;
}

#define SHRINK_PROMOTE_MAX 32

static int __kmem_cache_do_shrink(struct kmem_cache *s)
{
	int node;
	struct kmem_cache_node *n;
	struct list_head discard;
	struct list_head promote[SHRINK_PROMOTE_MAX];
	struct slab *slab, *t;
	unsigned long flags;
	int ret = 0;

	for_each_kmem_cache_node(s, node, n)
	{
		INIT_LIST_HEAD(&discard);
		for (int i = 0; i < SHRINK_PROMOTE_MAX; i++)
			INIT_LIST_HEAD(promote + i);

		spin_lock_irqsave(&n->list_lock, flags);
		list_for_each_entry_safe(slab, t, &n->partial, slab_list)
		{
			int free = slab->objects - slab->inuse;

			BUG_ON(free <= 0);
			if (free == slab->objects) {
				list_move(&slab->slab_list, &discard);
				n->nr_partial--;
				dec_slabs_node(s, node, slab->objects);
			} else if (free <= SHRINK_PROMOTE_MAX) {
				list_move(&slab->slab_list, promote + free - 1);
			}
		}
		// Fullest slabs first: bucket 32 is spliced first, bucket 1
		// last, all in front of the slabs with more free objects.
		for (int i = SHRINK_PROMOTE_MAX - 1; i >= 0; i--)
			list_splice(promote + i, &n->partial);
		spin_unlock_irqrestore(&n->list_lock, flags);

		list_for_each_entry_safe(slab, t, &discard, slab_list) free_slab(s, slab);
		if (atomic_long_read(&n->nr_slabs))
			ret = 1;
	}
	return ret;
}

int __kmem_cache_shrink(struct kmem_cache *s)
{
	flush_all_cpus_locked(s);
	return __kmem_cache_do_shrink(s);
}

// ---- bootstrap ----

static constinit struct kmem_cache boot_kmem_cache;
static constinit struct kmem_cache boot_kmem_cache_node;

// Copies a static descriptor into one allocated from kmem_cache and points
// its slabs at the copy.
static struct kmem_cache *bootstrap(struct kmem_cache *static_cache)
{
	int node;
	struct kmem_cache *s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_NOWAIT);
	struct kmem_cache_node *n;

	BUG_ON(!s);
	memcpy(s, static_cache, kmem_cache->object_size);
	__flush_cpu_slab(s, (int)smp_processor_id());
	for_each_kmem_cache_node(s, node, n)
	{
		struct slab *p;

		list_for_each_entry(p, &n->partial, slab_list) p->slab_cache = s;
		list_for_each_entry(p, &n->full, slab_list) p->slab_cache = s;
	}
	list_add(&s->list, &slab_caches);
	return s;
}

void __init kmem_cache_init(void)
{
	// Debug reports print raw object addresses.
	if (zaro_debug_enabled)
		no_hash_pointers = true;
	system_has_cmpxchg_double = cpu_has_cx16();
	{
		unsigned int cpu, present = 0;

		for_each_cpu(cpu, cpu_present_mask) present++;
		slab_present_cpus = present;
	}

	kmem_cache_node = &boot_kmem_cache_node;
	kmem_cache = &boot_kmem_cache;

	create_boot_cache(kmem_cache_node, "kmem_cache_node", sizeof(struct kmem_cache_node), SLAB_HWCACHE_ALIGN, 0, 0);
	// Memory hot-plug notifier: no memory hot-plug yet.
	slab_state = PARTIAL;

	create_boot_cache(kmem_cache, "kmem_cache",
			  (unsigned int)(offsetof(struct kmem_cache, node) + slab_nr_node_ids * sizeof(struct kmem_cache_node *)),
			  SLAB_HWCACHE_ALIGN, 0, 0);

	kmem_cache = bootstrap(&boot_kmem_cache);
	kmem_cache_node = bootstrap(&boot_kmem_cache_node);

	create_kmalloc_caches(0);

	{
		struct kmem_cache *s;

		mutex_lock(&slab_mutex);
		list_for_each_entry(s, &slab_caches, list) init_cache_random_seq(s);
		mutex_unlock(&slab_mutex);
	}
	cpuhp_setup_state_nocalls(CPUHP_ZARO_DEAD, "zaro:dead", nullptr, zaro_cpu_dead);

	pr_info("ZARO: HWalign=%d, Order=%u-%u, MinObjects=%u, CPUs=%u, Nodes=%u\n", slab_cache_line_size,
		zaro_min_order, zaro_max_order, zaro_min_objects, nr_cpu_ids, slab_nr_node_ids);
}

void __init kmem_cache_init_late(void)
{
	flush_works = (struct zaro_flush_work *)kcalloc(nr_cpu_ids, sizeof(*flush_works), GFP_KERNEL);
	flushwq = flush_works ? alloc_workqueue("zaro_flushwq", WQ_MEM_RECLAIM, 0) : nullptr;
	WARN_ON(!flushwq);
}
