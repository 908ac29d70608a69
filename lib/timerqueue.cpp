// Timer queue insertion and removal over a cached red-black tree.
#include <orvek/bug.h>
#include <orvek/rbtree.h>
#include <orvek/timerqueue.h>

extern "C" {

bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node)
{
	struct rb_node **p = &head->rb_root.rb_root.rb_node;
	struct rb_node *parent = nullptr;
	bool leftmost = true;

	// Linking a queued node a second time would cut its subtree off the
	// tree: the misuse is reported and the queue left as it is.
	if (WARN_ON_ONCE(!RB_EMPTY_NODE(&node->node)))
		return false;

	while (*p) {
		parent = *p;
		if (node->expires < rb_entry(parent, struct timerqueue_node, node)->expires) {
			p = &parent->rb_left;
		} else {
			p = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&node->node, parent, p);
	rb_insert_color_cached(&node->node, &head->rb_root, leftmost);
	return leftmost;
}

bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node)
{
	// A node in no queue has nothing to unlink; erasing it would rewrite
	// whatever its stale links point at.
	if (WARN_ON_ONCE(RB_EMPTY_NODE(&node->node)))
		return !RB_EMPTY_ROOT(&head->rb_root.rb_root);

	rb_erase_cached(&node->node, &head->rb_root);
	RB_CLEAR_NODE(&node->node);
	return !RB_EMPTY_ROOT(&head->rb_root.rb_root);
}

struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node)
{
	if (!node)
		return nullptr;
	struct rb_node *next = rb_next(&node->node);
	return next ? rb_entry(next, struct timerqueue_node, node) : nullptr;
}

} // extern "C"
