// Entry points that the superblock, mount and sync code calls in services
// not built yet; each is empty until its service lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/blkdev.h>
#include <orvek/dcache.h>
#include <orvek/fs.h>
#include <orvek/pagemap.h>
#include <orvek/writeback.h>

// Inode writeback service: no inode is ever dirty before it exists.
extern "C" void writeback_inodes_sb(struct super_block *sb)
{
}

// Inode writeback service.
extern "C" void sync_inodes_sb(struct super_block *sb)
{
}

// Inode writeback service: the flusher threads.
extern "C" void wakeup_flusher_threads(enum wb_reason reason)
{
}

// Inode writeback service.
extern "C" void mark_inode_dirty_sync(struct inode *inode)
{
}

// Block layer: buffer-cache flushing.
extern "C" int sync_blockdev(struct block_device *bdev)
{
	return 0;
}

// Block layer: buffer-cache flushing.
extern "C" int sync_blockdev_nowait(struct block_device *bdev)
{
	return 0;
}

// Block layer: buffer-cache flushing.
extern "C" void sync_bdevs(bool wait)
{
}



// tmpfs: registers its type before the first mount.
extern "C" void shmem_init(void)
{
}
