// /proc/N/fd and /proc/N/fdinfo: one entry per open descriptor of the
// task, listed from the live descriptor table on every access.
// Descriptor lookups run under RCU and read the open mode before RCU ends.
#include "internal.h"
#include "../internal.h"

#include <orvek/bitops.h>
#include <orvek/dcache.h>
#include <orvek/libfs.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/ptrace.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/seq_file.h>
#include <orvek/sprintf.h>

extern "C" {

#define PROC_FD_O_CLOEXEC 02000000U

struct fd_data {
	fmode_t mode;
	unsigned int fd;
};

extern const struct inode_operations proc_pid_link_inode_operations;

static int seq_show(struct seq_file *m, void *v)
{
	struct files_struct *files = nullptr;
	int f_flags = 0, ret = -ENOENT;
	struct file *file = nullptr;
	struct task_struct *task;
	struct inode *inode = (struct inode *)m->private_;

	(void)v;
	task = get_proc_task(inode);
	if (!task)
		return -ENOENT;

	task_lock(task);
	files = task->files;
	if (files) {
		unsigned int fd = PROC_I(inode)->fd;

		spin_lock(&files->file_lock);
		struct fdtable *fdt = files->fdt;
		if (fd < fdt->max_fds && fdt->fd[fd]) {
			file = fdt->fd[fd];
			f_flags = (int)file->f_flags;
			if (test_bit(fd, fdt->close_on_exec))
				f_flags |= (int)PROC_FD_O_CLOEXEC;
			get_file(file);
			ret = 0;
		}
		spin_unlock(&files->file_lock);
	}
	task_unlock(task);
	put_task_struct(task);

	if (ret)
		return ret;

	seq_printf(m, "pos:\t%lli\nflags:\t0%o\nmnt_id:\t%i\nino:\t%lu\n", (long long)file->f_pos, f_flags,
		   real_mount(file->f_path.mnt)->mnt_id, file->f_inode->i_ino);
	// File locks (the file-lock service): none are kept yet.
	if (!seq_has_overflowed(m) && file->f_op->show_fdinfo)
		file->f_op->show_fdinfo(m, file);
	fput(file);
	return 0;
}

static int seq_fdinfo_open(struct inode *inode, struct file *file)
{
	return single_open(file, seq_show, inode);
}

static const struct file_operations proc_fdinfo_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = seq_fdinfo_open,
	.release = single_release,
};

static bool tid_fd_mode(struct task_struct *task, unsigned int fd, fmode_t *mode)
{
	struct file *file;

	rcu_read_lock();
	file = task_lookup_fd_rcu(task, fd);
	if (file)
		*mode = file->f_mode;
	rcu_read_unlock();
	return !!file;
}

static void tid_fd_update_inode(struct task_struct *task, struct inode *inode, fmode_t f_mode)
{
	task_dump_owner(task, 0, &inode->i_uid, &inode->i_gid);

	if (S_ISLNK(inode->i_mode)) {
		unsigned int i_mode = S_IFLNK;
		if (f_mode & FM_READ)
			i_mode |= 0400 | 0100;
		if (f_mode & FM_WRITE)
			i_mode |= 0200 | 0100;
		inode->i_mode = (umode_t)i_mode;
	}
}

static int tid_fd_revalidate(struct dentry *dentry, unsigned int flags)
{
	struct task_struct *task;
	struct inode *inode;
	unsigned int fd;

	if (flags & PWF_RCU)
		return -ECHILD;

	inode = dentry->d_inode;
	task = get_proc_task(inode);
	fd = PROC_I(inode)->fd;

	if (task) {
		fmode_t f_mode;

		if (tid_fd_mode(task, fd, &f_mode)) {
			tid_fd_update_inode(task, inode, f_mode);
			put_task_struct(task);
			return 1;
		}
		put_task_struct(task);
	}
	return 0;
}

static const struct dentry_operations tid_fd_dentry_operations = {
	.d_revalidate = tid_fd_revalidate,
	.d_delete = pid_delete_dentry,
};

static int proc_fd_link(struct dentry *dentry, struct path *path, struct task_struct *task)
{
	struct file *fd_file;

	fd_file = fget_task(task, PROC_I(dentry->d_inode)->fd);
	if (!fd_file)
		return -ENOENT;
	*path = fd_file->f_path;
	path_get(&fd_file->f_path);
	fput(fd_file);
	return 0;
}

static struct dentry *proc_fd_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const struct fd_data *data = (const struct fd_data *)ptr;
	struct proc_inode *ei;
	struct inode *inode;

	inode = proc_pid_make_inode(dentry->d_sb, task, S_IFLNK);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);

	ei = PROC_I(inode);
	ei->fd = data->fd;
	inode->i_op = &proc_pid_link_inode_operations;
	inode->i_size = 64;
	ei->op.proc_get_link = proc_fd_link;
	tid_fd_update_inode(task, inode, data->mode);

	d_set_d_op(dentry, &tid_fd_dentry_operations);
	return proc_splice_alias(inode, dentry);
}

static struct dentry *proc_lookupfd_common(struct inode *dir, struct dentry *dentry, instantiate_t instantiate)
{
	struct task_struct *task = get_proc_task(dir);
	struct fd_data data = {.mode = 0, .fd = name_to_int((const char *)dentry->d_name.name, dentry->d_name.len)};
	struct dentry *result = (struct dentry *)ERR_PTR(-ENOENT);

	if (!task)
		goto out_no_task;
	if (data.fd == ~0U)
		goto out;
	if (!tid_fd_mode(task, data.fd, &data.mode))
		goto out;

	result = instantiate(dentry, task, &data);
out:
	put_task_struct(task);
out_no_task:
	return result;
}

static int proc_readfd_common(struct file *file, struct dir_context *ctx, instantiate_t instantiate)
{
	struct task_struct *p = get_proc_task(file->f_inode);
	unsigned int fd;

	if (!p)
		return -ENOENT;
	if (!proc_dir_emit_dots(file, ctx))
		goto out;

	rcu_read_lock();
	for (fd = (unsigned int)(ctx->pos - 2);; fd++) {
		struct file *f;
		struct fd_data data;
		char name[10 + 1];
		unsigned int len;

		f = task_lookup_next_fd_rcu(p, &fd);
		ctx->pos = (loff_t)fd + 2;
		if (!f)
			break;
		data.mode = f->f_mode;
		rcu_read_unlock();
		data.fd = fd;

		len = (unsigned int)snprintf(name, sizeof(name), "%u", fd);
		if (!proc_fill_cache(file, ctx, name, len, instantiate, p, &data))
			goto out;
		cond_resched();
		rcu_read_lock();
	}
	rcu_read_unlock();
out:
	put_task_struct(p);
	return 0;
}

static int proc_readfd(struct file *file, struct dir_context *ctx)
{
	return proc_readfd_common(file, ctx, proc_fd_instantiate);
}

const struct file_operations proc_fd_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_readfd,
};

static struct dentry *proc_lookupfd(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	(void)flags;
	return proc_lookupfd_common(dir, dentry, proc_fd_instantiate);
}

// A process may always read its own descriptors, even after changing ids.
int proc_fd_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	struct task_struct *p;
	int rv;

	rv = generic_permission(idmap, inode, mask);
	if (rv == 0)
		return rv;

	rcu_read_lock();
	p = pid_task(proc_pid(inode), PIDTYPE_PID);
	if (p && same_thread_group(p, current))
		rv = 0;
	rcu_read_unlock();
	return rv;
}

const struct inode_operations proc_fd_inode_operations = {
	.lookup = proc_lookupfd,
	.permission = proc_fd_permission,
	.setattr = proc_setattr,
};

static int proc_fdinfo_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	bool allowed = false;
	struct task_struct *task = get_proc_task(inode);

	if (!task)
		return -ESRCH;
	allowed = ptrace_may_access(task, PTRACE_MODE_READ | PTRACE_MODE_FSCREDS);
	put_task_struct(task);
	if (!allowed)
		return -EACCES;
	return generic_permission(idmap, inode, mask);
}

static const struct inode_operations proc_fdinfo_file_inode_operations = {
	.permission = proc_fdinfo_permission,
	.setattr = proc_setattr,
};

static struct dentry *proc_fdinfo_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const struct fd_data *data = (const struct fd_data *)ptr;
	struct proc_inode *ei;
	struct inode *inode;

	inode = proc_pid_make_inode(dentry->d_sb, task, S_IFREG | 0444);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);

	ei = PROC_I(inode);
	ei->fd = data->fd;
	inode->i_op = &proc_fdinfo_file_inode_operations;
	inode->i_fop = &proc_fdinfo_file_operations;
	tid_fd_update_inode(task, inode, 0);

	d_set_d_op(dentry, &tid_fd_dentry_operations);
	return proc_splice_alias(inode, dentry);
}

static struct dentry *proc_lookupfdinfo(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	(void)flags;
	return proc_lookupfd_common(dir, dentry, proc_fdinfo_instantiate);
}

static int proc_readfdinfo(struct file *file, struct dir_context *ctx)
{
	return proc_readfd_common(file, ctx, proc_fdinfo_instantiate);
}

const struct inode_operations proc_fdinfo_inode_operations = {
	.lookup = proc_lookupfdinfo,
	.permission = proc_fdinfo_permission,
	.setattr = proc_setattr,
};

const struct file_operations proc_fdinfo_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_readfdinfo,
};

} // extern "C"
