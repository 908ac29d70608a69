// Generic radix tree: a sparse, growable array of fixed-size objects kept
// in whole pages. A typed front end turns an object index into a byte
// offset (objects never straddle a page); the tree maps byte offsets to
// memory, allocating zeroed pages on demand.
//
// Lookups and allocations need no lock: pages are published with release
// compare-and-exchange and never freed before __genradix_free, which the
// owner calls only once no other user remains. Objects never move.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/types.h>

#define GENRADIX_PAGE_SIZE 4096UL
#define GENRADIX_PAGE_SHIFT 12U

struct genradix_root;

struct __genradix {
	// The top node's address with the tree depth in its low three bits.
	struct genradix_root *root;
};

// The iterator's offset and pos are both SIZE_MAX after the end.
struct genradix_iter {
	size_t offset;
	size_t pos;
};

__BEGIN_DECLS
void *__genradix_ptr(struct __genradix *radix, size_t offset);
void *__genradix_ptr_alloc(struct __genradix *radix, size_t offset, gfp_t gfp);
void *__genradix_iter_peek(struct genradix_iter *iter, struct __genradix *radix, size_t objs_per_page);
int __genradix_prealloc(struct __genradix *radix, size_t size, gfp_t gfp);
void __genradix_free(struct __genradix *radix);
__END_DECLS

// ---------------------------------------------------------------------------
// The typed front end.

template <typename T> struct genradix {
	static_assert(sizeof(T) <= GENRADIX_PAGE_SIZE, "objects must fit a page");
	struct __genradix tree;
};

#define GENRADIX(type) genradix<type>

template <typename T> constexpr size_t genradix_objs_per_page()
{
	return GENRADIX_PAGE_SIZE / sizeof(T);
}

// Objects are packed per page: a page holds objs_per_page of them.
template <typename T> constexpr size_t genradix_idx_to_offset(size_t idx)
{
	if constexpr ((sizeof(T) & (sizeof(T) - 1)) == 0)
		return idx * sizeof(T);
	else
		return (idx / genradix_objs_per_page<T>()) * GENRADIX_PAGE_SIZE +
		       (idx % genradix_objs_per_page<T>()) * sizeof(T);
}

template <typename T> static inline void genradix_init(genradix<T> *radix)
{
	radix->tree.root = nullptr;
}

// The object at idx, or NULL if its page was never allocated.
template <typename T> static inline T *genradix_ptr(genradix<T> *radix, size_t idx)
{
	return static_cast<T *>(__genradix_ptr(&radix->tree, genradix_idx_to_offset<T>(idx)));
}

// The object at idx, allocating (zeroed) pages as needed; NULL on failure.
template <typename T> static inline T *genradix_ptr_alloc(genradix<T> *radix, size_t idx, gfp_t gfp)
{
	return static_cast<T *>(__genradix_ptr_alloc(&radix->tree, genradix_idx_to_offset<T>(idx), gfp));
}

// Allocates the pages of objects 0 to nr - 1; 0 or -ENOMEM.
template <typename T> static inline int genradix_prealloc(genradix<T> *radix, size_t nr, gfp_t gfp)
{
	return __genradix_prealloc(&radix->tree, nr ? genradix_idx_to_offset<T>(nr - 1) + sizeof(T) : 0, gfp);
}

template <typename T> static inline void genradix_free(genradix<T> *radix)
{
	__genradix_free(&radix->tree);
}

template <typename T> static inline struct genradix_iter genradix_iter_init(genradix<T> *radix, size_t idx)
{
	(void)radix;
	return {genradix_idx_to_offset<T>(idx), idx};
}

// The first allocated object at or after the iterator, skipping holes.
template <typename T> static inline T *genradix_iter_peek(struct genradix_iter *iter, genradix<T> *radix)
{
	return static_cast<T *>(__genradix_iter_peek(iter, &radix->tree, genradix_objs_per_page<T>()));
}

template <typename T> static inline void genradix_iter_advance(struct genradix_iter *iter, genradix<T> *radix)
{
	(void)radix;
	if (iter->offset + sizeof(T) < iter->offset) {
		iter->offset = SIZE_MAX;
		iter->pos = SIZE_MAX;
		return;
	}
	iter->offset += sizeof(T);
	// The next object does not fit the rest of the page: next page.
	if ((iter->offset & (GENRADIX_PAGE_SIZE - 1)) + sizeof(T) > GENRADIX_PAGE_SIZE)
		iter->offset = (iter->offset | (GENRADIX_PAGE_SIZE - 1)) + 1;
	iter->pos++;
}

#define genradix_for_each_from(radix, iter, p, start)                                                  \
	for (iter = genradix_iter_init(radix, start); (p = genradix_iter_peek(&iter, radix)) != nullptr; \
	     genradix_iter_advance(&iter, radix))
#define genradix_for_each(radix, iter, p) genradix_for_each_from(radix, iter, p, 0)
