// Start-up file operations: the system calls' bodies applied to kernel
// strings, relative to the calling task's directory and root. Boot-only:
// nothing calls them once start-up has ended.
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_struct.h>
#include <orvek/init.h>
#include <orvek/init_syscalls.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/root_dev.h>
#include <orvek/sched.h>
#include <uapi/orvek/capability.h>
#include <uapi/orvek/fcntl.h>

#include "internal.h"

extern "C" int __init init_mount(const char *dev_name, const char *dir_name, const char *type_page,
				 unsigned long flags, void *data_page)
{
	struct path path;
	int ret;

	ret = kern_path(dir_name, PWF_FOLLOW, &path);
	if (ret)
		return ret;
	ret = path_mount(dev_name, &path, type_page, flags, data_page);
	path_put(&path);
	return ret;
}

extern "C" int __init init_umount(const char *name, int flags)
{
	unsigned int lookup_flags = PWF_MOUNTPOINT;
	struct path path;
	int ret;

	if (!(flags & UMF_NOFOLLOW))
		lookup_flags |= PWF_FOLLOW;
	ret = kern_path(name, lookup_flags, &path);
	if (ret)
		return ret;
	return path_umount(&path, flags);
}

extern "C" int __init init_chdir(const char *filename)
{
	struct path path;
	int error;

	error = kern_path(filename, PWF_FOLLOW | PWF_DIRECTORY, &path);
	if (error)
		return error;
	error = path_permission(&path, MAY_EXEC | MAY_FOR_CHDIR);
	if (!error)
		set_fs_pwd(current->fs, &path);
	path_put(&path);
	return error;
}

extern "C" int __init init_chroot(const char *filename)
{
	struct path path;
	int error;

	error = kern_path(filename, PWF_FOLLOW | PWF_DIRECTORY, &path);
	if (error)
		return error;
	error = path_permission(&path, MAY_EXEC | MAY_FOR_CHDIR);
	if (error)
		goto dput_and_out;
	error = -EPERM;
	if (!ns_capable(current_user_ns(), CAP_SYS_CHROOT))
		goto dput_and_out;
	// Security modules would check the change here; none checks chroot yet.
	set_fs_root(current->fs, &path);
	error = 0;
dput_and_out:
	path_put(&path);
	return error;
}

extern "C" int __init init_chown(const char *filename, uid_t user, gid_t group, int flags)
{
	unsigned int lookup_flags = (flags & AT_SYMLINK_NOFOLLOW) ? 0 : PWF_FOLLOW;
	struct path path;
	int error;

	error = kern_path(filename, lookup_flags, &path);
	if (error)
		return error;
	error = mnt_want_write(path.mnt);
	if (!error) {
		error = chown_common(&path, user, group);
		mnt_drop_write(path.mnt);
	}
	path_put(&path);
	return error;
}

extern "C" int __init init_chmod(const char *filename, umode_t mode)
{
	struct path path;
	int error;

	error = kern_path(filename, PWF_FOLLOW, &path);
	if (error)
		return error;
	error = chmod_common(&path, mode);
	path_put(&path);
	return error;
}

extern "C" int __init init_eaccess(const char *filename)
{
	struct path path;
	int error;

	error = kern_path(filename, PWF_FOLLOW, &path);
	if (error)
		return error;
	error = path_permission(&path, MAY_FOR_ACCESS);
	path_put(&path);
	return error;
}

extern "C" int __init init_stat(const char *filename, struct kstat *stat, int flags)
{
	unsigned int lookup_flags = (flags & AT_SYMLINK_NOFOLLOW) ? 0 : PWF_FOLLOW;
	struct path path;
	int error;

	error = kern_path(filename, lookup_flags, &path);
	if (error)
		return error;
	error = vfs_getattr(&path, stat, STATX_BASIC_STATS, (unsigned int)(flags | AT_SKIP_AUTOMOUNT));
	path_put(&path);
	return error;
}

// The inverse of the new 32-bit device encoding.
static dev_t new_decode_dev(u32 dev)
{
	return MKDEV((dev & 0xfff00) >> 8, (dev & 0xff) | ((dev >> 12) & 0xfff00));
}

extern "C" int __init init_mknod(const char *filename, umode_t mode, unsigned int dev)
{
	struct dentry *dentry;
	struct path path;
	int error;

	// Only special files: a regular file is refused, unlike mknod(2).
	if (S_ISFIFO(mode) || S_ISSOCK(mode))
		dev = 0;
	else if (!(S_ISBLK(mode) || S_ISCHR(mode)))
		return -EINVAL;

	dentry = kern_path_create(AT_FDCWD, filename, &path, 0);
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);

	if (!(path.dentry->d_sb->s_flags & SBF_POSIX_ACL))
		mode &= (umode_t)~current_umask();
	error = vfs_mknod(path.dentry->d_inode, dentry, mode, new_decode_dev(dev));
	done_path_create(&path, dentry);
	return error;
}

extern "C" int __init init_link(const char *oldname, const char *newname)
{
	struct dentry *new_dentry;
	struct path old_path, new_path;
	int error;

	error = kern_path(oldname, 0, &old_path);
	if (error)
		return error;

	new_dentry = kern_path_create(AT_FDCWD, newname, &new_path, 0);
	error = (int)PTR_ERR(new_dentry);
	if (IS_ERR(new_dentry))
		goto out;

	error = -EXDEV;
	if (old_path.mnt != new_path.mnt)
		goto out_dput;
	error = vfs_link(old_path.dentry, new_path.dentry->d_inode, new_dentry, nullptr);
out_dput:
	done_path_create(&new_path, new_dentry);
out:
	path_put(&old_path);
	return error;
}

extern "C" int __init init_symlink(const char *oldname, const char *newname)
{
	struct dentry *dentry;
	struct path path;
	int error;

	dentry = kern_path_create(AT_FDCWD, newname, &path, 0);
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);
	error = vfs_symlink(path.dentry->d_inode, dentry, oldname);
	done_path_create(&path, dentry);
	return error;
}

extern "C" int __init init_unlink(const char *pathname)
{
	return do_unlinkat(AT_FDCWD, getname_kernel(pathname));
}

extern "C" int __init init_mkdir(const char *pathname, umode_t mode)
{
	struct dentry *dentry;
	struct path path;
	int error;

	dentry = kern_path_create(AT_FDCWD, pathname, &path, PWF_DIRECTORY);
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);
	if (!(path.dentry->d_sb->s_flags & SBF_POSIX_ACL))
		mode &= (umode_t)~current_umask();
	error = vfs_mkdir(path.dentry->d_inode, dentry, mode);
	done_path_create(&path, dentry);
	return error;
}

extern "C" int __init init_rmdir(const char *pathname)
{
	return do_rmdir(AT_FDCWD, getname_kernel(pathname));
}

extern "C" int __init init_utimes(char *filename, struct timespec64 *ts)
{
	struct path path;
	int error;

	error = kern_path(filename, 0, &path);
	if (error)
		return error;
	error = vfs_utimes(&path, ts);
	path_put(&path);
	return error;
}

extern "C" int __init init_dup(struct file *file)
{
	int fd;

	fd = get_unused_fd_flags(0);
	if (fd < 0)
		return fd;
	fd_install((unsigned int)fd, get_file(file));
	return 0;
}

// What the root mount needs to know of the file system now mounted at the
// current directory.
extern "C" void __init root_sb_info(struct mounted_root_info *info)
{
	struct vfsmount *mnt = current->fs->pwd.mnt;

	if (!mnt) {
		info->dev = 0;
		info->read_only = false;
		return;
	}
	struct super_block *sb = mnt->mnt_sb;
	info->dev = sb->s_dev;
	info->read_only = sb->s_flags & SBF_READ_ONLY;
}
