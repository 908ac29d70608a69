// File attributes: filling struct kstat from an inode or its file system,
// and copying it out in the stat, compat-stat, old-stat and statx records.
//
// No lock of this file guards the attributes: they are read as they are,
// and file systems that need a consistent snapshot take it in getattr.
#include <arch/ptrace.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/printk.h>
#include <orvek/root_dev.h>
#include <orvek/sched.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/uidgid.h>
#include <orvek/user_namespace.h>
#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/stat_records.h>

constinit int fs_overflowuid = 65534;
constinit int fs_overflowgid = 65534;

static u16 fs_high2lowuid(uid_t uid)
{
	return (uid & ~0xffffU) ? (u16)fs_overflowuid : (u16)uid;
}

static u16 fs_high2lowgid(gid_t gid)
{
	return (gid & ~0xffffU) ? (u16)fs_overflowgid : (u16)gid;
}

static u32 old_encode_dev(dev_t dev)
{
	return (MAJOR(dev) << 8) | MINOR(dev);
}

// The inode's owner as the mount sees it. A null mnt_userns (what
// getattr operations of pseudo file systems pass) means no mapping.
static kuid_t mapped_kuid(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kuid_t kuid)
{
	if (!mnt_userns || mnt_userns == fs_userns || mnt_userns == &init_user_ns)
		return kuid;
	uid_t uid = fs_userns == &init_user_ns ? __kuid_val(kuid) : from_kuid(fs_userns, kuid);
	if (uid == (uid_t)-1)
		return INVALID_UID;
	return make_kuid(mnt_userns, uid);
}

static kgid_t mapped_kgid(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kgid_t kgid)
{
	if (!mnt_userns || mnt_userns == fs_userns || mnt_userns == &init_user_ns)
		return kgid;
	gid_t gid = fs_userns == &init_user_ns ? __kgid_val(kgid) : from_kgid(fs_userns, kgid);
	if (gid == (gid_t)-1)
		return INVALID_GID;
	return make_kgid(mnt_userns, gid);
}

extern "C" void generic_fillattr(struct user_namespace *mnt_userns, struct inode *inode, struct kstat *stat)
{
	struct user_namespace *fs_userns = inode->i_sb->s_user_ns;

	stat->dev = inode->i_sb->s_dev;
	stat->ino = inode->i_ino;
	stat->mode = inode->i_mode;
	stat->nlink = inode->i_nlink;
	stat->uid = mapped_kuid(mnt_userns, fs_userns, inode->i_uid);
	stat->gid = mapped_kgid(mnt_userns, fs_userns, inode->i_gid);
	stat->rdev = inode->i_rdev;
	stat->size = READ_ONCE(inode->i_size);
	stat->atime = inode->i_atime;
	stat->mtime = inode->i_mtime;
	stat->ctime = inode->i_ctime;
	stat->blksize = 1U << inode->i_blkbits;
	stat->blocks = inode->i_blocks;
}

extern "C" void generic_fill_statx_attr(struct inode *inode, struct kstat *stat)
{
	if (inode->i_flags & IF_IMMUTABLE)
		stat->attributes |= STATX_ATTR_IMMUTABLE;
	if (inode->i_flags & IF_APPEND)
		stat->attributes |= STATX_ATTR_APPEND;
	stat->attributes_mask |= STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
}

extern "C" int vfs_getattr_nosec(const struct path *path, struct kstat *stat, u32 request_mask,
				 unsigned int query_flags)
{
	struct inode *inode = path->dentry->d_inode;

	memset(stat, 0, sizeof(*stat));
	stat->result_mask |= STATX_BASIC_STATS;
	if (inode->i_sb->s_flags & SBF_NO_ATIME)
		stat->result_mask &= ~STATX_ATIME;
	if (inode->i_flags & IF_AUTOMOUNT)
		stat->attributes |= STATX_ATTR_AUTOMOUNT;
	if (inode->i_flags & 0x2000U)
		stat->attributes |= STATX_ATTR_DAX;
	stat->attributes_mask |= STATX_ATTR_AUTOMOUNT | STATX_ATTR_DAX;

	if (inode->i_op && inode->i_op->getattr)
		return inode->i_op->getattr(nullptr, path, stat, request_mask, query_flags & (AT_SYNC_FORCE | AT_SYNC_SKIP));

	generic_fillattr(path->mnt->mnt_userns, inode, stat);
	return 0;
}

extern "C" int vfs_getattr(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags)
{
	// Security modules would check the request here; none checks attributes yet.
	return vfs_getattr_nosec(path, stat, request_mask, query_flags);
}

extern "C" int vfs_fstat(int fd, struct kstat *stat)
{
	struct fd f = fdget_raw((unsigned int)fd);
	int error;

	if (!f.file)
		return -EBADF;
	error = vfs_getattr(&f.file->f_path, stat, STATX_BASIC_STATS, 0);
	fdput(f);
	return error;
}

static unsigned int getname_statx_lookup_flags(int flags)
{
	unsigned int lookup_flags = 0;

	if (!(flags & AT_SYMLINK_NOFOLLOW))
		lookup_flags |= PWF_FOLLOW;
	if (!(flags & AT_SKIP_AUTOMOUNT))
		lookup_flags |= PWF_AUTOMOUNT;
	if (flags & AT_ALLOW_EMPTY)
		lookup_flags |= PWF_EMPTY;
	return lookup_flags;
}

static int vfs_statx(int dfd, const char __user *filename, int flags, struct kstat *stat, u32 request_mask)
{
	struct path path;
	unsigned int lookup_flags = getname_statx_lookup_flags(flags);
	int error;

	if (flags & ~(AT_SYMLINK_NOFOLLOW | AT_SKIP_AUTOMOUNT | AT_ALLOW_EMPTY | AT_SYNC_FORCE | AT_SYNC_SKIP))
		return -EINVAL;

retry:
	error = user_path_at_empty(dfd, filename, lookup_flags, &path, nullptr);
	if (error)
		return error;

	error = vfs_getattr(&path, stat, request_mask, (unsigned int)flags);

	stat->mnt_id = (u64)real_mount(path.mnt)->mnt_id;
	stat->result_mask |= STATX_MNT_ID;
	if (path.mnt->mnt_root == path.dentry)
		stat->attributes |= STATX_ATTR_MOUNT_ROOT;
	stat->attributes_mask |= STATX_ATTR_MOUNT_ROOT;

	path_put(&path);
	if (error == -ESTALE && !(lookup_flags & PWF_REVAL)) {
		lookup_flags |= PWF_REVAL;
		goto retry;
	}
	return error;
}

extern "C" int vfs_fstatat(int dfd, const char __user *filename, struct kstat *stat, int flags)
{
	// stat never triggers an automount.
	return vfs_statx(dfd, filename, flags | AT_SKIP_AUTOMOUNT, stat, STATX_BASIC_STATS);
}

// Every record is built whole on the stack, overflow checks first, so that
// nothing reaches user space when one fails and pad bytes are zero.
extern "C" int cp_new_stat(struct kstat *stat, struct stat __user *statbuf)
{
	struct stat tmp;

	memset(&tmp, 0, sizeof(tmp));
	tmp.st_dev = new_encode_dev(stat->dev);
	tmp.st_ino = stat->ino;
	tmp.st_nlink = stat->nlink;
	tmp.st_mode = stat->mode;
	tmp.st_uid = from_kuid_munged(current_user_ns(), stat->uid);
	tmp.st_gid = from_kgid_munged(current_user_ns(), stat->gid);
	tmp.st_rdev = new_encode_dev(stat->rdev);
	tmp.st_size = stat->size;
	tmp.st_blksize = stat->blksize;
	tmp.st_blocks = (long)stat->blocks;
	tmp.st_atime = (unsigned long)stat->atime.tv_sec;
	tmp.st_atime_nsec = (unsigned long)stat->atime.tv_nsec;
	tmp.st_mtime = (unsigned long)stat->mtime.tv_sec;
	tmp.st_mtime_nsec = (unsigned long)stat->mtime.tv_nsec;
	tmp.st_ctime = (unsigned long)stat->ctime.tv_sec;
	tmp.st_ctime_nsec = (unsigned long)stat->ctime.tv_nsec;
	return copy_to_user(statbuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

extern "C" int cp_compat_stat(struct kstat *stat, struct compat_stat __user *ubuf)
{
	struct compat_stat tmp;

	if (stat->ino > 0xffffffffULL || stat->nlink > 0xffff || stat->size > 0x7fffffff)
		return -EOVERFLOW;

	memset(&tmp, 0, sizeof(tmp));
	tmp.st_dev = new_encode_dev(stat->dev);
	tmp.st_ino = (u32)stat->ino;
	tmp.st_mode = stat->mode;
	tmp.st_nlink = (u16)stat->nlink;
	tmp.st_uid = fs_high2lowuid(from_kuid_munged(current_user_ns(), stat->uid));
	tmp.st_gid = fs_high2lowgid(from_kgid_munged(current_user_ns(), stat->gid));
	tmp.st_rdev = new_encode_dev(stat->rdev);
	tmp.st_size = (u32)stat->size;
	tmp.st_blksize = stat->blksize;
	tmp.st_blocks = (u32)stat->blocks;
	tmp.st_atime = (u32)stat->atime.tv_sec;
	tmp.st_atime_nsec = (u32)stat->atime.tv_nsec;
	tmp.st_mtime = (u32)stat->mtime.tv_sec;
	tmp.st_mtime_nsec = (u32)stat->mtime.tv_nsec;
	tmp.st_ctime = (u32)stat->ctime.tv_sec;
	tmp.st_ctime_nsec = (u32)stat->ctime.tv_nsec;
	return copy_to_user(ubuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

// Warnings left for callers of the old record; no lock, as the count is
// only advisory.
static constinit int old_stat_warnings = 5;

extern "C" int cp_old_stat(struct kstat *stat, struct __old_kernel_stat __user *statbuf)
{
	struct __old_kernel_stat tmp;

	if (old_stat_warnings > 0) {
		old_stat_warnings--;
		pr_warn("VFS: Warning: %s using old stat() call. Recompile your binary.\n", current->comm);
	}

	if (stat->ino > 0xffff || stat->nlink > 0xffff)
		return -EOVERFLOW;

	memset(&tmp, 0, sizeof(tmp));
	tmp.st_dev = (u16)old_encode_dev(stat->dev);
	tmp.st_ino = (u16)stat->ino;
	tmp.st_mode = stat->mode;
	tmp.st_nlink = (u16)stat->nlink;
	tmp.st_uid = fs_high2lowuid(from_kuid_munged(current_user_ns(), stat->uid));
	tmp.st_gid = fs_high2lowgid(from_kgid_munged(current_user_ns(), stat->gid));
	tmp.st_rdev = (u16)old_encode_dev(stat->rdev);
	tmp.st_size = (u32)stat->size;
	tmp.st_atime = (u32)stat->atime.tv_sec;
	tmp.st_mtime = (u32)stat->mtime.tv_sec;
	tmp.st_ctime = (u32)stat->ctime.tv_sec;
	return copy_to_user(statbuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

extern "C" int cp_statx(const struct kstat *stat, struct statx __user *buffer)
{
	struct statx tmp;

	memset(&tmp, 0, sizeof(tmp));
	tmp.stx_mask = stat->result_mask;
	tmp.stx_blksize = stat->blksize;
	tmp.stx_attributes = stat->attributes;
	tmp.stx_nlink = stat->nlink;
	tmp.stx_uid = from_kuid_munged(current_user_ns(), stat->uid);
	tmp.stx_gid = from_kgid_munged(current_user_ns(), stat->gid);
	tmp.stx_mode = stat->mode;
	tmp.stx_ino = stat->ino;
	tmp.stx_size = (u64)stat->size;
	tmp.stx_blocks = stat->blocks;
	tmp.stx_attributes_mask = stat->attributes_mask;
	tmp.stx_atime.tv_sec = stat->atime.tv_sec;
	tmp.stx_atime.tv_nsec = (u32)stat->atime.tv_nsec;
	tmp.stx_btime.tv_sec = stat->btime.tv_sec;
	tmp.stx_btime.tv_nsec = (u32)stat->btime.tv_nsec;
	tmp.stx_ctime.tv_sec = stat->ctime.tv_sec;
	tmp.stx_ctime.tv_nsec = (u32)stat->ctime.tv_nsec;
	tmp.stx_mtime.tv_sec = stat->mtime.tv_sec;
	tmp.stx_mtime.tv_nsec = (u32)stat->mtime.tv_nsec;
	tmp.stx_rdev_major = MAJOR(stat->rdev);
	tmp.stx_rdev_minor = MINOR(stat->rdev);
	tmp.stx_dev_major = MAJOR(stat->dev);
	tmp.stx_dev_minor = MINOR(stat->dev);
	tmp.stx_mnt_id = stat->mnt_id;
	tmp.stx_dio_mem_align = stat->dio_mem_align;
	tmp.stx_dio_offset_align = stat->dio_offset_align;
	return copy_to_user(buffer, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

extern "C" int do_statx(int dfd, const char __user *filename, unsigned int flags, unsigned int mask,
			struct statx __user *buffer)
{
	struct kstat stat;
	int error;

	if (mask & STATX__RESERVED)
		return -EINVAL;
	if ((flags & (AT_SYNC_FORCE | AT_SYNC_SKIP)) == (AT_SYNC_FORCE | AT_SYNC_SKIP))
		return -EINVAL;

	error = vfs_statx(dfd, filename, (int)flags, &stat, mask);
	if (error)
		return error;
	return cp_statx(&stat, buffer);
}

static long do_newstat(int dfd, const char __user *filename, int flags, struct stat __user *statbuf)
{
	struct kstat stat;
	int error = vfs_fstatat(dfd, filename, &stat, flags);

	if (error)
		return error;
	return cp_new_stat(&stat, statbuf);
}

static long do_compat_newstat(int dfd, const char __user *filename, int flags, struct compat_stat __user *statbuf)
{
	struct kstat stat;
	int error = vfs_fstatat(dfd, filename, &stat, flags);

	if (error)
		return error;
	return cp_compat_stat(&stat, statbuf);
}

static long do_oldstat(int dfd, const char __user *filename, int flags, struct __old_kernel_stat __user *statbuf)
{
	struct kstat stat;
	int error = vfs_fstatat(dfd, filename, &stat, flags);

	if (error)
		return error;
	return cp_old_stat(&stat, statbuf);
}

extern "C" long __x64_sys_newstat(const struct pt_regs *regs)
{
	return do_newstat(AT_FDCWD, (const char __user *)regs->di, 0, (struct stat __user *)regs->si);
}

extern "C" long __x64_sys_newlstat(const struct pt_regs *regs)
{
	return do_newstat(AT_FDCWD, (const char __user *)regs->di, AT_SYMLINK_NOFOLLOW,
			  (struct stat __user *)regs->si);
}

extern "C" long __x64_sys_newfstatat(const struct pt_regs *regs)
{
	return do_newstat((int)regs->di, (const char __user *)regs->si, (int)regs->r10,
			  (struct stat __user *)regs->dx);
}

extern "C" long __x64_sys_newfstat(const struct pt_regs *regs)
{
	struct kstat stat;
	int error = vfs_fstat((int)regs->di, &stat);

	if (error)
		return error;
	return cp_new_stat(&stat, (struct stat __user *)regs->si);
}

extern "C" long __x64_sys_statx(const struct pt_regs *regs)
{
	return do_statx((int)regs->di, (const char __user *)regs->si, (unsigned int)regs->dx,
			(unsigned int)regs->r10, (struct statx __user *)regs->r8);
}

#define ia32_ptr(r) ((unsigned long)(u32)(r))

extern "C" long __ia32_sys_statx(const struct pt_regs *regs)
{
	return do_statx((int)regs->bx, (const char __user *)ia32_ptr(regs->cx), (unsigned int)regs->dx,
			(unsigned int)regs->si, (struct statx __user *)ia32_ptr(regs->di));
}

extern "C" long __ia32_compat_sys_newstat(const struct pt_regs *regs)
{
	return do_compat_newstat(AT_FDCWD, (const char __user *)ia32_ptr(regs->bx), 0,
				 (struct compat_stat __user *)ia32_ptr(regs->cx));
}

extern "C" long __ia32_compat_sys_newlstat(const struct pt_regs *regs)
{
	return do_compat_newstat(AT_FDCWD, (const char __user *)ia32_ptr(regs->bx), AT_SYMLINK_NOFOLLOW,
				 (struct compat_stat __user *)ia32_ptr(regs->cx));
}

extern "C" long __ia32_compat_sys_newfstat(const struct pt_regs *regs)
{
	struct kstat stat;
	int error = vfs_fstat((int)regs->bx, &stat);

	if (error)
		return error;
	return cp_compat_stat(&stat, (struct compat_stat __user *)ia32_ptr(regs->cx));
}

extern "C" long __ia32_sys_stat(const struct pt_regs *regs)
{
	return do_oldstat(AT_FDCWD, (const char __user *)ia32_ptr(regs->bx), 0,
			  (struct __old_kernel_stat __user *)ia32_ptr(regs->cx));
}

extern "C" long __ia32_sys_lstat(const struct pt_regs *regs)
{
	return do_oldstat(AT_FDCWD, (const char __user *)ia32_ptr(regs->bx), AT_SYMLINK_NOFOLLOW,
			  (struct __old_kernel_stat __user *)ia32_ptr(regs->cx));
}

extern "C" long __ia32_sys_fstat(const struct pt_regs *regs)
{
	struct kstat stat;
	int error = vfs_fstat((int)regs->bx, &stat);

	if (error)
		return error;
	return cp_old_stat(&stat, (struct __old_kernel_stat __user *)ia32_ptr(regs->cx));
}

// Byte accounting: i_blocks counts 512-byte units, i_bytes the rest
// (always below 512). The plain forms take i_lock.
extern "C" void __inode_add_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks += (blkcnt_t)(bytes >> 9);
	bytes &= 511;
	inode->i_bytes = (unsigned short)(inode->i_bytes + bytes);
	if (inode->i_bytes >= 512) {
		inode->i_blocks++;
		inode->i_bytes -= 512;
	}
}

extern "C" void inode_add_bytes(struct inode *inode, loff_t bytes)
{
	spin_lock(&inode->i_lock);
	__inode_add_bytes(inode, bytes);
	spin_unlock(&inode->i_lock);
}

extern "C" void __inode_sub_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks -= (blkcnt_t)(bytes >> 9);
	bytes &= 511;
	if (inode->i_bytes < bytes) {
		inode->i_blocks--;
		inode->i_bytes += 512;
	}
	inode->i_bytes = (unsigned short)(inode->i_bytes - bytes);
}

extern "C" void inode_sub_bytes(struct inode *inode, loff_t bytes)
{
	spin_lock(&inode->i_lock);
	__inode_sub_bytes(inode, bytes);
	spin_unlock(&inode->i_lock);
}

extern "C" loff_t inode_get_bytes(struct inode *inode)
{
	loff_t ret;

	spin_lock(&inode->i_lock);
	ret = (loff_t)(((u64)inode->i_blocks << 9) + inode->i_bytes);
	spin_unlock(&inode->i_lock);
	return ret;
}

extern "C" void inode_set_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks = (blkcnt_t)(bytes >> 9);
	inode->i_bytes = (unsigned short)(bytes & 511);
}
