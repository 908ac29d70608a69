// Entry points that the superblock, mount and sync code calls in services
// not built yet; each is empty until its service lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/blkdev.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs_struct.h>
#include <orvek/namei.h>
#include <orvek/path.h>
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




// File leases: no delegation is ever handed out.
extern "C" int break_deleg_wait(struct inode **delegated_inode)
{
	return 0;
}



#include <orvek/fs_super.h>
#include <orvek/libfs.h>


// Disk file-system support: no buffer heads exist, so no mapping has any.
extern "C" int sync_mapping_buffers(struct address_space *mapping)
{
	return 0;
}

// Inode writeback service: no inode is ever written anywhere before it exists.
extern "C" int sync_inode_metadata(struct inode *inode, int wait)
{
	return 0;
}

// Block layer: no block device exists, so there is no cache to flush.
extern "C" int blkdev_issue_flush(struct block_device *bdev)
{
	return 0;
}

// fsnotify: no watches exist yet.
extern "C" void fsnotify_delete_dentry(struct inode *dir, struct inode *inode, struct dentry *dentry)
{
}

#include <orvek/cred.h>

#include <orvek/decompress/generic.h>
#include <orvek/init_syscalls.h>

// Decompressors: the compression libraries are not linked into the image
// yet, so no compressed archive is recognised; plain cpio still unpacks.
extern "C" decompress_fn decompress_method(const unsigned char *inbuf, long len, const char **name)
{
	if (name)
		*name = nullptr;
	return nullptr;
}

// User-mode helpers: none can be started before exec exists.
extern "C" void usermodehelper_enable(void)
{
}

#include <orvek/kernel_read_file.h>

// Security modules: no module measures or refuses what the kernel reads.
extern "C" int security_kernel_read_file(struct file *file, enum kernel_read_file_id id, bool contents)
{
	return 0;
}

// Security modules: no module measures or refuses what the kernel reads.
extern "C" int security_kernel_post_read_file(struct file *file, char *buf, loff_t size,
					      enum kernel_read_file_id id)
{
	return 0;
}
