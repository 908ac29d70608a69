// Entry points of the VFS service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/errno.h>
#include <orvek/init_syscalls.h>

// Empty until the VFS service is built.
extern "C" int init_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags, void *data_page)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int init_chdir(const char *filename)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int init_chroot(const char *filename)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int init_chown(const char *filename, uid_t user, gid_t group, int flags)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int init_chmod(const char *filename, umode_t mode)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int init_eaccess(const char *filename)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int init_stat(const char *filename, struct kstat *stat, int flags)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int init_mknod(const char *filename, umode_t mode, unsigned int dev)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int init_link(const char *oldname, const char *newname)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int init_symlink(const char *oldname, const char *newname)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int init_unlink(const char *pathname)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int init_mkdir(const char *pathname, umode_t mode)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int init_rmdir(const char *pathname)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int init_utimes(char *filename, struct timespec64 *ts)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" int init_dup(struct file *file)
{
	return -ENOSYS;
}

// Empty until the VFS service is built.
extern "C" void root_sb_info(struct mounted_root_info *info)
{
	info->dev = 0;
	info->read_only = false;
}
