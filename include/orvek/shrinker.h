// Shrinkers: caches that give memory back under pressure or on request.
//
// Locking: shrinker_rwsem (mm/shrinker.cpp) guards shrinker_list and the
// registered flag; reclaim only try-locks it for reading, so a call never
// waits for a registration, and a registration waits for running calls.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/list.h>
#include <orvek/types.h>

struct mem_cgroup;

struct shrink_control {
	gfp_t gfp_mask;			// whether file-system code may be entered
	int nid;
	unsigned long nr_to_scan;
	unsigned long nr_scanned;	// set to nr_to_scan; a shrinker may lower it
	struct mem_cgroup *memcg;
};

// count_objects: nothing left at all. scan_objects: no progress possible now.
#define SHRINK_RESULT_STOP (~0UL)
#define SHRINK_RESULT_EMPTY (~0UL - 1)

#define SHRINK_DEFAULT_BATCH 128
#define DEFAULT_SEEKS 2

#define SHR_F_REGISTERED 1U
#define SHR_F_PER_NODE 2U
#define SHR_F_PER_CGROUP 4U
#define SHR_F_NOT_SLAB 8U

struct shrinker {
	unsigned long (*count_objects)(struct shrinker *shrinker, struct shrink_control *sc);
	unsigned long (*scan_objects)(struct shrinker *shrinker, struct shrink_control *sc);
	long batch;			// 0: SHRINK_DEFAULT_BATCH
	int seeks;
	unsigned int flags;		// SHR_F_REGISTERED under shrinker_rwsem
	struct list_head list;		// shrinker_rwsem
	int id;
	atomic_long_t *nr_deferred;	// per node with SHR_F_PER_NODE, else one
};

__BEGIN_DECLS
[[nodiscard]] int prealloc_shrinker(struct shrinker *shrinker, const char *fmt, ...) __printf(2, 3);
void register_shrinker_prepared(struct shrinker *shrinker);
[[nodiscard]] int register_shrinker(struct shrinker *shrinker, const char *fmt, ...) __printf(2, 3);
void unregister_shrinker(struct shrinker *shrinker);
void free_prealloced_shrinker(struct shrinker *shrinker);
void synchronize_shrinkers(void);
unsigned long do_shrink_slab(struct shrink_control *shrinkctl, struct shrinker *shrinker, int priority);
unsigned long shrink_slab(gfp_t gfp_mask, int nid, struct mem_cgroup *memcg, int priority);
// Frees every reclaimable slab object the registered shrinkers can find.
void drop_slab(void);
__END_DECLS
