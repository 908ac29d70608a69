// /proc/N/ns: one link per namespace kind. Reading a link gives
// "kind:[inode]"; following it opens the namespace's nsfs file. Both are
// resolved against the task at each use, under its exec-update lock so
// that an exec changing its credentials cannot slip between the access
// check and the namespace lookup.
#include "internal.h"

#include <orvek/err.h>
#include <orvek/libfs.h>
#include <orvek/errno.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/pid_namespace.h>
#include <orvek/proc_ns.h>
#include <orvek/ptrace.h>
#include <orvek/rwsem.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/string.h>
#include <orvek/utsname.h>

extern "C" {

// In listing order. Kinds whose namespaces are not built yet (net, ipc,
// cgroup, time) join here with their operations.
static const struct proc_ns_operations *const ns_entries[] = {
	&utsns_operations,
	&pidns_operations,
	&pidns_for_children_operations,
	&userns_operations,
	&mntns_operations,
};
#define NR_NS_ENTRIES (sizeof(ns_entries) / sizeof(ns_entries[0]))

static const char *proc_ns_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	const struct proc_ns_operations *ns_ops = PROC_I(inode)->ns_ops;
	struct task_struct *task;
	struct path ns_path;
	int error = -EACCES;

	(void)done;
	if (!dentry)
		return (const char *)ERR_PTR(-ECHILD);
	task = get_proc_task(inode);
	if (!task)
		return (const char *)ERR_PTR(-EACCES);
	error = down_read_killable(&task->signal->exec_update_lock);
	if (error)
		goto out;
	error = -EACCES;
	if (ptrace_may_access(task, PTRACE_MODE_READ | PTRACE_MODE_FSCREDS)) {
		error = ns_get_path(&ns_path, task, ns_ops);
		if (!error)
			error = nd_jump_link(&ns_path);
	}
	up_read(&task->signal->exec_update_lock);
out:
	put_task_struct(task);
	return error ? (const char *)ERR_PTR(error) : nullptr;
}

static int proc_ns_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	struct inode *inode = d_inode(dentry);
	const struct proc_ns_operations *ns_ops = PROC_I(inode)->ns_ops;
	struct task_struct *task;
	char name[50];
	int res;

	task = get_proc_task(inode);
	if (!task)
		return -EACCES;
	res = down_read_killable(&task->signal->exec_update_lock);
	if (res)
		goto out;
	res = -EACCES;
	if (ptrace_may_access(task, PTRACE_MODE_READ | PTRACE_MODE_FSCREDS)) {
		res = ns_get_name(name, sizeof(name), task, ns_ops);
		if (res >= 0)
			res = readlink_copy(buffer, buflen, name);
	}
	up_read(&task->signal->exec_update_lock);
out:
	put_task_struct(task);
	return res;
}

static const struct inode_operations proc_ns_link_inode_operations = {
	.get_link = proc_ns_get_link,
	.readlink = proc_ns_readlink,
	.setattr = proc_setattr,
};

static struct dentry *proc_ns_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const struct proc_ns_operations *ns_ops = (const struct proc_ns_operations *)ptr;
	struct inode *inode;

	inode = proc_pid_make_inode(dentry->d_sb, task, S_IFLNK | S_IRWXUGO);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	inode->i_op = &proc_ns_link_inode_operations;
	PROC_I(inode)->ns_ops = ns_ops;
	pid_update_inode(task, inode);
	d_set_d_op(dentry, &pid_dentry_operations);
	return proc_splice_alias(inode, dentry);
}

static int proc_ns_dir_readdir(struct file *file, struct dir_context *ctx)
{
	struct task_struct *task = get_proc_task(file->f_inode);

	if (!task)
		return -ENOENT;
	if (!proc_dir_emit_dots(file, ctx))
		goto out;
	while (ctx->pos >= 2 && ctx->pos < (loff_t)(NR_NS_ENTRIES + 2)) {
		const struct proc_ns_operations *ops = ns_entries[ctx->pos - 2];

		if (!proc_fill_cache(file, ctx, ops->name, (unsigned int)strlen(ops->name), proc_ns_instantiate, task,
				     ops))
			break;
		ctx->pos++;
	}
out:
	put_task_struct(task);
	return 0;
}

const struct file_operations proc_ns_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_ns_dir_readdir,
};

static struct dentry *proc_ns_dir_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	struct task_struct *task = get_proc_task(dir);
	struct dentry *res = (struct dentry *)ERR_PTR(-ENOENT);

	(void)flags;
	if (!task)
		return res;
	for (unsigned int i = 0; i < NR_NS_ENTRIES; i++) {
		const struct proc_ns_operations *ops = ns_entries[i];
		size_t len = strlen(ops->name);

		if (len == dentry->d_name.len && !memcmp(dentry->d_name.name, ops->name, len)) {
			res = proc_ns_instantiate(dentry, task, ops);
			break;
		}
	}
	put_task_struct(task);
	return res;
}

const struct inode_operations proc_ns_dir_inode_operations = {
	.lookup = proc_ns_dir_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

} // extern "C"
