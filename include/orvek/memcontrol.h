// Memory control groups: the charges and statistics that pages carry.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/mmzone.h>

struct folio;
struct mm_struct;
struct page;

__BEGIN_DECLS
// Node and memory-cgroup counters of page's node and cgroup.
void __mod_lruvec_page_state(struct page *page, enum node_stat_item idx, int val);
// Keeps page's cgroup binding fixed while its counters change.
void lock_page_memcg(struct page *page);
void unlock_page_memcg(struct page *page);
int mem_cgroup_charge(struct folio *folio, struct mm_struct *mm, gfp_t gfp);
void cgroup_throttle_swaprate(struct page *page, gfp_t gfp);
__END_DECLS

// ---- the fault path's side of memory cgroups (address spaces) ----
__BEGIN_DECLS
void mem_cgroup_uncharge(struct folio *folio);
// Completes a memory-cgroup OOM of the current task at the end of a
// fault; true when one was handled.
bool mem_cgroup_oom_synchronize(bool handle);
__END_DECLS
