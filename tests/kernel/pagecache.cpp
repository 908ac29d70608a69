// Page cache: the index (insertion, lookups with flags, batches, misses,
// seeking), truncation with partial folios, writeback error reporting per
// descriptor, and the folio lock's hand-over to a sleeping waiter.
//
// The suite runs in the boot CPU's idle task, which cannot sleep: the side
// that blocks on a folio lock is a thread, and the suite lets it run by
// calling schedule() until it has done its part.
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/highmem.h>
#include <orvek/ktest.h>
#include <orvek/cpumask.h>
#include <orvek/kthread.h>
#include <orvek/mm.h>
#include <orvek/pagemap.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/string.h>
#include <orvek/uio.h>
#include <orvek/writeback.h>

namespace {

constexpr unsigned long NONE = ~0UL;

struct address_space test_mapping;

void mapping_setup(void)
{
	address_space_init_once(&test_mapping);
}

void mapping_teardown(void)
{
	truncate_inode_pages_final(&test_mapping);
}

// Fills pages [first, first + n) with the byte (index + 1), up to date.
bool fill_pages(unsigned long first, unsigned long n)
{
	for (unsigned long i = first; i < first + n; i++) {
		struct folio *folio = __filemap_get_folio(&test_mapping, i, GETF_LOCK | GETF_CREAT, GFP_KERNEL);

		if (!folio)
			return false;
		memset(folio_address(folio), (int)(i + 1), PAGE_SIZE);
		folio_mark_uptodate(folio);
		folio_unlock(folio);
		folio_put(folio);
	}
	return true;
}

bool cached(unsigned long index)
{
	struct folio *folio = filemap_get_folio(&test_mapping, index);

	if (folio)
		folio_put(folio);
	return folio != nullptr;
}

// Bytes [from, to) of page index all hold byte c.
bool page_bytes_are(unsigned long index, size_t from, size_t to, unsigned char c)
{
	struct folio *folio = filemap_get_folio(&test_mapping, index);
	bool ok = folio != nullptr;

	if (!folio)
		return false;
	const unsigned char *p = (const unsigned char *)folio_address(folio);
	for (size_t i = from; ok && i < to; i++)
		ok = p[i] == c;
	folio_put(folio);
	return ok;
}

} // namespace

KTEST(pagecache, insert_lookup_and_remove)
{
	mapping_setup();

	// A created folio comes back locked, in the index, one cache reference
	// plus ours.
	struct folio *folio = __filemap_get_folio(&test_mapping, 7, GETF_LOCK | GETF_CREAT, GFP_KERNEL);
	KT_EXPECT(folio != nullptr);
	if (!folio)
		return;
	KT_EXPECT(folio_test_locked(folio));
	KT_EXPECT_EQ(folio->page.index, 7);
	KT_EXPECT(folio->page.mapping == &test_mapping);
	lru_add_drain();
	KT_EXPECT(folio_test_lru(folio));
	KT_EXPECT_EQ(folio_ref_count(folio), 2);
	KT_EXPECT_EQ(test_mapping.nrpages, 1);

	// Inserting over it fails and changes nothing.
	struct folio *other = filemap_alloc_folio(GFP_KERNEL, 0);
	KT_EXPECT(other != nullptr);
	if (other) {
		KT_EXPECT_EQ(filemap_add_folio(&test_mapping, other, 7, GFP_KERNEL), -EEXIST);
		KT_EXPECT(!folio_test_locked(other));
		KT_EXPECT(other->page.mapping == nullptr);
		KT_EXPECT_EQ(folio_ref_count(other), 1);
		folio_put(other);
	}
	KT_EXPECT_EQ(test_mapping.nrpages, 1);

	// A locked lookup that cannot wait gives up on a locked folio.
	KT_EXPECT(__filemap_get_folio(&test_mapping, 7, GETF_LOCK | GETF_NOWAIT, 0) == nullptr);
	folio_unlock(folio);

	// Lookup without creation: found or NULL; the fault path's creation
	// returns the new folio unlocked.
	struct folio *found = filemap_get_folio(&test_mapping, 7);
	KT_EXPECT(found == folio);
	if (found)
		folio_put(found);
	KT_EXPECT(filemap_get_folio(&test_mapping, 8) == nullptr);
	struct folio *mm_folio = __filemap_get_folio(&test_mapping, 8, GETF_CREAT | GETF_FOR_MMAP, GFP_KERNEL);
	KT_EXPECT(mm_folio != nullptr && !folio_test_locked(mm_folio));
	if (mm_folio)
		folio_put(mm_folio);
	KT_EXPECT_EQ(test_mapping.nrpages, 2);

	// Removal clears the mapping but keeps the index.
	folio_lock(folio);
	filemap_remove_folio(folio);
	KT_EXPECT(folio->page.mapping == nullptr);
	KT_EXPECT_EQ(folio->page.index, 7);
	KT_EXPECT_EQ(folio_ref_count(folio), 1);
	folio_unlock(folio);
	folio_put(folio);
	KT_EXPECT(!cached(7));
	KT_EXPECT_EQ(test_mapping.nrpages, 1);

	// The page-based forms reach the same folios.
	struct page *page = grab_cache_page_write_begin(&test_mapping, 9);
	KT_EXPECT(page != nullptr && PageLocked(page) && page->index == 9);
	if (page) {
		unlock_page(page);
		KT_EXPECT(pagecache_get_page(&test_mapping, 9, 0, 0) == page);
		put_page(page);
		put_page(page);
	}

	mapping_teardown();
	KT_EXPECT_EQ(test_mapping.nrpages, 0);
	KT_EXPECT(xa_empty(&test_mapping.i_pages));
}

KTEST(pagecache, batches_misses_and_seeking)
{
	mapping_setup();
	KT_EXPECT(fill_pages(0, 6));
	KT_EXPECT(fill_pages(20, 20));

	// Collecting to the all-ones index exhausts the mapping and leaves
	// start there.
	struct folio_batch fbatch;
	unsigned long start = 0, total = 0;
	folio_batch_init(&fbatch);
	for (int rounds = 0; rounds < 10 && start != NONE; rounds++) {
		unsigned nr = filemap_get_folios(&test_mapping, &start, NONE, &fbatch);
		total += nr;
		folio_batch_release(&fbatch);
		if (!nr)
			break;
	}
	KT_EXPECT_EQ(total, 26);
	KT_EXPECT_EQ(start, NONE);

	static const struct {
		bool next;
		unsigned long index, max_scan, want;
	} misses[] = {
		{true, 0, 10, 6},	// first hole after pages 0-5
		{true, 20, 8, 28},	// fully cached window: index + max_scan
		{true, 6, 4, 6},	// a hole answers itself
		{false, 5, 10, NONE},	// ran past index 0
		{false, 25, 3, 22},	// fully cached window backwards
		{false, 19, 5, 19},
	};
	for (const auto &m : misses) {
		unsigned long got = m.next ? page_cache_next_miss(&test_mapping, m.index, m.max_scan)
					   : page_cache_prev_miss(&test_mapping, m.index, m.max_scan);
		KT_EXPECT_EQ(got, m.want);
	}

	static const struct {
		int whence;
		loff_t start, end, want;
	} seeks[] = {
		{SEEK_DATA, 0, 1 << 20, 0},
		{SEEK_HOLE, 0, 1 << 20, 6 * 4096},
		{SEEK_DATA, 6 * 4096 + 10, 1 << 20, 20 * 4096},
		{SEEK_HOLE, 21 * 4096 + 5, 1 << 20, 40 * 4096},
		{SEEK_DATA, 40 * 4096, 1 << 20, -ENXIO},
		{SEEK_HOLE, 41 * 4096, 50 * 4096, 41 * 4096},
	};
	for (const auto &s : seeks)
		KT_EXPECT_EQ(mapping_seek_hole_data(&test_mapping, s.start, s.end, s.whence), s.want);

	KT_EXPECT(filemap_range_has_page(&test_mapping, 4096 * 7, 4096 * 21));
	KT_EXPECT(!filemap_range_has_page(&test_mapping, 4096 * 7, 4096 * 19));
	KT_EXPECT(!filemap_range_has_page(&test_mapping, 4096 * 3, 4096 * 2));
	mapping_teardown();

	// An empty mapping has no data and is all hole.
	KT_EXPECT_EQ(mapping_seek_hole_data(&test_mapping, 0, 1 << 20, SEEK_DATA), -ENXIO);
	KT_EXPECT_EQ(mapping_seek_hole_data(&test_mapping, 100, 1 << 20, SEEK_HOLE), 100);
}

KTEST(pagecache, truncation)
{
	// Ten pages of bytes (index + 1); after the call, pages below keep
	// is cached, and bytes [zero_from, zero_to) of page zero_page are zero.
	static const struct {
		loff_t lstart, lend;
		unsigned long keeps;
		unsigned long zero_page;
		size_t zero_from, zero_to;
	} cases[] = {
		// To 5000 bytes: page 0 intact, page 1 zeroed from 904, the rest gone.
		{5000, -1, 2, 1, 904, 4096},
		// To a page boundary: nothing zeroed.
		{8192, -1, 2, 1, 4096, 4096},
		// A hole inside one page zeroes only that range and drops nothing.
		{4096 * 3 + 100, 4096 * 3 + 199, 10, 3, 100, 200},
		// Everything.
		{0, -1, 0, 0, 0, 0},
	};

	for (const auto &c : cases) {
		mapping_setup();
		KT_EXPECT(fill_pages(0, 10));
		truncate_inode_pages_range(&test_mapping, c.lstart, c.lend);

		unsigned long present = 0;
		for (unsigned long i = 0; i < 10; i++)
			present += cached(i);
		KT_EXPECT_EQ(present, c.keeps);
		KT_EXPECT_EQ(test_mapping.nrpages, c.keeps);
		for (unsigned long i = 0; i < c.keeps; i++) {
			unsigned char v = (unsigned char)(i + 1);
			if (i != c.zero_page) {
				KT_EXPECT(page_bytes_are(i, 0, PAGE_SIZE, v));
				continue;
			}
			KT_EXPECT(page_bytes_are(i, 0, c.zero_from, v));
			KT_EXPECT(page_bytes_are(i, c.zero_from, c.zero_to, 0));
			KT_EXPECT(page_bytes_are(i, c.zero_to, PAGE_SIZE, v));
		}
		mapping_teardown();
	}

	// Final truncation of an empty mapping only marks it exiting.
	mapping_setup();
	truncate_inode_pages_final(&test_mapping);
	KT_EXPECT(test_bit(AS_EXITING, &test_mapping.flags));
}

namespace {

// Descriptors as the open path leaves them: a mapping and a sample of its
// error sequence taken at open.
alignas(struct file) unsigned char file_storage[4][sizeof(struct file)];

struct file *open_desc(int n)
{
	struct file *f = (struct file *)file_storage[n];

	memset(f, 0, sizeof(*f));
	spin_lock_init(&f->f_lock);
	f->f_mapping = &test_mapping;
	f->f_wb_err = filemap_sample_wb_err(&test_mapping);
	// Not on any mount: no access time to keep.
	f->f_flags = O_NO_ATIME_UPDATE;
	return f;
}

int fsync_err(struct file *f)
{
	return file_check_and_advance_wb_err(f);
}

int failures_left;

// Fails the first write with -EIO; the folio is then clean, like a write
// whose data was lost.
int flaky_writepage(struct page *page, struct writeback_control *wbc)
{
	struct folio *folio = page_folio(page);

	(void)wbc;
	if (failures_left > 0) {
		failures_left--;
		folio_unlock(folio);
		return -EIO;
	}
	folio_start_writeback(folio);
	folio_unlock(folio);
	folio_end_writeback(folio);
	return 0;
}

const struct address_space_operations flaky_aops = {.writepage = flaky_writepage};

} // namespace

KTEST(pagecache, writeback_errors_per_descriptor)
{
	mapping_setup();

	// Two descriptors open before the error: each sees it once.
	struct file *a = open_desc(0), *b = open_desc(1);
	mapping_set_error(&test_mapping, -EIO);
	// Opened after the error but before anybody saw it: sees it too.
	struct file *c = open_desc(2);

	KT_EXPECT_EQ(fsync_err(c), -EIO);
	KT_EXPECT_EQ(fsync_err(c), 0);
	KT_EXPECT_EQ(fsync_err(a), -EIO);
	KT_EXPECT_EQ(fsync_err(a), 0);
	KT_EXPECT_EQ(fsync_err(b), -EIO);
	KT_EXPECT_EQ(fsync_err(b), 0);

	// Opened after the error was seen: does not see it.
	struct file *d = open_desc(3);
	KT_EXPECT_EQ(fsync_err(d), 0);

	// A new error reaches every descriptor again.
	mapping_set_error(&test_mapping, -ENOSPC);
	KT_EXPECT_EQ(fsync_err(d), -ENOSPC);
	KT_EXPECT_EQ(fsync_err(a), -ENOSPC);

	// The legacy bits: -EIO wins and both are cleared.
	set_bit(AS_EIO, &test_mapping.flags);
	set_bit(AS_ENOSPC, &test_mapping.flags);
	KT_EXPECT_EQ(filemap_check_errors(&test_mapping), -EIO);
	KT_EXPECT_EQ(filemap_check_errors(&test_mapping), 0);
	// Without pages the wait still reports and clears a pending one.
	set_bit(AS_ENOSPC, &test_mapping.flags);
	KT_EXPECT_EQ(filemap_write_and_wait_range(&test_mapping, 0, LLONG_MAX), -ENOSPC);
	KT_EXPECT_EQ(filemap_check_errors(&test_mapping), 0);

	// A write that ran out of space sets the space bit, not the I/O one,
	// and ends the writeback.
	KT_EXPECT(fill_pages(0, 1));
	struct folio *folio = filemap_get_folio(&test_mapping, 0);
	KT_EXPECT(folio != nullptr);
	if (folio) {
		KT_EXPECT(!folio_start_writeback(folio));
		KT_EXPECT(xa_marked(&test_mapping.i_pages, CACHE_MARK_WRITEBACK));
		page_endio(&folio->page, true, -ENOSPC);
		KT_EXPECT(!folio_test_writeback(folio) && folio_test_error(folio));
		KT_EXPECT(!xa_marked(&test_mapping.i_pages, CACHE_MARK_WRITEBACK));
		KT_EXPECT(test_bit(AS_ENOSPC, &test_mapping.flags) && !test_bit(AS_EIO, &test_mapping.flags));
		KT_EXPECT_EQ(fsync_err(d), -ENOSPC);
		folio_put(folio);
	}
	mapping_teardown();
}

KTEST(pagecache, writeback_of_a_mapping)
{
	mapping_setup();
	test_mapping.a_ops = &flaky_aops;
	KT_EXPECT(fill_pages(0, 3));
	for (unsigned long i = 0; i < 3; i++) {
		struct folio *folio = filemap_get_folio(&test_mapping, i);
		if (!folio)
			continue;
		KT_EXPECT(folio_mark_dirty(folio));
		KT_EXPECT(!folio_mark_dirty(folio));
		folio_put(folio);
	}
	KT_EXPECT(xa_marked(&test_mapping.i_pages, CACHE_MARK_DIRTY));

	struct file *a = open_desc(0), *b = open_desc(1);
	failures_left = 1;
	struct writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	wbc.nr_to_write = LONG_MAX;
	wbc.range_end = LLONG_MAX;
	// An integrity pass goes on past the failure and reports it.
	KT_EXPECT_EQ(do_writepages(&test_mapping, &wbc), -EIO);
	// Written folios lose their marks when writeback starts.
	for (unsigned long i = 1; i < 3; i++) {
		KT_EXPECT(!xa_get_mark(&test_mapping.i_pages, i, CACHE_MARK_DIRTY));
		KT_EXPECT(!xa_get_mark(&test_mapping.i_pages, i, CACHE_MARK_TOWRITE));
	}
	KT_EXPECT(!xa_marked(&test_mapping.i_pages, CACHE_MARK_WRITEBACK));
	KT_EXPECT_EQ(wbc.nr_to_write, LONG_MAX - 3);

	// Each descriptor hears of it once.
	KT_EXPECT_EQ(fsync_err(a), -EIO);
	KT_EXPECT_EQ(fsync_err(a), 0);
	KT_EXPECT_EQ(fsync_err(b), -EIO);
	KT_EXPECT_EQ(fsync_err(b), 0);

	// Nothing dirty is left to write.
	wbc.nr_to_write = LONG_MAX;
	KT_EXPECT_EQ(do_writepages(&test_mapping, &wbc), 0);
	KT_EXPECT_EQ(wbc.nr_to_write, LONG_MAX);
	mapping_teardown();
}

namespace {

struct locker {
	struct folio *folio;
	struct task_struct *volatile task;
	volatile bool got_lock;
	volatile bool done;
};

int locker_thread(void *arg)
{
	struct locker *l = (struct locker *)arg;

	l->task = current;
	folio_lock(l->folio);
	WRITE_ONCE(l->got_lock, true);
	folio_unlock(l->folio);
	WRITE_ONCE(l->done, true);
	do_exit(0);
}

template <typename P> bool run_until(P pred)
{
	for (long i = 0; i < 1000000; i++) {
		if (pred())
			return true;
		schedule();
	}
	return pred();
}

} // namespace

KTEST(pagecache, lock_wakes_and_hands_over)
{
	// With no unfairness left, the unlock takes the lock for the sleeper
	// before it runs; otherwise the bit is free until it runs.
	static const struct {
		int unfairness;
		bool locked_after_unlock;
	} cases[] = {{0, true}, {5, false}};
	int saved = sysctl_page_lock_unfairness;
	// The locker is created on this CPU and stays there, so that with
	// preemption off here it cannot run before the bit is looked at.
	static struct cpumask saved_cpus;
	cpumask_copy(&saved_cpus, current->cpus_ptr);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(current, cpumask_of(raw_smp_processor_id())), 0);

	for (const auto &c : cases) {
		static struct locker l;
		struct folio *folio = filemap_alloc_folio(GFP_KERNEL, 0);

		KT_EXPECT(folio != nullptr);
		if (!folio)
			break;
		sysctl_page_lock_unfairness = c.unfairness;
		l.folio = folio;
		l.got_lock = false;
		l.done = false;
		l.task = nullptr;
		KT_EXPECT(folio_trylock(folio));
		KT_EXPECT(kernel_thread(locker_thread, &l, "folio-locker", CLONE_FS | CLONE_FILES) > 0);
		// Asleep on the lock, not merely started.
		KT_EXPECT(run_until([&] {
			return l.task && READ_ONCE(l.task->__state) == TASK_UNINTERRUPTIBLE && folio_test_waiters(folio);
		}));
		for (int i = 0; i < 100; i++)
			schedule();
		KT_EXPECT(!l.got_lock);

		// The woken locker must not run before the bit is looked at.
		preempt_disable();
		folio_unlock(folio);
		bool locked = folio_test_locked(folio);
		preempt_enable();
		KT_EXPECT_EQ(locked, c.locked_after_unlock);
		KT_EXPECT(run_until([&] { return l.done; }));
		KT_EXPECT(l.got_lock);
		KT_EXPECT(!folio_test_locked(folio));
		KT_EXPECT(!folio_test_waiters(folio));
		folio_put(folio);
	}
	sysctl_page_lock_unfairness = saved;
	set_cpus_allowed_ptr(current, &saved_cpus);
}

namespace {

// Only i_size is read; the inode cache would normally provide the rest.
alignas(struct inode) unsigned char ra_inode_storage[sizeof(struct inode)];
int reads;

// Reads complete at once: the page holds its index + 1.
int fill_read_folio(struct file *file, struct folio *folio)
{
	(void)file;
	memset(folio_address(folio), (int)(folio->page.index + 1), PAGE_SIZE);
	folio_mark_uptodate(folio);
	folio_unlock(folio);
	reads++;
	return 0;
}

const struct address_space_operations fill_aops = {.read_folio = fill_read_folio};

bool marker_on(unsigned long index)
{
	struct folio *folio = filemap_get_folio(&test_mapping, index);
	bool ret = folio && folio_test_readahead(folio);

	if (folio)
		folio_put(folio);
	return ret;
}

} // namespace

KTEST(pagecache, readahead_windows)
{
	mapping_setup();
	test_mapping.a_ops = &fill_aops;
	struct inode *ra_inode = (struct inode *)ra_inode_storage;
	test_mapping.host = ra_inode;
	ra_inode->i_size = 12 * PAGE_SIZE - 100;
	reads = 0;

	struct file_ra_state ra = {};
	file_ra_state_init(&ra, &test_mapping);
	KT_EXPECT_EQ(ra.ra_pages, 32);
	KT_EXPECT_EQ(ra.prev_pos, -1);

	// A one-page miss at 0: four pages, the marker on page 1.
	struct readahead_control rac = {nullptr, &test_mapping, &ra, 0, 0, 0, false, 0};
	page_cache_sync_ra(&rac, 1);
	KT_EXPECT_EQ(ra.start, 0);
	KT_EXPECT_EQ(ra.size, 4);
	KT_EXPECT_EQ(ra.async_size, 3);
	KT_EXPECT_EQ(reads, 4);
	KT_EXPECT_EQ(test_mapping.nrpages, 4);
	KT_EXPECT(marker_on(1));
	KT_EXPECT(page_bytes_are(3, 0, PAGE_SIZE, 4));

	// Reaching the marker: eight pages at 4 with the marker on page 4; the
	// last holds the end of the file.
	struct folio *folio = filemap_get_folio(&test_mapping, 1);
	KT_EXPECT(folio != nullptr);
	if (folio) {
		rac._index = 1;
		page_cache_async_ra(&rac, folio, 1);
		KT_EXPECT(!folio_test_readahead(folio));
		folio_put(folio);
	}
	KT_EXPECT_EQ(ra.start, 4);
	KT_EXPECT_EQ(ra.size, 8);
	KT_EXPECT_EQ(ra.async_size, 8);
	KT_EXPECT_EQ(test_mapping.nrpages, 12);
	KT_EXPECT_EQ(reads, 12);
	KT_EXPECT(marker_on(4));

	// The next window stops at the end of the file.
	folio = filemap_get_folio(&test_mapping, 4);
	KT_EXPECT(folio != nullptr);
	if (folio) {
		rac._index = 4;
		page_cache_async_ra(&rac, folio, 1);
		folio_put(folio);
	}
	KT_EXPECT_EQ(ra.start, 12);
	KT_EXPECT(!cached(12));
	KT_EXPECT_EQ(test_mapping.nrpages, 12);

	// Forced readahead reads what is missing, skipping cached pages.
	truncate_inode_pages_range(&test_mapping, 2 * PAGE_SIZE, 3 * PAGE_SIZE - 1);
	reads = 0;
	rac._index = 0;
	force_page_cache_ra(&rac, 100);
	KT_EXPECT_EQ(reads, 1);
	KT_EXPECT_EQ(test_mapping.nrpages, 12);

	mapping_teardown();
	test_mapping.host = nullptr;
}

KTEST(pagecache, buffered_reads)
{
	// A file of 3 pages minus 100 bytes; page i holds bytes (i + 1).
	static const struct {
		loff_t pos;
		size_t len;
		ssize_t want;
	} cases[] = {
		{0, 100, 100},
		{4090, 10, 10},			   // spans two pages
		{3 * 4096 - 150, 100, 50},	   // cut at the end of the file
		{3 * 4096 - 100, 10, 0},	   // at the end
		{1 << 20, 10, 0},		   // far beyond it
		{0, 3 * 4096, 3 * 4096 - 100},	   // the whole file
	};
	static unsigned char buf[3 * 4096];

	mapping_setup();
	test_mapping.a_ops = &fill_aops;
	struct inode *inode = (struct inode *)ra_inode_storage;
	test_mapping.host = inode;
	inode->i_size = 3 * 4096 - 100;
	struct file *f = open_desc(0);
	file_ra_state_init(&f->f_ra, &test_mapping);
	reads = 0;

	for (const auto &c : cases) {
		struct kiocb kiocb = {};
		struct kvec kv = {buf, c.len};
		struct iov_iter iter;

		kiocb.ki_filp = f;
		kiocb.ki_pos = c.pos;
		memset(buf, 0xee, sizeof(buf));
		iov_iter_kvec(&iter, ITER_DEST, &kv, 1, c.len);
		ssize_t got = generic_file_read_iter(&kiocb, &iter);
		KT_EXPECT_EQ(got, c.want);
		KT_EXPECT_EQ(kiocb.ki_pos, c.pos + (got > 0 ? got : 0));
		bool same = true;
		for (ssize_t i = 0; i < got; i++)
			same = same && buf[i] == (unsigned char)((c.pos + i) / 4096 + 1);
		KT_EXPECT(same);
		if (got >= 0 && (size_t)got < c.len)
			KT_EXPECT_EQ(buf[got], 0xee);
	}
	// Each page was read from the file system once.
	KT_EXPECT_EQ(reads, 3);
	KT_EXPECT(!cached(3));
	mapping_teardown();
	test_mapping.host = nullptr;
}

namespace {

// A memory file system's chunk writers: the page is created on demand,
// zeroed where the chunk does not cover it, and dirtied after the copy.
int mem_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		    struct page **pagep, void **fsdata)
{
	(void)file, (void)fsdata;
	struct folio *folio = __filemap_get_folio(mapping, (unsigned long)pos >> PAGE_SHIFT,
						  GETF_LOCK | GETF_CREAT | GETF_WRITE, GFP_KERNEL);
	if (!folio)
		return -ENOMEM;
	if (!folio_test_uptodate(folio) && len != PAGE_SIZE)
		memset(folio_address(folio), 0, PAGE_SIZE);
	*pagep = &folio->page;
	return 0;
}

int mem_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		  struct page *page, void *fsdata)
{
	(void)file, (void)fsdata, (void)len;
	struct folio *folio = page_folio(page);
	struct inode *inode = mapping->host;

	folio_mark_uptodate(folio);
	if (pos + copied > inode->i_size)
		inode->i_size = pos + copied;
	folio_mark_dirty(folio);
	folio_unlock(folio);
	folio_put(folio);
	return (int)copied;
}

const struct address_space_operations mem_aops = {
	.read_folio = fill_read_folio,
	.dirty_folio = filemap_dirty_folio,
	.write_begin = mem_write_begin,
	.write_end = mem_write_end,
};

ssize_t kwrite(struct file *f, loff_t pos, const void *src, size_t len)
{
	struct kiocb kiocb = {};
	struct kvec kv = {(void *)src, len};
	struct iov_iter iter;

	kiocb.ki_filp = f;
	kiocb.ki_pos = pos;
	iov_iter_kvec(&iter, ITER_SOURCE, &kv, 1, len);
	return generic_perform_write(&kiocb, &iter);
}

ssize_t kread(struct file *f, loff_t pos, void *dst, size_t len)
{
	struct kiocb kiocb = {};
	struct kvec kv = {dst, len};
	struct iov_iter iter;

	kiocb.ki_filp = f;
	kiocb.ki_pos = pos;
	iov_iter_kvec(&iter, ITER_DEST, &kv, 1, len);
	return generic_file_read_iter(&kiocb, &iter);
}

} // namespace

KTEST(pagecache, buffered_writes)
{
	mapping_setup();
	test_mapping.a_ops = &mem_aops;
	struct inode *inode = (struct inode *)ra_inode_storage;
	memset(inode, 0, sizeof(*inode));
	spin_lock_init(&inode->i_lock);
	test_mapping.host = inode;
	struct file *f = open_desc(0);
	file_ra_state_init(&f->f_ra, &test_mapping);

	// Ten bytes at 4090 span two pages.
	const char msg[] = "0123456789";
	KT_EXPECT_EQ(kwrite(f, 4090, msg, 10), 10);
	KT_EXPECT_EQ(inode->i_size, 4100);
	KT_EXPECT_EQ(test_mapping.nrpages, 2);
	KT_EXPECT(xa_get_mark(&test_mapping.i_pages, 0, CACHE_MARK_DIRTY));
	KT_EXPECT(xa_get_mark(&test_mapping.i_pages, 1, CACHE_MARK_DIRTY));
	KT_EXPECT(inode->i_state & I_DIRTY_PAGES);

	static char back[4100];
	memset(back, 0x55, sizeof(back));
	KT_EXPECT_EQ(kread(f, 0, back, sizeof(back)), 4100);
	KT_EXPECT(memcmp(back + 4090, msg, 10) == 0);
	bool zero = true;
	for (int i = 0; i < 4090; i++)
		zero = zero && back[i] == 0;
	KT_EXPECT(zero);

	// Overwriting in place keeps the size and the page count.
	KT_EXPECT_EQ(kwrite(f, 4095, "ab", 2), 2);
	KT_EXPECT_EQ(inode->i_size, 4100);
	KT_EXPECT_EQ(kread(f, 4094, back, 3), 3);
	KT_EXPECT(memcmp(back, "4ab", 3) == 0);
	KT_EXPECT_EQ(test_mapping.nrpages, 2);

	mapping_teardown();
	test_mapping.host = nullptr;
}

namespace {

int laundered;

int launder(struct folio *folio)
{
	laundered++;
	folio_clear_dirty(folio);
	return 0;
}

const struct address_space_operations launder_aops = {.read_folio = fill_read_folio, .launder_folio = launder};
const struct address_space_operations plain_aops = {.read_folio = fill_read_folio};

void dirty_page(unsigned long index)
{
	struct folio *folio = filemap_get_folio(&test_mapping, index);

	if (folio) {
		folio_mark_dirty(folio);
		folio_put(folio);
	}
}

} // namespace

KTEST(pagecache, invalidation)
{
	// Pages 0-3, page 1 dirty, page 2 held by someone else.
	static const struct {
		const struct address_space_operations *aops;
		bool strict; // invalidate_inode_pages2_range, else invalidate_mapping_pages
		long want;
		unsigned long left;
		int laundered;
	} cases[] = {
		{&plain_aops, false, 2, 2, 0},		// drops the clean, unheld ones
		{&plain_aops, true, -EBUSY, 1, 0},	// the dirty one stays
		{&launder_aops, true, 0, 0, 1},		// laundered, then dropped
	};

	for (const auto &c : cases) {
		mapping_setup();
		test_mapping.a_ops = c.aops;
		laundered = 0;
		KT_EXPECT(fill_pages(0, 4));
		dirty_page(1);
		struct folio *held = filemap_get_folio(&test_mapping, 2);
		lru_add_drain();

		long got = c.strict ? invalidate_inode_pages2_range(&test_mapping, 0, 3)
				    : (long)invalidate_mapping_pages(&test_mapping, 0, 3);
		KT_EXPECT_EQ(got, c.want);
		KT_EXPECT_EQ(test_mapping.nrpages, c.left);
		KT_EXPECT_EQ(laundered, c.laundered);
		if (held)
			folio_put(held);
		mapping_teardown();
	}
}

KTEST(pagecache, file_faults)
{
	// A file of 2 pages and 100 bytes; the fault path is driven directly,
	// without retries, as a first fault under the mmap lock would be.
	mapping_setup();
	test_mapping.a_ops = &fill_aops;
	struct inode *inode = (struct inode *)ra_inode_storage;
	memset(inode, 0, sizeof(*inode));
	test_mapping.host = inode;
	inode->i_size = 2 * PAGE_SIZE + 100;
	// A superblock for the time stamps of page_mkwrite; times are not
	// kept.
	static struct super_block sb;
	sb.s_time_gran = 1;
	sb.s_time_min = LLONG_MIN;
	sb.s_time_max = LLONG_MAX;
	inode->i_sb = &sb;
	inode->i_flags = IF_NO_CMTIME;
	struct file *f = open_desc(0);
	f->f_inode = inode;
	file_ra_state_init(&f->f_ra, &test_mapping);
	reads = 0;

	static struct vm_area_struct vma;
	vma.vm_file = f;
	vma.vm_flags = VM_READ | VM_MAYREAD;
	KT_EXPECT_EQ(generic_file_mmap(f, &vma), 0);
	KT_EXPECT(vma.vm_ops == &generic_file_vm_ops);

	static const struct {
		unsigned long pgoff;
		vm_fault_t want;
	} faults[] = {
		{2, VM_FAULT_LOCKED | VM_FAULT_MAJOR}, // the last, partial page; reads around
		{0, VM_FAULT_LOCKED},		       // cached by the read-around
		{3, VM_FAULT_SIGBUS},		       // one page beyond the end
	};
	for (const auto &c : faults) {
		struct vm_fault vmf = {};
		vmf.vma = &vma;
		vmf.pgoff = c.pgoff;
		vmf.gfp_mask = GFP_KERNEL;
		vm_fault_t got = vma.vm_ops->fault(&vmf);
		KT_EXPECT_EQ(got, c.want);
		if (!(got & VM_FAULT_LOCKED))
			continue;
		struct folio *folio = page_folio(vmf.page);
		KT_EXPECT(folio_test_locked(folio) && folio_test_uptodate(folio));
		KT_EXPECT_EQ(folio->page.index, c.pgoff);
		KT_EXPECT_EQ(*(unsigned char *)folio_address(folio), c.pgoff + 1);

		// A shared writable mapping dirties it; once truncated away,
		// nothing is dirtied.
		folio_unlock(folio);
		vmf.page = &folio->page;
		KT_EXPECT_EQ(filemap_page_mkwrite(&vmf), VM_FAULT_LOCKED);
		KT_EXPECT(folio_test_dirty(folio));
		folio_unlock(folio);
		folio_put(folio);
	}
	KT_EXPECT_EQ(reads, 3);

	struct folio *folio = filemap_get_folio(&test_mapping, 1);
	KT_EXPECT(folio != nullptr);
	if (folio) {
		truncate_inode_pages(&test_mapping, 0);
		struct vm_fault vmf = {};
		vmf.vma = &vma;
		vmf.page = &folio->page;
		KT_EXPECT_EQ(filemap_page_mkwrite(&vmf), VM_FAULT_NOPAGE);
		KT_EXPECT(!folio_test_dirty(folio));
		folio_put(folio);
	}

	// Without a way to read, a file cannot be mapped.
	static const struct address_space_operations no_read = {};
	test_mapping.a_ops = &no_read;
	KT_EXPECT_EQ(generic_file_mmap(f, &vma), -ENOEXEC);
	mapping_teardown();
	test_mapping.host = nullptr;
}

namespace {

struct wb_waiter {
	struct folio *folio;
	struct task_struct *volatile task;
	volatile bool done;
};

int wb_wait_thread(void *arg)
{
	struct wb_waiter *w = (struct wb_waiter *)arg;

	w->task = current;
	folio_wait_writeback(w->folio);
	WRITE_ONCE(w->done, true);
	do_exit(0);
}

} // namespace

KTEST(pagecache, writeback_end_wakes_waiters)
{
	static struct wb_waiter w;

	mapping_setup();
	KT_EXPECT(fill_pages(0, 1));
	struct folio *folio = filemap_get_folio(&test_mapping, 0);
	KT_EXPECT(folio != nullptr);
	if (!folio)
		return;
	w = {folio, nullptr, false};
	folio_lock(folio);
	KT_EXPECT(!folio_start_writeback(folio));
	folio_unlock(folio);

	KT_EXPECT(kernel_thread(wb_wait_thread, &w, "wb-waiter", CLONE_FS | CLONE_FILES) > 0);
	KT_EXPECT(run_until([&] {
		return w.task && READ_ONCE(w.task->__state) == TASK_UNINTERRUPTIBLE && folio_test_waiters(folio);
	}));
	KT_EXPECT(!w.done);
	// Waiting on a range finds the folio by its writeback mark.
	KT_EXPECT(filemap_range_has_writeback(&test_mapping, 0, PAGE_SIZE - 1));

	folio_end_writeback(folio);
	KT_EXPECT(run_until([&] { return w.done; }));
	KT_EXPECT(!folio_test_writeback(folio));
	KT_EXPECT(!folio_test_waiters(folio));
	folio_put(folio);
	mapping_teardown();
}
