// ZARO statistics as text: the per-cache attribute files of
// /sys/kernel/slab, the lines of /proc/slabinfo and the unreclaimable-slab
// report. The kset, kernel objects, proc and debugfs plumbing come with
// those file systems; these functions fill and parse page-sized buffers.
//
// Counting reads per-CPU pointers without locks (a snapshot) and node
// lists under their list_lock.
#include <orvek/bitmap.h>
#include <orvek/cpu.h>
#include <orvek/cpumask.h>
#include <orvek/jiffies.h>
#include <orvek/nodemask.h>
#include <orvek/sort.h>
#include <orvek/stackdepot.h>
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
	cpus_read_lock();
	flush_all_cpus_locked(s);
	cpus_read_unlock();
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

// ---- call-site tables of the debugfs "alloc_traces" / "free_traces" ----

static unsigned int loc_track_order(unsigned long max)
{
	return slab_get_order(sizeof(struct location) * max);
}

void free_loc_track(struct loc_track *t)
{
	if (t->max)
		free_pages((unsigned long)t->loc, loc_track_order(t->max));
	t->loc = nullptr;
	t->max = t->count = 0;
}

static int alloc_loc_track(struct loc_track *t, unsigned long max, gfp_t flags)
{
	struct location *l;

	l = (struct location *)__get_free_pages(flags, loc_track_order(max));
	if (!l)
		return 0;
	if (t->count) {
		memcpy(l, t->loc, sizeof(struct location) * t->count);
		free_pages((unsigned long)t->loc, loc_track_order(t->max));
	}
	t->max = max;
	t->loc = l;
	return 1;
}

static bool location_before(unsigned long addr, u32 handle, unsigned long waste, const struct location *l)
{
	if (addr != l->addr)
		return addr < l->addr;
	if (handle != l->handle)
		return handle < l->handle;
	return waste < l->waste;
}

// The table stays ordered by (addr, handle, waste); a search by halving
// finds the entry of a record or the place to insert it.
static int add_location(struct loc_track *t, struct kmem_cache *s, const struct track *track, unsigned int orig_size)
{
	long start, end, pos;
	struct location *l;
	unsigned long caddr = track->addr, chandle = track->handle;
	unsigned long age = jiffies - track->when;
	unsigned long waste = s->object_size - orig_size;
	int node = (int)page_to_nid(virt_to_page(track));

	start = -1;
	end = (long)t->count;
	for (;;) {
		pos = start + (end - start + 1) / 2;
		if (pos == end)
			break;
		l = &t->loc[pos];
		if (caddr == l->addr && chandle == l->handle && waste == l->waste) {
			l->count++;
			if (track->when) {
				l->sum_time += (long long)age;
				if ((long)age < l->min_time)
					l->min_time = (long)age;
				if ((long)age > l->max_time)
					l->max_time = (long)age;
				if (track->pid < l->min_pid)
					l->min_pid = track->pid;
				if (track->pid > l->max_pid)
					l->max_pid = track->pid;
				cpumask_set_cpu((unsigned int)track->cpu, &l->cpus);
			}
			node_set(node, &l->nodes);
			return 1;
		}
		if (location_before(caddr, (u32)chandle, waste, l))
			end = pos;
		else
			start = pos;
	}

	if (t->count >= t->max && !alloc_loc_track(t, 2 * t->max, GFP_ATOMIC))
		return 0;
	l = t->loc + pos;
	if (pos < (long)t->count)
		memmove(l + 1, l, (t->count - (unsigned long)pos) * sizeof(struct location));
	t->count++;
	memset(l, 0, sizeof(*l));
	l->count = 1;
	l->addr = caddr;
	l->sum_time = (long long)age;
	l->min_time = (long)age;
	l->max_time = (long)age;
	l->min_pid = track->pid;
	l->max_pid = track->pid;
	l->handle = (u32)chandle;
	l->waste = waste;
	cpumask_set_cpu((unsigned int)track->cpu, &l->cpus);
	node_set(node, &l->nodes);
	return 1;
}

static void process_slab(struct loc_track *t, struct kmem_cache *s, struct slab *slab, enum track_item alloc,
			 unsigned long *obj_map)
{
	void *addr = slab_address(slab);

	bitmap_zero(obj_map, slab->objects);
	for (void *p = slab->freelist; p; p = get_freepointer(s, p))
		__set_bit(__obj_to_index(s, addr, p), obj_map);
	for (unsigned int i = 0; i < slab->objects; i++) {
		char *p = (char *)addr + i * s->size + s->red_left_pad;

		if (test_bit(i, obj_map))
			continue;
		unsigned int orig = s->object_size;
		if (alloc == TRACK_ALLOC && slab_stores_orig_size(s))
			orig = *get_orig_size_ptr(s, p);
		add_location(t, s, get_track(s, p, alloc), orig);
	}
}

static int cmp_loc_by_count(const void *a, const void *b, const void *priv)
{
	(void)priv;
	const struct location *x = (const struct location *)a, *y = (const struct location *)b;

	return x->count > y->count ? -1 : 1;
}

int slab_debug_trace_build(struct kmem_cache *s, enum track_item alloc, struct loc_track *t)
{
	unsigned long *obj_map;
	int node;
	struct kmem_cache_node *n;

	memset(t, 0, sizeof(*t));
	obj_map = (unsigned long *)kcalloc(BITS_TO_LONGS(oo_objects(s->oo)), sizeof(unsigned long), GFP_KERNEL);
	if (!obj_map)
		return -ENOMEM;
	if (!alloc_loc_track(t, PAGE_SIZE / sizeof(struct location), GFP_KERNEL)) {
		kfree(obj_map);
		return -ENOMEM;
	}
	for_each_kmem_cache_node(s, node, n)
	{
		unsigned long flags;
		struct slab *slab;

		if (!atomic_long_read(&n->nr_slabs))
			continue;
		spin_lock_irqsave(&n->list_lock, flags);
		list_for_each_entry(slab, &n->partial, slab_list) process_slab(t, s, slab, alloc, obj_map);
		list_for_each_entry(slab, &n->full, slab_list) process_slab(t, s, slab, alloc, obj_map);
		spin_unlock_irqrestore(&n->list_lock, flags);
	}
	sort_r(t->loc, t->count, sizeof(struct location), cmp_loc_by_count, nullptr, nullptr);
	kfree(obj_map);
	return 0;
}

int slab_debugfs_show_line(const struct loc_track *t, unsigned long idx, char *buf, size_t size)
{
	const struct location *l;
	int len = 0;

	if (idx >= t->count)
		return idx == 0 ? scnprintf(buf, size, "No data\n") : 0;
	l = &t->loc[idx];
	len += scnprintf(buf + len, size - (size_t)len, "%7ld ", (long)l->count);
	if (l->addr)
		len += scnprintf(buf + len, size - (size_t)len, "%pS", (void *)l->addr);
	else
		len += scnprintf(buf + len, size - (size_t)len, "<not-available>");
	if (l->waste)
		len += scnprintf(buf + len, size - (size_t)len, " waste=%lu/%lu", l->count * l->waste, l->waste);
	if (l->sum_time != l->min_time)
		len += scnprintf(buf + len, size - (size_t)len, " age=%ld/%llu/%ld", l->min_time,
				 (unsigned long long)l->sum_time / l->count, l->max_time);
	else
		len += scnprintf(buf + len, size - (size_t)len, " age=%ld", l->min_time);
	if (l->min_pid != l->max_pid)
		len += scnprintf(buf + len, size - (size_t)len, " pid=%ld-%ld", l->min_pid, l->max_pid);
	else
		len += scnprintf(buf + len, size - (size_t)len, " pid=%ld", l->min_pid);
	if (num_online_cpus() > 1 && !cpumask_empty(&l->cpus))
		len += scnprintf(buf + len, size - (size_t)len, " cpus=%*pbl", cpumask_pr_args(&l->cpus));
	int online = first_node(&node_states[N_ONLINE]);
	if (online < MAX_NUMNODES && next_node(online, &node_states[N_ONLINE]) < MAX_NUMNODES &&
	    first_node(&l->nodes) < MAX_NUMNODES)
		len += scnprintf(buf + len, size - (size_t)len, " nodes=%*pbl", (int)MAX_NUMNODES, l->nodes.bits);
	if (l->handle) {
		unsigned long *entries;
		unsigned int nr = stack_depot_fetch(l->handle, &entries);

		len += scnprintf(buf + len, size - (size_t)len, "\n");
		for (unsigned int j = 0; j < nr; j++)
			len += scnprintf(buf + len, size - (size_t)len, "        %pS\n", (void *)entries[j]);
	}
	len += scnprintf(buf + len, size - (size_t)len, "\n");
	return len;
}
