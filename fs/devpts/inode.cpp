// The "devpts" file system: one independent instance per mount, holding
// the ptmx node and the slave nodes the terminal driver asks for.
//
// No lock here orders the creation and removal of slave nodes: the
// terminal driver does that for each terminal. The ptmx node is made
// under the root directory's inode lock.
#include "devpts.h"

#include <orvek/bug.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fsnotify.h>
#include <orvek/init.h>
#include <orvek/libfs.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/nsproxy.h>
#include <orvek/path.h>
#include <orvek/printk.h>
#include <orvek/root_dev.h>
#include <orvek/sched.h>
#include <orvek/seq_file.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>
#include <orvek/user_namespace.h>

#define PTMX_MINOR 2
#define TTYAUX_MAJOR 5

static struct pts_fs_info *DEVPTS_SB(struct super_block *sb)
{
	return static_cast<struct pts_fs_info *>(sb->s_fs_info);
}

// Whether the mounting task's mount namespace is the initial one: only
// such instances may use the reserve.
static bool devpts_initial_mnt_ns(void)
{
	return current->nsproxy->mnt_ns == init_nsproxy.mnt_ns;
}

static int devpts_ptmx_path(struct path *path)
{
	struct super_block *sb;
	int err;

	// A devpts instance at "pts" in the directory of the ptmx node.
	err = path_pts(path);
	if (err)
		return err;

	sb = path->mnt->mnt_sb;
	if (sb->s_magic != DEVPTS_SUPER_MAGIC || path->mnt->mnt_root != path->dentry)
		return -ENODEV;
	return 0;
}

extern "C" struct vfsmount *devpts_mntget(struct file *filp, struct pts_fs_info *fsi)
{
	struct path path;
	int err = 0;

	path = filp->f_path;
	path_get(&path);

	// A ptmx node bind-mounted over a file is not climbed out of: the
	// VFS does not offer its step to the mount below yet.
	if (path.mnt->mnt_sb->s_magic != DEVPTS_SUPER_MAGIC || DEVPTS_SB(path.mnt->mnt_sb) != fsi)
		err = devpts_ptmx_path(&path);
	dput(path.dentry);
	if (!err) {
		if (DEVPTS_SB(path.mnt->mnt_sb) == fsi)
			return path.mnt;
		err = -ENODEV;
	}

	mntput(path.mnt);
	return static_cast<struct vfsmount *>(ERR_PTR(err));
}

extern "C" struct pts_fs_info *devpts_acquire(struct file *filp)
{
	struct pts_fs_info *result;
	struct path path;
	struct super_block *sb;

	path = filp->f_path;
	path_get(&path);

	// A plain /dev/ptmx node serves the instance mounted at /dev/pts.
	if (path.mnt->mnt_sb->s_magic != DEVPTS_SUPER_MAGIC) {
		int err = devpts_ptmx_path(&path);
		if (err) {
			result = static_cast<struct pts_fs_info *>(ERR_PTR(err));
			goto out;
		}
	}

	// The instance stays while the terminal is in use, even unmounted.
	sb = path.mnt->mnt_sb;
	atomic_inc(&sb->s_active);
	result = DEVPTS_SB(sb);

out:
	path_put(&path);
	return result;
}

extern "C" void devpts_release(struct pts_fs_info *fsi)
{
	deactivate_super(fsi->sb);
}

static int devpts_show_options(struct seq_file *seq, struct dentry *root)
{
	struct pts_fs_info *fsi = DEVPTS_SB(root->d_sb);
	struct pts_mount_opts *opts = &fsi->mount_opts;

	if (opts->setuid)
		seq_printf(seq, ",uid=%u", from_kuid_munged(&init_user_ns, opts->uid));
	if (opts->setgid)
		seq_printf(seq, ",gid=%u", from_kgid_munged(&init_user_ns, opts->gid));
	seq_printf(seq, ",mode=%03o", opts->mode);
	seq_printf(seq, ",ptmxmode=%03o", opts->ptmxmode);
	if (opts->max < NR_UNIX98_PTY_MAX)
		seq_printf(seq, ",max=%d", opts->max);

	return 0;
}

static const struct super_operations devpts_sops = {
	.statfs = simple_statfs,
	.show_options = devpts_show_options,
};

static void update_ptmx_mode(struct pts_fs_info *fsi)
{
	struct inode *inode;

	if (fsi->ptmx_dentry) {
		inode = d_inode(fsi->ptmx_dentry);
		inode->i_mode = S_IFCHR | fsi->mount_opts.ptmxmode;
	}
}

static int mknod_ptmx(struct super_block *sb)
{
	int mode;
	int rc = -ENOMEM;
	struct dentry *dentry;
	struct inode *inode;
	struct dentry *root = sb->s_root;
	struct pts_fs_info *fsi = DEVPTS_SB(sb);
	struct pts_mount_opts *opts = &fsi->mount_opts;
	kuid_t ptmx_uid = current_fsuid();
	kgid_t ptmx_gid = current_fsgid();

	inode_lock(d_inode(root));

	if (fsi->ptmx_dentry) {
		rc = 0;
		goto out;
	}

	dentry = d_alloc_name(root, "ptmx");
	if (!dentry) {
		pr_err("devpts: Unable to alloc dentry for ptmx node\n");
		goto out;
	}

	inode = new_inode(sb);
	if (!inode) {
		pr_err("devpts: Unable to alloc inode for ptmx node\n");
		dput(dentry);
		goto out;
	}

	inode->i_ino = 2;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);

	mode = S_IFCHR | opts->ptmxmode;
	init_special_inode(inode, static_cast<umode_t>(mode), MKDEV(TTYAUX_MAJOR, PTMX_MINOR));
	inode->i_uid = ptmx_uid;
	inode->i_gid = ptmx_gid;

	d_add(dentry, inode);

	fsi->ptmx_dentry = dentry;
	rc = 0;
out:
	inode_unlock(d_inode(root));
	return rc;
}

// The option text of one mount or remount request, gathered from the
// monolithic data or from single parameters.
struct devpts_fs_context {
	char *options;
};

static int devpts_fill_super(struct super_block *s, struct fs_context *fc)
{
	struct devpts_fs_context *ctx = static_cast<struct devpts_fs_context *>(fc->fs_private);
	struct pts_fs_info *fsi;
	struct inode *inode;
	int error;

	// Device nodes are the point of this file system.
	s->s_iflags &= ~SBI_NO_DEV;
	s->s_blocksize = 1024;
	s->s_blocksize_bits = 10;
	s->s_magic = DEVPTS_SUPER_MAGIC;
	s->s_op = &devpts_sops;
	s->s_d_op = &simple_dentry_operations;
	s->s_time_gran = 1;

	error = -ENOMEM;
	fsi = static_cast<struct pts_fs_info *>(kzalloc(sizeof(*fsi), GFP_KERNEL));
	if (!fsi)
		return error;
	ida_init(&fsi->allocated_ptys);
	fsi->mount_opts.mode = DEVPTS_DEFAULT_MODE;
	fsi->mount_opts.ptmxmode = DEVPTS_DEFAULT_PTMX_MODE;
	fsi->sb = s;
	// Freed by devpts_kill_sb, also when this set-up fails.
	s->s_fs_info = fsi;

	error = devpts_parse_options(ctx->options, PARSE_MOUNT, &fsi->mount_opts, current_user_ns(),
				     devpts_initial_mnt_ns());
	if (error)
		return error;

	error = -ENOMEM;
	inode = new_inode(s);
	if (!inode)
		return error;
	inode->i_ino = 1;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_mode = S_IFDIR | 0755;
	inode->i_op = &simple_dir_inode_operations;
	inode->i_fop = &simple_dir_operations;
	set_nlink(inode, 2);

	s->s_root = d_make_root(inode);
	if (!s->s_root) {
		pr_err("devpts: get root dentry failed\n");
		return error;
	}

	error = mknod_ptmx(s);
	if (error) {
		dput(s->s_root);
		s->s_root = nullptr;
	}
	return error;
}

static int devpts_get_tree(struct fs_context *fc)
{
	// Every mount is a new, independent instance.
	return get_tree_nodev(fc, devpts_fill_super);
}

static int devpts_reconfigure(struct fs_context *fc)
{
	struct devpts_fs_context *ctx = static_cast<struct devpts_fs_context *>(fc->fs_private);
	struct pts_fs_info *fsi = DEVPTS_SB(fc->root->d_sb);
	int err;

	err = devpts_parse_options(ctx->options, PARSE_REMOUNT, &fsi->mount_opts, current_user_ns(), false);

	// Even a parse that failed part-way changes the ptmx mode it reached.
	update_ptmx_mode(fsi);

	return err;
}

// Appends one option to the request's text.
static int devpts_add_option(struct devpts_fs_context *ctx, const char *key, const char *value)
{
	size_t old = ctx->options ? strlen(ctx->options) : 0;
	size_t len = old + (old ? 1 : 0) + strlen(key) + (value ? 1 + strlen(value) : 0) + 1;
	char *s = static_cast<char *>(kmalloc(len, GFP_KERNEL));

	if (!s)
		return -ENOMEM;
	snprintf(s, len, "%s%s%s%s%s", old ? ctx->options : "", old ? "," : "", key, value ? "=" : "",
		 value ? value : "");
	kfree(ctx->options);
	ctx->options = s;
	return 0;
}

static int devpts_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct devpts_fs_context *ctx = static_cast<struct devpts_fs_context *>(fc->fs_private);

	if (strcmp(param->key, "source") == 0)
		return vfs_parse_fs_param_source(fc, param);
	return devpts_add_option(ctx, param->key, param->type == fs_value_is_string ? param->string : nullptr);
}

static int devpts_parse_monolithic(struct fs_context *fc, void *data)
{
	struct devpts_fs_context *ctx = static_cast<struct devpts_fs_context *>(fc->fs_private);

	if (!data)
		return 0;
	return devpts_add_option(ctx, static_cast<const char *>(data), nullptr);
}

static void devpts_free_fc(struct fs_context *fc)
{
	struct devpts_fs_context *ctx = static_cast<struct devpts_fs_context *>(fc->fs_private);

	if (ctx)
		kfree(ctx->options);
	kfree(ctx);
}

static const struct fs_context_operations devpts_context_ops = {
	.free = devpts_free_fc,
	.parse_param = devpts_parse_param,
	.parse_monolithic = devpts_parse_monolithic,
	.get_tree = devpts_get_tree,
	.reconfigure = devpts_reconfigure,
};

static int devpts_init_fs_context(struct fs_context *fc)
{
	struct devpts_fs_context *ctx =
		static_cast<struct devpts_fs_context *>(kzalloc(sizeof(struct devpts_fs_context), GFP_KERNEL));

	if (!ctx)
		return -ENOMEM;
	fc->fs_private = ctx;
	fc->ops = &devpts_context_ops;
	return 0;
}

static void devpts_kill_sb(struct super_block *sb)
{
	struct pts_fs_info *fsi = DEVPTS_SB(sb);

	if (fsi)
		ida_destroy(&fsi->allocated_ptys);
	kfree(fsi);
	kill_litter_super(sb);
}

static struct file_system_type devpts_fs_type = {
	.name = "devpts",
	.fs_flags = FST_USERNS_MOUNT,
	.init_fs_context = devpts_init_fs_context,
	.kill_sb = devpts_kill_sb,
};

extern "C" struct dentry *devpts_pty_new(struct pts_fs_info *fsi, int index, void *priv)
{
	struct dentry *dentry;
	struct super_block *sb = fsi->sb;
	struct inode *inode;
	struct dentry *root;
	struct pts_mount_opts *opts;
	char s[12];

	root = sb->s_root;
	opts = &fsi->mount_opts;

	inode = new_inode(sb);
	if (!inode)
		return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));

	inode->i_ino = static_cast<unsigned long>(index) + 3;
	inode->i_uid = opts->setuid ? opts->uid : current_fsuid();
	inode->i_gid = opts->setgid ? opts->gid : current_fsgid();
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	init_special_inode(inode, S_IFCHR | opts->mode, MKDEV(UNIX98_PTY_SLAVE_MAJOR, index));

	snprintf(s, sizeof(s), "%d", index);

	dentry = d_alloc_name(root, s);
	if (dentry) {
		dentry->d_fsdata = priv;
		d_add(dentry, inode);
		fsnotify(FS_CREATE, dentry, FSNOTIFY_EVENT_DENTRY, d_inode(root), &dentry->d_name, nullptr, 0);
	} else {
		iput(inode);
		dentry = static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
	}

	return dentry;
}

extern "C" void *devpts_get_priv(struct dentry *dentry)
{
	if (dentry->d_sb->s_magic != DEVPTS_SUPER_MAGIC)
		return nullptr;
	return dentry->d_fsdata;
}

extern "C" void devpts_pty_kill(struct dentry *dentry)
{
	WARN_ON_ONCE(dentry->d_sb->s_magic != DEVPTS_SUPER_MAGIC);

	dentry->d_fsdata = nullptr;
	drop_nlink(dentry->d_inode);
	d_drop(dentry);
	fsnotify(FS_DELETE, dentry, FSNOTIFY_EVENT_DENTRY, d_inode(dentry->d_parent), &dentry->d_name, nullptr, 0);
	// The reference devpts_pty_new's d_add kept.
	dput(dentry);
}

static int __init init_devpts_fs(void)
{
	int err = register_filesystem(&devpts_fs_type);

	if (!err)
		register_sysctl("kernel/pty", pty_table);
	return err;
}
device_initcall(init_devpts_fs);
