// ramfs: files kept only in the page cache, never written back and never
// reclaimed; every mount is its own instance.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct fs_context;
struct file_operations;
struct inode_operations;

#define RAMFS_MAGIC 0x858458f6

__BEGIN_DECLS
int ramfs_init_fs_context(struct fs_context *fc);
extern const struct file_operations ramfs_file_operations;
extern const struct inode_operations ramfs_file_inode_operations;
__END_DECLS
