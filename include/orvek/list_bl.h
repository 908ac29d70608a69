// Hash lists whose head pointer carries a bit spinlock in bit 0. Writers
// take the bit; lock-free readers ignore it and follow next under RCU.
#pragma once

#include <orvek/bitops.h>
#include <orvek/compiler.h>
#include <orvek/preempt.h>
#include <orvek/rcupdate.h>
#include <orvek/types.h>

struct hlist_bl_node {
	struct hlist_bl_node *next, **pprev;
};

struct hlist_bl_head {
	struct hlist_bl_node *first;	// bit 0: the bucket lock
};

#define LIST_BL_LOCKMASK 1UL

static inline void INIT_HLIST_BL_HEAD(struct hlist_bl_head *h)
{
	h->first = nullptr;
}
static inline void INIT_HLIST_BL_NODE(struct hlist_bl_node *h)
{
	h->next = nullptr;
	h->pprev = nullptr;
}
static inline bool hlist_bl_unhashed(const struct hlist_bl_node *h)
{
	return !h->pprev;
}
static inline struct hlist_bl_node *hlist_bl_first(struct hlist_bl_head *h)
{
	return (struct hlist_bl_node *)((unsigned long)READ_ONCE(h->first) & ~LIST_BL_LOCKMASK);
}
static inline void hlist_bl_set_first(struct hlist_bl_head *h, struct hlist_bl_node *n)
{
	rcu_assign_pointer(h->first, (struct hlist_bl_node *)((unsigned long)n | LIST_BL_LOCKMASK));
}
static inline void hlist_bl_lock(struct hlist_bl_head *b)
{
	preempt_disable();
	while (test_and_set_bit_lock(0, (unsigned long *)b))
		while (READ_ONCE(*(unsigned long *)b) & 1)
			__builtin_ia32_pause();
}
static inline void hlist_bl_unlock(struct hlist_bl_head *b)
{
	clear_bit_unlock(0, (unsigned long *)b);
	preempt_enable();
}
// Caller holds the bucket lock.
static inline void hlist_bl_add_head_rcu(struct hlist_bl_node *n, struct hlist_bl_head *h)
{
	struct hlist_bl_node *first = hlist_bl_first(h);

	n->next = first;
	if (first)
		first->pprev = &n->next;
	n->pprev = &h->first;
	hlist_bl_set_first(h, n);
}
// Caller holds the bucket lock. The node stays readable for RCU walkers.
static inline void __hlist_bl_del(struct hlist_bl_node *n)
{
	struct hlist_bl_node *next = n->next;
	struct hlist_bl_node **pprev = n->pprev;

	// pprev may point at the head, whose lock bit must survive.
	WRITE_ONCE(*pprev, (struct hlist_bl_node *)((unsigned long)next |
						     ((unsigned long)*pprev & LIST_BL_LOCKMASK)));
	if (next)
		next->pprev = pprev;
}
static inline void hlist_bl_del_init_rcu(struct hlist_bl_node *n)
{
	if (!hlist_bl_unhashed(n)) {
		__hlist_bl_del(n);
		WRITE_ONCE(n->pprev, nullptr);
	}
}

#define hlist_bl_for_each_entry_rcu(tpos, pos, head, member)                         \
	for (pos = hlist_bl_first(head);                                             \
	     pos && ({ tpos = container_of(pos, __typeof__(*tpos), member); 1; });   \
	     pos = rcu_dereference(pos->next))
