// Backing devices and the writing back of a mapping: registration, ids
// and names of devices of class "bdi", the device of an inode, inode
// dirtying, and do_writepages over a mapping whose device writes back.
//
// The suite runs in the boot CPU's idle task, which cannot sleep: cases
// that unregister a device (a grace period, a flush of the flusher) run in
// a kernel thread that the suite lets run by calling schedule().
#include <orvek/backing-dev.h>
#include <orvek/device.h>
#include <orvek/kernfs.h>
#include <orvek/kobject.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/jiffies.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/numa.h>
#include <orvek/pagemap.h>
#include <orvek/sched.h>
#include <orvek/shmem_fs.h>
#include <orvek/task_work.h>
#include <orvek/file.h>
#include <orvek/string.h>
#include <orvek/writeback.h>

namespace {

struct job {
	struct ktest *t;
	void (*fn)(struct ktest *t);
	volatile bool done;
};

int job_thread(void *data)
{
	struct job *j = (struct job *)data;

	j->fn(j->t);
	WRITE_ONCE(j->done, true);
	return 0;
}

void run_in_thread(struct ktest *t, void (*fn)(struct ktest *t))
{
	struct job j = {t, fn, false};

	KT_EXPECT(!IS_ERR(kthread_run(job_thread, &j, "pc-wb")));
	for (long i = 0; i < 100L * 1000 * 1000 && !READ_ONCE(j.done); i++)
		schedule();
	KT_EXPECT(READ_ONCE(j.done));
}

// A file on a device that writes back: a static superblock pointing at a
// bdi, one inode and its mapping.
struct wb_file {
	alignas(struct super_block) unsigned char sb_storage[sizeof(struct super_block)];
	alignas(struct inode) unsigned char inode_storage[sizeof(struct inode)];
	struct address_space mapping;

	struct super_block *sb() { return (struct super_block *)sb_storage; }
	struct inode *inode() { return (struct inode *)inode_storage; }
};

struct wb_file wf;
int dirty_inode_calls, dirty_inode_flags;
int written[8];
int writepage_error;
bool writepage_redirty;

void record_dirty_inode(struct inode *inode, int flags)
{
	(void)inode;
	dirty_inode_calls++;
	dirty_inode_flags = flags;
}

const struct super_operations record_sops = {.dirty_inode = record_dirty_inode};

int count_writepage(struct page *page, struct writeback_control *wbc)
{
	struct folio *folio = page_folio(page);

	// The pass runs bound to the inode's context.
	if (wbc->wb != &inode_to_bdi(wf.inode())->wb)
		return -EINVAL;
	if (folio->page.index < 8)
		written[folio->page.index]++;
	if (writepage_error) {
		folio_unlock(folio);
		return writepage_error;
	}
	// Declined for now: the folio stays dirty for a later pass.
	if (writepage_redirty) {
		folio_redirty_for_writepage(wbc, folio);
		folio_unlock(folio);
		return 0;
	}
	folio_start_writeback(folio);
	folio_unlock(folio);
	folio_end_writeback(folio);
	return 0;
}

const struct address_space_operations count_aops = {.writepage = count_writepage};

void wb_file_setup(struct backing_dev_info *bdi, const struct address_space_operations *aops)
{
	memset(&wf, 0, sizeof(wf));
	wf.sb()->s_bdi = bdi;
	wf.sb()->s_op = &record_sops;
	spin_lock_init(&wf.inode()->i_lock);
	wf.inode()->i_sb = wf.sb();
	address_space_init_once(&wf.mapping);
	wf.mapping.host = wf.inode();
	wf.mapping.a_ops = aops;
	memset(written, 0, sizeof(written));
	dirty_inode_calls = 0;
	dirty_inode_flags = 0;
	writepage_error = 0;
	writepage_redirty = false;
}

bool dirty_page(unsigned long index)
{
	struct folio *folio = __filemap_get_folio(&wf.mapping, index, GETF_LOCK | GETF_CREAT, GFP_KERNEL);

	if (!folio)
		return false;
	folio_mark_uptodate(folio);
	folio_mark_dirty(folio);
	folio_unlock(folio);
	folio_put(folio);
	return true;
}

// An attribute file of the bdi's class device, through the sysfs
// operations of its kobject as a read or write of the file reaches them.
ssize_t attr_io(struct device *dev, const char *name, char *buf, const char *text)
{
	struct kernfs_node *kn = kernfs_find_and_get(dev->kobj.sd, name);
	ssize_t n = -ENOENT;

	if (!kn)
		return n;
	struct attribute *attr = (struct attribute *)kn->priv;
	const struct sysfs_ops *ops = dev->kobj.ktype->sysfs_ops;
	if (text) {
		n = ops->store(&dev->kobj, attr, text, strlen(text));
	} else {
		n = ops->show(&dev->kobj, attr, buf);
		buf[n > 0 ? n : 0] = '\0';
	}
	kernfs_put(kn);
	return n;
}

void bdi_attributes(struct ktest *t, struct backing_dev_info *a, struct backing_dev_info *b)
{
	alignas(PAGE_SIZE) static char buf[PAGE_SIZE];
	static const struct {
		bool on_b;
		const char *name, *text;
		long ret;
		const char *after;
	} cases[] = {
		{false, "read_ahead_kb", "1024", 4, "1024\n"},
		{false, "read_ahead_kb", "12x", -EINVAL, "1024\n"},
		{false, "max_ratio", "101", -EINVAL, "100\n"},
		{false, "max_ratio", "40", 2, "40\n"},
		{false, "min_ratio", "41", -EINVAL, "0\n"}, // above max_ratio
		{false, "min_ratio", "30", 2, "30\n"},
		{false, "max_ratio", "20", -EINVAL, "40\n"}, // below min_ratio
		{true, "min_ratio", "70", -EINVAL, "0\n"},	 // the sum would reach 100
		{true, "min_ratio", "69", 2, "69\n"},
		{true, "min_ratio", "0", 1, "0\n"},
		{false, "min_ratio", "-1", -EINVAL, "30\n"},
		{false, "stable_pages_required", nullptr, 2, "0\n"},
		{false, "stable_pages_required", nullptr, 2, "0\n"},
	};

	for (const auto &c : cases) {
		struct device *dev = (c.on_b ? b : a)->dev;

		if (c.text)
			KT_EXPECT_EQ(attr_io(dev, c.name, buf, c.text), c.ret);
		else
			KT_EXPECT_EQ(attr_io(dev, c.name, buf, nullptr), c.ret);
		KT_EXPECT(attr_io(dev, c.name, buf, nullptr) > 0);
		KT_EXPECT_STREQ(buf, c.after);
	}
	KT_EXPECT_EQ(a->ra_pages, 256);
	KT_EXPECT_EQ(a->max_prop_frac, 1024 * 40 / 100);
}

void bdi_lifecycle(struct ktest *t)
{
	struct backing_dev_info *a = bdi_alloc(NUMA_NO_NODE), *b = bdi_alloc(NUMA_NO_NODE);

	KT_EXPECT(a && b);
	if (!a || !b)
		return;
	KT_EXPECT_EQ(a->capabilities, BDI_CAP_WRITEBACK | BDI_CAP_WRITEBACK_ACCT);
	KT_EXPECT_EQ(a->ra_pages, 32);
	KT_EXPECT_EQ(a->io_pages, 32);
	KT_EXPECT_EQ(a->max_ratio, 100);
	KT_EXPECT_STREQ(bdi_dev_name(a), "(unknown)");
	KT_EXPECT_STREQ(bdi_dev_name(nullptr), "(unknown)");

	KT_EXPECT_EQ(bdi_register(a, "pcwb-%d", 7), 0);
	KT_EXPECT_STREQ(bdi_dev_name(a), "pcwb-7");
	KT_EXPECT(test_bit(WB_registered, &a->wb.state));
	u64 id = a->id;
	KT_EXPECT(id > 0);
	// A second registration changes nothing and succeeds.
	KT_EXPECT_EQ(bdi_register(a, "other"), 0);
	KT_EXPECT_EQ(a->id, id);
	KT_EXPECT_STREQ(bdi_dev_name(a), "pcwb-7");

	KT_EXPECT_EQ(bdi_register(b, "pcwb-b"), 0);
	KT_EXPECT_EQ(b->id, id + 1);
	struct backing_dev_info *got = bdi_get_by_id(id);
	KT_EXPECT(got == a);
	if (got)
		bdi_put(got);
	KT_EXPECT(bdi_get_by_id(id + 1000) == nullptr);
	bdi_attributes(t, a, b);

	// The flusher is armed only while the context is registered.
	wb_wakeup_delayed(&a->wb);
	bdi_unregister(a);
	KT_EXPECT_STREQ(bdi_dev_name(a), "(unknown)");
	KT_EXPECT(!test_bit(WB_registered, &a->wb.state));
	KT_EXPECT(!delayed_work_pending(&a->wb.dwork));
	KT_EXPECT(bdi_get_by_id(id) == nullptr);
	wb_wakeup_delayed(&a->wb);
	KT_EXPECT(!delayed_work_pending(&a->wb.dwork));
	// Unregistering twice is harmless.
	bdi_unregister(a);
	got = bdi_get_by_id(id + 1);
	KT_EXPECT(got == b);
	if (got)
		bdi_put(got);

	// a's guaranteed share went back when it was unregistered.
	KT_EXPECT_EQ(a->min_ratio, 0);
	KT_EXPECT_EQ(bdi_set_min_ratio(b, 99), 0);
	KT_EXPECT_EQ(bdi_set_min_ratio(b, 0), 0);
	bdi_unregister(b);
	bdi_put(a);
	bdi_put(b);
}

} // namespace

KTEST(pagecache_wb, bdi_register_ids_and_names)
{
	run_in_thread(t, bdi_lifecycle);
}

// Memory file systems sit on the no-op device: nothing is written back,
// accounted or throttled.
KTEST(pagecache_wb, memory_files_use_the_noop_device)
{
	KT_EXPECT(inode_to_bdi(nullptr) == &noop_backing_dev_info);
	KT_EXPECT_EQ(noop_backing_dev_info.capabilities, 0);
	wb_file_setup(nullptr, &count_aops);
	KT_EXPECT(inode_to_bdi(wf.inode()) == &noop_backing_dev_info);
	KT_EXPECT(!mapping_can_writeback(&wf.mapping));
	KT_EXPECT_EQ(balance_dirty_pages_ratelimited_flags(&wf.mapping, BDP_ASYNC), 0);
	KT_EXPECT(dirty_page(0));
	KT_EXPECT_EQ(filemap_fdatawrite(&wf.mapping), 0);
	KT_EXPECT_EQ(written[0], 0);
	// No context is attached where nothing is written back.
	KT_EXPECT(inode_to_wb(wf.inode()) == nullptr);
	truncate_inode_pages_final(&wf.mapping);

	// A new superblock starts on the no-op device.
	struct file *f = shmem_file_setup("pcwb-noop", PAGE_SIZE, VM_NORESERVE);
	KT_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		KT_EXPECT(f->f_inode->i_sb->s_bdi == &noop_backing_dev_info);
		KT_EXPECT(!mapping_can_writeback(f->f_mapping));
		fput(f);
		task_work_run();
		flush_delayed_fput();
	}
}

KTEST(pagecache_wb, mark_inode_dirty_kinds)
{
	constexpr unsigned long S = I_DIRTY_SYNC, D = I_DIRTY_DATASYNC, P = I_DIRTY_PAGES, T = I_DIRTY_TIME;
	static const struct {
		unsigned long before;
		int flags;
		unsigned long after;
		int fs_flags; // flags the file system sees; 0 = not called
	} cases[] = {
		{0, 0, 0, 0},
		{0, (int)P, P, 0},
		{0, (int)T, T, (int)T},
		{T, (int)S, S, (int)S},		// an inode change carries the times
		{S, (int)T, S, (int)T},		// times of a dirty inode need no flag
		{P, (int)(S | D), P | S | D, (int)(S | D)},
		{0, (int)(S | T), S, (int)(S | T)},
	};

	for (const auto &c : cases) {
		wb_file_setup(nullptr, nullptr);
		wf.inode()->i_state = c.before;
		__mark_inode_dirty(wf.inode(), c.flags);
		KT_EXPECT_EQ(wf.inode()->i_state, c.after);
		KT_EXPECT_EQ(dirty_inode_calls, c.fs_flags ? 1 : 0);
		KT_EXPECT_EQ(dirty_inode_flags, c.fs_flags);
	}
	// The first dirtying stamps the time; a later one keeps it.
	wb_file_setup(nullptr, nullptr);
	wf.inode()->dirtied_when = 0;
	__mark_inode_dirty(wf.inode(), (int)I_DIRTY_PAGES);
	unsigned long first = wf.inode()->dirtied_when;
	KT_EXPECT(first != 0 || jiffies == 0);
	wf.inode()->dirtied_when = first - 1;
	__mark_inode_dirty(wf.inode(), (int)I_DIRTY_SYNC);
	KT_EXPECT_EQ(wf.inode()->dirtied_when, first - 1);
}

namespace {

long wb_stat(struct backing_dev_info *bdi, enum wb_stat_item item)
{
	return (long)percpu_counter_sum(&bdi->wb.stat[item]);
}

void writepages_case(struct ktest *t)
{
	struct backing_dev_info *bdi = bdi_alloc(NUMA_NO_NODE);

	KT_EXPECT(bdi);
	if (!bdi)
		return;
	KT_EXPECT_EQ(bdi_register(bdi, "pcwb-writepages"), 0);
	wb_file_setup(bdi, &count_aops);
	KT_EXPECT(mapping_can_writeback(&wf.mapping));
	KT_EXPECT(inode_to_wb(wf.inode()) == nullptr);
	for (unsigned long i = 0; i < 4; i++)
		KT_EXPECT(dirty_page(i));
	KT_EXPECT(wf.inode()->i_state & I_DIRTY_PAGES);
	// The first dirtying attached the inode to the device's context,
	// which counts the pages; dirtying a dirty folio changes nothing.
	KT_EXPECT(inode_to_wb(wf.inode()) == &bdi->wb);
	KT_EXPECT(dirty_page(0));
	KT_EXPECT_EQ(wb_stat(bdi, WB_RECLAIMABLE), 4);
	KT_EXPECT_EQ(wb_stat(bdi, WB_DIRTIED), 4);

	// No pages to write: nothing is called.
	struct writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	wbc.nr_to_write = 0;
	wbc.range_end = LLONG_MAX;
	KT_EXPECT_EQ(do_writepages(&wf.mapping, &wbc), 0);
	KT_EXPECT_EQ(written[0], 0);

	// A cyclic pass of one page writes exactly one and remembers where
	// it stopped.
	wbc = {};
	wbc.sync_mode = WB_SYNC_NONE;
	wbc.nr_to_write = 1;
	wbc.range_cyclic = 1;
	wbc.wb = &bdi->wb;
	KT_EXPECT_EQ(do_writepages(&wf.mapping, &wbc), 0);
	KT_EXPECT_EQ(written[0] + written[1] + written[2] + written[3], 1);
	KT_EXPECT_EQ(written[0], 1);
	KT_EXPECT_EQ(wf.mapping.writeback_index, 0);

	// The integrity pass writes each remaining dirty page once and
	// leaves nothing marked.
	KT_EXPECT_EQ(filemap_fdatawrite(&wf.mapping), 0);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(written[i], 1);
	KT_EXPECT(!xa_marked(&wf.mapping.i_pages, CACHE_MARK_DIRTY));
	KT_EXPECT_EQ(wb_stat(bdi, WB_RECLAIMABLE), 0);
	KT_EXPECT_EQ(wb_stat(bdi, WB_WRITEBACK), 0);
	KT_EXPECT_EQ(wb_stat(bdi, WB_WRITTEN), 4);

	// The inode counts once under writeback however many of its folios
	// are; the last completion ends it and asks for a bandwidth update.
	struct folio *f1 = __filemap_get_folio(&wf.mapping, 1, GETF_LOCK, 0);
	struct folio *f2 = __filemap_get_folio(&wf.mapping, 2, GETF_LOCK, 0);
	KT_EXPECT(f1 && f2);
	if (f1 && f2) {
		cancel_delayed_work_sync(&bdi->wb.bw_dwork);
		KT_EXPECT(!folio_start_writeback(f1));
		KT_EXPECT(!folio_start_writeback(f2));
		KT_EXPECT(folio_start_writeback(f2));
		KT_EXPECT_EQ(atomic_read(&bdi->wb.writeback_inodes), 1);
		KT_EXPECT_EQ(wb_stat(bdi, WB_WRITEBACK), 2);
		folio_end_writeback(f1);
		KT_EXPECT_EQ(atomic_read(&bdi->wb.writeback_inodes), 1);
		KT_EXPECT(!delayed_work_pending(&bdi->wb.bw_dwork));
		folio_end_writeback(f2);
		KT_EXPECT_EQ(atomic_read(&bdi->wb.writeback_inodes), 0);
		KT_EXPECT(delayed_work_pending(&bdi->wb.bw_dwork));
		KT_EXPECT_EQ(wb_stat(bdi, WB_WRITEBACK), 0);
		KT_EXPECT_EQ(wb_stat(bdi, WB_WRITTEN), 6);
	}
	if (f1) {
		folio_unlock(f1);
		folio_put(f1);
	}
	if (f2) {
		folio_unlock(f2);
		folio_put(f2);
	}

	// A declined folio is skipped, stays dirty, and counts as dirtied
	// once however often it is declined.
	KT_EXPECT(dirty_page(6));
	long dirtied = wb_stat(bdi, WB_DIRTIED);
	writepage_redirty = true;
	for (int pass = 0; pass < 2; pass++) {
		wbc = {};
		wbc.sync_mode = WB_SYNC_ALL;
		wbc.nr_to_write = LONG_MAX;
		wbc.range_end = LLONG_MAX;
		wbc.wb = &bdi->wb;
		KT_EXPECT_EQ(do_writepages(&wf.mapping, &wbc), 0);
		KT_EXPECT_EQ(wbc.pages_skipped, 1);
	}
	writepage_redirty = false;
	KT_EXPECT_EQ(wb_stat(bdi, WB_DIRTIED), dirtied);
	KT_EXPECT_EQ(wb_stat(bdi, WB_RECLAIMABLE), 1);
	KT_EXPECT(xa_get_mark(&wf.mapping.i_pages, 6, CACHE_MARK_DIRTY));
	KT_EXPECT_EQ(filemap_fdatawrite(&wf.mapping), 0);
	KT_EXPECT_EQ(written[6], 3);
	KT_EXPECT_EQ(wb_stat(bdi, WB_RECLAIMABLE), 0);

	// A failing writer is reported by the write-and-wait that follows.
	KT_EXPECT(dirty_page(5));
	writepage_error = -EIO;
	KT_EXPECT_EQ(filemap_write_and_wait_range(&wf.mapping, 0, LLONG_MAX), -EIO);
	KT_EXPECT_EQ(written[5], 1);
	KT_EXPECT_EQ(filemap_check_errors(&wf.mapping), 0);

	// A clean folio is unlocked and the pending error, if any, returned.
	struct folio *folio = __filemap_get_folio(&wf.mapping, 0, GETF_LOCK, 0);
	KT_EXPECT(folio);
	if (folio) {
		KT_EXPECT_EQ(folio_write_one(folio), 0);
		KT_EXPECT(!folio_test_locked(folio));
		folio_put(folio);
	}
	KT_EXPECT_EQ(written[0], 1);

	truncate_inode_pages_final(&wf.mapping);
	bdi_unregister(bdi);
	bdi_put(bdi);
}

} // namespace

KTEST(pagecache_wb, writepages_on_a_writeback_device)
{
	run_in_thread(t, writepages_case);
}
