// The text views of slab caches: sysfs attributes and /proc/slabinfo.
#pragma once

#include <orvek/types.h>

struct kmem_cache;

struct slab_attribute {
	const char *name;
	unsigned short mode;
	ssize_t (*show)(struct kmem_cache *s, char *buf);
	ssize_t (*store)(struct kmem_cache *s, const char *buf, size_t count);
};

struct slabinfo {
	unsigned long active_objs;
	unsigned long num_objs;
	unsigned long active_slabs;
	unsigned long num_slabs;
	unsigned long shared_avail;
	unsigned int limit;
	unsigned int batchcount;
	unsigned int shared;
	unsigned int objects_per_slab;
	unsigned int cache_order;
};

// Attributes in creation order, ended by an entry without a name.
extern const struct slab_attribute slab_attrs[];

__BEGIN_DECLS
const struct slab_attribute *slab_attr_find(const char *name);
ssize_t slab_attr_show(struct kmem_cache *s, const struct slab_attribute *attr, char *buf);
ssize_t slab_attr_store(struct kmem_cache *s, const struct slab_attribute *attr, const char *buf, size_t len);
int create_unique_id(struct kmem_cache *s, char *name, size_t size);
void get_slabinfo(struct kmem_cache *s, struct slabinfo *sinfo);
// One /proc/slabinfo line, after the header when first is set.
int slabinfo_show_line(struct kmem_cache *s, bool first, char *buf, size_t size);
ssize_t slabinfo_write(const char *buf, size_t count);
void dump_unreclaimable_slab(void);
__END_DECLS

#include <orvek/cpumask.h>
#include <orvek/nodemask.h>

// One call-site line of the debugfs trace files.
struct location {
	u32 handle;
	unsigned long count;
	unsigned long addr;
	unsigned long waste;
	long long sum_time;
	long min_time;
	long max_time;
	long min_pid;
	long max_pid;
	struct cpumask cpus;
	nodemask_t nodes;
};

struct loc_track {
	unsigned long max;
	unsigned long count;
	struct location *loc;
	long long idx;
};

enum track_item : int;

__BEGIN_DECLS
// Collects the records of the allocated objects of the node lists, sorted
// by count, largest first; 0 or -ENOMEM.
int slab_debug_trace_build(struct kmem_cache *s, enum track_item alloc, struct loc_track *t);
int slab_debugfs_show_line(const struct loc_track *t, unsigned long idx, char *buf, size_t size);
void free_loc_track(struct loc_track *t);
__END_DECLS
