// Shrinker registration and the slab-shrinking loop.
//
// Context: process context. Reclaim takes shrinker_rwsem for reading only
// by try-lock and gives way as soon as a writer queues; registration and
// unregistration take it for writing, so an unregistered shrinker has no
// call running. Memory cgroups do not exist yet: every shrinker is global
// and its deferred work is kept in its own nr_deferred.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/list.h>
#include <orvek/kernel.h>
#include <orvek/nodemask.h>
#include <orvek/rwsem.h>
#include <orvek/sched.h>
#include <orvek/shrinker.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/vmstat.h>

static constinit LIST_HEAD(shrinker_list); // shrinker_rwsem
static DECLARE_RWSEM(shrinker_rwsem);

int prealloc_shrinker(struct shrinker *shrinker, const char *fmt, ...)
{
	unsigned int size = 1;

	(void)fmt;
	// Without memory cgroups a per-cgroup shrinker is a global one.
	shrinker->flags &= ~SHR_F_PER_CGROUP;
	shrinker->id = -1;
	if (shrinker->flags & SHR_F_PER_NODE)
		size = nr_node_ids;
	shrinker->nr_deferred = static_cast<atomic_long_t *>(kcalloc(size, sizeof(atomic_long_t), GFP_KERNEL));
	if (!shrinker->nr_deferred)
		return -ENOMEM;
	return 0;
}

void free_prealloced_shrinker(struct shrinker *shrinker)
{
	kfree(shrinker->nr_deferred);
	shrinker->nr_deferred = nullptr;
}

void register_shrinker_prepared(struct shrinker *shrinker)
{
	down_write(&shrinker_rwsem);
	list_add_tail(&shrinker->list, &shrinker_list);
	shrinker->flags |= SHR_F_REGISTERED;
	up_write(&shrinker_rwsem);
}

int register_shrinker(struct shrinker *shrinker, const char *fmt, ...)
{
	int err = prealloc_shrinker(shrinker, "%s", fmt);

	if (err)
		return err;
	register_shrinker_prepared(shrinker);
	return 0;
}

void unregister_shrinker(struct shrinker *shrinker)
{
	if (!(READ_ONCE(shrinker->flags) & SHR_F_REGISTERED))
		return;
	down_write(&shrinker_rwsem);
	list_del(&shrinker->list);
	shrinker->flags &= ~SHR_F_REGISTERED;
	up_write(&shrinker_rwsem);
	kfree(shrinker->nr_deferred);
	shrinker->nr_deferred = nullptr;
}

void synchronize_shrinkers(void)
{
	down_write(&shrinker_rwsem);
	up_write(&shrinker_rwsem);
}

unsigned long do_shrink_slab(struct shrink_control *shrinkctl, struct shrinker *shrinker, int priority)
{
	unsigned long freed = 0, scanned = 0;
	long batch_size = shrinker->batch ? shrinker->batch : SHRINK_DEFAULT_BATCH;
	int nid = (shrinker->flags & SHR_F_PER_NODE) ? shrinkctl->nid : 0;
	unsigned long freeable, delta, total_scan;
	long deferred, next_deferred;

	freeable = shrinker->count_objects(shrinker, shrinkctl);
	if (freeable == 0 || freeable == SHRINK_RESULT_EMPTY)
		return freeable;

	deferred = atomic_long_xchg(&shrinker->nr_deferred[nid], 0);
	if (shrinker->seeks) {
		delta = ((u64)(freeable >> priority) * 4) / (unsigned int)shrinker->seeks;
	} else {
		delta = freeable / 2;
	}
	total_scan = min_t(unsigned long, ((unsigned long)deferred >> priority) + delta, freeable * 2);

	// A cache smaller than one batch is still emptied when asked for all.
	while (total_scan >= (unsigned long)batch_size || total_scan >= freeable) {
		unsigned long ret;
		unsigned long nr_to_scan = min_t(unsigned long, (unsigned long)batch_size, total_scan);

		shrinkctl->nr_to_scan = nr_to_scan;
		shrinkctl->nr_scanned = nr_to_scan;
		ret = shrinker->scan_objects(shrinker, shrinkctl);
		if (ret == SHRINK_RESULT_STOP)
			break;
		freed += ret;
		count_vm_events(SLABS_SCANNED, (long)shrinkctl->nr_scanned);
		total_scan -= shrinkctl->nr_scanned;
		scanned += shrinkctl->nr_scanned;
		cond_resched();
	}

	next_deferred = deferred + (long)delta - (long)scanned;
	if (next_deferred < 0)
		next_deferred = 0;
	next_deferred = min_t(long, next_deferred, (long)(freeable * 2));
	atomic_long_add(next_deferred, &shrinker->nr_deferred[nid]);
	return freed;
}

unsigned long shrink_slab(gfp_t gfp_mask, int nid, struct mem_cgroup *memcg, int priority)
{
	unsigned long freed = 0;
	struct shrinker *shrinker;

	if (!down_read_trylock(&shrinker_rwsem))
		goto out;
	list_for_each_entry(shrinker, &shrinker_list, list) {
		struct shrink_control sc = {
			.gfp_mask = gfp_mask,
			.nid = nid,
			.nr_to_scan = 0,
			.nr_scanned = 0,
			.memcg = memcg,
		};
		unsigned long ret = do_shrink_slab(&sc, shrinker, priority);

		if (ret == SHRINK_RESULT_EMPTY)
			ret = 0;
		freed += ret;
		// A registration waits: give way, and never report nothing
		// after stopping early.
		if (rwsem_is_contended(&shrinker_rwsem)) {
			freed = freed ? freed : 1;
			break;
		}
	}
	up_read(&shrinker_rwsem);
out:
	cond_resched();
	return freed;
}

void drop_slab(void)
{
	int nid;

	for_each_online_node(nid) {
		unsigned long freed;
		int shift = 0;

		do {
			if (fatal_signal_pending(current))
				return;
			freed = shrink_slab(GFP_KERNEL, nid, nullptr, 0);
		} while ((freed >> shift++) > 1);
	}
}
