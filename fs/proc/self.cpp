// /proc/self and /proc/thread-self: links that point every reader at its
// own process and thread in the mount's pid namespace. Their inode numbers
// are allocated once and shared by all mounts.
#include "internal.h"
#include "../internal.h"

#include <orvek/dcache.h>
#include <orvek/delayed_call.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/namei.h>
#include <orvek/ns_common.h>
#include <orvek/pid.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>

extern "C" {

unsigned int self_inum;
unsigned int thread_self_inum;

static void proc_link_free(void *p)
{
	kfree(p);
}

static const char *proc_self_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct pid_namespace *ns = proc_sb_info(inode->i_sb)->pid_ns;
	pid_t tgid = __task_pid_nr_ns(current, PIDTYPE_TGID, ns);
	char *name;

	if (!tgid)
		return (const char *)ERR_PTR(-ENOENT);
	// 10 digits and the NUL; a walk without a dentry is in RCU mode.
	name = (char *)kmalloc(10 + 1, dentry ? GFP_KERNEL : GFP_ATOMIC);
	if (unlikely(!name))
		return (const char *)ERR_PTR(dentry ? -ENOMEM : -ECHILD);
	sprintf(name, "%u", (unsigned int)tgid);
	set_delayed_call(done, proc_link_free, name);
	return name;
}

static const char *proc_thread_self_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct pid_namespace *ns = proc_sb_info(inode->i_sb)->pid_ns;
	pid_t tgid = __task_pid_nr_ns(current, PIDTYPE_TGID, ns);
	pid_t pid = __task_pid_nr_ns(current, PIDTYPE_PID, ns);
	char *name;

	if (!pid)
		return (const char *)ERR_PTR(-ENOENT);
	name = (char *)kmalloc(10 + 6 + 10 + 1, dentry ? GFP_KERNEL : GFP_ATOMIC);
	if (unlikely(!name))
		return (const char *)ERR_PTR(dentry ? -ENOMEM : -ECHILD);
	sprintf(name, "%u/task/%u", (unsigned int)tgid, (unsigned int)pid);
	set_delayed_call(done, proc_link_free, name);
	return name;
}

static const struct inode_operations proc_self_inode_operations = {
	.get_link = proc_self_get_link,
};

static const struct inode_operations proc_thread_self_inode_operations = {
	.get_link = proc_thread_self_get_link,
};

static int proc_setup_link(struct super_block *s, const char *name, unsigned int inum,
			   const struct inode_operations *iops, struct dentry **slot)
{
	struct inode *root_inode = s->s_root->d_inode;
	struct dentry *link;
	int ret = -ENOMEM;

	inode_lock(root_inode);
	link = d_alloc_name(s->s_root, name);
	if (link) {
		struct inode *inode = new_inode(s);
		if (inode) {
			inode->i_ino = inum;
			inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
			inode->i_mode = S_IFLNK | 0777;
			inode->i_uid = GLOBAL_ROOT_UID;
			inode->i_gid = GLOBAL_ROOT_GID;
			inode->i_op = iops;
			d_add(link, inode);
			ret = 0;
		} else {
			dput(link);
		}
	}
	inode_unlock(root_inode);

	if (ret)
		pr_err("proc_fill_super: can't allocate /proc/%s\n", name);
	else
		*slot = link;
	return ret;
}

int proc_setup_self(struct super_block *s)
{
	return proc_setup_link(s, "self", self_inum, &proc_self_inode_operations, &proc_sb_info(s)->proc_self);
}

int proc_setup_thread_self(struct super_block *s)
{
	return proc_setup_link(s, "thread-self", thread_self_inum, &proc_thread_self_inode_operations,
			       &proc_sb_info(s)->proc_thread_self);
}

void __init proc_self_init(void)
{
	proc_alloc_inum(&self_inum);
}

void __init proc_thread_self_init(void)
{
	proc_alloc_inum(&thread_self_inum);
}

} // extern "C"
