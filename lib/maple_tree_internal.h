// Maple tree internals shared by lib/maple_tree*.cpp: node and pointer
// encodings, the node tables, the writer's state and scratch structures,
// and the steps one part of the tree's code calls in another.
#pragma once

#include <orvek/atomic.h>
#include <orvek/bug.h>
#include <orvek/maple_tree.h>
#include <orvek/slab.h>
#include <orvek/trace/maple_tree.h>

// Parent words: bit 0 marks a root (the word is then the tree's address);
// a non-root parent word is the parent's address | slot << 3 | 6.
#define MA_ROOT_PARENT 1UL
#define MAPLE_PARENT_NOT_ROOT 6UL
#define MAPLE_PARENT_SLOT_SHIFT 3

// The writer's scratch node: up to two full leaves plus the pieces a store
// adds. Gaps share storage with slots 21 and up; only allocation-range
// internal levels use gaps and they never hold more than 21 entries.
#define MAPLE_BIG_NODE_SLOTS (MAPLE_RANGE64_SLOTS * 2 + 2)
#define MAPLE_BIG_NODE_GAPS (MAPLE_ARANGE64_SLOTS * 2 + 1)

// Node tables, indexed by enum maple_type.
static constexpr unsigned char mt_slots[] = {MAPLE_NODE_SLOTS, MAPLE_RANGE64_SLOTS, MAPLE_RANGE64_SLOTS,
					     MAPLE_ARANGE64_SLOTS};
static constexpr unsigned char mt_pivots[] = {0, MAPLE_RANGE64_SLOTS - 1, MAPLE_RANGE64_SLOTS - 1,
					      MAPLE_ARANGE64_SLOTS - 1};
static constexpr unsigned char mt_min_slots[] = {MAPLE_NODE_SLOTS / 2, MAPLE_RANGE64_SLOTS / 2 - 2,
						 MAPLE_RANGE64_SLOTS / 2 - 2, MAPLE_ARANGE64_SLOTS / 2 - 1};

// Every entry b of a big node has an explicit pivot: the last key of its
// range; the entries cover [first range start, pivot of the last entry].
// b_end counts the entries.
struct maple_big_node {
	struct maple_pnode *parent;
	unsigned long pivot[MAPLE_BIG_NODE_SLOTS - 1];
	union {
		void *slot[MAPLE_BIG_NODE_SLOTS];
		struct {
			unsigned long padding[MAPLE_BIG_NODE_GAPS];
			unsigned long gap[MAPLE_BIG_NODE_GAPS];
		};
	};
	unsigned char b_end;
	enum maple_type type;
};

// One store's view of the leaf it changes.
struct ma_wr_state {
	struct ma_state *mas;
	struct maple_node *node;   // the node being examined
	unsigned long r_min;	   // range of the slot holding index
	unsigned long r_max;
	enum maple_type type;
	unsigned char offset_end;  // slot holding last
	unsigned char node_end;	   // data end of node
	unsigned long *pivots;
	unsigned long end_piv;	   // end of the slot at offset_end
	void __rcu **slots;
	void *entry;		   // value being stored
	void *content;		   // previous value of the slot holding index
};

#define MA_WR_STATE(name, ma_state, wr_entry)                                                       \
	struct ma_wr_state name = {                                                                 \
		.mas = (ma_state),                                                                  \
		.node = nullptr,                                                                    \
		.r_min = 0,                                                                         \
		.r_max = 0,                                                                         \
		.type = maple_dense,                                                                \
		.offset_end = 0,                                                                    \
		.node_end = 0,                                                                      \
		.pivots = nullptr,                                                                  \
		.end_piv = 0,                                                                       \
		.slots = nullptr,                                                                   \
		.entry = (wr_entry),                                                                \
		.content = nullptr,                                                                 \
	}

// A list of nodes a replacement made unreachable, linked through the next
// field of their maple_topiary view. Adding marks the node dead.
struct ma_topiary {
	struct maple_enode *head;
	struct maple_enode *tail;
	struct maple_tree *mtree;
};

#define MA_TOPIARY(name, tree) struct ma_topiary name = {nullptr, nullptr, (tree)}

// ---- encoded node pointers ----

static inline struct maple_node *mte_to_node(const struct maple_enode *entry)
{
	return (struct maple_node *)((unsigned long)entry & ~MAPLE_NODE_MASK);
}

static inline enum maple_type mte_node_type(const struct maple_enode *entry)
{
	return (enum maple_type)(((unsigned long)entry >> 3) & 15);
}

static inline bool ma_is_dense(enum maple_type type)
{
	return type < maple_leaf_64;
}

static inline bool ma_is_leaf(enum maple_type type)
{
	return type < maple_range_64;
}

static inline bool mte_is_leaf(const struct maple_enode *entry)
{
	return ma_is_leaf(mte_node_type(entry));
}

static inline struct maple_enode *mt_mk_node(const struct maple_node *node, enum maple_type type)
{
	return (struct maple_enode *)((unsigned long)node | ((unsigned long)type << 3) | 4);
}

static inline void *mte_mk_root(const struct maple_enode *node)
{
	return (void *)((unsigned long)node | 2);
}

static inline struct maple_enode *mte_safe_root(const void *node)
{
	return (struct maple_enode *)((unsigned long)node & ~2UL);
}

static inline struct maple_topiary *mte_to_mat(const struct maple_enode *entry)
{
	return (struct maple_topiary *)((unsigned long)entry & ~MAPLE_NODE_MASK);
}

// ---- parent words and the dead mark ----

static inline bool ma_is_root(struct maple_node *node)
{
	return (unsigned long)READ_ONCE(node->parent) & MA_ROOT_PARENT;
}

static inline bool mte_is_root(const struct maple_enode *node)
{
	return ma_is_root(mte_to_node(node));
}

static inline struct maple_pnode *ma_root_parent(const struct maple_tree *mt)
{
	return (struct maple_pnode *)((unsigned long)mt | MA_ROOT_PARENT);
}

static inline struct maple_node *mte_parent(const struct maple_enode *enode)
{
	return (struct maple_node *)((unsigned long)READ_ONCE(mte_to_node(enode)->parent) & ~MAPLE_NODE_MASK);
}

static inline unsigned char mte_parent_slot(const struct maple_enode *enode)
{
	unsigned long val = (unsigned long)READ_ONCE(mte_to_node(enode)->parent);

	if (val & MA_ROOT_PARENT)
		return 0;
	if (val & 2)
		return (val & 0xF8) >> 3;
	return (val & 0xFC) >> 2;
}

// The parent's kind: only range and allocation-range nodes are parents.
static inline enum maple_type mas_parent_type(const struct ma_state *mas, const struct maple_enode *enode)
{
	unsigned long val = (unsigned long)READ_ONCE(mte_to_node(enode)->parent);

	if ((val & MAPLE_PARENT_NOT_ROOT) == MAPLE_PARENT_NOT_ROOT)
		return mt_is_alloc(mas->tree) ? maple_arange_64 : maple_range_64;
	return maple_dense;
}

static inline void mte_set_parent(struct maple_enode *enode, const struct maple_enode *parent,
				  unsigned char slot)
{
	unsigned long val;

	BUG_ON(ma_is_leaf(mte_node_type(parent)));
	val = (unsigned long)mte_to_node(parent) | ((unsigned long)slot << MAPLE_PARENT_SLOT_SHIFT) |
	      MAPLE_PARENT_NOT_ROOT;
	WRITE_ONCE(mte_to_node(enode)->parent, (struct maple_pnode *)val);
}

// Readers test the mark after reading what they need from the node; the
// barrier keeps those reads before the test.
static inline bool ma_dead_node(const struct maple_node *node)
{
	unsigned long parent;

	smp_rmb();
	parent = (unsigned long)READ_ONCE(node->parent) & ~MAPLE_NODE_MASK;
	return parent == (unsigned long)node;
}

static inline bool mte_dead_node(const struct maple_enode *enode)
{
	return ma_dead_node(mte_to_node(enode));
}

// Writers mark a node before its replacement becomes reachable.
static inline void mte_set_node_dead(struct maple_enode *enode)
{
	struct maple_node *node = mte_to_node(enode);

	WRITE_ONCE(node->parent, (struct maple_pnode *)node);
	smp_wmb();
}

// ---- node arrays and metadata ----

static inline unsigned long *ma_pivots(struct maple_node *node, enum maple_type type)
{
	switch (type) {
	case maple_arange_64:
		return node->ma64.pivot;
	case maple_range_64:
	case maple_leaf_64:
		return node->mr64.pivot;
	case maple_dense:
		break;
	}
	return nullptr;
}

static inline unsigned long *ma_gaps(struct maple_node *node, enum maple_type type)
{
	return type == maple_arange_64 ? node->ma64.gap : nullptr;
}

static inline void __rcu **ma_slots(struct maple_node *node, enum maple_type type)
{
	switch (type) {
	case maple_arange_64:
		return node->ma64.slot;
	case maple_range_64:
	case maple_leaf_64:
		return node->mr64.slot;
	case maple_dense:
		break;
	}
	return node->slot;
}

static inline struct maple_metadata *ma_meta(struct maple_node *node, enum maple_type type)
{
	return type == maple_arange_64 ? &node->ma64.meta : &node->mr64.meta;
}

static inline void ma_set_meta(struct maple_node *node, enum maple_type type, unsigned char gap,
			       unsigned char end)
{
	struct maple_metadata *meta = ma_meta(node, type);

	meta->gap = gap;
	meta->end = end;
}

static inline unsigned char ma_meta_end(struct maple_node *node, enum maple_type type)
{
	return READ_ONCE(ma_meta(node, type)->end);
}

static inline unsigned char ma_meta_gap(struct maple_node *node, enum maple_type type)
{
	return READ_ONCE(ma_meta(node, type)->gap);
}

static inline void ma_set_meta_gap(struct maple_node *node, enum maple_type type, unsigned char gap)
{
	ma_meta(node, type)->gap = gap;
}

// The offset of the last used slot. A leaf or range node whose pivot 14 is
// set is full and its metadata is not consulted. The result is clamped to
// the node's capacity, so that a reader on a node being torn down never
// indexes past it.
static inline unsigned char ma_data_end(struct maple_node *node, enum maple_type type, unsigned long *pivots,
					unsigned long max)
{
	unsigned char end;
	unsigned long piv;

	if (type == maple_arange_64) {
		end = ma_meta_end(node, type);
		return end < MAPLE_ARANGE64_SLOTS ? end : MAPLE_ARANGE64_SLOTS - 1;
	}
	if (!pivots)
		return 0;
	piv = READ_ONCE(pivots[mt_pivots[type] - 1]);
	if (!piv) {
		end = ma_meta_end(node, type);
		return end < mt_pivots[type] ? end : mt_pivots[type] - 1;
	}
	if (piv == max)
		return mt_pivots[type] - 1;
	return mt_pivots[type];
}

static inline struct maple_node *mas_mn(const struct ma_state *mas)
{
	return mte_to_node(mas->node);
}

static inline unsigned char mas_data_end(const struct ma_state *mas)
{
	struct maple_node *node = mas_mn(mas);
	enum maple_type type = mte_node_type(mas->node);
	unsigned char end = ma_data_end(node, type, ma_pivots(node, type), mas->max);

	if (unlikely(ma_dead_node(node)))
		return 0;
	return end;
}

// Pivot piv, or the node's max for an offset past the pivot array.
static inline unsigned long mas_safe_pivot(const struct ma_state *mas, unsigned long *pivots, unsigned char piv,
					   enum maple_type type)
{
	if (piv >= mt_pivots[type])
		return mas->max;
	return READ_ONCE(pivots[piv]);
}

// As mas_safe_pivot, with an unwritten (zero) pivot past offset 0 read as
// the node's max.
static inline unsigned long mas_logical_pivot(const struct ma_state *mas, unsigned long *pivots,
					      unsigned char offset, enum maple_type type)
{
	unsigned long piv = mas_safe_pivot(mas, pivots, offset, type);

	if (!piv && offset)
		return mas->max;
	return piv;
}

static inline unsigned long mas_safe_min(const struct ma_state *mas, unsigned long *pivots, unsigned char offset)
{
	if (offset)
		return READ_ONCE(pivots[offset - 1]) + 1;
	return mas->min;
}

static inline void *mt_slot(void __rcu **slots, unsigned char offset)
{
	return rcu_dereference(slots[offset]);
}

static inline void *mas_root_locked(const struct ma_state *mas)
{
	return rcu_dereference_protected(mas->tree->ma_root, true);
}

static inline unsigned int mas_mt_height(const struct ma_state *mas)
{
	return mt_height(mas->tree);
}

// ---- cursor states ----

static inline bool mas_is_start(const struct ma_state *mas)
{
	return mas->node == MAS_START;
}

static inline bool mas_is_none(const struct ma_state *mas)
{
	return mas->node == MAS_NONE;
}

static inline bool mas_is_ptr(const struct ma_state *mas)
{
	return mas->node == MAS_ROOT;
}

static inline bool mas_is_paused(const struct ma_state *mas)
{
	return mas->node == MAS_PAUSE;
}

// The cursor stands on a node (not a marker or an error).
static inline bool mas_is_active(const struct ma_state *mas)
{
	return mas->node && !((unsigned long)mas->node & 3);
}

static inline void mas_set_err(struct ma_state *mas, long err)
{
	mas->node = MA_ERROR(err);
}

// Entries the allocating calls refuse: internal entries below 4096.
static inline bool mt_is_reserved(const void *entry)
{
	return (unsigned long)entry < MAPLE_RESERVED_RANGE && xa_is_internal(entry);
}

// ---- the node stock (maple_tree_alloc.cpp) ----

static inline unsigned long mas_allocated(const struct ma_state *mas)
{
	if (!mas->alloc || ((unsigned long)mas->alloc & 1))
		return 0;
	return mas->alloc->total;
}

extern struct kmem_cache *maple_node_cache;

__BEGIN_DECLS
void mas_node_count_gfp(struct ma_state *mas, int count, gfp_t gfp);
void mas_node_count(struct ma_state *mas, int count);
void mas_alloc_nodes(struct ma_state *mas, gfp_t gfp);
struct maple_node *mas_pop_node(struct ma_state *mas);
void mas_push_node(struct ma_state *mas, struct maple_node *used);
void mas_free(struct ma_state *mas, struct maple_enode *used);
void mas_free_stock(struct ma_state *mas);
void mte_destroy_walk(struct maple_enode *enode, struct maple_tree *mt);
void mat_add(struct ma_topiary *mat, struct maple_enode *dead_enode);
void mas_mat_free(struct ma_state *mas, struct ma_topiary *mat);
void mas_mat_destroy(struct ma_state *mas, struct ma_topiary *mat);

// ---- read side (maple_tree.cpp) ----
void *mas_start(struct ma_state *mas);
void *mtree_range_walk(struct ma_state *mas);
int mas_ascend(struct ma_state *mas);
void mas_wr_rewalk(struct ma_state *mas);
void mas_set_height(struct ma_state *mas);

// ---- store path (maple_tree.cpp) ----
void *mas_wr_store_entry(struct ma_wr_state *wr_mas);
void mas_wr_store_setup(struct ma_wr_state *wr_mas);
void mas_store_root(struct ma_state *mas, void *entry);
void mas_new_root(struct ma_state *mas, void *entry);
void mas_replace(struct ma_state *mas, bool advanced);
void mas_adopt_children(struct ma_state *mas, struct maple_enode *parent);
void mas_wmb_replace(struct ma_state *mas, struct ma_topiary *free, struct ma_topiary *destroy);
void mab_mas_cp(struct maple_big_node *b_node, unsigned char mab_start, unsigned char mab_end,
		struct ma_state *mas, bool new_max);
void mas_mab_cp(struct ma_state *mas, unsigned char mas_start, unsigned char mas_end,
		struct maple_big_node *b_node, unsigned char mab_start);
void mas_leaf_set_meta(struct ma_state *mas, struct maple_node *node, enum maple_type type,
		       unsigned char end);

// ---- split, rebalance, spanning store (maple_tree_split.cpp) ----
void mas_split(struct ma_state *mas, struct maple_big_node *b_node);
void mas_rebalance(struct ma_state *mas, struct maple_big_node *b_node);
void mas_wr_spanning_store(struct ma_wr_state *wr_mas);
void mas_destroy_rebalance(struct ma_state *mas, unsigned char end);

// ---- gaps (maple_tree_gap.cpp) ----
void mas_update_gap(struct ma_state *mas);
unsigned long ma_leaf_max_gap(struct maple_node *node, enum maple_type type, unsigned long min,
			      unsigned long max);
unsigned long mas_leaf_max_gap(struct ma_state *mas);
unsigned long mas_max_gap(struct ma_state *mas);
unsigned long ma_max_gap(struct maple_node *node, unsigned long *gaps, enum maple_type type,
			 unsigned char *off);
__END_DECLS
