// The radix tree: the older interface to the XArray's tree. A root is a
// struct xarray whose xa_flags hold the allocation flags of its nodes, a
// node is a struct xa_node, tags are the XArray's marks, and the entry
// encoding is the XArray's.
//
// The radix tree never drops the caller's lock to allocate: a caller that
// will insert under a spinlock first preloads this CPU's stock of nodes
// (radix_tree_preload), which also disables preemption until
// radix_tree_preload_end, and allocations under the lock draw on it.
// Writers are serialised by the caller; lookups may run under RCU.
#pragma once

#include <orvek/preempt.h>
#include <orvek/xarray.h>

#define radix_tree_root xarray
#define radix_tree_node xa_node

#define RADIX_TREE_MAP_SHIFT XA_CHUNK_SHIFT
#define RADIX_TREE_MAP_SIZE (1UL << RADIX_TREE_MAP_SHIFT)
#define RADIX_TREE_MAP_MASK (RADIX_TREE_MAP_SIZE - 1)
#define RADIX_TREE_MAX_TAGS XA_MAX_MARKS
#define RADIX_TREE_TAG_LONGS XA_MARK_LONGS

// Entries whose low two bits are 10 are nodes to the radix tree (no
// address threshold, unlike the XArray's node test).
#define RADIX_TREE_ENTRY_MASK 3UL
#define RADIX_TREE_INTERNAL_NODE 2UL

// Low 27 bits of xa_flags: the node allocation flags (the four zone bits
// excluded); bit value 4 marks an ID table's root; bits 27-29 are the root
// summaries of tags 0-2.
#define ROOT_IS_IDR ((gfp_t)4)
#define ROOT_TAG_SHIFT 27U
#define IDR_FREE 0

// Nodes a preload guarantees: a 64-bit index needs at most 11 levels of 6
// bits, and an insert may need them twice over while the tree grows.
#define RADIX_TREE_PRELOAD_SIZE 21
// A 31-bit ID needs at most 6 levels.
#define IDR_PRELOAD_SIZE 11

#define RADIX_TREE_INIT(name, mask) XARRAY_INIT(name, mask)
#define RADIX_TREE(name, mask) struct radix_tree_root name = RADIX_TREE_INIT(name, mask)
#define INIT_RADIX_TREE(root, mask) xa_init_flags(root, mask)

static inline bool radix_tree_is_internal_node(const void *ptr)
{
	return ((unsigned long)ptr & RADIX_TREE_ENTRY_MASK) == RADIX_TREE_INTERNAL_NODE;
}

static inline bool radix_tree_empty(const struct radix_tree_root *root)
{
	return root->xa_head == nullptr;
}

// This CPU's stock of nodes, linked through their parent fields. The
// stock's lock only disables preemption on this configuration.
struct radix_tree_preload {
	unsigned int nr;
	struct radix_tree_node *nodes;
};

// Iteration cursor: the current slot and chunk (a run of slots of one
// leaf).
struct radix_tree_iter {
	unsigned long index;	  // index of the current slot
	unsigned long next_index; // one past the chunk's last index; 0 after wrapping
	unsigned long tags;	  // tag bits of the chunk, bit 0 = the current slot
	struct radix_tree_node *node; // the chunk's leaf; NULL for the root slot
};

enum {
	RADIX_TREE_ITER_TAG_MASK = 0x0f,
	RADIX_TREE_ITER_TAGGED = 0x10,
	RADIX_TREE_ITER_CONTIG = 0x20,
};

__BEGIN_DECLS
// The node cache "radix_tree_node", shared with the XArray and the IDR.
extern struct kmem_cache *radix_tree_node_cachep;
void radix_tree_node_rcu_free(struct rcu_head *head);
void radix_tree_init(void);
int radix_tree_cpu_dead(unsigned int cpu);

int radix_tree_preload(gfp_t gfp_mask);
int radix_tree_maybe_preload(gfp_t gfp_mask);
void idr_preload(gfp_t gfp_mask);

int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item);
void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index,
			  struct radix_tree_node **nodep, void __rcu ***slotp);
void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index);
void __rcu **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index);
void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node, void __rcu **slot,
			  void *item);
void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter,
			     void __rcu **slot, void *item);
void radix_tree_replace_slot(struct radix_tree_root *root, void __rcu **slot, void *item);
void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void __rcu **slot);
void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item);
void *radix_tree_delete(struct radix_tree_root *root, unsigned long index);
unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results,
				    unsigned long first_index, unsigned int max_items);
unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items, unsigned int tag);
unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void __rcu ***results,
					     unsigned long first_index, unsigned int max_items, unsigned int tag);
void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag);
void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag);
void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter,
			       unsigned int tag);
int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag);
void __rcu **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter,
				   unsigned flags);
void __rcu **radix_tree_iter_resume(void __rcu **slot, struct radix_tree_iter *iter);
void __rcu **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter, gfp_t gfp,
			  unsigned long max);
// Frees a whole detached subtree (each node after a grace period).
void radix_tree_free_nodes(struct radix_tree_node *top);
__END_DECLS

// Makes the iteration look up the current chunk again from its index
// (after meeting an entry that a concurrent change left behind).
static inline void __rcu **radix_tree_iter_retry(struct radix_tree_iter *iter)
{
	iter->next_index = iter->index;
	iter->tags = 0;
	return nullptr;
}

static inline void radix_tree_preload_end(void)
{
	preempt_enable();
}

static inline void *radix_tree_deref_slot(void __rcu **slot)
{
	return rcu_dereference(*slot);
}

static inline void *radix_tree_deref_slot_protected(void __rcu **slot)
{
	return rcu_dereference_protected(*slot, 1);
}

static inline int radix_tree_deref_retry(void *arg)
{
	return unlikely(radix_tree_is_internal_node(arg));
}

static inline int radix_tree_exception(void *arg)
{
	return unlikely((unsigned long)arg & RADIX_TREE_ENTRY_MASK);
}

static __always_inline void __rcu **radix_tree_iter_init(struct radix_tree_iter *iter, unsigned long start)
{
	// next_index = start with index 0 makes the first chunk lookup start
	// there and keeps the wrap test (next_index 0, index non-zero) clear.
	iter->index = 0;
	iter->next_index = start;
	return nullptr;
}

static inline long radix_tree_chunk_size(const struct radix_tree_iter *iter)
{
	return (long)(iter->next_index - iter->index);
}

// Steps to the next slot of the current chunk; NULL when the chunk is done.
static __always_inline void __rcu **radix_tree_next_slot(void __rcu **slot, struct radix_tree_iter *iter,
							  unsigned flags)
{
	if (flags & RADIX_TREE_ITER_TAGGED) {
		iter->tags >>= 1;
		if (unlikely(!iter->tags))
			return nullptr;
		if (likely(iter->tags & 1ul)) {
			iter->index++;
			return slot + 1;
		}
		if (!(flags & RADIX_TREE_ITER_CONTIG)) {
			unsigned offset = (unsigned)__builtin_ctzl(iter->tags);
			iter->tags >>= offset++;
			iter->index += offset;
			return slot + offset;
		}
	} else {
		long count = radix_tree_chunk_size(iter);
		while (--count > 0) {
			slot++;
			iter->index++;
			if (likely(*slot))
				return slot;
			if (flags & RADIX_TREE_ITER_CONTIG) {
				// A hole ends a contiguous iteration.
				iter->next_index = 0;
				break;
			}
		}
	}
	return nullptr;
}

#define radix_tree_for_each_slot(slot, root, iter, start)                                          \
	for (slot = radix_tree_iter_init(iter, start); slot || (slot = radix_tree_next_chunk(root, iter, 0)); \
	     slot = radix_tree_next_slot(slot, iter, 0))

#define radix_tree_for_each_tagged(slot, root, iter, start, tag)                                   \
	for (slot = radix_tree_iter_init(iter, start);                                             \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_TAGGED | (tag)));   \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_TAGGED))
