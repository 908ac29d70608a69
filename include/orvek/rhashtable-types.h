// Types of the resizable hash table, for structures that embed a table or
// its chain links without pulling in the inline fast paths.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>
#include <orvek/workqueue.h>

#ifndef __rcu
#define __rcu
#endif

// The chain link embedded in every object: the next object's link, or the
// chain-end marker (the bucket word's address with bit 0 set).
struct rhash_head {
	struct rhash_head __rcu *next;
};

// The link of a list table: only the first object of a key is on the
// bucket chain; the others hang from it through next.
struct rhlist_head {
	struct rhash_head rhead;
	struct rhlist_head __rcu *next;
};

struct bucket_table;
struct rhashtable;

struct rhashtable_compare_arg {
	struct rhashtable *ht;
	const void *key;
};

typedef u32 (*rht_hashfn_t)(const void *data, u32 len, u32 seed);
typedef u32 (*rht_obj_hashfn_t)(const void *data, u32 len, u32 seed);
// 0 when the object matches the key.
typedef int (*rht_obj_cmpfn_t)(struct rhashtable_compare_arg *arg, const void *obj);

struct rhashtable_params {
	u16 nelem_hint;	 // expected number of objects
	u16 key_len;	 // key length in bytes (0 with an object hash)
	u16 key_offset;	 // offset of the key in the object
	u16 head_offset; // offset of the rhash_head in the object
	unsigned int max_size; // largest bucket count, 0 for no limit
	u16 min_size;	       // smallest bucket count
	bool automatic_shrinking;
	rht_hashfn_t hashfn;
	rht_obj_hashfn_t obj_hashfn;
	rht_obj_cmpfn_t obj_cmpfn;
};

struct rhashtable {
	struct bucket_table __rcu *tbl; // current table; RCU
	unsigned int key_len;		// passed to hashfn: bytes, or words for the word hash
	unsigned int max_elems;
	struct rhashtable_params p;
	bool rhlist;
	struct work_struct run_work; // the resize worker, on the system workqueue
	struct mutex mutex;	     // serialises the worker and destruction
	spinlock_t lock;	     // protects the walker lists
	atomic_t nelems;	     // objects (distinct keys in a list table) on chains
};

// A table in which several objects may share a key.
struct rhltable {
	struct rhashtable ht;
};

// A walker attached to the table it walks; tbl is NULL once that table was
// replaced. Protected by the table's lock.
struct rhashtable_walker {
	struct list_head list;
	struct bucket_table *tbl;
};

struct rhashtable_iter {
	struct rhashtable *ht;
	struct rhash_head *p;	  // current object's link
	struct rhlist_head *list; // current element of its key list
	struct rhashtable_walker walker;
	unsigned int slot; // bucket index
	unsigned int skip; // objects of the bucket already returned
	bool end_of_table;
};
