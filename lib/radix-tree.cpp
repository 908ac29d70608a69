// The radix tree interface over the XArray's nodes, the node cache they
// share, and the per-CPU preload stocks.
//
// Writers are serialised by the caller's lock and never sleep here: a node
// allocation under the lock uses the root's flags, which normally forbid
// sleeping, and falls back to this CPU's preloaded stock. Readers run
// under RCU: a new node is complete before a release store publishes it,
// unlinked nodes are freed after a grace period, and a top node removed by
// shrinking keeps the retry entry in slot 0 for readers still inside it.
#include <orvek/bug.h>
#include <orvek/cpuhotplug.h>
#include <orvek/errno.h>
#include <orvek/percpu.h>
#include <orvek/radix-tree.h>
#include <orvek/slab.h>

extern "C" {
struct kmem_cache *radix_tree_node_cachep;
}

// This CPU's stock, used only with preemption disabled.
DEFINE_PER_CPU(struct radix_tree_preload, radix_tree_preloads);

#define RADIX_TREE_RETRY XA_RETRY_ENTRY
#define GFP_ZONEMASK (__GFP_DMA | __GFP_HIGHMEM | __GFP_DMA32 | __GFP_MOVABLE)
#define ROOT_GFP_BITS (((gfp_t)1 << ROOT_TAG_SHIFT) - 1)

namespace {

inline struct radix_tree_node *entry_to_node(void *ptr)
{
	return (struct radix_tree_node *)((unsigned long)ptr & ~RADIX_TREE_INTERNAL_NODE);
}

inline void *node_to_entry(void *ptr)
{
	return (void *)((unsigned long)ptr | RADIX_TREE_INTERNAL_NODE);
}

inline unsigned long shift_maxindex(unsigned int shift)
{
	return (RADIX_TREE_MAP_SIZE << shift) - 1;
}

inline unsigned long node_maxindex(const struct radix_tree_node *node)
{
	return shift_maxindex(node->shift);
}

// The index of slot offset of node, keeping the bits above the node.
inline unsigned long next_index(unsigned long index, const struct radix_tree_node *node, unsigned long offset)
{
	return (index & ~node_maxindex(node)) + (offset << node->shift);
}

inline unsigned int get_slot_offset(const struct radix_tree_node *parent, void __rcu **slot)
{
	return (unsigned int)(slot - parent->slots);
}

inline gfp_t root_gfp_mask(const struct radix_tree_root *root)
{
	return root->xa_flags & ROOT_GFP_BITS & ~GFP_ZONEMASK;
}

inline bool is_idr(const struct radix_tree_root *root)
{
	return root->xa_flags & ROOT_IS_IDR;
}

inline void tag_set(struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	WRITE_ONCE(node->tags[tag][0], node->tags[tag][0] | (1UL << offset));
}

inline void tag_clear(struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	WRITE_ONCE(node->tags[tag][0], node->tags[tag][0] & ~(1UL << offset));
}

inline bool tag_get(const struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	return (READ_ONCE(node->tags[tag][0]) >> offset) & 1;
}

inline void all_tag_set(struct radix_tree_node *node, unsigned int tag)
{
	WRITE_ONCE(node->tags[tag][0], ~0UL);
}

inline bool any_tag_set(const struct radix_tree_node *node, unsigned int tag)
{
	return node->tags[tag][0] != 0;
}

inline void root_tag_set(struct radix_tree_root *root, unsigned int tag)
{
	root->xa_flags |= (gfp_t)(1U << (tag + ROOT_TAG_SHIFT));
}

inline void root_tag_clear(struct radix_tree_root *root, unsigned int tag)
{
	root->xa_flags &= (gfp_t) ~(1U << (tag + ROOT_TAG_SHIFT));
}

inline void root_tag_clear_all(struct radix_tree_root *root)
{
	root->xa_flags &= ROOT_GFP_BITS;
}

inline bool root_tag_get(const struct radix_tree_root *root, unsigned int tag)
{
	return READ_ONCE(root->xa_flags) & (1U << (tag + ROOT_TAG_SHIFT));
}

inline unsigned int root_tags_get(const struct radix_tree_root *root)
{
	return (unsigned int)root->xa_flags >> ROOT_TAG_SHIFT;
}

// The tag of slot offset, or the root summary for the head slot.
inline bool node_tag_get(const struct radix_tree_root *root, const struct radix_tree_node *node, unsigned int tag,
			 unsigned int offset)
{
	if (node)
		return tag_get(node, tag, offset);
	return root_tag_get(root, tag);
}

// The first slot at or after offset whose tag is set; 64 when none.
inline unsigned long radix_tree_find_next_bit(const struct radix_tree_node *node, unsigned int tag,
					      unsigned long offset)
{
	if (offset < RADIX_TREE_MAP_SIZE) {
		unsigned long word = READ_ONCE(node->tags[tag][0]) & (~0UL << offset);
		if (word)
			return (unsigned long)__builtin_ctzl(word);
	}
	return RADIX_TREE_MAP_SIZE;
}

inline void set_iter_tags(struct radix_tree_iter *iter, const struct radix_tree_node *node, unsigned int offset,
			  unsigned int tag)
{
	if (!node) {
		iter->tags = 1;
		return;
	}
	iter->tags = READ_ONCE(node->tags[tag][0]) >> offset;
}

} // namespace

// ---------------------------------------------------------------------------
// The node cache.

// Every node the cache hands out is all-zero except for its empty list.
static void radix_tree_node_ctor(void *arg)
{
	struct radix_tree_node *node = (struct radix_tree_node *)arg;

	__builtin_memset(node, 0, sizeof(*node));
	INIT_LIST_HEAD(&node->private_list);
}

// Returns a node to the constructor's state and to the cache: the RCU
// callback of a freed node, and the direct free of a never-published one.
extern "C" void radix_tree_node_rcu_free(struct rcu_head *head)
{
	struct radix_tree_node *node = container_of(head, struct radix_tree_node, rcu_head);

	for (auto &slot : node->slots)
		slot = nullptr;
	for (auto &tag : node->tags)
		tag[0] = 0;
	INIT_LIST_HEAD(&node->private_list);
	kmem_cache_free(radix_tree_node_cachep, node);
}

static void radix_tree_node_free(struct radix_tree_node *node)
{
	call_rcu(&node->rcu_head, radix_tree_node_rcu_free);
}

static struct radix_tree_node *radix_tree_node_alloc(gfp_t gfp_mask, struct radix_tree_node *parent,
						     struct radix_tree_root *root, unsigned int shift,
						     unsigned int offset, unsigned int count, unsigned int nr_values)
{
	struct radix_tree_node *ret = nullptr;

	// A caller that cannot sleep may have preloaded: try the cache
	// quietly, then the stock. Interrupt context never uses the stock,
	// which belongs to the task that filled it.
	if (!gfpflags_allow_blocking(gfp_mask) && !in_interrupt()) {
		struct radix_tree_preload *rtp;

		ret = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask | __GFP_NOWARN);
		if (ret)
			goto out;

		rtp = this_cpu_ptr(&radix_tree_preloads);
		if (rtp->nr) {
			ret = rtp->nodes;
			rtp->nodes = ret->parent;
			rtp->nr--;
		}
		goto out;
	}
	ret = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
out:
	if (ret) {
		ret->shift = (unsigned char)shift;
		ret->offset = (unsigned char)offset;
		ret->count = (unsigned char)count;
		ret->nr_values = (unsigned char)nr_values;
		ret->parent = parent;
		ret->array = root;
	}
	return ret;
}

// ---------------------------------------------------------------------------
// Preloading.

// Fills this CPU's stock to nr nodes. Returns 0 with preemption disabled,
// or -ENOMEM with it enabled.
static int __radix_tree_preload(gfp_t gfp_mask, unsigned int nr)
{
	struct radix_tree_preload *rtp;
	struct radix_tree_node *node;

	// Preloaded nodes may end up in another cgroup's tree.
	gfp_mask &= ~__GFP_ACCOUNT;

	preempt_disable();
	rtp = this_cpu_ptr(&radix_tree_preloads);
	while (rtp->nr < nr) {
		preempt_enable();
		node = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
		if (!node)
			return -ENOMEM;
		preempt_disable();
		// The task may have moved to another CPU meanwhile.
		rtp = this_cpu_ptr(&radix_tree_preloads);
		if (rtp->nr < nr) {
			node->parent = rtp->nodes;
			rtp->nodes = node;
			rtp->nr++;
		} else {
			kmem_cache_free(radix_tree_node_cachep, node);
		}
	}
	return 0;
}

extern "C" int radix_tree_preload(gfp_t gfp_mask)
{
	WARN_ON_ONCE(!gfpflags_allow_blocking(gfp_mask));
	return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
}

extern "C" int radix_tree_maybe_preload(gfp_t gfp_mask)
{
	if (gfpflags_allow_blocking(gfp_mask))
		return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
	preempt_disable();
	return 0;
}

extern "C" void idr_preload(gfp_t gfp_mask)
{
	if (__radix_tree_preload(gfp_mask, IDR_PRELOAD_SIZE))
		preempt_disable();
}

extern "C" int radix_tree_cpu_dead(unsigned int cpu)
{
	struct radix_tree_preload *rtp = &per_cpu(radix_tree_preloads, cpu);
	struct radix_tree_node *node;

	while (rtp->nr) {
		node = rtp->nodes;
		rtp->nodes = node->parent;
		kmem_cache_free(radix_tree_node_cachep, node);
		rtp->nr--;
	}
	return 0;
}


extern "C" void radix_tree_init(void)
{
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(struct radix_tree_node), 0,
						   SLAB_PANIC | SLAB_RECLAIM_ACCOUNT, radix_tree_node_ctor);
	BUG_ON(!radix_tree_node_cachep);
	BUG_ON(cpuhp_setup_state_nocalls(CPUHP_RADIX_DEAD, "lib/radix:dead", nullptr, radix_tree_cpu_dead) < 0);
}

extern "C" void radix_tree_free_nodes(struct radix_tree_node *top)
{
	unsigned int offset = 0;
	struct radix_tree_node *node = top;

	for (;;) {
		void *entry = rcu_dereference_raw(node->slots[offset]);

		if (node->shift && xa_is_node(entry)) {
			node = entry_to_node(entry);
			offset = 0;
			continue;
		}
		offset++;
		while (offset == RADIX_TREE_MAP_SIZE) {
			struct radix_tree_node *old = node;

			offset = node->offset + 1U;
			node = node->parent;
			radix_tree_node_free(old);
			if (old == top)
				return;
		}
	}
}

// ---------------------------------------------------------------------------
// Tree shape.

// The level below which the next walk starts (top shift + 6, or 0 for a
// head without a node) and the largest index the tree spans.
static unsigned int radix_tree_load_root(const struct radix_tree_root *root, struct radix_tree_node **nodep,
					 unsigned long *maxindex)
{
	struct radix_tree_node *node = (struct radix_tree_node *)rcu_dereference_raw(root->xa_head);

	*nodep = node;
	if (likely(radix_tree_is_internal_node(node))) {
		node = entry_to_node(node);
		*maxindex = node_maxindex(node);
		return node->shift + RADIX_TREE_MAP_SHIFT;
	}

	*maxindex = 0;
	return 0;
}

static unsigned int radix_tree_descend(const struct radix_tree_node *parent, struct radix_tree_node **nodep,
				       unsigned long index)
{
	unsigned int offset = (index >> parent->shift) & RADIX_TREE_MAP_MASK;

	*nodep = (struct radix_tree_node *)rcu_dereference_raw(parent->slots[offset]);
	return offset;
}

static bool radix_tree_shrink(struct radix_tree_root *root);

// Adds top nodes until the tree spans index; returns the new walk level
// or -ENOMEM.
static int radix_tree_extend(struct radix_tree_root *root, gfp_t gfp, unsigned long index, unsigned int shift)
{
	void *entry;
	unsigned int maxshift;

	maxshift = shift;
	while (index > shift_maxindex(maxshift))
		maxshift += RADIX_TREE_MAP_SHIFT;

	// An empty head needs no node, unless it is an ID root's allocated
	// (free tag clear) index 0.
	entry = rcu_dereference_raw(root->xa_head);
	if (!entry && (!is_idr(root) || root_tag_get(root, IDR_FREE)))
		goto out;

	do {
		struct radix_tree_node *node = radix_tree_node_alloc(gfp, nullptr, root, shift, 0, 1, 0);
		if (!node) {
			// Top nodes added before the failure would hold only
			// the old head: take them off again.
			radix_tree_shrink(root);
			return -ENOMEM;
		}

		if (is_idr(root)) {
			all_tag_set(node, IDR_FREE);
			if (!root_tag_get(root, IDR_FREE)) {
				tag_clear(node, IDR_FREE, 0);
				root_tag_set(root, IDR_FREE);
			}
		} else {
			for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++) {
				if (root_tag_get(root, tag))
					tag_set(node, tag, 0);
			}
		}

		if (radix_tree_is_internal_node(entry)) {
			entry_to_node(entry)->parent = node;
		} else if (xa_is_value(entry)) {
			node->nr_values = 1;
		}
		// The old head was already visible: no ordering needed for it.
		node->slots[0] = entry;
		entry = node_to_entry(node);
		rcu_assign_pointer(root->xa_head, entry);
		shift += RADIX_TREE_MAP_SHIFT;
	} while (shift <= maxshift);
out:
	return (int)(maxshift + RADIX_TREE_MAP_SHIFT);
}

static bool radix_tree_shrink(struct radix_tree_root *root)
{
	bool shrunk = false;

	for (;;) {
		void *head = rcu_dereference_raw(root->xa_head);
		struct radix_tree_node *node, *child;

		if (!radix_tree_is_internal_node(head))
			break;
		node = entry_to_node(head);

		if (node->count != 1)
			break;
		child = (struct radix_tree_node *)rcu_dereference_raw(node->slots[0]);
		if (!child)
			break;

		// Entry 0 of an ID table always stays in a leaf.
		if (!node->shift && is_idr(root))
			break;

		if (radix_tree_is_internal_node(child))
			entry_to_node(child)->parent = nullptr;

		root->xa_head = child;
		if (is_idr(root) && !tag_get(node, IDR_FREE, 0))
			root_tag_clear(root, IDR_FREE);

		node->count = 0;
		// A reader still in the old top restarts from the root.
		if (!radix_tree_is_internal_node(child))
			node->slots[0] = RADIX_TREE_RETRY;

		radix_tree_node_free(node);
		shrunk = true;
	}

	return shrunk;
}

// Frees node and every ancestor left empty; shrinks when the walk stops at
// the top. Returns whether a node was freed.
static bool delete_node(struct radix_tree_root *root, struct radix_tree_node *node)
{
	bool deleted = false;

	do {
		struct radix_tree_node *parent;

		if (node->count) {
			if (node_to_entry(node) == rcu_dereference_raw(root->xa_head))
				deleted |= radix_tree_shrink(root);
			return deleted;
		}

		parent = node->parent;
		if (parent) {
			parent->slots[node->offset] = nullptr;
			parent->count--;
		} else {
			if (!is_idr(root))
				root_tag_clear_all(root);
			root->xa_head = nullptr;
		}

		radix_tree_node_free(node);
		deleted = true;

		node = parent;
	} while (node);

	return deleted;
}

// Creates the path to index; reports the leaf (NULL for the head) and the
// slot.
static int __radix_tree_create(struct radix_tree_root *root, unsigned long index, struct radix_tree_node **nodep,
			       void __rcu ***slotp)
{
	struct radix_tree_node *node = nullptr, *child;
	void __rcu **slot = &root->xa_head;
	unsigned long maxindex;
	unsigned int shift, offset = 0;
	gfp_t gfp = root_gfp_mask(root);

	shift = radix_tree_load_root(root, &child, &maxindex);

	if (index > maxindex) {
		int error = radix_tree_extend(root, gfp, index, shift);
		if (error < 0)
			return error;
		shift = (unsigned int)error;
		child = (struct radix_tree_node *)rcu_dereference_raw(root->xa_head);
	}

	while (shift > 0) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (child == nullptr) {
			child = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!child) {
				// Undo this call's work: the empty path down to
				// node, and top nodes the extension added.
				if (node)
					delete_node(root, node);
				else
					radix_tree_shrink(root);
				return -ENOMEM;
			}
			rcu_assign_pointer(*slot, node_to_entry(child));
			if (node)
				node->count++;
		} else if (!radix_tree_is_internal_node(child)) {
			break;
		}

		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);
		slot = &node->slots[offset];
	}

	if (nodep)
		*nodep = node;
	if (slotp)
		*slotp = slot;
	return 0;
}

// ---------------------------------------------------------------------------
// Insert, lookup, replace, delete.

extern "C" int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node;
	void __rcu **slot;
	int error;

	if (WARN_ON_ONCE(radix_tree_is_internal_node(item)))
		return -EINVAL;

	error = __radix_tree_create(root, index, &node, &slot);
	if (error)
		return error;

	if (*slot)
		return -EEXIST;
	rcu_assign_pointer(*slot, item);
	if (node) {
		node->count++;
		if (xa_is_value(item))
			node->nr_values++;
	}
	return 0;
}

extern "C" void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index,
				     struct radix_tree_node **nodep, void __rcu ***slotp)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;
	void __rcu **slot;

restart:
	parent = nullptr;
	slot = (void __rcu **)&root->xa_head;
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	while (radix_tree_is_internal_node(node)) {
		unsigned int offset;

		if ((void *)node == RADIX_TREE_RETRY)
			goto restart;
		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		slot = parent->slots + offset;
		if ((void *)node == RADIX_TREE_RETRY)
			goto restart;
		if (parent->shift == 0)
			break;
	}

	if (nodep)
		*nodep = parent;
	if (slotp)
		*slotp = slot;
	return node;
}

extern "C" void __rcu **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index)
{
	void __rcu **slot;

	if (!__radix_tree_lookup(root, index, nullptr, &slot))
		return nullptr;
	return slot;
}

extern "C" void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index)
{
	return __radix_tree_lookup(root, index, nullptr, nullptr);
}

static void replace_slot(void __rcu **slot, void *item, struct radix_tree_node *node, int count, int values)
{
	if (node && (count || values)) {
		node->count = (unsigned char)(node->count + count);
		node->nr_values = (unsigned char)(node->nr_values + values);
	}
	rcu_assign_pointer(*slot, item);
}

// How a replacement changes the node's count. On an ID root an allocated
// slot counts even when it holds NULL: a free slot becoming allocated
// counts one more whatever the item.
static int calculate_count(struct radix_tree_root *root, struct radix_tree_node *node, void __rcu **slot,
			   void *item, void *old)
{
	if (is_idr(root)) {
		unsigned int offset = node ? get_slot_offset(node, slot) : 0;
		bool free = node_tag_get(root, node, IDR_FREE, offset);
		if (!free)
			return 0;
		if (!old)
			return 1;
	}
	return !!item - !!old;
}

extern "C" void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node,
				     void __rcu **slot, void *item)
{
	void *old = rcu_dereference_raw(*slot);
	int values = !!xa_is_value(item) - !!xa_is_value(old);
	int count = calculate_count(root, node, slot, item, old);

	// Without a node there are no counts to keep: the caller must not
	// change whether the root slot is empty or a value.
	WARN_ON_ONCE(!node && (count || values));
	replace_slot(slot, item, node, count, values);

	if (!node)
		return;
	delete_node(root, node);
}

extern "C" void radix_tree_replace_slot(struct radix_tree_root *root, void __rcu **slot, void *item)
{
	__radix_tree_replace(root, nullptr, slot, item);
}

extern "C" void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter,
					void __rcu **slot, void *item)
{
	__radix_tree_replace(root, iter->node, slot, item);
}

static void node_tag_set(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag,
			 unsigned int offset)
{
	while (node) {
		if (tag_get(node, tag, offset))
			return;
		tag_set(node, tag, offset);
		offset = node->offset;
		node = node->parent;
	}

	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
}

static void node_tag_clear(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag,
			   unsigned int offset)
{
	while (node) {
		if (!tag_get(node, tag, offset))
			return;
		tag_clear(node, tag, offset);
		if (any_tag_set(node, tag))
			return;

		offset = node->offset;
		node = node->parent;
	}

	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
}

static bool __radix_tree_delete(struct radix_tree_root *root, struct radix_tree_node *node, void __rcu **slot)
{
	void *old = rcu_dereference_raw(*slot);
	int values = xa_is_value(old) ? -1 : 0;
	unsigned int offset = node ? get_slot_offset(node, slot) : 0;

	if (is_idr(root)) {
		node_tag_set(root, node, IDR_FREE, offset);
	} else {
		for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			node_tag_clear(root, node, tag, offset);
	}

	replace_slot(slot, nullptr, node, -1, values);
	return node && delete_node(root, node);
}

extern "C" void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter,
				       void __rcu **slot)
{
	if (__radix_tree_delete(root, iter->node, slot))
		iter->index = iter->next_index;
}

extern "C" void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node = nullptr;
	void __rcu **slot = nullptr;
	void *entry;

	entry = __radix_tree_lookup(root, index, &node, &slot);
	if (!slot)
		return nullptr;
	// An ID root's slot may be allocated with a NULL pointer: deleting it
	// frees the ID.
	if (!entry &&
	    (!is_idr(root) || node_tag_get(root, node, IDR_FREE, node ? get_slot_offset(node, slot) : 0)))
		return nullptr;

	if (item && entry != item)
		return nullptr;

	__radix_tree_delete(root, node, slot);
	return entry;
}

extern "C" void *radix_tree_delete(struct radix_tree_root *root, unsigned long index)
{
	return radix_tree_delete_item(root, index, nullptr);
}

// ---------------------------------------------------------------------------
// Tags.

extern "C" void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	// Tags mark items: setting one where there is none would leave
	// interior tags with nothing below them.
	if (WARN_ON_ONCE(!radix_tree_lookup(root, index)))
		return nullptr;

	radix_tree_load_root(root, &node, &maxindex);
	while (radix_tree_is_internal_node(node)) {
		unsigned int offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		if (!tag_get(parent, tag, offset))
			tag_set(parent, tag, offset);
	}

	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);

	return node;
}

extern "C" void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;
	unsigned int offset = 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	parent = nullptr;
	while (radix_tree_is_internal_node(node)) {
		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
	}

	if (node)
		node_tag_clear(root, parent, tag, offset);

	return node;
}

extern "C" void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter,
					  unsigned int tag)
{
	node_tag_clear(root, iter->node, tag, (unsigned int)(iter->index & RADIX_TREE_MAP_MASK));
}

extern "C" int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	if (!root_tag_get(root, tag))
		return 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return 0;

	while (radix_tree_is_internal_node(node)) {
		unsigned int offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);

		if (!tag_get(parent, tag, offset))
			return 0;
		if ((void *)node == RADIX_TREE_RETRY)
			break;
	}

	return 1;
}

extern "C" int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag)
{
	return root_tag_get(root, tag);
}

// ---------------------------------------------------------------------------
// Iteration.

extern "C" void __rcu **radix_tree_iter_resume(void __rcu **slot, struct radix_tree_iter *iter)
{
	(void)slot;
	// After the slot at the largest index, keep index non-zero with
	// next_index 0: the next chunk lookup then ends instead of wrapping.
	iter->next_index = iter->index + 1;
	if (iter->next_index)
		iter->index = iter->next_index;
	iter->tags = 0;
	return nullptr;
}

extern "C" void __rcu **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter,
					      unsigned flags)
{
	unsigned int tag = flags & RADIX_TREE_ITER_TAG_MASK;
	struct radix_tree_node *node, *child;
	unsigned long index, offset, maxindex;

	if ((flags & RADIX_TREE_ITER_TAGGED) && !root_tag_get(root, tag))
		return nullptr;

	// The previous chunk ended at the top of the index space.
	index = iter->next_index;
	if (!index && iter->index)
		return nullptr;

restart:
	radix_tree_load_root(root, &child, &maxindex);
	if (index > maxindex)
		return nullptr;
	if (!child)
		return nullptr;

	if (!radix_tree_is_internal_node(child)) {
		iter->index = index;
		iter->next_index = maxindex + 1;
		iter->tags = 1;
		iter->node = nullptr;
		return (void __rcu **)&root->xa_head;
	}

	do {
		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);

		if ((flags & RADIX_TREE_ITER_TAGGED) ? !tag_get(node, tag, (unsigned int)offset) : !child) {
			if (flags & RADIX_TREE_ITER_CONTIG)
				return nullptr;

			if (flags & RADIX_TREE_ITER_TAGGED) {
				offset = radix_tree_find_next_bit(node, tag, offset + 1);
			} else {
				while (++offset < RADIX_TREE_MAP_SIZE) {
					void *slot = rcu_dereference_raw(node->slots[offset]);
					if (slot)
						break;
				}
			}
			index &= ~node_maxindex(node);
			index += offset << node->shift;
			// Wrapped past the largest index.
			if (!index)
				return nullptr;
			if (offset == RADIX_TREE_MAP_SIZE)
				goto restart;
			child = (struct radix_tree_node *)rcu_dereference_raw(node->slots[offset]);
		}

		if (!child)
			goto restart;
		if ((void *)child == RADIX_TREE_RETRY)
			break;
	} while (node->shift && radix_tree_is_internal_node(child));

	iter->index = (index & ~node_maxindex(node)) | offset;
	iter->next_index = (index | node_maxindex(node)) + 1;
	iter->node = node;

	if (flags & RADIX_TREE_ITER_TAGGED)
		set_iter_tags(iter, node, (unsigned int)offset, tag);

	return node->slots + offset;
}

extern "C" unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results,
					       unsigned long first_index, unsigned int max_items)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_slot(slot, root, &iter, first_index) {
		results[ret] = rcu_dereference_raw(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}

	return ret;
}

extern "C" unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
						   unsigned long first_index, unsigned int max_items, unsigned int tag)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = rcu_dereference_raw(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}

	return ret;
}

extern "C" unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root,
							void __rcu ***results, unsigned long first_index,
							unsigned int max_items, unsigned int tag)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = slot;
		if (++ret == max_items)
			break;
	}

	return ret;
}

// ---------------------------------------------------------------------------
// Free-slot search for the IDR.

extern "C" void __rcu **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter, gfp_t gfp,
				     unsigned long max)
{
	struct radix_tree_node *node = nullptr, *child;
	void __rcu **slot = &root->xa_head;
	unsigned long maxindex, start = iter->next_index;
	unsigned int shift, offset = 0;

grow:
	shift = radix_tree_load_root(root, &child, &maxindex);
	if (!radix_tree_tagged(root, IDR_FREE))
		start = max_t(unsigned long, start, maxindex + 1);
	if (start > max)
		return (void __rcu **)ERR_PTR(-ENOSPC);

	if (start > maxindex) {
		int error = radix_tree_extend(root, gfp, start, shift);
		if (error < 0)
			return (void __rcu **)ERR_PTR(error);
		shift = (unsigned int)error;
		child = (struct radix_tree_node *)rcu_dereference_raw(root->xa_head);
	}
	// ID 0 lives in a leaf, never in the head.
	if (start == 0 && shift == 0)
		shift = RADIX_TREE_MAP_SHIFT;

	while (shift) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (child == nullptr) {
			child = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!child) {
				// As in __radix_tree_create: nothing this call
				// built stays behind.
				if (node)
					delete_node(root, node);
				else
					radix_tree_shrink(root);
				return (void __rcu **)ERR_PTR(-ENOMEM);
			}
			all_tag_set(child, IDR_FREE);
			rcu_assign_pointer(*slot, node_to_entry(child));
			if (node)
				node->count++;
		} else if (!radix_tree_is_internal_node(child)) {
			break;
		}

		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, start);
		if (!tag_get(node, IDR_FREE, offset)) {
			offset = (unsigned int)radix_tree_find_next_bit(node, IDR_FREE, offset + 1);
			start = next_index(start, node, offset);
			if (start > max || start == 0)
				return (void __rcu **)ERR_PTR(-ENOSPC);
			while (offset == RADIX_TREE_MAP_SIZE) {
				offset = node->offset + 1U;
				node = node->parent;
				if (!node)
					goto grow;
				shift = node->shift;
			}
			child = (struct radix_tree_node *)rcu_dereference_raw(node->slots[offset]);
		}
		slot = &node->slots[offset];
	}

	iter->index = start;
	if (node)
		iter->next_index = 1 + min_t(unsigned long, max, (start | node_maxindex(node)));
	else
		iter->next_index = 1;
	iter->node = node;
	set_iter_tags(iter, node, offset, IDR_FREE);

	return slot;
}
