// B+tree over 128-byte nodes.
//
// A node holds its keys in descending order (slot 0 the largest); the
// filled slots are always 0 .. fill - 1, and an empty slot has a NULL
// value and a zero key. Leaves (level 1) map keys to caller values; an
// inner node maps lower bounds of its children's keys to the children, and
// a search descends into the first slot whose key is <= the one sought.
// Nodes are merged with a neighbour when they fall below half full and the
// two fit in one node; entries are never moved between neighbours, so the
// invariant is that no two neighbours could be merged.
#include <orvek/btree.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/mempool.h>
#include <orvek/slab.h>
#include <orvek/string.h>


#define NODESIZE 128
#define NODE_LONGS (NODESIZE / (int)sizeof(unsigned long))

extern "C" {
struct btree_geo btree_geo32 = {
	.keylen = 1,
	.no_pairs = NODE_LONGS / 2,
	.no_longs = NODE_LONGS / 2,
};

struct btree_geo btree_geo64 = {
	.keylen = 1,
	.no_pairs = NODE_LONGS / 2,
	.no_longs = NODE_LONGS / 2,
};

struct btree_geo btree_geo128 = {
	.keylen = 2,
	.no_pairs = NODE_LONGS / 3,
	.no_longs = 2 * (NODE_LONGS / 3),
};
}

static struct kmem_cache *btree_cachep;

namespace {

// A key copy large enough for any geometry that fits a node.
struct key_buf {
	unsigned long w[NODE_LONGS];
};

inline void longcpy(unsigned long *dest, const unsigned long *src, size_t n)
{
	for (size_t i = 0; i < n; i++)
		dest[i] = src[i];
}

inline void longset(unsigned long *s, unsigned long c, size_t n)
{
	for (size_t i = 0; i < n; i++)
		s[i] = c;
}

inline unsigned long *bkey(const struct btree_geo *geo, unsigned long *node, int n)
{
	return &node[n * geo->keylen];
}

inline void *bval(const struct btree_geo *geo, unsigned long *node, int n)
{
	return (void *)node[geo->no_longs + n];
}

inline void setkey(const struct btree_geo *geo, unsigned long *node, int n, const unsigned long *key)
{
	longcpy(bkey(geo, node, n), key, geo->keylen);
}

inline void setval(const struct btree_geo *geo, unsigned long *node, int n, void *val)
{
	node[geo->no_longs + n] = (unsigned long)val;
}

inline void clearpair(const struct btree_geo *geo, unsigned long *node, int n)
{
	longset(bkey(geo, node, n), 0, geo->keylen);
	node[geo->no_longs + n] = 0;
}

int longcmp(const unsigned long *l1, const unsigned long *l2, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (l1[i] < l2[i])
			return -1;
		if (l1[i] > l2[i])
			return 1;
	}
	return 0;
}

inline int keycmp(const struct btree_geo *geo, unsigned long *node, int pos, const unsigned long *key)
{
	return longcmp(bkey(geo, node, pos), key, geo->keylen);
}

bool keyzero(const struct btree_geo *geo, const unsigned long *key)
{
	for (int i = 0; i < geo->keylen; i++)
		if (key[i])
			return false;
	return true;
}

// Decrements a multi-word key, borrowing from the last word towards word 0.
void dec_key(const struct btree_geo *geo, unsigned long *key)
{
	for (int i = geo->keylen - 1; i >= 0; i--) {
		unsigned long val = key[i];
		key[i] = val - 1;
		if (val)
			break;
	}
}

// The first slot whose key is <= key; no_pairs when there is none.
int getpos(const struct btree_geo *geo, unsigned long *node, const unsigned long *key)
{
	int i;

	for (i = 0; i < geo->no_pairs; i++)
		if (keycmp(geo, node, i, key) <= 0)
			break;
	return i;
}

// The number of filled slots, counting from start.
int getfill(const struct btree_geo *geo, unsigned long *node, int start)
{
	int i;

	for (i = start; i < geo->no_pairs; i++)
		if (!bval(geo, node, i))
			break;
	return i;
}

unsigned long *btree_node_alloc(struct btree_head *head, gfp_t gfp)
{
	unsigned long *node = (unsigned long *)mempool_alloc(head->mempool, gfp);

	if (likely(node))
		memset(node, 0, NODESIZE);
	return node;
}

void __btree_init(struct btree_head *head)
{
	head->node = nullptr;
	head->height = 0;
}

// The leaf that would hold key, or NULL.
unsigned long *btree_lookup_node(struct btree_head *head, struct btree_geo *geo, const unsigned long *key)
{
	int i, height = head->height;
	unsigned long *node = head->node;

	if (height == 0)
		return nullptr;
	for (; height > 1; height--) {
		i = getpos(geo, node, key);
		if (i == geo->no_pairs)
			return nullptr;
		node = (unsigned long *)bval(geo, node, i);
		if (!node)
			return nullptr;
	}
	return node;
}

// The slot of key among the filled slots of a leaf, or -1. Empty slots
// hold zero keys and must not match a search for key zero.
int leaf_slot(struct btree_geo *geo, unsigned long *node, const unsigned long *key)
{
	for (int i = 0; i < geo->no_pairs && bval(geo, node, i); i++)
		if (keycmp(geo, node, i, key) == 0)
			return i;
	return -1;
}

// The node at level that covers key. When key is below every key of an
// inner node on the way, the last filled slot's bound is lowered to key so
// that the key can be stored under it.
unsigned long *find_level(struct btree_head *head, struct btree_geo *geo, const unsigned long *key, int level)
{
	unsigned long *node = head->node;

	for (int height = head->height; height > level; height--) {
		int i = getpos(geo, node, key);

		if (i == geo->no_pairs || !bval(geo, node, i)) {
			i--;
			BUG_ON(i < 0);
			setkey(geo, node, i, key);
		}
		node = (unsigned long *)bval(geo, node, i);
		BUG_ON(!node);
	}
	BUG_ON(!node);
	return node;
}

int btree_grow(struct btree_head *head, struct btree_geo *geo, gfp_t gfp)
{
	unsigned long *node = btree_node_alloc(head, gfp);

	if (!node)
		return -ENOMEM;
	if (head->node) {
		int fill = getfill(geo, head->node, 0);

		setkey(geo, node, 0, bkey(geo, head->node, fill - 1));
		setval(geo, node, 0, head->node);
	}
	head->node = node;
	head->height++;
	return 0;
}

void btree_shrink(struct btree_head *head, struct btree_geo *geo)
{
	unsigned long *node;

	if (head->height <= 1)
		return;
	node = head->node;
	BUG_ON(getfill(geo, node, 0) > 1);
	head->node = (unsigned long *)bval(geo, node, 0);
	head->height--;
	mempool_free(node, head->mempool);
}

int btree_insert_level(struct btree_head *head, struct btree_geo *geo, const unsigned long *key, void *val,
		       int level, gfp_t gfp)
{
	unsigned long *node;
	int i, pos, fill, err;

	BUG_ON(!val);
	if (head->height < level) {
		err = btree_grow(head, geo, gfp);
		if (err)
			return err;
	}

retry:
	node = find_level(head, geo, key, level);
	pos = getpos(geo, node, key);
	fill = getfill(geo, node, pos);
	// Two identical keys are not allowed.
	BUG_ON(pos < fill && keycmp(geo, node, pos, key) == 0);

	if (fill == geo->no_pairs) {
		// Split: the larger half moves to a new node, entered in the
		// parent under its smallest key.
		unsigned long *new_ = btree_node_alloc(head, gfp);
		key_buf split_key;

		if (!new_)
			return -ENOMEM;
		longcpy(split_key.w, bkey(geo, node, fill / 2 - 1), geo->keylen);
		err = btree_insert_level(head, geo, split_key.w, new_, level + 1, gfp);
		if (err) {
			mempool_free(new_, head->mempool);
			return err;
		}
		for (i = 0; i < fill / 2; i++) {
			setkey(geo, new_, i, bkey(geo, node, i));
			setval(geo, new_, i, bval(geo, node, i));
			setkey(geo, node, i, bkey(geo, node, i + fill / 2));
			setval(geo, node, i, bval(geo, node, i + fill / 2));
			clearpair(geo, node, i + fill / 2);
		}
		if (fill & 1) {
			setkey(geo, node, i, bkey(geo, node, fill - 1));
			setval(geo, node, i, bval(geo, node, fill - 1));
			clearpair(geo, node, fill - 1);
		}
		goto retry;
	}
	BUG_ON(fill >= geo->no_pairs);

	for (i = fill; i > pos; i--) {
		setkey(geo, node, i, bkey(geo, node, i - 1));
		setval(geo, node, i, bval(geo, node, i - 1));
	}
	setkey(geo, node, pos, key);
	setval(geo, node, pos, val);
	return 0;
}

void *btree_remove_level(struct btree_head *head, struct btree_geo *geo, const unsigned long *key, int level);

// Appends right's pairs to left, puts left in right's parent slot (the
// smaller bound) and removes the parent entry of the larger bound.
void merge(struct btree_head *head, struct btree_geo *geo, int level, unsigned long *left, int lfill,
	   unsigned long *right, int rfill, unsigned long *parent, int lpos)
{
	key_buf key;

	for (int i = 0; i < rfill; i++) {
		setkey(geo, left, lfill + i, bkey(geo, right, i));
		setval(geo, left, lfill + i, bval(geo, right, i));
	}
	setval(geo, parent, lpos, right);
	setval(geo, parent, lpos + 1, left);
	// The removal shifts the parent's slots: search with a copy.
	longcpy(key.w, bkey(geo, parent, lpos), geo->keylen);
	btree_remove_level(head, geo, key.w, level + 1);
	mempool_free(right, head->mempool);
}

void rebalance(struct btree_head *head, struct btree_geo *geo, const unsigned long *key, int level,
	       unsigned long *child, int fill)
{
	unsigned long *parent, *left, *right;
	int i, no_left, no_right;

	if (fill == 0) {
		// Possible because no entries are borrowed from neighbours:
		// the parent's only child is this node.
		btree_remove_level(head, geo, key, level + 1);
		mempool_free(child, head->mempool);
		return;
	}

	parent = find_level(head, geo, key, level + 1);
	i = getpos(geo, parent, key);
	BUG_ON(bval(geo, parent, i) != child);

	if (i > 0) {
		left = (unsigned long *)bval(geo, parent, i - 1);
		no_left = getfill(geo, left, 0);
		if (fill + no_left <= geo->no_pairs) {
			merge(head, geo, level, left, no_left, child, fill, parent, i - 1);
			return;
		}
	}
	if (i + 1 < getfill(geo, parent, i)) {
		right = (unsigned long *)bval(geo, parent, i + 1);
		no_right = getfill(geo, right, 0);
		if (fill + no_right <= geo->no_pairs) {
			merge(head, geo, level, child, fill, right, no_right, parent, i);
			return;
		}
	}
}

void *btree_remove_level(struct btree_head *head, struct btree_geo *geo, const unsigned long *key, int level)
{
	unsigned long *node;
	int i, pos, fill;
	void *ret;

	if (level > head->height) {
		// Emptied from the top.
		head->height = 0;
		head->node = nullptr;
		return nullptr;
	}

	node = find_level(head, geo, key, level);
	pos = getpos(geo, node, key);
	fill = getfill(geo, node, pos);
	// An empty slot's zero key does not make key zero present.
	if (level == 1 && (pos >= fill || keycmp(geo, node, pos, key) != 0))
		return nullptr;
	ret = bval(geo, node, pos);

	for (i = pos; i < fill - 1; i++) {
		setkey(geo, node, i, bkey(geo, node, i + 1));
		setval(geo, node, i, bval(geo, node, i + 1));
	}
	clearpair(geo, node, fill - 1);

	if (fill - 1 < geo->no_pairs / 2) {
		if (level < head->height)
			rebalance(head, geo, key, level, node, fill - 1);
		else if (fill - 1 == 1)
			btree_shrink(head, geo);
	}
	return ret;
}

void empty_visitor(void *, unsigned long, unsigned long *, size_t, void *) {}

size_t btree_for_each(struct btree_head *head, struct btree_geo *geo, unsigned long *node, unsigned long opaque,
		      btree_visitor_func func, void *func2, bool reap, int height, size_t count)
{
	for (int i = 0; i < geo->no_pairs; i++) {
		unsigned long *child = (unsigned long *)bval(geo, node, i);

		if (!child)
			break;
		if (height > 1)
			count = btree_for_each(head, geo, child, opaque, func, func2, reap, height - 1, count);
		else
			func(child, opaque, bkey(geo, node, i), count++, func2);
	}
	if (reap)
		mempool_free(node, head->mempool);
	return count;
}

} // namespace

extern "C" {

void *btree_alloc(gfp_t gfp_mask, void *pool_data)
{
	(void)pool_data;
	return kmem_cache_alloc(btree_cachep, gfp_mask);
}

void btree_free(void *element, void *pool_data)
{
	(void)pool_data;
	kmem_cache_free(btree_cachep, element);
}

int btree_init(struct btree_head *head)
{
	__btree_init(head);
	head->mempool = mempool_create(0, btree_alloc, btree_free, nullptr);
	if (!head->mempool)
		return -ENOMEM;
	return 0;
}

void btree_init_mempool(struct btree_head *head, mempool_t *mempool)
{
	__btree_init(head);
	head->mempool = mempool;
}

void btree_destroy(struct btree_head *head)
{
	mempool_free(head->node, head->mempool);
	mempool_destroy(head->mempool);
	head->mempool = nullptr;
}

void *btree_last(struct btree_head *head, struct btree_geo *geo, unsigned long *key)
{
	int height = head->height;
	unsigned long *node = head->node;

	if (height == 0)
		return nullptr;
	for (; height > 1; height--)
		node = (unsigned long *)bval(geo, node, 0);
	longcpy(key, bkey(geo, node, 0), geo->keylen);
	return bval(geo, node, 0);
}

void *btree_lookup(struct btree_head *head, struct btree_geo *geo, unsigned long *key)
{
	unsigned long *node = btree_lookup_node(head, geo, key);

	if (!node)
		return nullptr;
	int i = leaf_slot(geo, node, key);
	return i < 0 ? nullptr : bval(geo, node, i);
}

int btree_update(struct btree_head *head, struct btree_geo *geo, unsigned long *key, void *val)
{
	unsigned long *node = btree_lookup_node(head, geo, key);

	if (!node)
		return -ENOENT;
	int i = leaf_slot(geo, node, key);
	if (i < 0)
		return -ENOENT;
	setval(geo, node, i, val);
	return 0;
}

void *btree_get_prev(struct btree_head *head, struct btree_geo *geo, unsigned long *__key)
{
	int i, height;
	unsigned long *node, *oldnode;
	unsigned long *retry_key = nullptr;
	key_buf key;

	if (keyzero(geo, __key))
		return nullptr;
	if (head->height == 0)
		return nullptr;
	longcpy(key.w, __key, geo->keylen);
retry:
	dec_key(geo, key.w);

	node = head->node;
	for (height = head->height; height > 1; height--) {
		i = getpos(geo, node, key.w);
		if (i == geo->no_pairs)
			goto miss;
		oldnode = node;
		node = (unsigned long *)bval(geo, node, i);
		if (!node)
			goto miss;
		retry_key = bkey(geo, oldnode, i);
	}

	for (i = 0; i < geo->no_pairs; i++) {
		if (keycmp(geo, node, i, key.w) <= 0) {
			if (bval(geo, node, i)) {
				longcpy(__key, bkey(geo, node, i), geo->keylen);
				return bval(geo, node, i);
			}
			goto miss;
		}
	}
miss:
	// Retry below the bound of the last subtree tried. Nothing lies below
	// a zero bound, and decrementing it would wrap to the largest key.
	if (retry_key && !keyzero(geo, retry_key)) {
		longcpy(key.w, retry_key, geo->keylen);
		retry_key = nullptr;
		goto retry;
	}
	return nullptr;
}

int btree_insert(struct btree_head *head, struct btree_geo *geo, unsigned long *key, void *val, gfp_t gfp)
{
	BUG_ON(!val);
	return btree_insert_level(head, geo, key, val, 1, gfp);
}

void *btree_remove(struct btree_head *head, struct btree_geo *geo, unsigned long *key)
{
	if (head->height == 0)
		return nullptr;
	return btree_remove_level(head, geo, key, 1);
}

int btree_merge(struct btree_head *target, struct btree_head *victim, struct btree_geo *geo, gfp_t gfp)
{
	key_buf key, dup;

	BUG_ON(target == victim);

	if (!target->node) {
		// The victim's nodes come from its pool; target takes them whole.
		target->node = victim->node;
		target->height = victim->height;
		__btree_init(victim);
		return 0;
	}

	for (;;) {
		void *val = btree_last(victim, geo, key.w);

		if (!val)
			break;
		int err = btree_insert(target, geo, key.w, val, gfp);
		if (err)
			return err;
		// The removal may rewrite bounds the key was read from.
		longcpy(dup.w, key.w, geo->keylen);
		btree_remove(victim, geo, dup.w);
	}
	return 0;
}

size_t btree_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque, btree_visitor_func func,
		     void *func2)
{
	size_t count = 0;

	if (!func2)
		func = empty_visitor;
	if (head->node)
		count = btree_for_each(head, geo, head->node, opaque, func, func2, false, head->height, 0);
	return count;
}

size_t btree_grim_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque,
			  btree_visitor_func func, void *func2)
{
	size_t count = 0;

	if (!func2)
		func = empty_visitor;
	if (head->node)
		count = btree_for_each(head, geo, head->node, opaque, func, func2, true, head->height, 0);
	__btree_init(head);
	return count;
}

void visitorl(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *__func2)
{
	visitorl_t func2 = (visitorl_t)__func2;

	func2(elem, opaque, *key, index);
}

void visitor32(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *__func2)
{
	visitor32_t func2 = (visitor32_t)__func2;

	func2(elem, opaque, (u32)*key, index);
}

void visitor64(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *__func2)
{
	visitor64_t func2 = (visitor64_t)__func2;

	func2(elem, opaque, *key, index);
}

void visitor128(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *__func2)
{
	visitor128_t func2 = (visitor128_t)__func2;

	func2(elem, opaque, key[0], key[1], index);
}

int btree_module_init(void)
{
	btree_cachep = kmem_cache_create("btree_node", NODESIZE, 0, SLAB_HWCACHE_ALIGN, nullptr);
	return 0;
}

void btree_module_exit(void)
{
	kmem_cache_destroy(btree_cachep);
}

} // extern "C"
