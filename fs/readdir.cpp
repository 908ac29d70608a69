// Directory reading: the walk entry point and the getdents64, getdents and
// old readdir records.
//
// Locking: the directory's i_rwsem is held, shared or exclusive as the
// file system chose, for the whole walk; fdget_pos serialises position use
// by calls sharing the open file. Callbacks write straight into user
// memory and end the walk on a fault rather than waiting.
#include <arch/ptrace.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/rwsem.h>
#include <orvek/sched.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/fcntl.h>

#include "internal.h"

#define MAY_READ_DIR 0x4

extern "C" int iterate_dir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file->f_inode;
	bool shared = false;
	int res = -ENOTDIR;

	if (file->f_op->iterate_shared)
		shared = true;
	else if (!file->f_op->iterate)
		goto out;

	res = security_file_permission(file, MAY_READ_DIR);
	if (res)
		goto out;

	if (shared)
		res = down_read_killable(&inode->i_rwsem);
	else
		res = down_write_killable(&inode->i_rwsem);
	if (res)
		goto out;

	res = -ENOENT;
	if (!(inode->i_flags & IF_DEAD)) {
		ctx->pos = file->f_pos;
		if (shared)
			res = file->f_op->iterate_shared(file, ctx);
		else
			res = file->f_op->iterate(file, ctx);
		file->f_pos = ctx->pos;
		fsnotify_access(file);
		if (!(file->f_flags & O_NO_ATIME_UPDATE))
			touch_atime(&file->f_path);
	}
	if (shared)
		up_read(&inode->i_rwsem);
	else
		up_write(&inode->i_rwsem);
out:
	return res;
}

// A name from a file system must be a single, non-empty component.
static int verify_dirent_name(const char *name, int len)
{
	if (len <= 0 || len >= 4096)
		return -EIO;
	if (memchr(name, '/', (size_t)len))
		return -EIO;
	return 0;
}

static bool pending_signal(void)
{
	return signal_pending_state(TASK_INTERRUPTIBLE, current);
}

struct orvek_dirent64_head {
	u64 d_ino;
	s64 d_off;
	u16 d_reclen;
	u8 d_type;
} __attribute__((packed));
static_assert(sizeof(struct orvek_dirent64_head) == 19, "getdents64 record head");

struct getdents_callback64 {
	struct dir_context ctx;
	char __user *current_dir;
	int prev_reclen;
	int count;
	int error;
};

// Writes the name and its zero byte at dst.
static bool put_name(char __user *dst, const char *name, int namlen)
{
	const char zero = 0;

	return !copy_to_user(dst, name, (unsigned long)namlen) && !copy_to_user(dst + namlen, &zero, 1);
}

static bool filldir64(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino,
		      unsigned int d_type)
{
	auto *buf = container_of(ctx, struct getdents_callback64, ctx);
	int reclen = (int)ALIGN((size_t)19 + (size_t)namlen + 1, sizeof(u64));
	int prev_reclen;
	char __user *dirent;
	struct orvek_dirent64_head head;

	buf->error = verify_dirent_name(name, namlen);
	if (unlikely(buf->error))
		return false;
	buf->error = -EINVAL; // only used if we fail for want of room
	if (reclen > buf->count)
		return false;
	prev_reclen = buf->prev_reclen;
	if (prev_reclen && pending_signal())
		return false;
	dirent = buf->current_dir;
	char __user *prev = dirent - prev_reclen;
	if (!access_ok(prev, (unsigned long)(reclen + prev_reclen)))
		goto efault;

	// The previous record learns where to resume after it.
	if (copy_to_user(prev + offsetof(struct orvek_dirent64_head, d_off), &offset, sizeof(offset)))
		goto efault;
	head.d_ino = ino;
	head.d_off = offset;
	head.d_reclen = (u16)reclen;
	head.d_type = (u8)d_type;
	if (copy_to_user(dirent, &head, sizeof(head)) || !put_name(dirent + sizeof(head), name, namlen))
		goto efault;

	buf->prev_reclen = reclen;
	buf->current_dir = dirent + reclen;
	buf->count -= reclen;
	return true;
efault:
	buf->error = -EFAULT;
	return false;
}

extern "C" long ksys_getdents64(unsigned int fd, char __user *dirent, unsigned int count)
{
	struct fd f;
	struct getdents_callback64 buf = {};
	int error;

	buf.ctx.actor = filldir64;
	buf.current_dir = dirent;
	buf.count = (int)count;

	f = fdget_pos((int)fd);
	if (!f.file)
		return -EBADF;

	error = iterate_dir(f.file, &buf.ctx);
	if (error >= 0)
		error = buf.error;
	if (buf.prev_reclen) {
		char __user *last = buf.current_dir - buf.prev_reclen;
		loff_t d_off = buf.ctx.pos;

		if (copy_to_user(last + offsetof(struct orvek_dirent64_head, d_off), &d_off, sizeof(d_off)))
			error = -EFAULT;
		else
			error = (int)count - buf.count;
	}
	fdput_pos(f);
	return error;
}

struct getdents_callback {
	struct dir_context ctx;
	char __user *current_dir;
	int prev_reclen;
	int count;
	int error;
};

struct orvek_dirent_head {
	u64 d_ino;
	s64 d_off;
	u16 d_reclen;
} __attribute__((packed));

static bool filldir(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino,
		    unsigned int d_type)
{
	auto *buf = container_of(ctx, struct getdents_callback, ctx);
	int reclen = (int)ALIGN((size_t)18 + (size_t)namlen + 2, sizeof(long));
	int prev_reclen;
	char __user *dirent;
	struct orvek_dirent_head head;
	u8 type = (u8)d_type;

	buf->error = verify_dirent_name(name, namlen);
	if (unlikely(buf->error))
		return false;
	buf->error = -EINVAL;
	if (reclen > buf->count)
		return false;
	prev_reclen = buf->prev_reclen;
	if (prev_reclen && pending_signal())
		return false;
	dirent = buf->current_dir;
	char __user *prev = dirent - prev_reclen;
	if (!access_ok(prev, (unsigned long)(reclen + prev_reclen)))
		goto efault;
	if (copy_to_user(prev + offsetof(struct orvek_dirent_head, d_off), &offset, sizeof(offset)))
		goto efault;
	head.d_ino = ino;
	head.d_off = offset;
	head.d_reclen = (u16)reclen;
	if (copy_to_user(dirent, &head, sizeof(head)) || !put_name(dirent + sizeof(head), name, namlen) ||
	    copy_to_user(dirent + reclen - 1, &type, 1))
		goto efault;

	buf->prev_reclen = reclen;
	buf->current_dir = dirent + reclen;
	buf->count -= reclen;
	return true;
efault:
	buf->error = -EFAULT;
	return false;
}

static long do_getdents(unsigned int fd, char __user *dirent, unsigned int count)
{
	struct fd f;
	struct getdents_callback buf = {};
	int error;

	buf.ctx.actor = filldir;
	buf.current_dir = dirent;
	buf.count = (int)count;

	f = fdget_pos((int)fd);
	if (!f.file)
		return -EBADF;

	error = iterate_dir(f.file, &buf.ctx);
	if (error >= 0)
		error = buf.error;
	if (buf.prev_reclen) {
		char __user *last = buf.current_dir - buf.prev_reclen;
		loff_t d_off = buf.ctx.pos;

		if (copy_to_user(last + offsetof(struct orvek_dirent_head, d_off), &d_off, sizeof(d_off)))
			error = -EFAULT;
		else
			error = (int)count - buf.count;
	}
	fdput_pos(f);
	return error;
}

struct compat_getdents_callback {
	struct dir_context ctx;
	char __user *current_dir;
	int prev_reclen;
	int count;
	int error;
};

struct compat_dirent_head {
	u32 d_ino;
	u32 d_off;
	u16 d_reclen;
} __attribute__((packed));

static bool compat_filldir(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino,
			   unsigned int d_type)
{
	auto *buf = container_of(ctx, struct compat_getdents_callback, ctx);
	int reclen = (int)ALIGN((size_t)10 + (size_t)namlen + 2, sizeof(u32));
	int prev_reclen;
	char __user *dirent;
	struct compat_dirent_head head;
	u8 type = (u8)d_type;
	u32 off32 = (u32)offset;

	buf->error = verify_dirent_name(name, namlen);
	if (unlikely(buf->error))
		return false;
	buf->error = -EINVAL;
	if (reclen > buf->count)
		return false;
	if (ino > 0xffffffffULL) {
		buf->error = -EOVERFLOW;
		return false;
	}
	prev_reclen = buf->prev_reclen;
	if (prev_reclen && pending_signal())
		return false;
	dirent = buf->current_dir;
	char __user *prev = dirent - prev_reclen;
	if (!access_ok(prev, (unsigned long)(reclen + prev_reclen)))
		goto efault;
	if (copy_to_user(prev + offsetof(struct compat_dirent_head, d_off), &off32, sizeof(off32)))
		goto efault;
	head.d_ino = (u32)ino;
	head.d_off = off32;
	head.d_reclen = (u16)reclen;
	if (copy_to_user(dirent, &head, sizeof(head)) || !put_name(dirent + sizeof(head), name, namlen) ||
	    copy_to_user(dirent + reclen - 1, &type, 1))
		goto efault;

	buf->prev_reclen = reclen;
	buf->current_dir = dirent + reclen;
	buf->count -= reclen;
	return true;
efault:
	buf->error = -EFAULT;
	return false;
}

static long do_compat_getdents(unsigned int fd, char __user *dirent, unsigned int count)
{
	struct fd f;
	struct compat_getdents_callback buf = {};
	int error;

	buf.ctx.actor = compat_filldir;
	buf.current_dir = dirent;
	buf.count = (int)count;

	f = fdget_pos((int)fd);
	if (!f.file)
		return -EBADF;

	error = iterate_dir(f.file, &buf.ctx);
	if (error >= 0)
		error = buf.error;
	if (buf.prev_reclen) {
		char __user *last = buf.current_dir - buf.prev_reclen;
		u32 d_off = (u32)buf.ctx.pos;

		if (copy_to_user(last + offsetof(struct compat_dirent_head, d_off), &d_off, sizeof(d_off)))
			error = -EFAULT;
		else
			error = (int)count - buf.count;
	}
	fdput_pos(f);
	return error;
}

struct compat_readdir_callback {
	struct dir_context ctx;
	char __user *dirent;
	int result;
};

struct compat_old_dirent_head {
	u32 d_ino;
	u32 d_offset;
	u16 d_namlen;
} __attribute__((packed));

static bool compat_fillonedir(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino,
			      unsigned int)
{
	auto *buf = container_of(ctx, struct compat_readdir_callback, ctx);
	struct compat_old_dirent_head head;

	if (buf->result)
		return false;
	buf->result = verify_dirent_name(name, namlen);
	if (buf->result)
		return false;
	if (ino > 0xffffffffULL) {
		buf->result = -EOVERFLOW;
		return false;
	}
	buf->result++;
	head.d_ino = (u32)ino;
	head.d_offset = (u32)offset;
	head.d_namlen = (u16)namlen;
	if (!access_ok(buf->dirent, sizeof(head) + (unsigned long)namlen + 1) ||
	    copy_to_user(buf->dirent, &head, sizeof(head)) || !put_name(buf->dirent + sizeof(head), name, namlen)) {
		buf->result = -EFAULT;
		return false;
	}
	return true;
}

static long do_compat_old_readdir(unsigned int fd, char __user *dirent)
{
	struct fd f = fdget_pos((int)fd);
	struct compat_readdir_callback buf = {};
	int error;

	if (!f.file)
		return -EBADF;
	buf.ctx.actor = compat_fillonedir;
	buf.dirent = dirent;
	error = iterate_dir(f.file, &buf.ctx);
	if (buf.result)
		error = buf.result;
	fdput_pos(f);
	return error;
}

#define ia32_ptr(r) ((char __user *)(unsigned long)(u32)(r))

extern "C" long __x64_sys_getdents64(const struct pt_regs *regs)
{
	return ksys_getdents64((unsigned int)regs->di, (char __user *)regs->si, (unsigned int)regs->dx);
}

extern "C" long __ia32_sys_getdents64(const struct pt_regs *regs)
{
	return ksys_getdents64((unsigned int)regs->bx, ia32_ptr(regs->cx), (unsigned int)regs->dx);
}

extern "C" long __x64_sys_getdents(const struct pt_regs *regs)
{
	return do_getdents((unsigned int)regs->di, (char __user *)regs->si, (unsigned int)regs->dx);
}

extern "C" long __ia32_compat_sys_getdents(const struct pt_regs *regs)
{
	return do_compat_getdents((unsigned int)regs->bx, ia32_ptr(regs->cx), (unsigned int)regs->dx);
}

extern "C" long __ia32_compat_sys_old_readdir(const struct pt_regs *regs)
{
	return do_compat_old_readdir((unsigned int)regs->bx, ia32_ptr(regs->cx));
}
