// Resizable hash table: the slow insert path, nested tables, the resize
// worker, walkers, set-up and destruction. The fast paths are inline in
// <orvek/rhashtable.h>.
//
// Locking: bucket bit locks (softirqs disabled) for chain changes; ht->mutex
// serialises the worker and destruction; ht->lock protects the walker
// lists. The worker locks one old bucket and, inside it, one new bucket at
// a time. Tables are published with release order and freed after a grace
// period.
#include <orvek/kernel.h>
#include <orvek/random.h>
#include <orvek/rhashtable.h>
#include <orvek/slab.h>

#define HASH_DEFAULT_SIZE 64UL
#define HASH_MIN_SIZE 4U
#define RHT_PAGE_SIZE 4096UL
// Pointers per nested page, as a shift: 512 = 1 << 9.
#define NEST_SHIFT 9U

// A nested table: pages of pointers to further pages, leaves of bucket
// words.
union nested_table {
	union nested_table __rcu *table;
	struct rhash_lock_head __rcu *bucket;
};
static_assert(sizeof(union nested_table) * (1UL << NEST_SHIFT) == RHT_PAGE_SIZE);

namespace {

inline unsigned int ilog2_u(unsigned long n)
{
	return (unsigned int)(BITS_PER_LONG - 1 - __builtin_clzl(n));
}

inline unsigned long roundup_pow2(unsigned long n)
{
	return n <= 1 ? 1 : 1UL << (ilog2_u(n - 1) + 1);
}

inline unsigned long rounddown_pow2(unsigned long n)
{
	return 1UL << ilog2_u(n);
}

// The RCU head's function marks whether the table went to RCU.
#define RHT_NOT_QUEUED ((rcu_callback_t)~0UL)

inline union nested_table *nested_table_top(const struct bucket_table *tbl)
{
	return (union nested_table *)rcu_dereference_protected(tbl->buckets[0], 1);
}

} // namespace

// ---------------------------------------------------------------------------
// Tables.

static void nested_table_free(union nested_table *ntbl, unsigned int size)
{
	const unsigned int len = 1U << NEST_SHIFT;

	ntbl = rcu_dereference_protected(ntbl->table, 1);
	if (!ntbl)
		return;

	if (size > len) {
		size >>= NEST_SHIFT;
		for (unsigned int i = 0; i < len; i++)
			nested_table_free(ntbl + i, size);
	}

	kfree(ntbl);
}

static void nested_bucket_table_free(const struct bucket_table *tbl)
{
	unsigned int size = tbl->size >> tbl->nest;
	unsigned int len = 1U << tbl->nest;
	union nested_table *ntbl = nested_table_top(tbl);

	for (unsigned int i = 0; i < len; i++)
		nested_table_free(ntbl + i, size);

	kfree(ntbl);
}

static void bucket_table_free(const struct bucket_table *tbl)
{
	if (tbl->nest)
		nested_bucket_table_free(tbl);

	kvfree(tbl);
}

static void bucket_table_free_rcu(struct rcu_head *head)
{
	bucket_table_free(container_of(head, struct bucket_table, rcu));
}

// A page of the nested table below prev, allocated (zeroed, GFP_ATOMIC)
// when missing; a loser of the publication race frees its page.
static union nested_table *nested_table_alloc(struct rhashtable *ht, union nested_table __rcu **prev)
{
	union nested_table *ntbl;

	(void)ht;
	ntbl = rcu_dereference(*prev);
	if (ntbl)
		return ntbl;

	ntbl = (union nested_table *)kzalloc(RHT_PAGE_SIZE, GFP_ATOMIC);
	if (!ntbl)
		return nullptr;

	union nested_table *expected = nullptr;
	if (__atomic_compare_exchange_n((union nested_table **)prev, &expected, ntbl, false, __ATOMIC_RELEASE,
					__ATOMIC_ACQUIRE))
		return ntbl;
	kfree(ntbl);
	return expected;
}

static struct bucket_table *nested_bucket_table_alloc(struct rhashtable *ht, size_t nbuckets, gfp_t gfp)
{
	struct bucket_table *tbl;
	size_t size;

	if (nbuckets < (1UL << (NEST_SHIFT + 1)))
		return nullptr;

	size = sizeof(*tbl) + sizeof(tbl->buckets[0]);

	tbl = (struct bucket_table *)kzalloc(size, gfp);
	if (!tbl)
		return nullptr;

	if (!nested_table_alloc(ht, (union nested_table __rcu **)tbl->buckets)) {
		kfree(tbl);
		return nullptr;
	}

	tbl->nest = (ilog2_u(nbuckets) - 1) % NEST_SHIFT + 1;

	return tbl;
}

static struct bucket_table *bucket_table_alloc(struct rhashtable *ht, size_t nbuckets, gfp_t gfp)
{
	struct bucket_table *tbl;
	size_t size = nbuckets;

	tbl = (struct bucket_table *)kvzalloc(sizeof(*tbl) + nbuckets * sizeof(tbl->buckets[0]), gfp);
	// Only an allocation that may not sleep long (a grow in atomic
	// context) falls back to page-sized pieces.
	if (tbl == nullptr && (gfp & ~__GFP_NOFAIL) != GFP_KERNEL) {
		tbl = nested_bucket_table_alloc(ht, nbuckets, gfp);
		nbuckets = 0;
	}

	if (tbl == nullptr)
		return nullptr;

	tbl->size = (unsigned int)size;
	tbl->rcu.func = RHT_NOT_QUEUED;
	INIT_LIST_HEAD(&tbl->walkers);
	tbl->hash_rnd = get_random_u32();

	for (size_t i = 0; i < nbuckets; i++)
		INIT_RHT_NULLS_HEAD(tbl->buckets[i]);

	return tbl;
}

static struct bucket_table *rhashtable_last_table(struct rhashtable *ht, struct bucket_table *tbl)
{
	struct bucket_table *new_tbl;

	(void)ht;
	do {
		new_tbl = tbl;
		tbl = rcu_dereference(tbl->future_tbl);
	} while (tbl);

	return new_tbl;
}

extern "C" struct rhash_lock_head __rcu **__rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash)
{
	unsigned int index = hash & ((1U << tbl->nest) - 1);
	unsigned int size = tbl->size >> tbl->nest;
	unsigned int subhash = hash;
	union nested_table *ntbl;

	ntbl = nested_table_top(tbl);
	ntbl = rcu_dereference(ntbl[index].table);
	subhash >>= tbl->nest;

	while (ntbl && size > (1U << NEST_SHIFT)) {
		index = subhash & ((1U << NEST_SHIFT) - 1);
		ntbl = rcu_dereference(ntbl[index].table);
		size >>= NEST_SHIFT;
		subhash >>= NEST_SHIFT;
	}

	if (!ntbl)
		return nullptr;

	return &ntbl[subhash].bucket;
}

extern "C" struct rhash_lock_head __rcu **rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash)
{
	// A missing page reads as this always-empty bucket; it is never
	// locked (inserts allocate the page, removals stop at NULL).
	static struct rhash_lock_head __rcu *rhnull;
	struct rhash_lock_head __rcu **bkt = __rht_bucket_nested(tbl, hash);

	return bkt ? bkt : &rhnull;
}

extern "C" struct rhash_lock_head __rcu **rht_bucket_nested_insert(struct rhashtable *ht, struct bucket_table *tbl,
								    unsigned int hash)
{
	unsigned int index = hash & ((1U << tbl->nest) - 1);
	unsigned int size = tbl->size >> tbl->nest;
	union nested_table *ntbl;

	ntbl = nested_table_top(tbl);
	hash >>= tbl->nest;
	ntbl = nested_table_alloc(ht, &ntbl[index].table);

	while (ntbl && size > (1U << NEST_SHIFT)) {
		index = hash & ((1U << NEST_SHIFT) - 1);
		size >>= NEST_SHIFT;
		hash >>= NEST_SHIFT;
		ntbl = nested_table_alloc(ht, &ntbl[index].table);
	}

	if (!ntbl)
		return nullptr;

	return &ntbl[hash].bucket;
}

// ---------------------------------------------------------------------------
// Rehashing.

// Moves the last object of an old chain to the head of its bucket in the
// last table. The old bucket is locked by the caller. Returns 0 when one
// was moved, -ENOENT when the chain is empty, -EAGAIN when the target is
// nested (the worker first replaces it).
static int rhashtable_rehash_one(struct rhashtable *ht, struct rhash_lock_head __rcu **bkt, unsigned int old_hash)
{
	struct bucket_table *old_tbl = rcu_dereference_protected(ht->tbl, 1);
	struct bucket_table *new_tbl = rhashtable_last_table(ht, old_tbl);
	int err = -EAGAIN;
	struct rhash_head *head, *next, *entry;
	struct rhash_head __rcu **pprev = nullptr;
	unsigned int new_hash;

	if (new_tbl->nest)
		goto out;

	err = -ENOENT;

	rht_for_each_from(entry, rht_ptr(bkt, old_tbl, old_hash), old_tbl, old_hash) {
		err = 0;
		next = rcu_dereference_protected(entry->next, 1);

		if (rht_is_a_nulls(next))
			break;

		pprev = &entry->next;
	}

	if (err)
		goto out;

	new_hash = rht_head_hashfn(ht, new_tbl, entry, ht->p);

	rht_lock(new_tbl, &new_tbl->buckets[new_hash]);

	head = rht_ptr(new_tbl->buckets + new_hash, new_tbl, new_hash);

	// Readers still on the old chain follow the object into the new
	// one and find the walk ending on the wrong marker: they retry.
	RCU_INIT_POINTER(entry->next, head);

	rht_assign_unlock(new_tbl, &new_tbl->buckets[new_hash], entry);

	if (pprev)
		rcu_assign_pointer(*pprev, next);
	else
		rht_assign_locked(bkt, next);

out:
	return err;
}

static int rhashtable_rehash_chain(struct rhashtable *ht, unsigned int old_hash)
{
	struct bucket_table *old_tbl = rcu_dereference_protected(ht->tbl, 1);
	struct rhash_lock_head __rcu **bkt = rht_bucket_var(old_tbl, old_hash);
	int err;

	if (!bkt)
		return 0;
	rht_lock(old_tbl, bkt);

	while (!(err = rhashtable_rehash_one(ht, bkt, old_hash)))
		;

	if (err == -ENOENT)
		err = 0;
	rht_unlock(old_tbl, bkt);

	return err;
}

static int rhashtable_rehash_attach(struct rhashtable *ht, struct bucket_table *old_tbl,
				    struct bucket_table *new_tbl)
{
	struct bucket_table *expected = nullptr;

	(void)ht;
	// Inserts go to the new, empty table from now on; lookups and
	// removals try both until the rehash is done.
	if (!__atomic_compare_exchange_n(&old_tbl->future_tbl, &expected, new_tbl, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_SEQ_CST))
		return -EEXIST;

	return 0;
}

static int rhashtable_rehash_table(struct rhashtable *ht)
{
	struct bucket_table *old_tbl = rcu_dereference_protected(ht->tbl, 1);
	struct bucket_table *new_tbl;
	struct rhashtable_walker *walker;
	int err;

	new_tbl = rcu_dereference_protected(old_tbl->future_tbl, 1);
	if (!new_tbl)
		return 0;

	for (unsigned int old_hash = 0; old_hash < old_tbl->size; old_hash++) {
		err = rhashtable_rehash_chain(ht, old_hash);
		if (err)
			return err;
	}

	rcu_assign_pointer(ht->tbl, new_tbl);

	// Walkers of the old table restart in the new one. The table goes
	// to RCU inside the locked region, so that a stopping walker can
	// tell by the RCU head whether to re-attach.
	spin_lock(&ht->lock);
	list_for_each_entry(walker, &old_tbl->walkers, list) walker->tbl = nullptr;
	call_rcu(&old_tbl->rcu, bucket_table_free_rcu);
	spin_unlock(&ht->lock);

	return rcu_dereference_protected(new_tbl->future_tbl, 1) ? -EAGAIN : 0;
}

static int rhashtable_rehash_alloc(struct rhashtable *ht, struct bucket_table *old_tbl, unsigned int size)
{
	struct bucket_table *new_tbl;
	int err;

	new_tbl = bucket_table_alloc(ht, size, GFP_KERNEL);
	if (new_tbl == nullptr)
		return -ENOMEM;

	err = rhashtable_rehash_attach(ht, old_tbl, new_tbl);
	if (err)
		bucket_table_free(new_tbl);

	return err;
}

// Shrinks to about 67% load, never below min_size.
static int rhashtable_shrink(struct rhashtable *ht)
{
	struct bucket_table *old_tbl = rcu_dereference_protected(ht->tbl, 1);
	unsigned int nelems = rht_nelems(ht);
	unsigned int size = 0;

	if (nelems)
		size = (unsigned int)roundup_pow2(nelems * 3 / 2);
	if (size < ht->p.min_size)
		size = ht->p.min_size;

	if (old_tbl->size <= size)
		return 0;

	if (rcu_dereference_protected(old_tbl->future_tbl, 1))
		return -EEXIST;

	return rhashtable_rehash_alloc(ht, old_tbl, size);
}

static void rht_deferred_worker(struct work_struct *work)
{
	struct rhashtable *ht = container_of(work, struct rhashtable, run_work);
	struct bucket_table *tbl;
	int err = 0;

	mutex_lock(&ht->mutex);

	tbl = rcu_dereference_protected(ht->tbl, 1);
	tbl = rhashtable_last_table(ht, tbl);

	if (rht_grow_above_75(ht, tbl))
		err = rhashtable_rehash_alloc(ht, tbl, tbl->size * 2);
	else if (ht->p.automatic_shrinking && rht_shrink_below_30(ht, tbl))
		err = rhashtable_shrink(ht);
	else if (tbl->nest)
		err = rhashtable_rehash_alloc(ht, tbl, tbl->size);

	if (!err || err == -EEXIST) {
		int nerr = rhashtable_rehash_table(ht);
		err = err ? err : nerr;
	}

	mutex_unlock(&ht->mutex);

	if (err)
		schedule_work(&ht->run_work);
}

// A rehash from an insert that found tbl too full or a chain too long:
// attach a table of the same (or double) size, allocated without sleeping.
static int rhashtable_insert_rehash(struct rhashtable *ht, struct bucket_table *tbl)
{
	struct bucket_table *old_tbl;
	struct bucket_table *new_tbl;
	unsigned int size;
	int err;

	old_tbl = rcu_dereference(ht->tbl);

	size = tbl->size;

	err = -EBUSY;

	if (rht_grow_above_75(ht, tbl))
		size *= 2;
	// Only one rehash at a time.
	else if (old_tbl != tbl)
		goto fail;

	err = -ENOMEM;

	new_tbl = bucket_table_alloc(ht, size, GFP_ATOMIC | __GFP_NOWARN);
	if (new_tbl == nullptr)
		goto fail;

	err = rhashtable_rehash_attach(ht, tbl, new_tbl);
	if (err) {
		bucket_table_free(new_tbl);
		if (err == -EEXIST)
			err = 0;
	} else {
		schedule_work(&ht->run_work);
	}

	return err;

fail:
	// Someone else's rehash serves the insert as well.
	if (likely(rcu_access_pointer(tbl->future_tbl)))
		return 0;

	// Let the worker retry the allocation in process context.
	if (err == -ENOMEM)
		schedule_work(&ht->run_work);

	return err;
}

// ---------------------------------------------------------------------------
// Slow insert.

// Under the bucket lock: the existing object with key (plain table), NULL
// when linked into a key's list (list table), -ENOENT when absent,
// -EAGAIN when the chain is too long.
static void *rhashtable_lookup_one(struct rhashtable *ht, struct rhash_lock_head __rcu **bkt,
				   struct bucket_table *tbl, unsigned int hash, const void *key,
				   struct rhash_head *obj)
{
	struct rhashtable_compare_arg arg = {.ht = ht, .key = key};
	struct rhash_head __rcu **pprev = nullptr;
	struct rhash_head *head;
	int elasticity;

	elasticity = RHT_ELASTICITY;
	rht_for_each_from(head, rht_ptr(bkt, tbl, hash), tbl, hash) {
		struct rhlist_head *list;
		struct rhlist_head *plist;

		elasticity--;
		if (!key || rht_compare(ht, &arg, rht_obj(ht, head))) {
			pprev = &head->next;
			continue;
		}

		if (!ht->rhlist)
			return rht_obj(ht, head);

		list = container_of(obj, struct rhlist_head, rhead);
		plist = container_of(head, struct rhlist_head, rhead);

		RCU_INIT_POINTER(list->next, plist);
		head = rcu_dereference_protected(head->next, 1);
		RCU_INIT_POINTER(list->rhead.next, head);
		if (pprev)
			rcu_assign_pointer(*pprev, obj);
		else
			rht_assign_locked(bkt, obj);

		return nullptr;
	}

	if (elasticity <= 0)
		return ERR_PTR(-EAGAIN);

	return ERR_PTR(-ENOENT);
}

// After the lookup: NULL when inserted, the future table to continue in,
// or an error pointer (-EEXIST for a present key, -E2BIG, -EAGAIN).
static struct bucket_table *rhashtable_insert_one(struct rhashtable *ht, struct rhash_lock_head __rcu **bkt,
						  struct bucket_table *tbl, unsigned int hash,
						  struct rhash_head *obj, void *data)
{
	struct bucket_table *new_tbl;
	struct rhash_head *head;

	if (!IS_ERR_OR_NULL(data))
		return (struct bucket_table *)ERR_PTR(-EEXIST);

	if (PTR_ERR(data) != -EAGAIN && PTR_ERR(data) != -ENOENT)
		return (struct bucket_table *)ERR_CAST(data);

	new_tbl = rcu_dereference(tbl->future_tbl);
	if (new_tbl)
		return new_tbl;

	if (PTR_ERR(data) != -ENOENT)
		return (struct bucket_table *)ERR_CAST(data);

	if (unlikely(rht_grow_above_max(ht, tbl)))
		return (struct bucket_table *)ERR_PTR(-E2BIG);

	if (unlikely(rht_grow_above_100(ht, tbl)))
		return (struct bucket_table *)ERR_PTR(-EAGAIN);

	head = rht_ptr(bkt, tbl, hash);

	RCU_INIT_POINTER(obj->next, head);
	if (ht->rhlist) {
		struct rhlist_head *list = container_of(obj, struct rhlist_head, rhead);
		RCU_INIT_POINTER(list->next, nullptr);
	}

	// The bucket word holds the lock: keep it.
	rht_assign_locked(bkt, obj);

	atomic_inc(&ht->nelems);
	if (rht_grow_above_75(ht, tbl))
		schedule_work(&ht->run_work);

	return nullptr;
}

static void *rhashtable_try_insert(struct rhashtable *ht, const void *key, struct rhash_head *obj)
{
	struct bucket_table *new_tbl;
	struct bucket_table *tbl;
	struct rhash_lock_head __rcu **bkt;
	unsigned int hash;
	void *data;

	new_tbl = rcu_dereference(ht->tbl);

	do {
		tbl = new_tbl;
		hash = rht_head_hashfn(ht, tbl, obj, ht->p);
		if (rcu_access_pointer(tbl->future_tbl))
			// No page needed: the object goes further on.
			bkt = rht_bucket_var(tbl, hash);
		else
			bkt = rht_bucket_insert(ht, tbl, hash);
		if (bkt == nullptr) {
			new_tbl = rcu_dereference(tbl->future_tbl);
			data = ERR_PTR(-EAGAIN);
		} else {
			rht_lock(tbl, bkt);
			data = rhashtable_lookup_one(ht, bkt, tbl, hash, key, obj);
			new_tbl = rhashtable_insert_one(ht, bkt, tbl, hash, obj, data);
			if (PTR_ERR(new_tbl) != -EEXIST)
				data = ERR_CAST(new_tbl);

			rht_unlock(tbl, bkt);
		}
	} while (!IS_ERR_OR_NULL(new_tbl));

	if (PTR_ERR(data) == -EAGAIN) {
		int err = rhashtable_insert_rehash(ht, tbl);
		data = ERR_PTR(err ? err : -EAGAIN);
	}

	return data;
}

extern "C" void *rhashtable_insert_slow(struct rhashtable *ht, const void *key, struct rhash_head *obj)
{
	void *data;

	do {
		rcu_read_lock();
		data = rhashtable_try_insert(ht, key, obj);
		rcu_read_unlock();
	} while (PTR_ERR(data) == -EAGAIN);

	return data;
}

// ---------------------------------------------------------------------------
// Walking.

extern "C" void rhashtable_walk_enter(struct rhashtable *ht, struct rhashtable_iter *iter)
{
	iter->ht = ht;
	iter->p = nullptr;
	iter->list = nullptr;
	iter->slot = 0;
	iter->skip = 0;
	iter->end_of_table = false;

	spin_lock(&ht->lock);
	iter->walker.tbl = rcu_dereference_protected(ht->tbl, 1);
	list_add(&iter->walker.list, &iter->walker.tbl->walkers);
	spin_unlock(&ht->lock);
}

extern "C" void rhashtable_walk_exit(struct rhashtable_iter *iter)
{
	spin_lock(&iter->ht->lock);
	if (iter->walker.tbl)
		list_del(&iter->walker.list);
	spin_unlock(&iter->ht->lock);
}

extern "C" int rhashtable_walk_start_check(struct rhashtable_iter *iter)
{
	struct rhashtable *ht = iter->ht;
	bool rhlist = ht->rhlist;

	rcu_read_lock();

	spin_lock(&ht->lock);
	if (iter->walker.tbl)
		list_del(&iter->walker.list);
	spin_unlock(&ht->lock);

	if (iter->end_of_table)
		return 0;
	if (!iter->walker.tbl) {
		iter->walker.tbl = rcu_dereference(ht->tbl);
		iter->slot = 0;
		iter->skip = 0;
		iter->p = nullptr;
		return -EAGAIN;
	}

	// Find the current object again and count its position.
	if (iter->p && !rhlist) {
		struct rhash_head *p;
		unsigned int skip = 0;

		rht_for_each_rcu(p, iter->walker.tbl, iter->slot) {
			skip++;
			if (p == iter->p) {
				iter->skip = skip;
				return 0;
			}
		}
		iter->p = nullptr;
	} else if (iter->p && rhlist) {
		struct rhash_head *p;
		struct rhlist_head *list;
		unsigned int skip = 0;

		rht_for_each_rcu(p, iter->walker.tbl, iter->slot) {
			for (list = container_of(p, struct rhlist_head, rhead); list; list = rcu_dereference(list->next)) {
				skip++;
				if (list == iter->list) {
					iter->p = p;
					iter->skip = skip;
					return 0;
				}
			}
		}
		iter->p = nullptr;
	}

	return 0;
}

static void *__rhashtable_walk_find_next(struct rhashtable_iter *iter)
{
	struct bucket_table *tbl = iter->walker.tbl;
	struct rhlist_head *list = iter->list;
	struct rhashtable *ht = iter->ht;
	struct rhash_head *p = iter->p;
	bool rhlist = ht->rhlist;

	if (!tbl)
		return nullptr;

	for (; iter->slot < tbl->size; iter->slot++) {
		unsigned int skip = iter->skip;

		rht_for_each_rcu(p, tbl, iter->slot) {
			if (rhlist) {
				list = container_of(p, struct rhlist_head, rhead);
				do {
					if (!skip)
						goto next;
					skip--;
					list = rcu_dereference(list->next);
				} while (list);

				continue;
			}
			if (!skip)
				break;
			skip--;
		}

next:
		if (!rht_is_a_nulls(p)) {
			iter->skip++;
			iter->p = p;
			iter->list = list;
			return rht_obj(ht, rhlist ? &list->rhead : p);
		}

		iter->skip = 0;
	}

	iter->p = nullptr;

	// Moving on to the table being rehashed into: objects may repeat.
	smp_rmb();

	iter->walker.tbl = rcu_dereference(tbl->future_tbl);
	if (iter->walker.tbl) {
		iter->slot = 0;
		iter->skip = 0;
		return ERR_PTR(-EAGAIN);
	}
	iter->end_of_table = true;

	return nullptr;
}

extern "C" void *rhashtable_walk_next(struct rhashtable_iter *iter)
{
	struct rhlist_head *list = iter->list;
	struct rhashtable *ht = iter->ht;
	struct rhash_head *p = iter->p;
	bool rhlist = ht->rhlist;

	if (p) {
		if (!rhlist || !(list = rcu_dereference(list->next))) {
			p = rcu_dereference(p->next);
			list = container_of(p, struct rhlist_head, rhead);
		}
		if (!rht_is_a_nulls(p)) {
			iter->skip++;
			iter->p = p;
			iter->list = list;
			return rht_obj(ht, rhlist ? &list->rhead : p);
		}

		// The end of this bucket: search from the next one.
		iter->skip = 0;
		iter->slot++;
	}

	return __rhashtable_walk_find_next(iter);
}

extern "C" void *rhashtable_walk_peek(struct rhashtable_iter *iter)
{
	struct rhlist_head *list = iter->list;
	struct rhashtable *ht = iter->ht;
	struct rhash_head *p = iter->p;

	if (p)
		return rht_obj(ht, ht->rhlist ? &list->rhead : p);

	// skip counts the objects already returned: step back one so the
	// search finds the last of them again.
	if (iter->skip)
		iter->skip--;

	return __rhashtable_walk_find_next(iter);
}

extern "C" void rhashtable_walk_stop(struct rhashtable_iter *iter)
{
	struct rhashtable *ht;
	struct bucket_table *tbl = iter->walker.tbl;

	if (!tbl)
		goto out;

	ht = iter->ht;

	spin_lock(&ht->lock);
	if (tbl->rcu.func == bucket_table_free_rcu)
		// The table is on its way out: the next start restarts in
		// the current one.
		iter->walker.tbl = nullptr;
	else
		list_add(&iter->walker.list, &tbl->walkers);
	spin_unlock(&ht->lock);

out:
	rcu_read_unlock();
}

// ---------------------------------------------------------------------------
// Set-up and destruction.

static size_t rounded_hashtable_size(const struct rhashtable_params *params)
{
	size_t retsize;

	if (params->nelem_hint)
		retsize = max_t(size_t, roundup_pow2((unsigned long)params->nelem_hint * 4 / 3), params->min_size);
	else
		retsize = max_t(size_t, HASH_DEFAULT_SIZE, params->min_size);

	return retsize;
}

extern "C" int rhashtable_init(struct rhashtable *ht, const struct rhashtable_params *params)
{
	struct bucket_table *tbl;
	size_t size;

	if ((!params->key_len && !params->obj_hashfn) || (params->obj_hashfn && !params->obj_cmpfn))
		return -EINVAL;

	__builtin_memset(ht, 0, sizeof(*ht));
	mutex_init(&ht->mutex);
	spin_lock_init(&ht->lock);
	ht->p = *params;

	// The largest power of two that fits the 16-bit field caps a
	// rounded-up minimum.
	if (params->min_size)
		ht->p.min_size = (u16)min_t(unsigned long, roundup_pow2(params->min_size), 1UL << 15);

	// Cap the objects at 2^31 so nelems cannot overflow.
	ht->max_elems = 1U << 31;

	if (params->max_size) {
		ht->p.max_size = (unsigned int)rounddown_pow2(params->max_size);
		if (ht->p.max_size < ht->max_elems / 2)
			ht->max_elems = ht->p.max_size * 2;
	}

	ht->p.min_size = max_t(u16, ht->p.min_size, HASH_MIN_SIZE);

	size = rounded_hashtable_size(&ht->p);

	ht->key_len = ht->p.key_len;
	if (!params->hashfn) {
		ht->p.hashfn = jhash;

		if (!(ht->key_len & (sizeof(u32) - 1))) {
			ht->key_len /= sizeof(u32);
			ht->p.hashfn = rhashtable_jhash2;
		}
	}

	// Set-up never fails for memory: fall back to the smallest table,
	// which the allocator must supply.
	tbl = bucket_table_alloc(ht, size, GFP_KERNEL);
	if (unlikely(tbl == nullptr)) {
		size = max_t(u16, ht->p.min_size, HASH_MIN_SIZE);
		tbl = bucket_table_alloc(ht, size, GFP_KERNEL | __GFP_NOFAIL);
	}

	atomic_set(&ht->nelems, 0);

	RCU_INIT_POINTER(ht->tbl, tbl);

	INIT_WORK(&ht->run_work, rht_deferred_worker);

	return 0;
}

extern "C" int rhltable_init(struct rhltable *hlt, const struct rhashtable_params *params)
{
	int err = rhashtable_init(&hlt->ht, params);

	if (err)
		return err;
	hlt->ht.rhlist = true;
	return 0;
}

static void rhashtable_free_one(struct rhashtable *ht, struct rhash_head *obj,
				void (*free_fn)(void *ptr, void *arg), void *arg)
{
	struct rhlist_head *list;

	if (!ht->rhlist) {
		free_fn(rht_obj(ht, obj), arg);
		return;
	}

	list = container_of(obj, struct rhlist_head, rhead);
	do {
		obj = &list->rhead;
		list = rcu_dereference_protected(list->next, 1);
		free_fn(rht_obj(ht, obj), arg);
	} while (list);
}

extern "C" void rhashtable_free_and_destroy(struct rhashtable *ht, void (*free_fn)(void *ptr, void *arg), void *arg)
{
	struct bucket_table *tbl, *next_tbl;

	cancel_work_sync(&ht->run_work);

	mutex_lock(&ht->mutex);
	tbl = rcu_dereference_protected(ht->tbl, 1);
restart:
	if (free_fn) {
		for (unsigned int i = 0; i < tbl->size; i++) {
			struct rhash_head *pos, *next;

			for (pos = rht_ptr_exclusive(rht_bucket(tbl, i)),
			    next = !rht_is_a_nulls(pos) ? rcu_dereference_protected(pos->next, 1) : nullptr;
			     !rht_is_a_nulls(pos);
			     pos = next, next = !rht_is_a_nulls(pos) ? rcu_dereference_protected(pos->next, 1) : nullptr)
				rhashtable_free_one(ht, pos, free_fn, arg);
		}
	}

	next_tbl = rcu_dereference_protected(tbl->future_tbl, 1);
	bucket_table_free(tbl);
	if (next_tbl) {
		tbl = next_tbl;
		goto restart;
	}
	mutex_unlock(&ht->mutex);
}

extern "C" void rhashtable_destroy(struct rhashtable *ht)
{
	rhashtable_free_and_destroy(ht, nullptr, nullptr);
}
