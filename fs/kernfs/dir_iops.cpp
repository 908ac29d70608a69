// The VFS side of kernfs directories: lookup, revalidation against the
// node tree, hash-positioned listing, and mkdir, rmdir and rename handed
// to the root's owner.
#include "kernfs-internal.h"

#include <orvek/dcache.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/namei.h>
#include <orvek/string.h>

#include <orvek/kernel.h>
#include <orvek/libfs.h>

// Directory-entry types of a listing: the file type bits of the mode.
#define DT_DIR 4

#define rb_to_kn(X) rb_entry((X), struct kernfs_node, rb)

extern "C" struct kernfs_node *kernfs_node_from_dentry(struct dentry *dentry)
{
	if (dentry->d_sb->s_op == &kernfs_sops && d_inode(dentry))
		return static_cast<struct kernfs_node *>(d_inode(dentry)->i_private);
	return nullptr;
}

static struct kernfs_node *kernfs_dentry_node(struct dentry *dentry)
{
	if (!d_inode(dentry))
		return nullptr;
	return static_cast<struct kernfs_node *>(d_inode(dentry)->i_private);
}

// A negative dentry remembers the directory's rev at lookup.
static void kernfs_set_rev(struct kernfs_node *parent, struct dentry *dentry)
{
	dentry->d_time = parent->dir.rev;
}

static bool kernfs_dir_changed(struct kernfs_node *parent, struct dentry *dentry)
{
	return parent->dir.rev != dentry->d_time;
}

static int kernfs_dop_revalidate(struct dentry *dentry, unsigned int flags)
{
	struct kernfs_node *kn, *parent;

	if (flags & PWF_RCU)
		return -ECHILD;

	if (d_is_negative(dentry)) {
		// A negative dentry stays valid while its directory is unchanged.
		struct dentry *d_parent = dget_parent(dentry);
		int valid = 1;

		parent = kernfs_dentry_node(d_parent);
		if (parent) {
			rwsem_read_guard g(kernfs_rwsem_of(parent));
			if (kernfs_dir_changed(parent, dentry))
				valid = 0;
		}
		dput(d_parent);
		return valid;
	}

	kn = kernfs_dentry_node(dentry);
	rwsem_read_guard g(kernfs_rwsem_of(kn));

	if (!kernfs_active(kn))
		return 0;
	// Moved or renamed nodes keep their inode but not their dentry.
	if (kernfs_dentry_node(dentry->d_parent) != kn->parent)
		return 0;
	if (strcmp(reinterpret_cast<const char *>(dentry->d_name.name), kn->name) != 0)
		return 0;
	if (kn->parent && kernfs_ns_enabled(kn->parent) && kernfs_info(dentry->d_sb)->ns != kn->ns)
		return 0;
	return 1;
}

const struct dentry_operations kernfs_dops = {
	.d_revalidate = kernfs_dop_revalidate,
};

static struct dentry *kernfs_iop_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	struct kernfs_node *parent = static_cast<struct kernfs_node *>(dir->i_private);
	struct kernfs_node *kn;
	struct inode *inode = nullptr;
	const void *ns = nullptr;

	(void)flags;
	rwsem_read_guard g(kernfs_rwsem_of(parent));

	if (kernfs_ns_enabled(parent))
		ns = kernfs_info(dir->i_sb)->ns;

	kn = kernfs_find_ns(parent, reinterpret_cast<const char *>(dentry->d_name.name), ns);
	if (kn) {
		// Invisible until activated; no negative dentry is kept for it.
		if (!kernfs_active(kn))
			return nullptr;
		inode = kernfs_get_inode(dir->i_sb, kn);
		if (!inode)
			return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
	}

	kernfs_set_rev(parent, dentry);
	// Moves an existing alias of a directory's inode here.
	return d_splice_alias(inode, dentry);
}

static int kernfs_iop_mkdir(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	struct kernfs_node *parent = static_cast<struct kernfs_node *>(dir->i_private);
	struct kernfs_syscall_ops *scops = kernfs_root(parent)->syscall_ops;
	int ret;

	(void)idmap;
	if (!scops || !scops->mkdir)
		return -EPERM;
	if (!kernfs_get_active(parent))
		return -ENODEV;

	ret = scops->mkdir(parent, reinterpret_cast<const char *>(dentry->d_name.name), mode);

	kernfs_put_active(parent);
	return ret;
}

static int kernfs_iop_rmdir(struct inode *dir, struct dentry *dentry)
{
	struct kernfs_node *kn = kernfs_dentry_node(dentry);
	struct kernfs_syscall_ops *scops = kernfs_root(kn)->syscall_ops;
	int ret;

	(void)dir;
	if (!scops || !scops->rmdir)
		return -EPERM;
	if (!kernfs_get_active(kn))
		return -ENODEV;

	ret = scops->rmdir(kn);

	kernfs_put_active(kn);
	return ret;
}

static int kernfs_iop_rename(struct mnt_idmap *idmap, struct inode *old_dir, struct dentry *old_dentry,
			     struct inode *new_dir, struct dentry *new_dentry, unsigned int flags)
{
	struct kernfs_node *kn = kernfs_dentry_node(old_dentry);
	struct kernfs_node *new_parent = static_cast<struct kernfs_node *>(new_dir->i_private);
	struct kernfs_syscall_ops *scops = kernfs_root(kn)->syscall_ops;
	int ret;

	(void)idmap;
	(void)old_dir;
	if (flags)
		return -EINVAL;
	if (!scops || !scops->rename)
		return -EPERM;
	if (!kernfs_get_active(kn))
		return -ENODEV;
	if (!kernfs_get_active(new_parent)) {
		kernfs_put_active(kn);
		return -ENODEV;
	}

	ret = scops->rename(kn, new_parent, reinterpret_cast<const char *>(new_dentry->d_name.name));

	kernfs_put_active(new_parent);
	kernfs_put_active(kn);
	return ret;
}

const struct inode_operations kernfs_dir_iops = {
	.lookup = kernfs_iop_lookup,
	.permission = kernfs_iop_permission,
	.mkdir = kernfs_iop_mkdir,
	.rmdir = kernfs_iop_rmdir,
	.rename = kernfs_iop_rename,
	.setattr = kernfs_iop_setattr,
	.getattr = kernfs_iop_getattr,
};

// The open directory remembers the last node it emitted (with a
// reference) in private_data; the file position is that node's hash.
static int kernfs_dir_fop_release(struct inode *inode, struct file *filp)
{
	(void)inode;
	kernfs_put(static_cast<struct kernfs_node *>(filp->private_data));
	return 0;
}

// Caller holds the root's kernfs_rwsem for reading.
static struct kernfs_node *kernfs_dir_pos(const void *ns, struct kernfs_node *parent, loff_t hash,
					  struct kernfs_node *pos)
{
	if (pos) {
		bool valid = kernfs_active(pos) && pos->parent == parent && hash == pos->hash;

		kernfs_put(pos);
		if (!valid)
			pos = nullptr;
	}
	if (!pos && hash > 1 && hash < S32_MAX) {
		struct rb_node *node = parent->dir.children.rb_node;

		while (node) {
			pos = rb_to_kn(node);

			if (hash < pos->hash)
				node = node->rb_left;
			else if (hash > pos->hash)
				node = node->rb_right;
			else
				break;
		}
	}
	// Skip what this mount may not see.
	while (pos && (!kernfs_active(pos) || pos->ns != ns)) {
		struct rb_node *node = rb_next(&pos->rb);

		pos = node ? rb_to_kn(node) : nullptr;
	}
	return pos;
}

static struct kernfs_node *kernfs_dir_next_pos(const void *ns, struct kernfs_node *parent, loff_t hash,
					       struct kernfs_node *pos)
{
	pos = kernfs_dir_pos(ns, parent, hash, pos);
	if (pos) {
		do {
			struct rb_node *node = rb_next(&pos->rb);

			pos = node ? rb_to_kn(node) : nullptr;
		} while (pos && (!kernfs_active(pos) || pos->ns != ns));
	}
	return pos;
}

static int kernfs_fop_readdir(struct file *file, struct dir_context *ctx) __no_thread_safety_analysis
{
	struct dentry *dentry = file->f_path.dentry;
	struct kernfs_node *parent = kernfs_dentry_node(dentry);
	struct kernfs_node *pos = static_cast<struct kernfs_node *>(file->private_data);
	struct rw_semaphore *rwsem = kernfs_rwsem_of(parent);
	const void *ns = nullptr;

	if (ctx->pos == 0) {
		if (!ctx->actor(ctx, ".", 1, ctx->pos, d_inode(dentry)->i_ino, DT_DIR))
			return 0;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		struct inode *pinode = d_inode(dentry->d_parent);

		if (!ctx->actor(ctx, "..", 2, ctx->pos, pinode->i_ino, DT_DIR))
			return 0;
		ctx->pos = 2;
	}

	down_read(rwsem);

	if (kernfs_ns_enabled(parent))
		ns = kernfs_info(dentry->d_sb)->ns;

	for (pos = kernfs_dir_pos(ns, parent, ctx->pos, pos); pos;
	     pos = kernfs_dir_next_pos(ns, parent, ctx->pos, pos)) {
		const char *name = pos->name;
		unsigned int type = (pos->mode >> 12) & 15;
		int len = static_cast<int>(strlen(name));
		u64 ino = kernfs_ino(pos);

		ctx->pos = pos->hash;
		file->private_data = pos;
		kernfs_get(pos);

		up_read(rwsem);
		// A full buffer stops here; the next call starts with pos again.
		if (!ctx->actor(ctx, name, len, ctx->pos, ino, type))
			return 0;
		down_read(rwsem);
	}
	up_read(rwsem);
	file->private_data = nullptr;
	ctx->pos = S32_MAX;
	return 0;
}

const struct file_operations kernfs_dir_fops = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = kernfs_fop_readdir,
	.release = kernfs_dir_fop_release,
};
