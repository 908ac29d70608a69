// ZARO statistics as text: the per-cache attribute files of
// /sys/kernel/slab, the lines of /proc/slabinfo and the unreclaimable-slab
// report. The kset, kernel objects, proc and debugfs plumbing come with
// those file systems; these functions fill and parse page-sized buffers.
//
// Counting reads per-CPU pointers without locks (a snapshot) and node
// lists under their list_lock.
#include <orvek/cpumask.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>
#include <orvek/printk.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

#include "slab.h"
#include "zaro_sysfs.h"

#define SL_ALL (1U << 0)
#define SL_PARTIAL (1U << 1)
#define SL_CPU (1U << 2)
#define SL_OBJECTS (1U << 3)
#define SL_TOTAL (1U << 4)

static unsigned long count_partial(struct kmem_cache_node *n, int (*get_count)(struct slab *))
{
	unsigned long flags, x = 0;
	struct slab *slab;

	spin_lock_irqsave(&n->list_lock, flags);
	list_for_each_entry(slab, &n->partial, slab_list) x += (unsigned long)get_count(slab);
	spin_unlock_irqrestore(&n->list_lock, flags);
	return x;
}

static int count_free(struct slab *slab)
{
	return slab->objects - slab->inuse;
}
static int count_inuse(struct slab *slab)
{
	return slab->inuse;
}
static int count_total(struct slab *slab)
{
	return slab->objects;
}

static ssize_t show_slab_objects(struct kmem_cache *s, char *buf, unsigned long flags)
{
	unsigned long total = 0;
	unsigned long *nodes;
	int node, len;
	unsigned int cpu;
	struct kmem_cache_node *n;

	nodes = (unsigned long *)kcalloc(slab_nr_node_ids, sizeof(unsigned long), GFP_KERNEL);
	if (!nodes)
		return -ENOMEM;
	if (flags & SL_CPU) {
		for_each_possible_cpu(cpu)
		{
			struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);
			struct slab *slab = READ_ONCE(c->slab);
			unsigned long x;

			if (slab) {
				node = slab_nid(slab);
				if (flags & SL_TOTAL)
					x = slab->objects;
				else if (flags & SL_OBJECTS)
					x = slab->inuse;
				else
					x = 1;
				total += x;
				nodes[node] += x;
			}
			slab = READ_ONCE(c->partial);
			if (slab) {
				node = slab_nid(slab);
				x = (unsigned long)slab->slabs;
				total += x;
				nodes[node] += x;
			}
		}
	}

	if (flags & SL_ALL) {
		for_each_kmem_cache_node(s, node, n)
		{
			unsigned long x;

			if (flags & SL_TOTAL)
				x = (unsigned long)atomic_long_read(&n->total_objects);
			else if (flags & SL_OBJECTS)
				x = (unsigned long)atomic_long_read(&n->total_objects) - count_partial(n, count_free);
			else
				x = (unsigned long)atomic_long_read(&n->nr_slabs);
			total += x;
			nodes[node] += x;
		}
	} else if (flags & SL_PARTIAL) {
		for_each_kmem_cache_node(s, node, n)
		{
			unsigned long x;

			if (flags & SL_TOTAL)
				x = count_partial(n, count_total);
			else if (flags & SL_OBJECTS)
				x = count_partial(n, count_inuse);
			else
				x = n->nr_partial;
			total += x;
			nodes[node] += x;
		}
	}

	len = scnprintf(buf, PAGE_SIZE, "%lu", total);
	for (node = 0; node < (int)slab_nr_node_ids; node++) {
		if (nodes[node])
			len += scnprintf(buf + len, PAGE_SIZE - (size_t)len, " N%d=%lu", node, nodes[node]);
	}
	len += scnprintf(buf + len, PAGE_SIZE - (size_t)len, "\n");
	kfree(nodes);
	return len;
}

#define SHOW_UINT(name, expr)                                         \
	static ssize_t name##_show(struct kmem_cache *s, char *buf) \
	{                                                             \
		return scnprintf(buf, PAGE_SIZE, "%u\n", (expr));     \
	}
#define SHOW_FLAG(name, flag)                                         \
	static ssize_t name##_show(struct kmem_cache *s, char *buf) \
	{                                                             \
		return scnprintf(buf, PAGE_SIZE, "%d\n", !!(s->flags & (flag))); \
	}
#define SHOW_OBJECTS(name, sel)                                       \
	static ssize_t name##_show(struct kmem_cache *s, char *buf) \
	{                                                             \
		return show_slab_objects(s, buf, (sel));              \
	}

SHOW_UINT(slab_size, s->size)
SHOW_UINT(object_size, s->object_size)
SHOW_UINT(objs_per_slab, oo_objects(s->oo))
SHOW_UINT(order, oo_order(s->oo))
SHOW_UINT(cpu_partial, s->cpu_partial)
SHOW_UINT(align, s->align)
SHOW_UINT(usersize, s->usersize)
SHOW_UINT(remote_node_defrag_ratio, s->remote_node_defrag_ratio / 10)
SHOW_FLAG(hwcache_align, SLAB_HWCACHE_ALIGN)
SHOW_FLAG(reclaim_account, SLAB_RECLAIM_ACCOUNT)
SHOW_FLAG(destroy_by_rcu, SLAB_DESTROY_BY_RCU)
SHOW_FLAG(sanity_checks, SLAB_SANITY_CHECKS)
SHOW_FLAG(trace, SLAB_TRACE)
SHOW_FLAG(red_zone, SLAB_RED_ZONE)
SHOW_FLAG(poison, SLAB_POISON)
SHOW_FLAG(store_user, SLAB_STORE_USER)
SHOW_FLAG(cache_dma, SLAB_CACHE_DMA)
SHOW_OBJECTS(objects, SL_ALL | SL_OBJECTS)
SHOW_OBJECTS(objects_partial, SL_PARTIAL | SL_OBJECTS)
SHOW_OBJECTS(partial, SL_PARTIAL)
SHOW_OBJECTS(cpu_slabs, SL_CPU)
SHOW_OBJECTS(total_objects, SL_ALL | SL_TOTAL)
SHOW_OBJECTS(slabs, SL_ALL)

static ssize_t min_partial_show(struct kmem_cache *s, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%lu\n", s->min_partial);
}

static ssize_t min_partial_store(struct kmem_cache *s, const char *buf, size_t length)
{
	unsigned long min;
	int err = kstrtoul(buf, 10, &min);

	if (err)
		return err;
	s->min_partial = min;
	return (ssize_t)length;
}

static ssize_t cpu_partial_store(struct kmem_cache *s, const char *buf, size_t length)
{
	unsigned int objects;
	int err = kstrtouint(buf, 10, &objects);

	if (err)
		return err;
	if (objects && !kmem_cache_has_cpu_partial(s))
		return -EINVAL;
	s->cpu_partial = objects;
	s->cpu_partial_slabs = DIV_ROUND_UP(objects * 2, oo_objects(s->oo));
	flush_all_cpus_locked(s);
	return (ssize_t)length;
}

static ssize_t remote_node_defrag_ratio_store(struct kmem_cache *s, const char *buf, size_t length)
{
	unsigned int ratio;
	int err = kstrtouint(buf, 10, &ratio);

	if (err)
		return err;
	if (ratio > 100)
		return -ERANGE;
	s->remote_node_defrag_ratio = ratio * 10;
	return (ssize_t)length;
}

static ssize_t ctor_show(struct kmem_cache *s, char *buf)
{
	if (!s->ctor)
		return 0;
	return scnprintf(buf, PAGE_SIZE, "%pS\n", (void *)s->ctor);
}

static ssize_t aliases_show(struct kmem_cache *s, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%d\n", s->refcount < 0 ? 0 : s->refcount - 1);
}

static ssize_t empty_show(struct kmem_cache *s, char *buf)
{
	(void)s;
	(void)buf;
	return 0;
}
#define shrink_show empty_show
#define validate_show empty_show

static ssize_t shrink_store(struct kmem_cache *s, const char *buf, size_t length)
{
	if (buf[0] != '1')
		return -EINVAL;
	kmem_cache_shrink(s);
	return (ssize_t)length;
}

static ssize_t validate_store(struct kmem_cache *s, const char *buf, size_t length)
{
	if (buf[0] != '1' || !kmem_cache_debug(s))
		return -EINVAL;
	long ret = validate_slab_cache(s);
	if (ret < 0)
		return ret;
	return (ssize_t)length;
}

static ssize_t slabs_cpu_partial_show(struct kmem_cache *s, char *buf)
{
	int objects = 0, slabs = 0, len;
	unsigned int cpu;

	for_each_online_cpu(cpu)
	{
		struct slab *slab = READ_ONCE(per_cpu_ptr(s->cpu_slab, cpu)->partial);

		if (slab)
			slabs += slab->slabs;
	}
	objects = (slabs * (int)oo_objects(s->oo)) / 2;
	len = scnprintf(buf, PAGE_SIZE, "%d(%d)", objects, slabs);
	for_each_online_cpu(cpu)
	{
		struct slab *slab = READ_ONCE(per_cpu_ptr(s->cpu_slab, cpu)->partial);

		if (slab) {
			slabs = READ_ONCE(slab->slabs);
			objects = (slabs * (int)oo_objects(s->oo)) / 2;
			len += scnprintf(buf + len, PAGE_SIZE - (size_t)len, " C%d=%d(%d)", cpu, objects, slabs);
		}
	}
	len += scnprintf(buf + len, PAGE_SIZE - (size_t)len, "\n");
	return len;
}

#define ATTR_RO(n) {#n, 0400, n##_show, nullptr}
#define ATTR_RW(n) {#n, 0600, n##_show, n##_store}

// In creation order.
const struct slab_attribute slab_attrs[] = {
	ATTR_RO(slab_size),
	ATTR_RO(object_size),
	ATTR_RO(objs_per_slab),
	ATTR_RO(order),
	ATTR_RW(min_partial),
	ATTR_RW(cpu_partial),
	ATTR_RO(objects),
	ATTR_RO(objects_partial),
	ATTR_RO(partial),
	ATTR_RO(cpu_slabs),
	ATTR_RO(ctor),
	ATTR_RO(aliases),
	ATTR_RO(align),
	ATTR_RO(hwcache_align),
	ATTR_RO(reclaim_account),
	ATTR_RO(destroy_by_rcu),
	ATTR_RW(shrink),
	ATTR_RO(slabs_cpu_partial),
	ATTR_RO(total_objects),
	ATTR_RO(slabs),
	ATTR_RO(sanity_checks),
	ATTR_RO(trace),
	ATTR_RO(red_zone),
	ATTR_RO(poison),
	ATTR_RO(store_user),
	ATTR_RW(validate),
	ATTR_RO(cache_dma),
	ATTR_RW(remote_node_defrag_ratio),
	ATTR_RO(usersize),
	{nullptr, 0, nullptr, nullptr},
};

const struct slab_attribute *slab_attr_find(const char *name)
{
	for (const struct slab_attribute *a = slab_attrs; a->name; a++) {
		if (!strcmp(a->name, name))
			return a;
	}
	return nullptr;
}

ssize_t slab_attr_show(struct kmem_cache *s, const struct slab_attribute *attr, char *buf)
{
	if (!attr->show)
		return -EIO;
	return attr->show(s, buf);
}

ssize_t slab_attr_store(struct kmem_cache *s, const struct slab_attribute *attr, const char *buf, size_t len)
{
	if (!attr->store)
		return -EIO;
	return attr->store(s, buf, len);
}

// ":" then flag letters, "-" when any was written, then the slot size.
int create_unique_id(struct kmem_cache *s, char *name, size_t size)
{
	char *p = name;

	*p++ = ':';
	if (s->flags & SLAB_CACHE_DMA)
		*p++ = 'd';
	if (s->flags & SLAB_CACHE_DMA32)
		*p++ = 'D';
	if (s->flags & SLAB_RECLAIM_ACCOUNT)
		*p++ = 'a';
	if (s->flags & SLAB_SANITY_CHECKS)
		*p++ = 'F';
	if (s->flags & SLAB_ACCOUNT)
		*p++ = 'A';
	if (p != name + 1)
		*p++ = '-';
	int n = snprintf(p, size - (size_t)(p - name), "%07u", s->size);
	if (WARN_ON((size_t)(p - name + n) >= size))
		return -EINVAL;
	return 0;
}

// ---- /proc/slabinfo ----

void get_slabinfo(struct kmem_cache *s, struct slabinfo *sinfo)
{
	unsigned long nr_slabs = 0, nr_objs = 0, nr_free = 0;
	int node;
	struct kmem_cache_node *n;

	for_each_kmem_cache_node(s, node, n)
	{
		nr_slabs += (unsigned long)atomic_long_read(&n->nr_slabs);
		nr_objs += (unsigned long)atomic_long_read(&n->total_objects);
		nr_free += count_partial(n, count_free);
	}
	sinfo->active_objs = nr_objs - nr_free;
	sinfo->num_objs = nr_objs;
	sinfo->active_slabs = nr_slabs;
	sinfo->num_slabs = nr_slabs;
	sinfo->objects_per_slab = oo_objects(s->oo);
	sinfo->cache_order = oo_order(s->oo);
}

int slabinfo_show_line(struct kmem_cache *s, bool first, char *buf, size_t size)
{
	struct slabinfo sinfo = {};
	int len = 0;

	if (first) {
		len += scnprintf(buf + len, size - (size_t)len, "slabinfo - version: 2.1\n");
		len += scnprintf(buf + len, size - (size_t)len,
				 "# name            <active_objs> <num_objs> <objsize> <objperslab> <pagesperslab>");
		len += scnprintf(buf + len, size - (size_t)len, " : tunables <limit> <batchcount> <sharedfactor>");
		len += scnprintf(buf + len, size - (size_t)len, " : slabdata <active_slabs> <num_slabs> <sharedavail>");
		len += scnprintf(buf + len, size - (size_t)len, "\n");
	}
	get_slabinfo(s, &sinfo);
	len += scnprintf(buf + len, size - (size_t)len, "%-17s %6lu %6lu %6u %4u %4d", s->name, sinfo.active_objs,
			 sinfo.num_objs, s->size, sinfo.objects_per_slab, 1 << sinfo.cache_order);
	len += scnprintf(buf + len, size - (size_t)len, " : tunables %4u %4u %4u", sinfo.limit, sinfo.batchcount,
			 sinfo.shared);
	len += scnprintf(buf + len, size - (size_t)len, " : slabdata %6lu %6lu %6lu", sinfo.active_slabs,
			 sinfo.num_slabs, sinfo.shared_avail);
	len += scnprintf(buf + len, size - (size_t)len, "\n");
	return len;
}

ssize_t slabinfo_write(const char *buf, size_t count)
{
	(void)buf;
	(void)count;
	return -EIO;
}

void dump_unreclaimable_slab(void)
{
	struct kmem_cache *s;
	struct slabinfo sinfo;

	if (!mutex_trylock(&slab_mutex)) {
		pr_warn("excessive unreclaimable slab but cannot dump stats\n");
		return;
	}
	pr_info("Unreclaimable slab info:\n");
	pr_info("Name                      Used          Total\n");
	list_for_each_entry(s, &slab_caches, list)
	{
		if (s->flags & SLAB_RECLAIM_ACCOUNT)
			continue;
		memset(&sinfo, 0, sizeof(sinfo));
		get_slabinfo(s, &sinfo);
		if (sinfo.num_objs > 0)
			pr_info("%-17s %10luKB %10luKB\n", s->name, (sinfo.active_objs * s->size) / 1024,
				(sinfo.num_objs * s->size) / 1024);
	}
	mutex_unlock(&slab_mutex);
}
