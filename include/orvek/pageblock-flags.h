// Pageblock attributes: 4 bits per 512-page block (migrate type and the
// compaction skip hint), stored in the sparse section's usage record.
#pragma once

#include <orvek/types.h>

enum pageblock_bits {
	PB_migrate,
	PB_migrate_end = PB_migrate + 3 - 1,
	PB_migrate_skip,
	NR_PAGEBLOCK_BITS
};
#define MIGRATETYPE_MASK ((1UL << (PB_migrate_end + 1)) - 1)

struct page;

__BEGIN_DECLS
unsigned long get_pfnblock_flags_mask(const struct page *page, unsigned long pfn, unsigned long mask);
void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn, unsigned long mask);
void set_pageblock_migratetype(struct page *page, int migratetype);
__END_DECLS
