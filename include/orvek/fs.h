#pragma once

#include <orvek/time64.h>

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void vfs_caches_init_early(void);
void vfs_caches_init(void);
__END_DECLS

#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/stat.h>

struct vfsmount;
struct dentry;
struct fs_context;

// A position in the name space.
struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

// An open file.
struct file {
	struct path f_path;
};

// What init_stat reports.
struct kstat {
	umode_t mode;
	dev_t rdev;
	loff_t size;
};


__BEGIN_DECLS
struct file *filp_open(const char *filename, int flags, umode_t mode);
long vfs_truncate(const struct path *path, loff_t length);
int vfs_fchown(struct file *file, uid_t user, gid_t group);
int vfs_fchmod(struct file *file, umode_t mode);
int vfs_utimes(const struct path *path, struct timespec64 *times);
ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
__END_DECLS

__BEGIN_DECLS
int shmem_init_fs_context(struct fs_context *fc);
int ramfs_init_fs_context(struct fs_context *fc);
__END_DECLS

// Superblocks, file-system types and mount(2) flags (mounts area).
#include <orvek/fs_super.h>
#include <uapi/orvek/mount.h>
