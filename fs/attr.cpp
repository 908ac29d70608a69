// Attribute changes: every change of mode, owner, size or times is one
// struct iattr request through notify_change, which the caller makes with
// the inode locked exclusively. File systems check requests with
// setattr_prepare and apply them with setattr_copy.
//
// Only the initial ID mapping exists: IDs are seen through a mount as
// they are stored, and an ID is representable when it is valid.
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/fs_super.h>
#include <orvek/libfs.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/signal.h>
#include <uapi/orvek/resource.h>
#include <orvek/timekeeping.h>

#include "internal.h"

int setattr_should_drop_sgid(struct mnt_idmap *idmap, const struct inode *inode)
{
	umode_t mode = inode->i_mode;

	if (!(mode & S_ISGID))
		return 0;
	if (mode & S_IXGRP)
		return (int)IA_KILL_SGID;
	// Set-group-ID without group-execute marks mandatory locking, which
	// only outsiders lose.
	if (!in_group_or_capable(idmap, inode, inode->i_gid))
		return (int)IA_KILL_SGID;
	return 0;
}

int setattr_should_drop_suidgid(struct mnt_idmap *idmap, struct inode *inode)
{
	umode_t mode = inode->i_mode;
	int kill = 0;

	if (unlikely(mode & S_ISUID))
		kill = (int)IA_KILL_SUID;
	kill |= setattr_should_drop_sgid(idmap, inode);
	if (unlikely(kill && !capable(CAP_FSETID) && S_ISREG(mode)))
		return kill;
	return 0;
}

static bool chown_ok(const struct inode *inode, kuid_t uid)
{
	if (uid_eq(current_fsuid(), inode->i_uid) && uid_eq(uid, inode->i_uid))
		return true;
	if (uid_valid(inode->i_uid) && gid_valid(inode->i_gid) && capable(CAP_CHOWN))
		return true;
	if (!uid_valid(inode->i_uid) && capable(CAP_CHOWN))
		return true;
	return false;
}

static bool chgrp_ok(const struct inode *inode, kgid_t gid)
{
	if (uid_eq(current_fsuid(), inode->i_uid) && (gid_eq(gid, inode->i_gid) || in_group_p(gid)))
		return true;
	if (uid_valid(inode->i_uid) && gid_valid(inode->i_gid) && capable(CAP_CHOWN))
		return true;
	if (!gid_valid(inode->i_gid) && capable(CAP_CHOWN))
		return true;
	return false;
}

int inode_newsize_ok(const struct inode *inode, loff_t offset)
{
	if (offset < 0)
		return -EINVAL;
	if (inode->i_size < offset) {
		unsigned long limit = rlimit(RLIMIT_FSIZE);

		if (limit != RLIM_INFINITY && (unsigned long)offset > limit) {
			send_sig(SIGXFSZ, current, 0);
			return -EFBIG;
		}
		if (offset > inode->i_sb->s_maxbytes)
			return -EFBIG;
	} else if (inode->i_flags & IF_SWAPFILE) {
		return -ETXTBSY;
	}
	return 0;
}

int setattr_prepare(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = dentry->d_inode;
	unsigned int ia_valid = attr->ia_valid;

	if (ia_valid & IA_SIZE) {
		int error = inode_newsize_ok(inode, attr->ia_size);
		if (error)
			return error;
	}
	if (ia_valid & IA_FORCE)
		goto kill_priv;
	if ((ia_valid & IA_UID) && !chown_ok(inode, attr->ia_vfsuid))
		return -EPERM;
	if ((ia_valid & IA_GID) && !chgrp_ok(inode, attr->ia_vfsgid))
		return -EPERM;
	if (ia_valid & IA_MODE) {
		kgid_t gid = (ia_valid & IA_GID) ? attr->ia_vfsgid : inode->i_gid;

		if (!inode_owner_or_capable(idmap, inode))
			return -EPERM;
		if (!in_group_or_capable(idmap, inode, gid))
			attr->ia_mode &= (umode_t)~S_ISGID;
	}
	if ((ia_valid & (IA_MTIME_SET | IA_ATIME_SET | IA_TIMES_SET)) && !inode_owner_or_capable(idmap, inode))
		return -EPERM;
kill_priv:
	if (ia_valid & IA_KILL_PRIV) {
		int error = security_inode_killpriv(idmap, dentry);
		if (error)
			return error;
	}
	return 0;
}

// Copies the changed attributes into the inode; the size is the file
// system's to change.
void setattr_copy(struct mnt_idmap *idmap, struct inode *inode, const struct iattr *attr)
{
	unsigned int ia_valid = attr->ia_valid;

	if (ia_valid & IA_UID)
		inode->i_uid = attr->ia_vfsuid;
	if (ia_valid & IA_GID)
		inode->i_gid = attr->ia_vfsgid;
	if (ia_valid & IA_ATIME)
		inode->i_atime = attr->ia_atime;
	if (ia_valid & IA_MTIME)
		inode->i_mtime = attr->ia_mtime;
	if (ia_valid & IA_CTIME)
		inode->i_ctime = attr->ia_ctime;
	if (ia_valid & IA_MODE) {
		umode_t mode = attr->ia_mode;
		if (!in_group_or_capable(idmap, inode, inode->i_gid))
			mode &= (umode_t)~S_ISGID;
		inode->i_mode = mode;
	}
}

int may_setattr(struct mnt_idmap *idmap, struct inode *inode, unsigned int ia_valid)
{
	if (ia_valid & (IA_MODE | IA_UID | IA_GID | IA_TIMES_SET)) {
		if (inode->i_flags & (IF_IMMUTABLE | IF_APPEND))
			return -EPERM;
	}
	// Setting the times to now needs only write access.
	if (ia_valid & IA_TOUCH) {
		if (inode->i_flags & IF_IMMUTABLE)
			return -EPERM;
		if (!inode_owner_or_capable(idmap, inode)) {
			int error = inode_permission(idmap, inode, MAY_WRITE);
			if (error)
				return error;
		}
	}
	return 0;
}

int notify_change(struct dentry *dentry, struct iattr *attr, struct inode **delegated_inode)
{
	struct mnt_idmap *idmap = nullptr;
	struct inode *inode = dentry->d_inode;
	umode_t mode = inode->i_mode;
	struct timespec64 now;
	unsigned int ia_valid = attr->ia_valid;
	int error;

	error = may_setattr(idmap, inode, ia_valid);
	if (error)
		return error;
	if (ia_valid & IA_MODE) {
		if (S_ISLNK(inode->i_mode))
			return -EOPNOTSUPP;
		if (attr->ia_mode & (S_ISUID | S_ISGID))
			inode->i_flags &= ~IF_NO_SEC;
	}
	now = current_time(inode);
	attr->ia_ctime = now;
	if (!(ia_valid & IA_ATIME_SET))
		attr->ia_atime = now;
	else
		attr->ia_atime = timestamp_truncate(attr->ia_atime, inode);
	if (!(ia_valid & IA_MTIME_SET))
		attr->ia_mtime = now;
	else
		attr->ia_mtime = timestamp_truncate(attr->ia_mtime, inode);

	if (ia_valid & IA_KILL_PRIV) {
		error = security_inode_need_killpriv(dentry);
		if (error < 0)
			return error;
		if (error == 0)
			ia_valid = attr->ia_valid &= ~IA_KILL_PRIV;
	}
	BUG_ON((ia_valid & (IA_KILL_SUID | IA_KILL_SGID)) && (ia_valid & IA_MODE));
	if ((ia_valid & IA_KILL_SUID) && (mode & S_ISUID)) {
		ia_valid = attr->ia_valid |= IA_MODE;
		attr->ia_mode = (umode_t)(mode & ~S_ISUID);
	}
	if ((ia_valid & IA_KILL_SGID) && (mode & S_ISGID)) {
		if (!(ia_valid & IA_MODE)) {
			ia_valid = attr->ia_valid |= IA_MODE;
			attr->ia_mode = inode->i_mode;
		}
		attr->ia_mode &= (umode_t)~S_ISGID;
	}
	if (!(attr->ia_valid & ~(IA_KILL_SUID | IA_KILL_SGID)))
		return 0;

	// No change to a file whose IDs cannot be represented, unless the
	// change itself fixes them.
	if ((ia_valid & IA_UID) && !uid_valid(attr->ia_vfsuid))
		return -EOVERFLOW;
	if ((ia_valid & IA_GID) && !gid_valid(attr->ia_vfsgid))
		return -EOVERFLOW;
	if (!(ia_valid & IA_UID) && !uid_valid(inode->i_uid))
		return -EOVERFLOW;
	if (!(ia_valid & IA_GID) && !gid_valid(inode->i_gid))
		return -EOVERFLOW;

	error = security_inode_setattr(idmap, dentry, attr);
	if (error)
		return error;
	error = try_break_deleg(inode, delegated_inode);
	if (error)
		return error;
	if (inode->i_op->setattr)
		error = inode->i_op->setattr(idmap, dentry, attr);
	else
		error = simple_setattr(idmap, dentry, attr);
	if (!error) {
		fsnotify_change(dentry, ia_valid);
		ima_inode_post_setattr(idmap, dentry);
		evm_inode_post_setattr(dentry, (int)ia_valid);
	}
	return error;
}

int do_truncate(struct dentry *dentry, loff_t length, unsigned int time_attrs, struct file *filp)
{
	struct iattr newattrs = {};
	int ret;

	if (length < 0)
		return -EINVAL;
	newattrs.ia_size = length;
	newattrs.ia_valid = IA_SIZE | time_attrs;
	if (filp) {
		newattrs.ia_file = filp;
		newattrs.ia_valid |= IA_FILE;
	}
	ret = dentry_needs_remove_privs(nullptr, dentry);
	if (ret < 0)
		return ret;
	if (ret)
		newattrs.ia_valid |= (unsigned)ret | IA_FORCE;
	inode_lock(dentry->d_inode);
	ret = notify_change(dentry, &newattrs, nullptr);
	inode_unlock(dentry->d_inode);
	return ret;
}
