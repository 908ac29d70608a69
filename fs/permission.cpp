// Permission checks against an inode's mode bits, owner and group, the
// capabilities that override them, and the rule for O_CREAT opens of an
// existing file in a sticky directory.
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/namei.h>

#include "internal.h"

// The capability counts only while the inode's owner and group have a
// mapping in the caller's namespace; all inodes are in the initial one
// until id-mapped mounts exist.
bool capable_wrt_inode_uidgid(const struct inode *inode, int cap)
{
	return uid_valid(inode->i_uid) && gid_valid(inode->i_gid) && capable(cap);
}

static int acl_permission_check(struct inode *inode, int mask)
{
	unsigned int mode = inode->i_mode;

	if (likely(uid_eq(current_fsuid(), inode->i_uid))) {
		mask &= 7;
		mode >>= 6;
		return (mask & ~mode) ? -EACCES : 0;
	}
	// POSIX ACLs join here once they are kept.
	mask &= 7;
	if (mask & (mode ^ (mode >> 3))) {
		if (in_group_p(inode->i_gid))
			mode >>= 3;
	}
	return (mask & ~mode) ? -EACCES : 0;
}

int generic_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	int ret;

	(void)idmap;
	ret = acl_permission_check(inode, mask);
	if (ret != -EACCES)
		return ret;
	if (S_ISDIR(inode->i_mode)) {
		if (!(mask & MAY_WRITE))
			if (capable_wrt_inode_uidgid(inode, CAP_DAC_READ_SEARCH))
				return 0;
		if (capable_wrt_inode_uidgid(inode, CAP_DAC_OVERRIDE))
			return 0;
		return -EACCES;
	}
	mask &= MAY_READ | MAY_WRITE | MAY_EXEC;
	if (mask == MAY_READ)
		if (capable_wrt_inode_uidgid(inode, CAP_DAC_READ_SEARCH))
			return 0;
	// Exec needs at least one exec bit, whatever the capabilities.
	if (!(mask & MAY_EXEC) || (inode->i_mode & 0111))
		if (capable_wrt_inode_uidgid(inode, CAP_DAC_OVERRIDE))
			return 0;
	return -EACCES;
}

// An O_CREAT open that found an existing file in a sticky directory: with
// "protected_fifos" or "protected_regular" set, a FIFO or regular file
// owned by neither the caller nor the directory's owner is refused where
// others may write the directory (any writable-by-others directory at 1,
// group-writable ones too at 2). Other file types fall under neither
// setting and are left alone.
int may_create_in_sticky(umode_t dir_mode, kuid_t dir_uid, struct inode *const inode)
{
	umode_t mode = inode->i_mode;

	if ((!sysctl_protected_fifos && S_ISFIFO(mode)) || (!sysctl_protected_regular && S_ISREG(mode)) ||
	    (!S_ISFIFO(mode) && !S_ISREG(mode)) || likely(!(dir_mode & S_ISVTX)) || uid_eq(inode->i_uid, dir_uid) ||
	    uid_eq(current_fsuid(), inode->i_uid))
		return 0;
	// The audit record of the refusal comes with the audit subsystem.
	if (dir_mode & 0002)
		return -EACCES;
	if ((dir_mode & 0020) &&
	    ((sysctl_protected_fifos >= 2 && S_ISFIFO(mode)) || (sysctl_protected_regular >= 2 && S_ISREG(mode))))
		return -EACCES;
	return 0;
}
