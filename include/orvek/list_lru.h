// Per-node LRU lists of reclaimable objects, walked by shrinkers.
//
// An item is a list head embedded in the object; an item on no list points
// to itself. Each node's lock guards that node's list and both counts.
// Memory cgroups do not exist yet: every object sits on its node's own
// list, and an aware list behaves like a plain one.
#pragma once

#include <orvek/cache.h>
#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

struct mem_cgroup;
struct shrinker;
struct shrink_control;
struct lock_class_key;

// What a walk callback did with its item.
enum lru_status {
	LRU_REMOVED = 0,	// the callback took the item off
	LRU_REMOVED_RETRY = 1,	// taken off; the lock was dropped and re-taken
	LRU_ROTATE = 2,		// move the item to the tail
	LRU_SKIP = 3,		// leave it where it is
	LRU_RETRY = 4,		// not taken off; the lock was dropped and re-taken
};

struct list_lru_one {
	struct list_head list;	// oldest at the head, new items at the tail
	long nr_items;
};

struct list_lru_node {
	spinlock_t lock;
	struct list_lru_one lru;
	long nr_items;		// all items of this node
} ____cacheline_aligned;

struct list_lru {
	struct list_lru_node *node;	// nr_node_ids entries; NULL when not set up
	struct list_head list;
	int shrinker_id;		// -1 when none
	bool memcg_aware;
};

typedef enum lru_status (*list_lru_walk_cb)(struct list_head *item, struct list_lru_one *list, spinlock_t *lock,
					    void *cb_arg);

__BEGIN_DECLS
[[nodiscard]] int __list_lru_init(struct list_lru *lru, bool memcg_aware, struct lock_class_key *key,
				  struct shrinker *shrinker);
void list_lru_destroy(struct list_lru *lru);
bool list_lru_add(struct list_lru *lru, struct list_head *item);
bool list_lru_del(struct list_lru *lru, struct list_head *item);
unsigned long list_lru_count_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg);
unsigned long list_lru_count_node(struct list_lru *lru, int nid);
// Inside a walk callback, with the node lock held.
void list_lru_isolate(struct list_lru_one *list, struct list_head *item);
void list_lru_isolate_move(struct list_lru_one *list, struct list_head *item, struct list_head *head);
unsigned long list_lru_walk_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg, list_lru_walk_cb isolate,
				void *cb_arg, unsigned long *nr_to_walk);
unsigned long list_lru_walk_node(struct list_lru *lru, int nid, list_lru_walk_cb isolate, void *cb_arg,
				 unsigned long *nr_to_walk);
// The node whose memory holds item.
int list_lru_item_nid(const void *item);
__END_DECLS

#define list_lru_init(lru) __list_lru_init((lru), false, nullptr, nullptr)
#define list_lru_init_memcg(lru, shrinker) __list_lru_init((lru), true, nullptr, (shrinker))

__BEGIN_DECLS
unsigned long list_lru_count(struct list_lru *lru);
unsigned long list_lru_shrink_count(struct list_lru *lru, struct shrink_control *sc);
unsigned long list_lru_shrink_walk(struct list_lru *lru, struct shrink_control *sc, list_lru_walk_cb isolate,
				   void *cb_arg);
__END_DECLS
