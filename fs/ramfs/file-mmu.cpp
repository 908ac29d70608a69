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

// Mappings go wherever the calling process's address space puts them.
static unsigned long ramfs_mmu_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
						 unsigned long pgoff, unsigned long flags)
{
	return current->mm->get_unmapped_area(file, addr, len, pgoff, flags);
}

const struct file_operations ramfs_file_operations = {
	.llseek = generic_file_llseek,
	.read_iter = generic_file_read_iter,
	.write_iter = generic_file_write_iter,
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
