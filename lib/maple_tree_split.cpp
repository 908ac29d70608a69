// Maple tree store paths that change more than one node: splitting a leaf
// whose new content does not fit (upwards as far as needed, stopping early
// by pushing into a sibling), rebalancing a leaf that fell below its
// minimum, the spanning store (a write over parts of two or more leaves),
// and the settling of the last leaf of a bulk load.
//
// All of them build new nodes from the cursor's stock while the new nodes
// are unreachable, put every replaced node on a free list (alone) or a
// destroy list (with its subtree), marking it dead, and publish the new top
// node with one pointer store (mas_wmb_replace). Reused old children are
// pointed at their new parents only after publication. Every leaf stays at
// the same depth.
//
// The writers here hold the tree's lock, so they find the boundary nodes by
// walking from the root and keep the whole root-to-leaf path: struct
// mt_path, level 0 the leaf.
#include <orvek/string.h>

#include "maple_tree_internal.h"

// The key range of a path node is not kept: it follows from the pivots
// of the nodes above it (mt_lv_min, mt_lv_max), which also keeps it right
// when a boundary path is moved to a neighbour.
struct mt_level {
	struct maple_enode *node;
	unsigned char offset;	// slot on the path: of the key, or of the child below
	unsigned char end;	// data end of node
};

struct mt_path {
	unsigned char height;
	struct mt_level lv[MAPLE_HEIGHT_MAX];
};

// A node built for one level, waiting for its parent one level up: pos is
// its position in that level's big node.
struct mt_kid {
	struct maple_enode *node;
	unsigned char pos;
};

static unsigned long *mte_pivots(struct maple_enode *enode)
{
	return ma_pivots(mte_to_node(enode), mte_node_type(enode));
}

// The first key of the path node at `level`.
static unsigned long mt_lv_min(const struct mt_path *p, unsigned char level)
{
	for (unsigned char l = level + 1; l < p->height; l++)
		if (p->lv[l].offset)
			return mte_pivots(p->lv[l].node)[p->lv[l].offset - 1] + 1;
	return 0;
}

// The last key of the path node at `level`.
static unsigned long mt_lv_max(const struct mt_path *p, unsigned char level)
{
	for (unsigned char l = level + 1; l < p->height; l++)
		if (p->lv[l].offset < p->lv[l].end)
			return mte_pivots(p->lv[l].node)[p->lv[l].offset];
	return ULONG_MAX;
}

// Records the path from the root to the leaf holding index.
static void mt_path_walk(struct maple_tree *mt, unsigned long index, struct mt_path *p)
{
	struct maple_enode *enode = mte_safe_root(rcu_dereference_protected(mt->ma_root, true));
	unsigned long min = 0, max = ULONG_MAX;
	unsigned char level = mt_height(mt);

	p->height = level;
	BUG_ON(!level || !xa_is_node(mte_mk_root(enode)));
	while (level--) {
		struct maple_node *node = mte_to_node(enode);
		enum maple_type type = mte_node_type(enode);
		unsigned long *pivots = ma_pivots(node, type);
		unsigned char end = ma_data_end(node, type, pivots, max), off = 0;
		unsigned long slot_min = min;

		BUG_ON(ma_is_leaf(type) != !level);
		while (off < end && pivots[off] < index) {
			slot_min = pivots[off] + 1;
			off++;
		}
		p->lv[level].node = enode;
		p->lv[level].offset = off;
		p->lv[level].end = end;
		if (!level)
			break;
		if (off < end)
			max = pivots[off];
		min = slot_min;
		enode = (struct maple_enode *)ma_slots(node, type)[off];
	}
}

// The kind of internal nodes in this tree.
static enum maple_type mt_internal_type(const struct maple_tree *mt)
{
	return mt_is_alloc(mt) ? maple_arange_64 : maple_range_64;
}

// ---------------------------------------------------------------------------
// Big-node helpers.

// Appends slots start..end of a node covering [.., max] to the big node.
static void mab_append(struct maple_big_node *b, struct maple_enode *enode, unsigned long max,
		       unsigned char start, unsigned char end)
{
	struct maple_node *node = mte_to_node(enode);
	enum maple_type type = mte_node_type(enode);
	unsigned long *pivots = ma_pivots(node, type);
	unsigned long *gaps = ma_gaps(node, type);
	void __rcu **slots = ma_slots(node, type);
	unsigned char i, j;

	for (i = start; i <= end && i < mt_slots[type]; i++) {
		j = b->b_end++;
		BUG_ON(j >= MAPLE_BIG_NODE_SLOTS - 1);
		b->slot[j] = slots[i];
		if (i < mt_pivots[type] && (pivots[i] || !i))
			b->pivot[j] = pivots[i];
		else
			b->pivot[j] = max;
		if (gaps) {
			BUG_ON(j >= MAPLE_BIG_NODE_GAPS);
			b->gap[j] = gaps[i];
		}
	}
}

// Appends one entry: a child node with its max and largest gap.
static void mab_append_entry(struct maple_big_node *b, void *entry, unsigned long pivot, unsigned long gap)
{
	unsigned char j = b->b_end++;

	BUG_ON(j >= MAPLE_BIG_NODE_SLOTS - 1);
	b->slot[j] = entry;
	b->pivot[j] = pivot;
	if (b->type == maple_arange_64) {
		BUG_ON(j >= MAPLE_BIG_NODE_GAPS);
		b->gap[j] = gap;
	}
}

// Makes room for shift entries at the front.
static void mab_shift_right(struct maple_big_node *b, unsigned char shift)
{
	unsigned char count = b->b_end;

	BUG_ON(count + shift >= MAPLE_BIG_NODE_SLOTS - 1);
	memmove(b->pivot + shift, b->pivot, count * sizeof(b->pivot[0]));
	if (b->type == maple_arange_64) {
		BUG_ON(count + shift > MAPLE_BIG_NODE_GAPS);
		memmove(b->gap + shift, b->gap, count * sizeof(b->gap[0]));
	}
	memmove(b->slot + shift, b->slot, count * sizeof(b->slot[0]));
	b->b_end = count + shift;
}

// No node may end on a NULL when the split point can move: right while the
// right part keeps more than the minimum, else left (the slot before a NULL
// is never NULL).
static unsigned char mab_no_null_split(struct maple_big_node *b, unsigned char split, unsigned char slot_count)
{
	if (!b->slot[split]) {
		if (split < slot_count - 1 && (unsigned char)(b->b_end - 1 - split) > mt_min_slots[b->type])
			split++;
		else
			split--;
	}
	return split;
}

// The last index of the left part, and of the middle part (0 for none) of
// a three-way split.
static unsigned char mab_calc_split(struct ma_state *mas, struct maple_big_node *b, unsigned char *mid_split)
{
	unsigned char b_end = b->b_end - 1;
	unsigned char slot_count = mt_slots[b->type];
	unsigned char slot_min = mt_min_slots[b->type];
	unsigned char split = b_end / 2;

	*mid_split = 0;
	// A bulk load appends in ascending order: keep the left node nearly
	// full and owe a final rebalance of the short right one.
	if ((mas->mas_flags & MA_STATE_BULK) && b_end - slot_min < slot_count) {
		split = b_end - slot_min;
		if (!ma_is_leaf(b->type))
			return split;
		mas->mas_flags |= MA_STATE_REBALANCE;
		if (!b->slot[split])
			split--;
		return split;
	}

	if (b_end >= 2 * slot_count || (b_end >= 2 * slot_count - 1 && !b->slot[b_end / 2])) {
		split = b_end / 3;
		*mid_split = split * 2;
	}
	split = mab_no_null_split(b, split, slot_count);
	if (*mid_split)
		*mid_split = mab_no_null_split(b, *mid_split, slot_count);
	return split;
}

// The largest gap under a node, for its parent's gap entry.
static unsigned long mte_max_gap(struct maple_enode *enode, unsigned long min, unsigned long max)
{
	struct maple_node *node = mte_to_node(enode);
	enum maple_type type = mte_node_type(enode);
	unsigned char off;

	if (ma_is_leaf(type))
		return ma_leaf_max_gap(node, type, min, max);
	off = ma_meta_gap(node, type);
	if (off == MAPLE_ARANGE64_META_MAX)
		return 0;
	return ma_gaps(node, type)[off];
}

// A new node of the given kind holding big-node entries start..end, whose
// range starts at min. Its parent word is set by the caller.
static struct maple_enode *mab_new_node(struct ma_state *mas, struct maple_big_node *b, unsigned char start,
					unsigned char end, enum maple_type type, unsigned long min)
{
	struct maple_node *node = mas_pop_node(mas);
	MA_STATE(tmp, mas->tree, 0, 0);

	tmp.node = mt_mk_node(node, type);
	tmp.min = min;
	tmp.max = b->pivot[end];
	mab_mas_cp(b, start, end, &tmp, true);
	return tmp.node;
}

// Builds the nodes of one level from the big node (covering [min, ..]):
// one, or two or three after a split. ends[k] is the last big-node index
// held by node k.
static unsigned char mab_build_level(struct ma_state *mas, struct maple_big_node *b, unsigned long min,
				     struct maple_enode **nodes, unsigned char *ends)
{
	unsigned char split, mid, n = 0, start = 0;

	if (b->b_end > mt_slots[b->type]) {
		split = mab_calc_split(mas, b, &mid);
		ends[n++] = split;
		if (mid)
			ends[n++] = mid;
	}
	ends[n++] = b->b_end - 1;

	for (unsigned char k = 0; k < n; k++) {
		BUG_ON(ends[k] < start || ends[k] - start + 1 > mt_slots[b->type]);
		nodes[k] = mab_new_node(mas, b, start, ends[k], b->type, min);
		min = b->pivot[ends[k]] + 1;
		start = ends[k] + 1;
	}
	return n;
}

// Points the new nodes of the level below at their new parents, by their
// positions in this level's big node.
static void mt_link_kids(struct mt_kid *kids, unsigned char nkids, struct maple_enode **nodes, unsigned char *ends,
			 unsigned char n)
{
	for (unsigned char i = 0; i < nkids; i++) {
		unsigned char k = 0, first = 0;

		while (k + 1 < n && kids[i].pos > ends[k]) {
			first = ends[k] + 1;
			k++;
		}
		mte_set_parent(kids[i].node, nodes[k], kids[i].pos - first);
	}
}

// Appends the new nodes of a level to the big node of the level above and
// records where they went.
static void mab_add_nodes(struct maple_big_node *b, struct maple_enode **nodes, unsigned char n,
			  unsigned char *ends, struct maple_big_node *src, unsigned long min, struct mt_kid *kids,
			  bool alloc)
{
	for (unsigned char k = 0; k < n; k++) {
		unsigned long max = src->pivot[ends[k]];

		kids[k].node = nodes[k];
		kids[k].pos = b->b_end;
		mab_append_entry(b, nodes[k], max, alloc ? mte_max_gap(nodes[k], min, max) : 0);
		min = max + 1;
	}
}

// ---------------------------------------------------------------------------
// Retiring old nodes.

static void mt_destroy_slots(struct ma_topiary *destroy, struct maple_enode *parent, int from, int to)
{
	struct maple_node *node = mte_to_node(parent);
	void __rcu **slots = ma_slots(node, mte_node_type(parent));

	for (int i = from; i <= to; i++) {
		struct maple_enode *child = (struct maple_enode *)slots[i];

		if (!mte_dead_node(child))
			mat_add(destroy, child);
	}
}

// The level's boundary nodes are replaced by the new nodes built from the
// big node: each goes on the free list (its surviving children are reused).
// The subtrees strictly between the boundary paths at this level are gone
// with everything under them. Nodes already listed (dead) are skipped.
static void mt_retire_level(struct mt_path *lp, struct mt_path *rp, unsigned char level,
			    struct ma_topiary *free, struct ma_topiary *destroy)
{
	struct maple_enode *l = lp->lv[level].node, *r = rp->lv[level].node;

	if (!mte_dead_node(l))
		mat_add(free, l);
	if (r != l && !mte_dead_node(r))
		mat_add(free, r);
	if (level + 1 >= lp->height)
		return;

	struct mt_level *pl = &lp->lv[level + 1], *pr = &rp->lv[level + 1];

	if (pl->node == pr->node) {
		mt_destroy_slots(destroy, pl->node, pl->offset + 1, (int)pr->offset - 1);
	} else {
		mt_destroy_slots(destroy, pl->node, pl->offset + 1, pl->end);
		mt_destroy_slots(destroy, pr->node, 0, (int)pr->offset - 1);
	}
}

// ---------------------------------------------------------------------------
// Pulling in a neighbour.

static unsigned char mte_data_end(struct maple_enode *enode, unsigned long max)
{
	struct maple_node *node = mte_to_node(enode);
	enum maple_type type = mte_node_type(enode);

	return ma_data_end(node, type, ma_pivots(node, type), max);
}

// Moves the right boundary at `level` to the next node at that level,
// found through the ancestor at level j, and appends its content. The old
// right path below j is now inside the rebuilt range: its nodes are freed
// alone, the subtrees they hold left of that path (right of the left path
// where the two paths meet) go with all they hold.
static void mt_pull_right(struct maple_big_node *b, struct mt_path *lp, struct mt_path *rp, unsigned char level,
			  unsigned char j, struct ma_topiary *free, struct ma_topiary *destroy)
{
	struct mt_level *a = &rp->lv[j];
	struct maple_node *anode = mte_to_node(a->node);
	enum maple_type atype = mte_node_type(a->node);
	struct maple_enode *enode;
	unsigned long max;
	unsigned char m;

	for (m = level; m < j; m++) {
		struct maple_enode *old = rp->lv[m].node;
		bool on_left = lp->lv[m].node == old;

		if (m == level) {
			if (!on_left)
				mat_add(free, old);
			continue;
		}
		if (!on_left) {
			mat_add(free, old);
			mt_destroy_slots(destroy, old, 0, (int)rp->lv[m].offset - 1);
		} else {
			mt_destroy_slots(destroy, old, lp->lv[m].offset + 1, (int)rp->lv[m].offset - 1);
		}
	}

	a->offset++;
	max = mt_lv_max(rp, j - 1);
	enode = (struct maple_enode *)ma_slots(anode, atype)[a->offset];
	for (m = j - 1;; m--) {
		unsigned char end = mte_data_end(enode, max);

		rp->lv[m].node = enode;
		rp->lv[m].offset = 0;
		rp->lv[m].end = end;
		if (m == level)
			break;
		{
			struct maple_node *node = mte_to_node(enode);
			enum maple_type type = mte_node_type(enode);

			if (end)
				max = ma_pivots(node, type)[0];
			enode = (struct maple_enode *)ma_slots(node, type)[0];
		}
	}
	mab_append(b, rp->lv[level].node, mt_lv_max(rp, level), 0, rp->lv[level].end);
}

// The mirror of mt_pull_right: the left boundary moves to the previous node
// at `level`, whose content goes in front of the big node.
static void mt_pull_left(struct maple_big_node *b, struct mt_path *lp, struct mt_path *rp, unsigned char level,
			 unsigned char j, struct ma_topiary *free, struct ma_topiary *destroy, struct mt_kid *kids,
			 unsigned char nkids)
{
	struct mt_level *a = &lp->lv[j];
	struct maple_node *anode = mte_to_node(a->node);
	enum maple_type atype = mte_node_type(a->node);
	unsigned long *pivots = ma_pivots(anode, atype);
	struct maple_enode *enode;
	unsigned long max;
	unsigned char m, count, saved;

	for (m = level; m < j; m++) {
		struct maple_enode *old = lp->lv[m].node;
		bool on_right = rp->lv[m].node == old;

		if (m == level) {
			if (!on_right)
				mat_add(free, old);
			continue;
		}
		if (!on_right) {
			mat_add(free, old);
			mt_destroy_slots(destroy, old, lp->lv[m].offset + 1, lp->lv[m].end);
		} else {
			mt_destroy_slots(destroy, old, lp->lv[m].offset + 1, (int)rp->lv[m].offset - 1);
		}
	}

	a->offset--;
	max = pivots[a->offset];
	enode = (struct maple_enode *)ma_slots(anode, atype)[a->offset];
	for (m = j - 1;; m--) {
		unsigned char end = mte_data_end(enode, max);

		lp->lv[m].node = enode;
		lp->lv[m].offset = end;
		lp->lv[m].end = end;
		if (m == level)
			break;
		enode = (struct maple_enode *)ma_slots(mte_to_node(enode), mte_node_type(enode))[end];
	}

	count = lp->lv[level].end + 1;
	mab_shift_right(b, count);
	saved = b->b_end;
	b->b_end = 0;
	mab_append(b, lp->lv[level].node, mt_lv_max(lp, level), 0, lp->lv[level].end);
	b->b_end = saved;
	for (m = 0; m < nkids; m++)
		kids[m].pos += count;
}

// Content below the minimum: climb both boundaries together until a
// neighbour is found, right first.
static void mast_spanning_rebalance(struct maple_big_node *b, struct mt_path *lp, struct mt_path *rp,
				    unsigned char level, struct ma_topiary *free, struct ma_topiary *destroy,
				    struct mt_kid *kids, unsigned char nkids)
{
	for (unsigned char j = level + 1; j < lp->height; j++) {
		if (rp->lv[j].offset < rp->lv[j].end) {
			mt_pull_right(b, lp, rp, level, j, free, destroy);
			return;
		}
		if (lp->lv[j].offset > 0) {
			mt_pull_left(b, lp, rp, level, j, free, destroy, kids, nkids);
			return;
		}
	}
}

// ---------------------------------------------------------------------------
// The spanning rebalance: rebuild from the boundary leaves up to the root.

// b holds the new content replacing everything from the left path's leaf
// to the right path's leaf. Each level is rebuilt into one to three new
// nodes; the level above gets the left parent's slots before them and the
// right parent's slots after them. Content at or below the minimum first
// pulls in a neighbour. The walk ends at the first level whose boundaries
// cover the whole key space: a single new node there becomes the root, two
// or three get a new root above them. (That level's content always holds
// at least two entries above the leaves: one entry would mean both
// boundaries were first and last children, so the level below was
// already the whole key space.) At most three nodes per level plus one
// root.
static void mas_spanning_rebalance(struct ma_state *mas, struct maple_big_node *b, struct mt_path *lp,
				   struct mt_path *rp)
{
	MA_TOPIARY(free, mas->tree);
	MA_TOPIARY(destroy, mas->tree);
	struct mt_kid kids[3];
	struct maple_enode *nodes[3], *top = nullptr;
	unsigned char ends[3], nkids = 0, n, level;
	bool alloc = mt_is_alloc(mas->tree);

	for (level = 0;; level++) {
		unsigned long lmin = mt_lv_min(lp, level);
		bool full = !lmin && mt_lv_max(rp, level) == ULONG_MAX;

		if (!full && b->b_end <= mt_min_slots[b->type]) {
			mast_spanning_rebalance(b, lp, rp, level, &free, &destroy, kids, nkids);
			lmin = mt_lv_min(lp, level);
			full = !lmin && mt_lv_max(rp, level) == ULONG_MAX;
		}

		n = mab_build_level(mas, b, lmin, nodes, ends);
		mt_link_kids(kids, nkids, nodes, ends, n);

		if (full) {
			for (unsigned char k = level; k < lp->height; k++)
				mt_retire_level(lp, rp, k, &free, &destroy);
			if (n == 1) {
				top = nodes[0];
				break;
			}
			// A new root above the new nodes: the tree grows.
			struct maple_big_node *src = b;
			struct maple_big_node up;

			memset(&up, 0, sizeof(up));
			up.type = mt_internal_type(mas->tree);
			mab_add_nodes(&up, nodes, n, ends, src, 0, kids, alloc);
			top = mab_new_node(mas, &up, 0, up.b_end - 1, up.type, 0);
			ends[0] = up.b_end - 1;
			mt_link_kids(kids, n, &top, ends, 1);
			break;
		}

		// Go up a level.
		struct mt_level *pl = &lp->lv[level + 1], *pr = &rp->lv[level + 1];
		struct maple_big_node up;

		memset(&up, 0, sizeof(up));
		up.type = mte_node_type(pl->node);
		if (pl->offset)
			mab_append(&up, pl->node, mt_lv_max(lp, level + 1), 0, pl->offset - 1);
		mab_add_nodes(&up, nodes, n, ends, b, lmin, kids, alloc);
		nkids = n;
		if (pr->offset < pr->end)
			mab_append(&up, pr->node, mt_lv_max(rp, level + 1), pr->offset + 1, pr->end);
		mt_retire_level(lp, rp, level, &free, &destroy);
		memcpy(b, &up, sizeof(up));
	}

	mte_to_node(top)->parent = ma_root_parent(mas->tree);
	mas->node = top;
	mas->min = 0;
	mas->max = ULONG_MAX;
	mas_wmb_replace(mas, &free, &destroy);
	mas_wr_rewalk(mas);
}

// ---------------------------------------------------------------------------
// Split.

// Moves part of the big node into a sibling under the same parent instead
// of splitting the parent: the node and the sibling become two new nodes
// and the parent's size does not change. On success b holds the parent's
// new content and kids the two new nodes.
static bool mas_push_data(struct ma_state *mas, struct maple_big_node *b, struct mt_path *p, unsigned char level,
			  struct mt_kid *kids, unsigned char *nkids, struct ma_topiary *free, bool left)
{
	struct mt_level *lv = &p->lv[level], *plv = &p->lv[level + 1];
	struct maple_node *pnode = mte_to_node(plv->node);
	enum maple_type ptype = mte_node_type(plv->node);
	unsigned long *ppiv = ma_pivots(pnode, ptype);
	void __rcu **pslots = ma_slots(pnode, ptype);
	unsigned char off = plv->offset, slot_count = mt_slots[b->type];
	unsigned char sib_end, total, space, split, loff, k;
	struct maple_enode *sib, *nodes[2];
	unsigned long smin, smax, min;
	unsigned long pmin = mt_lv_min(p, level + 1), pmax = mt_lv_max(p, level + 1);
	unsigned char ends[2];

	if (left) {
		if (!off)
			return false;
		sib = (struct maple_enode *)pslots[off - 1];
		smin = off > 1 ? ppiv[off - 2] + 1 : pmin;
		smax = ppiv[off - 1];
	} else {
		if (off >= plv->end)
			return false;
		sib = (struct maple_enode *)pslots[off + 1];
		smin = ppiv[off] + 1;
		smax = off + 1 < plv->end ? ppiv[off + 1] : pmax;
	}

	sib_end = mte_data_end(sib, smax);
	total = b->b_end + sib_end + 1;
	// Both halves keep room: no three-way split, no immediate re-split.
	space = 2 * slot_count - 2;
	if (ma_is_leaf(b->type))
		space--;
	if (mt_lv_max(p, level) == ULONG_MAX)
		space--;
	if (total - 2 >= space)
		return false;

	if (left) {
		unsigned char saved;

		mab_shift_right(b, sib_end + 1);
		saved = b->b_end;
		b->b_end = 0;
		mab_append(b, sib, smax, 0, sib_end);
		b->b_end = saved;
		for (k = 0; k < *nkids; k++)
			kids[k].pos += sib_end + 1;
		split = slot_count - 2;
		min = smin;
	} else {
		mab_append(b, sib, smax, 0, sib_end);
		split = total - slot_count;
		min = mt_lv_min(p, level);
	}
	split = mab_no_null_split(b, split, slot_count);

	ends[0] = split;
	ends[1] = b->b_end - 1;
	nodes[0] = mab_new_node(mas, b, 0, split, b->type, min);
	nodes[1] = mab_new_node(mas, b, split + 1, ends[1], b->type, b->pivot[split] + 1);
	mt_link_kids(kids, *nkids, nodes, ends, 2);
	mat_add(free, lv->node);
	mat_add(free, sib);

	// The parent's content with the two old nodes replaced by the new.
	struct maple_big_node up;
	bool alloc = mt_is_alloc(mas->tree);

	memset(&up, 0, sizeof(up));
	up.type = ptype;
	loff = left ? off - 1 : off;
	if (loff)
		mab_append(&up, plv->node, pmax, 0, loff - 1);
	mab_add_nodes(&up, nodes, 2, ends, b, min, kids, alloc);
	*nkids = 2;
	if (loff + 2 <= plv->end)
		mab_append(&up, plv->node, pmax, loff + 2, plv->end);
	memcpy(b, &up, sizeof(up));
	return true;
}

// The leaf's new content (in b) overflows: split it, and each parent that
// overflows in turn, until a level fits (or a push into a sibling ends the
// ripple); the first level that fits gets one new node, which replaces the
// old one (or becomes the new root when the old root split).
void mas_split(struct ma_state *mas, struct maple_big_node *b)
{
	MA_TOPIARY(free, mas->tree);
	struct mt_path path;
	struct mt_kid kids[2];
	struct maple_enode *nodes[2], *top;
	unsigned char height = mas_mt_height(mas), nkids = 0, level, n, mid;
	unsigned char ends[2];
	bool alloc = mt_is_alloc(mas->tree);

	trace_ma_op(__func__, mas);
	mas_node_count(mas, 1 + height * 2);
	if (mas_is_err(mas))
		return;

	mt_path_walk(mas->tree, mas->index, &path);
	for (level = 0;; level++) {
		bool above_root = level == height;
		unsigned long lmin = above_root ? 0 : mt_lv_min(&path, level);

		if (b->b_end <= mt_slots[b->type]) {
			struct maple_pnode *parent;

			top = mab_new_node(mas, b, 0, b->b_end - 1, b->type, lmin);
			ends[0] = b->b_end - 1;
			mt_link_kids(kids, nkids, &top, ends, 1);
			if (above_root) {
				parent = ma_root_parent(mas->tree);
			} else {
				parent = mte_to_node(path.lv[level].node)->parent;
				mat_add(&free, path.lv[level].node);
			}
			mte_to_node(top)->parent = parent;
			mas->min = lmin;
			mas->max = above_root ? ULONG_MAX : mt_lv_max(&path, level);
			break;
		}

		if (level + 1 < height &&
		    (mas_push_data(mas, b, &path, level, kids, &nkids, &free, true) ||
		     mas_push_data(mas, b, &path, level, kids, &nkids, &free, false)))
			continue;

		n = 2;
		ends[0] = mab_calc_split(mas, b, &mid);
		ends[1] = b->b_end - 1;
		BUG_ON(mid || ends[0] + 1 > mt_slots[b->type] || ends[1] - ends[0] > mt_slots[b->type]);
		nodes[0] = mab_new_node(mas, b, 0, ends[0], b->type, lmin);
		nodes[1] = mab_new_node(mas, b, ends[0] + 1, ends[1], b->type, b->pivot[ends[0]] + 1);
		mt_link_kids(kids, nkids, nodes, ends, n);
		BUG_ON(above_root);
		mat_add(&free, path.lv[level].node);

		struct maple_big_node up;

		memset(&up, 0, sizeof(up));
		if (level + 1 == height) {
			up.type = mt_internal_type(mas->tree);
			mab_add_nodes(&up, nodes, n, ends, b, lmin, kids, alloc);
		} else {
			struct mt_level *plv = &path.lv[level + 1];

			up.type = mte_node_type(plv->node);
			if (plv->offset)
				mab_append(&up, plv->node, mt_lv_max(&path, level + 1), 0, plv->offset - 1);
			mab_add_nodes(&up, nodes, n, ends, b, lmin, kids, alloc);
			if (plv->offset < plv->end)
				mab_append(&up, plv->node, mt_lv_max(&path, level + 1), plv->offset + 1, plv->end);
		}
		nkids = n;
		memcpy(b, &up, sizeof(up));
	}

	mas->node = top;
	mas_wmb_replace(mas, &free, nullptr);
	mas_wr_rewalk(mas);
}

// ---------------------------------------------------------------------------
// Rebalance.

// A non-root leaf whose new content (b) is below the minimum: take in the
// next sibling under the same parent, or the previous one for the last
// child, and rebuild from there.
void mas_rebalance(struct ma_state *mas, struct maple_big_node *b)
{
	MA_TOPIARY(free, mas->tree);
	MA_TOPIARY(destroy, mas->tree);
	struct mt_path lp, rp;

	trace_ma_op(__func__, mas);
	mas_node_count(mas, 1 + mas_mt_height(mas) * 3);
	if (mas_is_err(mas))
		return;

	mt_path_walk(mas->tree, mas->index, &lp);
	rp = lp;
	if (lp.lv[1].offset < lp.lv[1].end)
		mt_pull_right(b, &lp, &rp, 0, 1, &free, &destroy);
	else if (lp.lv[1].offset)
		mt_pull_left(b, &lp, &rp, 0, 1, &free, &destroy, nullptr, 0);
	// The pull lists nothing at the leaf level's parent: both lists are
	// still empty here and are rebuilt by the spanning rebalance.
	BUG_ON(free.head || destroy.head);
	mas_spanning_rebalance(mas, b, &lp, &rp);
}

// ---------------------------------------------------------------------------
// Spanning store.

// A write over parts of two or more leaves, or a NULL reaching the end of a
// leaf: the content from the left leaf's start to the right leaf's end is
// assembled in one big node and the tree is rebuilt from there.
void mas_wr_spanning_store(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned long index = mas->index, last = mas->last;
	void *entry = wr_mas->entry;
	struct maple_big_node b;
	struct mt_path lp, rp;
	struct mt_level *l, *r;
	struct maple_node *lnode, *rnode;
	unsigned long *lpiv, *rpiv, l_start, r_end, l_min, l_max, r_max;
	void __rcu **lslots, **rslots;
	unsigned char l_off, r_off;
	enum maple_type type;
	void *content;

	trace_ma_op(__func__, mas);
	if (unlikely(!index && last == ULONG_MAX)) {
		wr_mas->content = mtree_range_walk(mas);
		mas->index = 0;
		mas->last = ULONG_MAX;
		mas_new_root(mas, entry);
		return;
	}

	mas_node_count(mas, 1 + mas_mt_height(mas) * 3);
	if (mas_is_err(mas))
		return;

	mt_path_walk(mas->tree, index, &lp);
	mt_path_walk(mas->tree, last == ULONG_MAX ? last : last + 1, &rp);
	l = &lp.lv[0];
	r = &rp.lv[0];
	lnode = mte_to_node(l->node);
	rnode = mte_to_node(r->node);
	type = mte_node_type(l->node);
	lpiv = ma_pivots(lnode, type);
	rpiv = ma_pivots(rnode, type);
	lslots = ma_slots(lnode, type);
	rslots = ma_slots(rnode, type);
	l_off = l->offset;
	r_off = r->offset;
	l_min = mt_lv_min(&lp, 0);
	l_max = mt_lv_max(&lp, 0);
	r_max = mt_lv_max(&rp, 0);
	l_start = l_off ? lpiv[l_off - 1] + 1 : l_min;
	content = lslots[l_off];
	wr_mas->content = content;

	if (!entry) {
		// Widen over the NULL ranges next to the write.
		if (!content) {
			index = l_start;
		} else if (index == l_start && l_off && !lslots[l_off - 1]) {
			l_off--;
			index = l_start = l_off ? lpiv[l_off - 1] + 1 : l_min;
		}
		r_end = r_off < r->end ? rpiv[r_off] : r_max;
		if (!rslots[r_off] && r_end > last)
			last = r_end;
	}

	if (!index && last == ULONG_MAX) {
		mas->index = 0;
		mas->last = ULONG_MAX;
		mas_new_root(mas, entry);
		return;
	}
	mas->index = index;
	mas->last = last;

	memset(&b, 0, sizeof(b));
	b.type = type;
	if (l_off)
		mab_append(&b, l->node, l_max, 0, l_off - 1);
	if (index > l_start)
		mab_append_entry(&b, content, index - 1, 0);
	mab_append_entry(&b, entry, last, 0);
	while (r_off <= r->end && (r_off < r->end ? rpiv[r_off] : r_max) <= last)
		r_off++;
	if (r_off <= r->end)
		mab_append(&b, r->node, r_max, r_off, r->end);

	mas_spanning_rebalance(mas, &b, &lp, &rp);
}

// ---------------------------------------------------------------------------
// The end of a bulk load.

// The last leaf of a bulk load holds `end` entries, too few: move the
// upper half of its previous sibling (under the same parent) into it.
void mas_destroy_rebalance(struct ma_state *mas, unsigned char end)
{
	MA_TOPIARY(free, mas->tree);
	struct maple_big_node lb, sb;
	struct mt_path p;
	struct mt_level *leaf, *plv;
	struct maple_node *pnode;
	enum maple_type ptype, type;
	unsigned long *ppiv, smin, smax, new_smax, pmin, pmax, leaf_max;
	void __rcu **pslots;
	struct maple_enode *sib;
	unsigned char off, split, sib_end;
	bool alloc = mt_is_alloc(mas->tree);

	(void)end;
	mt_path_walk(mas->tree, mas->index, &p);
	if (p.height < 2)
		return;
	leaf = &p.lv[0];
	plv = &p.lv[1];
	off = plv->offset;
	if (!off)
		return;

	pmin = mt_lv_min(&p, 1);
	pmax = mt_lv_max(&p, 1);
	leaf_max = mt_lv_max(&p, 0);
	pnode = mte_to_node(plv->node);
	ptype = mte_node_type(plv->node);
	ppiv = ma_pivots(pnode, ptype);
	pslots = ma_slots(pnode, ptype);
	sib = (struct maple_enode *)pslots[off - 1];
	smin = off > 1 ? ppiv[off - 2] + 1 : pmin;
	smax = ppiv[off - 1];
	type = mte_node_type(leaf->node);
	sib_end = mte_data_end(sib, smax);

	split = mt_slots[type] / 2;
	if (split < sib_end && !ma_slots(mte_to_node(sib), type)[split])
		split++;
	if (split >= sib_end)
		return;
	new_smax = ma_pivots(mte_to_node(sib), type)[split];

	memset(&sb, 0, sizeof(sb));
	sb.type = type;
	mab_append(&sb, sib, smax, 0, split);
	memset(&lb, 0, sizeof(lb));
	lb.type = type;
	mab_append(&lb, sib, smax, split + 1, sib_end);
	mab_append(&lb, leaf->node, leaf_max, 0, leaf->end);
	if (lb.b_end > mt_slots[type])
		return;

	if (!mt_in_rcu(mas->tree)) {
		MA_STATE(tmp, mas->tree, 0, 0);
		struct maple_node *node;
		struct maple_pnode *parent;

		node = mte_to_node(sib);
		parent = node->parent;
		memset(node, 0, sizeof(*node));
		node->parent = parent;
		tmp.node = sib;
		tmp.min = smin;
		tmp.max = new_smax;
		mab_mas_cp(&sb, 0, sb.b_end - 1, &tmp, false);

		node = mte_to_node(leaf->node);
		parent = node->parent;
		memset(node, 0, sizeof(*node));
		node->parent = parent;
		tmp.node = leaf->node;
		tmp.min = new_smax + 1;
		tmp.max = leaf_max;
		mab_mas_cp(&lb, 0, lb.b_end - 1, &tmp, false);

		ppiv[off - 1] = new_smax;
		if (alloc) {
			unsigned long *gaps = ma_gaps(pnode, ptype);
			unsigned char goff;

			gaps[off - 1] = ma_leaf_max_gap(mte_to_node(sib), type, smin, new_smax);
			gaps[off] = ma_leaf_max_gap(mte_to_node(leaf->node), type, new_smax + 1, leaf_max);
			ma_max_gap(pnode, gaps, ptype, &goff);
			ma_set_meta_gap(pnode, ptype, goff);
		}
		mas->node = plv->node;
		mas->min = pmin;
		mas->max = pmax;
		mas_update_gap(mas);
	} else {
		struct maple_enode *nodes[2], *newp;
		struct mt_kid kids[2];
		unsigned char pe[1];

		mas_node_count(mas, 3);
		if (mas_is_err(mas))
			return;
		nodes[0] = mab_new_node(mas, &sb, 0, sb.b_end - 1, type, smin);
		nodes[1] = mab_new_node(mas, &lb, 0, lb.b_end - 1, type, new_smax + 1);

		// The parent's copy, built in sb now that it is consumed.
		memset(&sb, 0, sizeof(sb));
		sb.type = ptype;
		if (off > 1)
			mab_append(&sb, plv->node, pmax, 0, off - 2);
		kids[0].node = nodes[0];
		kids[0].pos = sb.b_end;
		mab_append_entry(&sb, nodes[0], new_smax, alloc ? mte_max_gap(nodes[0], smin, new_smax) : 0);
		kids[1].node = nodes[1];
		kids[1].pos = sb.b_end;
		mab_append_entry(&sb, nodes[1], leaf_max, alloc ? mte_max_gap(nodes[1], new_smax + 1, leaf_max) : 0);
		if (off < plv->end)
			mab_append(&sb, plv->node, pmax, off + 1, plv->end);
		newp = mab_new_node(mas, &sb, 0, sb.b_end - 1, ptype, pmin);
		pe[0] = sb.b_end - 1;
		mt_link_kids(kids, 2, &newp, pe, 1);
		mte_to_node(newp)->parent = pnode->parent;

		mat_add(&free, sib);
		mat_add(&free, leaf->node);
		mat_add(&free, plv->node);
		mas->node = newp;
		mas->min = pmin;
		mas->max = pmax;
		mas_wmb_replace(mas, &free, nullptr);
	}
	mas_wr_rewalk(mas);
}
