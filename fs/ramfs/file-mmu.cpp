// ramfs regular files: the page-cache read, write and mapping paths over
// ram_aops.
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/libfs.h>
#include <orvek/mm_types.h>
#include <orvek/pagemap.h>
#include <orvek/ramfs.h>
#include <orvek/sched.h>
#include <orvek/uio.h>

// Mappings go wherever the calling process's address space puts them.
static unsigned long ramfs_mmu_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
						 unsigned long pgoff, unsigned long flags)
{
	return current->mm->get_unmapped_area(file, addr, len, pgoff, flags);
}

// TEMPORARY: the page cache's generic_file_write_iter (with its write
// checks, privilege removal and time update) is not built yet; until it
// is, ramfs writes are serialised on the inode and copied into the cache
// by generic_perform_write directly. generic_file_write_iter replaces
// this function in ramfs_file_operations.
static ssize_t ramfs_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;
	loff_t limit = inode->i_sb->s_maxbytes;
	size_t count;
	ssize_t ret;

	inode_lock(inode);
	if (iocb->ki_flags & KIF_APPEND)
		iocb->ki_pos = i_size_read(inode);
	count = iov_iter_count(from);
	ret = 0;
	if (count) {
		if (iocb->ki_pos >= limit) {
			ret = -EFBIG;
			goto out;
		}
		if (count > (u64)(limit - iocb->ki_pos))
			iov_iter_truncate(from, (u64)(limit - iocb->ki_pos));
		ret = generic_perform_write(iocb, from);
		if (ret > 0) {
			struct timespec64 now = current_time(inode);

			inode->i_mtime = now;
			inode->i_ctime = now;
		}
	}
out:
	inode_unlock(inode);
	return ret;
}

const struct file_operations ramfs_file_operations = {
	.llseek = generic_file_llseek,
	.read_iter = generic_file_read_iter,
	.write_iter = ramfs_file_write_iter,
	.mmap = generic_file_mmap,
	.fsync = noop_fsync,
	.get_unmapped_area = ramfs_mmu_get_unmapped_area,
	// Splicing (pipes): iter_file_splice_write and generic_file_splice_read
	// join here once pipes exist.
};

const struct inode_operations ramfs_file_inode_operations = {
	.setattr = simple_setattr,
	.getattr = simple_getattr,
};
