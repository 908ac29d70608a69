// nsfs: one inode per namespace on an internal pseudo file system, so a
// namespace can be opened, kept alive, compared by (device, inode) and
// asked for its relatives.
//
// Lifetime: a namespace has at most one nsfs dentry at a time, published
// in ns->stashed without a reference of its own. The dentry is always
// deleted at its last reference; pruning it clears stashed, and evicting
// its inode drops the namespace reference the inode held. Readers take
// the stashed dentry under RCU with a reference that fails once the
// dentry is dead.
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fs_super.h>
#include <orvek/init.h>
#include <orvek/libfs.h>
#include <orvek/lockref.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/printk.h>
#include <orvek/proc_ns.h>
#include <arch/processor.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/seq_file.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <arch/uaccess.h>
#include <orvek/uidgid.h>
#include <orvek/user_namespace.h>
#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/sched.h>

extern "C" {

// Written once at start-up.
static struct vfsmount *nsfs_mnt;

static long ns_ioctl(struct file *filp, unsigned int ioctl, unsigned long arg);

static const struct file_operations ns_file_operations = {
	.llseek = noop_llseek,
	.unlocked_ioctl = ns_ioctl,
};

static char *ns_dname(struct dentry *dentry, char *buffer, int buflen)
{
	struct inode *inode = d_inode(dentry);
	const struct proc_ns_operations *ns_ops = (const struct proc_ns_operations *)dentry->d_fsdata;
	char tmp[48];
	int sz = snprintf(tmp, sizeof(tmp), "%s:[%lu]", ns_ops->name, inode->i_ino) + 1;

	// Built at the end of the caller's buffer, as d_path expects.
	if (sz > buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	buffer += buflen - sz;
	memcpy(buffer, tmp, (size_t)sz);
	return buffer;
}

static void ns_prune_dentry(struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);

	if (inode) {
		struct ns_common *ns = (struct ns_common *)inode->i_private;
		atomic_long_set(&ns->stashed, 0);
	}
}

static const struct dentry_operations ns_dentry_operations = {
	.d_delete = always_delete_dentry,
	.d_prune = ns_prune_dentry,
	.d_dname = ns_dname,
};

static void nsfs_evict(struct inode *inode)
{
	struct ns_common *ns = (struct ns_common *)inode->i_private;

	clear_inode(inode);
	ns->ops->put(ns);
}

static int nsfs_show_path(struct seq_file *seq, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);
	const struct proc_ns_operations *ns_ops = (const struct proc_ns_operations *)dentry->d_fsdata;

	seq_printf(seq, "%s:[%lu]", ns_ops->name, inode->i_ino);
	return 0;
}

static const struct super_operations nsfs_ops = {
	.evict_inode = nsfs_evict,
	.statfs = simple_statfs,
	.show_path = nsfs_show_path,
};

// Consumes the caller's reference to ns: on success the inode holds it
// (or the stashed dentry's inode already did).
static int __ns_get_path(struct path *path, struct ns_common *ns)
{
	struct vfsmount *mnt = nsfs_mnt;
	struct dentry *dentry;
	struct inode *inode;
	unsigned long d;

	rcu_read_lock();
	d = (unsigned long)atomic_long_read(&ns->stashed);
	if (d) {
		dentry = (struct dentry *)d;
		if (lockref_get_not_dead(&dentry->d_lockref)) {
			rcu_read_unlock();
			ns->ops->put(ns);
			goto got_it;
		}
	}
	rcu_read_unlock();

	inode = new_inode_pseudo(mnt->mnt_sb);
	if (!inode) {
		ns->ops->put(ns);
		return -ENOMEM;
	}
	inode->i_ino = ns->inum;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_flags |= IF_IMMUTABLE;
	inode->i_mode = S_IFREG | S_IRUGO;
	inode->i_fop = &ns_file_operations;
	inode->i_private = ns;

	dentry = d_alloc_anon(mnt->mnt_sb);
	if (!dentry) {
		iput(inode);
		return -ENOMEM;
	}
	d_instantiate(dentry, inode);
	dentry->d_fsdata = (void *)ns->ops;
	d = (unsigned long)atomic_long_cmpxchg(&ns->stashed, 0, (long)dentry);
	if (d) {
		// Another opener published first: detach the inode before the
		// prune so that it leaves the winner's stashed alone.
		d_delete(dentry);
		dput(dentry);
		cpu_relax();
		return -EAGAIN;
	}
got_it:
	path->mnt = mntget(mnt);
	path->dentry = dentry;
	return 0;
}

int ns_get_path_cb(struct path *path, ns_get_path_helper_t *ns_get_cb, void *private_data)
{
	int ret;

	do {
		struct ns_common *ns = ns_get_cb(private_data);
		if (!ns)
			return -ENOENT;
		ret = __ns_get_path(path, ns);
	} while (ret == -EAGAIN);
	return ret;
}

struct ns_get_path_task_args {
	const struct proc_ns_operations *ns_ops;
	struct task_struct *task;
};

static struct ns_common *ns_get_path_task(void *private_data)
{
	struct ns_get_path_task_args *args = (struct ns_get_path_task_args *)private_data;

	return args->ns_ops->get(args->task);
}

int ns_get_path(struct path *path, struct task_struct *task, const struct proc_ns_operations *ns_ops)
{
	struct ns_get_path_task_args args = {
		.ns_ops = ns_ops,
		.task = task,
	};

	return ns_get_path_cb(path, ns_get_path_task, &args);
}

int open_related_ns(struct ns_common *ns, struct ns_common *(*get_ns)(struct ns_common *ns))
{
	struct path path = {};
	struct file *f;
	int err;
	int fd;

	fd = get_unused_fd_flags(O_CLOEXEC);
	if (fd < 0)
		return fd;

	do {
		struct ns_common *relative = get_ns(ns);
		if (IS_ERR(relative)) {
			put_unused_fd((unsigned int)fd);
			return (int)PTR_ERR(relative);
		}
		err = __ns_get_path(&path, relative);
	} while (err == -EAGAIN);

	if (err) {
		put_unused_fd((unsigned int)fd);
		return err;
	}

	f = dentry_open(&path, O_RDONLY, current_cred());
	path_put(&path);
	if (IS_ERR(f)) {
		put_unused_fd((unsigned int)fd);
		fd = (int)PTR_ERR(f);
	} else {
		fd_install((unsigned int)fd, f);
	}
	return fd;
}

static long ns_ioctl(struct file *filp, unsigned int ioctl, unsigned long arg)
{
	struct user_namespace *user_ns;
	struct ns_common *ns = (struct ns_common *)filp->f_inode->i_private;
	uid_t __user *argp;
	uid_t uid;

	switch (ioctl) {
	case NS_GET_USERNS:
		return open_related_ns(ns, ns_get_owner);
	case NS_GET_PARENT:
		if (!ns->ops->get_parent)
			return -EINVAL;
		return open_related_ns(ns, ns->ops->get_parent);
	case NS_GET_NSTYPE:
		return ns->ops->type;
	case NS_GET_OWNER_UID:
		if (ns->ops->type != CLONE_NEWUSER)
			return -EINVAL;
		user_ns = container_of(ns, struct user_namespace, ns);
		argp = (uid_t __user *)arg;
		uid = from_kuid_munged(current_user_ns(), user_ns->owner);
		return put_user(uid, argp);
	default:
		return -ENOTTY;
	}
}

int ns_get_name(char *buf, size_t size, struct task_struct *task, const struct proc_ns_operations *ns_ops)
{
	struct ns_common *ns;
	int res = -ENOENT;
	const char *name;

	ns = ns_ops->get(task);
	if (ns) {
		name = ns_ops->real_ns_name ? ns_ops->real_ns_name : ns_ops->name;
		res = snprintf(buf, size, "%s:[%u]", name, ns->inum);
		ns_ops->put(ns);
	}
	return res;
}

bool proc_ns_file(const struct file *file)
{
	return file->f_op == &ns_file_operations;
}

struct file *proc_ns_fget(int fd)
{
	struct file *file;

	file = fget((unsigned int)fd);
	if (!file)
		return (struct file *)ERR_PTR(-EBADF);
	if (file->f_op != &ns_file_operations) {
		fput(file);
		return (struct file *)ERR_PTR(-EINVAL);
	}
	return file;
}

bool ns_match(const struct ns_common *ns, dev_t dev, unsigned long ino)
{
	return ns->inum == ino && nsfs_mnt->mnt_sb->s_dev == dev;
}

static int nsfs_init_fs_context(struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = init_pseudo(fc, NSFS_MAGIC);

	if (!ctx)
		return -ENOMEM;
	ctx->ops = &nsfs_ops;
	ctx->dops = &ns_dentry_operations;
	return 0;
}

static struct file_system_type nsfs = {
	.name = "nsfs",
	.init_fs_context = nsfs_init_fs_context,
	.kill_sb = kill_anon_super,
};

void __init nsfs_init(void)
{
	nsfs_mnt = kern_mount(&nsfs);
	if (IS_ERR(nsfs_mnt))
		panic("can't set nsfs up\n");
	// Pseudo file systems start out not mountable by users; namespace
	// files may be bind-mounted.
	nsfs_mnt->mnt_sb->s_flags &= ~SBF_NO_USER;
}

} // extern "C"
