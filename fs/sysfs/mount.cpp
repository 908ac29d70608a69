// The "sysfs" file system: mounts of the one sysfs kernfs root, one view
// per network namespace.
#include "sysfs.h"

#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/init.h>
#include <orvek/kobject_ns.h>
#include <orvek/slab.h>

#define SYSFS_MAGIC 0x62656572

struct kernfs_root *sysfs_root;	   // written once at start-up
struct kernfs_node *sysfs_root_kn; // written once at start-up

static int sysfs_get_tree(struct fs_context *fc)
{
	struct kernfs_fs_context *kfc = static_cast<struct kernfs_fs_context *>(fc->fs_private);
	int ret;

	ret = kernfs_get_tree(fc);
	if (ret)
		return ret;

	if (kfc->new_sb_created)
		fc->root->d_sb->s_iflags |= SBI_USERNS_VISIBLE;
	return 0;
}

static void sysfs_fs_context_free(struct fs_context *fc)
{
	struct kernfs_fs_context *kfc = static_cast<struct kernfs_fs_context *>(fc->fs_private);

	// Still set only when no new superblock took the reference over.
	if (kfc->ns_tag)
		kobj_ns_drop(KOBJ_NS_TYPE_NET, kfc->ns_tag);
	kernfs_free_fs_context(fc);
	kfree(kfc);
}

static const struct fs_context_operations sysfs_fs_context_ops = {
	.free = sysfs_fs_context_free,
	.get_tree = sysfs_get_tree,
};

static int sysfs_init_fs_context(struct fs_context *fc)
{
	struct kernfs_fs_context *kfc;

	if (!(fc->sb_flags & SBF_KERNEL_MOUNT)) {
		if (!kobj_ns_current_may_mount(KOBJ_NS_TYPE_NET))
			return -EPERM;
	}

	kfc = static_cast<struct kernfs_fs_context *>(kzalloc(sizeof(*kfc), GFP_KERNEL));
	if (!kfc)
		return -ENOMEM;

	kfc->ns_tag = kobj_ns_grab_current(KOBJ_NS_TYPE_NET);
	kfc->root = sysfs_root;
	kfc->magic = SYSFS_MAGIC;
	fc->fs_private = kfc;
	fc->ops = &sysfs_fs_context_ops;
	// The owning user namespace of the network namespace becomes the
	// mount's once network namespaces carry one.
	fc->global = true;
	return 0;
}

static void sysfs_kill_sb(struct super_block *sb)
{
	void *ns = const_cast<void *>(kernfs_super_ns(sb));

	kernfs_kill_sb(sb);
	if (ns)
		kobj_ns_drop(KOBJ_NS_TYPE_NET, ns);
}

static struct file_system_type sysfs_fs_type = {
	.name = "sysfs",
	.fs_flags = FST_USERNS_MOUNT,
	.init_fs_context = sysfs_init_fs_context,
	.kill_sb = sysfs_kill_sb,
};

extern "C" int __init sysfs_init(void)
{
	int err;

	sysfs_root = kernfs_create_root(nullptr, KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK, nullptr);
	if (IS_ERR(sysfs_root))
		return static_cast<int>(PTR_ERR(sysfs_root));

	sysfs_root_kn = kernfs_root_to_node(sysfs_root);

	err = register_filesystem(&sysfs_fs_type);
	if (err) {
		kernfs_destroy_root(sysfs_root);
		return err;
	}

	return 0;
}
