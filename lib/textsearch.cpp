/*
 * Registry of search algorithms.  Writers hold ts_mod_lock; lookups walk
 * the list under RCU and pin the algorithm through its module reference,
 * so an algorithm stays loaded while any configuration prepared from it
 * exists.  An unregistering module waits for a grace period before its
 * ts_ops goes away.
 */
#include <orvek/textsearch.h>
#include <orvek/errno.h>
#include <orvek/err.h>
#include <orvek/rcupdate.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>

static LIST_HEAD(ts_ops);
static DEFINE_SPINLOCK(ts_mod_lock);

static void ts_list_add_tail_rcu(struct list_head *entry, struct list_head *head)
{
	struct list_head *prev = head->prev;

	entry->next = head;
	entry->prev = prev;
	/* Publish the fully initialised entry to readers walking ->next. */
	rcu_assign_pointer(prev->next, entry);
	head->prev = entry;
}

static void ts_list_del_rcu(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	WRITE_ONCE(entry->prev->next, entry->next);
	/* entry->next stays valid for readers already standing on entry. */
	entry->prev = nullptr;
}

/* Caller holds rcu_read_lock; returns the algorithm with its module pinned. */
static struct ts_ops *lookup_ts_algo(const char *name)
{
	struct list_head *pos;

	for (pos = rcu_dereference(ts_ops.next); pos != &ts_ops; pos = rcu_dereference(pos->next)) {
		struct ts_ops *o = container_of(pos, struct ts_ops, list);

		if (!strcmp(name, o->name))
			return try_module_get(o->owner) ? o : nullptr;
	}
	return nullptr;
}

int textsearch_register(struct ts_ops *ops)
{
	struct list_head *pos;

	if (!ops->name || !ops->find || !ops->init || !ops->get_pattern || !ops->get_pattern_len)
		return -EINVAL;

	spin_lock_guard guard(&ts_mod_lock);
	for (pos = ts_ops.next; pos != &ts_ops; pos = pos->next)
		if (!strcmp(ops->name, container_of(pos, struct ts_ops, list)->name))
			return -EEXIST;
	ts_list_add_tail_rcu(&ops->list, &ts_ops);
	return 0;
}

int textsearch_unregister(struct ts_ops *ops)
{
	struct list_head *pos;

	spin_lock_guard guard(&ts_mod_lock);
	for (pos = ts_ops.next; pos != &ts_ops; pos = pos->next) {
		if (pos == &ops->list) {
			ts_list_del_rcu(&ops->list);
			return 0;
		}
	}
	return -ENOENT;
}

static unsigned int get_linear_data(unsigned int consumed, const u8 **dst,
				    struct ts_config *, struct ts_state *state)
{
	struct ts_linear_state *st = reinterpret_cast<struct ts_linear_state *>(state->cb);

	if (consumed < st->len) {
		*dst = static_cast<const u8 *>(st->data) + consumed;
		return st->len - consumed;
	}
	return 0;
}

static_assert(sizeof(struct ts_linear_state) <= sizeof(((struct ts_state *)nullptr)->cb));

unsigned int textsearch_find_continuous(struct ts_config *conf, struct ts_state *state,
					const void *data, unsigned int len)
{
	struct ts_linear_state *st = reinterpret_cast<struct ts_linear_state *>(state->cb);
	unsigned int ret;

	conf->get_next_block = get_linear_data;
	st->data = data;
	st->len = len;
	state->offset = 0;
	ret = conf->ops->find(conf, state);
	if (conf->finish)
		conf->finish(conf, state);
	return ret;
}

struct ts_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len,
				     gfp_t gfp, int flags)
{
	struct ts_ops *ops;
	struct ts_config *conf;

	if (len == 0)
		return static_cast<struct ts_config *>(ERR_PTR(-EINVAL));

	{
		rcu_read_guard rcu;
		ops = lookup_ts_algo(algo);
	}
	if (!ops && (flags & TS_AUTOLOAD)) {
		/* request_module returns once the load attempt has finished. */
		request_module("ts_%s", algo);
		rcu_read_guard rcu;
		ops = lookup_ts_algo(algo);
	}
	if (!ops)
		return static_cast<struct ts_config *>(ERR_PTR(-ENOENT));

	conf = ops->init(pattern, len, gfp, flags);
	if (IS_ERR(conf)) {
		module_put(ops->owner);
		return conf;
	}
	conf->ops = ops;
	return conf;
}

void textsearch_destroy(struct ts_config *conf)
{
	if (conf->ops) {
		if (conf->ops->destroy)
			conf->ops->destroy(conf);
		module_put(conf->ops->owner);
	}
	kfree(conf);
}
