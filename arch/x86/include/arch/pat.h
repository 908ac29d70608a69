// Page-attribute cache modes and their encoding in page-table entries.
#pragma once

#include <orvek/pfn_t.h>

#include <arch/pgtable_types.h>

enum page_cache_mode {
	_PAGE_CACHE_MODE_WB = 0,
	_PAGE_CACHE_MODE_WC = 1,
	_PAGE_CACHE_MODE_UC_MINUS = 2,
	_PAGE_CACHE_MODE_UC = 3,
	_PAGE_CACHE_MODE_WT = 4,
	_PAGE_CACHE_MODE_WP = 5,
	_PAGE_CACHE_MODE_NUM = 8
};

__BEGIN_DECLS
// Settles the cache modes from the PAT register (programmed here when the
// processor has one).
void init_cache_modes(void);
bool pat_enabled(void);
unsigned long cachemode2protval(enum page_cache_mode pcm);
enum page_cache_mode pgprot2cachemode(pgprot_t pgprot);
__END_DECLS

static inline pgprot_t cachemode2pgprot(enum page_cache_mode pcm)
{
	return __pgprot(cachemode2protval(pcm));
}

static inline pgprot_t pgprot_noncached(pgprot_t prot)
{
	return __pgprot((pgprot_val(prot) & ~_PAGE_CACHE_MASK) | cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS));
}

// ---- memory-type tracking of raw-frame areas (fork copy and zap) ----
struct vm_area_struct;
__BEGIN_DECLS
int track_pfn_copy(struct vm_area_struct *vma);
void untrack_pfn(struct vm_area_struct *vma, unsigned long pfn, unsigned long size);
void untrack_pfn_clear(struct vm_area_struct *vma);
void untrack_pfn_copy(struct vm_area_struct *vma);
int track_pfn_remap(struct vm_area_struct *vma, pgprot_t *prot, unsigned long pfn, unsigned long addr,
		    unsigned long size);
void track_pfn_insert(struct vm_area_struct *vma, pgprot_t *prot, pfn_t pfn);
__END_DECLS
