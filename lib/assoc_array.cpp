// Associative array: a 16-way trie over index keys with shortcuts over
// runs of levels where all keys agree.
//
// Writers (one at a time, under the user's lock) prepare an edit with every
// new node preallocated, then apply it: a fixed order of single pointer
// stores, each group after a write barrier, so a reader under RCU sees
// either the old or the new structure at every pointer. Replaced nodes,
// shortcuts, leaves and subtrees are freed after a grace period.
#include <orvek/assoc_array_priv.h>
#include <orvek/atomic.h>
#include <orvek/bug.h>
#include <orvek/container_of.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/slab.h>

namespace {

inline size_t shortcut_size(size_t keylen)
{
	return sizeof(struct assoc_array_shortcut) + keylen * sizeof(unsigned long);
}

// Words of index key a shortcut to skip_to_level keeps.
inline size_t shortcut_keylen(int skip_to_level)
{
	return (size_t)round_up(skip_to_level, ASSOC_ARRAY_KEY_CHUNK_SIZE) >> ASSOC_ARRAY_KEY_CHUNK_SHIFT;
}

// Clears the bits at and above level in the last word of a shortcut key
// (nothing when level ends a whole word).
inline void shortcut_cut_key(struct assoc_array_shortcut *s, size_t keylen, int level)
{
	if (level & ASSOC_ARRAY_KEY_CHUNK_MASK)
		s->index_key[keylen - 1] &= ~(ULONG_MAX << (level & ASSOC_ARRAY_KEY_CHUNK_MASK));
}

inline unsigned int key_slot(unsigned long chunk, int level)
{
	return (unsigned int)(chunk >> (level & ASSOC_ARRAY_KEY_CHUNK_MASK)) & ASSOC_ARRAY_FAN_MASK;
}

// The pointer that refers to a node or shortcut: the root, its parent
// node's slot, or the parent shortcut's next_node.
struct assoc_array_ptr **parent_link(struct assoc_array *array, struct assoc_array_ptr *back_pointer, int parent_slot)
{
	if (!back_pointer)
		return &array->root;
	if (assoc_array_ptr_is_node(back_pointer))
		return &assoc_array_ptr_to_node(back_pointer)->slots[parent_slot];
	return &assoc_array_ptr_to_shortcut(back_pointer)->next_node;
}

} // namespace

// ---------------------------------------------------------------------------
// Iteration.

// Calls iterator on every leaf below root, stopping at the subtree's top
// (whose parent is stop). Each node's leaves come before its subtrees, so a
// node split under a reader may show a leaf twice but never hides one.
static int assoc_array_subtree_iterate(const struct assoc_array_ptr *root, const struct assoc_array_ptr *stop,
				       int (*iterator)(const void *leaf, void *iterator_data), void *iterator_data)
{
	const struct assoc_array_shortcut *shortcut;
	const struct assoc_array_node *node;
	const struct assoc_array_ptr *cursor, *ptr, *parent;
	unsigned long has_meta;
	int slot, ret;

	cursor = root;

begin_node:
	if (assoc_array_ptr_is_shortcut(cursor)) {
		shortcut = assoc_array_ptr_to_shortcut(cursor);
		cursor = READ_ONCE(shortcut->next_node);
	}

	node = assoc_array_ptr_to_node(cursor);

	has_meta = 0;
	for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = READ_ONCE(node->slots[slot]);
		has_meta |= (unsigned long)ptr;
		if (ptr && assoc_array_ptr_is_leaf(ptr)) {
			ret = iterator(assoc_array_ptr_to_leaf(ptr), iterator_data);
			if (ret)
				return ret;
		}
	}

	if (!(has_meta & ASSOC_ARRAY_PTR_META_TYPE))
		goto finished_node;
	slot = 0;

continue_node:
	node = assoc_array_ptr_to_node(cursor);
	for (; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = READ_ONCE(node->slots[slot]);
		if (assoc_array_ptr_is_meta(ptr)) {
			cursor = ptr;
			goto begin_node;
		}
	}

finished_node:
	// Up to the parent, over a shortcut if there is one, and on at the
	// next slot.
	parent = READ_ONCE(node->back_pointer);
	slot = node->parent_slot;
	if (parent == stop)
		return 0;

	if (assoc_array_ptr_is_shortcut(parent)) {
		shortcut = assoc_array_ptr_to_shortcut(parent);
		parent = READ_ONCE(shortcut->back_pointer);
		slot = shortcut->parent_slot;
		if (parent == stop)
			return 0;
	}

	cursor = parent;
	slot++;
	goto continue_node;
}

extern "C" int assoc_array_iterate(const struct assoc_array *array,
				   int (*iterator)(const void *object, void *iterator_data), void *iterator_data)
{
	struct assoc_array_ptr *root = READ_ONCE(array->root);

	if (!root)
		return 0;
	return assoc_array_subtree_iterate(root, nullptr, iterator, iterator_data);
}

// ---------------------------------------------------------------------------
// The walk.

enum assoc_array_walk_status {
	assoc_array_walk_tree_empty,
	assoc_array_walk_found_terminal_node,
	assoc_array_walk_found_wrong_shortcut,
};

struct assoc_array_walk_result {
	struct {
		struct assoc_array_node *node; // where the leaf is or would go
		int level;
		int slot;
	} terminal_node;
	struct {
		struct assoc_array_shortcut *shortcut;
		int level;
		int sc_level;
		unsigned long sc_segments;
		unsigned long dissimilarity;
	} wrong_shortcut;
};

static enum assoc_array_walk_status assoc_array_walk(const struct assoc_array *array,
						     const struct assoc_array_ops *ops, const void *index_key,
						     struct assoc_array_walk_result *result)
{
	struct assoc_array_shortcut *shortcut;
	struct assoc_array_node *node;
	struct assoc_array_ptr *cursor, *ptr;
	unsigned long sc_segments, dissimilarity;
	unsigned long segments;
	int level, sc_level, next_sc_level;
	int slot;

	cursor = READ_ONCE(array->root);
	if (!cursor)
		return assoc_array_walk_tree_empty;

	level = 0;

jumped:
	segments = ops->get_key_chunk(index_key, level);

consider_node:
	if (assoc_array_ptr_is_shortcut(cursor))
		goto follow_shortcut;
	node = assoc_array_ptr_to_node(cursor);
	slot = (int)key_slot(segments, level);
	ptr = READ_ONCE(node->slots[slot]);

	// An empty slot or a leaf: this is the terminal node.
	if (!ptr || assoc_array_ptr_is_leaf(ptr))
		goto found_leaf;

	if (assoc_array_ptr_is_node(ptr)) {
		cursor = ptr;
		level += ASSOC_ARRAY_LEVEL_STEP;
		if ((level & ASSOC_ARRAY_KEY_CHUNK_MASK) != 0)
			goto consider_node;
		goto jumped;
	}

	cursor = ptr;
follow_shortcut:
	// Compare the key with the shortcut's a word at a time from the
	// level after the slot that led here; the last word only below
	// skip_to_level.
	shortcut = assoc_array_ptr_to_shortcut(cursor);
	sc_level = level + ASSOC_ARRAY_LEVEL_STEP;

	do {
		int word_end = round_down(sc_level, ASSOC_ARRAY_KEY_CHUNK_SIZE) + ASSOC_ARRAY_KEY_CHUNK_SIZE;

		if ((sc_level & ASSOC_ARRAY_KEY_CHUNK_MASK) == 0)
			segments = ops->get_key_chunk(index_key, sc_level);

		sc_segments = shortcut->index_key[sc_level >> ASSOC_ARRAY_KEY_CHUNK_SHIFT];
		dissimilarity = segments ^ sc_segments;

		if (word_end > shortcut->skip_to_level) {
			int shift = shortcut->skip_to_level & ASSOC_ARRAY_KEY_CHUNK_MASK;
			dissimilarity &= ~(ULONG_MAX << shift);
			next_sc_level = shortcut->skip_to_level;
		} else {
			next_sc_level = word_end;
		}

		if (dissimilarity != 0) {
			result->wrong_shortcut.shortcut = shortcut;
			result->wrong_shortcut.level = level;
			result->wrong_shortcut.sc_level = sc_level;
			result->wrong_shortcut.sc_segments = sc_segments;
			result->wrong_shortcut.dissimilarity = dissimilarity;
			return assoc_array_walk_found_wrong_shortcut;
		}

		sc_level = next_sc_level;
	} while (sc_level < shortcut->skip_to_level);

	cursor = READ_ONCE(shortcut->next_node);
	if (((level ^ sc_level) & ~ASSOC_ARRAY_KEY_CHUNK_MASK) != 0) {
		level = sc_level;
		goto jumped;
	}
	level = sc_level;
	goto consider_node;

found_leaf:
	result->terminal_node.node = node;
	result->terminal_node.level = level;
	result->terminal_node.slot = slot;
	return assoc_array_walk_found_terminal_node;
}

extern "C" void *assoc_array_find(const struct assoc_array *array, const struct assoc_array_ops *ops,
				  const void *index_key)
{
	struct assoc_array_walk_result result;
	const struct assoc_array_node *node;

	if (assoc_array_walk(array, ops, index_key, &result) != assoc_array_walk_found_terminal_node)
		return nullptr;

	// A leaf may sit in any slot of its terminal node.
	node = result.terminal_node.node;
	for (int slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		const struct assoc_array_ptr *ptr = READ_ONCE(node->slots[slot]);
		if (ptr && assoc_array_ptr_is_leaf(ptr)) {
			const void *leaf = assoc_array_ptr_to_leaf(ptr);
			if (ops->compare_object(leaf, index_key))
				return (void *)leaf;
		}
	}
	return nullptr;
}

// ---------------------------------------------------------------------------
// Destruction.

// Frees every node and shortcut below root (whose back pointer must be
// NULL) and, with ops, every leaf. Depth-first, iterative.
static void assoc_array_destroy_subtree(struct assoc_array_ptr *root, const struct assoc_array_ops *ops)
{
	struct assoc_array_shortcut *shortcut;
	struct assoc_array_node *node;
	struct assoc_array_ptr *cursor, *parent;
	int slot;

	cursor = root;
	if (!cursor)
		return;

descend:
	if (assoc_array_ptr_is_shortcut(cursor))
		cursor = assoc_array_ptr_to_shortcut(cursor)->next_node;

	node = assoc_array_ptr_to_node(cursor);
	slot = 0;

continue_node:
	for (; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		struct assoc_array_ptr *ptr = node->slots[slot];

		if (!ptr)
			continue;
		if (assoc_array_ptr_is_meta(ptr)) {
			cursor = ptr;
			goto descend;
		}
		if (ops)
			ops->free_object(assoc_array_ptr_to_leaf(ptr));
	}

	parent = node->back_pointer;
	slot = node->parent_slot;
	kfree(node);
	if (!parent)
		return;

	if (assoc_array_ptr_is_shortcut(parent)) {
		shortcut = assoc_array_ptr_to_shortcut(parent);
		parent = shortcut->back_pointer;
		slot = shortcut->parent_slot;
		kfree(shortcut);
		if (!parent)
			return;
	}

	node = assoc_array_ptr_to_node(parent);
	slot++;
	goto continue_node;
}

extern "C" void assoc_array_destroy(struct assoc_array *array, const struct assoc_array_ops *ops)
{
	assoc_array_destroy_subtree(array->root, ops);
	array->root = nullptr;
	array->nr_leaves_on_tree = 0;
}

// ---------------------------------------------------------------------------
// Insertion.

static bool assoc_array_insert_in_empty_tree(struct assoc_array_edit *edit)
{
	struct assoc_array_node *new_n0;

	new_n0 = (struct assoc_array_node *)kzalloc(sizeof(struct assoc_array_node), GFP_KERNEL);
	if (!new_n0)
		return false;

	edit->new_meta[0] = assoc_array_node_to_ptr(new_n0);
	edit->leaf_p = &new_n0->slots[0];
	edit->adjust_count_on = new_n0;
	edit->set[0].ptr = &edit->array->root;
	edit->set[0].to = assoc_array_node_to_ptr(new_n0);
	return true;
}

static bool assoc_array_insert_into_terminal_node(struct assoc_array_edit *edit, const struct assoc_array_ops *ops,
						  const void *index_key, struct assoc_array_walk_result *result)
{
	struct assoc_array_shortcut *shortcut, *new_s0;
	struct assoc_array_node *node, *new_n0, *new_n1, *side;
	struct assoc_array_ptr *ptr;
	unsigned long dissimilarity, base_seg;
	size_t keylen;
	bool have_meta;
	int level, diff;
	int slot, next_slot, free_slot, i, j;

	node = result->terminal_node.node;
	level = result->terminal_node.level;
	edit->segment_cache[ASSOC_ARRAY_FAN_OUT] = (u8)result->terminal_node.slot;

	// A leaf with the same key is replaced in place.
	free_slot = -1;
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		ptr = node->slots[i];
		if (!ptr) {
			free_slot = i;
			continue;
		}
		if (assoc_array_ptr_is_leaf(ptr) && ops->compare_object(assoc_array_ptr_to_leaf(ptr), index_key)) {
			edit->leaf_p = &node->slots[i];
			edit->dead_leaf = node->slots[i];
			return true;
		}
	}

	if (free_slot >= 0) {
		edit->leaf_p = &node->slots[free_slot];
		edit->adjust_count_on = node;
		return true;
	}

	// The node is full: it is split (two new nodes) or, when all keys
	// share this level's slot, replaced by a shortcut as well.
	new_n0 = (struct assoc_array_node *)kzalloc(sizeof(struct assoc_array_node), GFP_KERNEL);
	if (!new_n0)
		return false;
	edit->new_meta[0] = assoc_array_node_to_ptr(new_n0);
	new_n1 = (struct assoc_array_node *)kzalloc(sizeof(struct assoc_array_node), GFP_KERNEL);
	if (!new_n1)
		return false;
	edit->new_meta[1] = assoc_array_node_to_ptr(new_n1);

	have_meta = false;
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		ptr = node->slots[i];
		if (assoc_array_ptr_is_meta(ptr)) {
			edit->segment_cache[i] = 0xff;
			have_meta = true;
			continue;
		}
		base_seg = ops->get_object_key_chunk(assoc_array_ptr_to_leaf(ptr), level);
		edit->segment_cache[i] = (u8)key_slot(base_seg, level);
	}

	if (have_meta)
		goto split_node;

	dissimilarity = 0;
	base_seg = edit->segment_cache[0];
	for (i = 1; i < ASSOC_ARRAY_FAN_OUT; i++)
		dissimilarity |= edit->segment_cache[i] ^ base_seg;

	// All 16 leaves share a slot; with the new key too, a shortcut is
	// needed.
	if ((dissimilarity & ASSOC_ARRAY_FAN_MASK) == 0 && (edit->segment_cache[ASSOC_ARRAY_FAN_OUT] ^ base_seg) == 0)
		goto all_leaves_cluster_together;

split_node:
	// n0 replaces the node; n1 hangs below it and takes the leaves that
	// share a slot.
	edit->set[0].to = assoc_array_node_to_ptr(new_n0);
	new_n0->back_pointer = node->back_pointer;
	new_n0->parent_slot = node->parent_slot;
	new_n1->back_pointer = assoc_array_node_to_ptr(new_n0);

do_split_node:
	new_n0->nr_leaves_on_branch = node->nr_leaves_on_branch;
	new_n1->nr_leaves_on_branch = 0;

	// Seventeen keys in sixteen slots: some slot is shared by two. A
	// metadata slot cannot be, as any key for it lies behind it.
	slot = -1;
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT && slot < 0; i++) {
		if (edit->segment_cache[i] == 0xff)
			continue;
		for (j = i + 1; j < ASSOC_ARRAY_FAN_OUT + 1; j++) {
			if (edit->segment_cache[j] == edit->segment_cache[i]) {
				slot = edit->segment_cache[i];
				break;
			}
		}
	}
	BUG_ON(slot < 0);

	new_n1->parent_slot = (u8)slot;

	// Metadata pointers keep their slots.
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++)
		new_n0->slots[i] = assoc_array_ptr_is_meta(node->slots[i]) ? node->slots[i] : nullptr;
	BUG_ON(new_n0->slots[slot] != nullptr);
	new_n0->slots[slot] = assoc_array_node_to_ptr(new_n1);

	free_slot = -1;
	next_slot = 0;
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		if (assoc_array_ptr_is_meta(node->slots[i]))
			continue;
		if (edit->segment_cache[i] == slot) {
			new_n1->slots[next_slot++] = node->slots[i];
			new_n1->nr_leaves_on_branch++;
		} else {
			do {
				free_slot++;
			} while (new_n0->slots[free_slot] != nullptr);
			new_n0->slots[free_slot] = node->slots[i];
		}
	}

	if (edit->segment_cache[ASSOC_ARRAY_FAN_OUT] != slot) {
		do {
			free_slot++;
		} while (new_n0->slots[free_slot] != nullptr);
		edit->leaf_p = &new_n0->slots[free_slot];
		edit->adjust_count_on = new_n0;
	} else {
		edit->leaf_p = &new_n1->slots[next_slot++];
		edit->adjust_count_on = new_n1;
	}

	BUG_ON(next_slot <= 1);

	// Children behind the kept metadata get the new node as parent.
	edit->set_backpointers_to = assoc_array_node_to_ptr(new_n0);
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		if (edit->segment_cache[i] != 0xff)
			continue;
		ptr = node->slots[i];
		if (assoc_array_ptr_is_node(ptr)) {
			side = assoc_array_ptr_to_node(ptr);
			edit->set_backpointers[i] = &side->back_pointer;
		} else {
			shortcut = assoc_array_ptr_to_shortcut(ptr);
			edit->set_backpointers[i] = &shortcut->back_pointer;
		}
	}

	edit->set[0].ptr = parent_link(edit->array, node->back_pointer, node->parent_slot);
	edit->excised_meta[0] = assoc_array_node_to_ptr(node);
	return true;

all_leaves_cluster_together:
	// Skip the levels where every key agrees with a shortcut, then split
	// at the first level where they differ. The smallest difference
	// against the new key is enough: two old keys that differ at bit X
	// cannot both agree with the new key up to X.
	diff = INT_MAX;
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		int x = ops->diff_objects(assoc_array_ptr_to_leaf(node->slots[i]), index_key);
		if (x < diff)
			diff = x;
	}
	BUG_ON(diff < level + ASSOC_ARRAY_LEVEL_STEP);

	keylen = shortcut_keylen(diff);
	new_s0 = (struct assoc_array_shortcut *)kzalloc(shortcut_size(keylen), GFP_KERNEL);
	if (!new_s0)
		return false;
	edit->new_meta[2] = assoc_array_shortcut_to_ptr(new_s0);

	edit->set[0].to = assoc_array_shortcut_to_ptr(new_s0);
	new_s0->back_pointer = node->back_pointer;
	new_s0->parent_slot = node->parent_slot;
	new_s0->next_node = assoc_array_node_to_ptr(new_n0);
	new_n0->back_pointer = assoc_array_shortcut_to_ptr(new_s0);
	new_n0->parent_slot = 0;
	new_n1->back_pointer = assoc_array_node_to_ptr(new_n0);

	new_s0->skip_to_level = level = diff & ~ASSOC_ARRAY_LEVEL_STEP_MASK;

	for (i = 0; i < (int)keylen; i++)
		new_s0->index_key[i] = ops->get_key_chunk(index_key, i * ASSOC_ARRAY_KEY_CHUNK_SIZE);
	shortcut_cut_key(new_s0, keylen, level);

	// The split then happens at the shortcut's target level.
	for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		ptr = node->slots[i];
		base_seg = ops->get_object_key_chunk(assoc_array_ptr_to_leaf(ptr), level);
		edit->segment_cache[i] = (u8)key_slot(base_seg, level);
	}
	base_seg = ops->get_key_chunk(index_key, level);
	edit->segment_cache[ASSOC_ARRAY_FAN_OUT] = (u8)key_slot(base_seg, level);
	goto do_split_node;
}

// The key leaves a shortcut's path: a new node goes in at the first
// differing level, with the remains of the shortcut before and after it.
static bool assoc_array_insert_mid_shortcut(struct assoc_array_edit *edit, const struct assoc_array_ops *ops,
					    struct assoc_array_walk_result *result)
{
	struct assoc_array_shortcut *shortcut, *new_s0, *new_s1;
	struct assoc_array_node *new_n0, *side;
	unsigned long sc_segments, dissimilarity;
	size_t keylen;
	int level, sc_level, diff;
	int sc_slot;

	(void)ops;
	shortcut = result->wrong_shortcut.shortcut;
	level = result->wrong_shortcut.level;
	sc_level = result->wrong_shortcut.sc_level;
	sc_segments = result->wrong_shortcut.sc_segments;
	dissimilarity = result->wrong_shortcut.dissimilarity;

	diff = (int)__builtin_ctzl(dissimilarity);
	diff &= ~ASSOC_ARRAY_LEVEL_STEP_MASK;
	diff += sc_level & ~ASSOC_ARRAY_KEY_CHUNK_MASK;

	// A shortcut's parent is always a node (or the root).
	edit->set[0].ptr = parent_link(edit->array, shortcut->back_pointer, shortcut->parent_slot);
	edit->excised_meta[0] = assoc_array_shortcut_to_ptr(shortcut);

	new_n0 = (struct assoc_array_node *)kzalloc(sizeof(struct assoc_array_node), GFP_KERNEL);
	if (!new_n0)
		return false;
	edit->new_meta[0] = assoc_array_node_to_ptr(new_n0);
	edit->adjust_count_on = new_n0;

	level += ASSOC_ARRAY_LEVEL_STEP;
	if (diff > level) {
		// A leading shortcut up to the difference.
		keylen = shortcut_keylen(diff);
		new_s0 = (struct assoc_array_shortcut *)kzalloc(shortcut_size(keylen), GFP_KERNEL);
		if (!new_s0)
			return false;
		edit->new_meta[1] = assoc_array_shortcut_to_ptr(new_s0);
		edit->set[0].to = assoc_array_shortcut_to_ptr(new_s0);
		new_s0->back_pointer = shortcut->back_pointer;
		new_s0->parent_slot = shortcut->parent_slot;
		new_s0->next_node = assoc_array_node_to_ptr(new_n0);
		new_s0->skip_to_level = diff;

		new_n0->back_pointer = assoc_array_shortcut_to_ptr(new_s0);
		new_n0->parent_slot = 0;

		__builtin_memcpy(new_s0->index_key, shortcut->index_key, keylen * sizeof(unsigned long));
		shortcut_cut_key(new_s0, keylen, diff);
	} else {
		edit->set[0].to = assoc_array_node_to_ptr(new_n0);
		new_n0->back_pointer = shortcut->back_pointer;
		new_n0->parent_slot = (u8)shortcut->parent_slot;
	}

	side = assoc_array_ptr_to_node(shortcut->next_node);
	new_n0->nr_leaves_on_branch = side->nr_leaves_on_branch;

	// The slot in the new node that continues the old path.
	sc_slot = (int)key_slot(sc_segments, diff);

	level = diff + ASSOC_ARRAY_LEVEL_STEP;
	if (level < shortcut->skip_to_level) {
		// A trailing shortcut for the rest of the old one.
		keylen = shortcut_keylen(shortcut->skip_to_level);
		new_s1 = (struct assoc_array_shortcut *)kzalloc(shortcut_size(keylen), GFP_KERNEL);
		if (!new_s1)
			return false;
		edit->new_meta[2] = assoc_array_shortcut_to_ptr(new_s1);

		new_s1->back_pointer = assoc_array_node_to_ptr(new_n0);
		new_s1->parent_slot = sc_slot;
		new_s1->next_node = shortcut->next_node;
		new_s1->skip_to_level = shortcut->skip_to_level;

		new_n0->slots[sc_slot] = assoc_array_shortcut_to_ptr(new_s1);

		__builtin_memcpy(new_s1->index_key, shortcut->index_key, keylen * sizeof(unsigned long));

		edit->set[1].ptr = &side->back_pointer;
		edit->set[1].to = assoc_array_shortcut_to_ptr(new_s1);
	} else {
		// The old target hangs directly from the new node. Its parent
		// slot is stored before its back pointer changes (the slot
		// means nothing to the old parent shortcut).
		new_n0->slots[sc_slot] = shortcut->next_node;
		edit->set_parent_slot[0].p = &side->parent_slot;
		edit->set_parent_slot[0].to = (u8)sc_slot;
		edit->set[1].ptr = &side->back_pointer;
		edit->set[1].to = assoc_array_node_to_ptr(new_n0);
	}

	edit->leaf_p = sc_slot == 0 ? &new_n0->slots[1] : &new_n0->slots[0];
	return true;
}

extern "C" struct assoc_array_edit *assoc_array_insert(struct assoc_array *array, const struct assoc_array_ops *ops,
						       const void *index_key, void *object)
{
	struct assoc_array_walk_result result;
	struct assoc_array_edit *edit;
	bool ok = false;

	// Bit 0 marks metadata in a slot.
	if (WARN_ON_ONCE(assoc_array_ptr_is_meta(assoc_array_leaf_to_ptr(object))))
		return (struct assoc_array_edit *)ERR_PTR(-EINVAL);

	edit = (struct assoc_array_edit *)kzalloc(sizeof(struct assoc_array_edit), GFP_KERNEL);
	if (!edit)
		return (struct assoc_array_edit *)ERR_PTR(-ENOMEM);
	edit->array = array;
	edit->ops = ops;
	edit->leaf = assoc_array_leaf_to_ptr(object);
	edit->adjust_count_by = 1;

	switch (assoc_array_walk(array, ops, index_key, &result)) {
	case assoc_array_walk_tree_empty:
		ok = assoc_array_insert_in_empty_tree(edit);
		break;
	case assoc_array_walk_found_terminal_node:
		ok = assoc_array_insert_into_terminal_node(edit, ops, index_key, &result);
		break;
	case assoc_array_walk_found_wrong_shortcut:
		ok = assoc_array_insert_mid_shortcut(edit, ops, &result);
		break;
	}
	if (ok)
		return edit;

	assoc_array_cancel_edit(edit);
	return (struct assoc_array_edit *)ERR_PTR(-ENOMEM);
}

extern "C" void assoc_array_insert_set_object(struct assoc_array_edit *edit, void *object)
{
	if (WARN_ON_ONCE(!object))
		return;
	edit->leaf = assoc_array_leaf_to_ptr(object);
}

// ---------------------------------------------------------------------------
// Deletion.

struct assoc_array_delete_collapse_context {
	struct assoc_array_node *node;
	const void *skip_leaf;
	int slot;
};

static int assoc_array_delete_collapse_iterator(const void *leaf, void *iterator_data)
{
	auto *collapse = static_cast<struct assoc_array_delete_collapse_context *>(iterator_data);

	if (leaf == collapse->skip_leaf)
		return 0;

	BUG_ON(collapse->slot >= ASSOC_ARRAY_FAN_OUT);

	collapse->node->slots[collapse->slot++] = assoc_array_leaf_to_ptr(leaf);
	return 0;
}

extern "C" struct assoc_array_edit *assoc_array_delete(struct assoc_array *array, const struct assoc_array_ops *ops,
						       const void *index_key)
{
	struct assoc_array_delete_collapse_context collapse;
	struct assoc_array_walk_result result;
	struct assoc_array_node *node, *new_n0;
	struct assoc_array_edit *edit;
	struct assoc_array_ptr *ptr;
	bool has_meta;
	int slot, i;

	edit = (struct assoc_array_edit *)kzalloc(sizeof(struct assoc_array_edit), GFP_KERNEL);
	if (!edit)
		return (struct assoc_array_edit *)ERR_PTR(-ENOMEM);
	edit->array = array;
	edit->ops = ops;
	edit->adjust_count_by = -1;

	if (assoc_array_walk(array, ops, index_key, &result) != assoc_array_walk_found_terminal_node)
		goto not_found;

	node = result.terminal_node.node;
	for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = node->slots[slot];
		if (ptr && assoc_array_ptr_is_leaf(ptr) && ops->compare_object(assoc_array_ptr_to_leaf(ptr), index_key))
			goto found_leaf;
	}
not_found:
	assoc_array_cancel_edit(edit);
	return nullptr;

found_leaf:
	edit->dead_leaf = node->slots[slot];
	edit->set[0].ptr = &node->slots[slot];
	edit->set[0].to = nullptr;
	edit->adjust_count_on = node;

	// The last leaf: the whole tree goes.
	if (array->nr_leaves_on_tree == 1) {
		edit->set[1].ptr = &array->root;
		edit->set[1].to = nullptr;
		edit->adjust_count_on = nullptr;
		edit->excised_subtree = array->root;
		return edit;
	}

	// Few enough leaves below: gather them into one new node at the
	// highest ancestor that also has few enough.
	if (node->nr_leaves_on_branch <= ASSOC_ARRAY_FAN_OUT + 1) {
		struct assoc_array_node *parent, *grandparent;

		has_meta = false;
		for (i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
			if (assoc_array_ptr_is_meta(node->slots[i])) {
				has_meta = true;
				break;
			}
		}

		parent = node;
		for (;;) {
			ptr = parent->back_pointer;
			if (!ptr)
				break;
			if (assoc_array_ptr_is_shortcut(ptr)) {
				ptr = assoc_array_ptr_to_shortcut(ptr)->back_pointer;
				if (!ptr)
					break;
			}
			grandparent = assoc_array_ptr_to_node(ptr);
			if (grandparent->nr_leaves_on_branch > ASSOC_ARRAY_FAN_OUT + 1)
				break;
			parent = grandparent;
		}

		// Nothing to gain when the node has only leaves and no
		// ancestor joins it.
		if (has_meta || parent != node) {
			node = parent;

			new_n0 = (struct assoc_array_node *)kzalloc(sizeof(struct assoc_array_node), GFP_KERNEL);
			if (!new_n0)
				goto enomem;
			edit->new_meta[0] = assoc_array_node_to_ptr(new_n0);

			new_n0->back_pointer = node->back_pointer;
			new_n0->parent_slot = node->parent_slot;
			new_n0->nr_leaves_on_branch = node->nr_leaves_on_branch;
			edit->adjust_count_on = new_n0;

			collapse.node = new_n0;
			collapse.skip_leaf = assoc_array_ptr_to_leaf(edit->dead_leaf);
			collapse.slot = 0;
			assoc_array_subtree_iterate(assoc_array_node_to_ptr(node), node->back_pointer,
						    assoc_array_delete_collapse_iterator, &collapse);
			BUG_ON((unsigned long)collapse.slot != new_n0->nr_leaves_on_branch - 1);

			edit->set[1].ptr = parent_link(array, node->back_pointer, node->parent_slot);
			edit->set[1].to = assoc_array_node_to_ptr(new_n0);
			edit->excised_subtree = assoc_array_node_to_ptr(node);
		}
	}

	return edit;

enomem:
	assoc_array_cancel_edit(edit);
	return (struct assoc_array_edit *)ERR_PTR(-ENOMEM);
}

extern "C" struct assoc_array_edit *assoc_array_clear(struct assoc_array *array, const struct assoc_array_ops *ops)
{
	struct assoc_array_edit *edit;

	if (!array->root)
		return nullptr;

	edit = (struct assoc_array_edit *)kzalloc(sizeof(struct assoc_array_edit), GFP_KERNEL);
	if (!edit)
		return (struct assoc_array_edit *)ERR_PTR(-ENOMEM);
	edit->array = array;
	edit->ops = ops;
	edit->set[1].ptr = &array->root;
	edit->set[1].to = nullptr;
	edit->excised_subtree = array->root;
	edit->ops_for_excised_subtree = ops;
	return edit;
}

// ---------------------------------------------------------------------------
// Applying and cancelling edits.

static void assoc_array_rcu_cleanup(struct rcu_head *head)
{
	struct assoc_array_edit *edit = container_of(head, struct assoc_array_edit, rcu);

	if (edit->dead_leaf)
		edit->ops->free_object(assoc_array_ptr_to_leaf(edit->dead_leaf));
	for (auto *meta : edit->excised_meta)
		if (meta)
			kfree(assoc_array_ptr_to_node(meta));

	if (edit->excised_subtree) {
		// Cut it loose so the destruction stops at its top.
		if (assoc_array_ptr_is_node(edit->excised_subtree))
			assoc_array_ptr_to_node(edit->excised_subtree)->back_pointer = nullptr;
		else
			assoc_array_ptr_to_shortcut(edit->excised_subtree)->back_pointer = nullptr;
		assoc_array_destroy_subtree(edit->excised_subtree, edit->ops_for_excised_subtree);
	}

	kfree(edit);
}

extern "C" void assoc_array_apply_edit(struct assoc_array_edit *edit)
{
	struct assoc_array_node *node;
	struct assoc_array_ptr *ptr;

	smp_wmb();
	if (edit->leaf_p)
		WRITE_ONCE(*edit->leaf_p, edit->leaf);

	smp_wmb();
	for (auto &s : edit->set_parent_slot)
		if (s.p)
			WRITE_ONCE(*s.p, s.to);

	smp_wmb();
	for (auto *bp : edit->set_backpointers)
		if (bp)
			WRITE_ONCE(*bp, edit->set_backpointers_to);

	smp_wmb();
	for (auto &s : edit->set)
		if (s.ptr)
			WRITE_ONCE(*s.ptr, s.to);

	if (edit->array->root == nullptr) {
		edit->array->nr_leaves_on_tree = 0;
	} else if (edit->adjust_count_on) {
		node = edit->adjust_count_on;
		for (;;) {
			node->nr_leaves_on_branch += edit->adjust_count_by;

			ptr = node->back_pointer;
			if (!ptr)
				break;
			if (assoc_array_ptr_is_shortcut(ptr)) {
				ptr = assoc_array_ptr_to_shortcut(ptr)->back_pointer;
				if (!ptr)
					break;
			}
			node = assoc_array_ptr_to_node(ptr);
		}

		edit->array->nr_leaves_on_tree += edit->adjust_count_by;
	}

	call_rcu(&edit->rcu, assoc_array_rcu_cleanup);
}

extern "C" void assoc_array_cancel_edit(struct assoc_array_edit *edit)
{
	// Nothing was published: the new nodes and shortcuts go at once.
	for (auto *ptr : edit->new_meta)
		if (ptr)
			kfree(assoc_array_ptr_to_node(ptr));
	kfree(edit);
}

// ---------------------------------------------------------------------------
// Garbage collection.

extern "C" int assoc_array_gc(struct assoc_array *array, const struct assoc_array_ops *ops,
			      bool (*iterator)(void *object, void *iterator_data), void *iterator_data)
{
	struct assoc_array_shortcut *shortcut, *new_s;
	struct assoc_array_node *node, *new_n;
	struct assoc_array_edit *edit;
	struct assoc_array_ptr *cursor, *ptr;
	struct assoc_array_ptr *new_root, *new_parent, **new_ptr_pp;
	unsigned long nr_leaves_on_tree;
	bool retained;
	int slot, nr_free, next_slot;
	size_t keylen;

	if (!array->root)
		return 0;

	edit = (struct assoc_array_edit *)kzalloc(sizeof(struct assoc_array_edit), GFP_KERNEL);
	if (!edit)
		return -ENOMEM;
	edit->array = array;
	edit->ops = ops;
	edit->ops_for_excised_subtree = ops;
	edit->set[0].ptr = &array->root;
	edit->excised_subtree = array->root;

	new_root = new_parent = nullptr;
	new_ptr_pp = &new_root;
	cursor = array->root;

descend:
	// Copy the old tree depth-first: shortcuts duplicated, nodes
	// reallocated, kept leaves in their slots.
	if (assoc_array_ptr_is_shortcut(cursor)) {
		shortcut = assoc_array_ptr_to_shortcut(cursor);
		keylen = shortcut_keylen(shortcut->skip_to_level);
		new_s = (struct assoc_array_shortcut *)kmalloc(shortcut_size(keylen), GFP_KERNEL);
		if (!new_s)
			goto enomem;
		__builtin_memcpy(new_s, shortcut, shortcut_size(keylen));
		new_s->back_pointer = new_parent;
		new_s->parent_slot = shortcut->parent_slot;
		*new_ptr_pp = new_parent = assoc_array_shortcut_to_ptr(new_s);
		new_ptr_pp = &new_s->next_node;
		cursor = shortcut->next_node;
	}

	node = assoc_array_ptr_to_node(cursor);
	new_n = (struct assoc_array_node *)kzalloc(sizeof(struct assoc_array_node), GFP_KERNEL);
	if (!new_n)
		goto enomem;
	new_n->back_pointer = new_parent;
	new_n->parent_slot = node->parent_slot;
	*new_ptr_pp = new_parent = assoc_array_node_to_ptr(new_n);
	new_ptr_pp = nullptr;
	slot = 0;

continue_node:
	for (; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = node->slots[slot];
		if (!ptr)
			continue;

		if (assoc_array_ptr_is_leaf(ptr)) {
			// The iterator takes its own reference on a kept
			// object.
			if (iterator(assoc_array_ptr_to_leaf(ptr), iterator_data))
				new_n->slots[slot] = ptr;
			continue;
		}

		new_ptr_pp = &new_n->slots[slot];
		cursor = ptr;
		goto descend;
	}

retry_compress:
	// Compact the copy: count, then fold in children that fit.
	new_n->nr_leaves_on_branch = 0;
	nr_free = 0;
	for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		ptr = new_n->slots[slot];
		if (!ptr)
			nr_free++;
		else if (assoc_array_ptr_is_leaf(ptr))
			new_n->nr_leaves_on_branch++;
	}

	retained = false;
	next_slot = 0;
	for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		struct assoc_array_shortcut *s;
		struct assoc_array_node *child;

		ptr = new_n->slots[slot];
		if (!ptr || assoc_array_ptr_is_leaf(ptr))
			continue;

		s = nullptr;
		if (assoc_array_ptr_is_shortcut(ptr)) {
			s = assoc_array_ptr_to_shortcut(ptr);
			ptr = s->next_node;
		}

		child = assoc_array_ptr_to_node(ptr);
		new_n->nr_leaves_on_branch += child->nr_leaves_on_branch;

		if (child->nr_leaves_on_branch <= (unsigned long)nr_free + 1) {
			// A shortcut above a child this small was removed on
			// the way up, and the child holds only leaves.
			BUG_ON(s);

			new_n->slots[slot] = nullptr;
			nr_free++;
			if (slot < next_slot)
				next_slot = slot;
			for (auto *p : child->slots) {
				if (!p)
					continue;
				BUG_ON(assoc_array_ptr_is_meta(p));
				while (new_n->slots[next_slot])
					next_slot++;
				BUG_ON(next_slot >= ASSOC_ARRAY_FAN_OUT);
				new_n->slots[next_slot++] = p;
				nr_free--;
			}
			kfree(child);
		} else {
			retained = true;
		}
	}

	if (retained && new_n->nr_leaves_on_branch <= ASSOC_ARRAY_FAN_OUT)
		goto retry_compress;

	nr_leaves_on_tree = new_n->nr_leaves_on_branch;

	// A node holding nothing but one shortcut is replaced by it (and a
	// shortcut before the node goes too: the lower one carries the
	// whole key).
	if (nr_free == ASSOC_ARRAY_FAN_OUT - 1) {
		for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++)
			if ((ptr = new_n->slots[slot]))
				break;

		if (assoc_array_ptr_is_meta(ptr) && assoc_array_ptr_is_shortcut(ptr)) {
			new_s = assoc_array_ptr_to_shortcut(ptr);
			new_parent = new_n->back_pointer;
			slot = new_n->parent_slot;
			kfree(new_n);
			if (!new_parent) {
				new_s->back_pointer = nullptr;
				new_s->parent_slot = 0;
				new_root = ptr;
				goto gc_complete;
			}

			if (assoc_array_ptr_is_shortcut(new_parent)) {
				struct assoc_array_shortcut *s = assoc_array_ptr_to_shortcut(new_parent);

				new_parent = new_s->back_pointer = s->back_pointer;
				slot = new_s->parent_slot = s->parent_slot;
				kfree(s);
				if (!new_parent) {
					new_s->back_pointer = nullptr;
					new_s->parent_slot = 0;
					new_root = ptr;
					goto gc_complete;
				}
			}

			new_s->back_pointer = new_parent;
			new_s->parent_slot = slot;
			new_n = assoc_array_ptr_to_node(new_parent);
			new_n->slots[slot] = ptr;
			goto ascend_old_tree;
		}
	}

	// A shortcut above a node of at most 16 leaves is dropped: the node
	// takes its place.
	ptr = new_n->back_pointer;
	if (!ptr)
		goto gc_complete;

	if (assoc_array_ptr_is_shortcut(ptr)) {
		new_s = assoc_array_ptr_to_shortcut(ptr);
		new_parent = new_s->back_pointer;
		slot = new_s->parent_slot;

		if (new_n->nr_leaves_on_branch <= ASSOC_ARRAY_FAN_OUT) {
			new_n->back_pointer = new_parent;
			new_n->parent_slot = (u8)slot;
			kfree(new_s);
			if (!new_parent) {
				new_root = assoc_array_node_to_ptr(new_n);
				goto gc_complete;
			}

			assoc_array_ptr_to_node(new_parent)->slots[slot] = assoc_array_node_to_ptr(new_n);
		}
	} else {
		new_parent = ptr;
	}
	new_n = assoc_array_ptr_to_node(new_parent);

ascend_old_tree:
	// Continue in the old tree's parent at the next slot.
	ptr = node->back_pointer;
	if (assoc_array_ptr_is_shortcut(ptr)) {
		shortcut = assoc_array_ptr_to_shortcut(ptr);
		slot = shortcut->parent_slot;
		cursor = shortcut->back_pointer;
		if (!cursor)
			goto gc_complete;
	} else {
		slot = node->parent_slot;
		cursor = ptr;
	}
	BUG_ON(!cursor);
	node = assoc_array_ptr_to_node(cursor);
	slot++;
	goto continue_node;

gc_complete:
	// Nothing kept: no tree (the copy is one empty node by now).
	if (!nr_leaves_on_tree) {
		assoc_array_destroy_subtree(new_root, nullptr);
		new_root = nullptr;
	}
	// Every leaf of the old tree is released after the grace period,
	// kept or not: kept ones hold the iterator's extra reference.
	edit->set[0].to = new_root;
	assoc_array_apply_edit(edit);
	array->nr_leaves_on_tree = nr_leaves_on_tree;
	return 0;

enomem:
	assoc_array_destroy_subtree(new_root, edit->ops);
	kfree(edit);
	return -ENOMEM;
}
