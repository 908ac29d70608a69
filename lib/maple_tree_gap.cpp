// Maple tree gap tracking and free-range search. In an allocation-range
// tree every internal node records, per child, the size of the largest NULL
// range under it and, in its metadata, the offset of its own largest one,
// so that a free range of n keys is found in time proportional to the
// height, searching upwards (mas_empty_area) or downwards
// (mas_empty_area_rev).
//
// A gap is a count of keys. Gap words and metadata are written by the
// writer under its lock; RCU readers never use them. Searches run under
// the tree's lock.
#include <orvek/errno.h>

#include "maple_tree_internal.h"

// ---------------------------------------------------------------------------
// Measuring gaps.

// The largest NULL range of a leaf covering [min, max].
unsigned long ma_leaf_max_gap(struct maple_node *node, enum maple_type type, unsigned long min, unsigned long max)
{
	unsigned long *pivots = ma_pivots(node, type);
	void __rcu **slots = ma_slots(node, type);
	unsigned char end = ma_data_end(node, type, pivots, max), i;
	unsigned long start = min, last, gap, max_gap = 0;

	for (i = 0; i <= end; i++) {
		last = i < end ? pivots[i] : max;
		if (!slots[i]) {
			gap = last - start + 1;
			// Only the whole key space overflows the count.
			if (!gap)
				gap = ULONG_MAX;
			if (gap > max_gap)
				max_gap = gap;
		}
		start = last + 1;
	}
	return max_gap;
}

unsigned long mas_leaf_max_gap(struct ma_state *mas)
{
	return ma_leaf_max_gap(mas_mn(mas), mte_node_type(mas->node), mas->min, mas->max);
}

// Scans an allocation-range node's gaps from the data end down, keeping the
// first strictly larger value (ties go to the higher offset).
unsigned long ma_max_gap(struct maple_node *node, unsigned long *gaps, enum maple_type type, unsigned char *off)
{
	unsigned char i = ma_meta_end(node, type), offset = i;
	unsigned long max_gap = 0;

	if (i >= MAPLE_ARANGE64_SLOTS)
		i = offset = MAPLE_ARANGE64_SLOTS - 1;
	do {
		if (gaps[i] > max_gap) {
			max_gap = gaps[i];
			offset = i;
		}
	} while (i--);
	*off = offset;
	return max_gap;
}

// The largest gap under the cursor's node.
unsigned long mas_max_gap(struct ma_state *mas)
{
	enum maple_type type = mte_node_type(mas->node);
	struct maple_node *node;
	unsigned char offset;

	if (ma_is_leaf(type))
		return mas_leaf_max_gap(mas);

	// Allocation-range trees have no other internal kind.
	node = mas_mn(mas);
	BUG_ON(type != maple_arange_64);
	offset = ma_meta_gap(node, type);
	if (offset == MAPLE_ARANGE64_META_MAX)
		return 0;
	return ma_gaps(node, type)[offset];
}

// Writes a child's new largest gap into its parent and carries the change
// up for as long as a node's own largest gap changes.
static void mas_parent_gap(struct ma_state *mas, unsigned char offset, unsigned long new_gap)
{
	struct maple_enode *penode;
	struct maple_node *pnode;
	enum maple_type pmt;
	unsigned long *pgaps, meta_gap;
	unsigned char meta_offset;

	pnode = mte_parent(mas->node);
	pmt = mas_parent_type(mas, mas->node);
	penode = mt_mk_node(pnode, pmt);

	for (;;) {
		BUG_ON(pmt != maple_arange_64);
		pgaps = ma_gaps(pnode, pmt);
		meta_offset = ma_meta_gap(pnode, pmt);
		meta_gap = meta_offset == MAPLE_ARANGE64_META_MAX ? 0 : pgaps[meta_offset];

		pgaps[offset] = new_gap;
		if (meta_gap == new_gap)
			return;

		if (offset != meta_offset) {
			if (meta_gap > new_gap)
				return;
			ma_set_meta_gap(pnode, pmt, offset);
		} else if (new_gap < meta_gap) {
			new_gap = ma_max_gap(pnode, pgaps, pmt, &meta_offset);
			ma_set_meta_gap(pnode, pmt, meta_offset);
		}

		if (ma_is_root(pnode))
			return;

		offset = mte_parent_slot(penode);
		pmt = mas_parent_type(mas, penode);
		pnode = mte_parent(penode);
		penode = mt_mk_node(pnode, pmt);
	}
}

// Brings the gaps above the cursor's node up to date after a store.
void mas_update_gap(struct ma_state *mas)
{
	unsigned char pslot;
	unsigned long p_gap, max_gap;

	if (!mt_is_alloc(mas->tree))
		return;
	if (mte_is_root(mas->node))
		return;

	max_gap = mas_max_gap(mas);
	pslot = mte_parent_slot(mas->node);
	p_gap = ma_gaps(mte_parent(mas->node), mas_parent_type(mas, mas->node))[pslot];
	if (p_gap != max_gap)
		mas_parent_gap(mas, pslot, max_gap);
}

// ---------------------------------------------------------------------------
// Searching upwards.

// One level of the forward search from the cursor's offset: true when done
// (a leaf slot found, or an error in the cursor); false after descending
// into a child, or when this node has nothing (the caller moves on).
static bool mas_anode_descend(struct ma_state *mas, unsigned long size)
{
	enum maple_type type = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);
	unsigned long *pivots = ma_pivots(node, type);
	void __rcu **slots = ma_slots(node, type);
	unsigned long *gaps = ma_gaps(node, type);
	unsigned char offset = mas->offset, data_end;
	unsigned long pivot, min, gap;

	min = mas_safe_min(mas, pivots, offset);
	data_end = ma_data_end(node, type, pivots, mas->max);
	for (; offset <= data_end; offset++) {
		if (min > mas->last) {
			mas_set_err(mas, -EBUSY);
			return true;
		}
		pivot = mas_logical_pivot(mas, pivots, offset, type);
		if (mas->index > pivot)
			goto next_slot;

		if (gaps)
			gap = gaps[offset];
		else if (!slots[offset])
			// Only the part inside the window counts.
			gap = (pivot < mas->last ? pivot : mas->last) - (mas->index > min ? mas->index : min) + 1;
		else
			goto next_slot;

		if (gap >= size) {
			if (ma_is_leaf(type)) {
				mas->offset = offset;
				return true;
			}
			mas->node = (struct maple_enode *)slots[offset];
			mas->min = min;
			mas->max = pivot;
			mas->offset = 0;
			mas->depth++;
			return false;
		}
next_slot:
		if (mas->last <= pivot) {
			mas_set_err(mas, -EBUSY);
			return true;
		}
		min = pivot + 1;
	}

	mas->offset = offset;
	if (mte_is_root(mas->node)) {
		mas_set_err(mas, -EBUSY);
		return true;
	}
	return false;
}

// Climbs to the first ancestor with a slot after the one on the path and
// steps to it; -EBUSY in the cursor when there is none.
static bool mas_skip_node(struct ma_state *mas)
{
	if (mas_is_err(mas))
		return false;

	do {
		if (mte_is_root(mas->node)) {
			if (mas->offset >= mas_data_end(mas)) {
				mas_set_err(mas, -EBUSY);
				return false;
			}
		} else if (mas_ascend(mas)) {
			mas_set_err(mas, -EBUSY);
			return false;
		}
	} while (mas->offset >= mas_data_end(mas));

	mas->offset++;
	return true;
}

static void mas_awalk(struct ma_state *mas, unsigned long size)
{
	struct maple_enode *last = nullptr;

	// Nothing found twice on the same node: move past it.
	while (!mas_is_err(mas) && !mas_anode_descend(mas, size)) {
		if (last == mas->node)
			mas_skip_node(mas);
		else
			last = mas->node;
	}
}

// An empty tree or a tree holding only index 0 in its root word.
static int mas_sparse_area(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size,
			   bool fwd)
{
	unsigned long start = 0;

	if (!mas_is_none(mas))
		start++;
	if (start < min)
		start = min;

	if (fwd) {
		if (start > max || max - start < size - 1)
			return -EBUSY;
		mas->index = start;
		mas->last = start + size - 1;
		return 0;
	}

	if (max < size - 1 || max - (size - 1) < start)
		return -EBUSY;
	mas->index = max - (size - 1);
	mas->last = max;
	return 0;
}

int mas_empty_area(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size)
{
	unsigned long *pivots, start;
	enum maple_type mt;
	unsigned char offset;

	if (min >= max || !size)
		return -EINVAL;

	if (mas_is_start(mas)) {
		mas_start(mas);
	} else if (mas_is_active(mas)) {
		// Continuing a previous search near where it ended.
		if (mas->offset >= 2)
			mas->offset -= 2;
		else if (!mas_skip_node(mas))
			return -EBUSY;
	} else {
		mas_reset(mas);
		mas_start(mas);
	}

	if (mas_is_none(mas) || mas_is_ptr(mas))
		return mas_sparse_area(mas, min, max, size, true);

	// The start of the window can only be within these values.
	mas->index = min;
	mas->last = max;
	mas_awalk(mas, size);
	if (unlikely(mas_is_err(mas)))
		return xa_err(mas->node);

	offset = mas->offset;
	if (unlikely(offset == MAPLE_NODE_SLOTS))
		return -EBUSY;

	mt = mte_node_type(mas->node);
	pivots = ma_pivots(mas_mn(mas), mt);
	start = offset ? pivots[offset - 1] + 1 : mas->min;
	if (mas->index < start)
		mas->index = start;
	mas->last = mas->index + size - 1;
	return 0;
}

// ---------------------------------------------------------------------------
// Searching downwards.

// One level of the reverse search from the cursor's offset. In a leaf,
// records the found NULL slot's range in *gap_min/*gap_max and returns
// true. Returns false after descending into a child, or when this node has
// nothing (the caller rewinds); -EBUSY in the cursor when nothing lower can
// fit.
static bool mas_rev_awalk(struct ma_state *mas, unsigned long size, unsigned long *gap_min,
			  unsigned long *gap_max)
{
	enum maple_type type = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);
	unsigned long *pivots = ma_pivots(node, type);
	void __rcu **slots = ma_slots(node, type);
	unsigned long *gaps = ma_gaps(node, type);
	bool leaf = ma_is_leaf(type);
	unsigned char offset = mas->offset;
	unsigned long min, max, gap;

	min = mas_safe_min(mas, pivots, offset);
	while (mas->last < min) {
		if (!offset)
			goto ascend;
		offset--;
		min = mas_safe_min(mas, pivots, offset);
	}
	max = mas_logical_pivot(mas, pivots, offset, type);

	while (mas->index <= max) {
		gap = 0;
		if (gaps)
			gap = gaps[offset];
		else if (!slots[offset])
			gap = max - min + 1;

		if (gap) {
			if (leaf) {
				// The part of the slot inside the window.
				unsigned long lo = min > mas->index ? min : mas->index;
				unsigned long hi = max < mas->last ? max : mas->last;

				if (hi >= lo && hi - lo >= size - 1)
					break;
				// The slot before a NULL slot is never NULL.
				if (offset < 2)
					goto ascend;
				offset -= 2;
				max = pivots[offset];
				min = mas_safe_min(mas, pivots, offset);
				continue;
			}
			if (size <= gap && size - 1 <= mas->last - min)
				break;
		}
		if (!offset)
			goto ascend;
		offset--;
		max = min - 1;
		min = mas_safe_min(mas, pivots, offset);
	}

	if (unlikely(mas->index > max || size - 1 > max - mas->index))
		goto no_space;

	if (leaf) {
		mas->offset = offset;
		*gap_min = min;
		*gap_max = max;
		return true;
	}

	mas->node = (struct maple_enode *)slots[offset];
	mas->min = min;
	mas->max = max;
	mas->offset = mas_data_end(mas);
	mas->depth++;
	return false;

ascend:
	if (!mte_is_root(mas->node))
		return false;
no_space:
	mas_set_err(mas, -EBUSY);
	return false;
}

// Climbs to the first ancestor with a slot before the one on the path and
// steps to it.
static bool mas_rewind_node(struct ma_state *mas)
{
	unsigned char slot;

	do {
		if (mte_is_root(mas->node)) {
			slot = mas->offset;
			if (!slot)
				return false;
		} else {
			if (mas_ascend(mas))
				return false;
			slot = mas->offset;
		}
	} while (!slot);

	mas->offset = --slot;
	return true;
}

int mas_empty_area_rev(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size)
{
	struct maple_enode *last = mas->node;
	unsigned long gap_min = 0, gap_max = 0;

	if (min >= max || !size)
		return -EINVAL;

	if (mas_is_start(mas)) {
		mas_start(mas);
		if (mas_is_active(mas))
			mas->offset = mas_data_end(mas);
	} else if (mas_is_active(mas)) {
		if (mas->offset >= 2)
			mas->offset -= 2;
		else if (!mas_rewind_node(mas))
			return -EBUSY;
	} else {
		mas_reset(mas);
		mas_start(mas);
		if (mas_is_active(mas))
			mas->offset = mas_data_end(mas);
	}

	if (mas_is_none(mas) || mas_is_ptr(mas))
		return mas_sparse_area(mas, min, max, size, false);

	mas->index = min;
	mas->last = max;
	while (!mas_rev_awalk(mas, size, &gap_min, &gap_max)) {
		if (mas_is_err(mas))
			break;
		if (last == mas->node) {
			if (!mas_rewind_node(mas))
				return -EBUSY;
		} else {
			last = mas->node;
		}
	}

	if (mas_is_err(mas))
		return xa_err(mas->node);
	if (unlikely(mas->offset == MAPLE_NODE_SLOTS))
		return -EBUSY;

	if (gap_max <= mas->last)
		mas->last = gap_max;
	mas->index = mas->last - (size - 1);
	return 0;
}

// ---------------------------------------------------------------------------
// Allocating stores.

// Stores entry over [*index, *index + size - 1] from a cursor standing on
// the leaf found by a search.
static int mas_fill_gap(struct ma_state *mas, void *entry, unsigned long size, unsigned long *index)
{
	MA_WR_STATE(wr_mas, mas, entry);

	*index = mas->index;
	mas->last = mas->index + size - 1;
	mas_wr_store_setup(&wr_mas);
	mas_wr_store_entry(&wr_mas);
	if (mas_is_err(mas))
		return xa_err(mas->node);
	return 0;
}

static int mas_alloc(struct ma_state *mas, void *entry, unsigned long size, unsigned long min,
		     unsigned long max, unsigned long *index)
{
	unsigned long *pivots, start;
	int ret;

	mas_start(mas);
	if (mas_is_none(mas) || mas_is_ptr(mas)) {
		ret = mas_sparse_area(mas, min, max, size, true);
		if (ret)
			return ret;
		*index = mas->index;
		mas_store_root(mas, entry);
		if (mas_is_err(mas))
			return xa_err(mas->node);
		return 0;
	}

	mas->index = min;
	mas->last = max;
	mas_awalk(mas, size);
	if (mas_is_err(mas))
		return xa_err(mas->node);
	if (mas->offset == MAPLE_NODE_SLOTS)
		return -EBUSY;

	pivots = ma_pivots(mas_mn(mas), mte_node_type(mas->node));
	start = mas->offset ? pivots[mas->offset - 1] + 1 : mas->min;
	if (mas->index < start)
		mas->index = start;
	return mas_fill_gap(mas, entry, size, index);
}

int mtree_alloc_range(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
		      unsigned long min, unsigned long max, gfp_t gfp)
{
	MA_STATE(mas, mt, min, max);
	int ret;

	if (!mt_is_alloc(mt))
		return -EINVAL;
	if (WARN_ON_ONCE(mt_is_reserved(entry)))
		return -EINVAL;
	if (!size || min > max || size - 1 > max)
		return -EINVAL;

	mtree_lock(mt);
retry:
	mas.node = MAS_START;
	mas.offset = 0;
	ret = mas_alloc(&mas, entry, size, min, max, startp);
	if (mas_nomem(&mas, gfp))
		goto retry;
	mtree_unlock(mt);
	return ret;
}

static int mas_rev_alloc(struct ma_state *mas, unsigned long min, unsigned long max, void *entry,
			 unsigned long size, unsigned long *index)
{
	int ret;

	ret = mas_empty_area_rev(mas, min, max, size);
	if (ret)
		return ret;

	if (mas_is_none(mas) || mas_is_ptr(mas)) {
		*index = mas->index;
		mas_store_root(mas, entry);
		if (mas_is_err(mas))
			return xa_err(mas->node);
		return 0;
	}
	return mas_fill_gap(mas, entry, size, index);
}

int mtree_alloc_rrange(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
		       unsigned long min, unsigned long max, gfp_t gfp)
{
	MA_STATE(mas, mt, min, max - size + 1);
	int ret;

	if (!mt_is_alloc(mt))
		return -EINVAL;
	if (WARN_ON_ONCE(mt_is_reserved(entry)))
		return -EINVAL;
	if (!size || min >= max || size - 1 > max)
		return -EINVAL;

	mtree_lock(mt);
retry:
	mas.node = MAS_START;
	ret = mas_rev_alloc(&mas, min, max, entry, size, startp);
	if (mas_nomem(&mas, gfp))
		goto retry;
	mtree_unlock(mt);
	return ret;
}
