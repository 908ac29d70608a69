// A small in-memory B+tree mapping fixed-length keys of one or two words
// to non-NULL pointers. Nodes are 128-byte blocks taken from a memory pool,
// so insertions can be backed by a reserve. Keys compare word by word from
// word 0 (the most significant) as unsigned numbers. No locking: callers
// serialise every operation on one tree.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/mempool.h>
#include <orvek/types.h>

struct btree_head {
	unsigned long *node; // root, or NULL
	mempool_t *mempool;
	int height;	     // 0 when empty, 1 when the root is a leaf
};

// The shape of a node: keylen words per key, no_pairs slots, the first
// no_longs words holding the keys and the next no_pairs the values.
struct btree_geo {
	int keylen;
	int no_pairs;
	int no_longs;
};

// Called for every pair by the visitors.
typedef void (*btree_visitor_func)(void *elem, unsigned long opaque, unsigned long *key, size_t index,
				   void *func2);

__BEGIN_DECLS
extern struct btree_geo btree_geo32;
extern struct btree_geo btree_geo64;
extern struct btree_geo btree_geo128;

// The node pool's allocation and free functions over the "btree_node"
// cache.
void *btree_alloc(gfp_t gfp_mask, void *pool_data);
void btree_free(void *element, void *pool_data);

[[nodiscard]] int btree_init(struct btree_head *head);
void btree_init_mempool(struct btree_head *head, mempool_t *mempool);
// The tree must be empty or reaped by btree_grim_visitor.
void btree_destroy(struct btree_head *head);

void *btree_lookup(struct btree_head *head, struct btree_geo *geo, unsigned long *key);
// 0, or -ENOENT when key is absent.
int btree_update(struct btree_head *head, struct btree_geo *geo, unsigned long *key, void *val);
// 0 or -ENOMEM; val must not be NULL and key must not be present.
[[nodiscard]] int btree_insert(struct btree_head *head, struct btree_geo *geo, unsigned long *key, void *val,
			       gfp_t gfp);
void *btree_remove(struct btree_head *head, struct btree_geo *geo, unsigned long *key);
// The largest key (copied into key) and its value; NULL when empty.
void *btree_last(struct btree_head *head, struct btree_geo *geo, unsigned long *key);
// The greatest key strictly below key (copied into key) and its value.
void *btree_get_prev(struct btree_head *head, struct btree_geo *geo, unsigned long *key);
// Moves every pair of victim into target; pairs moved before a failure
// stay moved.
[[nodiscard]] int btree_merge(struct btree_head *target, struct btree_head *victim, struct btree_geo *geo,
			      gfp_t gfp);

// Call func for every pair in descending key order; return the count.
// The grim visitor frees every node as it goes and leaves the tree empty.
size_t btree_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque,
		     btree_visitor_func func, void *func2);
size_t btree_grim_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque,
			  btree_visitor_func func, void *func2);

// Adapters passed as func with the real visitor as func2, giving the key
// as one unsigned long, a 32-bit value, a 64-bit value or two 64-bit words.
void visitorl(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2);
void visitor32(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2);
void visitor64(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2);
void visitor128(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2);

// Creates and destroys the node cache.
int btree_module_init(void);
void btree_module_exit(void);
__END_DECLS

typedef void (*visitorl_t)(void *elem, unsigned long opaque, unsigned long key, size_t index);
typedef void (*visitor32_t)(void *elem, unsigned long opaque, u32 key, size_t index);
typedef void (*visitor64_t)(void *elem, unsigned long opaque, u64 key, size_t index);
typedef void (*visitor128_t)(void *elem, unsigned long opaque, u64 key1, u64 key2, size_t index);
