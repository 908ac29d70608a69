// Mounting kernfs roots: one superblock per (root, namespace tag), the
// superblock operations, and kernfs start-up.
#include "kernfs-internal.h"

#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/mm.h>
#include <orvek/string.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/init.h>
#include <orvek/libfs.h>
#include <orvek/namei.h>
#include <orvek/printk.h>
#include <orvek/seq_file.h>
#include <orvek/slab.h>

static int kernfs_sop_show_options(struct seq_file *sf, struct dentry *dentry)
{
	struct kernfs_root *root = kernfs_root(kernfs_node_from_dentry(dentry));
	struct kernfs_syscall_ops *scops = root->syscall_ops;

	if (scops && scops->show_options)
		return scops->show_options(sf, root);
	return 0;
}

static int kernfs_sop_show_path(struct seq_file *sf, struct dentry *dentry)
{
	struct kernfs_node *node = kernfs_node_from_dentry(dentry);
	struct kernfs_root *root = kernfs_root(node);
	struct kernfs_syscall_ops *scops = root->syscall_ops;
	char *buf, *p;

	if (scops && scops->show_path)
		return scops->show_path(sf, node, root);

	buf = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	p = dentry_path_raw(dentry, buf, PAGE_SIZE);
	if (!IS_ERR(p)) {
		// Space, tab, newline and backslash would break the table's fields.
		for (; *p; p++) {
			if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\\')
				seq_printf(sf, "\\%03o", static_cast<unsigned char>(*p));
			else
				seq_putc(sf, *p);
		}
	}
	kfree(buf);
	return 0;
}

const struct super_operations kernfs_sops = {
	.drop_inode = generic_delete_inode,
	.evict_inode = kernfs_evict_inode,
	.statfs = simple_statfs,
	.show_options = kernfs_sop_show_options,
	.show_path = kernfs_sop_show_path,
};

extern "C" struct kernfs_root *kernfs_root_from_sb(struct super_block *sb)
{
	if (sb->s_op == &kernfs_sops)
		return kernfs_info(sb)->root;
	return nullptr;
}

extern "C" const void *kernfs_super_ns(struct super_block *sb)
{
	return kernfs_info(sb)->ns;
}

// The child of parent on the way down to kn.
static struct kernfs_node *find_next_ancestor(struct kernfs_node *child, struct kernfs_node *parent)
{
	if (child == parent) {
		static bool warned;

		if (!warned) {
			warned = true;
			pr_crit("BUG in find_next_ancestor: called with parent == child");
		}
		return nullptr;
	}

	while (child->parent != parent) {
		if (!child->parent)
			return nullptr;
		child = child->parent;
	}
	return child;
}

extern "C" struct dentry *kernfs_node_dentry(struct kernfs_node *kn, struct super_block *sb)
{
	struct dentry *dentry;
	struct kernfs_node *knparent;

	BUG_ON(sb->s_op != &kernfs_sops);

	dentry = dget(sb->s_root);

	// A root node is the superblock's root dentry itself.
	if (!kn->parent)
		return dentry;

	knparent = find_next_ancestor(kn, nullptr);
	if (WARN_ON(!knparent)) {
		dput(dentry);
		return static_cast<struct dentry *>(ERR_PTR(-EINVAL));
	}

	do {
		struct dentry *dtmp;
		struct kernfs_node *kntmp;

		if (kn == knparent)
			return dentry;
		kntmp = find_next_ancestor(kn, knparent);
		if (WARN_ON(!kntmp)) {
			dput(dentry);
			return static_cast<struct dentry *>(ERR_PTR(-EINVAL));
		}
		inode_lock(d_inode(dentry));
		dtmp = lookup_one_len(kntmp->name, dentry, static_cast<int>(strlen(kntmp->name)));
		inode_unlock(d_inode(dentry));
		if (!IS_ERR(dtmp) && d_is_negative(dtmp)) {
			dput(dtmp);
			dtmp = static_cast<struct dentry *>(ERR_PTR(-ENOENT));
		}
		dput(dentry);
		if (IS_ERR(dtmp))
			return dtmp;
		knparent = kntmp;
		dentry = dtmp;
	} while (true);
}

static int kernfs_fill_super(struct super_block *sb, struct kernfs_fs_context *kfc) __no_thread_safety_analysis
{
	struct kernfs_super_info *info = kernfs_info(sb);
	struct kernfs_root *kf_root = kfc->root;
	struct inode *inode;
	struct dentry *root;

	info->sb = sb;
	// Userspace would break if executables or devices appear on sysfs.
	sb->s_iflags |= SBI_NO_EXEC | SBI_NO_DEV;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = kfc->magic;
	sb->s_op = &kernfs_sops;
	// File handles: kernfs_export_ops once the export layer exists.
	sb->s_time_gran = 1;

	// The root's inode, made under the tree's semaphore.
	down_read(&kf_root->kernfs_rwsem);
	inode = kernfs_get_inode(sb, info->root->kn);
	up_read(&kf_root->kernfs_rwsem);
	if (!inode) {
		pr_debug("kernfs: could not get root inode\n");
		return -ENOMEM;
	}

	root = d_make_root(inode);
	if (!root) {
		pr_debug("%s: could not get root dentry!\n", __func__);
		return -ENOMEM;
	}
	sb->s_root = root;
	sb->s_d_op = &kernfs_dops;
	return 0;
}

static int kernfs_test_super(struct super_block *sb, struct fs_context *fc)
{
	struct kernfs_super_info *sb_info = kernfs_info(sb);
	struct kernfs_super_info *info = static_cast<struct kernfs_super_info *>(fc->s_fs_info);

	return sb_info->root == info->root && sb_info->ns == info->ns;
}

static int kernfs_set_super(struct super_block *sb, struct fs_context *fc)
{
	struct kernfs_fs_context *kfc = static_cast<struct kernfs_fs_context *>(fc->fs_private);

	// The superblock owns the namespace reference from here on.
	kfc->ns_tag = nullptr;
	return set_anon_super_fc(sb, fc);
}

extern "C" int kernfs_get_tree(struct fs_context *fc)
{
	struct kernfs_fs_context *kfc = static_cast<struct kernfs_fs_context *>(fc->fs_private);
	struct super_block *sb;
	struct kernfs_super_info *info;
	int error;

	info = static_cast<struct kernfs_super_info *>(kzalloc(sizeof(*info), GFP_KERNEL));
	if (!info)
		return -ENOMEM;

	info->root = kfc->root;
	info->ns = kfc->ns_tag;
	INIT_LIST_HEAD(&info->node);

	fc->s_fs_info = info;
	sb = sget_fc(fc, kernfs_test_super, kernfs_set_super);
	if (IS_ERR(sb))
		return static_cast<int>(PTR_ERR(sb));

	if (!sb->s_root) {
		struct kernfs_super_info *sbi = kernfs_info(sb);

		kfc->new_sb_created = true;

		error = kernfs_fill_super(sb, kfc);
		if (error) {
			deactivate_locked_super(sb);
			return error;
		}
		sb->s_flags |= SBF_ACTIVE;

		rwsem_write_guard g(&kfc->root->kernfs_rwsem);
		list_add(&sbi->node, &sbi->root->supers);
	}

	fc->root = dget(sb->s_root);
	return 0;
}

extern "C" void kernfs_free_fs_context(struct fs_context *fc)
{
	// A superblock record sget_fc did not take over.
	kfree(fc->s_fs_info);
	fc->s_fs_info = nullptr;
}

extern "C" void kernfs_kill_sb(struct super_block *sb)
{
	struct kernfs_super_info *info = kernfs_info(sb);
	struct kernfs_root *root = info->root;

	{
		rwsem_write_guard g(&root->kernfs_rwsem);
		list_del(&info->node);
	}

	// The caller dropped or reads the namespace tag itself.
	kill_anon_super(sb);
	kfree(info);
}

extern "C" void __init kernfs_init(void)
{
	kernfs_node_cache =
		kmem_cache_create("kernfs_node_cache", sizeof(struct kernfs_node), 0, SLAB_PANIC, nullptr);
	kernfs_iattrs_cache =
		kmem_cache_create("kernfs_iattrs_cache", sizeof(struct kernfs_iattrs), 0, SLAB_PANIC, nullptr);
	kernfs_open_file_locks_init();
}
