// Kernfs symbolic links: link nodes that reference their target node,
// and their text, a path relative to the link's directory made fresh on
// every read.
#include "kernfs-internal.h"

#include <orvek/dcache.h>
#include <orvek/delayed_call.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/mm.h>
#include <orvek/string.h>
#include <orvek/slab.h>
#include <orvek/string.h>

#include <uapi/orvek/stat.h>

extern "C" struct kernfs_node *kernfs_create_link(struct kernfs_node *parent, const char *name,
						  struct kernfs_node *target)
{
	struct kernfs_node *kn;
	int error;
	kuid_t uid = GLOBAL_ROOT_UID;
	kgid_t gid = GLOBAL_ROOT_GID;

	if (target->iattr) {
		uid = target->iattr->ia_uid;
		gid = target->iattr->ia_gid;
	}

	kn = kernfs_new_node(parent, name, S_IFLNK | 0777, uid, gid, KERNFS_LINK);
	if (!kn)
		return static_cast<struct kernfs_node *>(ERR_PTR(-ENOMEM));

	if (kernfs_ns_enabled(parent))
		kn->ns = target->ns;
	kn->symlink.target_kn = target;
	kernfs_get(target); // dropped when the link is released

	error = kernfs_add_one(kn);
	if (!error)
		return kn;

	kernfs_put(kn);
	return static_cast<struct kernfs_node *>(ERR_PTR(error));
}

// Writes into path (PAGE_SIZE bytes) the path from the directory parent
// to target, such as "../../c/d". Caller holds the root's kernfs_rwsem.
extern "C" int kernfs_get_target_path(struct kernfs_node *parent, struct kernfs_node *target, char *path)
{
	struct kernfs_node *base, *kn;
	char *s = path;
	int len = 0;

	// Climb from the link's directory to the first ancestor of target.
	base = parent;
	while (base->parent) {
		// A root target has no parent: its own node starts the climb.
		kn = target->parent ? target->parent : target;
		while (kn->parent && base != kn)
			kn = kn->parent;

		if (base == kn)
			break;

		if ((s - path) + 3 >= static_cast<long>(PAGE_SIZE))
			return -ENAMETOOLONG;

		strcpy(s, "../");
		s += 3;
		base = base->parent;
	}

	// The names below base, each followed by a slash but the last.
	kn = target;
	while (kn->parent && kn != base) {
		len += static_cast<int>(strlen(kn->name)) + 1;
		kn = kn->parent;
	}

	if (len < 2)
		return -EINVAL;
	len--;
	if ((s - path) + len >= static_cast<long>(PAGE_SIZE))
		return -ENAMETOOLONG;

	// Filled from the end backwards.
	kn = target;
	while (kn->parent && kn != base) {
		int slen = static_cast<int>(strlen(kn->name));

		len -= slen;
		memcpy(s + len, kn->name, static_cast<size_t>(slen));
		if (len)
			s[--len] = '/';

		kn = kn->parent;
	}

	return 0;
}

static int kernfs_getlink(struct inode *inode, char *path)
{
	struct kernfs_node *kn = static_cast<struct kernfs_node *>(inode->i_private);
	struct kernfs_node *parent = kn->parent;
	struct kernfs_node *target = kn->symlink.target_kn;

	rwsem_read_guard g(kernfs_rwsem_of(parent));
	return kernfs_get_target_path(parent, target, path);
}

static void kernfs_free_link(void *arg)
{
	kfree(arg);
}

static const char *kernfs_iop_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	char *body;
	int error;

	if (!dentry)
		return static_cast<const char *>(ERR_PTR(-ECHILD));
	body = static_cast<char *>(kzalloc(PAGE_SIZE, GFP_KERNEL));
	if (!body)
		return static_cast<const char *>(ERR_PTR(-ENOMEM));
	error = kernfs_getlink(inode, body);
	if (unlikely(error < 0)) {
		kfree(body);
		return static_cast<const char *>(ERR_PTR(error));
	}
	set_delayed_call(done, kernfs_free_link, body);
	return body;
}

const struct inode_operations kernfs_symlink_iops = {
	.get_link = kernfs_iop_get_link,
	.permission = kernfs_iop_permission,
	.setattr = kernfs_iop_setattr,
	.getattr = kernfs_iop_getattr,
};
