// Shared state of the vmalloc files: the three area sets and the
// free-space operations that the entry points, the vmap blocks and the
// congruent-set search build on.
#pragma once

#include <orvek/atomic.h>
#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/spinlock.h>
#include <orvek/vmalloc.h>

// Reclaim-behaviour bits of a caller's gfp mask that the area code keeps
// for its own descriptor allocations.
#define VMAP_GFP_RECLAIM_MASK ((gfp_t)0xbeee0u)

struct kmem_cache;

__BEGIN_DECLS
extern struct kmem_cache *vmap_area_cachep;
extern bool vmap_initialized;

extern spinlock_t vmap_area_lock;
extern struct rb_root vmap_area_root; // guarded by vmap_area_lock, as vmap_area_list

extern spinlock_t free_vmap_area_lock;
extern struct rb_root free_vmap_area_root; // guarded by free_vmap_area_lock
extern struct list_head free_vmap_area_list;

extern spinlock_t purge_vmap_area_lock;
extern struct rb_root purge_vmap_area_root; // guarded by purge_vmap_area_lock
extern struct list_head purge_vmap_area_list;

extern struct mutex vmap_purge_lock;
extern atomic_long_t vmap_lazy_nr;
extern atomic_long_t nr_vmalloc_pages;
extern struct vm_struct *vmlist;
// Each CPU's spare node for middle splits; taken under free_vmap_area_lock.
DECLARE_PER_CPU(struct vmap_area *, ne_fit_preload_node);

// Free-space operations; the caller holds free_vmap_area_lock.
enum fit_type { NOTHING_FIT = 0, FL_FIT_TYPE = 1, LE_FIT_TYPE = 2, RE_FIT_TYPE = 3, NE_FIT_TYPE = 4 };
// Lowest address of a size/align fit in [vstart, vend), carved out of the
// free set; vend when there is none.
unsigned long __alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend);
// Carves [nva_start, nva_start + size) out of the free area va; 0 or -1.
int va_clip(struct vmap_area *va, unsigned long nva_start, unsigned long size);
// The free area with the highest start <= addr, stopping early at one
// that contains addr; NULL when none.
struct vmap_area *pvm_find_va_enclose_addr(unsigned long addr);
// Inserts va into the free set, merging with neighbours; consumes va and
// returns the area now holding its range, or NULL after an overlap.
struct vmap_area *merge_or_add_vmap_area_augment(struct vmap_area *va);
// Busy set; the caller holds vmap_area_lock.
void insert_vmap_area(struct vmap_area *va);
struct vmap_area *__find_vmap_area(unsigned long addr);
// Purges fragmented vmap blocks and the lazily freed set.
void reclaim_and_purge_vmap_areas(void);

// Set-up of the per-CPU parts that live with the blocks and the entry points.
void vmap_blocks_init_cpus(void);
void vfree_deferred_init_cpus(void);
__END_DECLS
