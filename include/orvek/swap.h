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
