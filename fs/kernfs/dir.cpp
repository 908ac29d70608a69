// The kernfs node tree: roots, the name hash and sibling order, creation,
// activation, active references, removal (also from inside an operation
// on the node itself), release, renaming, lookup and path formatting.
//
// Context: process context, except kernfs_get/kernfs_put, the active
// reference pair, kernfs_name and the path formatters, which also run
// with interrupts off.
#include "kernfs-internal.h"

#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/err.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <uapi/orvek/stat.h>
#include <orvek/string.h>
#include <orvek/fs.h>
#include <orvek/timekeeping.h>

constinit DEFINE_SPINLOCK(kernfs_rename_lock);
static constinit DEFINE_SPINLOCK(kernfs_idr_lock);
// Guards kernfs_pr_cont_buf; nests inside a root's kernfs_rwsem (walks)
// and outside kernfs_rename_lock (path printing).
static constinit DEFINE_SPINLOCK(kernfs_pr_cont_lock);
static char kernfs_pr_cont_buf[4096]; // kernfs_pr_cont_lock

struct kmem_cache *kernfs_node_cache; // written once at start-up

#define rb_to_kn(X) rb_entry((X), struct kernfs_node, rb)

extern "C" unsigned int kernfs_name_hash(const char *name, const void *ns)
{
	u64 hash = reinterpret_cast<uintptr_t>(ns);

	for (const char *p = name; *p; p++) {
		u64 c = static_cast<u64>(static_cast<s64>(static_cast<signed char>(*p)));
		hash = (hash + (c << 4) + (c >> 4)) * 11;
	}
	hash = (hash * 0x61C8864680B583EBULL) >> 32;
	hash &= 0x7fffffffU;
	// 0, 1 and INT_MAX are the listing positions of ".", ".." and the end.
	if (hash < 2)
		hash += 2;
	if (hash >= 0x7fffffffU)
		hash = 0x7fffffffU - 1;
	return static_cast<unsigned int>(hash);
}

extern "C" int kernfs_name_compare(unsigned int hash, const char *name, const void *ns,
				   const struct kernfs_node *kn)
{
	if (hash < kn->hash)
		return -1;
	if (hash > kn->hash)
		return 1;
	if (reinterpret_cast<uintptr_t>(ns) < reinterpret_cast<uintptr_t>(kn->ns))
		return -1;
	if (reinterpret_cast<uintptr_t>(ns) > reinterpret_cast<uintptr_t>(kn->ns))
		return 1;
	return strcmp(name, kn->name);
}

static int kernfs_sd_compare(const struct kernfs_node *left, const struct kernfs_node *right)
{
	return kernfs_name_compare(left->hash, left->name, left->ns, right);
}

static void kernfs_touch_parent(struct kernfs_node *parent)
{
	struct kernfs_iattrs *ps_iattr = kernfs_iattrs_noalloc(parent);

	if (ps_iattr) {
		ktime_get_real_ts64(&ps_iattr->ia_ctime);
		ps_iattr->ia_mtime = ps_iattr->ia_ctime;
	}
}

// Caller holds the root's kernfs_rwsem for writing.
static int kernfs_link_sibling(struct kernfs_node *kn)
{
	struct rb_node **node = &kn->parent->dir.children.rb_node;
	struct rb_node *parent = nullptr;

	while (*node) {
		struct kernfs_node *pos = rb_to_kn(*node);
		int result = kernfs_sd_compare(kn, pos);

		parent = *node;
		if (result < 0)
			node = &pos->rb.rb_left;
		else if (result > 0)
			node = &pos->rb.rb_right;
		else
			return -EEXIST;
	}

	rb_link_node(&kn->rb, parent, node);
	rb_insert_color(&kn->rb, &kn->parent->dir.children);

	if (kernfs_type(kn) == KERNFS_DIR)
		kn->parent->dir.subdirs++;
	kn->parent->dir.rev++;
	return 0;
}

// Only the first caller for a linked node gets true.
static bool kernfs_unlink_sibling(struct kernfs_node *kn)
{
	if (RB_EMPTY_NODE(&kn->rb))
		return false;

	if (kernfs_type(kn) == KERNFS_DIR)
		kn->parent->dir.subdirs--;
	kn->parent->dir.rev++;

	rb_erase(&kn->rb, &kn->parent->dir.children);
	RB_CLEAR_NODE(&kn->rb);
	return true;
}

extern "C" struct kernfs_node *kernfs_get_active(struct kernfs_node *kn)
{
	if (!kn)
		return nullptr;

	int v = atomic_read(&kn->active);
	do {
		if (v < 0)
			return nullptr;
	} while (!atomic_try_cmpxchg(&kn->active, &v, v + 1));
	return kn;
}

extern "C" void kernfs_put_active(struct kernfs_node *kn)
{
	if (!kn)
		return;

	int v = atomic_dec_return(&kn->active);
	if (likely(v != KN_DEACTIVATED_BIAS))
		return;
	wake_up_all(&kernfs_root(kn)->deactivate_waitq);
}

// Waits until every active reference on kn has gone and its open files
// are drained. Caller holds the root's kernfs_rwsem for writing and has
// deactivated kn; the semaphore is dropped while waiting.
static void kernfs_drain(struct kernfs_node *kn) __no_thread_safety_analysis
{
	struct kernfs_root *root = kernfs_root(kn);

	if (atomic_read(&kn->active) == KN_DEACTIVATED_BIAS && !kernfs_should_drain_open_files(kn))
		return;

	up_write(&root->kernfs_rwsem);

	wait_event(root->deactivate_waitq, atomic_read(&kn->active) == KN_DEACTIVATED_BIAS);

	if (kernfs_should_drain_open_files(kn))
		kernfs_drain_open_files(kn);

	down_write(&root->kernfs_rwsem);
}

extern "C" void kernfs_get(struct kernfs_node *kn)
{
	if (kn) {
		WARN_ON(!atomic_read(&kn->count));
		atomic_inc(&kn->count);
	}
}

extern "C" void kernfs_put(struct kernfs_node *kn)
{
	struct kernfs_node *parent;
	struct kernfs_root *root;

	if (!kn || !atomic_dec_and_test(&kn->count))
		return;
	root = kernfs_root(kn);
repeat:
	// Nothing else can reach kn now: its parent and name are stable.
	parent = kn->parent;

	WARN_ONCE(atomic_read(&kn->active) != KN_DEACTIVATED_BIAS,
		  "kernfs_put: %s/%s: released with incorrect active_ref %d\n", parent ? parent->name : "",
		  kn->name, atomic_read(&kn->active));

	if (kernfs_type(kn) == KERNFS_LINK)
		kernfs_put(kn->symlink.target_kn);

	kfree_const(kn->name);

	if (kn->iattr)
		kernfs_free_iattrs(kn->iattr);
	{
		spin_lock_guard g(&kernfs_idr_lock);
		idr_remove(&root->ino_idr, static_cast<u32>(kernfs_ino(kn)));
	}
	kmem_cache_free(kernfs_node_cache, kn);

	kn = parent;
	if (kn) {
		if (atomic_dec_and_test(&kn->count))
			goto repeat;
	} else {
		// The root node went: the root record goes with it.
		idr_destroy(&root->ino_idr);
		kfree(root);
	}
}

static struct kernfs_node *__kernfs_new_node(struct kernfs_root *root, struct kernfs_node *parent, const char *name,
					     umode_t mode, kuid_t uid, kgid_t gid, unsigned int flags)
{
	struct kernfs_node *kn;
	u32 id_highbits;
	int ret;

	name = kstrdup_const(name, GFP_KERNEL);
	if (!name)
		return nullptr;

	kn = static_cast<struct kernfs_node *>(kmem_cache_alloc(kernfs_node_cache, GFP_KERNEL | __GFP_ZERO));
	if (!kn)
		goto err_out1;

	idr_preload(GFP_KERNEL);
	{
		spin_lock_guard g(&kernfs_idr_lock);
		ret = idr_alloc_cyclic(&root->ino_idr, kn, 1, 0, GFP_ATOMIC);
		if (ret >= 0 && static_cast<u32>(ret) < root->last_id_lowbits)
			root->id_highbits++;
		id_highbits = root->id_highbits;
		if (ret >= 0)
			root->last_id_lowbits = static_cast<u32>(ret);
	}
	idr_preload_end();
	if (ret < 0)
		goto err_out2;

	kn->id = (static_cast<u64>(id_highbits) << 32) | static_cast<u32>(ret);

	atomic_set(&kn->count, 1);
	atomic_set(&kn->active, KN_DEACTIVATED_BIAS);
	RB_CLEAR_NODE(&kn->rb);

	kn->name = name;
	kn->mode = mode;
	kn->flags = static_cast<unsigned short>(flags);

	if (!uid_eq(uid, GLOBAL_ROOT_UID) || !gid_eq(gid, GLOBAL_ROOT_GID)) {
		struct iattr iattr = {};

		iattr.ia_valid = IA_UID | IA_GID;
		iattr.ia_vfsuid = uid;
		iattr.ia_vfsgid = gid;

		ret = __kernfs_setattr(kn, &iattr);
		if (ret < 0)
			goto err_out3;
	}

	if (parent) {
		ret = security_kernfs_init_security(parent, kn);
		if (ret)
			goto err_out3;
	}

	return kn;

err_out3:
	if (kn->iattr)
		kernfs_free_iattrs(kn->iattr);
	{
		spin_lock_guard g(&kernfs_idr_lock);
		idr_remove(&root->ino_idr, static_cast<u32>(kernfs_ino(kn)));
	}
err_out2:
	kmem_cache_free(kernfs_node_cache, kn);
err_out1:
	kfree_const(name);
	return nullptr;
}

extern "C" struct kernfs_node *kernfs_new_node(struct kernfs_node *parent, const char *name, umode_t mode,
					       kuid_t uid, kgid_t gid, unsigned int flags)
{
	struct kernfs_node *kn;

	if (parent->mode & 02000) {
		// New nodes take the group, and directories the set-group-id bit, of a
		// set-group-id parent (02000), as on a disk file system.
		if (parent->iattr)
			gid = parent->iattr->ia_gid;
		if (flags & KERNFS_DIR)
			mode |= 02000;
	}

	kn = __kernfs_new_node(kernfs_root(parent), parent, name, mode, uid, gid, flags);
	if (kn) {
		kernfs_get(parent);
		kn->parent = parent;
	}
	return kn;
}

extern "C" struct kernfs_node *kernfs_find_and_get_node_by_id(struct kernfs_root *root, u64 id)
{
	struct kernfs_node *kn;
	u32 ino = static_cast<u32>(id);

	spin_lock_guard g(&kernfs_idr_lock);

	kn = static_cast<struct kernfs_node *>(idr_find(&root->ino_idr, ino));
	if (!kn)
		return nullptr;
	if (kn->id != id)
		return nullptr;
	// An inactive node was never visible or is going: treat it as absent.
	if (!kernfs_active(kn))
		return nullptr;
	// The count may already be 0 while kernfs_put waits for the idr lock.
	int c = atomic_read(&kn->count);
	do {
		if (c == 0)
			return nullptr;
	} while (!atomic_try_cmpxchg(&kn->count, &c, c + 1));
	return kn;
}

static void kernfs_ns_warn(const char *what, struct kernfs_node *parent, const char *name)
{
	WARN(1, "kernfs: ns %s in '%s' for '%s'\n", what, parent->name, name);
}

extern "C" int kernfs_add_one(struct kernfs_node *kn)
{
	struct kernfs_node *parent = kn->parent;
	struct kernfs_root *root = kernfs_root(parent);
	bool has_ns;
	int ret;

	{
		rwsem_write_guard g(&root->kernfs_rwsem);

		has_ns = kernfs_ns_enabled(parent);
		if (has_ns != static_cast<bool>(kn->ns)) {
			kernfs_ns_warn(has_ns ? "required" : "invalid", parent, kn->name);
			return -EINVAL;
		}

		if (kernfs_type(parent) != KERNFS_DIR)
			return -EINVAL;

		if (parent->flags & (KERNFS_REMOVING | KERNFS_EMPTY_DIR))
			return -ENOENT;

		kn->hash = kernfs_name_hash(kn->name, kn->ns);

		ret = kernfs_link_sibling(kn);
		if (ret)
			return ret;

		kernfs_touch_parent(parent);
	}

	// Activate the new node unless the owner wants to do it itself later.
	if (!(root->flags & KERNFS_ROOT_CREATE_DEACTIVATED))
		kernfs_activate(kn);
	return 0;
}

extern "C" struct kernfs_node *kernfs_find_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	struct rb_node *node = parent->dir.children.rb_node;
	bool has_ns = kernfs_ns_enabled(parent);
	unsigned int hash;

	if (has_ns != static_cast<bool>(ns)) {
		kernfs_ns_warn(has_ns ? "required" : "invalid", parent, name);
		return nullptr;
	}

	hash = kernfs_name_hash(name, ns);
	while (node) {
		struct kernfs_node *kn = rb_to_kn(node);
		int result = kernfs_name_compare(hash, name, ns, kn);

		if (result < 0)
			node = node->rb_left;
		else if (result > 0)
			node = node->rb_right;
		else
			return kn;
	}
	return nullptr;
}

// Caller holds the root's kernfs_rwsem.
static struct kernfs_node *kernfs_walk_ns(struct kernfs_node *parent, const char *path, const void *ns)
{
	size_t len;
	char *p, *name;

	spin_lock_irq_guard g(&kernfs_pr_cont_lock);

	len = strlcpy(kernfs_pr_cont_buf, path, sizeof(kernfs_pr_cont_buf));
	if (len >= sizeof(kernfs_pr_cont_buf))
		return nullptr;

	p = kernfs_pr_cont_buf;
	while ((name = strsep(&p, "/")) && parent) {
		if (*name == '\0')
			continue;
		parent = kernfs_find_ns(parent, name, ns);
	}
	return parent;
}

extern "C" struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name,
						      const void *ns)
{
	struct kernfs_node *kn;
	rwsem_read_guard g(kernfs_rwsem_of(parent));

	kn = kernfs_find_ns(parent, name, ns);
	kernfs_get(kn);
	return kn;
}

extern "C" struct kernfs_node *kernfs_walk_and_get_ns(struct kernfs_node *parent, const char *path,
						      const void *ns)
{
	struct kernfs_node *kn;
	rwsem_read_guard g(kernfs_rwsem_of(parent));

	kn = kernfs_walk_ns(parent, path, ns);
	kernfs_get(kn);
	return kn;
}

extern "C" struct kernfs_root *kernfs_create_root(struct kernfs_syscall_ops *scops, unsigned int flags, void *priv)
{
	struct kernfs_root *root;
	struct kernfs_node *kn;

	root = static_cast<struct kernfs_root *>(kzalloc(sizeof(*root), GFP_KERNEL));
	if (!root)
		return static_cast<struct kernfs_root *>(ERR_PTR(-ENOMEM));

	idr_init(&root->ino_idr);
	init_rwsem(&root->kernfs_rwsem);
	INIT_LIST_HEAD(&root->supers);

	kn = __kernfs_new_node(root, nullptr, "", S_IFDIR | 0555, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, KERNFS_DIR);
	if (!kn) {
		idr_destroy(&root->ino_idr);
		kfree(root);
		return static_cast<struct kernfs_root *>(ERR_PTR(-ENOMEM));
	}

	kn->priv = priv;
	kn->dir.root = root;

	root->syscall_ops = scops;
	root->flags = flags;
	root->kn = kn;
	init_waitqueue_head(&root->deactivate_waitq);

	if (!(root->flags & KERNFS_ROOT_CREATE_DEACTIVATED))
		kernfs_activate(kn);

	return root;
}

extern "C" void kernfs_destroy_root(struct kernfs_root *root)
{
	// The root record goes with the root node's last reference.
	struct kernfs_node *kn = root->kn;

	kernfs_get(kn);
	kernfs_remove(kn);
	kernfs_put(kn);
}

extern "C" struct kernfs_node *kernfs_root_to_node(struct kernfs_root *root)
{
	return root->kn;
}

extern "C" struct kernfs_node *kernfs_create_dir_ns(struct kernfs_node *parent, const char *name, umode_t mode,
						    kuid_t uid, kgid_t gid, void *priv, const void *ns)
{
	struct kernfs_node *kn;
	int rc;

	kn = kernfs_new_node(parent, name, mode | S_IFDIR, uid, gid, KERNFS_DIR);
	if (!kn)
		return static_cast<struct kernfs_node *>(ERR_PTR(-ENOMEM));

	kn->dir.root = parent->dir.root;
	kn->ns = ns;
	kn->priv = priv;

	rc = kernfs_add_one(kn);
	if (!rc)
		return kn;

	kernfs_put(kn);
	return static_cast<struct kernfs_node *>(ERR_PTR(rc));
}

extern "C" struct kernfs_node *kernfs_create_empty_dir(struct kernfs_node *parent, const char *name)
{
	struct kernfs_node *kn;
	int rc;

	kn = kernfs_new_node(parent, name, 0555 | S_IFDIR, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID,
			     KERNFS_DIR);
	if (!kn)
		return static_cast<struct kernfs_node *>(ERR_PTR(-ENOMEM));

	kn->flags |= KERNFS_EMPTY_DIR;
	kn->dir.root = parent->dir.root;
	kn->ns = nullptr;
	kn->priv = nullptr;

	rc = kernfs_add_one(kn);
	if (!rc)
		return kn;

	kernfs_put(kn);
	return static_cast<struct kernfs_node *>(ERR_PTR(rc));
}

static struct kernfs_node *kernfs_leftmost_descendant(struct kernfs_node *pos)
{
	struct kernfs_node *last;

	while (true) {
		struct rb_node *rbn;

		last = pos;
		if (kernfs_type(pos) != KERNFS_DIR)
			break;
		rbn = rb_first(&pos->dir.children);
		if (!rbn)
			break;
		pos = rb_to_kn(rbn);
	}
	return last;
}

// Post-order successor of pos below root; root is visited last. Caller
// holds the root's kernfs_rwsem.
static struct kernfs_node *kernfs_next_descendant_post(struct kernfs_node *pos, struct kernfs_node *root)
{
	struct rb_node *rbn;

	if (!pos)
		return kernfs_leftmost_descendant(root);
	if (pos == root)
		return nullptr;

	rbn = rb_next(&pos->rb);
	if (rbn)
		return kernfs_leftmost_descendant(rb_to_kn(rbn));
	return pos->parent;
}

static void kernfs_activate_one(struct kernfs_node *kn)
{
	kn->flags |= KERNFS_ACTIVATED;

	if (kernfs_active(kn) || (kn->flags & (KERNFS_HIDDEN | KERNFS_REMOVING)))
		return;

	WARN_ON_ONCE(kn->parent && RB_EMPTY_NODE(&kn->rb));
	WARN_ON_ONCE(atomic_read(&kn->active) != KN_DEACTIVATED_BIAS);

	atomic_sub(KN_DEACTIVATED_BIAS, &kn->active);
}

extern "C" void kernfs_activate(struct kernfs_node *kn)
{
	struct kernfs_node *pos = nullptr;
	rwsem_write_guard g(kernfs_rwsem_of(kn));

	while ((pos = kernfs_next_descendant_post(pos, kn)))
		kernfs_activate_one(pos);
}

extern "C" void kernfs_show(struct kernfs_node *kn, bool show)
{
	if (WARN_ON_ONCE(kernfs_type(kn) == KERNFS_DIR))
		return;

	rwsem_write_guard g(kernfs_rwsem_of(kn));

	if (show) {
		kn->flags &= ~KERNFS_HIDDEN;
		if (kn->flags & KERNFS_ACTIVATED)
			kernfs_activate_one(kn);
	} else {
		kn->flags |= KERNFS_HIDDEN;
		if (kernfs_active(kn))
			atomic_add(KN_DEACTIVATED_BIAS, &kn->active);
		kernfs_drain(kn);
	}
}

// Caller holds the root's kernfs_rwsem for writing; it may be dropped
// and retaken while draining.
static void __kernfs_remove(struct kernfs_node *kn)
{
	struct kernfs_node *pos;

	// A non-root node with an empty link was removed already.
	if (!kn || (kn->parent && RB_EMPTY_NODE(&kn->rb)))
		return;

	pr_debug("kernfs %s: removing\n", kn->name);

	// No new active reference can be taken anywhere in the subtree.
	pos = nullptr;
	while ((pos = kernfs_next_descendant_post(pos, kn))) {
		pos->flags |= KERNFS_REMOVING;
		if (kernfs_active(pos))
			atomic_add(KN_DEACTIVATED_BIAS, &pos->active);
	}

	// Drain and unlink from the leaves up, so a directory goes last.
	do {
		pos = kernfs_leftmost_descendant(kn);

		// The semaphore is dropped while draining: the reference keeps
		// pos alive across it, and the unlink below decides, once, who
		// drops the tree's reference.
		kernfs_get(pos);

		kernfs_drain(pos);

		if (!pos->parent || kernfs_unlink_sibling(pos)) {
			if (pos->parent)
				kernfs_touch_parent(pos->parent);
			kernfs_put(pos);
		}

		kernfs_put(pos);
	} while (pos != kn);
}

extern "C" void kernfs_remove(struct kernfs_node *kn)
{
	if (!kn)
		return;

	rwsem_write_guard g(kernfs_rwsem_of(kn));
	__kernfs_remove(kn);
}

extern "C" void kernfs_break_active_protection(struct kernfs_node *kn)
{
	// The caller keeps a plain reference, so kn stays valid meanwhile.
	kernfs_put_active(kn);
}

extern "C" void kernfs_unbreak_active_protection(struct kernfs_node *kn)
{
	// Even a deactivated node takes the reference back unconditionally:
	// the caller's operation finishes as it started, under it.
	atomic_inc(&kn->active);
}

extern "C" bool kernfs_remove_self(struct kernfs_node *kn) __no_thread_safety_analysis
{
	bool ret;
	struct kernfs_root *root = kernfs_root(kn);

	down_write(&root->kernfs_rwsem);
	kernfs_break_active_protection(kn);

	if (!(kn->flags & KERNFS_SUICIDAL)) {
		kn->flags |= KERNFS_SUICIDAL;
		__kernfs_remove(kn);
		kn->flags |= KERNFS_SUICIDED;
		ret = true;
	} else {
		struct wait_queue_head *waitq = &root->deactivate_waitq;
		DEFINE_WAIT(wait);

		while (true) {
			prepare_to_wait(waitq, &wait, TASK_UNINTERRUPTIBLE);

			if ((kn->flags & KERNFS_SUICIDED) && atomic_read(&kn->active) == KN_DEACTIVATED_BIAS)
				break;

			up_write(&root->kernfs_rwsem);
			schedule();
			down_write(&root->kernfs_rwsem);
		}
		finish_wait(waitq, &wait);
		WARN_ON_ONCE(!RB_EMPTY_NODE(&kn->rb));
		ret = false;
	}

	// Restored under the semaphore so that the winner's drain cannot
	// see this caller's reference come back before it finished.
	kernfs_unbreak_active_protection(kn);

	up_write(&root->kernfs_rwsem);
	return ret;
}

extern "C" int kernfs_remove_by_name_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	struct kernfs_node *kn;

	if (!parent) {
		WARN(1, "kernfs: can not remove '%s', no directory\n", name);
		return -ENOENT;
	}

	rwsem_write_guard g(kernfs_rwsem_of(parent));

	kn = kernfs_find_ns(parent, name, ns);
	if (kn) {
		kernfs_get(kn);
		__kernfs_remove(kn);
		kernfs_put(kn);
	}

	return kn ? 0 : -ENOENT;
}

extern "C" int kernfs_rename_ns(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name,
				const void *new_ns)
{
	struct kernfs_node *old_parent;
	const char *old_name = nullptr;
	int error;

	// A root node has nowhere to go.
	if (!kn->parent)
		return -EINVAL;

	rwsem_write_guard g(kernfs_rwsem_of(kn));

	error = -ENOENT;
	if (!kernfs_active(kn) || !kernfs_active(new_parent) || (new_parent->flags & KERNFS_EMPTY_DIR))
		return error;

	error = 0;
	if (kn->parent == new_parent && kn->ns == new_ns && strcmp(kn->name, new_name) == 0)
		return error;

	error = -EEXIST;
	if (kernfs_find_ns(new_parent, new_name, new_ns))
		return error;

	if (strcmp(kn->name, new_name) != 0) {
		error = -ENOMEM;
		new_name = kstrdup_const(new_name, GFP_KERNEL);
		if (!new_name)
			return error;
	} else {
		new_name = nullptr;
	}

	kernfs_unlink_sibling(kn);
	kernfs_get(new_parent);

	{
		spin_lock_irq_guard rg(&kernfs_rename_lock);

		old_parent = kn->parent;
		kn->parent = new_parent;

		kn->ns = new_ns;
		if (new_name) {
			old_name = kn->name;
			kn->name = new_name;
		}
	}

	kn->hash = kernfs_name_hash(kn->name, kn->ns);
	kernfs_link_sibling(kn);

	kernfs_put(old_parent);
	kfree_const(old_name);
	return 0;
}

extern "C" struct kernfs_node *kernfs_get_parent(struct kernfs_node *kn)
{
	struct kernfs_node *parent;

	spin_lock_irqsave_guard g(&kernfs_rename_lock);
	parent = kn->parent;
	kernfs_get(parent);
	return parent;
}

static int kernfs_depth(struct kernfs_node *from, struct kernfs_node *to)
{
	int depth = 0;

	while (to->parent && to != from) {
		depth++;
		to = to->parent;
	}
	return depth;
}

static struct kernfs_node *kernfs_common_ancestor(struct kernfs_node *a, struct kernfs_node *b)
{
	int da, db;
	struct kernfs_root *ra = kernfs_root(a), *rb = kernfs_root(b);

	if (ra != rb)
		return nullptr;

	da = kernfs_depth(ra->kn, a);
	db = kernfs_depth(rb->kn, b);

	while (da > db) {
		a = a->parent;
		da--;
	}
	while (db > da) {
		b = b->parent;
		db--;
	}

	// Both are at the same depth now: climb together until they meet.
	while (b != a) {
		b = b->parent;
		a = a->parent;
	}
	return a;
}

// Caller holds kernfs_rename_lock.
extern "C" int kernfs_path_from_node_locked(struct kernfs_node *kn_to, struct kernfs_node *kn_from, char *buf,
					    size_t buflen)
{
	struct kernfs_node *kn, *common;
	const char parent_str[] = "/..";
	size_t depth_from, depth_to, len = 0;
	ssize_t copied;
	size_t i, j;

	if (!kn_to)
		return static_cast<int>(strlcpy(buf, "(null)", buflen));

	if (!kn_from)
		kn_from = kernfs_root(kn_to)->kn;

	if (kn_from == kn_to)
		return static_cast<int>(strlcpy(buf, "/", buflen));

	if (!buf)
		return -EINVAL;

	common = kernfs_common_ancestor(kn_from, kn_to);
	if (WARN_ON(!common))
		return -EINVAL;

	depth_to = static_cast<size_t>(kernfs_depth(common, kn_to));
	depth_from = static_cast<size_t>(kernfs_depth(common, kn_from));

	buf[0] = '\0';

	for (i = 0; i < depth_from; i++) {
		copied = strscpy(buf + len, parent_str, buflen - len);
		if (copied < 0)
			return static_cast<int>(copied);
		len += static_cast<size_t>(copied);
	}

	// Walk down from the common ancestor, one level at a time.
	for (i = depth_to - 1; i != static_cast<size_t>(-1); i--) {
		for (kn = kn_to, j = 0; j < i; j++)
			kn = kn->parent;

		int n = snprintf(buf + len, buflen - len, "/%s", kn->name);
		len += static_cast<size_t>(n);
		if (len > buflen)
			len = buflen ? buflen - 1 : 0;
	}

	return static_cast<int>(len);
}

extern "C" int kernfs_name(struct kernfs_node *kn, char *buf, size_t buflen)
{
	spin_lock_irqsave_guard g(&kernfs_rename_lock);

	if (!kn)
		return static_cast<int>(strlcpy(buf, "(null)", buflen));
	return static_cast<int>(strlcpy(buf, kn->parent ? kn->name : "/", buflen));
}

extern "C" int kernfs_path_from_node(struct kernfs_node *to, struct kernfs_node *from, char *buf, size_t buflen)
{
	spin_lock_irqsave_guard g(&kernfs_rename_lock);
	return kernfs_path_from_node_locked(to, from, buf, buflen);
}

extern "C" void pr_cont_kernfs_name(struct kernfs_node *kn)
{
	spin_lock_irqsave_guard g(&kernfs_pr_cont_lock);

	kernfs_name(kn, kernfs_pr_cont_buf, sizeof(kernfs_pr_cont_buf));
	pr_cont("%s", kernfs_pr_cont_buf);
}

extern "C" void pr_cont_kernfs_path(struct kernfs_node *kn)
{
	int sz;
	spin_lock_irqsave_guard g(&kernfs_pr_cont_lock);

	sz = kernfs_path_from_node(kn, nullptr, kernfs_pr_cont_buf, sizeof(kernfs_pr_cont_buf));
	if (sz < 0) {
		if (sz == -E2BIG)
			pr_cont("(name too long)");
		else
			pr_cont("(error)");
		return;
	}
	pr_cont("%s", kernfs_pr_cont_buf);
}
