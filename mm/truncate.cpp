// Truncation: removing cached folios beyond a size or inside a hole, and
// zeroing the partly covered ones.
//
// Callers that must keep folios from being re-instantiated over the range
// hold the mapping's invalidate_lock for writing. The first pass never
// sleeps on a folio; the second sleeps on locks and writeback and restarts
// until a lookup from the start finds nothing.
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/highmem.h>
#include <orvek/mm.h>
#include <orvek/pagemap.h>
#include <orvek/sched.h>
#include <orvek/shmem_fs.h>
#include <orvek/string.h>

static bool folio_needs_release(struct folio *folio)
{
	struct address_space *mapping = folio_mapping_raw(folio);

	return folio_test_private(folio) || folio_test_private_2(folio) ||
	       (mapping && test_bit(AS_RELEASE_ALWAYS, &mapping->flags));
}

extern "C" void folio_invalidate(struct folio *folio, size_t offset, size_t length)
{
	struct address_space *mapping = folio_mapping_raw(folio);

	if (mapping && mapping->a_ops && mapping->a_ops->invalidate_folio)
		mapping->a_ops->invalidate_folio(folio, offset, length);
}

extern "C" bool filemap_release_folio(struct folio *folio, gfp_t gfp)
{
	struct address_space *mapping = folio_mapping_raw(folio);

	BUG_ON(!folio_test_locked(folio));
	if (!folio_needs_release(folio))
		return true;
	if (folio_test_writeback(folio))
		return false;
	if (mapping && mapping->a_ops && mapping->a_ops->release_folio)
		return mapping->a_ops->release_folio(folio, gfp);
	// Buffer heads are the only other private data; none exist yet.
	return false;
}

extern "C" void truncate_cleanup_folio(struct folio *folio)
{
	if (folio_mapped(folio))
		unmap_mapping_folio(folio);
	if (folio_needs_release(folio))
		folio_invalidate(folio, 0, folio_size(folio));
	// After the invalidation: the file system may look at the dirty bit.
	if (folio_test_dirty(folio))
		__folio_cancel_dirty(folio);
	folio_clear_mappedtodisk(folio);
}

extern "C" int truncate_inode_folio(struct address_space *mapping, struct folio *folio)
{
	if (folio->page.mapping != mapping)
		return -EIO;
	truncate_cleanup_folio(folio);
	filemap_remove_folio(folio);
	return 0;
}

static void folio_zero_range(struct folio *folio, size_t offset, size_t length)
{
	BUG_ON(offset + length > folio_size(folio));
	while (length) {
		size_t pg = offset >> PAGE_SHIFT, in = offset & (PAGE_SIZE - 1);
		size_t n = min_t(size_t, length, PAGE_SIZE - in);

		memzero_page(folio_page(folio, pg), in, n);
		offset += n;
		length -= n;
	}
}

// start and end are inclusive byte positions; end is -1 for "to the end of
// the file". The comparison with end is unsigned so -1 covers everything:
// a signed one would take the whole folio for a partial one and zero far
// past it.
extern "C" bool truncate_inode_partial_folio(struct folio *folio, loff_t start, loff_t end)
{
	loff_t pos = folio_pos(folio);
	size_t size = folio_size(folio);
	size_t offset, length;

	offset = pos < start ? (size_t)(start - pos) : 0;
	if ((u64)pos + size <= (u64)end)
		length = size - offset;
	else
		length = (size_t)(end + 1 - pos) - offset;

	folio_wait_writeback(folio);
	if (length == size) {
		truncate_inode_folio(folio->page.mapping, folio);
		return true;
	}

	folio_zero_range(folio, offset, length);
	if (folio_needs_release(folio))
		folio_invalidate(folio, offset, length);
	if (!folio_test_large(folio))
		return true;
	// Splitting large folios belongs to the huge-page service; none are
	// created in the page cache yet. A dirty one stays whole.
	if (folio_test_dirty(folio))
		return false;
	truncate_inode_folio(folio->page.mapping, folio);
	return true;
}

// Drops the value entries of a batch (shadows) and compacts the folios to
// its front. shmem keeps its swap entries.
static void truncate_folio_batch_exceptionals(struct address_space *mapping, struct folio_batch *fbatch,
					      unsigned long *indices)
{
	unsigned int i, j = 0;
	bool any = false;

	for (i = 0; i < fbatch->nr; i++)
		if (xa_is_value(fbatch->folios[i]))
			any = true;
	if (!any || shmem_mapping(mapping))
		goto compact;

	xa_lock_irq(&mapping->i_pages);
	for (i = 0; i < fbatch->nr; i++) {
		void *entry = fbatch->folios[i];

		if (!xa_is_value(entry))
			continue;
		XA_STATE(xas, &mapping->i_pages, indices[i]);
		if (xas_load(&xas) == entry)
			xas_store(&xas, nullptr);
	}
	xa_unlock_irq(&mapping->i_pages);
compact:
	for (i = 0; i < fbatch->nr; i++) {
		if (xa_is_value(fbatch->folios[i]))
			continue;
		indices[j] = indices[i];
		fbatch->folios[j++] = fbatch->folios[i];
	}
	fbatch->nr = (unsigned char)j;
}

extern "C" void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	unsigned long start, end, index;
	unsigned long indices[FOLIO_BATCH_SIZE];
	struct folio_batch fbatch;
	struct folio *folio;
	bool same_folio;

	if (xa_empty(&mapping->i_pages))
		return;

	start = (unsigned long)(lstart + (loff_t)PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (lend == -1)
		end = (unsigned long)-1;
	else
		end = (unsigned long)(lend + 1) >> PAGE_SHIFT;

	folio_batch_init(&fbatch);
	index = start;
	while (index < end && find_lock_entries(mapping, index, end - 1, &fbatch, indices)) {
		index = indices[folio_batch_count(&fbatch) - 1] + 1;
		truncate_folio_batch_exceptionals(mapping, &fbatch, indices);
		for (unsigned i = 0; i < folio_batch_count(&fbatch); i++)
			truncate_cleanup_folio(fbatch.folios[i]);
		delete_from_page_cache_batch(mapping, &fbatch);
		for (unsigned i = 0; i < folio_batch_count(&fbatch); i++)
			folio_unlock(fbatch.folios[i]);
		folio_batch_release(&fbatch);
		cond_resched();
	}

	same_folio = ((u64)lstart >> PAGE_SHIFT) == ((u64)lend >> PAGE_SHIFT);
	folio = __filemap_get_folio(mapping, (unsigned long)lstart >> PAGE_SHIFT, GETF_LOCK, 0);
	if (folio) {
		same_folio = (u64)lend < (u64)(folio_pos(folio) + (loff_t)folio_size(folio));
		if (!truncate_inode_partial_folio(folio, lstart, lend)) {
			start = folio_next_index(folio);
			if (same_folio)
				end = folio->page.index;
		}
		folio_unlock(folio);
		folio_put(folio);
		folio = nullptr;
	}

	if (!same_folio)
		folio = __filemap_get_folio(mapping, (unsigned long)lend >> PAGE_SHIFT, GETF_LOCK, 0);
	if (folio) {
		if (!truncate_inode_partial_folio(folio, lstart, lend))
			end = folio->page.index;
		folio_unlock(folio);
		folio_put(folio);
	}

	index = start;
	while (index < end) {
		cond_resched();
		if (!find_get_entries(mapping, index, end - 1, &fbatch, indices)) {
			if (index == start)
				break;
			// Make sure nothing was reinstated meanwhile.
			index = start;
			continue;
		}

		for (unsigned i = 0; i < folio_batch_count(&fbatch); i++) {
			folio = fbatch.folios[i];
			index = indices[i];
			if (xa_is_value(folio))
				continue;
			folio_lock(folio);
			folio_wait_writeback(folio);
			truncate_inode_folio(mapping, folio);
			folio_unlock(folio);
			index = folio_next_index(folio) - 1;
		}
		truncate_folio_batch_exceptionals(mapping, &fbatch, indices);
		folio_batch_release(&fbatch);
		index++;
		if (index == 0)
			break;
	}
}

extern "C" void truncate_inode_pages(struct address_space *mapping, loff_t lstart)
{
	truncate_inode_pages_range(mapping, lstart, (loff_t)-1);
}

extern "C" void truncate_inode_pages_final(struct address_space *mapping)
{
	set_bit(AS_EXITING, &mapping->flags);
	if (!xa_empty(&mapping->i_pages)) {
		// An insertion that had not seen AS_EXITING completes first.
		xa_lock_irq(&mapping->i_pages);
		xa_unlock_irq(&mapping->i_pages);
	}
	truncate_inode_pages(mapping, 0);
}

extern "C" void truncate_pagecache(struct inode *inode, loff_t newsize)
{
	struct address_space *mapping = inode->i_mapping;
	loff_t holebegin = (newsize + (loff_t)PAGE_SIZE - 1) & ~(loff_t)(PAGE_SIZE - 1);

	// Unmapped before and after: a fault racing with the truncation may
	// map a page again in between, including private copies.
	unmap_mapping_range(mapping, holebegin, 0, 1);
	truncate_inode_pages(mapping, newsize);
	unmap_mapping_range(mapping, holebegin, 0, 1);
}

extern "C" void pagecache_isize_extended(struct inode *inode, loff_t from, loff_t to)
{
	unsigned int bsize = 1U << inode->i_blkbits;
	loff_t rounded_from;
	struct folio *folio;

	WARN_ON_ONCE(to > inode->i_size);
	if (from >= to || bsize >= PAGE_SIZE)
		return;
	rounded_from = (from + bsize - 1) & ~(loff_t)(bsize - 1);
	if (to <= rounded_from || !(rounded_from & (PAGE_SIZE - 1)))
		return;
	folio = filemap_lock_folio(inode->i_mapping, (unsigned long)from >> PAGE_SHIFT);
	if (!folio)
		return;
	// Write-protecting the page's mappings (folio_mkclean) so the next
	// write fault sees the new blocks is the file-mapping service's;
	// until then the page is dirtied so its new tail is written.
	folio_mark_dirty(folio);
	folio_unlock(folio);
	folio_put(folio);
}

extern "C" void truncate_setsize(struct inode *inode, loff_t newsize)
{
	loff_t oldsize = inode->i_size;

	WRITE_ONCE(inode->i_size, newsize);
	if (newsize > oldsize)
		pagecache_isize_extended(inode, oldsize, newsize);
	truncate_pagecache(inode, newsize);
}

extern "C" void truncate_pagecache_range(struct inode *inode, loff_t lstart, loff_t lend)
{
	struct address_space *mapping = inode->i_mapping;
	loff_t unmap_start = (lstart + (loff_t)PAGE_SIZE - 1) & ~(loff_t)(PAGE_SIZE - 1);
	loff_t unmap_end = ((lend + 1) & ~(loff_t)(PAGE_SIZE - 1)) - 1;

	if (unmap_end > unmap_start)
		unmap_mapping_range(mapping, unmap_start, 1 + unmap_end - unmap_start, 0);
	truncate_inode_pages_range(mapping, lstart, lend);
}

// Drops a clean folio nobody else holds: the cache's references plus the
// caller's. Caller holds the folio lock.
static bool remove_clean_folio(struct address_space *mapping, struct folio *folio)
{
	long refs = folio_nr_pages(folio) + 1;

	xa_lock_irq(&mapping->i_pages);
	if (folio_ref_count(folio) != refs || folio_test_dirty(folio)) {
		xa_unlock_irq(&mapping->i_pages);
		return false;
	}
	__filemap_remove_folio(folio, nullptr);
	xa_unlock_irq(&mapping->i_pages);
	filemap_free_folio(mapping, folio);
	return true;
}

extern "C" long mapping_evict_folio(struct address_space *mapping, struct folio *folio)
{
	if (!mapping)
		return 0;
	if (folio_test_dirty(folio) || folio_test_writeback(folio))
		return 0;
	// Somebody else holds or maps it.
	if ((unsigned long)folio_ref_count(folio) > folio_nr_pages(folio) + (folio_test_private(folio) ? 1 : 0) + 1)
		return 0;
	if (!filemap_release_folio(folio, 0))
		return 0;
	return remove_clean_folio(mapping, folio);
}

extern "C" bool invalidate_inode_page(struct page *page)
{
	struct folio *folio = page_folio(page);
	struct address_space *mapping = folio_mapping(folio);

	if (!mapping)
		return false;
	return mapping_evict_folio(mapping, folio) != 0;
}

extern "C" void clear_shadow_entry(struct address_space *mapping, unsigned long index, void *entry)
{
	XA_STATE(xas, &mapping->i_pages, index);

	xa_lock_irq(&mapping->i_pages);
	if (xas_load(&xas) == entry)
		xas_store(&xas, nullptr);
	xa_unlock_irq(&mapping->i_pages);
}

extern "C" unsigned long invalidate_mapping_pagevec(struct address_space *mapping, unsigned long start,
						   unsigned long end, unsigned long *nr_failed)
{
	unsigned long indices[FOLIO_BATCH_SIZE];
	struct folio_batch fbatch;
	unsigned long index = start;
	unsigned long count = 0;

	folio_batch_init(&fbatch);
	while (find_lock_entries(mapping, index, end, &fbatch, indices)) {
		for (unsigned i = 0; i < folio_batch_count(&fbatch); i++) {
			struct folio *folio = fbatch.folios[i];
			long ret;

			index = indices[i];
			if (xa_is_value(folio)) {
				count++;
				if (!shmem_mapping(mapping))
					clear_shadow_entry(mapping, index, folio);
				continue;
			}
			index += folio_nr_pages(folio) - 1;
			ret = mapping_evict_folio(mapping, folio);
			folio_unlock(folio);
			// Could not be dropped: the reclaim service's
			// deactivate_file_folio moves it toward reclaim once
			// LRU lists are kept per file state.
			if (!ret && nr_failed)
				(*nr_failed)++;
			count += (unsigned long)ret;
		}
		truncate_folio_batch_exceptionals(mapping, &fbatch, indices);
		folio_batch_release(&fbatch);
		cond_resched();
		if (++index == 0 || index > end)
			break;
	}
	return count;
}

extern "C" unsigned long invalidate_mapping_pages(struct address_space *mapping, unsigned long start,
						 unsigned long end)
{
	return invalidate_mapping_pagevec(mapping, start, end, nullptr);
}

extern "C" int invalidate_inode_pages2_range(struct address_space *mapping, unsigned long start, unsigned long end)
{
	unsigned long indices[FOLIO_BATCH_SIZE];
	struct folio_batch fbatch;
	unsigned long index = start;
	int ret = 0, ret2;
	bool did_range_unmap = false;

	if (xa_empty(&mapping->i_pages))
		return 0;
	folio_batch_init(&fbatch);
	while (find_get_entries(mapping, index, end, &fbatch, indices)) {
		for (unsigned i = 0; i < folio_batch_count(&fbatch); i++) {
			struct folio *folio = fbatch.folios[i];

			index = indices[i];
			if (xa_is_value(folio)) {
				if (!shmem_mapping(mapping))
					clear_shadow_entry(mapping, index, folio);
				continue;
			}
			if (!did_range_unmap && folio_mapped(folio)) {
				unmap_mapping_pages(mapping, index, end - index + 1, false);
				did_range_unmap = true;
			}
			folio_lock(folio);
			if (folio->page.mapping != mapping) {
				folio_unlock(folio);
				continue;
			}
			folio_wait_writeback(folio);
			if (folio_mapped(folio))
				unmap_mapping_folio(folio);
			BUG_ON(folio_mapped(folio));

			ret2 = 0;
			if (folio_test_dirty(folio) && mapping->a_ops && mapping->a_ops->launder_folio) {
				ret2 = mapping->a_ops->launder_folio(folio);
				if (ret2 < 0)
					ret = ret2;
			}
			if (ret2 == 0) {
				bool dropped = false;

				if (folio->page.mapping == mapping && filemap_release_folio(folio, GFP_KERNEL)) {
					xa_lock_irq(&mapping->i_pages);
					if (!folio_test_dirty(folio)) {
						__filemap_remove_folio(folio, nullptr);
						dropped = true;
					}
					xa_unlock_irq(&mapping->i_pages);
					if (dropped)
						filemap_free_folio(mapping, folio);
				}
				if (!dropped)
					ret = ret ? ret : -EBUSY;
			}
			folio_unlock(folio);
		}
		truncate_folio_batch_exceptionals(mapping, &fbatch, indices);
		folio_batch_release(&fbatch);
		cond_resched();
		if (++index == 0 || index > end)
			break;
	}
	return ret;
}

extern "C" int invalidate_inode_pages2(struct address_space *mapping)
{
	return invalidate_inode_pages2_range(mapping, 0, (unsigned long)-1);
}
