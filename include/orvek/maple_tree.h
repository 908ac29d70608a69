// The maple tree: a B-tree of non-overlapping ranges [index, last] of
// unsigned long keys, each mapped to one pointer-sized entry. It answers
// which entry covers a key and, in an allocation-range tree, where the next
// free range of a given size lies.
//
// Readers walk it without locks inside an RCU read-side section. Writers
// are serialised by the tree's own spinlock (ma_lock) or by an external lock
// of the owner's; in RCU mode they never rewrite a node that readers may be
// walking: they build replacement nodes, mark the old ones dead before the
// new ones become reachable, and free the old ones after a grace period.
//
// Entries: any pointer-sized value except the XArray's reserved internal
// entries. Storing NULL erases. The zero entry (XA_ZERO_ENTRY) reserves a
// range and reads as NULL through mtree_load and mt_find.
//
// Two families of calls: the mtree_ and mt_ calls lock the tree themselves;
// the mas_ calls work on a cursor (struct ma_state) for callers that hold
// the lock (or an RCU read lock for the read calls) and combine walks and
// stores. A cursor used for stores must end with mas_destroy whenever it may
// still hold spare nodes (after mas_preallocate without mas_store_prealloc,
// after mas_expected_entries, after any mas_store).
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/kernel.h>
#include <orvek/rcupdate.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>
#include <orvek/xarray.h>

#ifndef __rcu
#define __rcu
#endif

// Node capacities.
#define MAPLE_NODE_SLOTS 31
#define MAPLE_RANGE64_SLOTS 16
#define MAPLE_ARANGE64_SLOTS 10
#define MAPLE_ALLOC_SLOTS (MAPLE_NODE_SLOTS - 1)
#define MAPLE_ARANGE64_META_MAX 15
#define MAPLE_NODE_MASK 255UL
#define MAPLE_HEIGHT_MAX 31
// Internal entries below this word are refused by the allocating calls.
#define MAPLE_RESERVED_RANGE 4096

// ma_flags of struct maple_tree.
#define MT_FLAGS_ALLOC_RANGE 0x01
#define MT_FLAGS_USE_RCU 0x02
#define MT_FLAGS_HEIGHT_OFFSET 0x02
#define MT_FLAGS_HEIGHT_MASK 0x7C
#define MT_FLAGS_LOCK_MASK 0x300
#define MT_FLAGS_LOCK_IRQ 0x100
#define MT_FLAGS_LOCK_BH 0x200
#define MT_FLAGS_LOCK_EXTERN 0x300

// mas_flags of struct ma_state.
#define MA_STATE_BULK 1
#define MA_STATE_REBALANCE 2
#define MA_STATE_PREALLOC 4

enum maple_type {
	maple_dense = 0,
	maple_leaf_64 = 1,
	maple_range_64 = 2,
	maple_arange_64 = 3,
};

// A node pointer as slots, the cursor and the root hold it: the node
// address with bit 2 set and the kind in bits 3-6.
struct maple_enode;
// A parent word: a node address with the slot number and flags in the low
// byte, or the tree address with bit 0 set for a root.
struct maple_pnode;

struct maple_metadata {
	unsigned char end; // offset of the last used slot
	unsigned char gap; // allocation-range nodes: offset of the largest gap
};

// Leaves and internal nodes of ordinary trees. The metadata shares its
// storage with slot 15: a node whose last slot is in use has none.
struct maple_range_64 {
	struct maple_pnode *parent;
	unsigned long pivot[MAPLE_RANGE64_SLOTS - 1];
	union {
		void __rcu *slot[MAPLE_RANGE64_SLOTS];
		struct {
			void __rcu *pad[MAPLE_RANGE64_SLOTS - 1];
			struct maple_metadata meta;
		};
	};
};

// Internal nodes of allocation-range trees: gap[i] is the size of the
// largest free range anywhere under slot i.
struct maple_arange_64 {
	struct maple_pnode *parent;
	unsigned long pivot[MAPLE_ARANGE64_SLOTS - 1];
	void __rcu *slot[MAPLE_ARANGE64_SLOTS];
	unsigned long gap[MAPLE_ARANGE64_SLOTS];
	struct maple_metadata meta;
};

// A node used as a container of spare nodes (the per-operation stock).
struct maple_alloc {
	unsigned long total;	     // head only: nodes in the whole stock
	unsigned char node_count;    // filled slots of this container
	unsigned int request_count;  // head only: nodes still wanted
	struct maple_alloc *slot[MAPLE_ALLOC_SLOTS];
};

// A dead node linked on a list of nodes a replacement made unreachable.
struct maple_topiary {
	struct maple_pnode *parent;
	struct maple_enode *next;
};

// Every node is one 256-byte, 256-aligned object of the "maple_node" cache,
// so that the low eight bits of its address carry the encodings above.
struct maple_node {
	union {
		struct {
			struct maple_pnode *parent;
			void __rcu *slot[MAPLE_NODE_SLOTS];
		};
		// Only while the node waits to be freed; these fields overlay
		// the first pivots of the other layouts, never their slots.
		struct {
			void *pad;
			struct rcu_head rcu;
			struct maple_enode *piv_parent;
			unsigned char parent_slot;
			enum maple_type type;
			unsigned char slot_len;
			unsigned int ma_flags;
		};
		struct maple_range_64 mr64;
		struct maple_arange_64 ma64;
		struct maple_alloc alloc;
	};
};

static_assert(sizeof(struct maple_node) == 256, "a maple node is 256 bytes");
static_assert(sizeof(struct maple_range_64) == 256, "range node layout");
static_assert(sizeof(struct maple_arange_64) <= 256, "allocation-range node layout");
static_assert(sizeof(struct maple_alloc) == 256, "container layout");

// A lock-checking handle for externally locked trees; empty here.
struct maple_lock_map {};

struct maple_tree {
	union {
		spinlock_t ma_lock;
		struct maple_lock_map ma_external_lock;
	};
	void __rcu *ma_root;   // guarded by the writer's lock; read under RCU
	unsigned int ma_flags; // written by the lock holder
};

#define MTREE_INIT(name, flags) {{__SPIN_LOCK_UNLOCKED(name.ma_lock)}, nullptr, (unsigned int)(flags)}
#define DEFINE_MTREE(name) struct maple_tree name = MTREE_INIT(name, 0)

// The walk and write cursor, one per operation, usually on the stack.
struct ma_state {
	struct maple_tree *tree;
	unsigned long index;	  // requested range; after a walk, the entry's range
	unsigned long last;
	struct maple_enode *node; // a node or one of the special values below
	unsigned long min;	  // key range covered by node
	unsigned long max;
	struct maple_alloc *alloc; // spare nodes, or a tagged wanted count
	unsigned char depth;	  // level of node, 1 for the root node
	unsigned char offset;	  // slot of node at which the cursor stands
	unsigned char mas_flags;
};

// Special cursor values: small words no encoded node can take.
#define MAS_START ((struct maple_enode *)1UL) // not placed: walk from the root
#define MAS_ROOT ((struct maple_enode *)5UL)  // the root holds a single entry
#define MAS_NONE ((struct maple_enode *)9UL)  // nothing there
#define MAS_PAUSE ((struct maple_enode *)17UL) // resume after the last range
#define MA_ERROR(err) ((struct maple_enode *)(((unsigned long)(long)(err) << 2) | 2UL))

#define MA_STATE(name, mt, first, end)                                                              \
	struct ma_state name = {                                                                    \
		.tree = (mt),                                                                       \
		.index = (first),                                                                   \
		.last = (end),                                                                      \
		.node = MAS_START,                                                                  \
		.min = 0,                                                                           \
		.max = ULONG_MAX,                                                                   \
		.alloc = nullptr,                                                                   \
		.depth = 0,                                                                         \
		.offset = 0,                                                                        \
		.mas_flags = 0,                                                                     \
	}

static inline void mt_init_flags(struct maple_tree *mt, unsigned int flags)
{
	mt->ma_flags = flags;
	spin_lock_init(&mt->ma_lock);
	rcu_assign_pointer(mt->ma_root, nullptr);
}

static inline void mt_init(struct maple_tree *mt)
{
	mt_init_flags(mt, 0);
}

static inline bool mt_in_rcu(const struct maple_tree *mt)
{
	return mt->ma_flags & MT_FLAGS_USE_RCU;
}

static inline bool mt_external_lock(const struct maple_tree *mt)
{
	return (mt->ma_flags & MT_FLAGS_LOCK_MASK) == MT_FLAGS_LOCK_EXTERN;
}

// Leaves RCU mode: nodes are freed at once from now on. Under the tree's
// own lock unless the tree uses an external one (held by the caller).
static inline void mt_clear_in_rcu(struct maple_tree *mt)
{
	if (!mt_in_rcu(mt))
		return;
	if (mt_external_lock(mt)) {
		mt->ma_flags &= ~MT_FLAGS_USE_RCU;
		return;
	}
	spin_lock(&mt->ma_lock);
	mt->ma_flags &= ~MT_FLAGS_USE_RCU;
	spin_unlock(&mt->ma_lock);
}

static inline bool mt_is_alloc(const struct maple_tree *mt)
{
	return mt->ma_flags & MT_FLAGS_ALLOC_RANGE;
}

static inline unsigned int mt_height(const struct maple_tree *mt)
{
	return (mt->ma_flags & MT_FLAGS_HEIGHT_MASK) >> MT_FLAGS_HEIGHT_OFFSET;
}

static inline bool mtree_empty(const struct maple_tree *mt)
{
	return rcu_access_pointer(mt->ma_root) == nullptr;
}

#define mtree_lock(mt) spin_lock(&(mt)->ma_lock)
#define mtree_unlock(mt) spin_unlock(&(mt)->ma_lock)
#define mas_lock(mas) spin_lock(&(mas)->tree->ma_lock)
#define mas_unlock(mas) spin_unlock(&(mas)->tree->ma_lock)

static inline bool mas_is_err(const struct ma_state *mas)
{
	return xa_is_err(mas->node);
}

// Puts the cursor back at the start marker: the next operation walks from
// the root.
static inline void mas_reset(struct ma_state *mas)
{
	mas->node = MAS_START;
}

static inline void mas_set_range(struct ma_state *mas, unsigned long start, unsigned long last)
{
	mas->index = start;
	mas->last = last;
	mas->node = MAS_START;
}

static inline void mas_set(struct ma_state *mas, unsigned long index)
{
	mas_set_range(mas, index, index);
}

__BEGIN_DECLS
// Creates the node cache "maple_node"; called once at start-up.
void maple_tree_init(void);

// ---- Simple calls: writes take ma_lock (and may drop it to sleep in an
// allocation when gfp allows), reads take the RCU read lock. ----

// The entry covering index, or NULL (the zero entry reads as NULL).
void *mtree_load(struct maple_tree *mt, unsigned long index);
// Stores entry over [first, last] only if every key of it is free: 0,
// -EEXIST, -EINVAL (advanced entry, first > last) or -ENOMEM.
[[nodiscard]] int mtree_insert_range(struct maple_tree *mt, unsigned long first, unsigned long last,
				     void *entry, gfp_t gfp);
[[nodiscard]] int mtree_insert(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp);
// Overwrites [index, last] with entry (NULL erases): 0, -EINVAL (advanced
// entry, index > last) or -ENOMEM.
int mtree_store_range(struct maple_tree *mt, unsigned long index, unsigned long last, void *entry,
		      gfp_t gfp);
int mtree_store(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp);
// Erases the whole range covering index; returns its entry or NULL.
void *mtree_erase(struct maple_tree *mt, unsigned long index);
// Allocation-range trees: stores entry over the lowest (highest) free range
// of size keys inside [min, max] and sets *startp to its first key. 0,
// -EINVAL (not an allocation-range tree, reserved entry, bad window),
// -EBUSY (no room) or -ENOMEM.
[[nodiscard]] int mtree_alloc_range(struct maple_tree *mt, unsigned long *startp, void *entry,
				    unsigned long size, unsigned long min, unsigned long max, gfp_t gfp);
[[nodiscard]] int mtree_alloc_rrange(struct maple_tree *mt, unsigned long *startp, void *entry,
				     unsigned long size, unsigned long min, unsigned long max,
				     gfp_t gfp);
// Empties the tree and frees its nodes (after a grace period in RCU mode);
// the flags become 0. __mt_destroy expects the caller to hold the lock.
void mtree_destroy(struct maple_tree *mt);
void __mt_destroy(struct maple_tree *mt);
// The first entry covering a key in [*index, max], never NULL or the zero
// entry; on success *index becomes one past its last key (0 at the top).
void *mt_find(struct maple_tree *mt, unsigned long *index, unsigned long max);
// As mt_find, but NULL when *index is 0 (the last search hit the top).
void *mt_find_after(struct maple_tree *mt, unsigned long *index, unsigned long max);
void *mt_next(struct maple_tree *mt, unsigned long index, unsigned long max);
void *mt_prev(struct maple_tree *mt, unsigned long index, unsigned long min);

// ---- Cursor calls: the caller holds the tree's lock (its own lock for an
// externally locked tree), or an RCU read lock for the read calls. ----

// The entry covering mas->index (NULL for a free key); index and last
// become the range it covers.
void *mas_walk(struct ma_state *mas);
// The first entry at or after (at or before) the cursor, within max (min);
// repeated calls iterate.
void *mas_find(struct ma_state *mas, unsigned long max);
void *mas_find_rev(struct ma_state *mas, unsigned long min);
// The entry after (before) the current one, within max (min).
void *mas_next(struct ma_state *mas, unsigned long max);
void *mas_prev(struct ma_state *mas, unsigned long min);
// Lets the caller drop its lock; the next search resumes after (before)
// the range last reported.
void mas_pause(struct ma_state *mas);
// Stores entry over [index, last] and returns what covered index. Never
// sleeps: on a node shortage the cursor holds -ENOMEM (mas_is_err) and the
// tree is unchanged.
void *mas_store(struct ma_state *mas, void *entry);
// As mas_store, retrying with gfp on a shortage: 0 or -ENOMEM (-EINVAL for
// index > last).
[[nodiscard]] int mas_store_gfp(struct ma_state *mas, void *entry, gfp_t gfp);
// A store that cannot fail, from the nodes mas_preallocate reserved under
// the same hold of the lock; frees what is left.
void mas_store_prealloc(struct ma_state *mas, void *entry);
// Reserves nodes for any one store on this tree: 0 or -ENOMEM.
[[nodiscard]] int mas_preallocate(struct ma_state *mas, void *entry, gfp_t gfp);
// Prepares a bulk load of about nr_entries ascending stores with mas_store:
// 0 or -ENOMEM. End it with mas_destroy.
[[nodiscard]] int mas_expected_entries(struct ma_state *mas, unsigned long nr_entries);
// Ends a bulk load and returns the cursor's spare nodes to the cache.
void mas_destroy(struct ma_state *mas);
// Erases the range covering index and returns its entry (NULL when the key
// is free); may sleep to allocate.
void *mas_erase(struct ma_state *mas);
// After a store that left -ENOMEM: true when nodes could now be had (the
// caller repeats the store); otherwise frees the spare nodes, false.
bool mas_nomem(struct ma_state *mas, gfp_t gfp);
// The lowest (highest) free range of size keys inside [min, max]: 0 with
// index/last set and the cursor on the leaf holding it; -EINVAL (min >= max
// or size 0) or -EBUSY. Called again without a reset, goes on from there.
[[nodiscard]] int mas_empty_area(struct ma_state *mas, unsigned long min, unsigned long max,
				 unsigned long size);
[[nodiscard]] int mas_empty_area_rev(struct ma_state *mas, unsigned long min, unsigned long max,
				     unsigned long size);
__END_DECLS
