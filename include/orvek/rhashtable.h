// Resizable hash table: objects embed a chain link and are found by key.
//
// Lookups run under RCU without locks. Inserts and removals take a
// per-bucket bit lock (bit 0 of the bucket word) with softirqs disabled.
// Growing and shrinking are done by a worker that rehashes into a new
// table while lookups and inserts go on: during a rehash the current table
// has a future table; inserts go to the last table of that chain, lookups
// and removals try each table in turn.
//
// The fast paths below are inline in every user and follow the bucket and
// chain formats documented here; the library supplies the slow insert
// path, nested tables, the worker, walkers, set-up and destruction.
#pragma once

#include <arch/processor.h>
#include <orvek/bug.h>
#include <orvek/container_of.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/gfp.h>
#include <orvek/interrupt.h>
#include <orvek/rcupdate.h>
#include <orvek/rhashtable-types.h>

// A bucket word: bit 0 is the bucket's lock; the rest is the address of
// the first rhash_head of the chain, or 0 for an empty chain.
struct rhash_lock_head {};

struct bucket_table {
	unsigned int size;  // buckets, a power of two
	unsigned int nest;  // 0 for a flat table; else hash bits of the top level
	u32 hash_rnd;	    // this table's hash seed
	struct list_head walkers; // protected by the table's lock
	// Its function is all ones until the table is handed to RCU.
	struct rcu_head rcu;
	struct bucket_table __rcu *future_tbl; // set once, by compare-and-exchange
	struct rhash_lock_head __rcu *buckets[]; // nested: one word, the top page
};

#define RHT_ELASTICITY 16u

// The chain end: the bucket word's address with bit 0 set. Any link with
// bit 0 set ends a walk.
#define RHT_NULLS_MARKER(ptr) ((struct rhash_head *)((unsigned long)(ptr) | 1UL))
#define INIT_RHT_NULLS_HEAD(ptr) ((ptr) = nullptr)

static inline bool rht_is_a_nulls(const struct rhash_head *ptr)
{
	return (unsigned long)ptr & 1;
}

static inline void *rht_obj(const struct rhashtable *ht, const struct rhash_head *he)
{
	return (char *)he - ht->p.head_offset;
}

// ---------------------------------------------------------------------------
// Hash functions: Bob Jenkins' lookup3.

static inline u32 rht_rol32(u32 word, unsigned int shift)
{
	return (word << (shift & 31)) | (word >> ((-shift) & 31));
}

#define JHASH_INITVAL 0xdeadbeefU

#define __jhash_mix(a, b, c)                                 \
	do {                                                 \
		a -= c; a ^= rht_rol32(c, 4); c += b;        \
		b -= a; b ^= rht_rol32(a, 6); a += c;        \
		c -= b; c ^= rht_rol32(b, 8); b += a;        \
		a -= c; a ^= rht_rol32(c, 16); c += b;       \
		b -= a; b ^= rht_rol32(a, 19); a += c;       \
		c -= b; c ^= rht_rol32(b, 4); b += a;        \
	} while (0)

#define __jhash_final(a, b, c)                               \
	do {                                                 \
		c ^= b; c -= rht_rol32(b, 14);               \
		a ^= c; a -= rht_rol32(c, 11);               \
		b ^= a; b -= rht_rol32(a, 25);               \
		c ^= b; c -= rht_rol32(b, 16);               \
		a ^= c; a -= rht_rol32(c, 4);                \
		b ^= a; b -= rht_rol32(a, 14);               \
		c ^= b; c -= rht_rol32(b, 24);               \
	} while (0)

// length bytes of key.
static inline u32 jhash(const void *key, u32 length, u32 initval)
{
	const u8 *k = (const u8 *)key;
	u32 a, b, c;

	a = b = c = JHASH_INITVAL + length + initval;
	while (length > 12) {
		u32 w[3];
		__builtin_memcpy(w, k, sizeof(w));
		a += w[0];
		b += w[1];
		c += w[2];
		__jhash_mix(a, b, c);
		length -= 12;
		k += 12;
	}
	if (!length)
		return c;
	// The last 1 to 12 bytes, little-endian, zero-padded.
	u8 tail[12] = {};
	__builtin_memcpy(tail, k, length);
	a += (u32)tail[0] | (u32)tail[1] << 8 | (u32)tail[2] << 16 | (u32)tail[3] << 24;
	b += (u32)tail[4] | (u32)tail[5] << 8 | (u32)tail[6] << 16 | (u32)tail[7] << 24;
	c += (u32)tail[8] | (u32)tail[9] << 8 | (u32)tail[10] << 16 | (u32)tail[11] << 24;
	__jhash_final(a, b, c);
	return c;
}

// length 32-bit words of k.
static inline u32 jhash2(const u32 *k, u32 length, u32 initval)
{
	u32 a, b, c;

	a = b = c = JHASH_INITVAL + (length << 2) + initval;
	while (length > 3) {
		a += k[0];
		b += k[1];
		c += k[2];
		__jhash_mix(a, b, c);
		length -= 3;
		k += 3;
	}
	switch (length) {
	case 3:
		c += k[2];
		[[fallthrough]];
	case 2:
		b += k[1];
		[[fallthrough]];
	case 1:
		a += k[0];
		__jhash_final(a, b, c);
		break;
	default:
		break;
	}
	return c;
}

static inline u32 rhashtable_jhash2(const void *key, u32 length, u32 seed)
{
	return jhash2((const u32 *)key, length, seed);
}

// ---------------------------------------------------------------------------
// Load thresholds.

static inline unsigned int rht_nelems(const struct rhashtable *ht)
{
	return (unsigned int)atomic_read(&ht->nelems);
}

static inline bool rht_grow_above_75(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return rht_nelems(ht) > (tbl->size / 4 * 3) && (!ht->p.max_size || tbl->size < ht->p.max_size);
}

static inline bool rht_shrink_below_30(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return rht_nelems(ht) < (u32)(tbl->size * 3) / 10 && tbl->size > ht->p.min_size;
}

static inline bool rht_grow_above_100(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return rht_nelems(ht) > tbl->size && (!ht->p.max_size || tbl->size < ht->p.max_size);
}

static inline bool rht_grow_above_max(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	(void)tbl;
	return rht_nelems(ht) >= ht->max_elems;
}

// ---------------------------------------------------------------------------
// Hashing objects and keys into a table.

static inline unsigned int rht_bucket_index(const struct bucket_table *tbl, unsigned int hash)
{
	return hash & (tbl->size - 1);
}

static inline unsigned int rht_key_get_hash(const struct rhashtable *ht, const void *key,
					    const struct rhashtable_params params, unsigned int hash_rnd)
{
	(void)params;
	return ht->p.hashfn(key, ht->key_len, hash_rnd);
}

static inline unsigned int rht_key_hashfn(const struct rhashtable *ht, const struct bucket_table *tbl,
					  const void *key, const struct rhashtable_params params)
{
	return rht_bucket_index(tbl, rht_key_get_hash(ht, key, params, tbl->hash_rnd));
}

static inline unsigned int rht_head_hashfn(const struct rhashtable *ht, const struct bucket_table *tbl,
					   const struct rhash_head *he, const struct rhashtable_params params)
{
	const char *ptr = (const char *)rht_obj(ht, he);

	if (ht->p.obj_hashfn)
		return rht_bucket_index(tbl, ht->p.obj_hashfn(ptr, params.key_len ?: ht->p.key_len, tbl->hash_rnd));
	return rht_key_hashfn(ht, tbl, ptr + ht->p.key_offset, params);
}

static inline int rhashtable_compare(struct rhashtable_compare_arg *arg, const void *obj)
{
	struct rhashtable *ht = arg->ht;
	const char *ptr = (const char *)obj;

	return __builtin_memcmp(ptr + ht->p.key_offset, arg->key, ht->p.key_len);
}

static inline int rht_compare(const struct rhashtable *ht, struct rhashtable_compare_arg *arg, const void *obj)
{
	return ht->p.obj_cmpfn ? ht->p.obj_cmpfn(arg, obj) : rhashtable_compare(arg, obj);
}

__BEGIN_DECLS
int rhashtable_init(struct rhashtable *ht, const struct rhashtable_params *params);
int rhltable_init(struct rhltable *hlt, const struct rhashtable_params *params);
void *rhashtable_insert_slow(struct rhashtable *ht, const void *key, struct rhash_head *obj);
struct rhash_lock_head __rcu **rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash);
struct rhash_lock_head __rcu **__rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash);
struct rhash_lock_head __rcu **rht_bucket_nested_insert(struct rhashtable *ht, struct bucket_table *tbl,
							unsigned int hash);
void rhashtable_walk_enter(struct rhashtable *ht, struct rhashtable_iter *iter);
void rhashtable_walk_exit(struct rhashtable_iter *iter);
int rhashtable_walk_start_check(struct rhashtable_iter *iter);
void *rhashtable_walk_next(struct rhashtable_iter *iter);
void *rhashtable_walk_peek(struct rhashtable_iter *iter);
void rhashtable_walk_stop(struct rhashtable_iter *iter);
void rhashtable_free_and_destroy(struct rhashtable *ht, void (*free_fn)(void *ptr, void *arg), void *arg);
void rhashtable_destroy(struct rhashtable *ht);
__END_DECLS

static inline void rhashtable_walk_start(struct rhashtable_iter *iter)
{
	(void)rhashtable_walk_start_check(iter);
}

static inline void rhltable_walk_enter(struct rhltable *hlt, struct rhashtable_iter *iter)
{
	rhashtable_walk_enter(&hlt->ht, iter);
}

static inline void rhltable_free_and_destroy(struct rhltable *hlt, void (*free_fn)(void *ptr, void *arg), void *arg)
{
	rhashtable_free_and_destroy(&hlt->ht, free_fn, arg);
}

static inline void rhltable_destroy(struct rhltable *hlt)
{
	rhltable_free_and_destroy(hlt, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Buckets.

// The bucket word for hash in any table (a missing nested page reads as an
// always-empty bucket).
static inline struct rhash_lock_head __rcu **rht_bucket(const struct bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? rht_bucket_nested(tbl, hash)
				   : (struct rhash_lock_head __rcu **)&tbl->buckets[hash];
}

// The bucket word, or NULL when a nested page is missing.
static inline struct rhash_lock_head __rcu **rht_bucket_var(struct bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? __rht_bucket_nested(tbl, hash) : &tbl->buckets[hash];
}

// The bucket word, allocating missing nested pages; NULL when that fails.
static inline struct rhash_lock_head __rcu **rht_bucket_insert(struct rhashtable *ht, struct bucket_table *tbl,
							       unsigned int hash)
{
	return unlikely(tbl->nest) ? rht_bucket_nested_insert(ht, tbl, hash) : &tbl->buckets[hash];
}

// Takes the bucket's bit lock with softirqs disabled.
static inline void rht_lock(struct bucket_table *tbl, struct rhash_lock_head __rcu **bkt)
{
	(void)tbl;
	unsigned long *word = (unsigned long *)bkt;

	local_bh_disable();
	while (__atomic_fetch_or(word, 1UL, __ATOMIC_ACQUIRE) & 1) {
		while (__atomic_load_n(word, __ATOMIC_RELAXED) & 1)
			cpu_relax();
	}
}

static inline void rht_unlock(struct bucket_table *tbl, struct rhash_lock_head __rcu **bkt)
{
	(void)tbl;
	__atomic_fetch_and((unsigned long *)bkt, ~1UL, __ATOMIC_RELEASE);
	local_bh_enable();
}

static inline struct rhash_head *__rht_ptr(struct rhash_lock_head *p, struct rhash_lock_head __rcu *const *bkt)
{
	unsigned long v = (unsigned long)p & ~1UL;
	return (struct rhash_head *)(v ? v : (unsigned long)RHT_NULLS_MARKER(bkt));
}

// The chain head: for readers under RCU, or for the holder of the lock.
static inline struct rhash_head *rht_ptr_rcu(struct rhash_lock_head __rcu *const *bkt)
{
	return __rht_ptr(rcu_dereference(*bkt), bkt);
}

static inline struct rhash_head *rht_ptr(struct rhash_lock_head __rcu *const *bkt, struct bucket_table *tbl,
					 unsigned int hash)
{
	(void)tbl;
	(void)hash;
	return __rht_ptr(rcu_dereference_protected(*bkt, 1), bkt);
}

static inline struct rhash_head *rht_ptr_exclusive(struct rhash_lock_head __rcu *const *bkt)
{
	return __rht_ptr(rcu_dereference_protected(*bkt, 1), bkt);
}

// Publishes a new chain head, keeping the lock held.
static inline void rht_assign_locked(struct rhash_lock_head __rcu **bkt, struct rhash_head *obj)
{
	if (rht_is_a_nulls(obj))
		obj = nullptr;
	__atomic_store_n((unsigned long *)bkt, (unsigned long)obj | 1UL, __ATOMIC_RELEASE);
}

// Publishes a new chain head and releases the lock in one store.
static inline void rht_assign_unlock(struct bucket_table *tbl, struct rhash_lock_head __rcu **bkt,
				     struct rhash_head *obj)
{
	(void)tbl;
	if (rht_is_a_nulls(obj))
		obj = nullptr;
	__atomic_store_n((unsigned long *)bkt, (unsigned long)obj, __ATOMIC_RELEASE);
	local_bh_enable();
}

#define rht_for_each_from(pos, head, tbl, hash) \
	for (pos = head; !rht_is_a_nulls(pos); pos = rcu_dereference_protected((pos)->next, 1))

#define rht_for_each_rcu_from(pos, head, tbl, hash) \
	for (pos = head; !rht_is_a_nulls(pos); pos = rcu_dereference((pos)->next))

#define rht_for_each_rcu(pos, tbl, hash) rht_for_each_rcu_from(pos, rht_ptr_rcu(rht_bucket(tbl, hash)), tbl, hash)

// ---------------------------------------------------------------------------
// Lookup.

// Under the RCU read lock: the link of the first object with key.
static __always_inline struct rhash_head *__rhashtable_lookup(struct rhashtable *ht, const void *key,
							      const struct rhashtable_params params)
{
	struct rhashtable_compare_arg arg = {.ht = ht, .key = key};
	struct rhash_lock_head __rcu *const *bkt;
	struct bucket_table *tbl;
	struct rhash_head *he;
	unsigned int hash;

	tbl = rcu_dereference(ht->tbl);
restart:
	hash = rht_key_hashfn(ht, tbl, key, params);
	bkt = rht_bucket(tbl, hash);
	do {
		rht_for_each_rcu_from(he, rht_ptr_rcu(bkt), tbl, hash) {
			if (rht_compare(ht, &arg, rht_obj(ht, he)))
				continue;
			return he;
		}
		// The walk ended on another chain's marker: an object was
		// moved to a new table under us. Walk this chain again.
	} while (he != RHT_NULLS_MARKER(bkt));

	smp_rmb();
	tbl = rcu_dereference(tbl->future_tbl);
	if (unlikely(tbl))
		goto restart;

	return nullptr;
}

// Caller holds the RCU read lock.
static __always_inline void *rhashtable_lookup(struct rhashtable *ht, const void *key,
					       const struct rhashtable_params params)
{
	struct rhash_head *he = __rhashtable_lookup(ht, key, params);
	return he ? rht_obj(ht, he) : nullptr;
}

// Takes the RCU read lock itself; the object may be freed as soon as it
// returns unless the caller holds a reference of its own.
static __always_inline void *rhashtable_lookup_fast(struct rhashtable *ht, const void *key,
						    const struct rhashtable_params params)
{
	rcu_read_lock();
	void *obj = rhashtable_lookup(ht, key, params);
	rcu_read_unlock();
	return obj;
}

// Caller holds the RCU read lock: the first object of key's list.
static __always_inline struct rhlist_head *rhltable_lookup(struct rhltable *hlt, const void *key,
							   const struct rhashtable_params params)
{
	struct rhash_head *he = __rhashtable_lookup(&hlt->ht, key, params);
	return he ? container_of(he, struct rhlist_head, rhead) : nullptr;
}

// ---------------------------------------------------------------------------
// Insert.

// NULL when inserted; the existing object when key is present in a plain
// table; an error pointer (-ENOMEM, -E2BIG, -EBUSY) otherwise. key NULL
// skips the duplicate check.
static __always_inline void *__rhashtable_insert_fast(struct rhashtable *ht, const void *key, struct rhash_head *obj,
						      const struct rhashtable_params params, bool rhlist)
{
	struct rhashtable_compare_arg arg = {.ht = ht, .key = key};
	struct rhash_lock_head __rcu **bkt;
	struct rhash_head __rcu **pprev;
	struct bucket_table *tbl;
	struct rhash_head *head;
	unsigned int hash;
	int elasticity;
	void *data;

	rcu_read_lock();

	tbl = rcu_dereference(ht->tbl);
	hash = rht_head_hashfn(ht, tbl, obj, params);
	elasticity = RHT_ELASTICITY;
	bkt = rht_bucket_insert(ht, tbl, hash);
	data = ERR_PTR(-ENOMEM);
	if (!bkt)
		goto out;
	pprev = nullptr;
	rht_lock(tbl, bkt);

	if (unlikely(rcu_access_pointer(tbl->future_tbl))) {
slow_path:
		rht_unlock(tbl, bkt);
		rcu_read_unlock();
		return rhashtable_insert_slow(ht, key, obj);
	}

	rht_for_each_from(head, rht_ptr(bkt, tbl, hash), tbl, hash) {
		struct rhlist_head *plist;
		struct rhlist_head *list;

		elasticity--;
		if (!key || rht_compare(ht, &arg, rht_obj(ht, head))) {
			pprev = &head->next;
			continue;
		}

		data = rht_obj(ht, head);

		if (!rhlist)
			goto out_unlock;

		// A list table: the new object takes the match's place on
		// the chain and the match becomes second on the key's list.
		list = container_of(obj, struct rhlist_head, rhead);
		plist = container_of(head, struct rhlist_head, rhead);

		RCU_INIT_POINTER(list->next, plist);
		head = rcu_dereference_protected(head->next, 1);
		RCU_INIT_POINTER(list->rhead.next, head);
		if (pprev) {
			rcu_assign_pointer(*pprev, obj);
			rht_unlock(tbl, bkt);
		} else {
			rht_assign_unlock(tbl, bkt, obj);
		}
		data = nullptr;
		goto out;
	}

	if (elasticity <= 0)
		goto slow_path;

	data = ERR_PTR(-E2BIG);
	if (unlikely(rht_grow_above_max(ht, tbl)))
		goto out_unlock;

	if (unlikely(rht_grow_above_100(ht, tbl)))
		goto slow_path;

	// Inserting at the head makes publishing and unlocking one store.
	head = rht_ptr(bkt, tbl, hash);

	RCU_INIT_POINTER(obj->next, head);
	if (rhlist) {
		struct rhlist_head *list = container_of(obj, struct rhlist_head, rhead);
		RCU_INIT_POINTER(list->next, nullptr);
	}

	atomic_inc(&ht->nelems);
	rht_assign_unlock(tbl, bkt, obj);

	if (rht_grow_above_75(ht, tbl))
		schedule_work(&ht->run_work);

	data = nullptr;
out:
	rcu_read_unlock();
	return data;

out_unlock:
	rht_unlock(tbl, bkt);
	goto out;
}

// 0 or a negative errno; no check for an object with the same key.
static __always_inline int rhashtable_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
						  const struct rhashtable_params params)
{
	void *ret = __rhashtable_insert_fast(ht, nullptr, obj, params, false);
	if (IS_ERR(ret))
		return (int)PTR_ERR(ret);
	return ret == nullptr ? 0 : -EEXIST;
}

static __always_inline int rhltable_insert_key(struct rhltable *hlt, const void *key, struct rhlist_head *list,
					       const struct rhashtable_params params)
{
	return (int)PTR_ERR(__rhashtable_insert_fast(&hlt->ht, key, &list->rhead, params, true));
}

static __always_inline int rhltable_insert(struct rhltable *hlt, struct rhlist_head *list,
					   const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(&hlt->ht, &list->rhead);

	key += hlt->ht.p.key_offset;
	return rhltable_insert_key(hlt, key, list, params);
}

// 0, -EEXIST when the key is present, or another negative errno.
static __always_inline int rhashtable_lookup_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
							 const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(ht, obj);
	void *ret;

	if (WARN_ON_ONCE(ht->p.obj_hashfn))
		return -EINVAL;
	key += ht->p.key_offset;
	ret = __rhashtable_insert_fast(ht, key, obj, params, false);
	if (IS_ERR(ret))
		return (int)PTR_ERR(ret);
	return ret == nullptr ? 0 : -EEXIST;
}

// NULL when inserted, the object already holding the key, or an error
// pointer.
static __always_inline void *rhashtable_lookup_get_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
							       const struct rhashtable_params params)
{
	const char *key = (const char *)rht_obj(ht, obj);

	key += ht->p.key_offset;
	return __rhashtable_insert_fast(ht, key, obj, params, false);
}

static __always_inline int rhashtable_lookup_insert_key(struct rhashtable *ht, const void *key,
							struct rhash_head *obj,
							const struct rhashtable_params params)
{
	void *ret = __rhashtable_insert_fast(ht, key, obj, params, false);
	if (IS_ERR(ret))
		return (int)PTR_ERR(ret);
	return ret == nullptr ? 0 : -EEXIST;
}

static __always_inline void *rhashtable_lookup_get_insert_key(struct rhashtable *ht, const void *key,
							      struct rhash_head *obj,
							      const struct rhashtable_params params)
{
	return __rhashtable_insert_fast(ht, key, obj, params, false);
}

// ---------------------------------------------------------------------------
// Removal.

// 0 when removed from this table, -ENOENT when not on its chain.
static __always_inline int __rhashtable_remove_fast_one(struct rhashtable *ht, struct bucket_table *tbl,
							struct rhash_head *obj,
							const struct rhashtable_params params, bool rhlist)
{
	struct rhash_lock_head __rcu **bkt;
	struct rhash_head __rcu **pprev;
	struct rhash_head *he;
	unsigned int hash;
	int err = -ENOENT;

	hash = rht_head_hashfn(ht, tbl, obj, params);
	bkt = rht_bucket_var(tbl, hash);
	if (!bkt)
		return -ENOENT;
	pprev = nullptr;
	rht_lock(tbl, bkt);

	rht_for_each_from(he, rht_ptr(bkt, tbl, hash), tbl, hash) {
		struct rhlist_head *list = container_of(he, struct rhlist_head, rhead);

		if (he != obj) {
			struct rhlist_head __rcu **lpprev;

			pprev = &he->next;
			if (!rhlist)
				continue;
			// Further down this key's list?
			do {
				lpprev = &list->next;
				list = rcu_dereference_protected(list->next, 1);
			} while (list && obj != &list->rhead);
			if (!list)
				continue;
			list = rcu_dereference_protected(list->next, 1);
			rcu_assign_pointer(*lpprev, list);
			err = 0;
			break;
		}

		obj = rcu_dereference_protected(obj->next, 1);
		err = 1;

		// The first of a key's list: the next one takes its place
		// and the key stays.
		if (rhlist) {
			list = rcu_dereference_protected(list->next, 1);
			if (list) {
				RCU_INIT_POINTER(list->rhead.next, obj);
				obj = &list->rhead;
				err = 0;
			}
		}

		if (pprev) {
			rcu_assign_pointer(*pprev, obj);
			rht_unlock(tbl, bkt);
		} else {
			rht_assign_unlock(tbl, bkt, obj);
		}
		goto unlocked;
	}

	rht_unlock(tbl, bkt);
unlocked:
	if (err > 0) {
		atomic_dec(&ht->nelems);
		if (unlikely(ht->p.automatic_shrinking && rht_shrink_below_30(ht, tbl)))
			schedule_work(&ht->run_work);
		err = 0;
	}

	return err;
}

static __always_inline int __rhashtable_remove_fast(struct rhashtable *ht, struct rhash_head *obj,
						    const struct rhashtable_params params, bool rhlist)
{
	struct bucket_table *tbl;
	int err;

	rcu_read_lock();
	tbl = rcu_dereference(ht->tbl);
	// Having taken and released the bucket lock of a table with no
	// future table visible, the object cannot be in a later one.
	while ((err = __rhashtable_remove_fast_one(ht, tbl, obj, params, rhlist)) &&
	       (tbl = rcu_dereference(tbl->future_tbl)))
		;
	rcu_read_unlock();

	return err;
}

// 0, or -ENOENT when the object is not in the table.
static __always_inline int rhashtable_remove_fast(struct rhashtable *ht, struct rhash_head *obj,
						  const struct rhashtable_params params)
{
	return __rhashtable_remove_fast(ht, obj, params, false);
}

static __always_inline int rhltable_remove(struct rhltable *hlt, struct rhlist_head *list,
					   const struct rhashtable_params params)
{
	return __rhashtable_remove_fast(&hlt->ht, &list->rhead, params, true);
}
