// The XArray: a radix tree of 64-slot nodes indexed by an unsigned long.
//
// Locking: every modification runs under xa_lock. Readers walk under the
// RCU read lock only. New nodes are completely initialised before a
// release store publishes them; unlinked nodes are freed after an RCU
// grace period, and the non-node slots of a node being freed are first
// replaced by the retry entry so that a reader still inside it restarts
// from the top. Marks are cleared before a slot is emptied, so a marked
// search never meets a marked NULL except in a race it tolerates.
//
// Memory: stores never sleep under the lock. A node is allocated with
// GFP_NOWAIT; when that fails the operation reports -ENOMEM in its state
// and the caller allocates one node with its own flags (xas_nomem, outside
// the lock; __xas_nomem, dropping the lock when the flags allow sleeping)
// and retries. Nodes created before the failure stay in place for the
// retry.
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/radix-tree.h>
#include <orvek/slab.h>
#include <orvek/xarray.h>

namespace {

inline unsigned int array_lock_type(const struct xarray *xa)
{
	return (unsigned int)xa->xa_flags & 3;
}

inline void xas_lock_type(struct xa_state *xas, unsigned int lock_type)
{
	if (lock_type == XA_LOCK_IRQ)
		xas_lock_irq(xas);
	else if (lock_type == XA_LOCK_BH)
		xas_lock_bh(xas);
	else
		xas_lock(xas);
}

inline void xas_unlock_type(struct xa_state *xas, unsigned int lock_type)
{
	if (lock_type == XA_LOCK_IRQ)
		xas_unlock_irq(xas);
	else if (lock_type == XA_LOCK_BH)
		xas_unlock_bh(xas);
	else
		xas_unlock(xas);
}

inline void xa_mark_set(struct xarray *xa, xa_mark_t mark)
{
	if (!(xa->xa_flags & XA_FLAGS_MARK(mark)))
		WRITE_ONCE(xa->xa_flags, xa->xa_flags | XA_FLAGS_MARK(mark));
}

inline void xa_mark_clear(struct xarray *xa, xa_mark_t mark)
{
	if (xa->xa_flags & XA_FLAGS_MARK(mark))
		WRITE_ONCE(xa->xa_flags, xa->xa_flags & ~XA_FLAGS_MARK(mark));
}

// Node mark words are written under xa_lock and read locklessly; single
// word stores keep every read whole.
inline bool node_get_mark(const struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	return (READ_ONCE(node->marks[mark][0]) >> offset) & 1;
}

// Returns whether the bit was already set.
inline bool node_set_mark(struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	unsigned long word = node->marks[mark][0];
	unsigned long bit = 1UL << offset;
	if (word & bit)
		return true;
	WRITE_ONCE(node->marks[mark][0], word | bit);
	return false;
}

// Returns whether the bit was set.
inline bool node_clear_mark(struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	unsigned long word = node->marks[mark][0];
	unsigned long bit = 1UL << offset;
	if (!(word & bit))
		return false;
	WRITE_ONCE(node->marks[mark][0], word & ~bit);
	return true;
}

inline bool node_any_mark(const struct xa_node *node, xa_mark_t mark)
{
	return node->marks[mark][0] != 0;
}

inline void node_mark_all(struct xa_node *node, xa_mark_t mark)
{
	WRITE_ONCE(node->marks[mark][0], ~0UL);
}

inline unsigned int get_offset(unsigned long index, const struct xa_node *node)
{
	return (index >> node->shift) & XA_CHUNK_MASK;
}

inline void xas_set_offset(struct xa_state *xas)
{
	xas->xa_offset = (unsigned char)get_offset(xas->xa_index, xas->xa_node);
}

// Moves the index to the start of slot offset of the current node (every
// bit below the node's span cleared); slot 64 carries into the parent's
// part of the index.
inline void xas_move_index(struct xa_state *xas, unsigned long offset)
{
	unsigned int shift = xas->xa_node->shift;
	xas->xa_index &= ~XA_CHUNK_MASK << shift;
	xas->xa_index += offset << shift;
}

inline void xas_next_offset(struct xa_state *xas)
{
	xas->xa_offset++;
	xas_move_index(xas, xas->xa_offset);
}

inline void *set_bounds(struct xa_state *xas)
{
	xas->xa_node = XAS_BOUNDS;
	return nullptr;
}

inline void *xa_zero_to_null(void *entry)
{
	return xa_is_zero(entry) ? nullptr : entry;
}

// The result of a normal-interface operation: the error entry when the
// state failed, else the entry given.
inline void *xas_result(const struct xa_state *xas, void *curr)
{
	if (xas_error(xas))
		return xas->xa_node;
	return curr;
}

inline void xas_update(struct xa_state *xas, struct xa_node *node)
{
	if (xas->xa_update)
		xas->xa_update(node);
}

// The largest index a node-less head can hold (0), or the top of the
// tree's span.
inline unsigned long max_index(const void *entry)
{
	if (!xa_is_node(entry))
		return 0;
	return (XA_CHUNK_SIZE << xa_to_node(entry)->shift) - 1;
}

// The number of indices a multi-index state covers; 0 when that is the
// whole index space.
inline unsigned long xas_size(const struct xa_state *xas)
{
	return (xas->xa_sibs + 1UL) << xas->xa_shift;
}

// The largest index the state's range needs the tree to span. A range that
// starts at 0 and is exactly one aligned block is given one more index, so
// that a multi-index entry at 0 gets a node of its own level instead of
// the head. The whole index space already needs the largest span.
unsigned long xas_max(const struct xa_state *xas)
{
	unsigned long max = xas->xa_index;

	if (xas->xa_shift || xas->xa_sibs) {
		unsigned long mask = xas_size(xas) - 1;
		max |= mask;
		if (mask == max && max != ULONG_MAX)
			max++;
	}
	return max;
}

void xa_node_free(struct xa_node *node)
{
	node->array = XA_RCU_FREE;
	call_rcu(&node->rcu_head, radix_tree_node_rcu_free);
}

template <typename Fn> inline void for_each_mark(Fn fn)
{
	for (xa_mark_t mark = XA_MARK_0; mark <= XA_MARK_MAX; mark++)
		fn(mark);
}

} // namespace

// ---------------------------------------------------------------------------
// Walking.

// The first step of every walk: the head for a fresh state, or a re-read
// of the slot a valid state is on.
static void *xas_start(struct xa_state *xas)
{
	void *entry;

	if (xas_valid(xas))
		return xas_reload(xas);
	if (xas_error(xas))
		return nullptr;

	entry = xa_head(xas->xa);
	if (!xa_is_node(entry)) {
		if (xas->xa_index)
			return set_bounds(xas);
	} else {
		if ((xas->xa_index >> xa_to_node(entry)->shift) > XA_CHUNK_MASK)
			return set_bounds(xas);
	}

	xas->xa_node = nullptr;
	return entry;
}

static void *xas_descend(struct xa_state *xas, struct xa_node *node)
{
	unsigned int offset = get_offset(xas->xa_index, node);
	void *entry = xa_entry(xas->xa, node, offset);

	xas->xa_node = node;
	while (xa_is_sibling(entry)) {
		offset = (unsigned int)xa_to_sibling(entry);
		entry = xa_entry(xas->xa, node, offset);
		// A node behind a sibling slot: a split is being published
		// under us.
		if (node->shift && xa_is_node(entry))
			entry = XA_RETRY_ENTRY;
	}

	xas->xa_offset = (unsigned char)offset;
	return entry;
}

extern "C" void *xas_load(struct xa_state *xas)
{
	void *entry = xas_start(xas);

	while (xa_is_node(entry)) {
		struct xa_node *node = xa_to_node(entry);

		if (xas->xa_shift > node->shift)
			break;
		entry = xas_descend(xas, node);
		if (node->shift == 0)
			break;
	}
	return entry;
}

// ---------------------------------------------------------------------------
// Memory.

extern "C" void xas_destroy(struct xa_state *xas)
{
	struct xa_node *next, *node = xas->xa_alloc;

	while (node) {
		next = rcu_dereference_raw(node->parent);
		radix_tree_node_rcu_free(&node->rcu_head);
		xas->xa_alloc = node = next;
	}
}

// Puts a freshly allocated spare node at the front of the state's chain.
static void xas_add_spare(struct xa_state *xas, struct xa_node *node)
{
	RCU_INIT_POINTER(node->parent, xas->xa_alloc);
	xas->xa_alloc = node;
	xas->xa_node = XAS_RESTART;
}

extern "C" bool xas_nomem(struct xa_state *xas, gfp_t gfp)
{
	struct xa_node *node;

	if (xas->xa_node != XA_ERROR(-ENOMEM)) {
		xas_destroy(xas);
		return false;
	}
	if (xas->xa->xa_flags & XA_FLAGS_ACCOUNT)
		gfp |= __GFP_ACCOUNT;
	node = (struct xa_node *)kmem_cache_alloc_lru(radix_tree_node_cachep, xas->xa_lru, gfp);
	if (!node)
		return false;
	xas_add_spare(xas, node);
	return true;
}

extern "C" bool __xas_nomem(struct xa_state *xas, gfp_t gfp)
{
	unsigned int lock_type = array_lock_type(xas->xa);
	struct xa_node *node;

	if (xas->xa_node != XA_ERROR(-ENOMEM)) {
		xas_destroy(xas);
		return false;
	}
	if (xas->xa->xa_flags & XA_FLAGS_ACCOUNT)
		gfp |= __GFP_ACCOUNT;
	if (gfpflags_allow_blocking(gfp)) {
		xas_unlock_type(xas, lock_type);
		node = (struct xa_node *)kmem_cache_alloc_lru(radix_tree_node_cachep, xas->xa_lru, gfp);
		xas_lock_type(xas, lock_type);
	} else {
		node = (struct xa_node *)kmem_cache_alloc_lru(radix_tree_node_cachep, xas->xa_lru, gfp);
	}
	if (!node)
		return false;
	xas_add_spare(xas, node);
	return true;
}

// A node for the walk's current position: the spare if there is one,
// else a GFP_NOWAIT allocation. The parent (the state's node, if any)
// counts it at once.
static struct xa_node *xas_alloc(struct xa_state *xas, unsigned int shift)
{
	struct xa_node *parent = xas->xa_node;
	struct xa_node *node = xas->xa_alloc;

	if (xas_invalid(xas))
		return nullptr;

	if (node) {
		xas->xa_alloc = rcu_dereference_raw(node->parent);
	} else {
		gfp_t gfp = GFP_NOWAIT | __GFP_NOWARN;

		if (xas->xa->xa_flags & XA_FLAGS_ACCOUNT)
			gfp |= __GFP_ACCOUNT;
		node = (struct xa_node *)kmem_cache_alloc_lru(radix_tree_node_cachep, xas->xa_lru, gfp);
		if (!node) {
			xas_set_err(xas, -ENOMEM);
			return nullptr;
		}
	}

	if (parent) {
		node->offset = xas->xa_offset;
		parent->count++;
		xas_update(xas, parent);
	}
	node->shift = (unsigned char)shift;
	node->count = 0;
	node->nr_values = 0;
	RCU_INIT_POINTER(node->parent, xas->xa_node);
	node->array = xas->xa;
	return node;
}

// ---------------------------------------------------------------------------
// Marks.

extern "C" bool xas_get_mark(const struct xa_state *xas, xa_mark_t mark)
{
	if (xas_invalid(xas))
		return false;
	if (!xas->xa_node)
		return xa_marked(xas->xa, mark);
	return node_get_mark(xas->xa_node, xas->xa_offset, mark);
}

extern "C" void xas_set_mark(const struct xa_state *xas, xa_mark_t mark)
{
	struct xa_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset;

	if (xas_invalid(xas))
		return;

	while (node) {
		if (node_set_mark(node, offset, mark))
			return;
		offset = node->offset;
		node = xa_parent_locked(xas->xa, node);
	}

	xa_mark_set(xas->xa, mark);
}

extern "C" void xas_clear_mark(const struct xa_state *xas, xa_mark_t mark)
{
	struct xa_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset;

	if (xas_invalid(xas))
		return;

	while (node) {
		if (!node_clear_mark(node, offset, mark))
			return;
		if (node_any_mark(node, mark))
			return;
		offset = node->offset;
		node = xa_parent_locked(xas->xa, node);
	}

	xa_mark_clear(xas->xa, mark);
}

extern "C" void xas_init_marks(const struct xa_state *xas)
{
	for_each_mark([&](xa_mark_t mark) {
		if (xa_track_free(xas->xa) && mark == XA_FREE_MARK)
			xas_set_mark(xas, mark);
		else
			xas_clear_mark(xas, mark);
	});
}

// Before a multi-index store over slots xa_offset to last: a mark on any
// slot of the range moves to the canonical slot; sibling slots carry none.
static void xas_squash_marks(const struct xa_state *xas, unsigned int last)
{
	unsigned int first = xas->xa_offset + 1U;
	unsigned int sibs = last - xas->xa_offset;
	unsigned long sibs_mask;

	if (!sibs)
		return;
	sibs_mask = (sibs == XA_CHUNK_MASK ? ~0UL : (1UL << sibs) - 1) << first;
	for_each_mark([&](xa_mark_t mark) {
		unsigned long word = xas->xa_node->marks[mark][0];
		if (!(word & sibs_mask))
			return;
		word |= 1UL << xas->xa_offset;
		WRITE_ONCE(xas->xa_node->marks[mark][0], word & ~sibs_mask);
	});
}

// ---------------------------------------------------------------------------
// Growing and shrinking.

// Frees a subtree that a store replaced. Readers may still be inside it:
// every entry becomes the retry entry before its node goes to RCU.
static void xas_free_nodes(struct xa_state *xas, struct xa_node *top)
{
	unsigned int offset = 0;
	struct xa_node *node = top;

	for (;;) {
		void *entry = xa_entry_locked(xas->xa, node, offset);

		if (node->shift && xa_is_node(entry)) {
			node = xa_to_node(entry);
			offset = 0;
			continue;
		}
		if (entry)
			RCU_INIT_POINTER(node->slots[offset], XA_RETRY_ENTRY);
		offset++;
		while (offset == XA_CHUNK_SIZE) {
			struct xa_node *parent = xa_parent_locked(xas->xa, node);

			offset = node->offset + 1U;
			node->count = 0;
			node->nr_values = 0;
			xas_update(xas, node);
			xa_node_free(node);
			if (node == top)
				return;
			node = parent;
		}
	}
}

// Removes top nodes while the tree can be held by a smaller one: the top
// has only slot 0 in use, holding a node or, in a leaf, an entry.
static void xas_shrink(struct xa_state *xas)
{
	struct xarray *xa = xas->xa;
	struct xa_node *node = xas->xa_node;

	for (;;) {
		void *entry;

		if (node->count != 1)
			break;
		entry = xa_entry_locked(xa, node, 0);
		if (!entry)
			break;
		if (!xa_is_node(entry) && node->shift)
			break;
		if (xa_is_zero(entry) && xa_zero_busy(xa))
			entry = nullptr;
		xas->xa_node = XAS_BOUNDS;

		RCU_INIT_POINTER(xa->xa_head, entry);
		if (xa_track_free(xa) && !node_get_mark(node, 0, XA_FREE_MARK))
			xa_mark_clear(xa, XA_FREE_MARK);

		node->count = 0;
		node->nr_values = 0;
		if (!xa_is_node(entry))
			RCU_INIT_POINTER(node->slots[0], XA_RETRY_ENTRY);
		xas_update(xas, node);
		xa_node_free(node);
		if (!xa_is_node(entry))
			break;
		node = xa_to_node(entry);
		node->parent = nullptr;
	}
}

// After a count went down: frees the state's node and every ancestor left
// empty, then shrinks the tree if the walk reached the top.
static void xas_delete_node(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	for (;;) {
		struct xa_node *parent;

		if (node->count)
			break;

		parent = xa_parent_locked(xas->xa, node);
		xas->xa_node = parent;
		xas->xa_offset = node->offset;
		xa_node_free(node);

		if (!parent) {
			xas->xa->xa_head = nullptr;
			xas->xa_node = XAS_BOUNDS;
			return;
		}

		parent->slots[xas->xa_offset] = nullptr;
		parent->count--;
		node = parent;
		xas_update(xas, node);
	}

	if (!node->parent)
		xas_shrink(xas);
}

// Adds top nodes until the tree spans the state's largest index; returns
// the shift of the level below which the walk continues, or -ENOMEM.
static int xas_expand(struct xa_state *xas, void *head)
{
	struct xarray *xa = xas->xa;
	struct xa_node *node = nullptr;
	unsigned int shift = 0;
	unsigned long max = xas_max(xas);

	if (!head) {
		if (max == 0)
			return 0;
		while ((max >> shift) >= XA_CHUNK_SIZE)
			shift += XA_CHUNK_SHIFT;
		return (int)(shift + XA_CHUNK_SHIFT);
	} else if (xa_is_node(head)) {
		node = xa_to_node(head);
		shift = node->shift + XA_CHUNK_SHIFT;
	}
	xas->xa_node = nullptr;

	while (max > max_index(head)) {
		node = xas_alloc(xas, shift);
		if (!node)
			return -ENOMEM;

		node->count = 1;
		if (xa_is_value(head))
			node->nr_values = 1;
		RCU_INIT_POINTER(node->slots[0], head);

		// The old tree becomes slot 0: it carries the array-level
		// summaries. The rest of a free-tracking node is free.
		for_each_mark([&](xa_mark_t mark) {
			if (xa_track_free(xa) && mark == XA_FREE_MARK) {
				node_mark_all(node, XA_FREE_MARK);
				if (!xa_marked(xa, XA_FREE_MARK)) {
					node_clear_mark(node, 0, XA_FREE_MARK);
					xa_mark_set(xa, XA_FREE_MARK);
				}
			} else if (xa_marked(xa, mark)) {
				node_set_mark(node, 0, mark);
			}
		});

		if (xa_is_node(head)) {
			xa_to_node(head)->offset = 0;
			rcu_assign_pointer(xa_to_node(head)->parent, node);
		}
		head = xa_mk_node(node);
		rcu_assign_pointer(xa->xa_head, head);
		xas_update(xas, node);

		shift += XA_CHUNK_SHIFT;
	}

	xas->xa_node = node;
	return (int)shift;
}

// Creates the path down to the state's level and returns the entry found
// in the final slot. allow_root lets a single-index entry at 0 live in the
// head.
static void *xas_create(struct xa_state *xas, bool allow_root)
{
	struct xarray *xa = xas->xa;
	void *entry;
	void __rcu **slot;
	struct xa_node *node = xas->xa_node;
	int shift;
	unsigned int order = xas->xa_shift;

	if (xas_top(node)) {
		entry = xa_head_locked(xa);
		xas->xa_node = nullptr;
		if (!entry && xa_zero_busy(xa))
			entry = XA_ZERO_ENTRY;
		shift = xas_expand(xas, entry);
		if (shift < 0)
			return nullptr;
		if (!shift && !allow_root)
			shift = XA_CHUNK_SHIFT;
		entry = xa_head_locked(xa);
		slot = &xa->xa_head;
	} else if (xas_error(xas)) {
		return nullptr;
	} else {
		unsigned int offset = xas->xa_offset;

		shift = node->shift;
		entry = xa_entry_locked(xa, node, offset);
		slot = &node->slots[offset];
	}

	while (shift > (int)order) {
		shift -= XA_CHUNK_SHIFT;
		if (!entry) {
			node = xas_alloc(xas, (unsigned int)shift);
			if (!node)
				break;
			if (xa_track_free(xa))
				node_mark_all(node, XA_FREE_MARK);
			rcu_assign_pointer(*slot, xa_mk_node(node));
		} else if (xa_is_node(entry)) {
			node = xa_to_node(entry);
		} else {
			break;
		}
		entry = xas_descend(xas, node);
		slot = &node->slots[xas->xa_offset];
	}

	return entry;
}

extern "C" void xas_create_range(struct xa_state *xas)
{
	unsigned long index = xas->xa_index;
	unsigned char shift = xas->xa_shift;
	unsigned char sibs = xas->xa_sibs;

	xas->xa_index |= ((sibs + 1UL) << shift) - 1;
	if (xas_is_node(xas) && xas->xa_node->shift == xas->xa_shift)
		xas->xa_offset |= sibs;
	xas->xa_shift = 0;
	xas->xa_sibs = 0;

	for (;;) {
		xas_create(xas, true);
		if (xas_error(xas))
			goto restore;
		if (xas->xa_index <= (index | XA_CHUNK_MASK))
			goto success;
		xas->xa_index -= XA_CHUNK_SIZE;

		for (;;) {
			struct xa_node *node = xas->xa_node;
			if (node->shift >= shift)
				break;
			xas->xa_node = xa_parent_locked(xas->xa, node);
			xas->xa_offset = (unsigned char)(node->offset - 1);
			if (node->offset != 0)
				break;
		}
	}

restore:
	xas->xa_shift = shift;
	xas->xa_sibs = sibs;
	xas->xa_index = index;
	return;
success:
	xas->xa_shift = shift;
	xas->xa_sibs = sibs;
	xas->xa_index = index;
	if (xas->xa_node)
		xas_set_offset(xas);
}

// ---------------------------------------------------------------------------
// Storing.

// The last slot a multi-slot store writes. A store replaces every entry it
// overlaps whole, as it replaces an entry that contains it: when its
// first slot was a sibling, the walk moved the state back to that entry's
// canonical slot, and the range still has to reach the slots asked for;
// an entry that begins inside the range and runs past its end is
// covered to its last sibling. Without this, part of the range would keep
// its old entries, or an entry would be left with siblings naming a slot
// that no longer holds it.
static unsigned int xas_range_end(const struct xa_state *xas, const void *entry)
{
	const struct xa_node *node = xas->xa_node;
	unsigned int start = get_offset(xas->xa_index, node);
	unsigned int max = max_t(unsigned int, start, xas->xa_offset) + xas->xa_sibs;

	if (max > XA_CHUNK_MASK)
		max = XA_CHUNK_MASK;
	// A NULL store clears trailing siblings by itself.
	while (entry && max < XA_CHUNK_MASK && xa_is_sibling(xa_entry_locked(xas->xa, node, max + 1)))
		max++;
	return max;
}

// A non-NULL store that lands on the canonical slot of a longer run of
// siblings (a single-index store inside a multi-index entry) replaces the
// whole entry: the sibling slots past the stored range keep naming the
// canonical slot and now count as the new entry's slots. Returns the
// change in the node's value count for them.
static int xas_tail_values(const struct xa_state *xas, unsigned int max, const void *old, bool value)
{
	int tail = 0;

	if (xa_is_value(old) == value)
		return 0;
	for (unsigned int s = max + 1; s < XA_CHUNK_SIZE; s++) {
		void *e = xa_entry_locked(xas->xa, xas->xa_node, s);
		if (!xa_is_sibling(e) || xa_to_sibling(e) != xas->xa_offset)
			break;
		tail++;
	}
	return value ? tail : -tail;
}

static void update_node(struct xa_state *xas, struct xa_node *node, int count, int values)
{
	if (!node || (!count && !values))
		return;

	node->count = (unsigned char)(node->count + count);
	node->nr_values = (unsigned char)(node->nr_values + values);
	xas_update(xas, node);
	if (count < 0)
		xas_delete_node(xas);
}

extern "C" void *xas_store(struct xa_state *xas, void *entry)
{
	struct xa_node *node;
	void __rcu **slot = &xas->xa->xa_head;
	unsigned int offset, max;
	int count = 0;
	int values = 0;
	void *first, *next;
	bool value = xa_is_value(entry);

	if (entry) {
		bool allow_root = !xa_is_node(entry) && !xa_is_zero(entry);
		first = xas_create(xas, allow_root);
	} else {
		first = xas_load(xas);
	}

	if (xas_invalid(xas))
		return first;
	node = xas->xa_node;
	if (node && (xas->xa_shift < node->shift))
		xas->xa_sibs = 0;
	if ((first == entry) && !xas->xa_sibs)
		return first;

	next = first;
	offset = xas->xa_offset;
	max = xas->xa_offset + xas->xa_sibs;
	if (node) {
		slot = &node->slots[offset];
		if (xas->xa_sibs) {
			max = xas_range_end(xas, entry);
			xas_squash_marks(xas, max);
		}
		if (entry)
			values += xas_tail_values(xas, max, first, value);
	}
	if (!entry)
		xas_init_marks(xas);

	for (;;) {
		// Each slot is published with release order; a node entry
		// that is overwritten takes its whole subtree with it.
		rcu_assign_pointer(*slot, entry);
		if (xa_is_node(next) && (!node || node->shift))
			xas_free_nodes(xas, xa_to_node(next));
		if (!node)
			break;
		count += !next - !entry;
		values += !xa_is_value(first) - !value;
		if (entry) {
			if (offset == max)
				break;
			if (!xa_is_sibling(entry))
				entry = xa_mk_sibling(xas->xa_offset);
		} else {
			if (offset == XA_CHUNK_MASK)
				break;
		}
		next = xa_entry_locked(xas->xa, node, ++offset);
		if (!xa_is_sibling(next)) {
			if (!entry && (offset > max))
				break;
			first = next;
		}
		slot++;
	}

	update_node(xas, node, count, values);
	return first;
}

extern "C" void xa_delete_node(struct xa_node *node, xa_update_node_t update)
{
	struct xa_state xas = {
		.xa = node->array,
		.xa_index = (unsigned long)node->offset << (node->shift + XA_CHUNK_SHIFT),
		.xa_shift = (unsigned char)(node->shift + XA_CHUNK_SHIFT),
		.xa_sibs = 0,
		.xa_offset = node->offset,
		.xa_pad = 0,
		.xa_node = xa_parent_locked(node->array, node),
		.xa_alloc = nullptr,
		.xa_update = update,
		.xa_lru = nullptr,
	};

	xas_store(&xas, nullptr);
}

// After the final failure of a store for memory: the nodes the walk had
// created stay in the tree empty (or, after growth, the tree is taller
// than its entries need). Remove them, so that a failed store leaves the
// array as it found it. Caller holds xa_lock.
extern "C" void xas_trim_failed(struct xa_state *xas)
{
	struct xa_state walk = {
		.xa = xas->xa,
		.xa_index = xas->xa_index,
		.xa_shift = 0,
		.xa_sibs = 0,
		.xa_offset = 0,
		.xa_pad = 0,
		.xa_node = XAS_RESTART,
		.xa_alloc = nullptr,
		.xa_update = xas->xa_update,
		.xa_lru = nullptr,
	};
	void *head;

	if (xas->xa_node != XA_ERROR(-ENOMEM))
		return;
	xas_load(&walk);
	if (xas_is_node(&walk) && !walk.xa_node->count)
		xas_delete_node(&walk);
	head = xa_head_locked(xas->xa);
	if (xa_is_node(head)) {
		walk.xa_node = xa_to_node(head);
		xas_shrink(&walk);
	}
}

extern "C" void *__xa_erase(struct xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	return xas_result(&xas, xa_zero_to_null(xas_store(&xas, nullptr)));
}

extern "C" void *xa_erase(struct xarray *xa, unsigned long index)
{
	void *entry;

	xa_lock(xa);
	entry = __xa_erase(xa, index);
	xa_unlock(xa);
	return entry;
}

extern "C" void *__xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);
	if (xa_track_free(xa) && !entry)
		entry = XA_ZERO_ENTRY;

	do {
		curr = xas_store(&xas, entry);
		if (xa_track_free(xa))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} while (__xas_nomem(&xas, gfp));

	xas_trim_failed(&xas);
	return xas_result(&xas, xa_zero_to_null(curr));
}

extern "C" void *xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	void *curr;

	xa_lock(xa);
	curr = __xa_store(xa, index, entry, gfp);
	xa_unlock(xa);
	return curr;
}

extern "C" void *__xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);

	do {
		curr = xas_load(&xas);
		if (curr == old) {
			xas_store(&xas, entry);
			if (xa_track_free(xa) && entry && !curr)
				xas_clear_mark(&xas, XA_FREE_MARK);
		}
	} while (__xas_nomem(&xas, gfp));

	xas_trim_failed(&xas);
	return xas_result(&xas, xa_zero_to_null(curr));
}

extern "C" int __xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;

	do {
		curr = xas_load(&xas);
		if (!curr) {
			xas_store(&xas, entry);
			if (xa_track_free(xa))
				xas_clear_mark(&xas, XA_FREE_MARK);
		} else {
			xas_set_err(&xas, -EBUSY);
		}
	} while (__xas_nomem(&xas, gfp));

	xas_trim_failed(&xas);
	return xas_error(&xas);
}

extern "C" void *xa_load(struct xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	void *entry;

	rcu_read_lock();
	do {
		entry = xa_zero_to_null(xas_load(&xas));
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();

	return entry;
}

// ---------------------------------------------------------------------------
// Normal mark interface.

extern "C" void __xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	void *entry = xas_load(&xas);

	if (entry)
		xas_set_mark(&xas, mark);
}

extern "C" void __xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	void *entry = xas_load(&xas);

	if (entry)
		xas_clear_mark(&xas, mark);
}

extern "C" void xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_set_mark(xa, index, mark);
	xa_unlock(xa);
}

extern "C" void xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_clear_mark(xa, index, mark);
	xa_unlock(xa);
}

extern "C" bool xa_get_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	void *entry;

	rcu_read_lock();
	entry = xas_start(&xas);
	while (xas_get_mark(&xas, mark)) {
		if (!xa_is_node(entry))
			goto found;
		entry = xas_descend(&xas, xa_to_node(entry));
	}
	rcu_read_unlock();
	return false;
found:
	rcu_read_unlock();
	return true;
}

// ---------------------------------------------------------------------------
// Searching and stepping.

extern "C" void xas_pause(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (xas_invalid(xas))
		return;

	xas->xa_node = XAS_RESTART;
	if (node) {
		unsigned long offset = xas->xa_offset;

		// Resume after the whole entry: skip its sibling slots.
		while (++offset < XA_CHUNK_SIZE) {
			if (!xa_is_sibling(xa_entry(xas->xa, node, (unsigned int)offset)))
				break;
		}
		// Resume at the start of that slot. The index may lie in a
		// sibling slot (a walk that began inside the entry), so count
		// from the node's first slot, not from the index.
		xas->xa_index &= ~XA_CHUNK_MASK << node->shift;
		xas->xa_index += offset << node->shift;
		if (xas->xa_index == 0)
			xas->xa_node = XAS_BOUNDS;
	} else {
		xas->xa_index++;
	}
}

extern "C" void *__xas_prev(struct xa_state *xas)
{
	void *entry;

	if (!xas_frozen(xas->xa_node))
		xas->xa_index--;
	if (!xas->xa_node)
		return set_bounds(xas);
	if (xas_not_node(xas->xa_node))
		return xas_load(xas);

	if (xas->xa_offset != get_offset(xas->xa_index, xas->xa_node))
		xas->xa_offset--;

	// Slot number 255 stands for the position before slot 0.
	while (xas->xa_offset == 255) {
		xas->xa_offset = (unsigned char)(xas->xa_node->offset - 1);
		xas->xa_node = xa_parent(xas->xa, xas->xa_node);
		if (!xas->xa_node)
			return set_bounds(xas);
	}

	for (;;) {
		entry = xa_entry(xas->xa, xas->xa_node, xas->xa_offset);
		if (!xa_is_node(entry))
			return entry;

		xas->xa_node = xa_to_node(entry);
		xas_set_offset(xas);
	}
}

extern "C" void *__xas_next(struct xa_state *xas)
{
	void *entry;

	if (!xas_frozen(xas->xa_node))
		xas->xa_index++;
	if (!xas->xa_node)
		return set_bounds(xas);
	if (xas_not_node(xas->xa_node))
		return xas_load(xas);

	if (xas->xa_offset != get_offset(xas->xa_index, xas->xa_node))
		xas->xa_offset++;

	while (xas->xa_offset == XA_CHUNK_SIZE) {
		xas->xa_offset = (unsigned char)(xas->xa_node->offset + 1);
		xas->xa_node = xa_parent(xas->xa, xas->xa_node);
		if (!xas->xa_node)
			return set_bounds(xas);
	}

	for (;;) {
		entry = xa_entry(xas->xa, xas->xa_node, xas->xa_offset);
		if (!xa_is_node(entry))
			return entry;

		xas->xa_node = xa_to_node(entry);
		xas_set_offset(xas);
	}
}

extern "C" void *xas_find(struct xa_state *xas, unsigned long max)
{
	void *entry;

	if (xas_error(xas) || xas->xa_node == XAS_BOUNDS)
		return nullptr;
	if (xas->xa_index > max)
		return set_bounds(xas);

	if (!xas->xa_node) {
		xas->xa_index = 1;
		return set_bounds(xas);
	} else if (xas->xa_node == XAS_RESTART) {
		entry = xas_load(xas);
		if (entry || xas_not_node(xas->xa_node))
			return entry;
	} else if (!xas->xa_node->shift && xas->xa_offset != (xas->xa_index & XA_CHUNK_MASK)) {
		// The caller moved the index: continue from its slot.
		xas->xa_offset = (unsigned char)(((xas->xa_index - 1) & XA_CHUNK_MASK) + 1);
	}

	xas_next_offset(xas);

	while (xas->xa_node && (xas->xa_index <= max)) {
		if (unlikely(xas->xa_offset == XA_CHUNK_SIZE)) {
			xas->xa_offset = (unsigned char)(xas->xa_node->offset + 1);
			xas->xa_node = xa_parent(xas->xa, xas->xa_node);
			continue;
		}

		entry = xa_entry(xas->xa, xas->xa_node, xas->xa_offset);
		if (xa_is_node(entry)) {
			xas->xa_node = xa_to_node(entry);
			xas->xa_offset = 0;
			continue;
		}
		if (entry && !xa_is_sibling(entry))
			return entry;

		xas_next_offset(xas);
	}

	if (!xas->xa_node)
		xas->xa_node = XAS_BOUNDS;
	return nullptr;
}

extern "C" void *xas_find_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark)
{
	bool advance = true;
	unsigned int offset;
	void *entry;

	if (xas_error(xas))
		return nullptr;
	if (xas->xa_index > max)
		goto max;

	if (!xas->xa_node) {
		xas->xa_index = 1;
		goto out;
	} else if (xas_top(xas->xa_node)) {
		advance = false;
		entry = xa_head(xas->xa);
		xas->xa_node = nullptr;
		if (xas->xa_index > max_index(entry))
			goto out;
		if (!xa_is_node(entry)) {
			if (xa_marked(xas->xa, mark))
				return entry;
			xas->xa_index = 1;
			goto out;
		}
		xas->xa_node = xa_to_node(entry);
		xas->xa_offset = (unsigned char)(xas->xa_index >> xas->xa_node->shift);
	}

	while (xas->xa_index <= max) {
		if (unlikely(xas->xa_offset == XA_CHUNK_SIZE)) {
			xas->xa_offset = (unsigned char)(xas->xa_node->offset + 1);
			xas->xa_node = xa_parent(xas->xa, xas->xa_node);
			if (!xas->xa_node)
				break;
			advance = false;
			continue;
		}

		if (!advance) {
			entry = xa_entry(xas->xa, xas->xa_node, xas->xa_offset);
			if (xa_is_sibling(entry)) {
				xas->xa_offset = (unsigned char)xa_to_sibling(entry);
				xas_move_index(xas, xas->xa_offset);
			}
		}

		offset = xas_find_chunk(xas, advance, mark);
		if (offset > xas->xa_offset) {
			advance = false;
			xas_move_index(xas, offset);
			// The move may have wrapped the index to 0.
			if ((xas->xa_index - 1) >= max)
				goto max;
			xas->xa_offset = (unsigned char)offset;
			if (offset == XA_CHUNK_SIZE)
				continue;
		}

		entry = xa_entry(xas->xa, xas->xa_node, xas->xa_offset);
		if (!entry && !(xa_track_free(xas->xa) && mark == XA_FREE_MARK)) {
			// A mark seen before its slot was emptied: move on.
			advance = true;
			continue;
		}
		if (!xa_is_node(entry))
			return entry;
		xas->xa_node = xa_to_node(entry);
		xas_set_offset(xas);
	}

out:
	if (xas->xa_index > max)
		goto max;
	return set_bounds(xas);
max:
	xas->xa_node = XAS_RESTART;
	return nullptr;
}

extern "C" void *xas_find_conflict(struct xa_state *xas)
{
	void *curr;

	if (xas_error(xas))
		return nullptr;

	if (!xas->xa_node)
		return nullptr;

	if (xas_top(xas->xa_node)) {
		curr = xas_start(xas);
		if (!curr)
			return nullptr;
		while (xa_is_node(curr)) {
			struct xa_node *node = xa_to_node(curr);
			curr = xas_descend(xas, node);
		}
		if (curr)
			return curr;
	}

	if (xas->xa_node->shift > xas->xa_shift)
		return nullptr;

	for (;;) {
		if (xas->xa_node->shift == xas->xa_shift) {
			// The walk may stand before the range: on the canonical
			// slot of an entry whose siblings reach into it.
			if (xas->xa_offset >= get_offset(xas->xa_index, xas->xa_node) + xas->xa_sibs)
				break;
		} else if (xas->xa_offset == XA_CHUNK_MASK) {
			xas->xa_offset = xas->xa_node->offset;
			xas->xa_node = xa_parent_locked(xas->xa, xas->xa_node);
			if (!xas->xa_node)
				break;
			continue;
		}
		curr = xa_entry_locked(xas->xa, xas->xa_node, ++xas->xa_offset);
		if (xa_is_sibling(curr))
			continue;
		while (xa_is_node(curr)) {
			xas->xa_node = xa_to_node(curr);
			xas->xa_offset = 0;
			curr = xa_entry_locked(xas->xa, xas->xa_node, 0);
		}
		if (curr)
			return curr;
	}
	// Back to the first slot of the range, or to the canonical slot of
	// the entry it is a sibling of, as a walk to the range would stand.
	if (xas_is_node(xas) && xas->xa_node->shift == xas->xa_shift) {
		unsigned int start = get_offset(xas->xa_index, xas->xa_node);
		void *entry = xa_entry_locked(xas->xa, xas->xa_node, start);

		xas->xa_offset = (unsigned char)(xa_is_sibling(entry) ? xa_to_sibling(entry) : start);
	}
	return nullptr;
}

// Whether the state's index lies past the start of its slot's range: the
// tail of a multi-index entry that began before the index.
static bool xas_sibling(const struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;
	unsigned long mask;

	if (xas_not_node(node))
		return false;
	mask = (XA_CHUNK_SIZE << node->shift) - 1;
	return (xas->xa_index & mask) > ((unsigned long)xas->xa_offset << node->shift);
}

extern "C" void *xa_find(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp);
	void *entry;

	rcu_read_lock();
	do {
		if (filter < XA_MAX_MARKS)
			entry = xas_find_marked(&xas, max, filter);
		else
			entry = xas_find(&xas, max);
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();

	if (entry)
		*indexp = xas.xa_index;
	return entry;
}

extern "C" void *xa_find_after(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp + 1);
	void *entry;

	if (xas.xa_index == 0)
		return nullptr;

	rcu_read_lock();
	for (;;) {
		if (filter < XA_MAX_MARKS)
			entry = xas_find_marked(&xas, max, filter);
		else
			entry = xas_find(&xas, max);

		if (xas_invalid(&xas))
			break;
		// The tail of an entry that began at or before *indexp: as
		// reached by a plain search (index inside the slot) or by a
		// marked one (moved back to the canonical slot).
		if (xas_sibling(&xas) || xas.xa_index <= *indexp)
			continue;
		if (!xas_retry(&xas, entry))
			break;
	}
	rcu_read_unlock();

	if (entry)
		*indexp = xas.xa_index;
	return entry;
}

static unsigned int xas_extract_present(struct xa_state *xas, void **dst, unsigned long max, unsigned int n)
{
	void *entry;
	unsigned int i = 0;

	rcu_read_lock();
	xas_for_each(xas, entry, max) {
		if (xas_retry(xas, entry))
			continue;
		dst[i++] = entry;
		if (i == n)
			break;
	}
	rcu_read_unlock();

	return i;
}

static unsigned int xas_extract_marked(struct xa_state *xas, void **dst, unsigned long max, unsigned int n,
				       xa_mark_t mark)
{
	void *entry;
	unsigned int i = 0;

	rcu_read_lock();
	xas_for_each_marked(xas, entry, max, mark) {
		if (xas_retry(xas, entry))
			continue;
		dst[i++] = entry;
		if (i == n)
			break;
	}
	rcu_read_unlock();

	return i;
}

extern "C" unsigned int xa_extract(struct xarray *xa, void **dst, unsigned long start, unsigned long max,
				   unsigned int n, xa_mark_t filter)
{
	XA_STATE(xas, xa, start);

	if (!n)
		return 0;

	if (filter < XA_MAX_MARKS)
		return xas_extract_marked(&xas, dst, max, n, filter);
	return xas_extract_present(&xas, dst, max, n);
}

extern "C" void xa_destroy(struct xarray *xa)
{
	XA_STATE(xas, xa, 0);
	unsigned long flags;
	void *entry;

	xas.xa_node = nullptr;
	xas_lock_irqsave(&xas, flags);
	entry = xa_head_locked(xa);
	RCU_INIT_POINTER(xa->xa_head, nullptr);
	xas_init_marks(&xas);
	if (xa_zero_busy(xa))
		xa_mark_clear(xa, XA_FREE_MARK);
	if (xa_is_node(entry))
		xas_free_nodes(&xas, xa_to_node(entry));
	xas_unlock_irqrestore(&xas, flags);
}

// ---------------------------------------------------------------------------
// ID allocation.

extern "C" int __xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (WARN_ON_ONCE(!xa_track_free(xa)))
		return -EINVAL;

	if (!entry)
		entry = XA_ZERO_ENTRY;

	do {
		xas.xa_index = limit.min;
		xas_find_marked(&xas, limit.max, XA_FREE_MARK);
		if (xas.xa_node == XAS_RESTART)
			xas_set_err(&xas, -EBUSY);
		else
			*id = (u32)xas.xa_index;
		xas_store(&xas, entry);
		xas_clear_mark(&xas, XA_FREE_MARK);
	} while (__xas_nomem(&xas, gfp));

	xas_trim_failed(&xas);
	return xas_error(&xas);
}

extern "C" int __xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next,
				 gfp_t gfp)
{
	u32 min = limit.min;
	int ret;

	limit.min = max_t(u32, min, *next);
	ret = __xa_alloc(xa, id, entry, limit, gfp);
	if ((xa->xa_flags & XA_FLAGS_ALLOC_WRAPPED) && ret == 0) {
		xa->xa_flags &= ~XA_FLAGS_ALLOC_WRAPPED;
		ret = 1;
	}

	if (ret < 0 && limit.min > min) {
		limit.min = min;
		ret = __xa_alloc(xa, id, entry, limit, gfp);
		if (ret == 0)
			ret = 1;
	}

	if (ret >= 0) {
		*next = *id + 1;
		if (*next == 0)
			xa->xa_flags |= XA_FLAGS_ALLOC_WRAPPED;
	}
	return ret;
}

// ---------------------------------------------------------------------------
// Ranges and multi-index entries.

// Sets the state to the largest block that starts at first and ends at or
// before last: one slot of a node, or up to 64 consecutive slots of one.
static void xas_set_range(struct xa_state *xas, unsigned long first, unsigned long last)
{
	unsigned int shift = 0;
	unsigned long sibs = last - first;
	unsigned int offset = XA_CHUNK_MASK;

	xas_set(xas, first);

	while ((first & XA_CHUNK_MASK) == 0) {
		if (sibs < XA_CHUNK_MASK)
			break;
		if ((sibs == XA_CHUNK_MASK) && (offset < XA_CHUNK_MASK))
			break;
		shift += XA_CHUNK_SHIFT;
		if (offset == XA_CHUNK_MASK)
			offset = sibs & XA_CHUNK_MASK;
		sibs >>= XA_CHUNK_SHIFT;
		first >>= XA_CHUNK_SHIFT;
	}

	offset = first & XA_CHUNK_MASK;
	if (offset + sibs > XA_CHUNK_MASK)
		sibs = XA_CHUNK_MASK - offset;
	if ((((first + sibs + 1) << shift) - 1) > last)
		sibs -= 1;

	xas->xa_shift = (unsigned char)shift;
	xas->xa_sibs = (unsigned char)sibs;
}

extern "C" void *xa_store_range(struct xarray *xa, unsigned long first, unsigned long last, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);

	if (WARN_ON_ONCE(xa_is_internal(entry)))
		return XA_ERROR(-EINVAL);
	if (last < first)
		return XA_ERROR(-EINVAL);

	do {
		xas_lock(&xas);
		if (entry) {
			unsigned int order = BITS_PER_LONG;
			if (last + 1)
				order = (unsigned int)__ffs(last + 1);
			xas_set_order(&xas, last, order);
			xas_create(&xas, true);
			if (xas_error(&xas))
				goto unlock;
		}
		for (;;) {
			unsigned long size;

			xas_set_range(&xas, first, last);
			xas_store(&xas, entry);
			if (xas_error(&xas))
				goto unlock;
			// Stop at last, also when the block ended at the top of
			// the index space (the next index wraps to 0).
			size = xas_size(&xas);
			if (!size || first + size - 1 >= last)
				break;
			first += size;
		}
unlock:
		xas_unlock(&xas);
	} while (xas_nomem(&xas, gfp));

	// Blocks stored before the failure stay; nodes created for the one
	// that failed do not, nor does the path created at last when the
	// failure came before the block holding last was stored.
	if (xas_error(&xas) == -ENOMEM) {
		const unsigned long failed = xas.xa_index;
		xas_lock(&xas);
		xas_trim_failed(&xas);
		xas.xa_index = last;
		xas_trim_failed(&xas);
		xas.xa_index = failed;
		xas_unlock(&xas);
	}
	return xas_result(&xas, nullptr);
}

extern "C" int xas_get_order(struct xa_state *xas)
{
	unsigned int order = 0;

	if (xas_not_node(xas->xa_node))
		return 0;

	for (;;) {
		unsigned int slot = xas->xa_offset + (1U << order);

		if (slot >= XA_CHUNK_SIZE)
			break;
		if (!xa_is_sibling(xa_entry(xas->xa, xas->xa_node, slot)))
			break;
		order++;
	}

	return (int)(order + xas->xa_node->shift);
}

extern "C" int xa_get_order(struct xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	int order = 0;
	void *entry;

	rcu_read_lock();
	for (;;) {
		entry = xas_load(&xas);
		if (!xa_is_retry(entry))
			break;
		xas_reset(&xas);
	}
	if (entry)
		order = xas_get_order(&xas);
	rcu_read_unlock();

	return order;
}

// Which of the three marks slot offset carries, as a bit set.
static unsigned int node_get_marks(const struct xa_node *node, unsigned int offset)
{
	unsigned int marks = 0;

	for_each_mark([&](xa_mark_t mark) {
		if (node_get_mark(node, offset, mark))
			marks |= 1U << mark;
	});
	return marks;
}

// Sets the marks on slot offset and, for a new child, on every canonical
// slot of the child (sibling slots carry no marks).
static void node_set_marks(struct xa_node *node, unsigned int offset, struct xa_node *child, unsigned int sibs,
			   unsigned int marks)
{
	for_each_mark([&](xa_mark_t mark) {
		if (!(marks & (1U << mark)))
			return;
		node_set_mark(node, offset, mark);
		if (!child)
			return;
		unsigned long word = 0;
		for (unsigned int i = 0; i < XA_CHUNK_SIZE; i += sibs + 1)
			word |= 1UL << i;
		WRITE_ONCE(child->marks[mark][0], word);
	});
}

extern "C" void xas_split_alloc(struct xa_state *xas, void *entry, unsigned int order, gfp_t gfp)
{
	unsigned int sibs = (1U << (order % XA_CHUNK_SHIFT)) - 1;
	unsigned int mask = xas->xa_sibs;

	// One level of new nodes only: an entry two levels up would need
	// children of children.
	if (WARN_ON((unsigned int)xas->xa_shift + 2 * XA_CHUNK_SHIFT <= order))
		goto nomem;
	if ((unsigned int)xas->xa_shift + XA_CHUNK_SHIFT > order)
		return;

	if (xas->xa->xa_flags & XA_FLAGS_ACCOUNT)
		gfp |= __GFP_ACCOUNT;

	do {
		void *sibling = nullptr;
		struct xa_node *node;

		node = (struct xa_node *)kmem_cache_alloc_lru(radix_tree_node_cachep, xas->xa_lru, gfp);
		if (!node)
			goto nomem;
		node->array = xas->xa;
		for (unsigned int i = 0; i < XA_CHUNK_SIZE; i++) {
			if ((i & mask) == 0) {
				RCU_INIT_POINTER(node->slots[i], entry);
				sibling = xa_mk_sibling(i);
			} else {
				RCU_INIT_POINTER(node->slots[i], sibling);
			}
		}
		RCU_INIT_POINTER(node->parent, xas->xa_alloc);
		xas->xa_alloc = node;
	} while (sibs-- > 0);

	return;
nomem:
	xas_destroy(xas);
	xas_set_err(xas, -ENOMEM);
}

extern "C" void xas_split(struct xa_state *xas, void *entry, unsigned int order)
{
	unsigned int sibs = (1U << (order % XA_CHUNK_SHIFT)) - 1;
	unsigned int offset, marks;
	struct xa_node *node;
	void *curr = xas_load(xas);
	int values = 0;

	node = xas->xa_node;
	if (xas_top(node))
		return;

	marks = node_get_marks(node, xas->xa_offset);

	offset = xas->xa_offset + sibs;
	do {
		if (xas->xa_shift < node->shift) {
			struct xa_node *child = xas->xa_alloc;

			if (WARN_ON_ONCE(!child))
				break;
			xas->xa_alloc = rcu_dereference_raw(child->parent);
			child->shift = (unsigned char)(node->shift - XA_CHUNK_SHIFT);
			child->offset = (unsigned char)offset;
			child->count = XA_CHUNK_SIZE;
			child->nr_values = xa_is_value(entry) ? XA_CHUNK_SIZE : 0;
			RCU_INIT_POINTER(child->parent, node);
			node_set_marks(node, offset, child, xas->xa_sibs, marks);
			// The child is complete before readers can reach it.
			rcu_assign_pointer(node->slots[offset], xa_mk_node(child));
			if (xa_is_value(curr))
				values--;
			xas_update(xas, child);
		} else {
			unsigned int canon = offset - xas->xa_sibs;

			node_set_marks(node, canon, nullptr, 0, marks);
			rcu_assign_pointer(node->slots[canon], entry);
			while (offset > canon)
				rcu_assign_pointer(node->slots[offset--], xa_mk_sibling(canon));
			values += (xa_is_value(entry) - xa_is_value(curr)) * (xas->xa_sibs + 1);
		}
	} while (offset-- > xas->xa_offset);

	node->nr_values = (unsigned char)(node->nr_values + values);
	xas_update(xas, node);
}
