// Entry points of the VFS service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>

// Empty until the VFS service is built.
extern "C" struct file * filp_open(const char *filename, int flags, umode_t mode)
{
	return (struct file *)ERR_PTR(-ENOSYS);
}

// Empty until the VFS service is built.
extern "C" long vfs_truncate(const struct path *path, loff_t length)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int vfs_fchown(struct file *file, uid_t user, gid_t group)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int vfs_fchmod(struct file *file, umode_t mode)
{
	return -ENOSYS;
}
