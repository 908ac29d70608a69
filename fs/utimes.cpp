// Setting access and modification times: every call form becomes one
// vfs_utimes request, applied through notify_change, which holds the
// permission rules (explicit times need ownership, "now" needs write).
#include <arch/ptrace.h>
#include <orvek/dcache.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/rwsem.h>
#include <orvek/uaccess.h>
#include <orvek/string.h>
#include <uapi/orvek/fcntl.h>

#include "internal.h"

#define UTIME_NOW ((1L << 30) - 1L)
#define UTIME_OMIT ((1L << 30) - 2L)
#define NSEC_PER_SEC_ 1000000000L
#define USEC_PER_SEC_ 1000000L

static bool nsec_valid(long nsec)
{
	if (nsec == UTIME_OMIT || nsec == UTIME_NOW)
		return true;
	return nsec >= 0 && nsec <= 999999999;
}

// The attribute change a request asks for; times may be none.
extern "C" int utimes_to_iattr(struct timespec64 *times, struct iattr *newattrs)
{
	memset(newattrs, 0, sizeof(*newattrs));
	if (times) {
		if (!nsec_valid(times[0].tv_nsec) || !nsec_valid(times[1].tv_nsec))
			return -EINVAL;
		// Both "now" is exactly the request without times.
		if (times[0].tv_nsec == UTIME_NOW && times[1].tv_nsec == UTIME_NOW)
			times = nullptr;
	}

	newattrs->ia_valid = IA_CTIME | IA_MTIME | IA_ATIME;
	if (times) {
		if (times[0].tv_nsec == UTIME_OMIT) {
			newattrs->ia_valid &= ~IA_ATIME;
		} else if (times[0].tv_nsec != UTIME_NOW) {
			newattrs->ia_atime = times[0];
			newattrs->ia_valid |= IA_ATIME_SET;
		}
		if (times[1].tv_nsec == UTIME_OMIT) {
			newattrs->ia_valid &= ~IA_MTIME;
		} else if (times[1].tv_nsec != UTIME_NOW) {
			newattrs->ia_mtime = times[1];
			newattrs->ia_valid |= IA_MTIME_SET;
		}
		newattrs->ia_valid |= IA_TIMES_SET;
	} else {
		newattrs->ia_valid |= IA_TOUCH;
	}
	return 0;
}

extern "C" int vfs_utimes(const struct path *path, struct timespec64 *times)
{
	struct inode *inode = path->dentry->d_inode;
	struct inode *delegated_inode = nullptr;
	struct iattr newattrs;
	int error;

	error = utimes_to_iattr(times, &newattrs);
	if (error)
		return error;

	error = mnt_want_write(path->mnt);
	if (error)
		return error;
retry_deleg:
	down_write(&inode->i_rwsem);
	error = notify_change(path->dentry, &newattrs, &delegated_inode);
	up_write(&inode->i_rwsem);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	mnt_drop_write(path->mnt);
	return error;
}

static int do_utimes_path(int dfd, const char __user *filename, struct timespec64 *times, int flags)
{
	struct path path;
	unsigned int lookup_flags = 0;
	int error;

	if (flags & ~(AT_SYMLINK_NOFOLLOW | AT_ALLOW_EMPTY))
		return -EINVAL;
	if (!(flags & AT_SYMLINK_NOFOLLOW))
		lookup_flags |= PWF_FOLLOW;
	if (flags & AT_ALLOW_EMPTY)
		lookup_flags |= PWF_EMPTY;
retry:
	error = user_path_at_empty(dfd, filename, lookup_flags, &path, nullptr);
	if (error)
		return error;
	error = vfs_utimes(&path, times);
	path_put(&path);
	if (error == -ESTALE && !(lookup_flags & PWF_REVAL)) {
		lookup_flags |= PWF_REVAL;
		goto retry;
	}
	return error;
}

static int do_utimes_fd(int fd, struct timespec64 *times, int flags)
{
	struct fd f;
	int error;

	if (flags)
		return -EINVAL;
	f = fdget((unsigned int)fd);
	if (!f.file)
		return -EBADF;
	error = vfs_utimes(&f.file->f_path, times);
	fdput(f);
	return error;
}

extern "C" long do_utimes(int dfd, const char __user *filename, struct timespec64 *times, int flags)
{
	if (filename == nullptr && dfd != AT_FDCWD)
		return do_utimes_fd(dfd, times, flags);
	return do_utimes_path(dfd, filename, times, flags);
}

struct kernel_timespec_rec {
	s64 tv_sec;
	s64 tv_nsec;
};

struct old_timespec32_rec {
	s32 tv_sec;
	s32 tv_nsec;
};

struct kernel_old_timeval_rec {
	s64 tv_sec;
	s64 tv_usec;
};

struct old_timeval32_rec {
	s32 tv_sec;
	s32 tv_usec;
};

static long utimensat_common(int dfd, const char __user *filename, struct timespec64 *t, bool have, int flags)
{
	if (have && t[0].tv_nsec == UTIME_OMIT && t[1].tv_nsec == UTIME_OMIT)
		return 0;
	return do_utimes(dfd, filename, have ? t : nullptr, flags);
}

static long sys_utimensat64(int dfd, const char __user *filename, const void __user *utimes, int flags,
			    bool compat_nsec)
{
	struct kernel_timespec_rec rec[2] = {};
	struct timespec64 t[2];

	if (utimes) {
		if (copy_from_user(rec, utimes, sizeof(rec)))
			return -EFAULT;
		for (int i = 0; i < 2; i++) {
			t[i].tv_sec = rec[i].tv_sec;
			// A 32-bit caller's upper half of the nanoseconds is ignored.
			t[i].tv_nsec = compat_nsec ? (long)(s32)rec[i].tv_nsec : (long)rec[i].tv_nsec;
		}
	}
	return utimensat_common(dfd, filename, t, utimes != nullptr, flags);
}

static long sys_utimensat32(int dfd, const char __user *filename, const void __user *utimes, int flags)
{
	struct old_timespec32_rec rec[2];
	struct timespec64 t[2];

	if (utimes) {
		if (copy_from_user(rec, utimes, sizeof(rec)))
			return -EFAULT;
		for (int i = 0; i < 2; i++) {
			t[i].tv_sec = rec[i].tv_sec;
			t[i].tv_nsec = rec[i].tv_nsec;
		}
	}
	return utimensat_common(dfd, filename, t, utimes != nullptr, flags);
}

// Microsecond forms: neither "now" nor "omit" can be expressed.
static long do_futimesat(int dfd, const char __user *filename, const void __user *utimes, bool compat)
{
	struct timespec64 t[2];

	if (utimes) {
		s64 sec[2], usec[2];
		if (compat) {
			struct old_timeval32_rec rec[2];
			if (copy_from_user(rec, utimes, sizeof(rec)))
				return -EFAULT;
			for (int i = 0; i < 2; i++) {
				sec[i] = rec[i].tv_sec;
				usec[i] = rec[i].tv_usec;
			}
		} else {
			struct kernel_old_timeval_rec rec[2];
			if (copy_from_user(rec, utimes, sizeof(rec)))
				return -EFAULT;
			for (int i = 0; i < 2; i++) {
				sec[i] = rec[i].tv_sec;
				usec[i] = rec[i].tv_usec;
			}
		}
		for (int i = 0; i < 2; i++) {
			if (usec[i] < 0 || usec[i] >= USEC_PER_SEC_)
				return -EINVAL;
			t[i].tv_sec = sec[i];
			t[i].tv_nsec = (long)(usec[i] * 1000);
		}
	}
	return do_utimes(dfd, filename, utimes ? t : nullptr, 0);
}

static long do_utime(const char __user *filename, const void __user *times, bool compat)
{
	struct timespec64 t[2];

	if (times) {
		if (compat) {
			s32 rec[2];
			if (copy_from_user(rec, times, sizeof(rec)))
				return -EFAULT;
			t[0].tv_sec = rec[0];
			t[1].tv_sec = rec[1];
		} else {
			s64 rec[2];
			if (copy_from_user(rec, times, sizeof(rec)))
				return -EFAULT;
			t[0].tv_sec = rec[0];
			t[1].tv_sec = rec[1];
		}
		t[0].tv_nsec = 0;
		t[1].tv_nsec = 0;
	}
	return do_utimes(AT_FDCWD, filename, times ? t : nullptr, 0);
}

#define ia32_ptr(r) ((void __user *)(unsigned long)(u32)(r))

extern "C" long __x64_sys_utimensat(const struct pt_regs *regs)
{
	return sys_utimensat64((int)regs->di, (const char __user *)regs->si, (const void __user *)regs->dx,
			       (int)regs->r10, false);
}

extern "C" long __ia32_sys_utimensat(const struct pt_regs *regs)
{
	return sys_utimensat64((int)regs->bx, (const char __user *)ia32_ptr(regs->cx), ia32_ptr(regs->dx),
			       (int)regs->si, true);
}

extern "C" long __ia32_sys_utimensat_time32(const struct pt_regs *regs)
{
	return sys_utimensat32((int)regs->bx, (const char __user *)ia32_ptr(regs->cx), ia32_ptr(regs->dx),
			       (int)regs->si);
}

extern "C" long __x64_sys_futimesat(const struct pt_regs *regs)
{
	return do_futimesat((int)regs->di, (const char __user *)regs->si, (const void __user *)regs->dx, false);
}

extern "C" long __ia32_sys_futimesat_time32(const struct pt_regs *regs)
{
	return do_futimesat((int)regs->bx, (const char __user *)ia32_ptr(regs->cx), ia32_ptr(regs->dx), true);
}

extern "C" long __x64_sys_utimes(const struct pt_regs *regs)
{
	return do_futimesat(AT_FDCWD, (const char __user *)regs->di, (const void __user *)regs->si, false);
}

extern "C" long __ia32_sys_utimes_time32(const struct pt_regs *regs)
{
	return do_futimesat(AT_FDCWD, (const char __user *)ia32_ptr(regs->bx), ia32_ptr(regs->cx), true);
}

extern "C" long __x64_sys_utime(const struct pt_regs *regs)
{
	return do_utime((const char __user *)regs->di, (const void __user *)regs->si, false);
}

extern "C" long __ia32_sys_utime32(const struct pt_regs *regs)
{
	return do_utime((const char __user *)ia32_ptr(regs->bx), ia32_ptr(regs->cx), true);
}
