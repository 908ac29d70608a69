// Lock-less singly-linked lists, newest first and NULL-terminated. Any
// number of producers may add concurrently, in any context, without a
// lock; a consumer takes the whole list at once with llist_del_all, or the
// newest entry with llist_del_first, whose callers must serialise among
// themselves (adders need no serialisation).
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/container_of.h>

struct llist_head {
	struct llist_node *first;
};

struct llist_node {
	struct llist_node *next;
};

#define LLIST_HEAD_INIT(name) {nullptr}
#define LLIST_HEAD(name) struct llist_head name = LLIST_HEAD_INIT(name)

__BEGIN_DECLS
// Prepends the chain new_first .. new_last (already linked); true when the
// list was empty before.
bool llist_add_batch(struct llist_node *new_first, struct llist_node *new_last, struct llist_head *head);
struct llist_node *llist_del_first(struct llist_head *head);
// Reverses a detached chain in place; returns its new first node.
struct llist_node *llist_reverse_order(struct llist_node *head);
__END_DECLS

static inline void init_llist_head(struct llist_head *list)
{
	list->first = nullptr;
}

// A node that points to itself is on no list.
static inline void init_llist_node(struct llist_node *node)
{
	node->next = node;
}

static inline bool llist_on_list(const struct llist_node *node)
{
	return node->next != node;
}

#define llist_entry(ptr, type, member) container_of(ptr, type, member)

#define member_address_is_nonnull(ptr, member) ((uintptr_t)(ptr) + offsetof(__typeof__(*(ptr)), member) != 0)

#define llist_for_each(pos, node) for ((pos) = (node); pos; (pos) = (pos)->next)

#define llist_for_each_safe(pos, n, node) for ((pos) = (node); (pos) && ((n) = (pos)->next, true); (pos) = (n))

#define llist_for_each_entry(pos, node, member)                                   \
	for ((pos) = llist_entry((node), __typeof__(*(pos)), member);             \
	     member_address_is_nonnull(pos, member);                              \
	     (pos) = llist_entry((pos)->member.next, __typeof__(*(pos)), member))

// pos may be freed in the body.
#define llist_for_each_entry_safe(pos, n, node, member)                                  \
	for (pos = llist_entry((node), __typeof__(*pos), member);                        \
	     member_address_is_nonnull(pos, member) &&                                   \
	     (n = llist_entry(pos->member.next, __typeof__(*n), member), true);          \
	     pos = n)

static inline bool llist_empty(const struct llist_head *head)
{
	return READ_ONCE(head->first) == nullptr;
}

static inline struct llist_node *llist_next(struct llist_node *node)
{
	return node->next;
}

static inline bool llist_add(struct llist_node *new_, struct llist_head *head)
{
	return llist_add_batch(new_, new_, head);
}

// Takes the whole list, newest first.
static inline struct llist_node *llist_del_all(struct llist_head *head)
{
	return xchg(&head->first, (struct llist_node *)nullptr);
}
