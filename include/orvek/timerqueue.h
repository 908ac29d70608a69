// Timer queues: red-black trees of expiry times that cache their earliest
// node. Equal expiry times keep insertion order. Callers serialise all
// operations with their own lock.
#pragma once

#include <orvek/compiler.h>
#include <orvek/ktime.h>
#include <orvek/rbtree.h>
#include <orvek/types.h>

struct timerqueue_node {
	struct rb_node node;
	ktime_t expires;
};

struct timerqueue_head {
	struct rb_root_cached rb_root;
};

__BEGIN_DECLS
// True when node became the earliest.
bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node);
// Marks node not queued; true when the queue still holds nodes.
bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node);
struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node);
__END_DECLS

// The earliest node, or NULL.
static inline struct timerqueue_node *timerqueue_getnext(struct timerqueue_head *head)
{
	struct rb_node *leftmost = rb_first_cached(&head->rb_root);

	return leftmost ? rb_entry(leftmost, struct timerqueue_node, node) : nullptr;
}

static inline void timerqueue_init(struct timerqueue_node *node)
{
	RB_CLEAR_NODE(&node->node);
}

static inline bool timerqueue_node_queued(struct timerqueue_node *node)
{
	return !RB_EMPTY_NODE(&node->node);
}

static inline void timerqueue_init_head(struct timerqueue_head *head)
{
	head->rb_root = RB_ROOT_CACHED;
}
