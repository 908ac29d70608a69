// Page descriptors and folios as the common library reads them, with the
// page-allocator, address-space and huge-page services it calls. The
// structures and services belong to the memory-management subsystems:
// only the fields and calls the I/O iterators, scatterlists and page
// extraction use are declared here, and code calling the services is
// linked once those subsystems provide them.
#pragma once

#include <orvek/compiler.h>
#include <orvek/atomic.h>
#include <orvek/gfp.h>
#include <orvek/list.h>
#include <orvek/types.h>

#include <arch/pgtable.h>

#ifndef __user
#define __user
#endif

struct address_space;

// Bits 0-26 of page->flags. Aliases give other meanings to bits in states
// where the original meaning cannot apply.
enum pageflags {
	PG_locked = 0,
	PG_referenced = 1,
	PG_uptodate = 2,
	PG_dirty = 3,
	PG_lru = 4,
	PG_active = 5,
	PG_workingset = 6,
	PG_waiters = 7,
	PG_error = 8,
	PG_slab = 9,
	PG_owner_priv_1 = 10,
	PG_arch_1 = 11,
	PG_reserved = 12,
	PG_private = 13,
	PG_private_2 = 14,
	PG_writeback = 15,
	PG_head = 16,
	PG_mappedtodisk = 17,
	PG_reclaim = 18,
	PG_swapbacked = 19,
	PG_unevictable = 20,
	PG_mlocked = 21,
	PG_uncached = 22,
	PG_hwpoison = 23,
	PG_young = 24,
	PG_idle = 25,
	PG_arch_2 = 26,
	__NR_PAGEFLAGS = 27,
	// Free buddy blocks: the block was reported to the hypervisor.
	PG_reported = PG_uptodate,
	// First tail page of a compound page.
	PG_double_map = PG_workingset,
	PG_has_hwpoisoned = PG_error,
};

// One descriptor per 4096-byte page frame; the descriptors of consecutive
// frames are consecutive, so page + n is the descriptor of the n-th frame
// after page (within one compound page, and across the direct map).
//
// The layout is fixed (64 bytes, offsets asserted below) because other
// owners overlay their own views on the same words (the slab allocator's
// struct slab among them):
//   0  flags: page flags (bits 0-26), LRU generation (27-29), last
//      CPU/pid (30-50), zone index (51-53), node id (54-63)
//   8  five words: list link / mapping / index / private, or, in the first
//      tail page of a compound page, compound_head and the compound fields
//   48 _mapcount, or page_type for typed pages (free buddy heads)
//   52 _refcount
//   56 memcg_data
// The allocator's own states of these fields: see mm/page_alloc.cpp.
struct page {
	unsigned long flags;
	union {
		struct {
			// Named buddy_list on a free buddy head and pcp_list on a
			// per-CPU list: the same link.
			union {
				struct list_head lru;
				struct list_head buddy_list;
				struct list_head pcp_list;
			};
			struct address_space *mapping;
			unsigned long index;
			// "private" in the page-state tables; the order of a free
			// buddy head.
			unsigned long private_;
		};
		struct {
			// Tail pages: head page address | 1 (shares lru.next, whose
			// aligned values never have bit 0 set).
			unsigned long compound_head;
			// Valid in the first tail page only.
			unsigned char compound_dtor;
			unsigned char compound_order;
			atomic_t compound_mapcount;
			atomic_t compound_pincount;
			unsigned int compound_nr;
		};
		unsigned long _words[5];
	};
	union {
		atomic_t _mapcount;
		unsigned int page_type;
	};
	atomic_t _refcount;
	unsigned long memcg_data;
};

static_assert(sizeof(struct page) == 64);
static_assert(__builtin_offsetof(struct page, lru) == 8 && __builtin_offsetof(struct page, compound_head) == 8);
static_assert(__builtin_offsetof(struct page, mapping) == 24 && __builtin_offsetof(struct page, index) == 32);
static_assert(__builtin_offsetof(struct page, private_) == 40);
static_assert(__builtin_offsetof(struct page, compound_dtor) == 16 && __builtin_offsetof(struct page, compound_order) == 17);
static_assert(__builtin_offsetof(struct page, compound_mapcount) == 20 && __builtin_offsetof(struct page, compound_nr) == 28);
static_assert(__builtin_offsetof(struct page, _mapcount) == 48 && __builtin_offsetof(struct page, _refcount) == 52);
static_assert(__builtin_offsetof(struct page, memcg_data) == 56);


// A cache of page fragments carved downward from one cached block; owned
// by its user and unlocked. The block's reference count is the only
// shared state.
struct page_frag_cache {
	void *va;
	u16 offset;
	u16 size;
	unsigned int pagecnt_bias;
	bool pfmemalloc;
};

// A folio is a head page (or a single page) seen as one unit of memory.
struct folio {
	struct page page;
};

static inline bool PageTail(const struct page *page)
{
	return READ_ONCE(page->compound_head) & 1;
}

static inline bool PageHead(const struct page *page)
{
	return page->flags & (1UL << PG_head);
}

static inline struct page *compound_head(const struct page *page)
{
	unsigned long head = READ_ONCE(page->compound_head);

	if (head & 1)
		return (struct page *)(head - 1);
	return (struct page *)page;
}

// The order of the compound page whose head is page; 0 for a single page.
static inline unsigned int compound_order(const struct page *page)
{
	if (!PageHead(page))
		return 0;
	return page[1].compound_order;
}

#define nth_page(page, n) ((page) + (n))

static inline struct folio *page_folio(const struct page *page)
{
	return (struct folio *)compound_head(page);
}

static inline struct page *folio_page(struct folio *folio, unsigned long n)
{
	return &folio->page + n;
}

static inline unsigned int folio_order(const struct folio *folio)
{
	return compound_order(&folio->page);
}

static inline size_t folio_size(const struct folio *folio)
{
	return PAGE_SIZE << folio_order(folio);
}

static inline size_t offset_in_page(const void *p)
{
	return (unsigned long)p & (PAGE_SIZE - 1);
}

// Flags of get_user_pages_fast.
#define FOLL_WRITE 0x01
#define FOLL_NOFAULT 0x80

__BEGIN_DECLS
// Page allocator: 2^order contiguous frames, or NULL; may sleep when gfp
// allows it. The address-based pair works on the direct-map address.
struct page *alloc_pages(gfp_t gfp, unsigned int order);
void __free_pages(struct page *page, unsigned int order);
unsigned long __get_free_pages(gfp_t gfp, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);
// One more reference on the page's compound head; put_page drops one and
// frees the folio with the last.
void get_page(struct page *page);
void put_page(struct page *page);

// The direct map: every frame has a kernel address (there is no high
// memory), and frame numbers index the descriptor array.
void *page_address(const struct page *page);
struct page *virt_to_page(const void *addr);
unsigned long page_to_pfn(const struct page *page);
struct page *pfn_to_page(unsigned long pfn);

// Huge-page tests: a head page of a hugetlb folio; any page of one.
bool PageHeadHuge(const struct page *page);
bool PageHuge(const struct page *page);

// Pins nr_pages user pages from the page-aligned start; returns the
// number pinned or a negative error.
int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
// Fault the user range in; return the bytes at its end that could not be
// made accessible (0 when all of it is).
size_t fault_in_readable(const char __user *uaddr, size_t size);
size_t fault_in_safe_writeable(const char __user *uaddr, size_t size);
__END_DECLS

static inline phys_addr_t page_to_phys(const struct page *page)
{
	return (phys_addr_t)page_to_pfn(page) << PAGE_SHIFT;
}

static inline bool folio_test_hugetlb(const struct folio *folio)
{
	return PageHeadHuge(&folio->page);
}
