// Reclaim entry points the page allocator calls.
#pragma once

#include <orvek/gfp.h>
#include <orvek/mmzone.h>

struct sysinfo;

__BEGIN_DECLS
// Wakes the reclaim daemon of zone's node for an allocation of order.
void wakeup_kswapd(struct zone *zone, gfp_t gfp_flags, int order, enum zone_type highest_zoneidx);
// Direct reclaim; returns the number of pages reclaimed.
unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask, nodemask_t *mask);
// Fills the swap totals of a sysinfo record, in pages.
void si_swapinfo(struct sysinfo *val);
__END_DECLS

// ---- swap entry points of the reverse map, zap and fork copy ----
#include <orvek/spinlock.h>

#include <arch/pgtable_64.h>

struct page;
struct vm_area_struct;
__BEGIN_DECLS
// Drop one reference of each page (and of its swap-cache entry).
void free_pages_and_swap_cache(struct page **pages, int nr);
void free_page_and_swap_cache(struct page *page);
// Moves the pages of the per-CPU LRU addition batches to their lists.
void lru_add_drain(void);
void mark_page_accessed(struct page *page);
void lru_cache_add_inactive_or_unevictable(struct page *page, struct vm_area_struct *vma);
// Swap slots: one reference more (-ENOMEM and the like on failure; a
// count needing a continuation page reports it), or one less with the
// swap-cache page freed where possible (false: the slot was bad).
int swap_duplicate(swp_entry_t entry);
int add_swap_count_continuation(swp_entry_t entry, gfp_t gfp_mask);
int free_swap_and_cache(swp_entry_t entry);
// Address spaces that hold swap entries, for swapoff.
extern spinlock_t mmlist_lock;
__END_DECLS

// ---- swap areas as the fault path sees them (address spaces) ----
struct swap_info_struct;
struct folio;
#include <arch/pgtable_64.h>
__BEGIN_DECLS
// The swap area of entry pinned against swapoff, or null.
struct swap_info_struct *get_swap_device(swp_entry_t entry);
void put_swap_device(struct swap_info_struct *si);
bool folio_free_swap(struct folio *folio);
__END_DECLS
