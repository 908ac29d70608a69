// Inode dirtying and the binding of inodes and writeback controls to
// writeback contexts. Without cgroup writeback every inode belongs to the
// root context of its backing device.
//
// i_state dirty bits change under the inode's i_lock; i_wb is set once, by
// a compare-and-swap, and cleared only when the inode is destroyed.
#include <orvek/backing-dev.h>
#include <orvek/bug.h>
#include <orvek/fs.h>
#include <orvek/jiffies.h>
#include <orvek/spinlock.h>
#include <orvek/writeback.h>

extern "C" void __inode_attach_wb(struct inode *inode, struct folio *folio)
{
	(void)folio;
	struct bdi_writeback *wb = &inode_to_bdi(inode)->wb;

	// A racing attacher won; both chose the same root context.
	(void)__sync_bool_compare_and_swap(&inode->i_wb, (void *)nullptr, (void *)wb);
}

extern "C" struct bdi_writeback *inode_to_wb(const struct inode *inode)
{
	return (struct bdi_writeback *)READ_ONCE(inode->i_wb);
}

extern "C" void inode_detach_wb(struct inode *inode)
{
	inode->i_wb = nullptr;
}

// Caller holds inode->i_lock, which is released here.
extern "C" void wbc_attach_and_unlock_inode(struct writeback_control *wbc, struct inode *inode)
{
	wbc->wb = &inode_to_bdi(inode)->wb;
	wbc->inode = inode;
	spin_unlock(&inode->i_lock);
}

extern "C" void wbc_attach_fdatawrite_inode(struct writeback_control *wbc, struct inode *inode)
{
	spin_lock(&inode->i_lock);
	inode_attach_wb(inode, nullptr);
	wbc_attach_and_unlock_inode(wbc, inode);
}

// The foreign-writer history is kept only with cgroup writeback.
extern "C" void wbc_detach_inode(struct writeback_control *wbc)
{
	wbc->wb = nullptr;
	wbc->inode = nullptr;
}

// The flusher. It writes nothing yet: dirty inodes are not queued on the
// context lists until inode writeback (the b_dirty walk and its
// writeback_sb_inodes) comes, and no work item is ever queued, so an
// unregistered context has nothing to drain.
extern "C" void wb_workfn(struct work_struct *work)
{
	struct delayed_work *dwork = to_delayed_work(work);
	struct bdi_writeback *wb = container_of(dwork, struct bdi_writeback, dwork);

	WARN_ON_ONCE(!list_empty(&wb->work_list));
}

extern "C" void __mark_inode_dirty(struct inode *inode, int flags)
{
	struct super_block *sb = inode->i_sb;
	unsigned long f = (unsigned long)flags & I_DIRTY_ALL;
	unsigned long dirty_inode = I_DIRTY_SYNC | I_DIRTY_DATASYNC;

	if (!f)
		return;
	// The file system records inode changes before they are flagged, so
	// a writer that sees the flag finds the change in place.
	if (f & (dirty_inode | I_DIRTY_TIME)) {
		if (sb && sb->s_op && sb->s_op->dirty_inode)
			sb->s_op->dirty_inode(inode, (int)(f & (dirty_inode | I_DIRTY_TIME)));
	}
	// A real inode change also carries the timestamps: only one of the
	// two kinds is ever flagged.
	if (f & dirty_inode)
		f &= ~I_DIRTY_TIME;

	spin_lock(&inode->i_lock);
	// Timestamps of an inode already dirty are written with it.
	if (inode->i_state & dirty_inode)
		f &= ~I_DIRTY_TIME;
	if ((inode->i_state & f) != f) {
		if (f & dirty_inode)
			inode->i_state &= ~I_DIRTY_TIME;
		if (!(inode->i_state & I_DIRTY_ALL))
			inode->dirtied_when = jiffies;
		if ((f & I_DIRTY_TIME) && !(inode->i_state & I_DIRTY_TIME))
			inode->dirtied_time_when = jiffies;
		inode->i_state |= f;
	}
	spin_unlock(&inode->i_lock);
}
