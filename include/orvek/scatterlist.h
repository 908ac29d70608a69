// Scatterlists: a buffer made of page fragments, as one or more arrays of
// 32-byte entries; when a list needs more entries than one array holds,
// the last slot of a full array is a chain link to the next array. The
// block layer, the crypto API, network offloads and DMA mapping exchange
// data this way. A table is built and used by one owner; nothing here
// locks.
#pragma once

#include <orvek/bug.h>
#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/mm_types.h>
#include <orvek/types.h>

// page_link: the page descriptor's address with two flag bits below it
// (descriptors are at least 4-byte aligned). A chain entry carries no data:
// its page_link without the flags is the next array's address.
#define SG_CHAIN 0x01UL
#define SG_END 0x02UL
#define SG_PAGE_LINK_MASK (SG_CHAIN | SG_END)

struct scatterlist {
	unsigned long page_link;
	unsigned int offset; // may exceed a page within a compound page
	unsigned int length;
	dma_addr_t dma_address; // set by the DMA mapping layer
	unsigned int dma_length;
};
static_assert(sizeof(struct scatterlist) == 32, "128 entries fill one page");

// One array holds at most one page of entries.
#define SG_MAX_SINGLE_ALLOC (PAGE_SIZE / sizeof(struct scatterlist))
// Entries per array of the pooled tables, and the smallest pool.
#define SG_CHUNK_SIZE 128
#define SG_MEMPOOL_NR 5
#define SG_MEMPOOL_SIZE 2

struct sg_table {
	struct scatterlist *sgl;
	unsigned int nents;	 // entries as mapped for DMA
	unsigned int orig_nents; // data entries; chain links not counted
};

struct sg_append_table {
	struct sg_table sgt;
	struct scatterlist *prv;  // the last entry filled, NULL before the first call
	unsigned int total_nents; // entries allocated, chain links included
};

struct sg_page_iter {
	struct scatterlist *sg;
	unsigned int sg_pgoffset; // page index inside sg
	unsigned int __nents;	  // entries left
	int __pg_advance;	  // pages to step on the next call
};

struct sg_dma_page_iter {
	struct sg_page_iter base;
};

// Visits a list page by page, mapping each piece. With SG_MITER_ATOMIC
// preemption and page faults stay disabled from sg_miter_next to the next
// stop, so the caller must not sleep in between.
struct sg_mapping_iter {
	struct page *page;
	void *addr;
	size_t length;
	size_t consumed; // bytes of the piece used; defaults to length
	struct sg_page_iter piter;
	unsigned int __offset;
	unsigned int __remaining;
	unsigned int __flags;
};

#define SG_MITER_ATOMIC (1 << 0)
#define SG_MITER_TO_SG (1 << 1)	  // the caller writes into the list
#define SG_MITER_FROM_SG (1 << 2) // the caller reads from the list

static inline bool sg_is_chain(const struct scatterlist *sg)
{
	return sg->page_link & SG_CHAIN;
}

static inline bool sg_is_last(const struct scatterlist *sg)
{
	return sg->page_link & SG_END;
}

static inline struct scatterlist *sg_chain_ptr(const struct scatterlist *sg)
{
	return (struct scatterlist *)(sg->page_link & ~SG_PAGE_LINK_MASK);
}

static inline struct page *sg_page(const struct scatterlist *sg)
{
	return (struct page *)(sg->page_link & ~SG_PAGE_LINK_MASK);
}

static inline void sg_assign_page(struct scatterlist *sg, struct page *page)
{
	unsigned long page_link = sg->page_link & (SG_CHAIN | SG_END);

	sg->page_link = page_link | (unsigned long)page;
}

static inline void sg_set_page(struct scatterlist *sg, struct page *page, unsigned int len, unsigned int offset)
{
	sg_assign_page(sg, page);
	sg->offset = offset;
	sg->length = len;
}

static inline void sg_mark_end(struct scatterlist *sg)
{
	sg->page_link |= SG_END;
	sg->page_link &= ~SG_CHAIN;
}

static inline void sg_unmark_end(struct scatterlist *sg)
{
	sg->page_link &= ~SG_END;
}

// Makes sg a link to the array sgl.
static inline void __sg_chain(struct scatterlist *sg, struct scatterlist *sgl)
{
	sg->offset = 0;
	sg->length = 0;
	sg->page_link = ((unsigned long)sgl | SG_CHAIN) & ~SG_END;
}

// Links the array prv of prv_nents slots to sgl through its last slot.
static inline void sg_chain(struct scatterlist *prv, unsigned int prv_nents, struct scatterlist *sgl)
{
	__sg_chain(&prv[prv_nents - 1], sgl);
}

static inline void *sg_virt(const struct scatterlist *sg)
{
	return (char *)page_address(sg_page(sg)) + sg->offset;
}

static inline dma_addr_t sg_phys(const struct scatterlist *sg)
{
	return page_to_phys(sg_page(sg)) + sg->offset;
}

#define sg_dma_address(sg) ((sg)->dma_address)
#define sg_dma_len(sg) ((sg)->dma_length)

static inline struct page *sg_page_iter_page(const struct sg_page_iter *piter)
{
	return nth_page(sg_page(piter->sg), piter->sg_pgoffset);
}

static inline dma_addr_t sg_page_iter_dma_address(const struct sg_dma_page_iter *dma_iter)
{
	return sg_dma_address(dma_iter->base.sg) + ((dma_addr_t)dma_iter->base.sg_pgoffset << PAGE_SHIFT);
}

typedef struct scatterlist *(sg_alloc_fn)(unsigned int nents, gfp_t gfp_mask);
typedef void(sg_free_fn)(struct scatterlist *sgl, unsigned int nents);

__BEGIN_DECLS
struct scatterlist *sg_next(struct scatterlist *sg);
int sg_nents(struct scatterlist *sg);
int sg_nents_for_len(struct scatterlist *sg, u64 len);
struct scatterlist *sg_last(struct scatterlist *sgl, unsigned int nents);

void sg_init_table(struct scatterlist *sgl, unsigned int nents);
void sg_init_one(struct scatterlist *sg, const void *buf, unsigned int buflen);

int sg_alloc_table(struct sg_table *table, unsigned int nents, gfp_t gfp_mask);
int __sg_alloc_table(struct sg_table *table, unsigned int nents, unsigned int max_ents,
		     struct scatterlist *first_chunk, unsigned int nents_first_chunk, gfp_t gfp_mask,
		     sg_alloc_fn *alloc_fn);
int sg_alloc_append_table_from_pages(struct sg_append_table *sgt_append, struct page **pages,
				     unsigned int n_pages, unsigned int offset, unsigned long size,
				     unsigned int max_segment, unsigned int left_pages, gfp_t gfp_mask);
int sg_alloc_table_from_pages_segment(struct sg_table *sgt, struct page **pages, unsigned int n_pages,
				      unsigned int offset, unsigned long size, unsigned int max_segment,
				      gfp_t gfp_mask);
struct scatterlist *sgl_alloc_order(unsigned long long length, unsigned int order, bool chainable, gfp_t gfp,
				    unsigned int *nent_p);
struct scatterlist *sgl_alloc(unsigned long long length, gfp_t gfp, unsigned int *nent_p);

void sg_free_table(struct sg_table *table);
void sg_free_append_table(struct sg_append_table *table);
void __sg_free_table(struct sg_table *table, unsigned int max_ents, unsigned int nents_first_chunk,
		     sg_free_fn *free_fn, unsigned int num_ents);
void sgl_free_n_order(struct scatterlist *sgl, int nents, int order);
void sgl_free_order(struct scatterlist *sgl, int order);
void sgl_free(struct scatterlist *sgl);

void __sg_page_iter_start(struct sg_page_iter *piter, struct scatterlist *sglist, unsigned int nents,
			  unsigned long pgoffset);
bool __sg_page_iter_next(struct sg_page_iter *piter);
bool __sg_page_iter_dma_next(struct sg_dma_page_iter *dma_iter);

void sg_miter_start(struct sg_mapping_iter *miter, struct scatterlist *sgl, unsigned int nents,
		    unsigned int flags);
bool sg_miter_skip(struct sg_mapping_iter *miter, long offset);
bool sg_miter_next(struct sg_mapping_iter *miter);
void sg_miter_stop(struct sg_mapping_iter *miter);

size_t sg_copy_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, long skip,
		      bool to_buffer);
size_t sg_copy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen);
size_t sg_copy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen);
size_t sg_pcopy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen,
			    long skip);
size_t sg_pcopy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, long skip);
size_t sg_zero_buffer(struct scatterlist *sgl, unsigned int nents, size_t buflen, long skip);

// Tables built from the "sgpool-8" to "sgpool-128" pools, for I/O paths
// that must not wait for memory; the first chunk may be the caller's.
int sg_alloc_table_chained(struct sg_table *table, int nents, struct scatterlist *first_chunk,
			   unsigned int nents_first_chunk);
void sg_free_table_chained(struct sg_table *table, unsigned int nents_first_chunk);
// Start-up: creates the pools (subsystem initcall level).
int sg_pool_init(void);
__END_DECLS

#define for_each_sg(sglist, sg, nr, __i) \
	for (__i = 0, sg = (sglist); __i < (nr); __i++, sg = sg_next(sg))

#define for_each_sg_page(sglist, piter, nents, pgoffset) \
	for (__sg_page_iter_start((piter), (sglist), (nents), (pgoffset)); __sg_page_iter_next(piter);)

#define for_each_sgtable_sg(sgt, sg, i) for_each_sg((sgt)->sgl, sg, (sgt)->orig_nents, i)
