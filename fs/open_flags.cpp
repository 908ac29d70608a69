// Open requests: the flags of open(2) and openat2(2) checked and turned
// into what the path walk and the open path act on.
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/namei.h>
#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/openat2.h>

#include "internal.h"

#define VALID_OPEN_FLAGS 0x7fffc3
#define O_PATH_FLAGS 0x2b0000
#define VALID_RESOLVE_FLAGS 0x3f

struct open_how build_open_how(int flags, umode_t mode)
{
	struct open_how how = {};

	how.flags = (unsigned long long)(flags & VALID_OPEN_FLAGS);
	if (how.flags & O_LOCATION_ONLY)
		how.flags &= O_PATH_FLAGS;
	if (how.flags & (O_CREAT | O_UNNAMED_TMP))
		how.mode = mode & 07777;
	return how;
}

int build_open_flags(const struct open_how *how, struct open_flags *op)
{
	u64 flags = how->flags;
	u64 strip = FM_NO_NOTIFY | O_CLOEXEC;
	int lookup_flags = 0;
	int acc_mode = (int)(flags & O_ACCMODE) == O_RDONLY ? MAY_READ
		       : (int)(flags & O_ACCMODE) == O_WRONLY ? MAY_WRITE
							: MAY_READ | MAY_WRITE;

	if (flags & ~(u64)(VALID_OPEN_FLAGS | FM_NO_NOTIFY))
		return -EINVAL;
	flags &= ~strip;
	if (how->resolve & ~(u64)VALID_RESOLVE_FLAGS)
		return -EINVAL;
	if ((how->resolve & RSLV_BENEATH) && (how->resolve & RSLV_IN_ROOT))
		return -EINVAL;

	if (flags & (O_CREAT | O_UNNAMED_TMP)) {
		if (how->mode & ~07777ULL)
			return -EINVAL;
		op->mode = (umode_t)(how->mode | S_IFREG);
	} else {
		if (how->mode != 0)
			return -EINVAL;
		op->mode = 0;
	}
	if ((flags & O_DIRECTORY) && (flags & O_CREAT))
		return -EINVAL;
	if (flags & O_UNNAMED_TMP) {
		if ((flags & O_TMPFILE) != O_TMPFILE)
			return -EINVAL;
		if (!(acc_mode & MAY_WRITE))
			return -EINVAL;
	}
	if (flags & O_LOCATION_ONLY) {
		if (flags & ~(u64)O_PATH_FLAGS)
			return -EINVAL;
		acc_mode = 0;
	}
	if (flags & O_FILE_SYNC)
		flags |= O_DSYNC;
	op->open_flag = (int)flags;
	if (flags & O_TRUNC)
		acc_mode |= MAY_WRITE;
	if (flags & O_APPEND)
		acc_mode |= MAY_APPEND;
	op->acc_mode = acc_mode;
	op->intent = (flags & O_LOCATION_ONLY) ? 0 : PWF_OPEN;
	if (flags & O_CREAT) {
		op->intent |= PWF_CREATE;
		if (flags & O_EXCL) {
			op->intent |= PWF_EXCL;
			flags |= O_NOFOLLOW;
		}
	}
	if (flags & O_DIRECTORY)
		lookup_flags |= PWF_DIRECTORY;
	if (!(flags & O_NOFOLLOW))
		lookup_flags |= PWF_FOLLOW;
	if (how->resolve & RSLV_NO_XDEV)
		lookup_flags |= PWF_NO_XDEV;
	if (how->resolve & RSLV_NO_MAGICLINKS)
		lookup_flags |= PWF_NO_MAGICLINKS;
	if (how->resolve & RSLV_NO_SYMLINKS)
		lookup_flags |= PWF_NO_SYMLINKS;
	if (how->resolve & RSLV_BENEATH)
		lookup_flags |= PWF_BENEATH;
	if (how->resolve & RSLV_IN_ROOT)
		lookup_flags |= PWF_IN_ROOT;
	if (how->resolve & RSLV_CACHED) {
		if (flags & (O_TRUNC | O_CREAT | O_UNNAMED_TMP))
			return -EAGAIN;
		lookup_flags |= PWF_CACHED;
	}
	op->lookup_flags = lookup_flags;
	return 0;
}
