// Attribute changes: the one checked entry (notify_change) and the
// default copy into the inode.
#include <orvek/dcache.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/fs_super.h>
#include <orvek/timekeeping.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/signal.h>

#include "internal.h"

struct timespec64 current_time(struct inode *inode)
{
	struct timespec64 now;

	(void)inode;
	ktime_get_real_ts64(&now);
	return now;
}

// Copies the changed attributes into the inode; the size is the file
// system's to change.
void setattr_copy(struct mnt_idmap *idmap, struct inode *inode, const struct iattr *attr)
{
	unsigned int ia_valid = attr->ia_valid;

	(void)idmap;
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
	if (ia_valid & IA_MODE)
		inode->i_mode = attr->ia_mode;
}

static int simple_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *iattr)
{
	struct inode *inode = dentry->d_inode;

	if (iattr->ia_valid & IA_SIZE)
		i_size_write(inode, iattr->ia_size);
	setattr_copy(idmap, inode, iattr);
	return 0;
}

// The caller holds the inode lock.
int notify_change(struct dentry *dentry, struct iattr *attr, struct inode **delegated)
{
	struct mnt_idmap *idmap = nullptr;

	struct inode *inode = dentry->d_inode;
	struct timespec64 now;
	unsigned int ia_valid = attr->ia_valid;

	(void)delegated;
	if (ia_valid & (IA_MODE | IA_UID | IA_GID | IA_TIMES_SET)) {
		if ((inode->i_flags & IF_IMMUTABLE) || (inode->i_flags & IF_APPEND))
			return -EPERM;
	}
	if ((ia_valid & IA_SIZE) && (inode->i_flags & IF_IMMUTABLE))
		return -EPERM;
	if ((ia_valid & IA_SIZE) && S_ISDIR(inode->i_mode))
		return -EISDIR;
	now = current_time(inode);
	attr->ia_ctime = now;
	if (!(ia_valid & IA_ATIME_SET))
		attr->ia_atime = now;
	if (!(ia_valid & IA_MTIME_SET))
		attr->ia_mtime = now;
	attr->ia_valid |= IA_CTIME;
	if (!attr->ia_valid)
		return 0;
	if (inode->i_op->setattr)
		return inode->i_op->setattr(idmap, dentry, attr);
	return simple_setattr(idmap, dentry, attr);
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
	inode_lock(dentry->d_inode);
	ret = notify_change(dentry, &newattrs, nullptr);
	inode_unlock(dentry->d_inode);
	return ret;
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
	}
	return 0;
}

// A change of the file's data: set-id bits go and the times move.
int file_modified(struct file *file)
{
	int ret = file_remove_privs(file);

	if (ret)
		return ret;
	if (file->f_mode & FM_NO_CMTIME)
		return 0;
	return file_update_time(file);
}
