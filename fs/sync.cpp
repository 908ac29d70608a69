// Pushing dirty data and metadata to stable storage: sync(2), syncfs(2),
// fsync(2), fdatasync(2) and sync_file_range(2).
#include <arch/ptrace.h>
#include <orvek/bug.h>
#include <orvek/dcache.h>
#include <orvek/errno.h>
#include <orvek/errseq.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/printk.h>
#include <orvek/rwsem.h>
#include <orvek/init.h>
#include <orvek/slab.h>
#include <orvek/sysctl.h>
#include <orvek/pagemap.h>
#include <orvek/workqueue.h>
#include <orvek/writeback.h>
#include <orvek/blkdev.h>

#include "internal.h"

extern "C" int sync_filesystem(struct super_block *sb)
{
	int ret;

	// Callers hold s_umount: the superblock cannot go read-only or away.
	WARN_ON(!rwsem_is_locked(&sb->s_umount));
	if (sb->s_flags & SBF_READ_ONLY)
		return 0;

	writeback_inodes_sb(sb);
	if (sb->s_op->sync_fs) {
		ret = sb->s_op->sync_fs(sb, 0);
		if (ret)
			return ret;
	}
	ret = sync_blockdev_nowait(sb->s_bdev);
	if (ret)
		return ret;

	sync_inodes_sb(sb);
	if (sb->s_op->sync_fs) {
		ret = sb->s_op->sync_fs(sb, 1);
		if (ret)
			return ret;
	}
	return sync_blockdev(sb->s_bdev);
}

static void sync_inodes_one_sb(struct super_block *sb, void *)
{
	if (!(sb->s_flags & SBF_READ_ONLY))
		sync_inodes_sb(sb);
}

static void sync_fs_one_sb(struct super_block *sb, void *arg)
{
	if (!(sb->s_flags & SBF_READ_ONLY) && !(sb->s_iflags & SBI_SKIP_SYNC) && sb->s_op->sync_fs)
		sb->s_op->sync_fs(sb, *(int *)arg);
}

// Errors are not reported: sync(2) always succeeds.
extern "C" void ksys_sync(void)
{
	int nowait = 0, wait = 1;

	wakeup_flusher_threads(WB_REASON_SYNC);
	iterate_supers(sync_inodes_one_sb, nullptr);
	iterate_supers(sync_fs_one_sb, &nowait);
	iterate_supers(sync_fs_one_sb, &wait);
	sync_bdevs(false);
	sync_bdevs(true);
}

extern "C" long __x64_sys_sync(const struct pt_regs *)
{
	ksys_sync();
	return 0;
}

extern "C" long __ia32_sys_sync(const struct pt_regs *)
{
	ksys_sync();
	return 0;
}

static void do_sync_work(struct work_struct *work)
{
	int nowait = 0;

	for (int pass = 0; pass < 2; pass++) {
		iterate_supers(sync_inodes_one_sb, nullptr);
		iterate_supers(sync_fs_one_sb, &nowait);
		sync_bdevs(false);
	}
	printk("Emergency Sync complete\n");
	kfree(work);
}

extern "C" void emergency_sync(void)
{
	auto *work = static_cast<struct work_struct *>(kmalloc(sizeof(struct work_struct), GFP_ATOMIC));

	if (work) {
		INIT_WORK(work, do_sync_work);
		schedule_work(work);
	}
}

static long do_syncfs(unsigned int fd)
{
	struct fd f = fdget(fd);
	struct super_block *sb;
	int ret, ret2;

	if (!f.file)
		return -EBADF;
	sb = f.file->f_path.dentry->d_sb;

	down_read(&sb->s_umount);
	ret = sync_filesystem(sb);
	up_read(&sb->s_umount);

	ret2 = errseq_check_and_advance(&sb->s_wb_err, &f.file->f_sb_err);
	fdput(f);
	return ret ? ret : ret2;
}

extern "C" int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync)
{
	struct inode *inode = file->f_inode;

	if (!file->f_op->fsync)
		return -EINVAL;
	if (!datasync && (inode->i_state & I_DIRTY_TIME))
		mark_inode_dirty_sync(inode);
	return file->f_op->fsync(file, start, end, datasync);
}

extern "C" int vfs_fsync(struct file *file, int datasync)
{
	return vfs_fsync_range(file, 0, S64_MAX, datasync);
}

static long do_fsync(unsigned int fd, int datasync)
{
	struct fd f = fdget(fd);
	int ret;

	if (!f.file)
		return -EBADF;
	ret = vfs_fsync(f.file, datasync);
	fdput(f);
	return ret;
}

#define SYNC_FILE_RANGE_WAIT_BEFORE 1U
#define SYNC_FILE_RANGE_WRITE 2U
#define SYNC_FILE_RANGE_WAIT_AFTER 4U
#define VALID_FLAGS (SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)

// Works out the inclusive end of the range. The sum is formed in unsigned
// 64-bit arithmetic: a signed sum that overflowed would be undefined and
// could wrap to a value that passes the checks.
extern "C" int sync_file_range_end(loff_t offset, loff_t nbytes, unsigned int flags, loff_t *endp)
{
	if (flags & ~VALID_FLAGS)
		return -EINVAL;

	u64 sum = (u64)offset + (u64)nbytes;
	if (offset < 0 || (s64)sum < 0 || (s64)sum < offset)
		return -EINVAL;
	*endp = nbytes == 0 ? S64_MAX : (loff_t)(sum - 1);
	return 0;
}

extern "C" int sync_file_range(struct file *file, loff_t offset, loff_t nbytes, unsigned int flags)
{
	struct address_space *mapping;
	umode_t i_mode;
	loff_t endbyte;
	int ret;

	ret = sync_file_range_end(offset, nbytes, flags, &endbyte);
	if (ret)
		return ret;

	i_mode = file->f_inode->i_mode;
	if (!S_ISREG(i_mode) && !S_ISBLK(i_mode) && !S_ISDIR(i_mode) && !S_ISLNK(i_mode))
		return -ESPIPE;

	mapping = file->f_mapping;
	if (flags & SYNC_FILE_RANGE_WAIT_BEFORE) {
		ret = file_fdatawait_range(file, offset, endbyte);
		if (ret < 0)
			return ret;
	}
	if (flags & SYNC_FILE_RANGE_WRITE) {
		int sync_mode = (flags & VALID_FLAGS) == VALID_FLAGS ? WB_SYNC_ALL : WB_SYNC_NONE;
		ret = filemap_fdatawrite_wbc_range(mapping, offset, endbyte, sync_mode);
		if (ret < 0)
			return ret;
	}
	if (flags & SYNC_FILE_RANGE_WAIT_AFTER)
		return file_fdatawait_range(file, offset, endbyte);
	return 0;
}

extern "C" long ksys_sync_file_range(int fd, loff_t offset, loff_t nbytes, unsigned int flags)
{
	struct fd f = fdget((unsigned int)fd);
	int ret;

	if (!f.file)
		return -EBADF;
	ret = sync_file_range(f.file, offset, nbytes, flags);
	fdput(f);
	return ret;
}

extern "C" long __x64_sys_syncfs(const struct pt_regs *regs)
{
	return do_syncfs((unsigned int)regs->di);
}

extern "C" long __ia32_sys_syncfs(const struct pt_regs *regs)
{
	return do_syncfs((unsigned int)regs->bx);
}

extern "C" long __x64_sys_fsync(const struct pt_regs *regs)
{
	return do_fsync((unsigned int)regs->di, 0);
}

extern "C" long __ia32_sys_fsync(const struct pt_regs *regs)
{
	return do_fsync((unsigned int)regs->bx, 0);
}

extern "C" long __x64_sys_fdatasync(const struct pt_regs *regs)
{
	return do_fsync((unsigned int)regs->di, 1);
}

extern "C" long __ia32_sys_fdatasync(const struct pt_regs *regs)
{
	return do_fsync((unsigned int)regs->bx, 1);
}

extern "C" long __x64_sys_sync_file_range(const struct pt_regs *regs)
{
	return ksys_sync_file_range((int)regs->di, (loff_t)regs->si, (loff_t)regs->dx, (unsigned int)regs->r10);
}


// The 32-bit call passes offset and length as low/high register pairs.
extern "C" long __ia32_sys_ia32_sync_file_range(const struct pt_regs *regs)
{
	loff_t off = (loff_t)(((u64)(u32)regs->dx << 32) | (u32)regs->cx);
	loff_t len = (loff_t)(((u64)(u32)regs->di << 32) | (u32)regs->si);
	return ksys_sync_file_range((int)regs->bx, off, len, (unsigned int)regs->bp);
}

// The top of the "fs" sysctl directory: the ids 16-bit records show for
// ids that do not fit.
static struct ctl_table fs_shared_sysctls[] = {
	{ .procname = "overflowuid", .data = &fs_overflowuid, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_MAXOLDUID },
	{ .procname = "overflowgid", .data = &fs_overflowgid, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_MAXOLDUID },
	{},
};

static int __init init_fs_sysctls(void)
{
	register_sysctl("fs", fs_shared_sysctls);
	return 0;
}
fs_initcall(init_fs_sysctls);
