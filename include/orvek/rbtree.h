// Intrusive red-black trees. Callers embed a struct rb_node in their
// objects, do the key-ordered descent and link the new node themselves
// (rb_link_node), then call rb_insert_color to rebalance; rb_erase unlinks
// and rebalances. The trees take no locks: callers serialise writers.
// Lockless readers under RCU may walk a tree whose writers use the _rcu
// link and replace forms; such readers can miss nodes during a rotation
// and must be able to retry.
//
// The cached form (struct rb_root_cached) also keeps the leftmost node, so
// that the smallest key is found in O(1).
#pragma once

#include <orvek/compiler.h>
#include <orvek/container_of.h>
#include <orvek/types.h>

// __rb_parent_color: the parent's address with the colour in bit 0 (0 red,
// 1 black); a node whose word holds its own address is not in any tree.
struct rb_node {
	unsigned long __rb_parent_color;
	struct rb_node *rb_right;
	struct rb_node *rb_left;
} __attribute__((aligned(sizeof(long))));

struct rb_root {
	struct rb_node *rb_node;
};

struct rb_root_cached {
	struct rb_root rb_root;
	struct rb_node *rb_leftmost;
};

#define RB_ROOT {nullptr}
#define RB_ROOT_CACHED {{nullptr}, nullptr}

#define rb_parent(r) ((struct rb_node *)((r)->__rb_parent_color & ~3UL))
#define rb_entry(ptr, type, member) container_of(ptr, type, member)
#define rb_entry_safe(ptr, type, member)                                        \
	({                                                                      \
		__typeof__(ptr) ____ptr = (ptr);                                \
		____ptr ? rb_entry(____ptr, type, member) : (type *)nullptr;    \
	})

#define RB_EMPTY_ROOT(root) (READ_ONCE((root)->rb_node) == nullptr)
#define RB_EMPTY_NODE(node) ((node)->__rb_parent_color == (unsigned long)(node))
#define RB_CLEAR_NODE(node) ((node)->__rb_parent_color = (unsigned long)(node))

__BEGIN_DECLS
void rb_insert_color(struct rb_node *node, struct rb_root *root);
void rb_erase(struct rb_node *node, struct rb_root *root);

struct rb_node *rb_next(const struct rb_node *node);
struct rb_node *rb_prev(const struct rb_node *node);
struct rb_node *rb_first(const struct rb_root *root);
struct rb_node *rb_last(const struct rb_root *root);

// Children before their parent, so that every node may be freed while
// walking.
struct rb_node *rb_first_postorder(const struct rb_root *root);
struct rb_node *rb_next_postorder(const struct rb_node *node);

// new must sort where victim did; no rebalancing is done.
void rb_replace_node(struct rb_node *victim, struct rb_node *new_, struct rb_root *root);
void rb_replace_node_rcu(struct rb_node *victim, struct rb_node *new_, struct rb_root *root);
__END_DECLS

// Links node as a red leaf at *rb_link under parent.
static inline void rb_link_node(struct rb_node *node, struct rb_node *parent, struct rb_node **rb_link)
{
	node->__rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = nullptr;
	*rb_link = node;
}

// The same, publishing the node with a release store for RCU readers.
static inline void rb_link_node_rcu(struct rb_node *node, struct rb_node *parent, struct rb_node **rb_link)
{
	node->__rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = nullptr;
	__atomic_store_n(rb_link, node, __ATOMIC_RELEASE);
}

#define rb_first_cached(root) (root)->rb_leftmost

static inline void rb_insert_color_cached(struct rb_node *node, struct rb_root_cached *root, bool leftmost)
{
	if (leftmost)
		root->rb_leftmost = node;
	rb_insert_color(node, &root->rb_root);
}

// Returns the node that became leftmost by this erase, or NULL.
static inline struct rb_node *rb_erase_cached(struct rb_node *node, struct rb_root_cached *root)
{
	struct rb_node *leftmost = nullptr;

	if (root->rb_leftmost == node)
		leftmost = root->rb_leftmost = rb_next(node);
	rb_erase(node, &root->rb_root);
	return leftmost;
}

static inline void rb_replace_node_cached(struct rb_node *victim, struct rb_node *new_, struct rb_root_cached *root)
{
	if (root->rb_leftmost == victim)
		root->rb_leftmost = new_;
	rb_replace_node(victim, new_, &root->rb_root);
}

// Post-order walk over the containing objects (field names their
// rb_node); pos may be freed in the body.
#define rbtree_postorder_for_each_entry_safe(pos, n, root, field)                                 \
	for (pos = rb_entry_safe(rb_first_postorder(root), __typeof__(*pos), field);              \
	     pos && ({                                                                            \
		     n = rb_entry_safe(rb_next_postorder(&pos->field), __typeof__(*pos), field);  \
		     1;                                                                           \
	     });                                                                                  \
	     pos = n)
