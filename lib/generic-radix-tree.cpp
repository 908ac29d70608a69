// Generic radix tree: byte offsets to page-sized nodes. A node is one
// page: 512 child pointers (interior) or 4096 data bytes (leaf). A tree
// of depth d covers 4096 * 512^d bytes; the top node and the depth share
// the root word. Lookups and allocations are lock-free; see the header.
#include <orvek/atomic.h>
#include <orvek/errno.h>
#include <orvek/generic-radix-tree.h>
#include <orvek/kernel.h>
#include <orvek/mm_types.h>


#define GENRADIX_ARY (GENRADIX_PAGE_SIZE / sizeof(struct genradix_node *))
#define GENRADIX_ARY_SHIFT 9U
#define GENRADIX_MAX_DEPTH 6U

struct genradix_node {
	union {
		struct genradix_node *children[GENRADIX_ARY];
		u8 data[GENRADIX_PAGE_SIZE];
	};
};
static_assert(sizeof(struct genradix_node) == GENRADIX_PAGE_SIZE);

namespace {

inline unsigned int genradix_depth_shift(unsigned int depth)
{
	return GENRADIX_PAGE_SHIFT + GENRADIX_ARY_SHIFT * depth;
}

// The bytes a tree of depth covers; 0 when that is the whole space.
inline size_t genradix_depth_size(unsigned int depth)
{
	unsigned int shift = genradix_depth_shift(depth);
	return shift >= BITS_PER_LONG ? 0 : 1UL << shift;
}

inline unsigned int genradix_root_to_depth(const struct genradix_root *r)
{
	return (unsigned int)((unsigned long)r & 7);
}

inline struct genradix_node *genradix_root_to_node(const struct genradix_root *r)
{
	return (struct genradix_node *)((unsigned long)r & ~7UL);
}

// Whether a tree of depth spans offset.
inline bool genradix_covers(unsigned int depth, size_t offset)
{
	return genradix_depth_shift(depth) >= BITS_PER_LONG || offset < (1UL << genradix_depth_shift(depth));
}

inline struct genradix_node *genradix_alloc_node(gfp_t gfp)
{
	return (struct genradix_node *)__get_free_pages(gfp | __GFP_ZERO, 0);
}

inline void genradix_free_node(struct genradix_node *node)
{
	free_pages((unsigned long)node, 0);
}

inline size_t child_index(size_t offset, unsigned int level)
{
	unsigned int shift = genradix_depth_shift(level);
	return shift >= BITS_PER_LONG ? 0 : (offset >> shift) & (GENRADIX_ARY - 1);
}

inline size_t child_mask(unsigned int level)
{
	size_t size = genradix_depth_size(level);
	return size ? size - 1 : SIZE_MAX;
}

} // namespace

extern "C" void *__genradix_ptr(struct __genradix *radix, size_t offset)
{
	struct genradix_root *r = READ_ONCE(radix->root);
	struct genradix_node *n = genradix_root_to_node(r);
	unsigned int level = genradix_root_to_depth(r);

	if (!n || !genradix_covers(level, offset))
		return nullptr;

	while (level) {
		level--;
		n = READ_ONCE(n->children[child_index(offset, level)]);
		offset &= child_mask(level);
		if (!n)
			return nullptr;
	}

	return &n->data[offset];
}

extern "C" void *__genradix_ptr_alloc(struct __genradix *radix, size_t offset, gfp_t gfp)
{
	struct genradix_root *v = READ_ONCE(radix->root);
	struct genradix_node *n, *new_node = nullptr;
	unsigned int level;

	// Grow until the tree spans offset. The spare page survives a lost
	// race and is reused.
	for (;;) {
		struct genradix_root *r = v, *new_root;

		n = genradix_root_to_node(r);
		level = genradix_root_to_depth(r);

		if (n && genradix_covers(level, offset))
			break;

		if (!new_node) {
			new_node = genradix_alloc_node(gfp);
			if (!new_node)
				return nullptr;
		}

		new_node->children[0] = n;
		new_root = (struct genradix_root *)((unsigned long)new_node | (n ? level + 1 : 0));

		if (__atomic_compare_exchange_n(&radix->root, &v, new_root, false, __ATOMIC_RELEASE, __ATOMIC_ACQUIRE)) {
			v = new_root;
			new_node = nullptr;
		} else {
			new_node->children[0] = nullptr;
		}
	}

	while (level--) {
		struct genradix_node **p = &n->children[child_index(offset, level)];

		offset &= child_mask(level);

		n = READ_ONCE(*p);
		if (!n) {
			if (!new_node) {
				new_node = genradix_alloc_node(gfp);
				if (!new_node)
					return nullptr;
			}

			struct genradix_node *expected = nullptr;
			if (__atomic_compare_exchange_n(p, &expected, new_node, false, __ATOMIC_RELEASE,
							__ATOMIC_ACQUIRE)) {
				n = new_node;
				new_node = nullptr;
			} else {
				// Another writer linked its page first: use that.
				n = expected;
			}
		}
	}

	if (new_node)
		genradix_free_node(new_node);

	return &n->data[offset];
}

extern "C" void *__genradix_iter_peek(struct genradix_iter *iter, struct __genradix *radix, size_t objs_per_page)
{
	struct genradix_root *r;
	struct genradix_node *n;
	unsigned int level;
	size_t i;

	if (iter->offset == SIZE_MAX)
		return nullptr;

restart:
	r = READ_ONCE(radix->root);
	if (!r)
		return nullptr;

	n = genradix_root_to_node(r);
	level = genradix_root_to_depth(r);

	if (!genradix_covers(level, iter->offset))
		return nullptr;

	while (level) {
		level--;

		i = child_index(iter->offset, level);

		// Skip whole missing subtrees.
		while (!READ_ONCE(n->children[i])) {
			size_t objs_per_ptr = genradix_depth_size(level);

			if (iter->offset + objs_per_ptr < iter->offset) {
				iter->offset = SIZE_MAX;
				iter->pos = SIZE_MAX;
				return nullptr;
			}

			i++;
			iter->offset = round_down(iter->offset + objs_per_ptr, objs_per_ptr);
			iter->pos = (iter->offset >> GENRADIX_PAGE_SHIFT) * objs_per_page;
			if (i == GENRADIX_ARY)
				goto restart;
		}

		n = READ_ONCE(n->children[i]);
	}

	return &n->data[iter->offset & (GENRADIX_PAGE_SIZE - 1)];
}

static void genradix_free_recurse(struct genradix_node *n, unsigned int level)
{
	if (level) {
		for (size_t i = 0; i < GENRADIX_ARY; i++)
			if (n->children[i])
				genradix_free_recurse(n->children[i], level - 1);
	}

	genradix_free_node(n);
}

extern "C" int __genradix_prealloc(struct __genradix *radix, size_t size, gfp_t gfp)
{
	for (size_t offset = 0; offset < size; offset += GENRADIX_PAGE_SIZE) {
		if (!__genradix_ptr_alloc(radix, offset, gfp))
			return -ENOMEM;
		// The last page reached: stop before the offset wraps.
		if (offset + GENRADIX_PAGE_SIZE < offset)
			break;
	}

	return 0;
}

extern "C" void __genradix_free(struct __genradix *radix)
{
	struct genradix_root *r = __atomic_exchange_n(&radix->root, nullptr, __ATOMIC_ACQ_REL);

	if (r)
		genradix_free_recurse(genradix_root_to_node(r), genradix_root_to_depth(r));
}
