// Kernfs inodes: the attribute record of a node, inodes made on demand
// from nodes and refreshed from them, attribute changes and permission.
#include "kernfs-internal.h"

#include <orvek/bug.h>
#include <orvek/dcache.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/libfs.h>
#include <orvek/pagemap.h>
#include <orvek/slab.h>
#include <orvek/timekeeping.h>
#include <orvek/user_namespace.h>

#include "../internal.h"

struct kmem_cache *kernfs_iattrs_cache; // written once at start-up

// Serialises making attribute records.
static constinit DEFINE_MUTEX(iattr_mutex);

static struct kernfs_iattrs *__kernfs_iattrs(struct kernfs_node *kn, bool alloc)
{
	mutex_guard g(&iattr_mutex);

	if (kn->iattr || !alloc)
		return kn->iattr;

	struct kernfs_iattrs *attrs =
		static_cast<struct kernfs_iattrs *>(kmem_cache_alloc(kernfs_iattrs_cache, GFP_KERNEL | __GFP_ZERO));
	if (!attrs)
		return nullptr;

	// The defaults of a node that never had anything set.
	attrs->ia_uid = GLOBAL_ROOT_UID;
	attrs->ia_gid = GLOBAL_ROOT_GID;
	ktime_get_real_ts64(&attrs->ia_atime);
	attrs->ia_mtime = attrs->ia_atime;
	attrs->ia_ctime = attrs->ia_atime;
	atomic_set(&attrs->nr_user_xattrs, 0);
	atomic_set(&attrs->user_xattr_size, 0);

	kn->iattr = attrs;
	return kn->iattr;
}

static struct kernfs_iattrs *kernfs_iattrs(struct kernfs_node *kn)
{
	return __kernfs_iattrs(kn, true);
}

extern "C" struct kernfs_iattrs *kernfs_iattrs_noalloc(struct kernfs_node *kn)
{
	return __kernfs_iattrs(kn, false);
}

extern "C" void kernfs_free_iattrs(struct kernfs_iattrs *attrs)
{
	kmem_cache_free(kernfs_iattrs_cache, attrs);
}

extern "C" int __kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr)
{
	struct kernfs_iattrs *attrs;
	unsigned int ia_valid = iattr->ia_valid;

	attrs = kernfs_iattrs(kn);
	if (!attrs)
		return -ENOMEM;

	if (ia_valid & IA_UID)
		attrs->ia_uid = iattr->ia_vfsuid;
	if (ia_valid & IA_GID)
		attrs->ia_gid = iattr->ia_vfsgid;
	if (ia_valid & IA_ATIME)
		attrs->ia_atime = iattr->ia_atime;
	if (ia_valid & IA_MTIME)
		attrs->ia_mtime = iattr->ia_mtime;
	if (ia_valid & IA_CTIME)
		attrs->ia_ctime = iattr->ia_ctime;
	if (ia_valid & IA_MODE)
		kn->mode = iattr->ia_mode;
	return 0;
}

extern "C" int kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr)
{
	rwsem_write_guard g(kernfs_rwsem_of(kn));
	return __kernfs_setattr(kn, iattr);
}

int kernfs_iop_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *iattr)
{
	struct inode *inode = d_inode(dentry);
	struct kernfs_node *kn = static_cast<struct kernfs_node *>(inode->i_private);
	int error;

	if (!kn)
		return -EINVAL;

	rwsem_write_guard g(kernfs_rwsem_of(kn));
	error = setattr_prepare(idmap, dentry, iattr);
	if (error)
		return error;

	// The size is accepted but means nothing to a node.
	error = __kernfs_setattr(kn, iattr);
	if (error)
		return error;

	setattr_copy(idmap, inode, iattr);
	return 0;
}

static void set_inode_attr(struct inode *inode, struct kernfs_iattrs *attrs)
{
	inode->i_uid = attrs->ia_uid;
	inode->i_gid = attrs->ia_gid;
	inode->i_atime = attrs->ia_atime;
	inode->i_mtime = attrs->ia_mtime;
	inode->i_ctime = attrs->ia_ctime;
}

// Caller holds the root's kernfs_rwsem and the inode's i_lock, or owns a
// new inode.
static void kernfs_refresh_inode(struct kernfs_node *kn, struct inode *inode)
{
	struct kernfs_iattrs *attrs = kn->iattr;

	inode->i_mode = kn->mode;
	if (attrs)
		set_inode_attr(inode, attrs);

	if (kernfs_type(kn) == KERNFS_DIR)
		set_nlink(inode, static_cast<unsigned int>(kn->dir.subdirs + 2));
}

int kernfs_iop_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat,
			      u32 request_mask, unsigned int query_flags)
{
	struct inode *inode = d_inode(path->dentry);
	struct kernfs_node *kn = static_cast<struct kernfs_node *>(inode->i_private);

	(void)idmap;
	(void)request_mask;
	(void)query_flags;

	rwsem_read_guard g(kernfs_rwsem_of(kn));
	spin_lock(&inode->i_lock);
	kernfs_refresh_inode(kn, inode);
	generic_fillattr(&init_user_ns, inode, stat);
	spin_unlock(&inode->i_lock);
	return 0;
}

int kernfs_iop_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	struct kernfs_node *kn;
	int ret;

	if (mask & MAY_NONBLOCK)
		return -ECHILD;

	kn = static_cast<struct kernfs_node *>(inode->i_private);

	rwsem_read_guard g(kernfs_rwsem_of(kn));
	spin_lock(&inode->i_lock);
	kernfs_refresh_inode(kn, inode);
	ret = generic_permission(idmap, inode, mask);
	spin_unlock(&inode->i_lock);
	return ret;
}

const struct inode_operations kernfs_iops = {
	.permission = kernfs_iop_permission,
	.setattr = kernfs_iop_setattr,
	.getattr = kernfs_iop_getattr,
};

static void kernfs_init_inode(struct kernfs_node *kn, struct inode *inode)
{
	kernfs_get(kn);
	inode->i_private = kn;
	inode->i_mapping->a_ops = &ram_aops;
	inode->i_op = &kernfs_iops;
	inode->i_generation = kernfs_gen(kn);

	inode->i_mode = kn->mode;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);

	kernfs_refresh_inode(kn, inode);

	switch (kernfs_type(kn)) {
	case KERNFS_DIR:
		inode->i_op = &kernfs_dir_iops;
		inode->i_fop = &kernfs_dir_fops;
		if (kn->flags & KERNFS_EMPTY_DIR)
			make_empty_dir_inode(inode);
		break;
	case KERNFS_FILE:
		inode->i_size = kn->attr.size;
		inode->i_fop = &kernfs_file_fops;
		break;
	case KERNFS_LINK:
		inode->i_op = &kernfs_symlink_iops;
		break;
	default:
		BUG();
	}

	unlock_new_inode(inode);
}

extern "C" struct inode *kernfs_get_inode(struct super_block *sb, struct kernfs_node *kn)
{
	struct inode *inode;

	inode = iget_locked(sb, static_cast<unsigned long>(kernfs_ino(kn)));
	if (inode && (inode->i_state & I_NEW))
		kernfs_init_inode(kn, inode);
	return inode;
}

void kernfs_evict_inode(struct inode *inode)
{
	struct kernfs_node *kn = static_cast<struct kernfs_node *>(inode->i_private);

	truncate_inode_pages_final(&inode->i_data);
	clear_inode(inode);
	kernfs_put(kn);
}
