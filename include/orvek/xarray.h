// The XArray: a sparse array of pointer-sized entries indexed by an
// unsigned long, kept as a radix tree of 64-slot nodes. Readers walk it
// under RCU without locks; writers hold xa_lock. Every entry is one word
// whose low two bits classify it:
//   00  a pointer (aligned to at least 4 bytes); NULL is the empty slot
//   x1  a value entry (an integer v stored as 2v + 1) or a tagged pointer
//   10  an internal entry (4v + 2), reserved for the array itself:
//         v 0..62    sibling entry naming canonical slot v (word < 254)
//         v 256      retry entry: restart the walk from the top
//         v 257      zero entry: index in use, reads as NULL
//         word > 4096 and not an error: a child node (node address + 2)
//         v -4095..-1 error entry carrying a negative errno
// The maple tree shares this encoding for its internal and error entries.
#pragma once

#include <orvek/compiler.h>
#include <orvek/err.h>
#include <orvek/gfp.h>
#include <orvek/kernel.h>
#include <orvek/list.h>
#include <orvek/rcupdate.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

#ifndef __rcu
#define __rcu
#endif

struct list_lru;

// ---------------------------------------------------------------------------
// Entry encoding. These definitions are shared with the maple tree and do
// not change.

#define BITS_PER_XA_VALUE (BITS_PER_LONG - 1)

// Value entries: 0 <= v <= LONG_MAX.
static __always_inline void *xa_mk_value(unsigned long v)
{
	return (void *)((v << 1) | 1);
}

static __always_inline unsigned long xa_to_value(const void *entry)
{
	return (unsigned long)entry >> 1;
}

static __always_inline bool xa_is_value(const void *entry)
{
	return (unsigned long)entry & 1;
}

// Tagged pointers: a pointer aligned to 4 bytes with a tag of 0 to 3 in its
// low bits. Tags 1 and 3 read as value entries; tag 2 must not be stored
// through the normal interface (it is an internal entry).
static __always_inline void *xa_tag_pointer(void *p, unsigned long tag)
{
	return (void *)((unsigned long)p | tag);
}

static __always_inline void *xa_untag_pointer(void *entry)
{
	return (void *)((unsigned long)entry & ~3UL);
}

static __always_inline unsigned int xa_pointer_tag(void *entry)
{
	return (unsigned int)((unsigned long)entry & 3UL);
}

// Internal entries.
static __always_inline void *xa_mk_internal(unsigned long v)
{
	return (void *)((v << 2) | 2);
}

static __always_inline unsigned long xa_to_internal(const void *entry)
{
	return (unsigned long)entry >> 2;
}

static __always_inline bool xa_is_internal(const void *entry)
{
	return ((unsigned long)entry & 3) == 2;
}

// The internal value whose encoding starts the error range.
#define XA_ERROR_MIN_WORD (((unsigned long)-MAX_ERRNO << 2) | 2UL)

// An error entry for errno e (negative). Typed as a node pointer so it can
// be stored in a walk state's xa_node.
#define XA_ERROR(errno) ((struct xa_node *)((((unsigned long)(long)(errno)) << 2) | 2UL))

static __always_inline bool xa_is_err(const void *entry)
{
	return unlikely(xa_is_internal(entry) && (unsigned long)entry >= XA_ERROR_MIN_WORD);
}

// The errno held by an error entry; 0 for any other entry.
static __always_inline int xa_err(const void *entry)
{
	if (xa_is_err(entry))
		return (int)((long)entry >> 2);
	return 0;
}

#define XA_RETRY_ENTRY xa_mk_internal(256)
#define XA_ZERO_ENTRY xa_mk_internal(257)

static __always_inline bool xa_is_retry(const void *entry)
{
	return unlikely(entry == XA_RETRY_ENTRY);
}

static __always_inline bool xa_is_zero(const void *entry)
{
	return unlikely(entry == XA_ZERO_ENTRY);
}

// Siblings of a multi-index entry name the canonical slot in the same node.
static __always_inline void *xa_mk_sibling(unsigned int offset)
{
	return xa_mk_internal(offset);
}

static __always_inline unsigned long xa_to_sibling(const void *entry)
{
	return xa_to_internal(entry);
}

static __always_inline bool xa_is_sibling(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry < 254UL;
}

struct xa_node;

static __always_inline void *xa_mk_node(const struct xa_node *node)
{
	return (void *)((unsigned long)node | 2);
}

static __always_inline struct xa_node *xa_to_node(const void *entry)
{
	return (struct xa_node *)((unsigned long)entry - 2);
}

static __always_inline bool xa_is_node(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry > 4096;
}

// Entries the normal interface refuses to store: siblings, the retry entry
// and the internal values below it. The zero entry is accepted.
static __always_inline bool xa_is_advanced(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry <= (unsigned long)XA_RETRY_ENTRY;
}

// ---------------------------------------------------------------------------
// Marks and array flags.

typedef unsigned int xa_mark_t;
#define XA_MARK_0 ((xa_mark_t)0U)
#define XA_MARK_1 ((xa_mark_t)1U)
#define XA_MARK_2 ((xa_mark_t)2U)
#define XA_PRESENT ((xa_mark_t)8U)
#define XA_MARK_MAX XA_MARK_2
#define XA_FREE_MARK XA_MARK_0

enum xa_lock_type {
	XA_LOCK_IRQ = 1,
	XA_LOCK_BH = 2,
};

#define XA_FLAGS_LOCK_IRQ ((gfp_t)XA_LOCK_IRQ)
#define XA_FLAGS_LOCK_BH ((gfp_t)XA_LOCK_BH)
#define XA_FLAGS_TRACK_FREE ((gfp_t)4U)
#define XA_FLAGS_ZERO_BUSY ((gfp_t)8U)
#define XA_FLAGS_ALLOC_WRAPPED ((gfp_t)16U)
#define XA_FLAGS_ACCOUNT ((gfp_t)32U)
#define XA_FLAGS_MARK(mark) ((gfp_t)((1U << 27) << (unsigned)(mark)))
#define XA_FLAGS_MARK_ALL (XA_FLAGS_MARK(XA_MARK_0) | XA_FLAGS_MARK(XA_MARK_1) | XA_FLAGS_MARK(XA_MARK_2))

// ID arrays: allocating from 0 the empty head counts as free; allocating
// from 1 index 0 is busy.
#define XA_FLAGS_ALLOC (XA_FLAGS_TRACK_FREE | XA_FLAGS_MARK(XA_FREE_MARK))
#define XA_FLAGS_ALLOC1 (XA_FLAGS_TRACK_FREE | XA_FLAGS_ZERO_BUSY)

// ---------------------------------------------------------------------------
// Structures.

struct xarray {
	spinlock_t xa_lock;
	gfp_t xa_flags;
	void __rcu *xa_head;
};

#define XARRAY_INIT(name, flags) {__SPIN_LOCK_UNLOCKED(name.xa_lock), (gfp_t)(flags), nullptr}
#define DEFINE_XARRAY_FLAGS(name, flags) struct xarray name = XARRAY_INIT(name, flags)
#define DEFINE_XARRAY(name) DEFINE_XARRAY_FLAGS(name, 0)
#define DEFINE_XARRAY_ALLOC(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC)
#define DEFINE_XARRAY_ALLOC1(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC1)

#define XA_CHUNK_SHIFT 6
#define XA_CHUNK_SIZE (1UL << XA_CHUNK_SHIFT)
#define XA_CHUNK_MASK (XA_CHUNK_SIZE - 1)
#define XA_MAX_MARKS 3
#define XA_MARK_LONGS 1

// One node of the tree. Nodes come from the "radix_tree_node" cache, whose
// constructor leaves them all-zero with an empty private_list; they are
// freed through RCU and reused only after a grace period.
struct xa_node {
	unsigned char shift;	 // index bits below this node: 0 for a leaf
	unsigned char offset;	 // slot in the parent
	unsigned char count;	 // non-NULL slots, siblings included
	unsigned char nr_values; // slots holding value entries
	struct xa_node __rcu *parent;
	struct xarray *array; // owner; XA_RCU_FREE once handed to RCU
	union {
		struct list_head private_list;
		struct rcu_head rcu_head;
	};
	void __rcu *slots[XA_CHUNK_SIZE];
	union {
		unsigned long tags[XA_MAX_MARKS][XA_MARK_LONGS];
		unsigned long marks[XA_MAX_MARKS][XA_MARK_LONGS];
	};
};

// The owner marker of a node waiting for its grace period.
#define XA_RCU_FREE ((struct xarray *)1UL)

typedef void (*xa_update_node_t)(struct xa_node *node);

// The operation cursor. xa_node is a node, NULL (the head entry), or one of
// the special values below, or an error entry.
struct xa_state {
	struct xarray *xa;
	unsigned long xa_index;
	unsigned char xa_shift;
	unsigned char xa_sibs;
	unsigned char xa_offset;
	unsigned char xa_pad;
	struct xa_node *xa_node;
	struct xa_node *xa_alloc;
	xa_update_node_t xa_update;
	struct list_lru *xa_lru;
};

#define XAS_BOUNDS ((struct xa_node *)1UL)
#define XAS_RESTART ((struct xa_node *)3UL)

#define __XA_STATE(array, index, shift, sibs)                                                      \
	{                                                                                          \
		.xa = (array), .xa_index = (index), .xa_shift = (shift), .xa_sibs = (sibs),        \
		.xa_offset = 0, .xa_pad = 0, .xa_node = XAS_RESTART, .xa_alloc = nullptr,          \
		.xa_update = nullptr, .xa_lru = nullptr,                                           \
	}

#define XA_STATE(name, array, index) struct xa_state name = __XA_STATE(array, index, 0, 0)

// An order-n state: the entry covers 2^n indices aligned to that size.
#define XA_STATE_ORDER(name, array, index, order)                                                  \
	struct xa_state name = __XA_STATE(array,                                                   \
					  (order) >= BITS_PER_LONG ? 0UL : (index) >> (order) << (order), \
					  (unsigned char)((order) - ((order) % XA_CHUNK_SHIFT)),   \
					  (unsigned char)((1U << ((order) % XA_CHUNK_SHIFT)) - 1))


// ---------------------------------------------------------------------------
// Array-level helpers.

static inline void xa_init_flags(struct xarray *xa, gfp_t flags)
{
	spin_lock_init(&xa->xa_lock);
	xa->xa_flags = flags;
	xa->xa_head = nullptr;
}

static inline void xa_init(struct xarray *xa)
{
	xa_init_flags(xa, 0);
}

static inline bool xa_empty(const struct xarray *xa)
{
	return READ_ONCE(xa->xa_head) == nullptr;
}

// The array-level summary of mark: some entry in the tree carries it (for
// the free mark of an allocating array: some index in the span is free).
static inline bool xa_marked(const struct xarray *xa, xa_mark_t mark)
{
	return READ_ONCE(xa->xa_flags) & XA_FLAGS_MARK(mark);
}

static inline bool xa_track_free(const struct xarray *xa)
{
	return xa->xa_flags & XA_FLAGS_TRACK_FREE;
}

static inline bool xa_zero_busy(const struct xarray *xa)
{
	return xa->xa_flags & XA_FLAGS_ZERO_BUSY;
}

#define xa_lock(xa) spin_lock(&(xa)->xa_lock)
#define xa_unlock(xa) spin_unlock(&(xa)->xa_lock)
#define xa_lock_bh(xa) spin_lock_bh(&(xa)->xa_lock)
#define xa_unlock_bh(xa) spin_unlock_bh(&(xa)->xa_lock)
#define xa_lock_irq(xa) spin_lock_irq(&(xa)->xa_lock)
#define xa_unlock_irq(xa) spin_unlock_irq(&(xa)->xa_lock)
#define xa_lock_irqsave(xa, flags) spin_lock_irqsave(&(xa)->xa_lock, flags)
#define xa_unlock_irqrestore(xa, flags) spin_unlock_irqrestore(&(xa)->xa_lock, flags)

// The inclusive range of IDs an allocation may return.
struct xa_limit {
	u32 max;
	u32 min;
};

#define XA_LIMIT(_min, _max) (xa_limit{(u32)(_max), (u32)(_min)})
#define xa_limit_32b XA_LIMIT(0, UINT_MAX)
#define xa_limit_31b XA_LIMIT(0, INT_MAX)
#define xa_limit_16b XA_LIMIT(0, USHRT_MAX)

// ---------------------------------------------------------------------------
// Slot access. Readers hold the RCU read lock; the _locked forms are for
// writers holding xa_lock.

static inline void *xa_head(const struct xarray *xa)
{
	return rcu_dereference(xa->xa_head);
}

static inline void *xa_head_locked(const struct xarray *xa)
{
	return rcu_dereference_protected(xa->xa_head, 1);
}

static inline void *xa_entry(const struct xarray *xa, const struct xa_node *node, unsigned int offset)
{
	(void)xa;
	return rcu_dereference(node->slots[offset]);
}

static inline void *xa_entry_locked(const struct xarray *xa, const struct xa_node *node, unsigned int offset)
{
	(void)xa;
	return rcu_dereference_protected(node->slots[offset], 1);
}

static inline struct xa_node *xa_parent(const struct xarray *xa, const struct xa_node *node)
{
	(void)xa;
	return rcu_dereference(node->parent);
}

static inline struct xa_node *xa_parent_locked(const struct xarray *xa, const struct xa_node *node)
{
	(void)xa;
	return rcu_dereference_protected(node->parent, 1);
}

// ---------------------------------------------------------------------------
// Walk-state helpers.

static inline int xas_error(const struct xa_state *xas)
{
	return xa_err(xas->xa_node);
}

static inline void xas_set_err(struct xa_state *xas, long err)
{
	xas->xa_node = XA_ERROR(err);
}

// Invalid: bounds, restart or an error (low bits of xa_node set).
static inline bool xas_invalid(const struct xa_state *xas)
{
	return (unsigned long)xas->xa_node & 3;
}

static inline bool xas_valid(const struct xa_state *xas)
{
	return !xas_invalid(xas);
}

static inline bool xas_is_node(const struct xa_state *xas)
{
	return xas_valid(xas) && xas->xa_node;
}

// Not a real node: NULL (the head) or one of the special values.
static inline bool xas_not_node(const struct xa_node *node)
{
	return ((unsigned long)node & 3) || !node;
}

// Restart or an error: the index has not been consumed yet.
static inline bool xas_frozen(const struct xa_node *node)
{
	return (unsigned long)node & 2;
}

// NULL, bounds or restart.
static inline bool xas_top(const struct xa_node *node)
{
	return node <= XAS_RESTART;
}

static inline void xas_reset(struct xa_state *xas)
{
	xas->xa_node = XAS_RESTART;
}

// True when the walk met the retry entry (state reset, walk again) or the
// zero entry (skip it).
static inline bool xas_retry(struct xa_state *xas, const void *entry)
{
	if (xa_is_zero(entry))
		return true;
	if (!xa_is_retry(entry))
		return false;
	xas_reset(xas);
	return true;
}

static inline void xas_set(struct xa_state *xas, unsigned long index)
{
	xas->xa_index = index;
	xas->xa_node = XAS_RESTART;
}

static inline void xas_set_order(struct xa_state *xas, unsigned long index, unsigned int order)
{
	xas->xa_index = order < BITS_PER_LONG ? (index >> order) << order : 0;
	xas->xa_shift = (unsigned char)(order - (order % XA_CHUNK_SHIFT));
	xas->xa_sibs = (unsigned char)((1U << (order % XA_CHUNK_SHIFT)) - 1);
	xas->xa_node = XAS_RESTART;
}

static inline void xas_set_update(struct xa_state *xas, xa_update_node_t update)
{
	xas->xa_update = update;
}

static inline void xas_set_lru(struct xa_state *xas, struct list_lru *lru)
{
	xas->xa_lru = lru;
}

// The lock of the state's array.
#define xas_lock(xas) xa_lock((xas)->xa)
#define xas_unlock(xas) xa_unlock((xas)->xa)
#define xas_lock_bh(xas) xa_lock_bh((xas)->xa)
#define xas_unlock_bh(xas) xa_unlock_bh((xas)->xa)
#define xas_lock_irq(xas) xa_lock_irq((xas)->xa)
#define xas_unlock_irq(xas) xa_unlock_irq((xas)->xa)
#define xas_lock_irqsave(xas, flags) xa_lock_irqsave((xas)->xa, flags)
#define xas_unlock_irqrestore(xas, flags) xa_unlock_irqrestore((xas)->xa, flags)

// Re-reads the entry at a valid state's position (following one sibling to
// its canonical slot) without walking from the top.
static inline void *xas_reload(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;
	if (!node)
		return xa_head(xas->xa);
	unsigned int offset = (xas->xa_index >> node->shift) & XA_CHUNK_MASK;
	void *entry = xa_entry(xas->xa, node, offset);
	if (!xa_is_sibling(entry))
		return entry;
	return xa_entry(xas->xa, node, (unsigned int)xa_to_sibling(entry));
}

// ---------------------------------------------------------------------------
// Out-of-line interface.

__BEGIN_DECLS
// Advanced interface: the caller holds xa_lock for modifications, the RCU
// read lock (or xa_lock) for reads.
void *xas_load(struct xa_state *xas);
void *xas_store(struct xa_state *xas, void *entry);
void *xas_find(struct xa_state *xas, unsigned long max);
void *xas_find_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark);
void *xas_find_conflict(struct xa_state *xas);
bool xas_get_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_set_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_clear_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_init_marks(const struct xa_state *xas);
void xas_pause(struct xa_state *xas);
void *__xas_next(struct xa_state *xas);
void *__xas_prev(struct xa_state *xas);
void xas_create_range(struct xa_state *xas);
bool xas_nomem(struct xa_state *xas, gfp_t gfp);
bool __xas_nomem(struct xa_state *xas, gfp_t gfp);
void xas_destroy(struct xa_state *xas);
// After a store's final -ENOMEM (xas_nomem gave up): removes the empty
// nodes the walk created, and any growth of the tree it leaves unused.
// Caller holds xa_lock.
void xas_trim_failed(struct xa_state *xas);
int xas_get_order(struct xa_state *xas);
void xas_split_alloc(struct xa_state *xas, void *entry, unsigned int order, gfp_t gfp);
void xas_split(struct xa_state *xas, void *entry, unsigned int order);
void xa_delete_node(struct xa_node *node, xa_update_node_t update);

// Normal interface: locking, memory and internal entries are handled.
void *xa_load(struct xarray *xa, unsigned long index);
void *xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *xa_erase(struct xarray *xa, unsigned long index);
void *xa_store_range(struct xarray *xa, unsigned long first, unsigned long last, void *entry, gfp_t gfp);
bool xa_get_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void *xa_find(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
void *xa_find_after(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
unsigned int xa_extract(struct xarray *xa, void **dst, unsigned long start, unsigned long max, unsigned int n,
			xa_mark_t filter);
void xa_destroy(struct xarray *xa);
int xa_get_order(struct xarray *xa, unsigned long index);

// Callers of the double-underscore forms hold xa_lock (with the variant
// their array's lock type names); they may drop and retake it to allocate
// when gfp allows sleeping.
void *__xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *__xa_erase(struct xarray *xa, unsigned long index);
void *__xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp);
int __xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
int __xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp);
int __xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next, gfp_t gfp);
void __xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void __xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
__END_DECLS

// ---------------------------------------------------------------------------
// Inline fast paths of iteration: they stay inside one leaf and fall back
// to the out-of-line searches for everything else.

static inline void *xas_next_entry(struct xa_state *xas, unsigned long max)
{
	struct xa_node *node = xas->xa_node;
	void *entry;

	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset != (xas->xa_index & XA_CHUNK_MASK)))
		return xas_find(xas, max);

	do {
		if (unlikely(xas->xa_index >= max))
			return xas_find(xas, max);
		if (unlikely(xas->xa_offset == XA_CHUNK_MASK))
			return xas_find(xas, max);
		entry = xa_entry(xas->xa, node, xas->xa_offset + 1);
		if (unlikely(xa_is_internal(entry)))
			return xas_find(xas, max);
		xas->xa_offset++;
		xas->xa_index++;
	} while (!entry);

	return entry;
}

// The first slot at or after the current one (after it when advancing)
// whose mark bit is set; XA_CHUNK_SIZE when there is none.
static inline unsigned int xas_find_chunk(struct xa_state *xas, bool advance, xa_mark_t mark)
{
	unsigned int offset = xas->xa_offset;

	if (advance)
		offset++;
	if (offset < XA_CHUNK_SIZE) {
		unsigned long data = READ_ONCE(xas->xa_node->marks[mark][0]) & (~0UL << offset);
		if (data)
			return (unsigned int)__builtin_ctzl(data);
	}
	return XA_CHUNK_SIZE;
}

static inline void *xas_next_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark)
{
	struct xa_node *node = xas->xa_node;
	void *entry;
	unsigned int offset;

	if (unlikely(xas_not_node(node) || node->shift))
		return xas_find_marked(xas, max, mark);
	offset = xas_find_chunk(xas, true, mark);
	xas->xa_offset = (unsigned char)offset;
	xas->xa_index = (xas->xa_index & ~XA_CHUNK_MASK) + offset;
	if (xas->xa_index > max)
		return nullptr;
	if (offset == XA_CHUNK_SIZE)
		return xas_find_marked(xas, max, mark);
	entry = xa_entry(xas->xa, node, offset);
	if (!entry)
		return xas_find_marked(xas, max, mark);
	return entry;
}

// Steps to the entry at xa_index + 1 / - 1.
static inline void *xas_next(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == XA_CHUNK_MASK))
		return __xas_next(xas);
	xas->xa_index++;
	xas->xa_offset++;
	return xa_entry(xas->xa, node, xas->xa_offset);
}

static inline void *xas_prev(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == 0))
		return __xas_prev(xas);
	xas->xa_index--;
	xas->xa_offset--;
	return xa_entry(xas->xa, node, xas->xa_offset);
}

// Every present entry (internal entries such as the zero and retry entries
// included) from the state's index up to max.
#define xas_for_each(xas, entry, max) \
	for (entry = xas_find(xas, max); entry; entry = xas_next_entry(xas, max))

#define xas_for_each_marked(xas, entry, max, mark) \
	for (entry = xas_find_marked(xas, max, mark); entry; entry = xas_next_marked(xas, max, mark))

// Every entry present inside the state's multi-index range.
#define xas_for_each_conflict(xas, entry) while ((entry = xas_find_conflict(xas)))

// Iteration through the normal interface: each step is a fresh search
// under the RCU read lock, so entries may be added or removed meanwhile.
#define xa_for_each_range(xa, index, entry, start, last)                                           \
	for (index = start, entry = xa_find(xa, &index, last, XA_PRESENT); entry;                  \
	     entry = xa_find_after(xa, &index, last, XA_PRESENT))
#define xa_for_each_start(xa, index, entry, start) xa_for_each_range(xa, index, entry, start, ULONG_MAX)
#define xa_for_each(xa, index, entry) xa_for_each_start(xa, index, entry, 0)
#define xa_for_each_marked(xa, index, entry, filter)                                               \
	for (index = 0, entry = xa_find(xa, &index, ULONG_MAX, filter); entry;                     \
	     entry = xa_find_after(xa, &index, ULONG_MAX, filter))

// ---------------------------------------------------------------------------
// Locked wrappers of the normal interface.

static inline void *xa_store_bh(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock_bh(xa);
	void *curr = __xa_store(xa, index, entry, gfp);
	xa_unlock_bh(xa);
	return curr;
}

static inline void *xa_store_irq(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock_irq(xa);
	void *curr = __xa_store(xa, index, entry, gfp);
	xa_unlock_irq(xa);
	return curr;
}

static inline void *xa_erase_bh(struct xarray *xa, unsigned long index)
{
	xa_lock_bh(xa);
	void *entry = __xa_erase(xa, index);
	xa_unlock_bh(xa);
	return entry;
}

static inline void *xa_erase_irq(struct xarray *xa, unsigned long index)
{
	xa_lock_irq(xa);
	void *entry = __xa_erase(xa, index);
	xa_unlock_irq(xa);
	return entry;
}

static inline void *xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	void *curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock(xa);
	return curr;
}

static inline void *xa_cmpxchg_irq(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	xa_lock_irq(xa);
	void *curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock_irq(xa);
	return curr;
}

static inline int xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_insert(xa, index, entry, gfp);
	xa_unlock(xa);
	return err;
}

static inline int xa_insert_irq(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock_irq(xa);
	int err = __xa_insert(xa, index, entry, gfp);
	xa_unlock_irq(xa);
	return err;
}

[[nodiscard]] static inline int xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock(xa);
	return err;
}

[[nodiscard]] static inline int xa_alloc_irq(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit,
					    gfp_t gfp)
{
	xa_lock_irq(xa);
	int err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock_irq(xa);
	return err;
}

static inline int xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next,
				  gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc_cyclic(xa, id, entry, limit, next, gfp);
	xa_unlock(xa);
	return err;
}

// A reservation holds the index with the zero entry: it reads as NULL but
// is busy for inserts and allocations.
[[nodiscard]] static inline int xa_reserve(struct xarray *xa, unsigned long index, gfp_t gfp)
{
	return xa_err(xa_cmpxchg(xa, index, nullptr, XA_ZERO_ENTRY, gfp));
}

static inline void xa_release(struct xarray *xa, unsigned long index)
{
	xa_cmpxchg(xa, index, XA_ZERO_ENTRY, nullptr, 0);
}
