// Maple tree nodes: the node cache, the per-operation stock of spare nodes
// (preallocation and the allocation retried outside the lock), bulk
// loading, and the freeing of replaced nodes and whole subtrees, after an
// RCU grace period when readers may still see them.
//
// The stock hangs off ma_state.alloc. It is a chain of containers, each a
// spare node viewed as struct maple_alloc: slots 1.. of a container hold
// spare nodes, slot 0 (once filled) the next container. The head's total
// counts every node of the chain, containers included. With no stock but
// nodes wanted, alloc holds the tagged word (wanted << 1) | 1.
#include <orvek/container_of.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/string.h>

#include "maple_tree_internal.h"

struct kmem_cache *maple_node_cache;

void __init maple_tree_init(void)
{
	maple_node_cache = kmem_cache_create("maple_node", sizeof(struct maple_node), sizeof(struct maple_node),
					     SLAB_PANIC, nullptr);
}

static struct maple_node *mt_alloc_one(gfp_t gfp)
{
	return (struct maple_node *)kmem_cache_alloc(maple_node_cache, gfp);
}

static int mt_alloc_bulk(gfp_t gfp, size_t size, void **nodes)
{
	return kmem_cache_alloc_bulk(maple_node_cache, gfp, size, nodes);
}

static void mt_free_one(struct maple_node *node)
{
	kmem_cache_free(maple_node_cache, node);
}

static void mt_free_bulk(size_t size, void **nodes)
{
	kmem_cache_free_bulk(maple_node_cache, size, nodes);
}

static void mt_free_rcu(struct rcu_head *head)
{
	mt_free_one(container_of(head, struct maple_node, rcu));
}

static void ma_free_rcu(struct maple_node *node)
{
	call_rcu(&node->rcu, mt_free_rcu);
}

// ---------------------------------------------------------------------------
// The stock.

static unsigned int mas_alloc_req(const struct ma_state *mas)
{
	if ((unsigned long)mas->alloc & 1)
		return (unsigned long)mas->alloc >> 1;
	if (mas->alloc)
		return mas->alloc->request_count;
	return 0;
}

static void mas_set_alloc_req(struct ma_state *mas, unsigned long count)
{
	if (!mas->alloc || ((unsigned long)mas->alloc & 1)) {
		if (!count)
			mas->alloc = nullptr;
		else
			mas->alloc = (struct maple_alloc *)((count << 1) | 1);
		return;
	}
	mas->alloc->request_count = count;
}

// Allocates the wanted nodes into the stock. On failure the cursor holds
// -ENOMEM, the nodes obtained so far stay in the stock and the remainder
// stays recorded as wanted.
void mas_alloc_nodes(struct ma_state *mas, gfp_t gfp)
{
	unsigned long allocated = mas_allocated(mas);
	unsigned long requested = mas_alloc_req(mas);
	struct maple_alloc *node;
	void **slots = nullptr;
	unsigned int max_req = 0;
	int count;

	if (!requested)
		return;
	mas_set_alloc_req(mas, 0);

	// A frozen stock is not grown: it was sized for the worst case, and
	// the store at hand uses fewer nodes than its request says. Only an
	// empty one is a caller's error.
	if (mas->mas_flags & MA_STATE_PREALLOC) {
		if (allocated)
			return;
		WARN_ON_ONCE(1);
	}

	if (!allocated || mas->alloc->node_count == MAPLE_ALLOC_SLOTS) {
		node = (struct maple_alloc *)mt_alloc_one(gfp);
		if (!node)
			goto nomem_one;
		if (allocated) {
			node->slot[0] = mas->alloc;
			node->node_count = 1;
		} else {
			node->node_count = 0;
		}
		mas->alloc = node;
		node->total = ++allocated;
		requested--;
	}

	node = mas->alloc;
	node->request_count = 0;
	while (requested) {
		if (node->node_count < MAPLE_ALLOC_SLOTS) {
			max_req = MAPLE_ALLOC_SLOTS - node->node_count;
			if (max_req > requested)
				max_req = requested;
			slots = (void **)&node->slot[node->node_count];
			count = mt_alloc_bulk(gfp, max_req, slots);
			if (!count)
				goto nomem_bulk;
			if (node->node_count == 0) {
				node->slot[0]->node_count = 0;
				node->slot[0]->request_count = 0;
			}
			node->node_count += count;
			allocated += count;
			requested -= count;
		}
		if (!requested)
			break;
		// Containers below the head are full except the last, whose
		// first slot, once filled, starts the next container.
		node = node->slot[0];
	}
	mas->alloc->total = allocated;
	return;

nomem_bulk:
	// The failed bulk call may have left pointers to objects it freed.
	memset(slots, 0, max_req * sizeof(*slots));
nomem_one:
	if (mas->alloc && !((unsigned long)mas->alloc & 1))
		mas->alloc->total = allocated;
	mas_set_alloc_req(mas, requested);
	mas_set_err(mas, -ENOMEM);
}

// Makes sure the stock holds at least count nodes.
void mas_node_count_gfp(struct ma_state *mas, int count, gfp_t gfp)
{
	unsigned long allocated = mas_allocated(mas);

	if (allocated < (unsigned long)count) {
		mas_set_alloc_req(mas, count - allocated);
		mas_alloc_nodes(mas, gfp);
	}
}

void mas_node_count(struct ma_state *mas, int count)
{
	mas_node_count_gfp(mas, count, GFP_NOWAIT | __GFP_NOWARN);
}

// Returns one zeroed node from the stock.
struct maple_node *mas_pop_node(struct ma_state *mas)
{
	unsigned long total = mas_allocated(mas);
	unsigned int req = mas_alloc_req(mas);
	struct maple_alloc *ret, *node = mas->alloc;

	if (WARN_ON_ONCE(!total)) {
		// Callers request before they take; survive a miscount while
		// memory lasts.
		ret = (struct maple_alloc *)mt_alloc_one(GFP_NOWAIT | __GFP_NOWARN);
		BUG_ON(!ret);
		goto out;
	}

	if (total == 1) {
		mas->alloc = nullptr;
		ret = node;
		goto single_node;
	}

	if (node->node_count == 1) {
		ret = node;
		mas->alloc = node->slot[0];
		mas->alloc->total = node->total - 1;
		mas->alloc->request_count = 0;
		goto single_node;
	}

	node->total--;
	ret = node->slot[--node->node_count];
	node->slot[node->node_count] = nullptr;

single_node:
	if (req)
		mas_set_alloc_req(mas, req + 1);
out:
	memset(ret, 0, sizeof(*ret));
	return (struct maple_node *)ret;
}

// Gives a node back to the stock.
void mas_push_node(struct ma_state *mas, struct maple_node *used)
{
	struct maple_alloc *reuse = (struct maple_alloc *)used;
	struct maple_alloc *head = mas->alloc;
	unsigned int requested = mas_alloc_req(mas);
	unsigned long count = mas_allocated(mas);

	reuse->request_count = 0;
	reuse->node_count = 0;
	if (count && head->node_count < MAPLE_ALLOC_SLOTS) {
		// A filled slot 0 must be a container: reuse is an empty one.
		head->slot[head->node_count++] = reuse;
		head->total++;
	} else {
		reuse->total = 1;
		if (count) {
			reuse->slot[0] = head;
			reuse->node_count = 1;
			reuse->total += head->total;
		}
		mas->alloc = reuse;
	}
	mas_set_alloc_req(mas, requested ? requested - 1 : 0);
}

// Returns the whole stock to the cache.
void mas_free_stock(struct ma_state *mas)
{
	unsigned long total = mas_allocated(mas);
	struct maple_alloc *node;

	while (total) {
		node = mas->alloc;
		mas->alloc = node->slot[0];
		if (node->node_count > 1) {
			size_t count = node->node_count - 1;

			mt_free_bulk(count, (void **)&node->slot[1]);
			total -= count;
		}
		mt_free_one((struct maple_node *)node);
		total--;
	}
	mas->alloc = nullptr;
}

// A replaced node: after a grace period in RCU mode (it must be dead by
// then already), else straight back into the stock.
void mas_free(struct ma_state *mas, struct maple_enode *used)
{
	struct maple_node *node = mte_to_node(used);

	if (mt_in_rcu(mas->tree)) {
		WARN_ON_ONCE(!ma_dead_node(node));
		ma_free_rcu(node);
	} else {
		mas_push_node(mas, node);
	}
}

// ---------------------------------------------------------------------------
// Lists of unreachable nodes.

void mat_add(struct ma_topiary *mat, struct maple_enode *dead_enode)
{
	mte_set_node_dead(dead_enode);
	mte_to_mat(dead_enode)->next = nullptr;
	if (!mat->tail) {
		mat->tail = mat->head = dead_enode;
		return;
	}
	mte_to_mat(mat->tail)->next = dead_enode;
	mat->tail = dead_enode;
}

// Frees the nodes of the list one by one.
void mas_mat_free(struct ma_state *mas, struct ma_topiary *mat)
{
	struct maple_enode *next;

	while (mat->head) {
		next = mte_to_mat(mat->head)->next;
		mas_free(mas, mat->head);
		mat->head = next;
	}
	mat->tail = nullptr;
}

// Destroys each subtree of the list.
void mas_mat_destroy(struct ma_state *mas, struct ma_topiary *mat)
{
	struct maple_enode *next;

	(void)mas;
	while (mat->head) {
		next = mte_to_mat(mat->head)->next;
		mte_destroy_walk(mat->head, mat->mtree);
		mat->head = next;
	}
	mat->tail = nullptr;
}

// ---------------------------------------------------------------------------
// Destroying subtrees.

// The children of an internal node: used slots run from 0; an unused slot
// holds NULL or, in slot 15, the metadata bytes (no address part).
static unsigned char mte_child_count(struct maple_node *node, enum maple_type type)
{
	void __rcu **slots = ma_slots(node, type);
	unsigned char i;

	for (i = 0; i < mt_slots[type]; i++)
		if (!((unsigned long)slots[i] & ~MAPLE_NODE_MASK))
			break;
	return i;
}

// Marks a node dead and records what the walk needs to come back up: its
// kind, its parent in the walk and its slot there, its child count. These
// fields overlay the first pivots, never the slots.
static void mt_mark_dead(struct maple_node *node, enum maple_type type, struct maple_node *parent,
			 unsigned char slot)
{
	WRITE_ONCE(node->parent, (struct maple_pnode *)node);
	smp_wmb();
	node->type = type;
	node->piv_parent = mt_mk_node(parent, parent == node ? type : parent->type);
	node->parent_slot = slot;
	node->slot_len = ma_is_leaf(type) ? 0 : mte_child_count(node, type);
}

// Walks the subtree under top without recursion or extra memory: the way
// back up lives in the dead nodes' own fields. The first pass marks every
// node; with free, nodes go back to the cache as the walk leaves them (the
// leaves of one parent in one bulk call). The RCU callback runs the walk
// again over the marked nodes with free only.
static void mt_destroy_walk(struct maple_enode *top_enode, bool mark, bool free)
{
	struct maple_node *top = mte_to_node(top_enode);
	struct maple_node *node = top;
	void *leaves[MAPLE_RANGE64_SLOTS];
	enum maple_type type;
	unsigned char offset = 0, i, n;

	if (mark)
		mt_mark_dead(top, mte_node_type(top_enode), top, 0);
	type = top->type;
	if (ma_is_leaf(type)) {
		if (free)
			mt_free_one(top);
		return;
	}

	for (;;) {
		void __rcu **slots = ma_slots(node, type);

		if (offset < node->slot_len) {
			struct maple_enode *child = (struct maple_enode *)slots[offset];
			enum maple_type ctype = mte_node_type(child);

			if (!ma_is_leaf(ctype)) {
				if (mark)
					mt_mark_dead(mte_to_node(child), ctype, node, offset);
				node = mte_to_node(child);
				type = ctype;
				offset = 0;
				continue;
			}

			// Siblings are all leaves or all internal.
			n = node->slot_len;
			for (i = 0; i < n; i++) {
				struct maple_enode *leaf = (struct maple_enode *)slots[i];

				if (mark)
					mt_mark_dead(mte_to_node(leaf), mte_node_type(leaf), node, i);
				leaves[i] = mte_to_node(leaf);
			}
			if (free)
				mt_free_bulk(n, leaves);
			offset = n;
			continue;
		}

		if (node == top)
			break;
		offset = node->parent_slot + 1;
		{
			struct maple_enode *up = node->piv_parent;

			if (free)
				mt_free_one(node);
			node = mte_to_node(up);
			type = mte_node_type(up);
		}
	}
	if (free)
		mt_free_one(top);
}

static void mt_free_walk(struct rcu_head *head)
{
	struct maple_node *node = container_of(head, struct maple_node, rcu);

	mt_destroy_walk(mt_mk_node(node, node->type), false, true);
}

// Destroys a subtree no longer reachable from the tree: in RCU mode all of
// it is marked now and freed by one callback after a grace period.
void mte_destroy_walk(struct maple_enode *enode, struct maple_tree *mt)
{
	struct maple_node *node = mte_to_node(enode);

	if (mt_in_rcu(mt)) {
		mt_destroy_walk(enode, true, false);
		call_rcu(&node->rcu, mt_free_walk);
	} else {
		mt_destroy_walk(enode, true, true);
	}
}

void __mt_destroy(struct maple_tree *mt)
{
	void *root = rcu_dereference_protected(mt->ma_root, true);

	rcu_assign_pointer(mt->ma_root, nullptr);
	if (xa_is_node(root))
		mte_destroy_walk(mte_safe_root(root), mt);
	mt->ma_flags = 0;
}

void mtree_destroy(struct maple_tree *mt)
{
	mtree_lock(mt);
	__mt_destroy(mt);
	mtree_unlock(mt);
}

// ---------------------------------------------------------------------------
// Preallocation, retry and bulk loading.

// Reserves nodes for any one store on this tree: a spanning store or a
// rebalance rebuilds at most three nodes per level plus a new root.
int mas_preallocate(struct ma_state *mas, void *entry, gfp_t gfp)
{
	int ret;

	(void)entry;
	if (mas_is_err(mas))
		mas_reset(mas);
	mas->mas_flags &= ~MA_STATE_PREALLOC;
	mas_node_count_gfp(mas, 1 + mas_mt_height(mas) * 3, gfp);
	if (likely(!mas_is_err(mas))) {
		mas->mas_flags |= MA_STATE_PREALLOC;
		return 0;
	}

	mas_set_alloc_req(mas, 0);
	ret = xa_err(mas->node);
	mas_reset(mas);
	mas_destroy(mas);
	mas_reset(mas);
	return ret;
}

// True when the last store failed for lack of nodes and the stock could
// now be filled: the caller repeats the whole store from the root, as the
// tree may have changed while the lock was dropped. Otherwise frees the
// stock and returns false.
bool mas_nomem(struct ma_state *mas, gfp_t gfp)
{
	if (likely(mas->node != MA_ERROR(-ENOMEM))) {
		mas_destroy(mas);
		return false;
	}

	mas->node = MAS_START;
	if (gfpflags_allow_blocking(gfp) && !mt_external_lock(mas->tree)) {
		mtree_unlock(mas->tree);
		mas_alloc_nodes(mas, gfp);
		mtree_lock(mas->tree);
	} else {
		mas_alloc_nodes(mas, gfp);
	}

	// A retry is only worth it once the whole request was met: a
	// partial fill would fail again and again under lasting pressure.
	if (mas_is_err(mas) || !mas_allocated(mas)) {
		mas_set_alloc_req(mas, 0);
		mas_free_stock(mas);
		mas_set_err(mas, -ENOMEM);
		return false;
	}
	mas->node = MAS_START;
	return true;
}

// Prepares a bulk load of about nr_entries entries stored in ascending
// order: everything is allocated up front with one sleeping request and
// the stock is frozen, so the load itself never allocates.
int mas_expected_entries(struct ma_state *mas, unsigned long nr_entries)
{
	unsigned long nonleaf_cap = MAPLE_ARANGE64_SLOTS - 2;
	struct maple_enode *enode = mas->node;
	unsigned long nr_nodes;
	int ret;

	mas->mas_flags |= MA_STATE_BULK;

	// A gap between entries and a trailing NULL, when that fits.
	if (nr_entries <= (ULONG_MAX - 1) / 2)
		nr_entries = nr_entries * 2 + 1;
	if (!mt_is_alloc(mas->tree))
		nonleaf_cap = MAPLE_RANGE64_SLOTS - 2;

	nr_nodes = DIV_ROUND_UP(nr_entries, MAPLE_RANGE64_SLOTS - 2);
	nr_nodes += DIV_ROUND_UP(nr_nodes, nonleaf_cap);
	if (nr_nodes > (unsigned long)INT_MAX / 4) {
		mas->mas_flags &= ~MA_STATE_BULK;
		return -ENOMEM;
	}

	if (mas_is_err(mas))
		mas_reset(mas);
	mas_node_count_gfp(mas, nr_nodes + 3, GFP_KERNEL);
	mas->mas_flags |= MA_STATE_PREALLOC;
	if (!mas_is_err(mas))
		return 0;

	ret = xa_err(mas->node);
	mas->node = enode;
	mas_destroy(mas);
	return ret;
}

// Ends an operation's use of the stock; after a bulk load, first settles a
// final leaf left short by the load's splits.
void mas_destroy(struct ma_state *mas)
{
	if (mas->mas_flags & MA_STATE_REBALANCE) {
		unsigned char end;

		mas->mas_flags &= ~MA_STATE_PREALLOC;
		mas_wr_rewalk(mas);
		if (mas_is_active(mas) && !mte_is_root(mas->node)) {
			end = mas_data_end(mas) + 1;
			if (end < mt_min_slots[mte_node_type(mas->node)] - 1)
				mas_destroy_rebalance(mas, end);
		}
		mas->mas_flags &= ~MA_STATE_REBALANCE;
	}
	mas->mas_flags &= ~(MA_STATE_BULK | MA_STATE_PREALLOC);
	mas_free_stock(mas);
}
