// The user-supplied arguments of mount(2): flag translation and copies of
// the strings and the option page.
#include <arch/pgtable.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/mount.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/limits.h>

#include "mount_internal.h"

// Mount flags from mount(2) flags: relatime is the default; a remount that
// names no atime flag keeps the atime mode of the mount it changes.
extern "C" unsigned int mount_flags_from_ms(unsigned long flags, bool remount, unsigned int cur_mnt_flags)
{
	unsigned int mnt_flags = 0;

	if (!(flags & MSF_NOATIME))
		mnt_flags |= MTF_RELATIME;
	if (flags & MSF_NOSUID)
		mnt_flags |= MTF_NOSUID;
	if (flags & MSF_NODEV)
		mnt_flags |= MTF_NODEV;
	if (flags & MSF_NOEXEC)
		mnt_flags |= MTF_NOEXEC;
	if (flags & MSF_NOATIME)
		mnt_flags |= MTF_NOATIME;
	if (flags & MSF_NODIRATIME)
		mnt_flags |= MTF_NODIRATIME;
	if (flags & MSF_STRICTATIME)
		mnt_flags &= ~(MTF_RELATIME | MTF_NOATIME);
	if (flags & MSF_READ_ONLY)
		mnt_flags |= MTF_READ_ONLY;
	if (flags & MSF_NOSYMFOLLOW)
		mnt_flags |= MTF_NOSYMFOLLOW;

	if (remount && !(flags & (MSF_NOATIME | MSF_NODIRATIME | MSF_RELATIME | MSF_STRICTATIME))) {
		mnt_flags &= ~MTF_ATIME_MASK;
		mnt_flags |= cur_mnt_flags & MTF_ATIME_MASK;
	}
	return mnt_flags;
}

// Superblock flags from mount(2) flags; the values are shared.
extern "C" unsigned int sb_flags_from_ms(unsigned long flags)
{
	return (unsigned int)(flags & (MSF_READ_ONLY | MSF_SYNCHRONOUS | MSF_MANDLOCK | MSF_DIRSYNC | MSF_SILENT |
				       MSF_POSIXACL | MSF_LAZYTIME | MSF_I_VERSION));
}

// Drops the historical marker; rejects bits 31 to 63.
extern "C" long mount_flags_strip_magic(unsigned long *flags)
{
	if ((*flags & MSF_MGC_MSK) == MSF_MGC_VAL)
		*flags &= ~MSF_MGC_MSK;
	if (*flags & ~0x7fffffffUL)
		return -EINVAL;
	return 0;
}

// Copies the mount data page. A copy that stops early is accepted (the
// data may end just before an unreadable page), and whatever could not be
// read is zeroed: the file system parses the whole page and must never
// see stale heap contents.
extern "C" void *copy_mount_options(const void __user *data)
{
	char *copy;
	unsigned long left, offset;

	if (!data)
		return nullptr;

	copy = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!copy)
		return ERR_PTR(-ENOMEM);

	left = copy_from_user(copy, data, PAGE_SIZE);

	offset = PAGE_SIZE - left;
	while (left) {
		char c;
		if (copy_from_user(&c, static_cast<const char __user *>(data) + offset, 1))
			break;
		copy[offset] = c;
		left--;
		offset++;
	}

	if (left == PAGE_SIZE) {
		kfree(copy);
		return ERR_PTR(-EFAULT);
	}
	memset(copy + offset, 0, PAGE_SIZE - offset);
	return copy;
}

// A user string of at most PATH_MAX bytes with its terminator.
extern "C" char *copy_mount_string(const void __user *data)
{
	char *s;
	long len;

	if (!data)
		return nullptr;
	s = static_cast<char *>(kmalloc(PATH_MAX, GFP_KERNEL));
	if (!s)
		return static_cast<char *>(ERR_PTR(-ENOMEM));
	len = strncpy_from_user(s, static_cast<const char __user *>(data), PATH_MAX);
	if (len < 0) {
		kfree(s);
		return static_cast<char *>(ERR_PTR(len));
	}
	if (len == PATH_MAX) {
		kfree(s);
		return static_cast<char *>(ERR_PTR(-EINVAL));
	}
	return s;
}

