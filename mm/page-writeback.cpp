// Dirty and writeback state of folios, and writing back a mapping.
//
// The tree lock of the mapping (interrupts off) serialises the index marks
// with the flag transitions of mark-dirty and start and end of writeback;
// end of writeback may run from I/O completion in interrupt context.
#include <orvek/backing-dev.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/jiffies.h>
#include <orvek/mm.h>
#include <orvek/mmzone.h>
#include <orvek/pagemap.h>
#include <orvek/sched.h>
#include <orvek/vmstat.h>
#include <orvek/writeback.h>

int dirty_writeback_interval = 5 * 100;

// Least spacing of bandwidth updates.
static constexpr unsigned long BANDWIDTH_INTERVAL = HZ / 5;

// Memory file systems (tmpfs, ramfs) sit on the no-op device, which has no
// writeback capability: their dirty folios are neither counted nor
// written anywhere.
extern "C" bool mapping_can_writeback(struct address_space *mapping)
{
	return inode_to_bdi(mapping->host)->capabilities & BDI_CAP_WRITEBACK;
}

// The writeback context of a folio's host, or NULL before the host was
// first dirtied on a device that writes back. Without cgroup writeback an
// inode never changes context, so no switch needs to be fenced off.
static struct bdi_writeback *folio_wb(struct folio *folio)
{
	struct address_space *mapping = folio_mapping(folio);

	return mapping && mapping->host ? inode_to_wb(mapping->host) : nullptr;
}

static void wb_stat_mod(struct bdi_writeback *wb, enum wb_stat_item item, long nr)
{
	if (wb)
		percpu_counter_add_batch(&wb->stat[item], nr, WB_STAT_BATCH);
}

static void account_rows(struct folio *folio, long file_dirty, long write_pending, long dirtied)
{
	struct page *page = &folio->page;

	if (file_dirty)
		__mod_node_page_state(page_pgdat(page), NR_FILE_DIRTY, file_dirty);
	if (write_pending)
		__mod_zone_page_state(page_zone(page), NR_ZONE_WRITE_PENDING, write_pending);
	if (dirtied)
		__mod_node_page_state(page_pgdat(page), NR_DIRTIED, dirtied);
}

// Caller holds the tree lock with interrupts off.
static void folio_account_dirtied(struct folio *folio, struct address_space *mapping)
{
	long nr = (long)folio_nr_pages(folio);

	if (!mapping_can_writeback(mapping))
		return;
	inode_attach_wb(mapping->host, folio);
	struct bdi_writeback *wb = inode_to_wb(mapping->host);

	account_rows(folio, nr, nr, nr);
	wb_stat_mod(wb, WB_RECLAIMABLE, nr);
	wb_stat_mod(wb, WB_DIRTIED, nr);
}

extern "C" void folio_account_cleaned(struct folio *folio)
{
	long nr = (long)folio_nr_pages(folio);

	account_rows(folio, -nr, -nr, 0);
	wb_stat_mod(folio_wb(folio), WB_RECLAIMABLE, -nr);
}

extern "C" void __folio_mark_dirty(struct folio *folio, struct address_space *mapping, int warn)
{
	unsigned long flags;

	xa_lock_irqsave(&mapping->i_pages, flags);
	// Truncated meanwhile: nothing more to do.
	if (folio->page.mapping) {
		WARN_ON_ONCE(warn && !folio_test_uptodate(folio));
		folio_account_dirtied(folio, mapping);
		__xa_set_mark(&mapping->i_pages, folio_index(folio), CACHE_MARK_DIRTY);
	}
	xa_unlock_irqrestore(&mapping->i_pages, flags);
}

extern "C" bool noop_dirty_folio(struct address_space *mapping, struct folio *folio)
{
	(void)mapping;
	if (!folio_test_dirty(folio))
		return !folio_test_set_dirty(folio);
	return false;
}

extern "C" bool filemap_dirty_folio(struct address_space *mapping, struct folio *folio)
{
	if (folio_test_set_dirty(folio))
		return false;
	__folio_mark_dirty(folio, mapping, !folio_test_private(folio));
	if (mapping->host)
		__mark_inode_dirty(mapping->host, I_DIRTY_PAGES);
	return true;
}

extern "C" bool folio_mark_dirty(struct folio *folio)
{
	struct address_space *mapping = folio_mapping(folio);

	if (likely(mapping)) {
		// A folio dirtied again while reclaim wanted it is kept.
		if (folio_test_reclaim(folio))
			folio_clear_reclaim(folio);
		if (mapping->a_ops && mapping->a_ops->dirty_folio)
			return mapping->a_ops->dirty_folio(mapping, folio);
		return filemap_dirty_folio(mapping, folio);
	}
	return noop_dirty_folio(nullptr, folio);
}

extern "C" void __folio_cancel_dirty(struct folio *folio)
{
	struct address_space *mapping = folio_mapping(folio);

	if (!mapping || !mapping_can_writeback(mapping)) {
		folio_clear_dirty(folio);
		return;
	}
	// The tree's dirty mark leaves with the folio's removal.
	if (folio_test_clear_dirty(folio)) {
		unsigned long flags;

		local_irq_save(flags);
		folio_account_cleaned(folio);
		local_irq_restore(flags);
	}
}

extern "C" bool folio_clear_dirty_for_io(struct folio *folio)
{
	struct address_space *mapping = folio_mapping(folio);
	unsigned long flags;
	bool ret;

	BUG_ON(!folio_test_locked(folio));
	if (!mapping || !mapping_can_writeback(mapping))
		return folio_test_clear_dirty(folio);

	// Write-protecting the folio's user mappings (folio_mkclean) belongs
	// to the file-mapping service; no file is mappable yet.
	ret = folio_test_clear_dirty(folio);
	if (ret) {
		local_irq_save(flags);
		folio_account_cleaned(folio);
		local_irq_restore(flags);
	}
	return ret;
}

extern "C" bool folio_redirty_for_writepage(struct writeback_control *wbc, struct folio *folio)
{
	long nr = (long)folio_nr_pages(folio);
	bool ret;

	wbc->pages_skipped += nr;
	ret = filemap_dirty_folio(folio->page.mapping, folio);
	// Not newly dirtied: balance the dirtied count taken above.
	if (mapping_can_writeback(folio->page.mapping)) {
		unsigned long flags;

		local_irq_save(flags);
		account_rows(folio, 0, 0, -nr);
		wb_stat_mod(folio_wb(folio), WB_DIRTIED, -nr);
		local_irq_restore(flags);
	}
	return ret;
}

// Completed writeback of n pages. Their share of the completions, which
// the dirty limits divide between contexts, is added with the dirty-limit
// domains.
static void __wb_writeout_add(struct bdi_writeback *wb, long nr)
{
	wb_stat_mod(wb, WB_WRITTEN, nr);
}

// The last folio of an inode came back from writeback: the context's
// bandwidth is estimated again a little later, while it still accepts work.
static void wb_inode_writeback_end(struct bdi_writeback *wb)
{
	unsigned long flags;

	atomic_dec(&wb->writeback_inodes);
	spin_lock_irqsave(&wb->work_lock, flags);
	if (test_bit(WB_registered, &wb->state))
		queue_delayed_work(bdi_wq, &wb->bw_dwork, BANDWIDTH_INTERVAL);
	spin_unlock_irqrestore(&wb->work_lock, flags);
}

extern "C" bool __folio_start_writeback(struct folio *folio, bool keep_write)
{
	struct address_space *mapping = folio_mapping(folio);
	long nr = (long)folio_nr_pages(folio);
	bool ret;

	if (mapping && !test_bit(AS_NO_WRITEBACK_TAGS, &mapping->flags)) {
		unsigned long flags, index = folio_index(folio);

		xa_lock_irqsave(&mapping->i_pages, flags);
		ret = folio_test_set_writeback(folio);
		if (!ret) {
			bool first = !xa_marked(&mapping->i_pages, CACHE_MARK_WRITEBACK);
			struct bdi_writeback *wb = folio_wb(folio);

			__xa_set_mark(&mapping->i_pages, index, CACHE_MARK_WRITEBACK);
			if (wb && (wb->bdi->capabilities & BDI_CAP_WRITEBACK_ACCT)) {
				wb_stat_mod(wb, WB_WRITEBACK, nr);
				if (first)
					atomic_inc(&wb->writeback_inodes);
			}
			// The superblock's list of inodes under writeback comes
			// with the writeback of inodes (sb_mark_inode_writeback).
		}
		if (!folio_test_dirty(folio))
			__xa_clear_mark(&mapping->i_pages, index, CACHE_MARK_DIRTY);
		if (!keep_write)
			__xa_clear_mark(&mapping->i_pages, index, CACHE_MARK_TOWRITE);
		xa_unlock_irqrestore(&mapping->i_pages, flags);
	} else {
		ret = folio_test_set_writeback(folio);
	}
	if (!ret) {
		mod_node_page_state(page_pgdat(&folio->page), NR_WRITEBACK, nr);
		mod_zone_page_state(page_zone(&folio->page), NR_ZONE_WRITE_PENDING, nr);
	}
	return ret;
}

extern "C" bool __folio_end_writeback(struct folio *folio)
{
	struct address_space *mapping = folio_mapping(folio);
	long nr = (long)folio_nr_pages(folio);
	bool ret;

	if (mapping && !test_bit(AS_NO_WRITEBACK_TAGS, &mapping->flags)) {
		unsigned long flags;

		xa_lock_irqsave(&mapping->i_pages, flags);
		ret = folio_test_clear_writeback(folio);
		if (ret) {
			struct bdi_writeback *wb = folio_wb(folio);

			__xa_clear_mark(&mapping->i_pages, folio_index(folio), CACHE_MARK_WRITEBACK);
			if (wb && (wb->bdi->capabilities & BDI_CAP_WRITEBACK_ACCT)) {
				wb_stat_mod(wb, WB_WRITEBACK, -nr);
				__wb_writeout_add(wb, nr);
				if (!xa_marked(&mapping->i_pages, CACHE_MARK_WRITEBACK))
					wb_inode_writeback_end(wb);
			}
		}
		xa_unlock_irqrestore(&mapping->i_pages, flags);
	} else {
		ret = folio_test_clear_writeback(folio);
	}
	if (ret) {
		mod_node_page_state(page_pgdat(&folio->page), NR_WRITEBACK, -nr);
		mod_zone_page_state(page_zone(&folio->page), NR_ZONE_WRITE_PENDING, -nr);
		mod_node_page_state(page_pgdat(&folio->page), NR_WRITTEN, nr);
	}
	return ret;
}

// Folios of mappings that need stable pages do not change while their
// data is being written.
extern "C" void folio_wait_stable(struct folio *folio)
{
	struct address_space *mapping = folio_mapping_raw(folio);

	if (mapping && test_bit(AS_STABLE_WRITES, &mapping->flags))
		folio_wait_writeback(folio);
}

// Guards bdi_min_ratio and every device's min_ratio, max_ratio and
// max_prop_frac.
static DEFINE_SPINLOCK(bdi_ratio_lock);
// Sum of the devices' guaranteed shares of the dirty limit, in percent;
// always below 100 so that some of the limit stays shared.
static unsigned int bdi_min_ratio;

extern "C" int bdi_set_min_ratio(struct backing_dev_info *bdi, unsigned int min_ratio)
{
	int ret = 0;

	spin_lock_bh(&bdi_ratio_lock);
	if (min_ratio > bdi->max_ratio) {
		ret = -EINVAL;
	} else if (min_ratio < bdi->min_ratio) {
		bdi_min_ratio -= bdi->min_ratio - min_ratio;
		bdi->min_ratio = min_ratio;
	} else if (bdi_min_ratio + (min_ratio - bdi->min_ratio) < 100) {
		bdi_min_ratio += min_ratio - bdi->min_ratio;
		bdi->min_ratio = min_ratio;
	} else {
		ret = -EINVAL;
	}
	spin_unlock_bh(&bdi_ratio_lock);
	return ret;
}

extern "C" int bdi_set_max_ratio(struct backing_dev_info *bdi, unsigned int max_ratio)
{
	int ret = 0;

	if (max_ratio > 100)
		return -EINVAL;
	spin_lock_bh(&bdi_ratio_lock);
	if (bdi->min_ratio > max_ratio) {
		ret = -EINVAL;
	} else {
		bdi->max_ratio = max_ratio;
		bdi->max_prop_frac = (1024 * max_ratio) / 100;
	}
	spin_unlock_bh(&bdi_ratio_lock);
	return ret;
}

// The throttling loop and the bandwidth estimate: the dirty-limit work
// fills these in; until then writers are never slowed down.
extern "C" int balance_dirty_pages(struct bdi_writeback *wb, unsigned long pages_dirtied, unsigned int flags)
{
	(void)wb;
	(void)pages_dirtied;
	(void)flags;
	return 0;
}

extern "C" void wb_update_bandwidth(struct bdi_writeback *wb)
{
	(void)wb;
}

// Writers of memory-only mappings are never throttled and return at once.
// The per-task allowance (nr_dirtied against nr_dirtied_pause) comes with
// the dirty-limit work; until then every call asks the throttling loop.
extern "C" int balance_dirty_pages_ratelimited_flags(struct address_space *mapping, unsigned int flags)
{
	struct backing_dev_info *bdi = inode_to_bdi(mapping->host);

	if (!bdi_cap_writeback(bdi))
		return 0;
	return balance_dirty_pages(&bdi->wb, 0, flags);
}

extern "C" void balance_dirty_pages_ratelimited(struct address_space *mapping)
{
	balance_dirty_pages_ratelimited_flags(mapping, 0);
}

// ---------------------------------------------------------------------------
// Writing back a mapping.

// Marks every dirty entry of the range for this integrity pass, so that
// folios dirtied after it starts do not keep it going forever.
static void tag_pages_for_writeback(struct address_space *mapping, unsigned long start, unsigned long end)
{
	XA_STATE(xas, &mapping->i_pages, start);
	unsigned int tagged = 0;
	void *folio;

	xas_lock_irq(&xas);
	xas_for_each_marked(&xas, folio, end, CACHE_MARK_DIRTY) {
		xas_set_mark(&xas, CACHE_MARK_TOWRITE);
		if (++tagged % 4096)
			continue;
		xas_pause(&xas);
		xas_unlock_irq(&xas);
		cond_resched();
		xas_lock_irq(&xas);
	}
	xas_unlock_irq(&xas);
}

extern "C" int write_cache_pages(struct address_space *mapping, struct writeback_control *wbc,
				 writepage_t writepage, void *data)
{
	int ret = 0, error;
	bool done = false;
	struct folio_batch fbatch;
	unsigned long index, end, done_index;
	bool range_whole = false;
	xa_mark_t tag;

	folio_batch_init(&fbatch);
	if (wbc->range_cyclic) {
		index = mapping->writeback_index;
		end = (unsigned long)-1;
	} else {
		index = (unsigned long)wbc->range_start >> PAGE_SHIFT;
		end = (unsigned long)wbc->range_end >> PAGE_SHIFT;
		if (wbc->range_start == 0 && wbc->range_end == LLONG_MAX)
			range_whole = true;
	}
	if (wbc->sync_mode == WB_SYNC_ALL || wbc->tagged_writepages) {
		tag_pages_for_writeback(mapping, index, end);
		tag = CACHE_MARK_TOWRITE;
	} else {
		tag = CACHE_MARK_DIRTY;
	}
	done_index = index;
	while (!done && index <= end) {
		unsigned nr = filemap_get_folios_tag(mapping, &index, end, tag, &fbatch);

		if (!nr)
			break;
		for (unsigned i = 0; i < nr; i++) {
			struct folio *folio = fbatch.folios[i];

			done_index = folio->page.index;
			folio_lock(folio);
			// Truncated, or cleaned by somebody else meanwhile.
			if (unlikely(folio->page.mapping != mapping) || !folio_test_dirty(folio)) {
				folio_unlock(folio);
				continue;
			}
			if (folio_test_writeback(folio)) {
				if (wbc->sync_mode != WB_SYNC_NONE) {
					folio_wait_writeback(folio);
				} else {
					folio_unlock(folio);
					continue;
				}
			}
			if (!folio_clear_dirty_for_io(folio)) {
				folio_unlock(folio);
				continue;
			}

			error = writepage(folio, wbc, data);
			if (unlikely(error)) {
				// A folio the file system put back for later is not
				// an error; anything else is remembered, and only
				// background writeback stops at it.
				if (error == AOP_WRITEPAGE_ACTIVATE) {
					folio_unlock(folio);
					error = 0;
				} else if (wbc->sync_mode != WB_SYNC_ALL) {
					ret = error;
					done_index = folio->page.index + 1;
					done = true;
					break;
				}
				if (!ret)
					ret = error;
			}
			wbc->nr_to_write -= (long)folio_nr_pages(folio);
			if (wbc->nr_to_write <= 0 && wbc->sync_mode == WB_SYNC_NONE) {
				done = true;
				break;
			}
		}
		folio_batch_release(&fbatch);
		cond_resched();
		if (index == (unsigned long)-1)
			break;
	}
	if (wbc->range_cyclic && !done)
		done_index = 0;
	if (wbc->range_cyclic || (range_whole && wbc->nr_to_write > 0))
		mapping->writeback_index = done_index;
	return ret;
}

// A writer's failure is recorded on the mapping for fsync to report.
static int __writepage(struct folio *folio, struct writeback_control *wbc, void *data)
{
	struct address_space *mapping = (struct address_space *)data;
	int ret = mapping->a_ops->writepage(&folio->page, wbc);

	mapping_set_error(mapping, ret);
	return ret;
}

extern "C" int generic_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	if (!mapping->a_ops || !mapping->a_ops->writepage)
		return 0;
	// Plugging the requests of one pass comes with the block layer.
	return write_cache_pages(mapping, wbc, __writepage, mapping);
}

static unsigned long wb_stat_read(struct bdi_writeback *wb, enum wb_stat_item item)
{
	s64 v = percpu_counter_read(&wb->stat[item]);

	return v < 0 ? 0 : (unsigned long)v;
}

extern "C" int do_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	struct bdi_writeback *wb;
	int ret;

	if (wbc->nr_to_write <= 0)
		return 0;
	wb = wbc->wb ? wbc->wb : &inode_to_bdi(mapping->host)->wb;
	// Open a bandwidth sample when the last one is old and no inode of
	// this context is being written, so the sample starts from rest.
	if (time_is_before_jiffies(wb->bw_time_stamp + HZ) && !atomic_read(&wb->writeback_inodes)) {
		spin_lock(&wb->list_lock);
		wb->dirtied_stamp = wb_stat_read(wb, WB_DIRTIED);
		wb->written_stamp = wb_stat_read(wb, WB_WRITTEN);
		wb->bw_time_stamp = jiffies;
		spin_unlock(&wb->list_lock);
	}
	for (;;) {
		if (mapping->a_ops && mapping->a_ops->writepages)
			ret = mapping->a_ops->writepages(mapping, wbc);
		else
			// Special files without page writers give 0.
			ret = generic_writepages(mapping, wbc);
		if (ret != -ENOMEM || wbc->sync_mode != WB_SYNC_ALL)
			break;
		// Integrity writeback waits for memory and tries again; the
		// writeback throttle of reclaim replaces this fixed sleep.
		cond_resched();
		schedule_timeout_uninterruptible(HZ / 50);
	}
	if (time_is_before_jiffies(wb->bw_time_stamp + BANDWIDTH_INTERVAL))
		wb_update_bandwidth(wb);
	return ret;
}

extern "C" int folio_write_one(struct folio *folio)
{
	struct address_space *mapping = folio->page.mapping;
	int ret = 0;
	struct writeback_control wbc = {};

	wbc.sync_mode = WB_SYNC_ALL;
	wbc.nr_to_write = (long)folio_nr_pages(folio);
	BUG_ON(!folio_test_locked(folio));
	folio_wait_writeback(folio);
	if (folio_clear_dirty_for_io(folio)) {
		folio_get(folio);
		ret = mapping->a_ops->writepage(&folio->page, &wbc);
		if (ret == 0)
			folio_wait_writeback(folio);
		folio_put(folio);
	} else {
		folio_unlock(folio);
	}
	if (!ret)
		ret = filemap_check_errors(mapping);
	return ret;
}
