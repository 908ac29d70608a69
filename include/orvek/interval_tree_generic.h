// Generator of interval trees over any structure: an augmented red-black
// tree keyed by interval start, each node keeping the largest interval end
// of its subtree, so that a search skips every subtree whose intervals all
// end before the query starts. Intervals are closed: [start, last].
//
// INTERVAL_TREE_DEFINE(ITSTRUCT, ITRB, ITTYPE, ITSUBTREE, ITSTART, ITLAST,
//                      ITSTATIC, ITPREFIX) defines, with linkage ITSTATIC,
//   ITPREFIX_insert(node, root), ITPREFIX_remove(node, root),
//   ITPREFIX_iter_first(root, start, last), ITPREFIX_iter_next(node, start,
//   last) and the rotate callback ITPREFIX_augment_rotate,
// for ITSTRUCT whose rb_node is ITRB and whose subtree maximum is the
// ITTYPE field ITSUBTREE; ITSTART(node) and ITLAST(node) give the bounds.
// A start equal to an existing one goes to its right, so equal starts stay
// in insertion order. Callers serialise writers.
#pragma once

#include <orvek/rbtree_augmented.h>

#define INTERVAL_TREE_DEFINE(ITSTRUCT, ITRB, ITTYPE, ITSUBTREE, ITSTART, ITLAST, ITSTATIC, ITPREFIX)           \
                                                                                                              \
	RB_DECLARE_CALLBACKS_MAX(ITSTATIC, ITPREFIX##_augment, ITSTRUCT, ITRB, ITTYPE, ITSUBTREE, ITLAST)      \
                                                                                                              \
	ITSTATIC void ITPREFIX##_insert(ITSTRUCT *node, struct rb_root_cached *root)                           \
	{                                                                                                     \
		struct rb_node **link = &root->rb_root.rb_node, *rb_parent = nullptr;                        \
		ITTYPE start = ITSTART(node), last = ITLAST(node);                                            \
		ITSTRUCT *parent;                                                                             \
		bool leftmost = true;                                                                         \
                                                                                                              \
		while (*link) {                                                                               \
			rb_parent = *link;                                                                    \
			parent = rb_entry(rb_parent, ITSTRUCT, ITRB);                                         \
			if (parent->ITSUBTREE < last)                                                         \
				parent->ITSUBTREE = last;                                                     \
			if (start < ITSTART(parent)) {                                                        \
				link = &parent->ITRB.rb_left;                                                 \
			} else {                                                                              \
				link = &parent->ITRB.rb_right;                                                \
				leftmost = false;                                                             \
			}                                                                                     \
		}                                                                                             \
		node->ITSUBTREE = last;                                                                       \
		rb_link_node(&node->ITRB, rb_parent, link);                                                   \
		rb_insert_augmented_cached(&node->ITRB, root, leftmost, &ITPREFIX##_augment);                 \
	}                                                                                                     \
                                                                                                              \
	ITSTATIC void ITPREFIX##_remove(ITSTRUCT *node, struct rb_root_cached *root)                           \
	{                                                                                                     \
		rb_erase_augmented_cached(&node->ITRB, root, &ITPREFIX##_augment);                            \
	}                                                                                                     \
                                                                                                              \
	/* The leftmost interval of node's subtree that overlaps [start, last];                             \
	 * node's subtree maximum is known to reach start. */                                                 \
	static ITSTRUCT *ITPREFIX##_subtree_search(ITSTRUCT *node, ITTYPE start, ITTYPE last)                 \
	{                                                                                                     \
		for (;;) {                                                                                    \
			if (node->ITRB.rb_left) {                                                             \
				ITSTRUCT *left = rb_entry(node->ITRB.rb_left, ITSTRUCT, ITRB);                \
				if (start <= left->ITSUBTREE) {                                               \
					node = left;                                                          \
					continue;                                                             \
				}                                                                             \
			}                                                                                     \
			if (ITSTART(node) <= last) {                                                          \
				if (start <= ITLAST(node))                                                    \
					return node;                                                          \
				if (node->ITRB.rb_right) {                                                    \
					node = rb_entry(node->ITRB.rb_right, ITSTRUCT, ITRB);                 \
					if (start <= node->ITSUBTREE)                                         \
						continue;                                                     \
				}                                                                             \
			}                                                                                     \
			return nullptr;                                                                       \
		}                                                                                             \
	}                                                                                                     \
                                                                                                              \
	ITSTATIC ITSTRUCT *ITPREFIX##_iter_first(struct rb_root_cached *root, ITTYPE start, ITTYPE last)      \
	{                                                                                                     \
		ITSTRUCT *node, *leftmost;                                                                    \
                                                                                                              \
		if (!root->rb_root.rb_node)                                                                   \
			return nullptr;                                                                       \
		node = rb_entry(root->rb_root.rb_node, ITSTRUCT, ITRB);                                       \
		if (node->ITSUBTREE < start)                                                                  \
			return nullptr;                                                                       \
		leftmost = rb_entry(root->rb_leftmost, ITSTRUCT, ITRB);                                       \
		if (ITSTART(leftmost) > last)                                                                 \
			return nullptr;                                                                       \
		return ITPREFIX##_subtree_search(node, start, last);                                          \
	}                                                                                                     \
                                                                                                              \
	ITSTATIC ITSTRUCT *ITPREFIX##_iter_next(ITSTRUCT *node, ITTYPE start, ITTYPE last)                    \
	{                                                                                                     \
		struct rb_node *rb = node->ITRB.rb_right, *prev;                                              \
                                                                                                              \
		for (;;) {                                                                                    \
			if (rb) {                                                                             \
				ITSTRUCT *right = rb_entry(rb, ITSTRUCT, ITRB);                               \
				if (start <= right->ITSUBTREE)                                                \
					return ITPREFIX##_subtree_search(right, start, last);                 \
			}                                                                                     \
			/* Up to the first ancestor reached from its left child. */                           \
			do {                                                                                  \
				rb = rb_parent(&node->ITRB);                                                  \
				if (!rb)                                                                      \
					return nullptr;                                                       \
				prev = &node->ITRB;                                                           \
				node = rb_entry(rb, ITSTRUCT, ITRB);                                          \
				rb = node->ITRB.rb_right;                                                     \
			} while (prev == rb);                                                                 \
			if (last < ITSTART(node))                                                             \
				return nullptr;                                                               \
			if (start <= ITLAST(node))                                                            \
				return node;                                                                  \
		}                                                                                             \
	}
