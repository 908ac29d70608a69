// Per-node memory statistics that the allocators update.
#pragma once

#include <orvek/compiler.h>

struct page;
struct pglist_data;

enum node_stat_item {
	NR_SLAB_RECLAIMABLE_B,
	NR_SLAB_UNRECLAIMABLE_B,
	NR_VM_NODE_STAT_ITEMS
};

__BEGIN_DECLS
struct pglist_data *page_pgdat(const struct page *page);
void mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta);
unsigned long node_page_state(struct pglist_data *pgdat, enum node_stat_item item);
__END_DECLS
