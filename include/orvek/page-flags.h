// Page flag tests and the typed-page marks the allocator uses.
#pragma once

#include <orvek/bitops.h>
#include <orvek/mm_types.h>

#define PAGE_FLAGS_CHECK_AT_FREE 0x3830f231UL
#define PAGE_FLAGS_CHECK_AT_PREP 0x3f7fffffUL
static_assert(PAGE_FLAGS_CHECK_AT_FREE ==
	      ((1UL << PG_locked) | (1UL << PG_lru) | (1UL << PG_active) | (1UL << PG_slab) | (1UL << PG_reserved) |
	       (1UL << PG_private) | (1UL << PG_private_2) | (1UL << PG_writeback) | (1UL << PG_unevictable) |
	       (1UL << PG_mlocked) | (7UL << 27)));

// Field layout of page->flags above the flag bits.
#define LRU_GEN_PGOFF 27
#define LAST_CPUPID_PGOFF 30
#define LAST_CPUPID_SHIFT 21
#define LAST_CPUPID_MASK ((1UL << LAST_CPUPID_SHIFT) - 1)
#define ZONES_PGOFF 51
#define ZONES_SHIFT 3
#define ZONES_MASK ((1UL << ZONES_SHIFT) - 1)
#define NODES_PGOFF 54
#define NODES_SHIFT 10
#define NODES_MASK ((1UL << NODES_SHIFT) - 1)
#define ZONEID_PGOFF ZONES_PGOFF

#define PAGE_TYPE_MARK 0xf0000000u
#define PAGE_TYPE_BUDDY 0x00000080u
#define PAGE_MAPCOUNT_RESERVE (-128)

#define TAIL_MAPPING_MARK ((struct address_space *)0xdead000000000400UL)
#define PFMEMALLOC_MARK 2UL

static inline bool test_page_flag(const struct page *page, int bit)
{
	return test_bit((unsigned long)bit, &page->flags);
}

#define PAGE_FLAG_OPS(name, bit)                                                  \
	static inline bool Page##name(const struct page *page)                   \
	{                                                                         \
		return test_page_flag(page, bit);                                 \
	}                                                                         \
	static inline void SetPage##name(struct page *page)                      \
	{                                                                         \
		set_bit(bit, &page->flags);                                       \
	}                                                                         \
	static inline void ClearPage##name(struct page *page)                    \
	{                                                                         \
		clear_bit(bit, &page->flags);                                     \
	}                                                                         \
	static inline void __SetPage##name(struct page *page)                    \
	{                                                                         \
		page->flags |= 1UL << (bit);                                      \
	}                                                                         \
	static inline void __ClearPage##name(struct page *page)                  \
	{                                                                         \
		page->flags &= ~(1UL << (bit));                                   \
	}

PAGE_FLAG_OPS(Reserved, PG_reserved)
PAGE_FLAG_OPS(Slab, PG_slab)
PAGE_FLAG_OPS(HWPoison, PG_hwpoison)
PAGE_FLAG_OPS(Mlocked, PG_mlocked)
PAGE_FLAG_OPS(Lru, PG_lru)
PAGE_FLAG_OPS(Reported, PG_reported)
PAGE_FLAG_OPS(Private, PG_private)
PAGE_FLAG_OPS(Locked, PG_locked)
PAGE_FLAG_OPS(Dirty, PG_dirty)

static inline void __SetPageHead(struct page *page)
{
	page->flags |= 1UL << PG_head;
}
static inline void __ClearPageHead(struct page *page)
{
	page->flags &= ~(1UL << PG_head);
}
static inline bool PageCompound(const struct page *page)
{
	return PageHead(page) || PageTail(page);
}

// Typed pages: page_type with all of PAGE_TYPE_MARK set; the type bit is
// cleared while the type applies. 0xffffffff is the neutral value.
static inline bool page_has_type(const struct page *page, unsigned int flag)
{
	return (page->page_type & (PAGE_TYPE_MARK | flag)) == PAGE_TYPE_MARK;
}
static inline bool PageBuddy(const struct page *page)
{
	return page_has_type(page, PAGE_TYPE_BUDDY);
}
static inline void __SetPageBuddy(struct page *page)
{
	page->page_type &= ~PAGE_TYPE_BUDDY;
}
static inline void __ClearPageBuddy(struct page *page)
{
	page->page_type |= PAGE_TYPE_BUDDY;
}

// The order of a free buddy head; only meaningful under zone->lock.
static inline unsigned int buddy_order(const struct page *page)
{
	return (unsigned int)page->private_;
}
static inline unsigned int buddy_order_unsafe(const struct page *page)
{
	return (unsigned int)READ_ONCE(page->private_);
}

static inline bool page_is_pfmemalloc(const struct page *page)
{
	return (unsigned long)page->lru.next & PFMEMALLOC_MARK;
}
static inline void set_page_pfmemalloc(struct page *page)
{
	page->lru.next = (struct list_head *)PFMEMALLOC_MARK;
}
static inline void clear_page_pfmemalloc(struct page *page)
{
	page->lru.next = nullptr;
}

// ---- reverse map: anonymous identity and mapping flags ----
// page->mapping of an anonymous page is its anon_vma + PAGE_MAPPING_ANON;
// both low bits set mark a KSM page. Read with one load: writers store
// the whole value at once.
#define PAGE_MAPPING_ANON 0x1UL
#define PAGE_MAPPING_MOVABLE 0x2UL
#define PAGE_MAPPING_KSM (PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE)
#define PAGE_MAPPING_FLAGS (PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE)
// An anonymous page known to be mapped by one process only.
#define PG_anon_exclusive PG_mappedtodisk

static inline bool PageAnon(const struct page *page)
{
	const struct page *head = compound_head(page);
	return ((unsigned long)READ_ONCE(head->mapping) & PAGE_MAPPING_ANON) != 0;
}
static inline bool PageKsm(const struct page *page)
{
	const struct page *head = compound_head(page);
	return ((unsigned long)READ_ONCE(head->mapping) & PAGE_MAPPING_FLAGS) == PAGE_MAPPING_KSM;
}
PAGE_FLAG_OPS(AnonExclusive, PG_anon_exclusive)
PAGE_FLAG_OPS(Uptodate, PG_uptodate)

static inline bool PageSwapBacked(const struct page *page)
{
	return test_page_flag(compound_head(page), PG_swapbacked);
}
static inline void __SetPageSwapBacked(struct page *page)
{
	compound_head(page)->flags |= 1UL << PG_swapbacked;
}
static inline bool PageTransHuge(const struct page *page)
{
	return PageHead(page);
}
static inline bool PageTransCompound(const struct page *page)
{
	return PageCompound(page);
}
// Kept in the first tail page of a transparent huge page.
static inline bool PageDoubleMap(const struct page *head)
{
	return test_page_flag(head + 1, PG_double_map);
}
static inline void SetPageDoubleMap(struct page *head)
{
	set_bit(PG_double_map, &head[1].flags);
}
static inline void ClearPageDoubleMap(struct page *head)
{
	clear_bit(PG_double_map, &head[1].flags);
}
static inline bool TestClearPageDoubleMap(struct page *head)
{
	return test_and_clear_bit(PG_double_map, &head[1].flags);
}
// ---- end of the reverse-map block ----
