// Inode timestamps: the current time as a file system can store it,
// modification and change times on write, the access-time rules, and the
// removal of set-ID bits and privileges when a file is written.
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_super.h>
#include <orvek/libfs.h>
#include <orvek/mount.h>
#include <orvek/path.h>
#include <orvek/printk.h>
#include <orvek/timekeeping.h>
#include <orvek/writeback.h>

#include "internal.h"

struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	unsigned int gran = sb->s_time_gran;

	if (t.tv_sec < sb->s_time_min)
		t.tv_sec = sb->s_time_min;
	if (t.tv_sec > sb->s_time_max)
		t.tv_sec = sb->s_time_max;
	if (unlikely(t.tv_sec == sb->s_time_max || t.tv_sec == sb->s_time_min))
		t.tv_nsec = 0;
	if (likely(gran == 1))
		;
	else if (gran == NSEC_PER_SEC)
		t.tv_nsec = 0;
	else if (gran > 1 && gran < NSEC_PER_SEC)
		t.tv_nsec -= t.tv_nsec % gran;
	else
		WARN(1, "invalid file time granularity: %u", gran);
	return t;
}

struct timespec64 current_time(struct inode *inode)
{
	struct timespec64 now;

	ktime_get_coarse_real_ts64(&now);
	if (unlikely(!inode->i_sb)) {
		WARN(1, "current_time() called with uninitialized super_block in the inode");
		return now;
	}
	return timestamp_truncate(now, inode);
}

struct timespec64 inode_set_ctime_current(struct inode *inode)
{
	inode->i_ctime = current_time(inode);
	return inode->i_ctime;
}

static bool timespec64_equal(const struct timespec64 *a, const struct timespec64 *b)
{
	return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

int generic_update_time(struct inode *inode, struct timespec64 *time, int flags)
{
	int dirty_flags = 0;

	if (flags & (UT_ATIME | UT_CTIME | UT_MTIME)) {
		if (flags & UT_ATIME)
			inode->i_atime = *time;
		if (flags & UT_CTIME)
			inode->i_ctime = *time;
		if (flags & UT_MTIME)
			inode->i_mtime = *time;
		dirty_flags = (inode->i_sb->s_flags & SBF_LAZY_TIME) ? (int)I_DIRTY_TIME : (int)I_DIRTY_SYNC;
	}
	if ((flags & UT_VERSION) && inode_maybe_inc_iversion(inode, false))
		dirty_flags |= (int)I_DIRTY_SYNC;
	__mark_inode_dirty(inode, dirty_flags);
	return 0;
}

// A file system's own update_time takes the time from current_time.
int inode_update_time(struct inode *inode, struct timespec64 *time, int flags)
{
	if (inode->i_op->update_time)
		return inode->i_op->update_time(inode, flags);
	return generic_update_time(inode, time, flags);
}

// The query bit is the lowest of i_version: someone read the counter
// since its last increment.
static bool inode_iversion_need_inc(struct inode *inode)
{
	return atomic64_read(&inode->i_version) & 1;
}

static int inode_needs_update_time(struct inode *inode, struct timespec64 *now)
{
	int sync_it = 0;

	if (inode->i_flags & IF_NO_CMTIME)
		return 0;
	if (!timespec64_equal(&inode->i_mtime, now))
		sync_it = UT_MTIME;
	if (!timespec64_equal(&inode->i_ctime, now))
		sync_it |= UT_CTIME;
	if ((inode->i_sb->s_flags & SBF_I_VERSION) && inode_iversion_need_inc(inode))
		sync_it |= UT_VERSION;
	return sync_it;
}

// On a read-only mount the times are silently left alone.
static int __file_update_time(struct file *file, struct timespec64 *now, int sync_mode)
{
	struct inode *inode = file->f_inode;
	int ret;

	if (__mnt_want_write(file->f_path.mnt))
		return 0;
	ret = inode_update_time(inode, now, sync_mode);
	__mnt_drop_write(file->f_path.mnt);
	return ret;
}

int file_update_time(struct file *file)
{
	struct inode *inode = file->f_inode;
	struct timespec64 now = current_time(inode);
	int ret = inode_needs_update_time(inode, &now);

	if (ret <= 0)
		return ret;
	return __file_update_time(file, &now, ret);
}

int dentry_needs_remove_privs(struct mnt_idmap *idmap, struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;
	int mask;
	int ret;

	if (inode->i_flags & IF_NO_SEC)
		return 0;
	mask = setattr_should_drop_suidgid(idmap, inode);
	ret = security_inode_need_killpriv(dentry);
	if (ret < 0)
		return ret;
	if (ret)
		mask |= (int)IA_KILL_PRIV;
	return mask;
}

static int __file_remove_privs(struct file *file, unsigned int flags)
{
	struct dentry *dentry = file->f_path.dentry;
	struct inode *inode = file->f_inode;
	int error = 0;
	int kill;

	if (unlikely(dentry->d_flags & DF_REAL_OP))
		dentry = dentry->d_op->d_real(dentry, nullptr);
	if ((inode->i_flags & IF_NO_SEC) || !S_ISREG(inode->i_mode))
		return 0;
	kill = dentry_needs_remove_privs(nullptr, dentry);
	if (kill < 0)
		return kill;
	if (kill) {
		struct iattr newattrs = {};

		if (flags & KIF_NOWAIT)
			return -EAGAIN;
		newattrs.ia_valid = IA_FORCE | (unsigned)kill;
		error = notify_change(dentry, &newattrs, nullptr);
	}
	// Later writes skip the check while no set-ID bit can come back.
	if (!error && !(inode->i_mode & (S_ISUID | S_ISGID)) && (inode->i_sb->s_flags & SBF_NO_SEC))
		inode->i_flags |= IF_NO_SEC;
	return error;
}

int file_remove_privs(struct file *file)
{
	return __file_remove_privs(file, 0);
}

static int file_modified_flags(struct file *file, unsigned int flags)
{
	struct inode *inode = file->f_inode;
	struct timespec64 now = current_time(inode);
	int ret;

	ret = __file_remove_privs(file, flags);
	if (ret)
		return ret;
	if (unlikely(file->f_mode & FM_NO_CMTIME))
		return 0;
	ret = inode_needs_update_time(inode, &now);
	if (ret <= 0)
		return ret;
	if (flags & KIF_NOWAIT)
		return -EAGAIN;
	return __file_update_time(file, &now, ret);
}

int file_modified(struct file *file)
{
	return file_modified_flags(file, 0);
}

int kiocb_modified(struct kiocb *iocb)
{
	return file_modified_flags(iocb->ki_filp, (unsigned)iocb->ki_flags);
}

// Whether timestamp a is not earlier than b.
static bool ts_ge(const struct timespec64 *a, const struct timespec64 *b)
{
	return timespec64_compare(a, b) >= 0;
}

// With relatime the access time moves only when it would otherwise look
// older than the last change, or once a day.
static bool relatime_need_update(struct vfsmount *mnt, struct inode *inode, struct timespec64 now)
{
	if (!(mnt->mnt_flags & MTF_RELATIME))
		return true;
	if (ts_ge(&inode->i_mtime, &inode->i_atime))
		return true;
	if (ts_ge(&inode->i_ctime, &inode->i_atime))
		return true;
	if ((long)(now.tv_sec - inode->i_atime.tv_sec) >= 24 * 60 * 60)
		return true;
	return false;
}

bool atime_needs_update(const struct path *path, struct inode *inode)
{
	struct vfsmount *mnt = path->mnt;
	struct timespec64 now;

	if (inode->i_flags & IF_NO_ATIME)
		return false;
	// An update would write back ids the system cannot represent.
	if (!uid_valid(inode->i_uid) || !gid_valid(inode->i_gid))
		return false;
	if (inode->i_sb->s_flags & (SBF_READ_ONLY | SBF_NO_ATIME))
		return false;
	if ((inode->i_sb->s_flags & SBF_NO_DIR_ATIME) && S_ISDIR(inode->i_mode))
		return false;
	if (mnt->mnt_flags & MTF_NOATIME)
		return false;
	if ((mnt->mnt_flags & MTF_NODIRATIME) && S_ISDIR(inode->i_mode))
		return false;
	now = current_time(inode);
	if (!relatime_need_update(mnt, inode, now))
		return false;
	return !timespec64_equal(&inode->i_atime, &now);
}

void touch_atime(const struct path *path)
{
	struct vfsmount *mnt = path->mnt;
	struct inode *inode = path->dentry->d_inode;
	struct timespec64 now;

	if (!atime_needs_update(path, inode))
		return;
	if (!sb_start_write_trylock(inode->i_sb))
		return;
	if (__mnt_want_write(mnt) == 0) {
		now = current_time(inode);
		// An access-time update may fail; the read it follows did not.
		inode_update_time(inode, &now, UT_ATIME);
		__mnt_drop_write(mnt);
	}
	sb_end_write(inode->i_sb);
}
