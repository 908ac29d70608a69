// The layer between the read, write and seek calls and a file's
// operations: mode and range checks, the choice between the plain and the
// iterator operations, the position, and the per-call size limit.
#include <arch/ptrace.h>
#include <orvek/slab.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/printk.h>
#include <orvek/ratelimit.h>
#include <orvek/sched.h>
#include <orvek/uaccess.h>
#include <orvek/uio.h>
#include <orvek/resource.h>
#include <orvek/signal.h>

#include <orvek/fs_super.h>

#include "internal.h"

// Writes to regular files hold the superblock's write freeze level.
void file_start_write(struct file *file)
{
	if (S_ISREG(file->f_inode->i_mode))
		sb_start_write(file->f_inode->i_sb);
}

void file_end_write(struct file *file)
{
	if (S_ISREG(file->f_inode->i_mode))
		sb_end_write(file->f_inode->i_sb);
}

loff_t inode_max_bytes(struct inode *inode)
{
	return inode->i_sb->s_maxbytes;
}

static void init_sync_kiocb(struct kiocb *kiocb, struct file *filp)
{
	*kiocb = (struct kiocb){};
	kiocb->ki_filp = filp;
	kiocb->ki_flags = (int)filp->f_iocb_flags;
}

int rw_verify_area(int read_write, struct file *file, const loff_t *ppos, size_t count)
{
	if (unlikely((ssize_t)count < 0))
		return -EINVAL;
	if (ppos) {
		loff_t pos = *ppos;

		if (unlikely(pos < 0)) {
			if (!(file->f_mode & FM_NEG_OFFSETS))
				return -EINVAL;
			if (count >= -(u64)pos)
				return -EOVERFLOW;
		} else if (unlikely((loff_t)((u64)pos + count) < 0)) {
			if (!(file->f_mode & FM_NEG_OFFSETS))
				return -EINVAL;
		}
	}
	return security_file_permission(file, read_write == READ ? MAY_READ : MAY_WRITE);
}

static ssize_t new_sync_read(struct file *filp, char __user *buf, size_t len, loff_t *ppos)
{
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret;

	init_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = ppos ? *ppos : 0;
	iov_iter_ubuf(&iter, ITER_DEST, buf, len);
	ret = filp->f_op->read_iter(&kiocb, &iter);
	BUG_ON(ret == -EIOCBQUEUED);
	if (ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

static ssize_t new_sync_write(struct file *filp, const char __user *buf, size_t len, loff_t *ppos)
{
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret;

	init_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = ppos ? *ppos : 0;
	iov_iter_ubuf(&iter, ITER_SOURCE, (void __user *)buf, len);
	ret = filp->f_op->write_iter(&kiocb, &iter);
	BUG_ON(ret == -EIOCBQUEUED);
	if (ret > 0 && ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

static void add_rchar(ssize_t n)
{
	current->ioac.rchar += (u64)n;
}
static void add_wchar(ssize_t n)
{
	current->ioac.wchar += (u64)n;
}
static void inc_syscr(void)
{
	current->ioac.syscr++;
}
static void inc_syscw(void)
{
	current->ioac.syscw++;
}

ssize_t vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	ssize_t ret;

	if (!(file->f_mode & FM_READ))
		return -EBADF;
	if (!(file->f_mode & FM_HAS_READ))
		return -EINVAL;
	if (unlikely(!access_ok(buf, count)))
		return -EFAULT;

	ret = rw_verify_area(READ, file, pos, count);
	if (ret)
		return ret;
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;

	if (file->f_op->read)
		ret = file->f_op->read(file, buf, count, pos);
	else if (file->f_op->read_iter)
		ret = new_sync_read(file, buf, count, pos);
	else
		ret = -EINVAL;
	if (ret > 0) {
		fsnotify_access(file);
		add_rchar(ret);
	}
	inc_syscr();
	return ret;
}

ssize_t vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	ssize_t ret;

	if (!(file->f_mode & FM_WRITE))
		return -EBADF;
	if (!(file->f_mode & FM_HAS_WRITE))
		return -EINVAL;
	if (unlikely(!access_ok(buf, count)))
		return -EFAULT;

	ret = rw_verify_area(WRITE, file, pos, count);
	if (ret)
		return ret;
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	file_start_write(file);
	if (file->f_op->write)
		ret = file->f_op->write(file, buf, count, pos);
	else if (file->f_op->write_iter)
		ret = new_sync_write(file, buf, count, pos);
	else
		ret = -EINVAL;
	if (ret > 0) {
		fsnotify_modify(file);
		add_wchar(ret);
	}
	inc_syscw();
	file_end_write(file);
	return ret;
}

static DEFINE_RATELIMIT_STATE(kernel_rw_rs, 5000, 10);

static void warn_unsupported(struct file *file, const char *op)
{
	if (__ratelimit(&kernel_rw_rs))
		pr_warn("kernel %s not supported for file %pD4 (pid: %d comm: %.20s)\n", op, file,
			current->pid, current->comm);
}

ssize_t __kernel_read(struct file *file, void *buf, size_t count, loff_t *pos)
{
	struct kvec iov = {.iov_base = buf, .iov_len = min_t(size_t, count, MAX_RW_COUNT)};
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret;

	if (WARN_ON_ONCE(!(file->f_mode & FM_READ)))
		return -EINVAL;
	if (!(file->f_mode & FM_HAS_READ))
		return -EINVAL;
	// The plain read takes a user pointer; only the iterator form can be
	// handed a kernel buffer.
	if (unlikely(!file->f_op->read_iter || file->f_op->read)) {
		warn_unsupported(file, "read");
		return -EINVAL;
	}
	init_sync_kiocb(&kiocb, file);
	kiocb.ki_pos = pos ? *pos : 0;
	iov_iter_kvec(&iter, ITER_DEST, &iov, 1, iov.iov_len);
	ret = file->f_op->read_iter(&kiocb, &iter);
	if (ret > 0) {
		if (pos)
			*pos = kiocb.ki_pos;
		fsnotify_access(file);
		add_rchar(ret);
	}
	inc_syscr();
	return ret;
}

ssize_t kernel_read(struct file *file, void *buf, size_t count, loff_t *pos)
{
	ssize_t ret = rw_verify_area(READ, file, pos, count);

	if (ret)
		return ret;
	return __kernel_read(file, buf, count, pos);
}

ssize_t __kernel_write_iter(struct file *file, struct iov_iter *from, loff_t *pos)
{
	struct kiocb kiocb;
	ssize_t ret;

	if (WARN_ON_ONCE(!(file->f_mode & FM_WRITE)))
		return -EBADF;
	if (!(file->f_mode & FM_HAS_WRITE))
		return -EINVAL;
	if (unlikely(!file->f_op->write_iter || file->f_op->write)) {
		warn_unsupported(file, "write");
		return -EINVAL;
	}
	init_sync_kiocb(&kiocb, file);
	kiocb.ki_pos = pos ? *pos : 0;
	ret = file->f_op->write_iter(&kiocb, from);
	if (ret > 0) {
		if (pos)
			*pos = kiocb.ki_pos;
		fsnotify_modify(file);
		add_wchar(ret);
	}
	inc_syscw();
	return ret;
}

ssize_t __kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	struct kvec iov = {.iov_base = (void *)buf, .iov_len = min_t(size_t, count, MAX_RW_COUNT)};
	struct iov_iter iter;

	iov_iter_kvec(&iter, ITER_SOURCE, &iov, 1, iov.iov_len);
	return __kernel_write_iter(file, &iter, pos);
}

ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	ssize_t ret = rw_verify_area(WRITE, file, pos, count);

	if (ret)
		return ret;
	file_start_write(file);
	ret = __kernel_write(file, buf, count, pos);
	file_end_write(file);
	return ret;
}

// ---- seeking ----

loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize)
{
	if (offset < 0 && !(file->f_mode & FM_NEG_OFFSETS))
		return -EINVAL;
	if (offset > maxsize)
		return -EINVAL;
	if (offset != file->f_pos) {
		file->f_pos = offset;
		file->f_version = 0;
	}
	return offset;
}

loff_t generic_file_llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize, loff_t eof)
{
	switch (whence) {
	case SEEK_END:
		offset += eof;
		break;
	case SEEK_CUR:
		if (offset == 0)
			return file->f_pos;
		spin_lock(&file->f_lock);
		offset = vfs_setpos(file, file->f_pos + offset, maxsize);
		spin_unlock(&file->f_lock);
		return offset;
	case SEEK_DATA:
		if ((u64)offset >= (u64)eof)
			return -ENXIO;
		break;
	case SEEK_HOLE:
		if ((u64)offset >= (u64)eof)
			return -ENXIO;
		offset = eof;
		break;
	}
	return vfs_setpos(file, offset, maxsize);
}

loff_t generic_file_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file->f_inode;

	return generic_file_llseek_size(file, offset, whence, inode_max_bytes(inode), i_size_read(inode));
}

loff_t fixed_size_llseek(struct file *file, loff_t offset, int whence, loff_t size)
{
	switch (whence) {
	case SEEK_SET:
	case SEEK_CUR:
	case SEEK_END:
		return generic_file_llseek_size(file, offset, whence, size, size);
	default:
		return -EINVAL;
	}
}

loff_t no_seek_end_llseek(struct file *file, loff_t offset, int whence)
{
	switch (whence) {
	case SEEK_SET:
	case SEEK_CUR:
		return generic_file_llseek_size(file, offset, whence, LLONG_MAX, 0);
	default:
		return -EINVAL;
	}
}

loff_t no_seek_end_llseek_size(struct file *file, loff_t offset, int whence, loff_t size)
{
	switch (whence) {
	case SEEK_SET:
	case SEEK_CUR:
		return generic_file_llseek_size(file, offset, whence, size, 0);
	default:
		return -EINVAL;
	}
}

loff_t noop_llseek(struct file *file, loff_t offset, int whence)
{
	(void)offset, (void)whence;
	return file->f_pos;
}

loff_t default_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file->f_inode;
	loff_t retval;

	inode_lock(inode);
	switch (whence) {
	case SEEK_END:
		offset += i_size_read(inode);
		break;
	case SEEK_CUR:
		if (offset == 0) {
			retval = file->f_pos;
			goto out;
		}
		offset += file->f_pos;
		break;
	case SEEK_DATA:
		if (offset >= inode->i_size) {
			retval = -ENXIO;
			goto out;
		}
		break;
	case SEEK_HOLE:
		if (offset >= inode->i_size) {
			retval = -ENXIO;
			goto out;
		}
		offset = inode->i_size;
		break;
	}
	retval = -EINVAL;
	if (offset >= 0 || (file->f_mode & FM_NEG_OFFSETS)) {
		if (offset != file->f_pos) {
			file->f_pos = offset;
			file->f_version = 0;
		}
		retval = offset;
	}
out:
	inode_unlock(inode);
	return retval;
}

loff_t vfs_llseek(struct file *file, loff_t offset, int whence)
{
	if (!(file->f_mode & FM_SEEKABLE))
		return -ESPIPE;
	return file->f_op->llseek(file, offset, whence);
}

// ---- system calls ----

static loff_t *file_ppos(struct file *file)
{
	return (file->f_mode & FM_NO_POSITION) ? nullptr : &file->f_pos;
}

ssize_t ksys_read(unsigned int fd, char __user *buf, size_t count)
{
	struct fd f = fdget_pos((int)fd);
	ssize_t ret = -EBADF;

	if (f.file) {
		loff_t pos, *ppos = file_ppos(f.file);
		if (ppos) {
			pos = *ppos;
			ppos = &pos;
		}
		ret = vfs_read(f.file, buf, count, ppos);
		if (ret >= 0 && ppos)
			f.file->f_pos = pos;
		fdput_pos(f);
	}
	return ret;
}

ssize_t ksys_write(unsigned int fd, const char __user *buf, size_t count)
{
	struct fd f = fdget_pos((int)fd);
	ssize_t ret = -EBADF;

	if (f.file) {
		loff_t pos, *ppos = file_ppos(f.file);
		if (ppos) {
			pos = *ppos;
			ppos = &pos;
		}
		ret = vfs_write(f.file, buf, count, ppos);
		if (ret >= 0 && ppos)
			f.file->f_pos = pos;
		fdput_pos(f);
	}
	return ret;
}

ssize_t ksys_pread64(unsigned int fd, char __user *buf, size_t count, loff_t pos)
{
	struct fd f;
	ssize_t ret = -EBADF;

	if (pos < 0)
		return -EINVAL;
	f = fdget(fd);
	if (f.file) {
		ret = -ESPIPE;
		if (f.file->f_mode & FM_PREAD)
			ret = vfs_read(f.file, buf, count, &pos);
		fdput(f);
	}
	return ret;
}

ssize_t ksys_pwrite64(unsigned int fd, const char __user *buf, size_t count, loff_t pos)
{
	struct fd f;
	ssize_t ret = -EBADF;

	if (pos < 0)
		return -EINVAL;
	f = fdget(fd);
	if (f.file) {
		ret = -ESPIPE;
		if (f.file->f_mode & FM_PWRITE)
			ret = vfs_write(f.file, buf, count, &pos);
		fdput(f);
	}
	return ret;
}

loff_t ksys_lseek(unsigned int fd, loff_t offset, unsigned int whence)
{
	loff_t retval;
	struct fd f = fdget_pos((int)fd);

	if (!f.file)
		return -EBADF;
	retval = -EINVAL;
	if (whence <= SEEK_HOLE) {
		retval = vfs_llseek(f.file, offset, (int)whence);
	}
	fdput_pos(f);
	return retval;
}

static long do_llseek(unsigned int fd, unsigned long offset_high, unsigned long offset_low,
		      loff_t __user *result, unsigned int whence)
{
	int retval;
	struct fd f = fdget_pos((int)fd);
	loff_t offset;

	if (!f.file)
		return -EBADF;
	retval = -EINVAL;
	if (whence > SEEK_HOLE)
		goto out_putf;
	offset = vfs_llseek(f.file, (loff_t)(((u64)offset_high << 32) | (u32)offset_low), (int)whence);
	retval = (int)offset;
	if (offset >= 0) {
		retval = -EFAULT;
		if (!copy_to_user(result, &offset, sizeof(offset)))
			retval = 0;
	}
out_putf:
	fdput_pos(f);
	return retval;
}

#define ARG32(r) ((r) & 0xffffffffUL)

extern "C" long __x64_sys_read(const struct pt_regs *regs)
{
	return ksys_read((unsigned)regs->di, (char __user *)regs->si, regs->dx);
}
extern "C" long __ia32_sys_read(const struct pt_regs *regs)
{
	return ksys_read((unsigned)ARG32(regs->bx), (char __user *)ARG32(regs->cx), ARG32(regs->dx));
}
extern "C" long __x64_sys_write(const struct pt_regs *regs)
{
	return ksys_write((unsigned)regs->di, (const char __user *)regs->si, regs->dx);
}
extern "C" long __ia32_sys_write(const struct pt_regs *regs)
{
	return ksys_write((unsigned)ARG32(regs->bx), (const char __user *)ARG32(regs->cx), ARG32(regs->dx));
}
extern "C" long __x64_sys_pread64(const struct pt_regs *regs)
{
	return ksys_pread64((unsigned)regs->di, (char __user *)regs->si, regs->dx, (loff_t)regs->r10);
}
extern "C" long __ia32_sys_ia32_pread64(const struct pt_regs *regs)
{
	return ksys_pread64((unsigned)ARG32(regs->bx), (char __user *)ARG32(regs->cx), ARG32(regs->dx),
			    (loff_t)(ARG32(regs->si) | (ARG32(regs->di) << 32)));
}
extern "C" long __x64_sys_pwrite64(const struct pt_regs *regs)
{
	return ksys_pwrite64((unsigned)regs->di, (const char __user *)regs->si, regs->dx, (loff_t)regs->r10);
}
extern "C" long __ia32_sys_ia32_pwrite64(const struct pt_regs *regs)
{
	return ksys_pwrite64((unsigned)ARG32(regs->bx), (const char __user *)ARG32(regs->cx), ARG32(regs->dx),
			     (loff_t)(ARG32(regs->si) | (ARG32(regs->di) << 32)));
}
extern "C" long __x64_sys_lseek(const struct pt_regs *regs)
{
	return ksys_lseek((unsigned)regs->di, (loff_t)regs->si, (unsigned)regs->dx);
}
extern "C" long __ia32_compat_sys_lseek(const struct pt_regs *regs)
{
	// The offset is a signed 32-bit value.
	return ksys_lseek((unsigned)ARG32(regs->bx), (loff_t)(s32)regs->cx, (unsigned)ARG32(regs->dx));
}
extern "C" long __ia32_sys_llseek(const struct pt_regs *regs)
{
	return do_llseek((unsigned)ARG32(regs->bx), ARG32(regs->cx), ARG32(regs->dx),
			 (loff_t __user *)ARG32(regs->si), (unsigned)ARG32(regs->di));
}

// ---- limits of writes ----

extern "C" int generic_write_check_limits(struct file *file, loff_t pos, loff_t *count)
{
	struct inode *inode = file->f_mapping->host;
	loff_t max_size = inode->i_sb->s_maxbytes;
	unsigned long limit = rlimit(RLIMIT_FSIZE);

	if (limit != RLIM_INFINITY) {
		if (pos >= 0 && (unsigned long)pos >= limit) {
			send_sig(SIGXFSZ, current, 0);
			return -EFBIG;
		}
		*count = min_t(loff_t, *count, (loff_t)(limit - (unsigned long)pos));
	}
	if (!(file->f_flags & O_LARGE_OFFSETS))
		max_size = 0x7fffffff;
	if (unlikely(pos >= max_size))
		return -EFBIG;
	*count = min_t(loff_t, *count, max_size - pos);
	return 0;
}

extern "C" int generic_write_checks_count(struct kiocb *iocb, loff_t *count)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;

	if (inode->i_flags & IF_SWAPFILE)
		return -ETXTBSY;
	if (!*count)
		return 0;
	if (iocb->ki_flags & KIF_APPEND)
		iocb->ki_pos = inode->i_size;
	if ((iocb->ki_flags & KIF_NOWAIT) && !(iocb->ki_flags & KIF_DIRECT) && !(file->f_mode & FM_BUF_WRITE_ASYNC))
		return -EINVAL;
	return generic_write_check_limits(file, iocb->ki_pos, count);
}

extern "C" ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from)
{
	loff_t count = (loff_t)iov_iter_count(from);
	int ret = generic_write_checks_count(iocb, &count);

	if (ret)
		return ret;
	iov_iter_truncate(from, (u64)count);
	return (ssize_t)iov_iter_count(from);
}

// ---- vectored and positioned I/O ----

// Per-call flags of preadv2 and pwritev2.
#define RWFLAG_HIPRI 0x1
#define RWFLAG_DSYNC 0x2
#define RWFLAG_SYNC 0x4
#define RWFLAG_NOWAIT 0x8
#define RWFLAG_APPEND 0x10
#define RWFLAG_SUPPORTED 0x1f

// Adds the per-call flags to a request; they never remove one the file
// already set.
static int kiocb_set_rw_flags(struct kiocb *ki, int flags)
{
	int kiocb_flags = 0;

	if (!flags)
		return 0;
	if (unlikely(flags & ~RWFLAG_SUPPORTED))
		return -EOPNOTSUPP;
	if (flags & RWFLAG_NOWAIT) {
		if (!(ki->ki_filp->f_mode & FM_NOWAIT_OK))
			return -EOPNOTSUPP;
		kiocb_flags |= KIF_NOIO | KIF_NOWAIT;
	}
	if (flags & RWFLAG_HIPRI)
		kiocb_flags |= KIF_HIPRI;
	if (flags & RWFLAG_DSYNC)
		kiocb_flags |= KIF_DSYNC;
	if (flags & RWFLAG_SYNC)
		kiocb_flags |= KIF_SYNC | KIF_DSYNC;
	if (flags & RWFLAG_APPEND)
		kiocb_flags |= KIF_APPEND;
	ki->ki_flags |= kiocb_flags;
	return 0;
}

// One synchronous call of the iterator operation; the position is
// written back whatever the result.
static ssize_t do_iter_readv_writev(struct file *filp, struct iov_iter *iter, loff_t *ppos, int type, int flags)
{
	struct kiocb kiocb;
	ssize_t ret;

	init_sync_kiocb(&kiocb, filp);
	ret = kiocb_set_rw_flags(&kiocb, flags);
	if (ret)
		return ret;
	kiocb.ki_pos = ppos ? *ppos : 0;
	if (type == READ)
		ret = filp->f_op->read_iter(&kiocb, iter);
	else
		ret = filp->f_op->write_iter(&kiocb, iter);
	BUG_ON(ret == -EIOCBQUEUED);
	if (ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

// Files with only the single-buffer operations: one call per segment,
// stopping at the first short transfer. An error after some bytes moved
// yields the bytes.
static ssize_t do_loop_readv_writev(struct file *filp, struct iov_iter *iter, loff_t *ppos, int type, int flags)
{
	ssize_t ret = 0;

	if (flags & ~RWFLAG_HIPRI)
		return -EOPNOTSUPP;
	while (iov_iter_count(iter)) {
		const struct iovec *seg = iter->iov;
		void __user *base = (char __user *)seg->iov_base + iter->iov_offset;
		size_t len = seg->iov_len - iter->iov_offset;
		ssize_t nr;

		if (type == READ)
			nr = filp->f_op->read(filp, (char __user *)base, len, ppos);
		else
			nr = filp->f_op->write(filp, (const char __user *)base, len, ppos);
		if (nr < 0) {
			if (!ret)
				ret = nr;
			break;
		}
		ret += nr;
		if ((size_t)nr != len)
			break;
		iov_iter_advance(iter, (size_t)nr);
	}
	return ret;
}

static ssize_t do_iter_read(struct file *file, struct iov_iter *iter, loff_t *pos, int flags)
{
	size_t tot_len;
	ssize_t ret = 0;

	if (!(file->f_mode & FM_READ))
		return -EBADF;
	if (!(file->f_mode & FM_HAS_READ))
		return -EINVAL;
	tot_len = iov_iter_count(iter);
	if (!tot_len)
		goto out;
	ret = rw_verify_area(READ, file, pos, tot_len);
	if (ret < 0)
		return ret;
	if (file->f_op->read_iter)
		ret = do_iter_readv_writev(file, iter, pos, READ, flags);
	else
		ret = do_loop_readv_writev(file, iter, pos, READ, flags);
out:
	if (ret >= 0)
		fsnotify_access(file);
	return ret;
}

static ssize_t do_iter_write(struct file *file, struct iov_iter *iter, loff_t *pos, int flags)
{
	size_t tot_len;
	ssize_t ret;

	if (!(file->f_mode & FM_WRITE))
		return -EBADF;
	if (!(file->f_mode & FM_HAS_WRITE))
		return -EINVAL;
	tot_len = iov_iter_count(iter);
	if (!tot_len)
		return 0;
	ret = rw_verify_area(WRITE, file, pos, tot_len);
	if (ret < 0)
		return ret;
	if (file->f_op->write_iter)
		ret = do_iter_readv_writev(file, iter, pos, WRITE, flags);
	else
		ret = do_loop_readv_writev(file, iter, pos, WRITE, flags);
	if (ret > 0)
		fsnotify_modify(file);
	return ret;
}

ssize_t vfs_iter_read(struct file *file, struct iov_iter *iter, loff_t *ppos, int flags)
{
	if (!file->f_op->read_iter)
		return -EINVAL;
	return do_iter_read(file, iter, ppos, flags);
}

ssize_t vfs_iter_write(struct file *file, struct iov_iter *iter, loff_t *ppos, int flags)
{
	if (!file->f_op->write_iter)
		return -EINVAL;
	return do_iter_write(file, iter, ppos, flags);
}

ssize_t vfs_iocb_iter_read(struct file *file, struct kiocb *iocb, struct iov_iter *iter)
{
	size_t tot_len;
	ssize_t ret = 0;

	if (!file->f_op->read_iter)
		return -EINVAL;
	if (!(file->f_mode & FM_READ))
		return -EBADF;
	if (!(file->f_mode & FM_HAS_READ))
		return -EINVAL;
	tot_len = iov_iter_count(iter);
	if (!tot_len)
		goto out;
	ret = rw_verify_area(READ, file, &iocb->ki_pos, tot_len);
	if (ret < 0)
		return ret;
	ret = file->f_op->read_iter(iocb, iter);
out:
	if (ret >= 0)
		fsnotify_access(file);
	return ret;
}

ssize_t vfs_iocb_iter_write(struct file *file, struct kiocb *iocb, struct iov_iter *iter)
{
	size_t tot_len;
	ssize_t ret;

	if (!file->f_op->write_iter)
		return -EINVAL;
	if (!(file->f_mode & FM_WRITE))
		return -EBADF;
	if (!(file->f_mode & FM_HAS_WRITE))
		return -EINVAL;
	tot_len = iov_iter_count(iter);
	if (!tot_len)
		return 0;
	ret = rw_verify_area(WRITE, file, &iocb->ki_pos, tot_len);
	if (ret < 0)
		return ret;
	ret = file->f_op->write_iter(iocb, iter);
	if (ret > 0)
		fsnotify_modify(file);
	return ret;
}

#define UIO_FASTIOV 8

ssize_t vfs_readv(struct file *file, const struct iovec __user *vec, unsigned long vlen, loff_t *pos, int flags)
{
	struct iovec iovstack[UIO_FASTIOV];
	struct iovec *iov = iovstack;
	struct iov_iter iter;
	ssize_t ret;

	ret = import_iovec(ITER_DEST, vec, (unsigned int)min_t(unsigned long, vlen, UINT_MAX), UIO_FASTIOV, &iov,
			   &iter);
	if (ret >= 0) {
		ret = do_iter_read(file, &iter, pos, flags);
		kfree(iov);
	}
	return ret;
}

ssize_t vfs_writev(struct file *file, const struct iovec __user *vec, unsigned long vlen, loff_t *pos, int flags)
{
	struct iovec iovstack[UIO_FASTIOV];
	struct iovec *iov = iovstack;
	struct iov_iter iter;
	ssize_t ret;

	ret = import_iovec(ITER_SOURCE, vec, (unsigned int)min_t(unsigned long, vlen, UINT_MAX), UIO_FASTIOV, &iov,
			   &iter);
	if (ret >= 0) {
		file_start_write(file);
		ret = do_iter_write(file, &iter, pos, flags);
		file_end_write(file);
		kfree(iov);
	}
	return ret;
}

// The vectored calls on the file position (pos < 0) or at an explicit
// position. The byte and call counters follow the direction.
static ssize_t do_vectored(int type, unsigned long fd, const struct iovec __user *vec, unsigned long vlen,
			   loff_t explicit_pos, bool positioned, int flags)
{
	ssize_t ret = -EBADF;

	if (positioned) {
		if (explicit_pos < 0)
			return -EINVAL;
		struct fd f = fdget((unsigned int)fd);
		if (f.file) {
			ret = -ESPIPE;
			if (f.file->f_mode & (type == READ ? FM_PREAD : FM_PWRITE))
				ret = type == READ ? vfs_readv(f.file, vec, vlen, &explicit_pos, flags)
						   : vfs_writev(f.file, vec, vlen, &explicit_pos, flags);
			fdput(f);
		}
	} else {
		struct fd f = fdget_pos((int)fd);
		if (f.file) {
			loff_t pos, *ppos = file_ppos(f.file);
			if (ppos) {
				pos = *ppos;
				ppos = &pos;
			}
			ret = type == READ ? vfs_readv(f.file, vec, vlen, ppos, flags)
					   : vfs_writev(f.file, vec, vlen, ppos, flags);
			if (ret >= 0 && ppos)
				f.file->f_pos = pos;
			fdput_pos(f);
		}
	}
	if (type == READ) {
		if (ret > 0)
			add_rchar(ret);
		inc_syscr();
	} else {
		if (ret > 0)
			add_wchar(ret);
		inc_syscw();
	}
	return ret;
}

static ssize_t do_readv(unsigned long fd, const struct iovec __user *vec, unsigned long vlen, int flags)
{
	return do_vectored(READ, fd, vec, vlen, 0, false, flags);
}

static ssize_t do_writev(unsigned long fd, const struct iovec __user *vec, unsigned long vlen, int flags)
{
	return do_vectored(WRITE, fd, vec, vlen, 0, false, flags);
}

static ssize_t do_preadv(unsigned long fd, const struct iovec __user *vec, unsigned long vlen, loff_t pos,
			 int flags)
{
	return do_vectored(READ, fd, vec, vlen, pos, true, flags);
}

static ssize_t do_pwritev(unsigned long fd, const struct iovec __user *vec, unsigned long vlen, loff_t pos,
			  int flags)
{
	return do_vectored(WRITE, fd, vec, vlen, pos, true, flags);
}

static loff_t pos_from_hilo(unsigned long high, unsigned long low)
{
	return (loff_t)(((u64)high << 32) | (u32)low);
}

extern "C" long __x64_sys_readv(const struct pt_regs *regs)
{
	return do_readv(regs->di, (const struct iovec __user *)regs->si, regs->dx, 0);
}
extern "C" long __x64_sys_writev(const struct pt_regs *regs)
{
	return do_writev(regs->di, (const struct iovec __user *)regs->si, regs->dx, 0);
}
extern "C" long __x64_sys_preadv(const struct pt_regs *regs)
{
	return do_preadv(regs->di, (const struct iovec __user *)regs->si, regs->dx, (loff_t)regs->r10, 0);
}
extern "C" long __x64_sys_pwritev(const struct pt_regs *regs)
{
	return do_pwritev(regs->di, (const struct iovec __user *)regs->si, regs->dx, (loff_t)regs->r10, 0);
}
extern "C" long __x64_sys_preadv2(const struct pt_regs *regs)
{
	loff_t pos = (loff_t)regs->r10;
	int flags = (int)regs->r9;

	if (pos == -1)
		return do_readv(regs->di, (const struct iovec __user *)regs->si, regs->dx, flags);
	return do_preadv(regs->di, (const struct iovec __user *)regs->si, regs->dx, pos, flags);
}
extern "C" long __x64_sys_pwritev2(const struct pt_regs *regs)
{
	loff_t pos = (loff_t)regs->r10;
	int flags = (int)regs->r9;

	if (pos == -1)
		return do_writev(regs->di, (const struct iovec __user *)regs->si, regs->dx, flags);
	return do_pwritev(regs->di, (const struct iovec __user *)regs->si, regs->dx, pos, flags);
}

// 32-bit entries: the vector import converts 32-bit iovec arrays itself.
extern "C" long __ia32_sys_readv(const struct pt_regs *regs)
{
	return do_readv(ARG32(regs->bx), (const struct iovec __user *)ARG32(regs->cx), ARG32(regs->dx), 0);
}
extern "C" long __ia32_sys_writev(const struct pt_regs *regs)
{
	return do_writev(ARG32(regs->bx), (const struct iovec __user *)ARG32(regs->cx), ARG32(regs->dx), 0);
}
extern "C" long __ia32_compat_sys_preadv(const struct pt_regs *regs)
{
	return do_preadv(ARG32(regs->bx), (const struct iovec __user *)ARG32(regs->cx), ARG32(regs->dx),
			 pos_from_hilo(ARG32(regs->di), ARG32(regs->si)), 0);
}
extern "C" long __ia32_compat_sys_pwritev(const struct pt_regs *regs)
{
	return do_pwritev(ARG32(regs->bx), (const struct iovec __user *)ARG32(regs->cx), ARG32(regs->dx),
			  pos_from_hilo(ARG32(regs->di), ARG32(regs->si)), 0);
}
extern "C" long __ia32_compat_sys_preadv2(const struct pt_regs *regs)
{
	int flags = (int)ARG32(regs->bp);

	if (ARG32(regs->si) == 0xffffffffUL && ARG32(regs->di) == 0xffffffffUL)
		return do_readv(ARG32(regs->bx), (const struct iovec __user *)ARG32(regs->cx), ARG32(regs->dx), flags);
	return do_preadv(ARG32(regs->bx), (const struct iovec __user *)ARG32(regs->cx), ARG32(regs->dx),
			 pos_from_hilo(ARG32(regs->di), ARG32(regs->si)), flags);
}
extern "C" long __ia32_compat_sys_pwritev2(const struct pt_regs *regs)
{
	int flags = (int)ARG32(regs->bp);

	if (ARG32(regs->si) == 0xffffffffUL && ARG32(regs->di) == 0xffffffffUL)
		return do_writev(ARG32(regs->bx), (const struct iovec __user *)ARG32(regs->cx), ARG32(regs->dx), flags);
	return do_pwritev(ARG32(regs->bx), (const struct iovec __user *)ARG32(regs->cx), ARG32(regs->dx),
			  pos_from_hilo(ARG32(regs->di), ARG32(regs->si)), flags);
}
