// Readahead: bringing file data into the page cache before it is asked for.
//
// Batches are built under the mapping's invalidate_lock (shared), so no
// truncation or hole punch runs meanwhile; the inserted folios stay locked
// until their reads complete. The per-file window state is read and
// updated without a lock: a lost update only costs a misjudged window.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/mm.h>
#include <orvek/pagemap.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>

#include "readahead_window.h"

#ifndef PF_MEMALLOC_NOFS
#define PF_MEMALLOC_NOFS 0x00040000 // allocations act as if __GFP_FS were clear
#endif

// Readahead is optional work: allocate without retries or warnings.
static gfp_t readahead_gfp_mask(struct address_space *mapping)
{
	return mapping->gfp_mask | __GFP_NORETRY | __GFP_NOWARN;
}

// Temporary: no backing device is registered yet, so every mapping uses
// the limits of a new device (ra_pages 32, io_pages 32). The backing-device
// service replaces these with inode_to_bdi(host)'s values.
static constexpr unsigned int RA_DEFAULT_PAGES = 32;
static unsigned int mapping_io_pages(struct address_space *mapping)
{
	(void)mapping;
	return RA_DEFAULT_PAGES;
}

extern "C" void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping)
{
	ra->ra_pages = mapping_io_pages(mapping);
	ra->prev_pos = -1;
}

static loff_t mapping_size(struct address_space *mapping)
{
	return mapping->host ? READ_ONCE(mapping->host->i_size) : 0;
}

// Takes the next folio of the batch, still locked, dropping the batch's
// reference; NULL when the batch is consumed.
extern "C" struct folio *readahead_folio(struct readahead_control *ractl)
{
	struct folio *folio;

	ractl->_index += ractl->_batch_count;
	ractl->_nr_pages -= ractl->_batch_count;
	ractl->_batch_count = 0;
	if (!ractl->_nr_pages)
		return nullptr;
	folio = filemap_get_folio(ractl->mapping, ractl->_index);
	BUG_ON(!folio || !folio_test_locked(folio));
	ractl->_batch_count = (unsigned int)folio_nr_pages(folio);
	// The lookup's reference and the batch's.
	folio_put(folio);
	folio_put(folio);
	return folio;
}

static void read_pages(struct readahead_control *rac)
{
	const struct address_space_operations *aops = rac->mapping->a_ops;
	struct folio *folio;

	if (!rac->_nr_pages)
		return;

	// Block plugging is the block layer's blk_start_plug, not built yet.
	if (aops->readahead) {
		aops->readahead(rac);
		// Folios the file system did not consume are trimmed from the
		// window; in its asynchronous part they also leave the cache so a
		// later marker does not point at data never read.
		while ((folio = readahead_folio(rac)) != nullptr) {
			unsigned int nr = (unsigned int)folio_nr_pages(folio);

			folio_get(folio);
			if (rac->ra) {
				rac->ra->size -= nr;
				if (rac->ra->async_size >= nr) {
					rac->ra->async_size -= nr;
					filemap_remove_folio(folio);
				}
			}
			folio_unlock(folio);
			folio_put(folio);
		}
	} else {
		while ((folio = readahead_folio(rac)) != nullptr)
			aops->read_folio(rac->file, folio);
	}
	rac->_workingset = false;
	BUG_ON(rac->_nr_pages);
}

extern "C" void page_cache_ra_unbounded(struct readahead_control *ractl, unsigned long nr_to_read,
					unsigned long lookahead_size)
{
	struct address_space *mapping = ractl->mapping;
	unsigned long index = ractl->_index;
	gfp_t gfp_mask = readahead_gfp_mask(mapping);
	unsigned int saved = current->flags & PF_MEMALLOC_NOFS;
	unsigned long i;

	current->flags |= PF_MEMALLOC_NOFS;
	down_read(&mapping->invalidate_lock);

	for (i = 0; i < nr_to_read; i++) {
		struct folio *folio = (struct folio *)xa_load(&mapping->i_pages, index + i);

		if (folio && !xa_is_value(folio)) {
			// A present page ends the batch; step past it.
			read_pages(ractl);
			ractl->_index++;
			i = ractl->_index + ractl->_nr_pages - index - 1;
			continue;
		}

		folio = filemap_alloc_folio(gfp_mask, 0);
		if (!folio)
			break;
		if (filemap_add_folio(mapping, folio, index + i, gfp_mask) < 0) {
			folio_put(folio);
			read_pages(ractl);
			ractl->_index++;
			i = ractl->_index + ractl->_nr_pages - index - 1;
			continue;
		}
		if (i == nr_to_read - lookahead_size)
			folio_set_readahead(folio);
		ractl->_workingset |= folio_test_workingset(folio);
		ractl->_nr_pages++;
	}

	read_pages(ractl);
	up_read(&mapping->invalidate_lock);
	current->flags = (current->flags & ~PF_MEMALLOC_NOFS) | saved;
}

static void do_page_cache_ra(struct readahead_control *ractl, unsigned long nr_to_read,
			     unsigned long lookahead_size)
{
	loff_t isize = mapping_size(ractl->mapping);
	unsigned long index = ractl->_index;
	unsigned long end_index;

	if (isize == 0)
		return;
	end_index = (unsigned long)(isize - 1) >> PAGE_SHIFT;
	if (index > end_index)
		return;
	// The last page read is the one holding the last byte.
	if (nr_to_read > end_index - index)
		nr_to_read = end_index - index + 1;
	page_cache_ra_unbounded(ractl, nr_to_read, lookahead_size);
}

// Large folios are built only for mappings that accept them; none does
// yet, so the window is read in single pages.
extern "C" void page_cache_ra_order(struct readahead_control *ractl, struct file_ra_state *ra, unsigned int new_order)
{
	(void)new_order;
	do_page_cache_ra(ractl, ra->size, ra->async_size);
}

extern "C" void force_page_cache_ra(struct readahead_control *ractl, unsigned long nr_to_read)
{
	struct address_space *mapping = ractl->mapping;
	struct file_ra_state *ra = ractl->ra;
	unsigned long max_pages, index;

	if (!mapping->a_ops || (!mapping->a_ops->read_folio && !mapping->a_ops->readahead))
		return;

	index = ractl->_index;
	max_pages = max_t(unsigned long, mapping_io_pages(mapping), ra ? ra->ra_pages : 0);
	nr_to_read = min_t(unsigned long, nr_to_read, max_pages);
	while (nr_to_read) {
		unsigned long this_chunk = min_t(unsigned long, nr_to_read, 512);

		ractl->_index = index;
		do_page_cache_ra(ractl, this_chunk, 0);
		index += this_chunk;
		nr_to_read -= this_chunk;
	}
}

static unsigned long probe_next_miss(void *ctx, unsigned long index, unsigned long max_scan)
{
	unsigned long ret;

	rcu_read_lock();
	ret = page_cache_next_miss((struct address_space *)ctx, index, max_scan);
	rcu_read_unlock();
	return ret;
}

static unsigned long probe_prev_miss(void *ctx, unsigned long index, unsigned long max_scan)
{
	unsigned long ret;

	rcu_read_lock();
	ret = page_cache_prev_miss((struct address_space *)ctx, index, max_scan);
	rcu_read_unlock();
	return ret;
}

static void ondemand_readahead(struct readahead_control *ractl, struct folio *folio, unsigned long req_size)
{
	struct file_ra_state *ra = ractl->ra;
	unsigned long max_pages = ra->ra_pages;
	unsigned long index = ractl->_index;
	unsigned int io_pages = mapping_io_pages(ractl->mapping);
	const struct ra_cache_probe probe = {ractl->mapping, probe_next_miss, probe_prev_miss};
	struct ra_window w = {ra->start, ra->size, ra->async_size};

	if (req_size > max_pages && io_pages > max_pages)
		max_pages = min_t(unsigned long, req_size, io_pages);

	switch (ra_ondemand_window(&w, index, req_size, max_pages, folio ? folio_order(folio) : 0, folio != nullptr,
				   (unsigned long)((u64)ra->prev_pos >> PAGE_SHIFT), &probe)) {
	case RA_NONE:
		return;
	case RA_RANDOM:
		do_page_cache_ra(ractl, req_size, 0);
		return;
	case RA_WINDOW:
		break;
	}
	ra->start = w.start;
	ra->size = w.size;
	ra->async_size = w.async_size;
	ractl->_index = ra->start;
	page_cache_ra_order(ractl, ra, folio ? folio_order(folio) : 0);
}

extern "C" void page_cache_sync_ra(struct readahead_control *ractl, unsigned long req_count)
{
	bool do_forced_ra = ractl->file && (ractl->file->f_mode & FM_RANDOM);

	// The block cgroup's congestion test belongs to the block layer; no
	// cgroup is ever congested until it exists.
	if (!ractl->ra || !ractl->ra->ra_pages) {
		if (!ractl->file)
			return;
		req_count = 1;
		do_forced_ra = true;
	}
	if (do_forced_ra) {
		force_page_cache_ra(ractl, req_count);
		return;
	}
	ondemand_readahead(ractl, nullptr, req_count);
}

extern "C" void page_cache_async_ra(struct readahead_control *ractl, struct folio *folio, unsigned long req_count)
{
	if (!ractl->ra || !ractl->ra->ra_pages)
		return;
	// Under writeback the bit means reclaim, not a marker.
	if (folio_test_writeback(folio))
		return;
	folio_clear_readahead(folio);
	ondemand_readahead(ractl, folio, req_count);
}
