// devtmpfs: a tmpfs instance whose device nodes follow the registered
// devices. Every change is made by the one "kdevtmpfs" thread, in its own
// mount namespace, so creations and removals never race; device_add and
// device_del wait for their own request.
//
// Locking: req_lock guards the pending-request stack only; requests live
// on their submitters' stacks until completed.
#include <orvek/err.h>
#include <orvek/completion.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/device.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fs_struct.h>
#include <orvek/fs_super.h>
#include <orvek/init.h>
#include <orvek/init_syscalls.h>
#include <orvek/kstrtox.h>
#include <orvek/kthread.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/task.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>
#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/mount.h>
#include <uapi/orvek/stat.h>

#include "base.h"

// Silent, no-exec, no-setuid.
#define DEVTMPFS_MFLAGS (MSF_SILENT | MSF_NOEXEC | MSF_NOSUID)

// Written once by devtmpfs_init; NULL means devtmpfs is not running and
// every request succeeds without effect.
static struct task_struct *thread;
static int mount_dev;
static DEFINE_SPINLOCK(req_lock);

static struct req {
	struct req *next;
	struct completion done;
	int err;
	const char *name;
	umode_t mode; // 0 means remove
	kuid_t uid;
	kgid_t gid;
	struct device *dev;
} *requests; // guarded by req_lock

static struct vfsmount *mnt;

static int mount_param(char *str)
{
	unsigned long val;

	mount_dev = kstrtoul(str, 0, &val) ? 0 : (int)val;
	return 1;
}
__setup("devtmpfs.mount=", mount_param);

static struct file_system_type internal_fs_type = {
	.name = "devtmpfs",
	.init_fs_context = shmem_init_fs_context,
	.kill_sb = kill_litter_super,
};

// The flags a remount may change.
#define DEVTMPFS_RMT_MASK (MSF_READ_ONLY | MSF_SYNCHRONOUS | MSF_MANDLOCK | MSF_I_VERSION | MSF_LAZYTIME)

static int reconfigure_single(struct super_block *s, int flags, void *data)
{
	struct fs_context *fc;
	int ret;

	fc = fs_context_for_reconfigure(s->s_root, flags, DEVTMPFS_RMT_MASK);
	if (IS_ERR(fc))
		return PTR_ERR(fc);
	ret = parse_monolithic_mount_data(fc, data);
	if (!ret)
		ret = reconfigure_super(fc);
	put_fs_context(fc);
	return ret;
}

// Every mount of "devtmpfs" by user space shows the one internal
// instance.
static struct dentry *public_dev_mount(struct file_system_type *fs_type, int flags, const char *dev_name,
				       void *data)
{
	struct super_block *s = mnt->mnt_sb;
	int err;

	(void)fs_type;
	(void)dev_name;
	atomic_inc(&s->s_active);
	down_write(&s->s_umount);
	err = reconfigure_single(s, flags, data);
	if (err < 0) {
		deactivate_locked_super(s);
		return (struct dentry *)ERR_PTR(err);
	}
	return dget(s->s_root);
}

static struct file_system_type dev_fs_type = {
	.name = "devtmpfs",
	.mount = public_dev_mount,
};

static bool is_blockdev(struct device *dev)
{
	return dev->class_ && !strcmp(dev->class_->name, "block");
}

static int devtmpfs_submit_req(struct req *req, const char *tmp)
{
	init_completion(&req->done);
	spin_lock(&req_lock);
	req->next = requests;
	requests = req;
	spin_unlock(&req_lock);
	wake_up_process(thread);
	wait_for_completion(&req->done);
	kfree(tmp);
	return req->err;
}

extern "C" int devtmpfs_create_node(struct device *dev)
{
	const char *tmp = nullptr;
	struct req req;

	if (!thread)
		return 0;
	req.mode = 0;
	req.uid = GLOBAL_ROOT_UID;
	req.gid = GLOBAL_ROOT_GID;
	req.name = device_get_devnode(dev, &req.mode, &req.uid, &req.gid, &tmp);
	if (!req.name)
		return -ENOMEM;
	if (req.mode == 0)
		req.mode = 0600;
	if (is_blockdev(dev))
		req.mode |= S_IFBLK;
	else
		req.mode |= S_IFCHR;
	req.dev = dev;
	return devtmpfs_submit_req(&req, tmp);
}

extern "C" int devtmpfs_delete_node(struct device *dev)
{
	const char *tmp = nullptr;
	struct req req;

	if (!thread)
		return 0;
	req.name = device_get_devnode(dev, nullptr, nullptr, nullptr, &tmp);
	if (!req.name)
		return -ENOMEM;
	req.mode = 0;
	req.dev = dev;
	return devtmpfs_submit_req(&req, tmp);
}

static int dev_mkdir(const char *name, umode_t mode)
{
	struct dentry *dentry;
	struct path path;
	int err;

	dentry = kern_path_create(AT_FDCWD, name, &path, PWF_DIRECTORY);
	if (IS_ERR(dentry))
		return PTR_ERR(dentry);
	err = vfs_mkdir(d_inode(path.dentry), dentry, mode);
	if (!err)
		// Only what the thread made is ever removed by it.
		d_inode(dentry)->i_private = &thread;
	done_path_create(&path, dentry);
	return err;
}

static int create_path(const char *nodepath)
{
	char *path;
	char *s;
	int err = 0;

	path = kstrdup(nodepath, GFP_KERNEL);
	if (!path)
		return -ENOMEM;
	s = path;
	for (;;) {
		s = strchr(s, '/');
		if (!s)
			break;
		s[0] = '\0';
		err = dev_mkdir(path, 0755);
		if (err && err != -EEXIST)
			break;
		s[0] = '/';
		s++;
	}
	kfree(path);
	return err;
}

static int handle_create(const char *nodename, umode_t mode, kuid_t uid, kgid_t gid, struct device *dev)
{
	struct dentry *dentry;
	struct path path;
	int err;

	dentry = kern_path_create(AT_FDCWD, nodename, &path, 0);
	if (dentry == ERR_PTR(-ENOENT)) {
		create_path(nodename);
		dentry = kern_path_create(AT_FDCWD, nodename, &path, 0);
	}
	if (IS_ERR(dentry))
		return PTR_ERR(dentry);
	err = vfs_mknod(d_inode(path.dentry), dentry, mode, dev->devt);
	if (!err) {
		struct iattr newattrs;

		// Exactly the mode, owner and group asked for, whatever the
		// thread's umask.
		newattrs.ia_mode = mode;
		newattrs.ia_vfsuid = uid;
		newattrs.ia_vfsgid = gid;
		newattrs.ia_valid = IA_MODE | IA_UID | IA_GID;
		inode_lock(d_inode(dentry));
		notify_change(dentry, &newattrs, nullptr);
		inode_unlock(d_inode(dentry));
		d_inode(dentry)->i_private = &thread;
	}
	done_path_create(&path, dentry);
	return err;
}

static int dev_rmdir(const char *name)
{
	struct path parent;
	struct dentry *dentry;
	int err;

	dentry = kern_path_locked(name, &parent);
	if (IS_ERR(dentry))
		return PTR_ERR(dentry);
	if (d_inode(dentry)) {
		if (d_inode(dentry)->i_private == &thread)
			err = vfs_rmdir(d_inode(parent.dentry), dentry);
		else
			err = -EPERM;
	} else {
		err = -ENOENT;
	}
	dput(dentry);
	inode_unlock(d_inode(parent.dentry));
	path_put(&parent);
	return err;
}

static int delete_path(const char *nodepath)
{
	char *path;
	int err = 0;

	path = kstrdup(nodepath, GFP_KERNEL);
	if (!path)
		return -ENOMEM;
	for (;;) {
		char *base = strrchr(path, '/');

		if (!base)
			break;
		base[0] = '\0';
		err = dev_rmdir(path);
		if (err)
			break;
	}
	kfree(path);
	return err;
}

static bool dev_mynode(struct device *dev, struct inode *inode)
{
	// A node not made here, or since replaced, is user space's own.
	if (inode->i_private != &thread)
		return false;
	if (is_blockdev(dev)) {
		if (!S_ISBLK(inode->i_mode))
			return false;
	} else {
		if (!S_ISCHR(inode->i_mode))
			return false;
	}
	if (inode->i_rdev != dev->devt)
		return false;
	return true;
}

static int handle_remove(const char *nodename, struct device *dev)
{
	struct path parent;
	struct dentry *dentry;
	struct inode *inode;
	int deleted = 0;
	int err;

	dentry = kern_path_locked(nodename, &parent);
	if (IS_ERR(dentry))
		return PTR_ERR(dentry);
	inode = d_inode(dentry);
	if (!inode) {
		err = -ENOENT;
	} else if (dev_mynode(dev, inode)) {
		struct iattr newattrs;

		// Hard links left behind lose their access.
		newattrs.ia_vfsuid = GLOBAL_ROOT_UID;
		newattrs.ia_vfsgid = GLOBAL_ROOT_GID;
		newattrs.ia_mode = inode->i_mode & ~0777;
		newattrs.ia_valid = IA_UID | IA_GID | IA_MODE;
		inode_lock(d_inode(dentry));
		notify_change(dentry, &newattrs, nullptr);
		inode_unlock(d_inode(dentry));
		err = vfs_unlink(d_inode(parent.dentry), dentry, nullptr);
		if (!err || err == -ENOENT)
			deleted = 1;
	} else {
		err = 0;
	}
	dput(dentry);
	inode_unlock(d_inode(parent.dentry));
	path_put(&parent);
	if (deleted && strchr(nodename, '/'))
		delete_path(nodename);
	return err;
}

static int handle(const char *name, umode_t mode, kuid_t uid, kgid_t gid, struct device *dev)
{
	if (mode)
		return handle_create(name, mode, uid, gid, dev);
	return handle_remove(name, dev);
}

static void __noreturn devtmpfs_work_loop(void)
{
	for (;;) {
		spin_lock(&req_lock);
		while (requests) {
			struct req *req = requests;

			requests = nullptr;
			spin_unlock(&req_lock);
			while (req) {
				struct req *next = req->next;

				req->err = handle(req->name, req->mode, req->uid, req->gid, req->dev);
				complete(&req->done);
				req = next;
			}
			spin_lock(&req_lock);
		}
		__set_current_state(TASK_INTERRUPTIBLE);
		spin_unlock(&req_lock);
		schedule();
	}
}

static int devtmpfs_setup(void *p)
{
	struct path path = {.mnt = mnt, .dentry = mnt->mnt_root};
	int err;

	// Temporary: mount namespaces cannot be unshared yet (the mount
	// namespace copy of the mounts service). Until they can, the thread
	// does not mount devtmpfs over "/" of a private namespace and enter
	// it; it takes the internal instance's root as its root and working
	// directory directly, which gives it the same view without touching
	// the shared mount tree.
	// Kernel threads share one root and working directory: this one
	// gets its own first.
	err = unshare_fs_struct();
	if (!err) {
		set_fs_root(current->fs, &path);
		set_fs_pwd(current->fs, &path);
	}
	*(int *)p = err;
	return err;
}

static DECLARE_COMPLETION(setup_done);

static int devtmpfsd(void *p)
{
	int err = devtmpfs_setup(p);

	complete(&setup_done);
	if (err)
		return err;
	devtmpfs_work_loop();
	return 0;
}

extern "C" int devtmpfs_mount(void)
{
	int err;

	if (!mount_dev)
		return 0;
	if (!thread)
		return 0;
	err = init_mount("devtmpfs", "dev", "devtmpfs", DEVTMPFS_MFLAGS, nullptr);
	if (err)
		pr_info("devtmpfs: error mounting %i\n", err);
	else
		pr_info("devtmpfs: mounted\n");
	return err;
}

extern "C" int devtmpfs_init(void)
{
	char opts[] = "mode=0755";
	int err;

	mnt = vfs_kern_mount(&internal_fs_type, 0, "devtmpfs", opts);
	if (IS_ERR(mnt)) {
		pr_err("devtmpfs: unable to create devtmpfs %ld\n", PTR_ERR(mnt));
		return PTR_ERR(mnt);
	}
	err = register_filesystem(&dev_fs_type);
	if (err) {
		pr_err("devtmpfs: unable to register devtmpfs type %i\n", err);
		return err;
	}
	thread = kthread_run(devtmpfsd, &err, "kdevtmpfs");
	if (!IS_ERR(thread)) {
		wait_for_completion(&setup_done);
	} else {
		err = PTR_ERR(thread);
		thread = nullptr;
	}
	if (err) {
		pr_err("devtmpfs: unable to create devtmpfs %i\n", err);
		unregister_filesystem(&dev_fs_type);
		thread = nullptr;
		return err;
	}
	pr_info("devtmpfs: initialized\n");
	return 0;
}
