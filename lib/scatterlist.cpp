// Scatterlists: walking and counting, building tables (plain, from page
// arrays with merging of contiguous pages, from caller-supplied
// allocators), freeing them, page-backed lists, the page and mapping
// iterators, and copies between a list and a linear buffer.
//
// Arrays of exactly 128 entries are whole pages; any other size comes from
// kmalloc. A table that failed part-way is left consistent for the free
// operation that matches its builder.
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/highmem.h>
#include <orvek/kernel.h>
#include <orvek/scatterlist.h>
#include <orvek/slab.h>
#include <orvek/string.h>

struct scatterlist *sg_next(struct scatterlist *sg)
{
	if (sg_is_last(sg))
		return nullptr;
	sg++;
	if (unlikely(sg_is_chain(sg)))
		sg = sg_chain_ptr(sg);
	return sg;
}

int sg_nents(struct scatterlist *sg)
{
	int nents;

	for (nents = 0; sg; sg = sg_next(sg))
		nents++;
	return nents;
}

int sg_nents_for_len(struct scatterlist *sg, u64 len)
{
	u64 total = 0;
	int nents;

	if (!len)
		return 0;
	for (nents = 0; sg; sg = sg_next(sg)) {
		nents++;
		total += sg->length;
		if (total >= len)
			return nents;
	}
	return -EINVAL;
}

struct scatterlist *sg_last(struct scatterlist *sgl, unsigned int nents)
{
	struct scatterlist *sg = sgl;

	BUG_ON(!nents || !sg);
	for (unsigned int i = 1; i < nents; i++) {
		sg = sg_next(sg);
		BUG_ON(!sg);
	}
	BUG_ON(!sg_is_last(sg));
	return sg;
}

void sg_init_table(struct scatterlist *sgl, unsigned int nents)
{
	memset(sgl, 0, sizeof(*sgl) * nents);
	sg_mark_end(&sgl[nents - 1]);
}

void sg_init_one(struct scatterlist *sg, const void *buf, unsigned int buflen)
{
	sg_init_table(sg, 1);
	sg_set_page(sg, virt_to_page(buf), buflen, (unsigned int)offset_in_page(buf));
}

namespace {

struct scatterlist *sg_kmalloc(unsigned int nents, gfp_t gfp_mask)
{
	if (nents == SG_MAX_SINGLE_ALLOC)
		return (struct scatterlist *)__get_free_pages(gfp_mask, 0);
	return (struct scatterlist *)kmalloc_array(nents, sizeof(struct scatterlist), gfp_mask);
}

void sg_kfree(struct scatterlist *sg, unsigned int nents)
{
	if (nents == SG_MAX_SINGLE_ALLOC)
		free_pages((unsigned long)sg, 0);
	else
		kfree(sg);
}

} // namespace

// The walk mirrors __sg_alloc_table: every array but the last of a
// longer table has cap slots and its last slot is the link.
void __sg_free_table(struct sg_table *table, unsigned int max_ents, unsigned int nents_first_chunk,
		     sg_free_fn *free_fn, unsigned int num_ents)
{
	unsigned int curr_max_ents = nents_first_chunk ? nents_first_chunk : max_ents;
	struct scatterlist *sgl = table->sgl;

	if (unlikely(!sgl))
		return;
	while (num_ents) {
		unsigned int alloc_size = num_ents, sg_size;
		struct scatterlist *next;

		if (alloc_size > curr_max_ents) {
			next = sg_chain_ptr(&sgl[curr_max_ents - 1]);
			alloc_size = curr_max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
			next = nullptr;
		}
		num_ents -= sg_size;
		if (nents_first_chunk)
			nents_first_chunk = 0; // the caller's array
		else
			free_fn(sgl, alloc_size);
		sgl = next;
		curr_max_ents = max_ents;
	}
	table->sgl = nullptr;
}

void sg_free_table(struct sg_table *table)
{
	__sg_free_table(table, SG_MAX_SINGLE_ALLOC, 0, sg_kfree, table->orig_nents);
}

void sg_free_append_table(struct sg_append_table *table)
{
	__sg_free_table(&table->sgt, SG_MAX_SINGLE_ALLOC, 0, sg_kfree, table->total_nents);
}

int __sg_alloc_table(struct sg_table *table, unsigned int nents, unsigned int max_ents,
		     struct scatterlist *first_chunk, unsigned int nents_first_chunk, gfp_t gfp_mask,
		     sg_alloc_fn *alloc_fn)
{
	unsigned int curr_max_ents = nents_first_chunk ? nents_first_chunk : max_ents;
	unsigned int prv_max_ents = 0;
	struct scatterlist *prv = nullptr;
	unsigned int left = nents;

	memset(table, 0, sizeof(*table));
	if (nents == 0)
		return -EINVAL;
	// An array must hold a data entry besides its link.
	if (WARN_ON(max_ents < 2 || curr_max_ents < 2))
		return -EINVAL;

	do {
		unsigned int sg_size, alloc_size = left;
		struct scatterlist *sg;

		if (alloc_size > curr_max_ents) {
			alloc_size = curr_max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
		}
		left -= sg_size;

		if (first_chunk) {
			sg = first_chunk;
			first_chunk = nullptr;
		} else {
			sg = alloc_fn(alloc_size, gfp_mask);
		}
		if (unlikely(!sg)) {
			// The previous array's last slot, meant as a link, now
			// counts as an entry, so the free walk stops there.
			if (prv)
				table->nents = ++table->orig_nents;
			return -ENOMEM;
		}

		sg_init_table(sg, alloc_size);
		table->nents = table->orig_nents += sg_size;
		if (prv)
			sg_chain(prv, prv_max_ents, sg);
		else
			table->sgl = sg;
		if (!left)
			sg_mark_end(&sg[sg_size - 1]);

		prv = sg;
		prv_max_ents = curr_max_ents;
		curr_max_ents = max_ents;
	} while (left);

	return 0;
}

int sg_alloc_table(struct sg_table *table, unsigned int nents, gfp_t gfp_mask)
{
	int ret = __sg_alloc_table(table, nents, SG_MAX_SINGLE_ALLOC, nullptr, 0, gfp_mask, sg_kmalloc);

	if (unlikely(ret))
		sg_free_table(table);
	return ret;
}

namespace {

// The entry for the next chunk: the following slot while it is not the
// array's last (kept for a link) or exactly one more entry is needed;
// otherwise a new array of up to needed_sges entries.
struct scatterlist *get_next_sg(struct sg_append_table *table, struct scatterlist *cur,
				unsigned long needed_sges, gfp_t gfp_mask)
{
	struct scatterlist *next_sg = nullptr;

	if (cur) {
		next_sg = sg_next(cur);
		if (!sg_is_last(next_sg) || needed_sges == 1)
			return next_sg;
	}

	unsigned int alloc_size = (unsigned int)min(needed_sges, (unsigned long)SG_MAX_SINGLE_ALLOC);
	struct scatterlist *new_sg = sg_kmalloc(alloc_size, gfp_mask);
	if (!new_sg)
		return (struct scatterlist *)ERR_PTR(-ENOMEM);
	sg_init_table(new_sg, alloc_size);
	if (cur) {
		table->total_nents += alloc_size - 1;
		__sg_chain(next_sg, new_sg);
	} else {
		table->sgt.sgl = new_sg;
		table->total_nents = alloc_size;
	}
	return new_sg;
}

// The end of the run starting at pages[first]: physically consecutive
// frames, cut as soon as the run reaches max_segment bytes.
unsigned int chunk_end(struct page **pages, unsigned int first, unsigned int n_pages, unsigned int max_segment)
{
	unsigned long seg_len = 0;
	unsigned int j;

	for (j = first + 1; j < n_pages; j++) {
		seg_len += PAGE_SIZE;
		if (seg_len >= max_segment || page_to_pfn(pages[j]) != page_to_pfn(pages[j - 1]) + 1)
			break;
	}
	return j;
}

} // namespace

// Pages that continue the previous call's last entry are merged into it,
// but only when that entry's data end on a page boundary: an entry
// describes one contiguous byte range, and a new page's data start at its
// byte 0.
int sg_alloc_append_table_from_pages(struct sg_append_table *sgt_append, struct page **pages,
				     unsigned int n_pages, unsigned int offset, unsigned long size,
				     unsigned int max_segment, unsigned int left_pages, gfp_t gfp_mask)
{
	struct scatterlist *prv = sgt_append->prv;
	struct scatterlist *s = prv;
	unsigned int prv_len = 0, added_nents = 0;

	max_segment = (unsigned int)ALIGN_DOWN((unsigned long)max_segment, PAGE_SIZE);
	if (WARN_ON(max_segment < PAGE_SIZE))
		return -EINVAL;

	if (prv) {
		// A completed table takes nothing more.
		if (WARN_ON(sg_is_last(prv)))
			return -EINVAL;
		if (WARN_ON(offset))
			return -EINVAL;
		prv_len = prv->length;
		phys_addr_t end = page_to_phys(sg_page(prv)) + prv->offset + prv->length;
		if (end % PAGE_SIZE == 0) {
			unsigned long next_pfn = (unsigned long)(end / PAGE_SIZE);

			while (n_pages && page_to_pfn(pages[0]) == next_pfn &&
			       prv->length + PAGE_SIZE <= max_segment) {
				prv->length += PAGE_SIZE;
				next_pfn++;
				pages++;
				n_pages--;
			}
		}
		if (!n_pages)
			goto out;
	} else if (!n_pages) {
		return -EINVAL;
	}

	{
		unsigned int chunks = 0;
		for (unsigned int cur = 0; cur < n_pages; cur = chunk_end(pages, cur, n_pages, max_segment))
			chunks++;

		unsigned int cur_page = 0;
		for (unsigned int i = 0; i < chunks; i++) {
			unsigned int j = chunk_end(pages, cur_page, n_pages, max_segment);

			s = get_next_sg(sgt_append, s, (unsigned long)chunks - i + left_pages, gfp_mask);
			if (IS_ERR(s)) {
				if (prv)
					prv->length = prv_len;
				return (int)PTR_ERR(s);
			}
			unsigned long chunk_size = ((unsigned long)(j - cur_page) << PAGE_SHIFT) - offset;
			sg_set_page(s, pages[cur_page], (unsigned int)min(size, chunk_size), offset);
			added_nents++;
			size -= chunk_size;
			offset = 0;
			cur_page = j;
		}
	}
	sgt_append->sgt.nents += added_nents;
	sgt_append->sgt.orig_nents = sgt_append->sgt.nents;
	sgt_append->prv = s;
out:
	if (!left_pages)
		sg_mark_end(s);
	return 0;
}

int sg_alloc_table_from_pages_segment(struct sg_table *sgt, struct page **pages, unsigned int n_pages,
				      unsigned int offset, unsigned long size, unsigned int max_segment,
				      gfp_t gfp_mask)
{
	struct sg_append_table append = {};
	int err = sg_alloc_append_table_from_pages(&append, pages, n_pages, offset, size, max_segment, 0,
						   gfp_mask);

	if (err) {
		sg_free_append_table(&append);
		return err;
	}
	*sgt = append.sgt;
	WARN_ON(append.total_nents != sgt->orig_nents);
	return 0;
}

// A list of nent blocks of 2^order pages covering length bytes, in one
// kmalloc'd array (plus a spare entry for chaining when asked).
struct scatterlist *sgl_alloc_order(unsigned long long length, unsigned int order, bool chainable, gfp_t gfp,
				    unsigned int *nent_p)
{
	unsigned int shift = PAGE_SHIFT + order;

	if (order >= 64 - PAGE_SHIFT)
		return nullptr;
	unsigned long long elem = 1ULL << shift;
	unsigned int nent = (unsigned int)((length + elem - 1) >> shift);
	// nent blocks must cover length, the product taken in 32 bits.
	if (length > (unsigned int)((unsigned long long)nent << shift) || length + elem - 1 < length)
		return nullptr;
	unsigned int nalloc = nent;
	if (chainable) {
		if (nalloc + 1 < nalloc)
			return nullptr;
		nalloc++;
	}
	// A list of no entries cannot carry its end mark.
	if (!nalloc)
		return nullptr;

	struct scatterlist *sgl =
		(struct scatterlist *)kmalloc_array(nalloc, sizeof(struct scatterlist), gfp & ~GFP_DMA);
	if (!sgl)
		return nullptr;
	sg_init_table(sgl, nalloc);

	struct scatterlist *sg = sgl;
	while (length) {
		unsigned int elem_len = (unsigned int)min(length, elem);
		struct page *page = alloc_pages(gfp, order);

		if (!page) {
			sgl_free_order(sgl, (int)order);
			return nullptr;
		}
		sg_set_page(sg, page, elem_len, 0);
		length -= elem_len;
		sg = sg_next(sg);
	}
	if (nent_p)
		*nent_p = nent;
	return sgl;
}

struct scatterlist *sgl_alloc(unsigned long long length, gfp_t gfp, unsigned int *nent_p)
{
	return sgl_alloc_order(length, 0, false, gfp, nent_p);
}

void sgl_free_n_order(struct scatterlist *sgl, int nents, int order)
{
	struct scatterlist *sg;
	int i;

	for_each_sg(sgl, sg, nents, i) {
		if (!sg)
			break;
		struct page *page = sg_page(sg);
		if (page)
			__free_pages(page, (unsigned int)order);
	}
	kfree(sgl);
}

void sgl_free_order(struct scatterlist *sgl, int order)
{
	sgl_free_n_order(sgl, INT_MAX, order);
}

void sgl_free(struct scatterlist *sgl)
{
	sgl_free_order(sgl, 0);
}

// ---------------------------------------------------------------------------
// Page iteration.

static unsigned int sg_page_count(const struct scatterlist *sg)
{
	return (unsigned int)(((unsigned long)sg->offset + sg->length + PAGE_SIZE - 1) >> PAGE_SHIFT);
}

static unsigned int sg_dma_page_count(const struct scatterlist *sg)
{
	return (unsigned int)(((unsigned long)sg->offset + sg_dma_len(sg) + PAGE_SIZE - 1) >> PAGE_SHIFT);
}

void __sg_page_iter_start(struct sg_page_iter *piter, struct scatterlist *sglist, unsigned int nents,
			  unsigned long pgoffset)
{
	piter->__pg_advance = 0;
	piter->__nents = nents;
	piter->sg = sglist;
	piter->sg_pgoffset = (unsigned int)pgoffset;
}

template <typename PageCount>
static bool page_iter_next(struct sg_page_iter *piter, PageCount page_count)
{
	if (!piter->__nents || !piter->sg)
		return false;
	piter->sg_pgoffset += piter->__pg_advance;
	piter->__pg_advance = 1;
	while (piter->sg_pgoffset >= page_count(piter->sg)) {
		piter->sg_pgoffset -= page_count(piter->sg);
		piter->sg = sg_next(piter->sg);
		if (!--piter->__nents || !piter->sg)
			return false;
	}
	return true;
}

bool __sg_page_iter_next(struct sg_page_iter *piter)
{
	return page_iter_next(piter, sg_page_count);
}

bool __sg_page_iter_dma_next(struct sg_dma_page_iter *dma_iter)
{
	return page_iter_next(&dma_iter->base, sg_dma_page_count);
}

// ---------------------------------------------------------------------------
// The mapping iterator.

void sg_miter_start(struct sg_mapping_iter *miter, struct scatterlist *sgl, unsigned int nents,
		    unsigned int flags)
{
	memset(miter, 0, sizeof(*miter));
	__sg_page_iter_start(&miter->piter, sgl, nents, 0);
	WARN_ON(!(flags & (SG_MITER_TO_SG | SG_MITER_FROM_SG)));
	miter->__flags = flags;
}

static bool sg_miter_get_next_page(struct sg_mapping_iter *miter)
{
	if (!miter->__remaining) {
		if (!__sg_page_iter_next(&miter->piter))
			return false;

		struct scatterlist *sg = miter->piter.sg;
		unsigned long offset = miter->piter.sg_pgoffset ? 0 : sg->offset;
		miter->piter.sg_pgoffset += (unsigned int)(offset >> PAGE_SHIFT);
		miter->__offset = (unsigned int)(offset & (PAGE_SIZE - 1));
		unsigned long remaining = (unsigned long)sg->offset + sg->length -
					  ((unsigned long)miter->piter.sg_pgoffset << PAGE_SHIFT) - miter->__offset;
		miter->__remaining = (unsigned int)min(remaining, PAGE_SIZE - miter->__offset);
	}
	return true;
}

bool sg_miter_skip(struct sg_mapping_iter *miter, long offset)
{
	sg_miter_stop(miter);
	while (offset > 0) {
		if (!sg_miter_get_next_page(miter))
			return false;
		unsigned int consumed = (unsigned int)min((unsigned long)offset, (unsigned long)miter->__remaining);
		miter->__offset += consumed;
		miter->__remaining -= consumed;
		offset -= consumed;
	}
	return true;
}

bool sg_miter_next(struct sg_mapping_iter *miter)
{
	sg_miter_stop(miter);
	if (!sg_miter_get_next_page(miter))
		return false;

	miter->page = sg_page_iter_page(&miter->piter);
	miter->consumed = miter->length = miter->__remaining;
	if (miter->__flags & SG_MITER_ATOMIC)
		miter->addr = (char *)kmap_atomic(miter->page) + miter->__offset;
	else
		miter->addr = (char *)kmap(miter->page) + miter->__offset;
	return true;
}

// A consumed count above the piece is reported and taken as the whole
// piece, so the iterator never moves past its page.
void sg_miter_stop(struct sg_mapping_iter *miter)
{
	if (WARN_ON(miter->consumed > miter->length))
		miter->consumed = miter->length;

	if (miter->addr) {
		miter->__offset += (unsigned int)miter->consumed;
		miter->__remaining -= (unsigned int)miter->consumed;
		if (miter->__flags & SG_MITER_ATOMIC) {
			WARN_ON_ONCE(!pagefault_disabled());
			kunmap_atomic(miter->addr);
		} else {
			kunmap(miter->page);
		}
		miter->page = nullptr;
		miter->addr = nullptr;
		miter->length = 0;
		miter->consumed = 0;
	}
}

// ---------------------------------------------------------------------------
// Copies.

size_t sg_copy_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, long skip,
		      bool to_buffer)
{
	unsigned int sg_flags = SG_MITER_ATOMIC | (to_buffer ? SG_MITER_FROM_SG : SG_MITER_TO_SG);
	struct sg_mapping_iter miter;
	size_t offset = 0;

	sg_miter_start(&miter, sgl, nents, sg_flags);
	if (!sg_miter_skip(&miter, skip))
		return 0;
	while (offset < buflen && sg_miter_next(&miter)) {
		size_t len = min(miter.length, buflen - offset);

		if (to_buffer)
			memcpy((char *)buf + offset, miter.addr, len);
		else
			memcpy(miter.addr, (char *)buf + offset, len);
		offset += len;
	}
	sg_miter_stop(&miter);
	return offset;
}

size_t sg_copy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, (void *)buf, buflen, 0, false);
}

size_t sg_copy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, 0, true);
}

size_t sg_pcopy_from_buffer(struct scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen,
			    long skip)
{
	return sg_copy_buffer(sgl, nents, (void *)buf, buflen, skip, false);
}

size_t sg_pcopy_to_buffer(struct scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, long skip)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, skip, true);
}

size_t sg_zero_buffer(struct scatterlist *sgl, unsigned int nents, size_t buflen, long skip)
{
	struct sg_mapping_iter miter;
	size_t offset = 0;

	sg_miter_start(&miter, sgl, nents, SG_MITER_ATOMIC | SG_MITER_TO_SG);
	if (!sg_miter_skip(&miter, skip))
		return 0;
	while (offset < buflen && sg_miter_next(&miter)) {
		size_t len = min(miter.length, buflen - offset);

		memset(miter.addr, 0, len);
		offset += len;
	}
	sg_miter_stop(&miter);
	return offset;
}
