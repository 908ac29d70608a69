// ID tables and ID allocators.
//
// The IDR maps small integer IDs to pointers and hands out the lowest free
// ID in a range (or cyclic IDs). It is a radix tree whose root is marked as
// an ID root and whose tag 0 marks free indices; ID = idr_base + index.
// Writers are serialised by the caller's lock (idr_preload before taking a
// spinlock); idr_find and idr_get_next may run under RCU alone.
//
// The IDA only allocates and frees IDs. It is an XArray of chunks of 1024
// IDs: a chunk is NULL (all free), a value entry (IDs 0-62 of the chunk as
// bits), or a 1024-bit bitmap. It takes its own lock with interrupts
// disabled, so ida_free may be called from interrupt context.
#pragma once

#include <orvek/radix-tree.h>

struct idr {
	struct radix_tree_root idr_rt;
	unsigned int idr_base; // the first ID of the table
	unsigned int idr_next; // cursor of cyclic allocation
};

// An ID root with every index free.
#define IDR_RT_MARKER (ROOT_IS_IDR | (gfp_t)(1U << (ROOT_TAG_SHIFT + IDR_FREE)))

#define IDR_INIT_BASE(name, base) {RADIX_TREE_INIT(name.idr_rt, IDR_RT_MARKER), (base), 0}
#define IDR_INIT(name) IDR_INIT_BASE(name, 0)
#define DEFINE_IDR(name) struct idr name = IDR_INIT(name)

static inline void idr_init_base(struct idr *idr, int base)
{
	INIT_RADIX_TREE(&idr->idr_rt, IDR_RT_MARKER);
	idr->idr_base = (unsigned int)base;
	idr->idr_next = 0;
}

static inline void idr_init(struct idr *idr)
{
	idr_init_base(idr, 0);
}

static inline bool idr_is_empty(const struct idr *idr)
{
	return radix_tree_empty(&idr->idr_rt) && radix_tree_tagged(&idr->idr_rt, IDR_FREE);
}

static inline unsigned int idr_get_cursor(const struct idr *idr)
{
	return READ_ONCE(idr->idr_next);
}

static inline void idr_set_cursor(struct idr *idr, unsigned int val)
{
	WRITE_ONCE(idr->idr_next, val);
}

// Ends the section idr_preload began.
static inline void idr_preload_end(void)
{
	preempt_enable();
}

__BEGIN_DECLS
[[nodiscard]] int idr_alloc_u32(struct idr *idr, void *ptr, u32 *nextid, unsigned long max, gfp_t gfp);
[[nodiscard]] int idr_alloc(struct idr *idr, void *ptr, int start, int end, gfp_t gfp);
[[nodiscard]] int idr_alloc_cyclic(struct idr *idr, void *ptr, int start, int end, gfp_t gfp);
void *idr_find(const struct idr *idr, unsigned long id);
void *idr_remove(struct idr *idr, unsigned long id);
void *idr_replace(struct idr *idr, void *ptr, unsigned long id);
int idr_for_each(const struct idr *idr, int (*fn)(int id, void *p, void *data), void *data);
void *idr_get_next_ul(struct idr *idr, unsigned long *nextid);
void *idr_get_next(struct idr *idr, int *nextid);
void idr_destroy(struct idr *idr);
__END_DECLS

#define idr_for_each_entry(idr, entry, id) \
	for (id = 0; ((entry) = idr_get_next(idr, &(id))) != nullptr; id += 1U)
#define idr_for_each_entry_ul(idr, entry, tmp, id)                                                \
	for (tmp = 0, id = 0; ((id) >= (tmp)) && ((entry) = idr_get_next_ul(idr, &(id))) != nullptr; \
	     tmp = id, ++id)

// ---------------------------------------------------------------------------

#define IDA_CHUNK_SIZE 128 // bytes of one bitmap
#define IDA_BITMAP_LONGS (IDA_CHUNK_SIZE / sizeof(long))
#define IDA_BITMAP_BITS (IDA_BITMAP_LONGS * sizeof(long) * 8)

struct ida_bitmap {
	unsigned long bitmap[IDA_BITMAP_LONGS];
};

struct ida {
	struct xarray xa;
};

#define IDA_INIT_FLAGS (XA_FLAGS_LOCK_IRQ | XA_FLAGS_ALLOC)
#define IDA_INIT(name) {XARRAY_INIT(name.xa, IDA_INIT_FLAGS)}
#define DEFINE_IDA(name) struct ida name = IDA_INIT(name)

static inline void ida_init(struct ida *ida)
{
	xa_init_flags(&ida->xa, IDA_INIT_FLAGS);
}

static inline bool ida_is_empty(const struct ida *ida)
{
	return xa_empty(&ida->xa);
}

__BEGIN_DECLS
int ida_alloc_range(struct ida *ida, unsigned int min, unsigned int max, gfp_t gfp);
void ida_free(struct ida *ida, unsigned int id);
void ida_destroy(struct ida *ida);
__END_DECLS

static inline int ida_alloc(struct ida *ida, gfp_t gfp)
{
	return ida_alloc_range(ida, 0, ~0U, gfp);
}

static inline int ida_alloc_min(struct ida *ida, unsigned int min, gfp_t gfp)
{
	return ida_alloc_range(ida, min, ~0U, gfp);
}

static inline int ida_alloc_max(struct ida *ida, unsigned int max, gfp_t gfp)
{
	return ida_alloc_range(ida, 0, max, gfp);
}
