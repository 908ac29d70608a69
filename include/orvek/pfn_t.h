// Frame numbers with flags: device memory, mapped with pages, special.
#pragma once

#include <orvek/types.h>

#define PFN_FLAGS_MASK (0xfULL << 60)
#define PFN_SG_CHAIN (1ULL << 63)
#define PFN_DEV (1ULL << 61)
#define PFN_MAP (1ULL << 60)
#define PFN_SPECIAL (1ULL << 59)

typedef struct {
	u64 val;
} pfn_t;

static inline pfn_t __pfn_to_pfn_t(unsigned long pfn, u64 flags)
{
	return (pfn_t){pfn | (flags & PFN_FLAGS_MASK)};
}
static inline unsigned long pfn_t_to_pfn(pfn_t pfn) { return (unsigned long)(pfn.val & ~PFN_FLAGS_MASK); }
static inline bool pfn_t_devmap(pfn_t pfn) { return (pfn.val & (PFN_DEV | PFN_MAP)) == (PFN_DEV | PFN_MAP); }
static inline bool pfn_t_special(pfn_t pfn) { return (pfn.val & PFN_SPECIAL) == PFN_SPECIAL; }
