// statfs(2), fstatfs(2), their 32-bit forms and ustat(2): the superblock's
// capacity report plus the mount's flags, copied into the caller's record
// with the overflow checks that record needs.
#include <arch/ptrace.h>
#include <orvek/dcache.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/root_dev.h>
#include <orvek/statfs.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/statfs.h>

#include "internal.h"

static int flags_by_mnt(int mnt_flags)
{
	int flags = 0;

	if (mnt_flags & MTF_READ_ONLY)
		flags |= ST_RDONLY;
	if (mnt_flags & MTF_NOSUID)
		flags |= ST_NOSUID;
	if (mnt_flags & MTF_NODEV)
		flags |= ST_NODEV;
	if (mnt_flags & MTF_NOEXEC)
		flags |= ST_NOEXEC;
	if (mnt_flags & MTF_NOATIME)
		flags |= ST_NOATIME;
	if (mnt_flags & MTF_NODIRATIME)
		flags |= ST_NODIRATIME;
	if (mnt_flags & MTF_RELATIME)
		flags |= ST_RELATIME;
	if (mnt_flags & MTF_NOSYMFOLLOW)
		flags |= ST_NOSYMFOLLOW;
	return flags;
}

// Superblock read-only, sync and mandatory-locking bits share the values.
static int flags_by_sb(unsigned long s_flags)
{
	return (int)(s_flags & (SBF_READ_ONLY | SBF_SYNC | SBF_MAND_LOCK));
}

extern "C" int statfs_by_dentry(struct dentry *dentry, struct kstatfs *buf)
{
	int retval;

	if (!dentry->d_sb->s_op->statfs)
		return -ENOSYS;
	memset(buf, 0, sizeof(*buf));
	// Security modules would check the request here; none checks statfs yet.
	retval = dentry->d_sb->s_op->statfs(dentry, buf);
	if (retval == 0 && buf->f_frsize == 0)
		buf->f_frsize = buf->f_bsize;
	return retval;
}

extern "C" int vfs_get_fsid(struct dentry *dentry, kernel_fsid_t *fsid)
{
	struct kstatfs st;
	int error = statfs_by_dentry(dentry, &st);

	if (error)
		return error;
	*fsid = st.f_fsid;
	return 0;
}

extern "C" int vfs_statfs(const struct path *path, struct kstatfs *buf)
{
	int error = statfs_by_dentry(path->dentry, buf);

	if (!error)
		buf->f_flags = ST_VALID | flags_by_mnt(path->mnt->mnt_flags) | flags_by_sb(path->dentry->d_sb->s_flags);
	return error;
}

static int user_statfs(const char __user *pathname, struct kstatfs *st)
{
	struct path path;
	unsigned int lookup_flags = PWF_FOLLOW | PWF_AUTOMOUNT;
	int error;

retry:
	error = user_path_at_empty(AT_FDCWD, pathname, lookup_flags, &path, nullptr);
	if (!error) {
		error = vfs_statfs(&path, st);
		path_put(&path);
		if (error == -ESTALE && !(lookup_flags & PWF_REVAL)) {
			lookup_flags |= PWF_REVAL;
			goto retry;
		}
	}
	return error;
}

static int fd_statfs(int fd, struct kstatfs *st)
{
	struct fd f = fdget_raw((unsigned int)fd);
	int error = -EBADF;

	if (f.file) {
		error = vfs_statfs(&f.file->f_path, st);
		fdput(f);
	}
	return error;
}

extern "C" int do_statfs_native(const struct kstatfs *st, void __user *p)
{
	struct orvek_statfs buf;

	static_assert(sizeof(buf) == sizeof(*st), "the native record is the in-memory one");
	memcpy(&buf, st, sizeof(*st));
	return copy_to_user(p, &buf, sizeof(buf)) ? -EFAULT : 0;
}

static bool above_32(u64 v)
{
	return v >> 32;
}

// Counts may be all ones ("unknown") and still fit.
static bool count_above_32(u64 v)
{
	return v != ~0ULL && above_32(v);
}

extern "C" int put_compat_statfs(void __user *ubuf, const struct kstatfs *kbuf)
{
	struct compat_statfs buf;

	if (above_32(kbuf->f_blocks) || above_32(kbuf->f_bfree) || above_32(kbuf->f_bavail) ||
	    above_32((u64)kbuf->f_bsize) || above_32((u64)kbuf->f_frsize) || count_above_32(kbuf->f_files) ||
	    count_above_32(kbuf->f_ffree))
		return -EOVERFLOW;

	memset(&buf, 0, sizeof(buf));
	buf.f_type = (u32)kbuf->f_type;
	buf.f_bsize = (u32)kbuf->f_bsize;
	buf.f_blocks = (u32)kbuf->f_blocks;
	buf.f_bfree = (u32)kbuf->f_bfree;
	buf.f_bavail = (u32)kbuf->f_bavail;
	buf.f_files = (u32)kbuf->f_files;
	buf.f_ffree = (u32)kbuf->f_ffree;
	buf.f_fsid.val[0] = kbuf->f_fsid.val[0];
	buf.f_fsid.val[1] = kbuf->f_fsid.val[1];
	buf.f_namelen = (u32)kbuf->f_namelen;
	buf.f_frsize = (u32)kbuf->f_frsize;
	buf.f_flags = (u32)kbuf->f_flags;
	return copy_to_user(ubuf, &buf, sizeof(buf)) ? -EFAULT : 0;
}

extern "C" int put_compat_statfs64(void __user *ubuf, const struct kstatfs *kbuf)
{
	struct compat_statfs64 buf;

	if (above_32((u64)kbuf->f_bsize) || above_32((u64)kbuf->f_frsize))
		return -EOVERFLOW;

	memset(&buf, 0, sizeof(buf));
	buf.f_type = (u32)kbuf->f_type;
	buf.f_bsize = (u32)kbuf->f_bsize;
	buf.f_blocks = kbuf->f_blocks;
	buf.f_bfree = kbuf->f_bfree;
	buf.f_bavail = kbuf->f_bavail;
	buf.f_files = kbuf->f_files;
	buf.f_ffree = kbuf->f_ffree;
	buf.f_fsid.val[0] = kbuf->f_fsid.val[0];
	buf.f_fsid.val[1] = kbuf->f_fsid.val[1];
	buf.f_namelen = (u32)kbuf->f_namelen;
	buf.f_frsize = (u32)kbuf->f_frsize;
	buf.f_flags = (u32)kbuf->f_flags;
	return copy_to_user(ubuf, &buf, sizeof(buf)) ? -EFAULT : 0;
}

#define ia32_ptr(r) ((void __user *)(unsigned long)(u32)(r))

extern "C" long __x64_sys_statfs(const struct pt_regs *regs)
{
	struct kstatfs st;
	int error = user_statfs((const char __user *)regs->di, &st);

	return error ? error : do_statfs_native(&st, (void __user *)regs->si);
}

extern "C" long __x64_sys_fstatfs(const struct pt_regs *regs)
{
	struct kstatfs st;
	int error = fd_statfs((int)regs->di, &st);

	return error ? error : do_statfs_native(&st, (void __user *)regs->si);
}

extern "C" long __ia32_compat_sys_statfs(const struct pt_regs *regs)
{
	struct kstatfs st;
	int error = user_statfs((const char __user *)ia32_ptr(regs->bx), &st);

	return error ? error : put_compat_statfs(ia32_ptr(regs->cx), &st);
}

extern "C" long __ia32_compat_sys_fstatfs(const struct pt_regs *regs)
{
	struct kstatfs st;
	int error = fd_statfs((int)regs->bx, &st);

	return error ? error : put_compat_statfs(ia32_ptr(regs->cx), &st);
}

extern "C" long kcompat_sys_statfs64(const char __user *pathname, u32 sz, void __user *buf)
{
	struct kstatfs st;
	int error;

	if (sz != sizeof(struct compat_statfs64))
		return -EINVAL;
	error = user_statfs(pathname, &st);
	return error ? error : put_compat_statfs64(buf, &st);
}

extern "C" long kcompat_sys_fstatfs64(unsigned int fd, u32 sz, void __user *buf)
{
	struct kstatfs st;
	int error;

	if (sz != sizeof(struct compat_statfs64))
		return -EINVAL;
	error = fd_statfs((int)fd, &st);
	return error ? error : put_compat_statfs64(buf, &st);
}

extern "C" long __ia32_compat_sys_statfs64(const struct pt_regs *regs)
{
	return kcompat_sys_statfs64((const char __user *)ia32_ptr(regs->bx), (u32)regs->cx, ia32_ptr(regs->dx));
}

extern "C" long __ia32_compat_sys_fstatfs64(const struct pt_regs *regs)
{
	return kcompat_sys_fstatfs64((unsigned int)regs->bx, (u32)regs->cx, ia32_ptr(regs->dx));
}

// The inverse of the new 32-bit device encoding.
static dev_t new_decode_dev(u32 dev)
{
	unsigned int major = (dev & 0xfff00) >> 8;
	unsigned int minor = (dev & 0xff) | ((dev >> 12) & 0xfff00);

	return MKDEV(major, minor);
}

static int vfs_ustat(dev_t dev, struct kstatfs *sbuf)
{
	struct super_block *s = user_get_super(dev, false);
	int err;

	if (!s)
		return -EINVAL;
	err = statfs_by_dentry(s->s_root, sbuf);
	drop_super(s);
	return err;
}

extern "C" long __x64_sys_ustat(const struct pt_regs *regs)
{
	struct orvek_ustat tmp;
	struct kstatfs sbuf;
	int err = vfs_ustat(new_decode_dev((u32)regs->di), &sbuf);

	if (err)
		return err;
	memset(&tmp, 0, sizeof(tmp));
	tmp.f_tfree = (s32)sbuf.f_bfree;
	tmp.f_tinode = sbuf.f_ffree;
	return copy_to_user((void __user *)regs->si, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

extern "C" long __ia32_compat_sys_ustat(const struct pt_regs *regs)
{
	struct compat_ustat tmp;
	struct kstatfs sbuf;
	int err = vfs_ustat(new_decode_dev((u32)regs->bx), &sbuf);

	if (err)
		return err;
	memset(&tmp, 0, sizeof(tmp));
	tmp.f_tfree = (s32)sbuf.f_bfree;
	tmp.f_tinode = (u32)sbuf.f_ffree;
	return copy_to_user(ia32_ptr(regs->cx), &tmp, sizeof(tmp)) ? -EFAULT : 0;
}
