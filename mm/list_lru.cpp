// Per-node LRU lists of reclaimable objects.
//
// Context: process context; the node locks are taken without disabling
// interrupts, so no interrupt handler adds or deletes items.
#include <orvek/bug.h>
#include <orvek/list_lru.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/nodemask.h>
#include <orvek/shrinker.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>

int list_lru_item_nid(const void *item)
{
	return page_to_nid(virt_to_page(item));
}

int __list_lru_init(struct list_lru *lru, bool memcg_aware, struct lock_class_key *key, struct shrinker *shrinker)
{
	(void)key;
	lru->shrinker_id = shrinker ? shrinker->id : -1;
	lru->node = static_cast<struct list_lru_node *>(kcalloc(nr_node_ids, sizeof(*lru->node), GFP_KERNEL));
	if (!lru->node)
		return -ENOMEM;
	for (unsigned int i = 0; i < nr_node_ids; i++) {
		spin_lock_init(&lru->node[i].lock);
		INIT_LIST_HEAD(&lru->node[i].lru.list);
		lru->node[i].lru.nr_items = 0;
		lru->node[i].nr_items = 0;
	}
	INIT_LIST_HEAD(&lru->list);
	// Without memory cgroups there is nothing to keep per cgroup.
	lru->memcg_aware = memcg_aware;
	return 0;
}

void list_lru_destroy(struct list_lru *lru)
{
	if (!lru->node)
		return;
	kfree(lru->node);
	lru->node = nullptr;
	lru->shrinker_id = -1;
}

bool list_lru_add(struct list_lru *lru, struct list_head *item)
{
	struct list_lru_node *nlru = &lru->node[list_lru_item_nid(item)];
	struct list_lru_one *l = &nlru->lru;

	spin_lock(&nlru->lock);
	if (!list_empty(item)) {
		spin_unlock(&nlru->lock);
		return false;
	}
	list_add_tail(item, &l->list);
	l->nr_items++;
	nlru->nr_items++;
	spin_unlock(&nlru->lock);
	return true;
}

bool list_lru_del(struct list_lru *lru, struct list_head *item)
{
	struct list_lru_node *nlru = &lru->node[list_lru_item_nid(item)];
	struct list_lru_one *l = &nlru->lru;

	spin_lock(&nlru->lock);
	if (list_empty(item)) {
		spin_unlock(&nlru->lock);
		return false;
	}
	list_del_init(item);
	l->nr_items--;
	nlru->nr_items--;
	spin_unlock(&nlru->lock);
	return true;
}

void list_lru_isolate(struct list_lru_one *list, struct list_head *item)
{
	list_del_init(item);
	list->nr_items--;
}

void list_lru_isolate_move(struct list_lru_one *list, struct list_head *item, struct list_head *head)
{
	list_move(item, head);
	list->nr_items--;
}

unsigned long list_lru_count_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg)
{
	(void)memcg;
	long count = READ_ONCE(lru->node[nid].lru.nr_items);

	return count > 0 ? (unsigned long)count : 0;
}

unsigned long list_lru_count_node(struct list_lru *lru, int nid)
{
	long count = READ_ONCE(lru->node[nid].nr_items);

	return count > 0 ? (unsigned long)count : 0;
}

unsigned long list_lru_count(struct list_lru *lru)
{
	unsigned long count = 0;

	for (unsigned int nid = 0; nid < nr_node_ids; nid++)
		count += list_lru_count_node(lru, (int)nid);
	return count;
}

unsigned long list_lru_shrink_count(struct list_lru *lru, struct shrink_control *sc)
{
	return list_lru_count_one(lru, sc->nid, sc->memcg);
}

// The node lock held. The callback may drop it only when it answers one
// of the retry results, and holds it again on return.
static unsigned long __list_lru_walk_one(struct list_lru_node *nlru, list_lru_walk_cb isolate, void *cb_arg,
					 unsigned long *nr_to_walk)
{
	struct list_lru_one *l = &nlru->lru;
	struct list_head *item, *n;
	unsigned long isolated = 0;

restart:
	list_for_each_safe(item, n, &l->list) {
		if (!*nr_to_walk)
			break;
		// Items that keep answering LRU_RETRY still use up the budget.
		--*nr_to_walk;
		enum lru_status ret = isolate(item, l, &nlru->lock, cb_arg);
		switch (ret) {
		case LRU_REMOVED_RETRY:
			isolated++;
			nlru->nr_items--;
			goto restart;
		case LRU_REMOVED:
			isolated++;
			nlru->nr_items--;
			break;
		case LRU_ROTATE:
			list_move_tail(item, &l->list);
			break;
		case LRU_SKIP:
			break;
		case LRU_RETRY:
			goto restart;
		default:
			BUG();
		}
	}
	return isolated;
}

unsigned long list_lru_walk_one(struct list_lru *lru, int nid, struct mem_cgroup *memcg, list_lru_walk_cb isolate,
				void *cb_arg, unsigned long *nr_to_walk)
{
	struct list_lru_node *nlru = &lru->node[nid];
	unsigned long ret;

	(void)memcg;
	spin_lock(&nlru->lock);
	ret = __list_lru_walk_one(nlru, isolate, cb_arg, nr_to_walk);
	spin_unlock(&nlru->lock);
	return ret;
}

unsigned long list_lru_walk_node(struct list_lru *lru, int nid, list_lru_walk_cb isolate, void *cb_arg,
				 unsigned long *nr_to_walk)
{
	// Only the node's own list exists until memory cgroups do.
	return list_lru_walk_one(lru, nid, nullptr, isolate, cb_arg, nr_to_walk);
}

unsigned long list_lru_shrink_walk(struct list_lru *lru, struct shrink_control *sc, list_lru_walk_cb isolate,
				   void *cb_arg)
{
	return list_lru_walk_one(lru, sc->nid, sc->memcg, isolate, cb_arg, &sc->nr_to_scan);
}
