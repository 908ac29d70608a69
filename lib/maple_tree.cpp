// Maple tree: the read side (placing a cursor, walks, lookups, iteration),
// the store path within one leaf, the replacement protocol that swaps new
// nodes in under RCU readers, and the tree's entry points.
//
// Node allocation and destruction live in maple_tree_alloc.cpp, splits,
// rebalancing and spanning stores in maple_tree_split.cpp, gap tracking and
// free-range search in maple_tree_gap.cpp.
#include <orvek/errno.h>
#include <orvek/string.h>

#include "maple_tree_internal.h"

// ---------------------------------------------------------------------------
// Placing the cursor and walking down.

// Places a cursor standing at the start marker: on the root node, on the
// root marker (single entry in the root word) or on the none marker (empty
// tree). Yields the root's single entry when it covers index 0.
void *mas_start(struct ma_state *mas)
{
	void *root;

	if (!mas_is_start(mas))
		return nullptr;

	mas->min = 0;
	mas->max = ULONG_MAX;
retry:
	mas->depth = 0;
	root = rcu_dereference(mas->tree->ma_root);
	if (likely(xa_is_node(root))) {
		mas->depth = 1;
		mas->node = mte_safe_root(root);
		mas->offset = 0;
		// The root was replaced under us: read the new one.
		if (mte_dead_node(mas->node))
			goto retry;
		return nullptr;
	}

	mas->offset = MAPLE_NODE_SLOTS;
	if (!root) {
		mas->node = MAS_NONE;
		return nullptr;
	}
	mas->node = MAS_ROOT;
	if (mas->index > 0)
		return nullptr;
	return root;
}

// Walks from the cursor's node down to the leaf slot covering index. On
// return index/last hold the slot's range and min/max the leaf's. A dead
// node puts the cursor back at the start marker and yields NULL.
void *mtree_range_walk(struct ma_state *mas)
{
	struct maple_enode *next = mas->node, *last = mas->node;
	unsigned long min = mas->min, max = mas->max;
	unsigned long prev_min = min, prev_max = max;
	unsigned char offset = 0, end;
	struct maple_node *node;
	enum maple_type type;
	unsigned long *pivots, piv = 0;

	do {
		last = next;
		node = mte_to_node(next);
		type = mte_node_type(next);
		pivots = ma_pivots(node, type);
		end = ma_data_end(node, type, pivots, max);
		if (unlikely(ma_dead_node(node)))
			goto dead_node;

		prev_min = min;
		prev_max = max;
		offset = 0;
		while (offset < end) {
			piv = READ_ONCE(pivots[offset]);
			if (piv >= mas->index)
				break;
			min = piv + 1;
			offset++;
		}
		if (offset < end)
			max = piv;

		next = (struct maple_enode *)mt_slot(ma_slots(node, type), offset);
		if (unlikely(ma_dead_node(node)))
			goto dead_node;
	} while (!ma_is_leaf(type));

	mas->offset = offset;
	mas->index = min;
	mas->last = max;
	mas->min = prev_min;
	mas->max = prev_max;
	mas->node = last;
	return (void *)next;

dead_node:
	mas_reset(mas);
	return nullptr;
}

// The point lookup of mtree_load: the same descent without range
// bookkeeping.
static void *mtree_lookup_walk(struct ma_state *mas)
{
	struct maple_enode *next = mas->node;
	unsigned long max = ULONG_MAX, piv;
	unsigned char offset, end;
	struct maple_node *node;
	enum maple_type type;
	unsigned long *pivots;

	do {
		node = mte_to_node(next);
		type = mte_node_type(next);
		pivots = ma_pivots(node, type);
		end = ma_data_end(node, type, pivots, max);
		if (unlikely(ma_dead_node(node)))
			goto dead_node;
		offset = 0;
		while (offset < end) {
			piv = READ_ONCE(pivots[offset]);
			if (piv >= mas->index) {
				max = piv;
				break;
			}
			offset++;
		}
		next = (struct maple_enode *)mt_slot(ma_slots(node, type), offset);
		if (unlikely(ma_dead_node(node)))
			goto dead_node;
	} while (!ma_is_leaf(type));

	return (void *)next;

dead_node:
	mas_reset(mas);
	return nullptr;
}

// Moves the cursor to its node's parent and recomputes the parent's range
// by climbing until a left and a right bound are found. Returns 1 when a
// node on the way is dead (the bounds are then worthless), else 0.
int mas_ascend(struct ma_state *mas)
{
	struct maple_enode *p_enode, *a_enode;
	struct maple_node *a_node, *p_node;
	unsigned long min = 0, max = ULONG_MAX;
	bool set_min = false, set_max = false;
	enum maple_type a_type;
	unsigned long *pivots;
	unsigned char a_slot;

	a_node = mas_mn(mas);
	if (ma_is_root(a_node)) {
		mas->offset = 0;
		return 0;
	}

	p_node = mte_parent(mas->node);
	if (unlikely(a_node == p_node))
		return 1;
	a_type = mas_parent_type(mas, mas->node);
	mas->offset = mte_parent_slot(mas->node);
	if (unlikely(a_type == maple_dense || p_node != mte_parent(mas->node)))
		return 1;
	a_enode = mt_mk_node(p_node, a_type);
	mas->node = a_enode;
	if (mas->depth > 1)
		mas->depth--;

	if (mte_is_root(a_enode)) {
		mas->min = 0;
		mas->max = ULONG_MAX;
		return 0;
	}

	if (!mas->min)
		set_min = true;
	if (mas->max == ULONG_MAX)
		set_max = true;

	while (!set_min || !set_max) {
		p_enode = a_enode;
		a_node = mte_parent(p_enode);
		if (unlikely(a_node == mte_to_node(p_enode)))
			return 1;
		a_type = mas_parent_type(mas, p_enode);
		a_slot = mte_parent_slot(p_enode);
		if (unlikely(a_type == maple_dense))
			return 1;
		a_enode = mt_mk_node(a_node, a_type);
		pivots = ma_pivots(a_node, a_type);
		if (unlikely(ma_dead_node(a_node)))
			return 1;
		if (!set_min && a_slot) {
			set_min = true;
			min = READ_ONCE(pivots[a_slot - 1]) + 1;
		}
		if (!set_max && a_slot < mt_pivots[a_type]) {
			set_max = true;
			max = READ_ONCE(pivots[a_slot]);
		}
		if (unlikely(ma_dead_node(a_node)))
			return 1;
		if (unlikely(ma_is_root(a_node)))
			break;
	}

	mas->min = min;
	mas->max = max;
	return 0;
}

void *mas_walk(struct ma_state *mas)
{
	void *entry;

	if (mas_is_active(mas) && (mas->index < mas->min || mas->index > mas->max))
		mas->node = MAS_START;
	else if (!mas_is_active(mas) && !mas_is_none(mas) && !mas_is_ptr(mas))
		mas->node = MAS_START;
retry:
	entry = mas_start(mas);
	if (mas_is_active(mas)) {
		entry = mtree_range_walk(mas);
		if (mas_is_start(mas))
			goto retry;
		return entry;
	}

	if (mas_is_ptr(mas)) {
		if (!mas->index) {
			mas->last = 0;
			return entry;
		}
		mas->index = 1;
		mas->last = ULONG_MAX;
		return nullptr;
	}

	mas->index = 0;
	mas->last = ULONG_MAX;
	return nullptr;
}

// Restarts a walk after a dead node: walks to index from the root.
static void mas_rewalk(struct ma_state *mas, unsigned long index)
{
	mas_set(mas, index);
	mas_walk(mas);
}

// ---------------------------------------------------------------------------
// Forward iteration.

// Looks for the next entry in the current leaf from the cursor's offset.
static void *mas_next_nentry(struct ma_state *mas, struct maple_node *node, unsigned long max,
			     enum maple_type type)
{
	unsigned long *pivots = ma_pivots(node, type);
	void __rcu **slots = ma_slots(node, type);
	unsigned long pivot;
	unsigned char count;
	void *entry;

	if (mas->last == mas->max) {
		mas->index = mas->max;
		return nullptr;
	}

	mas->index = mas_safe_min(mas, pivots, mas->offset);
	if (ma_dead_node(node))
		return nullptr;
	if (mas->index > max)
		return nullptr;

	count = ma_data_end(node, type, pivots, mas->max);
	if (mas->offset > count)
		return nullptr;

	while (mas->offset < count) {
		pivot = READ_ONCE(pivots[mas->offset]);
		entry = mt_slot(slots, mas->offset);
		if (ma_dead_node(node))
			return nullptr;
		if (entry)
			goto found;
		if (pivot >= max)
			return nullptr;
		mas->index = pivot + 1;
		mas->offset++;
	}

	if (mas->index > mas->max) {
		mas->index = mas->last;
		return nullptr;
	}

	// An unwritten last pivot marks the implied NULL running to max.
	pivot = mas_safe_pivot(mas, pivots, mas->offset, type);
	if (ma_dead_node(node))
		return nullptr;
	if (!pivot)
		return nullptr;
	entry = mt_slot(slots, mas->offset);
	if (ma_dead_node(node))
		return nullptr;
	if (!entry)
		return nullptr;

found:
	mas->last = pivot;
	return entry;
}

// Moves the cursor to the leaf after its current one, or to the none marker
// when there is none within max. Returns 1 when a dead node was met.
static int mas_next_node(struct ma_state *mas, struct maple_node *node, unsigned long max)
{
	unsigned long min, pivot, node_max;
	struct maple_enode *enode;
	unsigned char node_end;
	unsigned long *pivots;
	void __rcu **slots;
	enum maple_type mt;
	int level;

	if (mas->max >= max)
		goto no_entry;

	min = mas->max + 1;
	level = 0;
	do {
		if (ma_is_root(node))
			goto no_entry;
		if (mas_ascend(mas))
			return 1;
		level++;
		node = mas_mn(mas);
		mt = mte_node_type(mas->node);
		pivots = ma_pivots(node, mt);
		node_end = ma_data_end(node, mt, pivots, mas->max);
		if (unlikely(ma_dead_node(node)))
			return 1;
	} while (unlikely(mas->offset >= node_end));

	slots = ma_slots(node, mt);
	mas->offset++;
	pivot = mas_logical_pivot(mas, pivots, mas->offset, mt);
	enode = (struct maple_enode *)mt_slot(slots, mas->offset);
	if (unlikely(ma_dead_node(node)))
		return 1;

	while (--level) {
		node_max = pivot;
		node = mte_to_node(enode);
		mt = mte_node_type(enode);
		pivots = ma_pivots(node, mt);
		slots = ma_slots(node, mt);
		node_end = ma_data_end(node, mt, pivots, node_max);
		pivot = node_end ? READ_ONCE(pivots[0]) : node_max;
		enode = (struct maple_enode *)mt_slot(slots, 0);
		if (unlikely(ma_dead_node(node)))
			return 1;
	}

	mas->node = enode;
	mas->min = min;
	mas->max = pivot;
	mas->offset = 0;
	return 0;

no_entry:
	if (unlikely(ma_dead_node(node)))
		return 1;
	mas->node = MAS_NONE;
	return 0;
}

// Returns the next entry after the cursor's slot, at most limit. On failure
// index and last become limit and the cursor goes back to the last leaf
// and offset it stood on, so that a following mas_prev works from there.
static void *mas_next_entry(struct ma_state *mas, unsigned long limit)
{
	struct maple_enode *prev_node;
	struct maple_node *node;
	unsigned char offset;
	unsigned long last;
	enum maple_type mt;
	void *entry;

	if (mas->index > limit) {
		mas->index = mas->last = limit;
		mas_pause(mas);
		return nullptr;
	}

	last = mas->last;
retry:
	offset = mas->offset;
	prev_node = mas->node;
	node = mas_mn(mas);
	mt = mte_node_type(mas->node);
	mas->offset++;
	if (unlikely(mas->offset >= mt_slots[mt])) {
		mas->offset = mt_slots[mt] - 1;
		goto next_node;
	}

	while (!mas_is_none(mas)) {
		entry = mas_next_nentry(mas, node, limit, mt);
		if (unlikely(ma_dead_node(node))) {
			mas_rewalk(mas, last);
			if (!mas_is_active(mas))
				goto gone;
			goto retry;
		}
		if (likely(entry))
			return entry;
		if (unlikely(mas->index > limit))
			break;

next_node:
		prev_node = mas->node;
		offset = mas->offset;
		if (unlikely(mas_next_node(mas, node, limit))) {
			mas_rewalk(mas, last);
			if (!mas_is_active(mas))
				goto gone;
			goto retry;
		}
		mas->offset = 0;
		node = mas_mn(mas);
		mt = mte_node_type(mas->node);
	}

	mas->index = mas->last = limit;
	mas->offset = offset;
	mas->node = prev_node;
	return nullptr;

gone:
	// The tree lost all its nodes under an RCU reader.
	mas->index = mas->last = limit;
	mas->node = MAS_NONE;
	return nullptr;
}

// ---------------------------------------------------------------------------
// Backward iteration.

// Looks left of the cursor's offset in the current leaf for an entry whose
// range reaches limit. *dead reports that the leaf died under us.
static void *mas_prev_nentry(struct ma_state *mas, unsigned long limit, bool *dead)
{
	struct maple_node *mn = mas_mn(mas);
	enum maple_type mt = mte_node_type(mas->node);
	unsigned long *pivots = ma_pivots(mn, mt);
	void __rcu **slots = ma_slots(mn, mt);
	unsigned long pivot, min;
	unsigned char offset, end;
	void *entry;

	*dead = false;
	if (!mas->offset)
		return nullptr;

	offset = mas->offset - 1;
	end = ma_data_end(mn, mt, pivots, mas->max);
	if (offset > end)
		offset = end;
	if (offset == mt_pivots[mt])
		pivot = mas->max;
	else
		pivot = READ_ONCE(pivots[offset]);
	entry = mt_slot(slots, offset);
	if (ma_dead_node(mn))
		goto dead;

	while (offset && ((!entry && pivot >= limit) || !pivot)) {
		offset--;
		pivot = READ_ONCE(pivots[offset]);
		entry = mt_slot(slots, offset);
		if (ma_dead_node(mn))
			goto dead;
	}

	min = mas_safe_min(mas, pivots, offset);
	if (ma_dead_node(mn))
		goto dead;
	mas->offset = offset;
	mas->last = pivot;
	mas->index = min;
	return entry;

dead:
	*dead = true;
	return nullptr;
}

// Moves the cursor to the leaf before its current one, standing one past
// that leaf's data end, or to the none marker when nothing lies at or above
// min. Returns 1 when a dead node was met.
static int mas_prev_node(struct ma_state *mas, unsigned long min)
{
	struct maple_enode *enode;
	struct maple_node *node;
	unsigned long *pivots, piv;
	void __rcu **slots;
	enum maple_type mt;
	unsigned char offset;
	int level;

	if (mas_is_none(mas))
		return 0;

	level = 0;
	do {
		node = mas_mn(mas);
		if (ma_is_root(node))
			goto no_entry;
		if (unlikely(mas_ascend(mas)))
			return 1;
		offset = mas->offset;
		level++;
	} while (!offset);

	offset--;
	mt = mte_node_type(mas->node);
	node = mas_mn(mas);
	slots = ma_slots(node, mt);
	pivots = ma_pivots(node, mt);
	mas->max = READ_ONCE(pivots[offset]);
	if (offset)
		mas->min = READ_ONCE(pivots[offset - 1]) + 1;
	if (unlikely(ma_dead_node(node)))
		return 1;
	if (mas->max < min)
		goto no_entry;

	while (level > 1) {
		level--;
		enode = (struct maple_enode *)mt_slot(slots, offset);
		if (unlikely(ma_dead_node(node)))
			return 1;
		mas->node = enode;
		mt = mte_node_type(mas->node);
		node = mas_mn(mas);
		slots = ma_slots(node, mt);
		pivots = ma_pivots(node, mt);
		offset = ma_data_end(node, mt, pivots, mas->max);
		if (unlikely(ma_dead_node(node)))
			return 1;
		if (offset)
			mas->min = READ_ONCE(pivots[offset - 1]) + 1;
		if (offset < mt_pivots[mt]) {
			piv = READ_ONCE(pivots[offset]);
			if (piv)
				mas->max = piv;
		}
		if (mas->max < min)
			goto no_entry;
	}

	mas->node = (struct maple_enode *)mt_slot(slots, offset);
	if (unlikely(ma_dead_node(node)))
		return 1;
	mas->offset = mas_data_end(mas);
	if (unlikely(mte_dead_node(mas->node)))
		return 1;
	return 0;

no_entry:
	if (unlikely(ma_dead_node(node)))
		return 1;
	mas->node = MAS_NONE;
	return 0;
}

static void *mas_prev_entry(struct ma_state *mas, unsigned long min)
{
	void *entry;
	bool dead;

	if (mas->index < min) {
		mas->index = mas->last = min;
		mas->node = MAS_NONE;
		return nullptr;
	}

retry:
	while (likely(!mas_is_none(mas))) {
		entry = mas_prev_nentry(mas, min, &dead);
		if (unlikely(dead)) {
			mas_rewalk(mas, mas->index);
			if (!mas_is_active(mas))
				break;
			goto retry;
		}
		if (unlikely(mas->last < min))
			goto not_found;
		if (likely(entry))
			return entry;

		if (unlikely(mas_prev_node(mas, min))) {
			mas_rewalk(mas, mas->index);
			if (!mas_is_active(mas))
				break;
			goto retry;
		}
		if (mas_is_none(mas))
			break;
		mas->offset++;
	}

	mas->offset--;
	mas->node = MAS_NONE;
not_found:
	mas->index = mas->last = min;
	return nullptr;
}

// ---------------------------------------------------------------------------
// Cursor read calls.

void mas_pause(struct ma_state *mas)
{
	mas->node = MAS_PAUSE;
}

void *mas_find(struct ma_state *mas, unsigned long max)
{
	if (unlikely(mas_is_err(mas)))
		return nullptr;

	if (unlikely(mas_is_paused(mas))) {
		if (unlikely(mas->last == ULONG_MAX)) {
			mas->node = MAS_NONE;
			return nullptr;
		}
		mas->node = MAS_START;
		mas->index = ++mas->last;
	}

	if (unlikely(mas_is_none(mas)))
		mas->node = MAS_START;

	if (unlikely(mas_is_start(mas))) {
		void *entry;

		if (mas->index > max)
			return nullptr;
		entry = mas_walk(mas);
		if (entry)
			return entry;
	}

	if (unlikely(!mas_is_active(mas)))
		return nullptr;
	return mas_next_entry(mas, max);
}

void *mas_find_rev(struct ma_state *mas, unsigned long min)
{
	if (unlikely(mas_is_err(mas)))
		return nullptr;

	if (unlikely(mas_is_paused(mas))) {
		if (unlikely(mas->index == 0)) {
			mas->node = MAS_NONE;
			return nullptr;
		}
		mas->node = MAS_START;
		mas->last = --mas->index;
	}

	if (unlikely(mas_is_start(mas))) {
		void *entry;

		if (mas->index < min)
			return nullptr;
		entry = mas_walk(mas);
		if (entry)
			return entry;
		// A tree holding one entry at index 0 in its root word: that
		// entry lies before any other key.
		if (mas_is_ptr(mas) && !min) {
			entry = rcu_dereference(mas->tree->ma_root);
			if (entry && !xa_is_node(entry)) {
				mas->index = mas->last = 0;
				return entry;
			}
		}
	}

	if (unlikely(!mas_is_active(mas)))
		return nullptr;
	if (mas->index < min)
		return nullptr;
	return mas_prev_entry(mas, min);
}

void *mas_next(struct ma_state *mas, unsigned long max)
{
	if (unlikely(mas_is_err(mas)))
		return nullptr;
	if (mas_is_none(mas) || mas_is_paused(mas))
		mas->node = MAS_START;
	if (mas_is_start(mas))
		mas_walk(mas);

	if (mas_is_ptr(mas)) {
		if (!mas->index) {
			mas->index = 1;
			mas->last = ULONG_MAX;
		}
		return nullptr;
	}
	if (mas_is_none(mas) || mas->last == ULONG_MAX)
		return nullptr;
	return mas_next_entry(mas, max);
}

void *mas_prev(struct ma_state *mas, unsigned long min)
{
	void *entry;

	if (unlikely(mas_is_err(mas)))
		return nullptr;
	if (!mas->index) {
		// Nothing comes before 0.
		mas->last = 0;
		mas->node = MAS_NONE;
		return nullptr;
	}
	if (unlikely(mas_is_ptr(mas)))
		return nullptr;

	if (mas_is_none(mas) || mas_is_paused(mas))
		mas->node = MAS_START;
	if (mas_is_start(mas)) {
		mas_walk(mas);
		if (!mas->index)
			return nullptr;
	}

	if (mas_is_ptr(mas)) {
		if (min)
			return nullptr;
		entry = rcu_dereference(mas->tree->ma_root);
		if (!entry || xa_is_node(entry))
			return nullptr;
		mas->index = mas->last = 0;
		return entry;
	}
	if (mas_is_none(mas))
		return nullptr;
	return mas_prev_entry(mas, min);
}

// ---------------------------------------------------------------------------
// One-shot lookups: each takes and drops the RCU read lock itself.

void *mtree_load(struct maple_tree *mt, unsigned long index)
{
	MA_STATE(mas, mt, index, index);
	void *entry;

	trace_ma_read(__func__, &mas);
	rcu_read_lock();
retry:
	entry = mas_start(&mas);
	if (unlikely(mas_is_none(&mas)))
		goto unlock;
	if (unlikely(mas_is_ptr(&mas))) {
		if (index)
			entry = nullptr;
		goto unlock;
	}
	entry = mtree_lookup_walk(&mas);
	if (!entry && unlikely(mas_is_start(&mas)))
		goto retry;
unlock:
	rcu_read_unlock();
	if (xa_is_zero(entry))
		return nullptr;
	return entry;
}

void *mt_find(struct maple_tree *mt, unsigned long *index, unsigned long max)
{
	MA_STATE(mas, mt, *index, *index);
	void *entry;

	trace_ma_read(__func__, &mas);
	if (*index > max)
		return nullptr;

	rcu_read_lock();
retry:
	entry = mas_start(&mas);
	if (mas_is_active(&mas)) {
		entry = mtree_range_walk(&mas);
		if (mas_is_start(&mas))
			goto retry;
	}
	if (unlikely(xa_is_zero(entry)))
		entry = nullptr;
	if (entry)
		goto unlock;

	while (mas_is_active(&mas) && mas.index < max) {
		entry = mas_next_entry(&mas, max);
		if (likely(entry && !xa_is_zero(entry)))
			break;
	}
	if (unlikely(xa_is_zero(entry)))
		entry = nullptr;
unlock:
	rcu_read_unlock();
	if (likely(entry))
		*index = mas.last + 1;
	return entry;
}

void *mt_find_after(struct maple_tree *mt, unsigned long *index, unsigned long max)
{
	// 0 means the previous search ran to the top of the key space.
	if (!*index)
		return nullptr;
	return mt_find(mt, index, max);
}

void *mt_next(struct maple_tree *mt, unsigned long index, unsigned long max)
{
	MA_STATE(mas, mt, index, index);
	void *entry;

	rcu_read_lock();
	entry = mas_next(&mas, max);
	rcu_read_unlock();
	return entry;
}

void *mt_prev(struct maple_tree *mt, unsigned long index, unsigned long min)
{
	MA_STATE(mas, mt, index, index);
	void *entry;

	rcu_read_lock();
	entry = mas_prev(&mas, min);
	rcu_read_unlock();
	return entry;
}

// ---------------------------------------------------------------------------
// Height, metadata and node copies shared by every store path.

// Levels from enode down to the leaves (all leaves are at one depth).
static unsigned char mte_height(struct maple_enode *enode)
{
	unsigned char height = 1;

	while (!mte_is_leaf(enode)) {
		enode = (struct maple_enode *)mt_slot(ma_slots(mte_to_node(enode), mte_node_type(enode)), 0);
		height++;
	}
	return height;
}

static void mt_set_height(struct maple_tree *mt, unsigned char height)
{
	unsigned int flags = mt->ma_flags & ~MT_FLAGS_HEIGHT_MASK;

	BUG_ON(height > MAPLE_HEIGHT_MAX);
	mt->ma_flags = flags | ((unsigned int)height << MT_FLAGS_HEIGHT_OFFSET);
}

void mas_set_height(struct ma_state *mas)
{
	mt_set_height(mas->tree, mas->depth);
}

// Records a leaf's data end. A last pivot below the node's max means an
// implied NULL slot runs from it to max, so the end is one further. A node
// whose slot 15 is (or is implied to be) in use has no metadata.
static void ma_leaf_set_meta(struct maple_node *node, enum maple_type type, unsigned char end,
			     unsigned long max)
{
	unsigned long *pivots = ma_pivots(node, type);

	if (end < mt_pivots[type] && pivots[end] && pivots[end] < max)
		end++;
	if (end < mt_pivots[type])
		ma_set_meta(node, type, 0, end);
}

void mas_leaf_set_meta(struct ma_state *mas, struct maple_node *node, enum maple_type type, unsigned char end)
{
	ma_leaf_set_meta(node, type, end, mas->max);
}

// Copies slots start..end of the cursor's node into the big node from
// position mab_start: explicit pivots for every entry, and the gaps of an
// allocation-range internal node.
void mas_mab_cp(struct ma_state *mas, unsigned char start, unsigned char end, struct maple_big_node *b_node,
		unsigned char mab_start)
{
	struct maple_node *node = mas_mn(mas);
	enum maple_type type = mte_node_type(mas->node);
	unsigned long *pivots = ma_pivots(node, type);
	unsigned long *gaps = ma_gaps(node, type);
	void __rcu **slots = ma_slots(node, type);
	unsigned char i, j;

	for (i = start, j = mab_start; i <= end; i++, j++) {
		BUG_ON(j >= MAPLE_BIG_NODE_SLOTS - 1);
		b_node->pivot[j] = mas_logical_pivot(mas, pivots, i, type);
		b_node->slot[j] = mt_slot(slots, i);
		if (gaps) {
			BUG_ON(j >= MAPLE_BIG_NODE_GAPS);
			b_node->gap[j] = gaps[i];
		}
		if (b_node->pivot[j] == mas->max) {
			j++;
			break;
		}
	}
	b_node->b_end = j;
}

// Fills node (of the cursor, already given its kind) with big-node entries
// start..end; the node is fresh (zeroed) or cleared. Sets the metadata and,
// for an allocation-range internal node, the gaps and the largest one.
void mab_mas_cp(struct maple_big_node *b_node, unsigned char start, unsigned char end, struct ma_state *mas,
		bool new_max)
{
	struct maple_node *node = mas_mn(mas);
	enum maple_type type = mte_node_type(mas->node);
	unsigned long *pivots = ma_pivots(node, type);
	void __rcu **slots = ma_slots(node, type);
	unsigned long *gaps = ma_gaps(node, type);
	unsigned char count = end - start + 1, i;

	BUG_ON(end < start || count > mt_slots[type]);
	for (i = 0; i < count; i++) {
		if (i < mt_pivots[type])
			pivots[i] = b_node->pivot[start + i];
		RCU_INIT_POINTER(slots[i], b_node->slot[start + i]);
	}
	if (new_max)
		mas->max = b_node->pivot[end];

	if (gaps) {
		unsigned long max_gap = 0;
		unsigned char gap_off = MAPLE_ARANGE64_META_MAX;

		for (i = count; i-- > 0;) {
			gaps[i] = b_node->gap[start + i];
			if (gaps[i] > max_gap) {
				max_gap = gaps[i];
				gap_off = i;
			}
		}
		ma_set_meta(node, type, gap_off, count - 1);
	} else {
		ma_leaf_set_meta(node, type, count - 1, mas->max);
	}
}

// ---------------------------------------------------------------------------
// The replacement protocol.

// Points every child of an internal node at it.
void mas_adopt_children(struct ma_state *mas, struct maple_enode *parent)
{
	struct maple_node *node = mte_to_node(parent);
	enum maple_type type = mte_node_type(parent);
	void __rcu **slots = ma_slots(node, type);
	unsigned char i;

	(void)mas;
	for (i = 0; i < mt_slots[type]; i++) {
		struct maple_enode *child = (struct maple_enode *)slots[i];

		// Unused slots hold NULL or, in slot 15, the metadata bytes.
		if (!((unsigned long)child & ~MAPLE_NODE_MASK))
			break;
		mte_set_parent(child, parent, i);
	}
}

// Swaps the cursor's node in for the node it replaces: the root word when
// the new node is a root, else the parent's slot named by the new node's
// parent word. Unless advanced, the children are adopted first and the old
// node is marked dead and freed.
void mas_replace(struct ma_state *mas, bool advanced)
{
	struct maple_node *mn = mas_mn(mas);
	struct maple_enode *old_enode;
	void __rcu **slots = nullptr;
	unsigned char offset = 0;

	if (ma_is_root(mn)) {
		old_enode = mte_safe_root(mas_root_locked(mas));
	} else {
		offset = mte_parent_slot(mas->node);
		slots = ma_slots(mte_parent(mas->node), mas_parent_type(mas, mas->node));
		old_enode = (struct maple_enode *)slots[offset];
	}

	if (!advanced && !mte_is_leaf(mas->node))
		mas_adopt_children(mas, mas->node);

	if (ma_is_root(mn)) {
		mn->parent = ma_root_parent(mas->tree);
		rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(mas->node));
		mt_set_height(mas->tree, mte_height(mas->node));
	} else {
		rcu_assign_pointer(slots[offset], (void *)mas->node);
	}

	if (!advanced && old_enode && xa_is_node(mte_mk_root(old_enode)) && old_enode != mas->node) {
		mte_set_node_dead(old_enode);
		mas_free(mas, old_enode);
	}
}

// After a subtree is published: every node of it that is new gets all its
// children pointed at it. New children already name their new parent (with
// a provisional slot), which is how they are told from reused old ones; at
// most three nodes per level are new.
static void mas_descend_adopt(struct ma_state *mas)
{
	struct maple_enode *list[3], *next[3];
	unsigned char n = 1, m, i, s;

	list[0] = mas->node;
	while (n) {
		m = 0;
		for (i = 0; i < n; i++) {
			struct maple_enode *parent = list[i];
			struct maple_node *pnode = mte_to_node(parent);
			enum maple_type type = mte_node_type(parent);
			void __rcu **slots = ma_slots(pnode, type);

			if (ma_is_leaf(type))
				continue;
			for (s = 0; s < mt_slots[type]; s++) {
				struct maple_enode *child = (struct maple_enode *)slots[s];

				if (!((unsigned long)child & ~MAPLE_NODE_MASK))
					break;
				if (mte_parent(child) == pnode && !mte_is_leaf(child)) {
					BUG_ON(m >= 3);
					next[m++] = child;
				}
				mte_set_parent(child, parent, s);
			}
		}
		for (i = 0; i < m; i++)
			list[i] = next[i];
		n = m;
	}
}

// Publishes a rebuilt subtree whose replaced nodes are already on the lists
// (and so marked dead): the barrier orders the dead marks before the new
// top becomes visible; reused children are adopted only afterwards.
void mas_wmb_replace(struct ma_state *mas, struct ma_topiary *free, struct ma_topiary *destroy)
{
	smp_wmb();
	mas_replace(mas, true);
	if (!mte_is_leaf(mas->node))
		mas_descend_adopt(mas);

	mas_mat_free(mas, free);
	if (destroy)
		mas_mat_destroy(mas, destroy);

	if (!mte_is_leaf(mas->node))
		mas_update_gap(mas);
}

// Walks the cursor from the root down to the leaf holding index, keeping
// index and last (the range just written).
void mas_wr_rewalk(struct ma_state *mas)
{
	struct maple_node *node;
	enum maple_type type;
	unsigned long *pivots, piv;
	unsigned char offset, end;

	mas->node = MAS_START;
	mas_start(mas);
	if (!mas_is_active(mas))
		return;

	for (;;) {
		node = mas_mn(mas);
		type = mte_node_type(mas->node);
		pivots = ma_pivots(node, type);
		end = ma_data_end(node, type, pivots, mas->max);
		for (offset = 0; offset < end; offset++) {
			piv = pivots[offset];
			if (piv >= mas->index)
				break;
		}
		mas->offset = offset;
		if (ma_is_leaf(type))
			return;
		if (offset)
			mas->min = pivots[offset - 1] + 1;
		if (offset < end)
			mas->max = pivots[offset];
		mas->node = (struct maple_enode *)ma_slots(node, type)[offset];
		mas->depth++;
	}
}

// ---------------------------------------------------------------------------
// Stores at the root.

// Turns an empty tree or a single-entry root into a one-leaf tree holding
// the old entry (at 0) and the new range.
static void mas_root_expand(struct ma_state *mas, void *entry)
{
	void *contents = mas_root_locked(mas);
	enum maple_type type = maple_leaf_64;
	struct maple_node *node;
	unsigned long *pivots;
	void __rcu **slots;
	unsigned char slot = 0;

	mas_node_count(mas, 1);
	if (unlikely(mas_is_err(mas)))
		return;

	node = mas_pop_node(mas);
	pivots = ma_pivots(node, type);
	slots = ma_slots(node, type);
	node->parent = ma_root_parent(mas->tree);
	mas->node = mt_mk_node(node, type);

	if (mas->index) {
		if (contents) {
			RCU_INIT_POINTER(slots[slot], contents);
			if (likely(mas->index > 1))
				slot++;
		}
		pivots[slot++] = mas->index - 1;
	}

	RCU_INIT_POINTER(slots[slot], entry);
	mas->offset = slot;
	pivots[slot] = mas->last;
	if (mas->last != ULONG_MAX)
		slot++;
	mas->depth = 1;
	mas->min = 0;
	mas->max = ULONG_MAX;
	mas_set_height(mas);
	ma_set_meta(node, type, 0, slot);
	rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(mas->node));
}

void mas_store_root(struct ma_state *mas, void *entry)
{
	if (!entry) {
		// Only the single entry at index 0 can be there to erase.
		if (!mas->index && mas_root_locked(mas))
			rcu_assign_pointer(mas->tree->ma_root, nullptr);
		mas->node = MAS_START;
		return;
	}
	if (mas->last != 0 || mas->index != 0)
		mas_root_expand(mas, entry);
	else if (((unsigned long)entry & 3) == 2)
		mas_root_expand(mas, entry);
	else {
		rcu_assign_pointer(mas->tree->ma_root, entry);
		mas->node = MAS_START;
	}
}

// A store over the whole key space: one leaf, or an empty tree for NULL.
void mas_new_root(struct ma_state *mas, void *entry)
{
	void *root = mas_root_locked(mas);
	enum maple_type type = maple_leaf_64;
	struct maple_node *node;

	if (!entry) {
		mas->depth = 0;
		mas_set_height(mas);
		rcu_assign_pointer(mas->tree->ma_root, entry);
		mas->node = MAS_START;
		goto done;
	}

	mas_node_count(mas, 1);
	if (mas_is_err(mas))
		return;

	node = mas_pop_node(mas);
	node->parent = ma_root_parent(mas->tree);
	mas->node = mt_mk_node(node, type);
	RCU_INIT_POINTER(ma_slots(node, type)[0], entry);
	ma_pivots(node, type)[0] = mas->last;
	mas->depth = 1;
	mas->min = 0;
	mas->max = ULONG_MAX;
	mas->offset = 0;
	mas_set_height(mas);
	rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(mas->node));

done:
	if (xa_is_node(root))
		mte_destroy_walk(mte_safe_root(root), mas->tree);
}

// ---------------------------------------------------------------------------
// The write walk.

// The write fits in the slot (or node) reached unless it runs past it, or a
// NULL reaches the end of a node that does not end the key space (it must
// merge with what follows).
static bool mas_is_span_wr(struct ma_wr_state *wr_mas)
{
	unsigned long max = wr_mas->r_max;
	unsigned long last = wr_mas->mas->last;
	void *entry = wr_mas->entry;

	if (max > last)
		return false;
	if (ma_is_leaf(wr_mas->type)) {
		max = wr_mas->mas->max;
		if (last < max)
			return false;
	}
	if (last == max && (entry || last == ULONG_MAX))
		return false;

	trace_ma_write(__func__, wr_mas->mas, wr_mas->r_max, entry);
	return true;
}

// Finds the slot of the cursor's node holding index, from the cursor's
// offset: its range, and the node's data end.
static void mas_wr_node_walk(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned long index = mas->index, min, max = mas->max, piv;
	unsigned char offset, count;

	wr_mas->node = mas_mn(mas);
	wr_mas->pivots = ma_pivots(wr_mas->node, wr_mas->type);
	count = wr_mas->node_end = ma_data_end(wr_mas->node, wr_mas->type, wr_mas->pivots, mas->max);
	offset = mas->offset;
	min = mas_safe_min(mas, wr_mas->pivots, offset);
	while (offset < count) {
		piv = wr_mas->pivots[offset];
		if (!piv && offset)
			break;
		if (index <= piv) {
			max = piv;
			break;
		}
		min = piv + 1;
		offset++;
	}
	wr_mas->r_max = max;
	wr_mas->r_min = min;
	wr_mas->offset_end = mas->offset = offset;
}

// Descends to the leaf for index; false when the write spans nodes.
static bool mas_wr_walk(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	for (;;) {
		wr_mas->type = mte_node_type(mas->node);
		mas_wr_node_walk(wr_mas);
		wr_mas->slots = ma_slots(wr_mas->node, wr_mas->type);
		if (unlikely(mas_is_span_wr(wr_mas)))
			return false;

		wr_mas->content = mt_slot(wr_mas->slots, mas->offset);
		if (ma_is_leaf(wr_mas->type))
			return true;

		mas->max = wr_mas->r_max;
		mas->min = wr_mas->r_min;
		mas->node = (struct maple_enode *)wr_mas->content;
		mas->offset = 0;
		mas->depth++;
	}
}

// The slot holding last, and where it ends.
static void mas_wr_end_piv(struct ma_wr_state *wr_mas)
{
	while (wr_mas->offset_end < wr_mas->node_end && wr_mas->mas->last > wr_mas->pivots[wr_mas->offset_end])
		wr_mas->offset_end++;

	if (wr_mas->offset_end < wr_mas->node_end)
		wr_mas->end_piv = wr_mas->pivots[wr_mas->offset_end];
	else
		wr_mas->end_piv = wr_mas->mas->max;
}

// A NULL store absorbs the NULL ranges next to it, so that no two NULL
// slots ever sit side by side.
static void mas_wr_extend_null(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	if (mas->last < wr_mas->end_piv && !wr_mas->slots[wr_mas->offset_end])
		mas->last = wr_mas->end_piv;

	if (mas->last == wr_mas->end_piv && wr_mas->node_end != wr_mas->offset_end &&
	    !wr_mas->slots[wr_mas->offset_end + 1]) {
		unsigned char offset_end = ++wr_mas->offset_end;

		if (offset_end == wr_mas->node_end)
			mas->last = mas->max;
		else
			mas->last = wr_mas->pivots[offset_end];
		wr_mas->end_piv = mas->last;
	}

	if (!wr_mas->content) {
		mas->index = wr_mas->r_min;
	} else if (mas->index == wr_mas->r_min && mas->offset && !wr_mas->slots[mas->offset - 1]) {
		mas->offset--;
		wr_mas->r_min = mas->index = mas_safe_min(mas, wr_mas->pivots, mas->offset);
		wr_mas->r_max = wr_mas->pivots[mas->offset];
	}
}

// ---------------------------------------------------------------------------
// Changing one leaf.

// Appends at the end of the leaf in place; outside RCU mode only, because
// it rearranges the node in several steps.
static bool mas_wr_append(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char end = wr_mas->node_end;
	unsigned char new_end = end + 1;
	unsigned char node_pivots = mt_pivots[wr_mas->type];

	if (mt_in_rcu(mas->tree))
		return false;

	if (mas->index != wr_mas->r_min && mas->last == wr_mas->r_max) {
		// The old content keeps [r_min, index - 1].
		if (new_end < node_pivots)
			wr_mas->pivots[new_end] = wr_mas->r_max;
		RCU_INIT_POINTER(wr_mas->slots[new_end], wr_mas->entry);
		wr_mas->pivots[end] = mas->index - 1;
		mas->offset = new_end;
	} else if (mas->index == wr_mas->r_min && mas->last < wr_mas->r_max) {
		// The old content keeps [last + 1, r_max].
		if (new_end < node_pivots)
			wr_mas->pivots[new_end] = wr_mas->r_max;
		RCU_INIT_POINTER(wr_mas->slots[new_end], wr_mas->content);
		wr_mas->pivots[end] = mas->last;
		RCU_INIT_POINTER(wr_mas->slots[end], wr_mas->entry);
	} else {
		return false;
	}

	if (new_end < node_pivots)
		ma_set_meta(wr_mas->node, wr_mas->type, 0, new_end);
	return true;
}

// Changes at most two neighbouring slots with single word stores, slot
// before pivot, so that an RCU reader sees each key go straight from its
// old entry to its new one.
static bool mas_wr_slot_store(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char offset = mas->offset;
	unsigned long lmax; // end of the next slot

	if (offset >= wr_mas->node_end)
		return false;
	if (offset + 1 == wr_mas->node_end)
		lmax = mas->max;
	else
		lmax = wr_mas->pivots[offset + 1];
	if (lmax < mas->last)
		return false;

	if (wr_mas->r_min == mas->index) {
		// All of offset and the head of offset + 1.
		if (mas->last < wr_mas->r_max || lmax == mas->last)
			return false;
		rcu_assign_pointer(wr_mas->slots[offset], wr_mas->entry);
		WRITE_ONCE(wr_mas->pivots[offset], mas->last);
	} else {
		// The tail of offset and all of offset + 1.
		if (lmax != mas->last)
			return false;
		if (offset + 1 < mt_pivots[wr_mas->type] && (wr_mas->entry || wr_mas->pivots[offset + 1]))
			WRITE_ONCE(wr_mas->pivots[offset + 1], mas->last);
		rcu_assign_pointer(wr_mas->slots[offset + 1], wr_mas->entry);
		WRITE_ONCE(wr_mas->pivots[offset], mas->index - 1);
		mas->offset++;
	}

	trace_ma_write(__func__, mas, 0, wr_mas->entry);
	mas_update_gap(mas);
	return true;
}

// Rebuilds the leaf in one pass: into a fresh node published with one word
// in RCU mode, else into a buffer copied over the node. Declines when the
// result would not fit, or would leave a non-root leaf at its minimum
// (outside a bulk load): those go to the big-node path.
static bool mas_wr_node_store(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	enum maple_type type = wr_mas->type;
	unsigned char offset = mas->offset, offset_end = wr_mas->offset_end, node_end = wr_mas->node_end;
	bool head = wr_mas->r_min < mas->index;
	bool tail = mas->last < wr_mas->end_piv;
	unsigned char node_pivots = mt_pivots[type];
	unsigned char new_end, pos, i;
	struct maple_node reuse, *newnode;
	unsigned long *dst_pivots;
	void __rcu **dst_slots;
	bool in_rcu = mt_in_rcu(mas->tree);

	new_end = offset + head + tail + (node_end - offset_end);
	if (new_end >= mt_slots[type])
		return false;
	if (!mte_is_root(mas->node) && new_end <= mt_min_slots[type] && !(mas->mas_flags & MA_STATE_BULK))
		return false;
	if ((mas->mas_flags & MA_STATE_BULK) && tail && wr_mas->end_piv == ULONG_MAX &&
	    !mte_is_root(mas->node) && node_end > mt_min_slots[type])
		mas->mas_flags &= ~MA_STATE_REBALANCE;

	if (in_rcu) {
		mas_node_count(mas, 1);
		if (mas_is_err(mas))
			return false;
		newnode = mas_pop_node(mas);
	} else {
		memset(&reuse, 0, sizeof(reuse));
		newnode = &reuse;
	}
	newnode->parent = mas_mn(mas)->parent;
	dst_pivots = ma_pivots(newnode, type);
	dst_slots = ma_slots(newnode, type);

	for (i = 0; i < offset; i++) {
		dst_pivots[i] = wr_mas->pivots[i];
		RCU_INIT_POINTER(dst_slots[i], wr_mas->slots[i]);
	}
	pos = offset;
	if (head) {
		RCU_INIT_POINTER(dst_slots[pos], wr_mas->content);
		dst_pivots[pos++] = mas->index - 1;
	}
	RCU_INIT_POINTER(dst_slots[pos], wr_mas->entry);
	if (pos < node_pivots)
		dst_pivots[pos] = mas->last;
	mas->offset = pos++;
	if (tail) {
		RCU_INIT_POINTER(dst_slots[pos], wr_mas->slots[offset_end]);
		if (pos < node_pivots)
			dst_pivots[pos] = wr_mas->end_piv;
		pos++;
	}
	for (i = offset_end + 1; i <= node_end; i++, pos++) {
		RCU_INIT_POINTER(dst_slots[pos], wr_mas->slots[i]);
		if (pos < node_pivots)
			dst_pivots[pos] = mas_logical_pivot(mas, wr_mas->pivots, i, type);
	}
	ma_leaf_set_meta(newnode, type, new_end, mas->max);

	if (in_rcu) {
		mte_set_node_dead(mas->node);
		mas->node = mt_mk_node(newnode, type);
		mas_replace(mas, false);
	} else {
		memcpy(wr_mas->node, newnode, sizeof(*newnode));
	}

	trace_ma_write(__func__, mas, 0, wr_mas->entry);
	mas_update_gap(mas);
	return true;
}

// The leaf's new content in a big node: the slots before the write, the
// head of the slot holding index, the entry, the tail of the slot holding
// last, and the slots after it.
static void mas_store_b_node(struct ma_wr_state *wr_mas, struct maple_big_node *b_node, unsigned char offset_end)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char offset = mas->offset, count = 0, i;
	unsigned long end;

	for (i = 0; i < offset; i++, count++) {
		b_node->pivot[count] = wr_mas->pivots[i];
		b_node->slot[count] = wr_mas->slots[i];
	}
	if (wr_mas->r_min < mas->index) {
		b_node->slot[count] = wr_mas->content;
		b_node->pivot[count++] = mas->index - 1;
	}
	b_node->slot[count] = wr_mas->entry;
	b_node->pivot[count] = mas->last;
	mas->offset = count++;

	if (mas->last < mas->max) {
		end = mas_logical_pivot(mas, wr_mas->pivots, offset_end, wr_mas->type);
		if (end > mas->last) {
			b_node->slot[count] = wr_mas->slots[offset_end];
			b_node->pivot[count++] = end;
			if (end == ULONG_MAX && (mas->mas_flags & MA_STATE_BULK) && !mte_is_root(mas->node) &&
			    wr_mas->node_end > mt_min_slots[wr_mas->type])
				mas->mas_flags &= ~MA_STATE_REBALANCE;
		}
		for (i = offset_end + 1; i <= wr_mas->node_end; i++, count++) {
			BUG_ON(count >= MAPLE_BIG_NODE_SLOTS - 1);
			b_node->slot[count] = wr_mas->slots[i];
			b_node->pivot[count] = mas_logical_pivot(mas, wr_mas->pivots, i, wr_mas->type);
		}
	}
	b_node->b_end = count;
	b_node->type = wr_mas->type;
}

// Outside RCU mode the leaf is rewritten in place.
static bool mas_reuse_node(struct ma_wr_state *wr_mas, struct maple_big_node *bn)
{
	struct ma_state *mas = wr_mas->mas;
	struct maple_node *node = mas_mn(mas);
	struct maple_pnode *parent = node->parent;

	if (mt_in_rcu(mas->tree))
		return false;
	memset(node, 0, sizeof(*node));
	node->parent = parent;
	mab_mas_cp(bn, 0, bn->b_end - 1, mas, false);
	return true;
}

// Writes the big node back as the leaf, or hands it to the rebalance
// (too little for a non-root leaf) or the split (too much for one node).
static void mas_commit_b_node(struct ma_wr_state *wr_mas, struct maple_big_node *b_node)
{
	struct ma_state *mas = wr_mas->mas;
	enum maple_type b_type = b_node->type;
	unsigned char b_last = b_node->b_end - 1;
	struct maple_node *node;

	if (b_last < mt_min_slots[b_type] && !mte_is_root(mas->node) && mas_mt_height(mas) > 1 &&
	    !(mas->mas_flags & MA_STATE_BULK)) {
		mas_rebalance(mas, b_node);
		return;
	}
	if (b_last >= mt_slots[b_type]) {
		mas_split(mas, b_node);
		return;
	}

	if (mas_reuse_node(wr_mas, b_node))
		goto reuse;

	mas_node_count(mas, 1);
	if (mas_is_err(mas))
		return;
	node = mas_pop_node(mas);
	node->parent = mas_mn(mas)->parent;
	mte_set_node_dead(mas->node);
	mas->node = mt_mk_node(node, b_type);
	mab_mas_cp(b_node, 0, b_last, mas, false);
	mas_replace(mas, false);
reuse:
	mas_update_gap(mas);
}

static void mas_wr_bnode(struct ma_wr_state *wr_mas)
{
	struct maple_big_node b_node;

	trace_ma_write(__func__, wr_mas->mas, 0, wr_mas->entry);
	memset(&b_node, 0, sizeof(b_node));
	mas_store_b_node(wr_mas, &b_node, wr_mas->offset_end);
	mas_commit_b_node(wr_mas, &b_node);
}

static void mas_wr_modify(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char node_slots = mt_slots[wr_mas->type];
	unsigned char node_size;

	// Direct replacement of exactly one slot.
	if (wr_mas->r_min == mas->index && wr_mas->r_max == mas->last) {
		// A stored entry needs a written pivot: a zero last pivot
		// reads as the implied NULL at the end of the leaf.
		if (wr_mas->entry && mas->offset && mas->offset < mt_pivots[wr_mas->type] &&
		    !wr_mas->pivots[mas->offset])
			WRITE_ONCE(wr_mas->pivots[mas->offset], mas->last);
		rcu_assign_pointer(wr_mas->slots[mas->offset], wr_mas->entry);
		if (!!wr_mas->entry ^ !!wr_mas->content)
			mas_update_gap(mas);
		return;
	}

	node_size = wr_mas->node_end - wr_mas->offset_end + mas->offset + 2;
	if (mas->max == ULONG_MAX)
		node_size++;
	if (unlikely(node_size >= node_slots))
		goto slow_path;

	if (wr_mas->entry && wr_mas->node_end < node_slots - 1 && mas->offset == wr_mas->node_end &&
	    mas_wr_append(wr_mas)) {
		if (!wr_mas->content || !wr_mas->entry)
			mas_update_gap(mas);
		return;
	}

	if (wr_mas->offset_end - mas->offset <= 1 && mas_wr_slot_store(wr_mas))
		return;
	if (mas_wr_node_store(wr_mas))
		return;
	if (mas_is_err(mas))
		return;

slow_path:
	mas_wr_bnode(wr_mas);
}

// ---------------------------------------------------------------------------
// The store.

// Keeps a cursor left on a leaf by a preceding walk when the write fits in
// that leaf; otherwise the store walks from the root.
void mas_wr_store_setup(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	if (mas_is_start(mas))
		return;
	if (!mas_is_active(mas) || !mte_is_leaf(mas->node) || mas->index < mas->min || mte_dead_node(mas->node)) {
		mas_reset(mas);
		return;
	}
	wr_mas->r_max = mas->max;
	wr_mas->type = mte_node_type(mas->node);
	if (mas_is_span_wr(wr_mas)) {
		mas_reset(mas);
		return;
	}
	mas->offset = 0;
}

// Stores wr_mas->entry over [index, last]; returns what the slot holding
// index held. On a node shortage the cursor holds -ENOMEM and the tree is
// unchanged.
void *mas_wr_store_entry(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	wr_mas->content = mas_start(mas);
	if (mas_is_none(mas) || mas_is_ptr(mas)) {
		mas_store_root(mas, wr_mas->entry);
		return wr_mas->content;
	}

	if (unlikely(!mas_wr_walk(wr_mas))) {
		mas_wr_spanning_store(wr_mas);
		return wr_mas->content;
	}

	mas_wr_end_piv(wr_mas);
	if (!wr_mas->entry)
		mas_wr_extend_null(wr_mas);

	if (unlikely(!mas->index && mas->last == ULONG_MAX)) {
		mas_new_root(mas, wr_mas->entry);
		return wr_mas->content;
	}

	mas_wr_modify(wr_mas);
	return wr_mas->content;
}

// ---------------------------------------------------------------------------
// Cursor stores.

void *mas_store(struct ma_state *mas, void *entry)
{
	MA_WR_STATE(wr_mas, mas, entry);

	trace_ma_write(__func__, mas, 0, entry);
	if (unlikely(mas->index > mas->last)) {
		mas_set_err(mas, -EINVAL);
		return nullptr;
	}
	mas_wr_store_setup(&wr_mas);
	mas_wr_store_entry(&wr_mas);
	return wr_mas.content;
}

int mas_store_gfp(struct ma_state *mas, void *entry, gfp_t gfp)
{
	MA_WR_STATE(wr_mas, mas, entry);
	unsigned long index = mas->index, last = mas->last;

	if (unlikely(index > last)) {
		mas_set_err(mas, -EINVAL);
		return -EINVAL;
	}
	mas_wr_store_setup(&wr_mas);
	trace_ma_write(__func__, mas, 0, entry);
retry:
	mas_wr_store_entry(&wr_mas);
	if (unlikely(mas_nomem(mas, gfp))) {
		// The failed attempt may have widened the range over NULLs
		// that another writer filled while the lock was dropped.
		mas->index = index;
		mas->last = last;
		goto retry;
	}
	if (unlikely(mas_is_err(mas)))
		return xa_err(mas->node);
	return 0;
}

void mas_store_prealloc(struct ma_state *mas, void *entry)
{
	MA_WR_STATE(wr_mas, mas, entry);

	if (WARN_ON_ONCE(mas->index > mas->last)) {
		mas_destroy(mas);
		mas_set_err(mas, -EINVAL);
		return;
	}
	mas_wr_store_setup(&wr_mas);
	trace_ma_write(__func__, mas, 0, entry);
	mas_wr_store_entry(&wr_mas);
	WARN_ON_ONCE(mas_is_err(mas));
	mas_destroy(mas);
}

void *mas_erase(struct ma_state *mas)
{
	MA_WR_STATE(wr_mas, mas, nullptr);
	unsigned long index, last;
	void *entry;

	if (!mas_is_active(mas) && !mas_is_start(mas))
		mas->node = MAS_START;

	// The writer holds the lock: no dead nodes to retry on.
	entry = mas_walk(mas);
	if (!entry)
		return nullptr;
	index = mas->index;
	last = mas->last;

write_retry:
	// From the root, so that a NULL reaching the end of a leaf is seen
	// as a spanning write.
	mas_reset(mas);
	mas->index = index;
	mas->last = last;
	mas_wr_store_setup(&wr_mas);
	mas_wr_store_entry(&wr_mas);
	if (mas_nomem(mas, GFP_KERNEL))
		goto write_retry;
	return entry;
}

// Stores entry over [index, last] only if every key of it is free: the
// cursor holds -EEXIST otherwise.
static void *mas_insert(struct ma_state *mas, void *entry)
{
	MA_WR_STATE(wr_mas, mas, entry);

	wr_mas.content = mas_start(mas);
	if (wr_mas.content)
		goto exists;

	if (mas_is_none(mas) || mas_is_ptr(mas)) {
		mas_store_root(mas, entry);
		return nullptr;
	}

	if (!entry) {
		// Nothing to store: succeed when the range is free.
		unsigned long last = mas->last;
		void *content = mas_walk(mas);

		if (content || mas->last < last)
			goto exists;
		return nullptr;
	}

	// A range that crosses leaves always covers a stored entry.
	if (!mas_wr_walk(&wr_mas))
		goto exists;

	wr_mas.offset_end = mas->offset;
	wr_mas.end_piv = wr_mas.r_max;
	if (wr_mas.content || mas->last > wr_mas.r_max)
		goto exists;

	mas_wr_modify(&wr_mas);
	return wr_mas.content;

exists:
	mas_set_err(mas, -EEXIST);
	return wr_mas.content;
}

// ---------------------------------------------------------------------------
// Simple calls.

int mtree_store_range(struct maple_tree *mt, unsigned long index, unsigned long last, void *entry, gfp_t gfp)
{
	MA_STATE(mas, mt, index, last);
	MA_WR_STATE(wr_mas, &mas, entry);

	trace_ma_write(__func__, &mas, 0, entry);
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (index > last)
		return -EINVAL;

	mtree_lock(mt);
retry:
	mas_wr_store_entry(&wr_mas);
	if (mas_nomem(&mas, gfp)) {
		mas.index = index;
		mas.last = last;
		goto retry;
	}
	mtree_unlock(mt);
	if (mas_is_err(&mas))
		return xa_err(mas.node);
	return 0;
}

int mtree_store(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp)
{
	return mtree_store_range(mt, index, index, entry, gfp);
}

int mtree_insert_range(struct maple_tree *mt, unsigned long first, unsigned long last, void *entry, gfp_t gfp)
{
	MA_STATE(mas, mt, first, last);

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (first > last)
		return -EINVAL;

	mtree_lock(mt);
retry:
	mas_insert(&mas, entry);
	if (mas_nomem(&mas, gfp)) {
		mas.index = first;
		mas.last = last;
		goto retry;
	}
	mtree_unlock(mt);
	if (mas_is_err(&mas))
		return xa_err(mas.node);
	return 0;
}

int mtree_insert(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp)
{
	return mtree_insert_range(mt, index, index, entry, gfp);
}

void *mtree_erase(struct maple_tree *mt, unsigned long index)
{
	MA_STATE(mas, mt, index, index);
	void *entry;

	trace_ma_op(__func__, &mas);
	mtree_lock(mt);
	entry = mas_erase(&mas);
	mtree_unlock(mt);
	return entry;
}
