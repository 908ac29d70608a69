// Page descriptors and folios as the common library reads them, with the
// page-allocator, address-space and huge-page services it calls. The
// structures and services belong to the memory-management subsystems:
// only the fields and calls the I/O iterators, scatterlists and page
// extraction use are declared here, and code calling the services is
// linked once those subsystems provide them.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/types.h>

#include <arch/pgtable.h>

#ifndef __user
#define __user
#endif

// One descriptor per 4096-byte page frame; the descriptors of consecutive
// frames are consecutive, so page + n is the descriptor of the n-th frame
// after page (within one compound page, and across the direct map).
struct page {
	unsigned long flags;	      // PG_* bits
	unsigned long compound_head;  // tail pages: head page address | 1
	unsigned char compound_order; // first tail page: order of the compound page
	void *mapping;
	unsigned long index;
	unsigned long private_;
	int _mapcount;
	int _refcount;
	unsigned long memcg_data;
};
static_assert(sizeof(struct page) == 64, "page descriptors are 64 bytes: the slab view overlays them");

#define PG_head 16
// The first page of a slab (its pages belong to a slab cache).
#define PG_slab 7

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
