// The interval tree of unsigned long closed intervals [start, last] over
// a cached red-black root. Callers serialise writers; searches return
// overlapping intervals in ascending order of start.
#pragma once

#include <orvek/compiler.h>
#include <orvek/rbtree.h>

struct interval_tree_node {
	struct rb_node rb;
	unsigned long start;
	unsigned long last;
	unsigned long __subtree_last; // largest last in this node's subtree
};

__BEGIN_DECLS
void interval_tree_insert(struct interval_tree_node *node, struct rb_root_cached *root);
void interval_tree_remove(struct interval_tree_node *node, struct rb_root_cached *root);
struct interval_tree_node *interval_tree_iter_first(struct rb_root_cached *root, unsigned long start,
						    unsigned long last);
struct interval_tree_node *interval_tree_iter_next(struct interval_tree_node *node, unsigned long start,
						   unsigned long last);
void interval_tree_augment_rotate(struct rb_node *rb_old, struct rb_node *rb_new);
__END_DECLS
