// Path names: the salted name hash, name records copied from user space,
// and path references.
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/stringhash.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/limits.h>

#include <arch/ptrace.h>
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/fs_struct.h>
#include <orvek/fs_super.h>
#include <orvek/delayed_call.h>
#include <orvek/root_dev.h>
#include <orvek/sched.h>
#include <uapi/orvek/fcntl.h>

#include <orvek/bug.h>
#include <orvek/init.h>
#include <orvek/lockref.h>
#include <orvek/rcupdate.h>
#include <orvek/seqlock.h>
#include <orvek/sysctl.h>

#include "internal.h"
#include "mount_internal.h"

// ---- the name hash (the mixing itself is in stringhash.h) ----

unsigned int full_name_hash(const void *salt, const char *name, unsigned int len)
{
	return name_hash_bytes(salt, name, len);
}

u64 hashlen_string(const void *salt, const char *name)
{
	return name_hash_until_nul(salt, name);
}

u64 hash_name(const void *salt, const char *name)
{
	return name_hash_component(salt, name);
}

// ---- path references ----

void path_get(const struct path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}

void path_put(const struct path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}

// ---- name records ----

static struct kmem_cache *names_cachep;

void names_cache_init(void)
{
	// Whole objects are path buffers filled from user space.
	names_cachep = kmem_cache_create_usercopy("names_cache", PATH_MAX, 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, 0,
						  PATH_MAX, nullptr);
}

#define EMBEDDED_NAME_MAX (PATH_MAX - offsetof(struct filename, iname))

struct filename *getname_flags(const char __user *filename, int flags, int *empty)
{
	struct filename *result;
	char *kname;
	long len;

	result = (struct filename *)kmem_cache_alloc(names_cachep, GFP_KERNEL);
	if (unlikely(!result))
		return (struct filename *)ERR_PTR(-ENOMEM);
	kname = (char *)result->iname;
	result->name = kname;
	len = strncpy_from_user(kname, filename, EMBEDDED_NAME_MAX);
	if (unlikely(len < 0)) {
		kmem_cache_free(names_cachep, result);
		return (struct filename *)ERR_PTR(len);
	}
	// The inline room was filled without a terminator: the name gets a
	// whole buffer and the record a small allocation of its own.
	if (unlikely(len == (long)EMBEDDED_NAME_MAX)) {
		const size_t size = offsetof(struct filename, iname[1]);
		kname = (char *)result;
		result = (struct filename *)kzalloc(size, GFP_KERNEL);
		if (unlikely(!result)) {
			kmem_cache_free(names_cachep, kname);
			return (struct filename *)ERR_PTR(-ENOMEM);
		}
		result->name = kname;
		len = strncpy_from_user(kname, filename, PATH_MAX);
		if (unlikely(len < 0)) {
			kmem_cache_free(names_cachep, kname);
			kfree(result);
			return (struct filename *)ERR_PTR(len);
		}
		if (unlikely(len == PATH_MAX)) {
			kmem_cache_free(names_cachep, kname);
			kfree(result);
			return (struct filename *)ERR_PTR(-ENAMETOOLONG);
		}
	}
	result->refcnt = 1;
	if (unlikely(!len)) {
		if (empty)
			*empty = 1;
		if (!(flags & PWF_EMPTY)) {
			putname(result);
			return (struct filename *)ERR_PTR(-ENOENT);
		}
	}
	result->uptr = filename;
	result->aname = nullptr;
	return result;
}

struct filename *getname(const char __user *filename)
{
	return getname_flags(filename, 0, nullptr);
}

struct filename *getname_uflags(const char __user *filename, int uflags)
{
	return getname_flags(filename, (uflags & AT_ALLOW_EMPTY) ? PWF_EMPTY : 0, nullptr);
}

struct filename *getname_kernel(const char *filename)
{
	struct filename *result;
	size_t len = strlen(filename) + 1;

	result = (struct filename *)kmem_cache_alloc(names_cachep, GFP_KERNEL);
	if (unlikely(!result))
		return (struct filename *)ERR_PTR(-ENOMEM);
	if (len <= EMBEDDED_NAME_MAX) {
		result->name = (char *)result->iname;
	} else if (len <= PATH_MAX) {
		const size_t size = offsetof(struct filename, iname[1]);
		struct filename *tmp = (struct filename *)kmalloc(size, GFP_KERNEL);
		if (unlikely(!tmp)) {
			kmem_cache_free(names_cachep, result);
			return (struct filename *)ERR_PTR(-ENOMEM);
		}
		tmp->name = (char *)result;
		result = tmp;
	} else {
		kmem_cache_free(names_cachep, result);
		return (struct filename *)ERR_PTR(-ENAMETOOLONG);
	}
	memcpy((char *)result->name, filename, len);
	result->uptr = nullptr;
	result->aname = nullptr;
	result->refcnt = 1;
	return result;
}

void putname(struct filename *name)
{
	if (IS_ERR_OR_NULL(name))
		return;
	if (WARN_ON_ONCE(!name->refcnt))
		return;
	if (--name->refcnt > 0)
		return;
	if (name->name != name->iname) {
		kmem_cache_free(names_cachep, (void *)name->name);
		kfree(name);
	} else {
		kmem_cache_free(names_cachep, name);
	}
}

// ---- the path walk ----
//
// A walk runs first without references or locks (PWF_RCU): each position
// is a dentry seen under the RCU read lock together with the d_seq value
// it had when the walk arrived, and every decision is confirmed by
// re-reading that count (and the mount sequence for mount crossings).
// When a step needs to sleep or to hold something (a cache miss, a
// revalidation, a symlink, "..", a permission method), the walk takes
// references on what it has seen (unlazy) and goes on in reference mode;
// if those references cannot be validated the walk fails with -ECHILD
// and its caller runs it again in reference mode from the start.

struct nameidata {
	struct path path;	// where the walk is; referenced in reference mode
	struct qstr last;	// last component
	struct path root;	// valid when root_set
	unsigned int flags;
	int total_link_count;
	int last_type;
	int dfd;
	bool root_set;		// root filled in
	bool root_held;		// the walk holds references on root
	bool root_given;	// the caller's root: never referenced by the walk
	bool trailing_slash;
	unsigned seq;		// d_seq of path.dentry (RCU mode)
	unsigned next_seq;	// d_seq of the dentry being stepped onto
	unsigned root_seq;	// d_seq of root.dentry (RCU mode)
	unsigned m_seq;		// mount sequence at the start
	unsigned r_seq;		// rename sequence at the start
};

enum { LAST_NORM, LAST_ROOT, LAST_DOT, LAST_DOTDOT };

static inline bool walk_scoped(const struct nameidata *nd)
{
	return nd->flags & (PWF_BENEATH | PWF_IN_ROOT);
}

static void leave_rcu(struct nameidata *nd)
{
	nd->flags &= ~PWF_RCU;
	nd->seq = nd->next_seq = 0;
	rcu_read_unlock();
}

// Takes references on path as the RCU walk saw it; fails when the mount
// tree or the dentry changed since. On failure the parts that hold no
// reference are cleared, so that releasing path releases exactly the
// references taken.
static bool legitimize_path(struct nameidata *nd, struct path *path, unsigned seq)
{
	int res = __legitimize_mnt(path->mnt, nd->m_seq);

	if (unlikely(res)) {
		if (res > 0)
			path->mnt = nullptr;
		path->dentry = nullptr;
		return false;
	}
	if (unlikely(!lockref_get_not_dead(&path->dentry->d_lockref))) {
		path->dentry = nullptr;
		return false;
	}
	return !read_seqcount_retry(&path->dentry->d_seq, seq);
}

static bool legitimize_root(struct nameidata *nd)
{
	if (!nd->root_set || nd->root_given || nd->root_held)
		return true;
	nd->root_held = true;
	return legitimize_path(nd, &nd->root, nd->root_seq);
}

// Leaves RCU mode holding references on the position and the root. A
// PWF_CACHED walk may only do that at its end (complete_walk clears the
// flag first): anywhere else it fails, and its reference-mode retry then
// fails with -EAGAIN.
static bool try_to_unlazy(struct nameidata *nd)
{
	bool ok = false;

	if (!(nd->flags & PWF_CACHED))
		ok = legitimize_path(nd, &nd->path, nd->seq) && legitimize_root(nd);
	else
		nd->path = {};
	leave_rcu(nd);
	return ok;
}

static void put_partial_path(struct path *path)
{
	if (path->dentry)
		dput(path->dentry);
	if (path->mnt)
		mntput(path->mnt);
	*path = {};
}

// Ends a walk in either mode, releasing what it holds; safe to repeat.
static void terminate_walk(struct nameidata *nd)
{
	if (nd->flags & PWF_RCU) {
		leave_rcu(nd);
		nd->path = {};
	} else {
		put_partial_path(&nd->path);
	}
	if (nd->root_held) {
		put_partial_path(&nd->root);
		nd->root_held = false;
	}
	nd->root_set = nd->root_set && nd->root_given;
}

// Finishes the walk in reference mode; a scoped walk must end under its
// root.
static int complete_walk(struct nameidata *nd)
{
	if (nd->flags & PWF_RCU) {
		// The root was only needed for "/" and "..": forget it unless
		// the result is checked against it below.
		if (!nd->root_given && !walk_scoped(nd) && !nd->root_held)
			nd->root_set = false;
		nd->flags &= ~PWF_CACHED;
		if (!try_to_unlazy(nd))
			return -ECHILD;
	}
	if (unlikely(walk_scoped(nd) && !path_is_under(&nd->path, &nd->root)))
		return -EXDEV;
	return 0;
}

static int may_lookup(struct nameidata *nd)
{
	// Without references the directory may turn negative under the walk
	// (rmdir): its d_seq then moved too, and the walk starts over. The
	// inode itself is freed only after a grace period.
	struct inode *inode = READ_ONCE(nd->path.dentry->d_inode);

	if (unlikely(!inode))
		return (nd->flags & PWF_RCU) ? -ECHILD : -ENOENT;
	if (nd->flags & PWF_RCU) {
		// Permission methods of file systems may sleep: only the
		// generic check runs without references.
		if (unlikely(!(READ_ONCE(inode->i_opflags) & IOPF_NO_PERMISSION_OP) && inode->i_op->permission)) {
			if (!try_to_unlazy(nd))
				return -ECHILD;
		}
	}
	return inode_permission(nullptr, inode, MAY_EXEC);
}

// Fills root from the task's fs_struct on first use. A scoped walk has
// its root from the start and must never reach the task's.
static int set_root(struct nameidata *nd)
{
	struct fs_struct *fs = current->fs;

	if (nd->root_set)
		return 0;
	if (WARN_ON(walk_scoped(nd)))
		return -ENOTRECOVERABLE;
	if (nd->flags & PWF_RCU) {
		unsigned seq;
		do {
			seq = read_seqcount_begin(&fs->seq);
			nd->root = fs->root;
			if (nd->root.dentry)
				nd->root_seq = read_seqcount_begin(&nd->root.dentry->d_seq);
		} while (read_seqcount_retry(&fs->seq, seq));
	} else {
		get_fs_root(fs, &nd->root);
		nd->root_held = true;
	}
	nd->root_set = true;
	return 0;
}

// Before the first mount tree exists a task has no root or directory.
static bool have_start(const struct path *p)
{
	return p->dentry && p->mnt;
}

// Crosses every mount stacked on path; the references move along.
static int follow_mounts(struct path *path, unsigned flags)
{
	while (d_mountpoint(path->dentry)) {
		struct vfsmount *mounted = lookup_mnt(path);
		if (!mounted)
			break;
		if (flags & PWF_NO_XDEV) {
			mntput(mounted);
			return -EXDEV;
		}
		dput(path->dentry);
		mntput(path->mnt);
		path->mnt = mounted;
		path->dentry = dget(mounted->mnt_root);
	}
	return 0;
}

// Crosses the mounts stacked on *path without references, sampling
// next_seq for each root reached. False when the mount tree changed
// meanwhile or the crossing needs reference mode (PWF_NO_XDEV gives its
// error there).
static bool follow_mounts_rcu(struct nameidata *nd, struct path *path)
{
	while (READ_ONCE(path->dentry->d_flags) & DF_MOUNTPOINT) {
		if (nd->flags & PWF_NO_XDEV)
			return false;
		struct mount *mounted = __lookup_mnt(path->mnt, path->dentry);
		if (!mounted)
			break;
		path->mnt = &mounted->mnt;
		path->dentry = mounted->mnt.mnt_root;
		nd->next_seq = read_seqcount_begin(&path->dentry->d_seq);
		if (read_seqretry(&mount_lock, nd->m_seq))
			return false;
	}
	return !read_seqretry(&mount_lock, nd->m_seq);
}

// Whether dentry can be reached from the root of mnt: a bind mount of a
// subtree does not reach the dentries beside it.
static bool path_connected(struct vfsmount *mnt, struct dentry *dentry)
{
	struct super_block *sb = mnt->mnt_sb;

	if (mnt->mnt_root == sb->s_root)
		return true;
	return is_subdir(dentry, mnt->mnt_root);
}

// Given the path of a pseudo-terminal multiplexer node, moves it to the
// root of what is mounted on "pts" beside it. On failure the path holds
// the node's directory.
int path_pts(struct path *path)
{
	struct dentry *parent = dget_parent(path->dentry);
	struct dentry *child;
	struct qstr name = QSTR_INIT("pts", 3);

	dput(path->dentry);
	path->dentry = parent;
	if (!path_connected(path->mnt, parent))
		return -ENOENT;
	child = d_hash_and_lookup(parent, &name);
	if (IS_ERR_OR_NULL(child))
		return -ENOENT;
	path->dentry = child;
	dput(parent);
	follow_mounts(path, 0);
	return 0;
}

// Up one mount: from the root of a mount to where it is mounted.
static bool follow_up(struct path *path)
{
	struct mount *mnt = real_mount(path->mnt);
	struct mount *parent;
	struct dentry *mountpoint;

	spin_lock(&mount_lock.lock);
	parent = mnt->mnt_parent;
	if (parent == mnt) {
		spin_unlock(&mount_lock.lock);
		return false;
	}
	mntget(&parent->mnt);
	mountpoint = dget(mnt->mnt_mountpoint);
	spin_unlock(&mount_lock.lock);
	dput(path->dentry);
	path->dentry = mountpoint;
	mntput(path->mnt);
	path->mnt = &parent->mnt;
	return true;
}

static int follow_dotdot(struct nameidata *nd)
{
	int err = set_root(nd);

	if (err)
		return err;
	if (!have_start(&nd->root))
		return -ENOENT;
	for (;;) {
		if (path_equal(&nd->path, &nd->root)) {
			if (nd->flags & PWF_BENEATH)
				return -EXDEV;
			return 0;
		}
		if (nd->path.dentry != nd->path.mnt->mnt_root) {
			struct dentry *parent = dget_parent(nd->path.dentry);
			if (unlikely(!is_subdir(parent, nd->path.mnt->mnt_root))) {
				dput(parent);
				return -ENOENT;
			}
			dput(nd->path.dentry);
			nd->path.dentry = parent;
			break;
		}
		if (nd->flags & PWF_NO_XDEV)
			return -EXDEV;
		if (!follow_up(&nd->path))
			break;
	}
	err = follow_mounts(&nd->path, nd->flags);
	// A rename or mount racing a scoped walk could have let ".." climb
	// above its root unseen.
	if (!err && walk_scoped(nd) &&
	    (read_seqretry(&mount_lock, nd->m_seq) || read_seqcount_retry(&rename_lock.seq, nd->r_seq)))
		return -EAGAIN;
	return err;
}

static int d_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (unlikely(dentry->d_flags & DF_REVALIDATE_OP))
		return dentry->d_op->d_revalidate(dentry, flags);
	return 1;
}

// A cached child, revalidated; NULL on a miss or an invalidated entry.
static struct dentry *lookup_dcache(const struct qstr *name, struct dentry *dir, unsigned int flags)
{
	struct dentry *dentry = d_lookup(dir, name);

	if (dentry) {
		int error = d_revalidate(dentry, flags);
		if (unlikely(error <= 0)) {
			if (!error)
				d_invalidate(dentry);
			dput(dentry);
			return error ? (struct dentry *)ERR_PTR(error) : nullptr;
		}
	}
	return dentry;
}

// Asks the directory under its lock, taken shared: lookups of different
// names run side by side, and one of a name already being looked up waits
// for that lookup's result (d_alloc_parallel).
static struct dentry *lookup_slow(const struct qstr *name, struct dentry *dir, unsigned int flags)
{
	struct inode *inode = dir->d_inode;
	struct dentry *dentry, *old;
	DECLARE_WAIT_QUEUE_HEAD(wq);

	inode_lock_shared(inode);
again:
	if (unlikely(inode->i_flags & IF_DEAD)) {
		inode_unlock_shared(inode);
		return (struct dentry *)ERR_PTR(-ENOENT);
	}
	dentry = d_alloc_parallel(dir, name, &wq);
	if (IS_ERR(dentry)) {
		inode_unlock_shared(inode);
		return dentry;
	}
	if (unlikely(!(dentry->d_flags & DF_IN_LOOKUP))) {
		// Found cached, or another lookup's result.
		int error = d_revalidate(dentry, flags);
		if (unlikely(error <= 0)) {
			if (!error) {
				d_invalidate(dentry);
				dput(dentry);
				goto again;
			}
			dput(dentry);
			dentry = (struct dentry *)ERR_PTR(error);
		}
	} else {
		old = inode->i_op->lookup(inode, dentry, flags);
		// A lookup that left the entry unhashed made it negative.
		if (!old && d_unhashed(dentry))
			d_rehash(dentry);
		d_lookup_done(dentry);
		if (unlikely(old)) {
			dput(dentry);
			dentry = old;
		}
	}
	inode_unlock_shared(inode);
	return dentry;
}

static int walk_name(struct nameidata *nd, const char *name, int depth, bool parent_only = false);

// With "protected_symlinks", a trailing link in a sticky directory that
// others may write is followed only by the link's owner, or when the
// directory's owner owns the link too.
static int may_follow_link(struct nameidata *nd, const struct inode *link)
{
	const struct inode *dir = nd->path.dentry->d_inode;

	if (!sysctl_protected_symlinks)
		return 0;
	if (uid_eq(current_fsuid(), link->i_uid))
		return 0;
	if ((dir->i_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
		return 0;
	if (uid_valid(dir->i_uid) && uid_eq(dir->i_uid, link->i_uid))
		return 0;
	return -EACCES;
}

// Starts following the symlink at link (referenced): checks the rules and
// the link limit and takes its body. On success with a body, link and
// *done stay with the caller until the body has been walked; without a
// body (the link moved the walk itself, nd_jump_link) or on failure both
// are released here.
static int pick_link(struct nameidata *nd, struct path *link, bool trailing, struct delayed_call *done,
		     const char **bodyp)
{
	struct inode *inode = link->dentry->d_inode;
	const char *body;
	int err;

	*done = {nullptr, nullptr};
	*bodyp = nullptr;
	if (unlikely(nd->flags & PWF_NO_SYMLINKS) || unlikely(link->mnt->mnt_flags & MTF_NOSYMFOLLOW)) {
		path_put(link);
		return -ELOOP;
	}
	if (trailing) {
		err = may_follow_link(nd, inode);
		if (err) {
			path_put(link);
			return err;
		}
	}
	if (unlikely(++nd->total_link_count > MAXSYMLINKS)) {
		path_put(link);
		return -ELOOP;
	}
	body = inode->i_link;
	if (!body) {
		struct nameidata *saved = current->nameidata;

		current->nameidata = nd;
		body = inode->i_op->get_link(link->dentry, inode, done);
		current->nameidata = saved;
		if (IS_ERR(body)) {
			path_put(link);
			return (int)PTR_ERR(body);
		}
		// No text: the link moved the walk itself (nd_jump_link).
		if (!body) {
			do_delayed_call(done);
			path_put(link);
			return 0;
		}
	}
	*bodyp = body;
	return 0;
}

// Follows the symlink at link (referenced, consumed) from the walk's
// current directory: the trailing link of an open.
static int follow_link(struct nameidata *nd, struct path *link, bool trailing)
{
	struct delayed_call done;
	const char *body;
	int err = pick_link(nd, link, trailing, &done, &body);

	if (err || !body)
		return err;
	err = walk_name(nd, body, 1);
	do_delayed_call(&done);
	path_put(link);
	return err;
}

// Called by a get_link that resolves to an object rather than to a path
// text (the namespace links of /proc): the walk continues from path,
// whose reference passes to the walk, and get_link returns no text.
int nd_jump_link(const struct path *path)
{
	struct nameidata *nd = current->nameidata;

	if (!nd) {
		path_put(path);
		return -EINVAL;
	}
	if (unlikely(nd->flags & PWF_NO_MAGICLINKS)) {
		path_put(path);
		return -ELOOP;
	}
	// A jump may land anywhere: scoped walks refuse it, as do walks that
	// stay on one mount when it leaves theirs.
	if (unlikely(walk_scoped(nd)) || unlikely((nd->flags & PWF_NO_XDEV) && path->mnt != nd->path.mnt)) {
		path_put(path);
		return -EXDEV;
	}
	path_put(&nd->path);
	nd->path = *path;
	return 0;
}

// Steps from nd->path onto dentry (referenced, consumed). A symlink to
// follow is handed back in *link (returning 1) when link is given, else
// followed here.
static int step_into(struct nameidata *nd, struct dentry *dentry, bool follow, struct path *link, bool trailing)
{
	struct path next = {mntget(nd->path.mnt), dentry};
	int err = follow_mounts(&next, nd->flags);

	if (err) {
		path_put(&next);
		return err;
	}
	if (d_is_negative(next.dentry)) {
		path_put(&next);
		return -ENOENT;
	}
	if (follow && d_is_symlink(next.dentry)) {
		if (!link)
			return follow_link(nd, &next, trailing);
		*link = next;
		return 1;
	}
	path_put(&nd->path);
	nd->path = next;
	return 0;
}

static int lookup_component(struct nameidata *nd, struct dentry **res)
{
	struct dentry *dir = nd->path.dentry;
	struct dentry *dentry;

	if (unlikely(dir->d_flags & DF_HASH_OP)) {
		int err = dir->d_op->d_hash(dir, &nd->last);
		if (err < 0)
			return err;
	}
	dentry = lookup_dcache(&nd->last, dir, nd->flags);
	if (!dentry)
		dentry = lookup_slow(&nd->last, dir, nd->flags);
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);
	*res = dentry;
	return 0;
}

// One component without references: 0 when the walk moved on, 1 when it
// left RCU mode holding references on its position (the component is
// then walked again in reference mode), or an error.
static int step_rcu(struct nameidata *nd, bool follow)
{
	struct dentry *parent = nd->path.dentry;
	struct dentry *dentry;
	struct path next;

	if (unlikely(parent->d_flags & DF_HASH_OP))
		goto unlazy;
	dentry = __d_lookup_rcu(parent, &nd->last, &nd->next_seq);
	if (!dentry)
		goto unlazy;
	// The child was found under the parent as it was when the walk
	// arrived there, or the walk starts over.
	if (read_seqcount_retry(&parent->d_seq, nd->seq))
		return -ECHILD;
	if (unlikely(READ_ONCE(dentry->d_flags) & DF_REVALIDATE_OP)) {
		// Called with PWF_RCU: a method that would sleep answers
		// -ECHILD, and the reference walk asks again.
		if (dentry->d_op->d_revalidate(dentry, nd->flags) <= 0)
			goto unlazy;
	}
	next = {nd->path.mnt, dentry};
	if (unlikely(d_mountpoint(dentry)) && !follow_mounts_rcu(nd, &next))
		goto unlazy;
	if (unlikely(follow && d_is_symlink(next.dentry)))
		goto unlazy;
	if (read_seqcount_retry(&next.dentry->d_seq, nd->next_seq))
		return -ECHILD;
	if (d_is_negative(next.dentry))
		return -ENOENT;
	nd->path = next;
	nd->seq = nd->next_seq;
	return 0;
unlazy:
	return try_to_unlazy(nd) ? 1 : -ECHILD;
}

// Moves the walk to its root for a "/".
static int nd_jump_root(struct nameidata *nd)
{
	int err;

	if (nd->flags & PWF_BENEATH)
		return -EXDEV;
	err = set_root(nd);
	if (err)
		return err;
	if (!have_start(&nd->root))
		return -ENOENT;
	if (nd->flags & PWF_RCU) {
		nd->path = nd->root;
		nd->seq = nd->root_seq;
		if (likely(!d_mountpoint(nd->path.dentry)))
			return 0;
		if (!try_to_unlazy(nd))
			return -ECHILD;
	} else {
		put_partial_path(&nd->path);
		nd->path = nd->root;
		path_get(&nd->path);
	}
	return follow_mounts(&nd->path, nd->flags);
}

// The links being followed at once, innermost last: each holds the link,
// the release of its body and where the text that named it resumes. Two
// fit inline; deeper nesting gets room for the whole link limit.
struct saved_link {
	struct path link;
	struct delayed_call done;
	const char *rest;
};

struct link_stack {
	struct saved_link *e;
	int n, cap;
	struct saved_link internal[2];
};

static int push_link(struct link_stack *st, const struct path *link, const struct delayed_call *done, const char *rest)
{
	if (st->n == st->cap) {
		auto *e = (struct saved_link *)kmalloc_array(MAXSYMLINKS, sizeof(struct saved_link), GFP_KERNEL);
		if (!e)
			return -ENOMEM;
		memcpy(e, st->e, (size_t)st->n * sizeof(*e));
		st->e = e;
		st->cap = MAXSYMLINKS;
	}
	st->e[st->n++] = {*link, *done, rest};
	return 0;
}

// Drops the innermost link; returns where its naming text resumes.
static const char *pop_link(struct link_stack *st)
{
	struct saved_link *s = &st->e[--st->n];

	do_delayed_call(&s->done);
	path_put(&s->link);
	return s->rest;
}

// Walks name from nd->path; the last component is walked too, following
// a final symlink only with PWF_FOLLOW (or inside a link body). Link
// bodies are walked in reference mode only, from the walk's own stack of
// open links (depth counts links the caller is already inside).
static int walk_name(struct nameidata *nd, const char *name, int depth, bool parent_only)
{
	struct link_stack st;
	int err = 0;

	st.e = st.internal;
	st.n = 0;
	st.cap = ARRAY_SIZE(st.internal);
	nd->last_type = LAST_ROOT;

	for (;;) {
		if (*name == '/') {
			err = nd_jump_root(nd);
			if (err)
				break;
			while (*name == '/')
				name++;
		}
		if (!*name) {
			if (!st.n)
				break;
			// A link body is consumed: go on with the text that named it.
			name = pop_link(&st);
			while (*name == '/')
				name++;
			if (!*name)
				continue;
		}
		u64 hash_len;
		bool last, in_body = depth > 0 || st.n > 0;

		if (!d_can_lookup(nd->path.dentry)) {
			err = -ENOTDIR;
			if ((nd->flags & PWF_RCU) && !try_to_unlazy(nd))
				err = -ECHILD;
			break;
		}
		err = may_lookup(nd);
		if (err)
			break;
		hash_len = hash_name(nd->path.dentry, name);
		nd->last.hash_len = hash_len;
		nd->last.name = (const unsigned char *)name;
		if (hashlen_len(hash_len) > NAME_MAX) {
			err = -ENAMETOOLONG;
			break;
		}
		name += hashlen_len(hash_len);
		while (*name == '/')
			name++;
		last = !*name;
		if (last && parent_only && !st.n) {
			// The last component stays for the caller (create or open).
			nd->last_type = LAST_NORM;
			if (nd->last.name[0] == '.' && hashlen_len(hash_len) == 1)
				nd->last_type = LAST_DOT;
			else if (nd->last.name[0] == '.' && nd->last.name[1] == '.' && hashlen_len(hash_len) == 2)
				nd->last_type = LAST_DOTDOT;
			nd->trailing_slash = name[-1] == '/';
			break;
		}
		if (nd->last.name[0] == '.' && hashlen_len(hash_len) == 1)
			continue;
		if (nd->last.name[0] == '.' && nd->last.name[1] == '.' && hashlen_len(hash_len) == 2) {
			if ((nd->flags & PWF_RCU) && !try_to_unlazy(nd)) {
				err = -ECHILD;
				break;
			}
			err = follow_dotdot(nd);
			if (err)
				break;
			continue;
		}
		bool follow = !last || in_body || (nd->flags & PWF_FOLLOW);
		if (nd->flags & PWF_RCU) {
			err = step_rcu(nd, follow);
			if (err < 0)
				break;
			if (!err)
				continue;
		}
		struct dentry *dentry = nullptr;
		err = lookup_component(nd, &dentry);
		if (err)
			break;
		struct path link;
		bool trailing = last && !in_body;
		err = step_into(nd, dentry, follow, &link, trailing);
		if (err <= 0) {
			if (err)
				break;
			continue;
		}
		// A link to follow: its body is walked, then the rest of this text.
		struct delayed_call done;
		const char *body;
		err = pick_link(nd, &link, trailing, &done, &body);
		if (err)
			break;
		if (!body)
			continue;
		err = push_link(&st, &link, &done, name);
		if (err) {
			do_delayed_call(&done);
			path_put(&link);
			break;
		}
		name = body;
	}
	while (st.n)
		pop_link(&st);
	if (st.e != st.internal)
		kfree(st.e);
	return err;
}

// Places the walk at its start: the caller's root, the task's root for an
// absolute name, the working directory or the directory of dfd. In RCU
// mode nothing is referenced and the RCU read lock is held until the walk
// leaves that mode. A scoped walk takes its start as its root.
static int path_init(struct nameidata *nd, int dfd, const char *s, const struct path *root)
{
	bool rcu;

	if ((nd->flags & PWF_CACHED) && !(nd->flags & PWF_RCU))
		return -EAGAIN;
	if (!*s)
		nd->flags &= ~PWF_RCU;
	rcu = nd->flags & PWF_RCU;
	if (rcu)
		rcu_read_lock();
	nd->m_seq = read_seqbegin(&mount_lock);
	nd->r_seq = read_seqcount_begin(&rename_lock.seq);

	if (root) {
		if (*s && !d_can_lookup(root->dentry))
			return -ENOTDIR;
		nd->root = *root;
		nd->root_set = true;
		nd->root_given = true;
		nd->path = *root;
		if (rcu)
			nd->root_seq = nd->seq = read_seqcount_begin(&root->dentry->d_seq);
		else
			path_get(&nd->path);
		return 0;
	}
	if (*s == '/' && !(nd->flags & PWF_IN_ROOT)) {
		if (nd->flags & PWF_BENEATH)
			return -EXDEV;
		int err = set_root(nd);
		if (err)
			return err;
		if (!have_start(&nd->root))
			return -ENOENT;
		nd->path = nd->root;
		if (rcu)
			nd->seq = nd->root_seq;
		else
			path_get(&nd->path);
		return 0;
	}
	if (dfd == AT_FDCWD) {
		if (rcu) {
			struct fs_struct *fs = current->fs;
			unsigned seq;
			do {
				seq = read_seqcount_begin(&fs->seq);
				nd->path = fs->pwd;
				if (nd->path.dentry)
					nd->seq = read_seqcount_begin(&nd->path.dentry->d_seq);
			} while (read_seqcount_retry(&fs->seq, seq));
		} else {
			get_fs_pwd(current->fs, &nd->path);
		}
		if (!have_start(&nd->path))
			return -ENOENT;
	} else {
		struct fd f = fdget_raw((unsigned)dfd);
		if (!f.file)
			return -EBADF;
		if (*s && !d_can_lookup(f.file->f_path.dentry)) {
			fdput(f);
			return -ENOTDIR;
		}
		// In RCU mode the path stays valid after the file is put:
		// dentries and mounts are freed only after a grace period.
		nd->path = f.file->f_path;
		if (rcu)
			nd->seq = read_seqcount_begin(&nd->path.dentry->d_seq);
		else
			path_get(&nd->path);
		fdput(f);
	}
	if (walk_scoped(nd)) {
		nd->root = nd->path;
		nd->root_set = true;
		if (rcu) {
			nd->root_seq = nd->seq;
		} else {
			path_get(&nd->root);
			nd->root_held = true;
		}
	}
	return 0;
}

// Each walk runs first in RCU mode; one that cannot finish there
// (-ECHILD) runs again with references, and one that a file system found
// stale (-ESTALE) once more with everything revalidated.
static bool retry_walk(int err, unsigned *flags)
{
	if (err == -ECHILD && (*flags & PWF_RCU)) {
		*flags &= ~PWF_RCU;
		return true;
	}
	if (err == -ESTALE && !(*flags & PWF_REVAL)) {
		*flags = (*flags & ~PWF_RCU) | PWF_REVAL;
		return true;
	}
	return false;
}

static int filename_lookup(int dfd, struct filename *name, unsigned flags, struct path *path, const struct path *root)
{
	int retval;

	if (IS_ERR(name))
		return (int)PTR_ERR(name);
	flags |= PWF_RCU;
	for (;;) {
		struct nameidata nd = {};

		nd.flags = flags;
		retval = path_init(&nd, dfd, name->name, root);
		if (!retval)
			retval = walk_name(&nd, name->name, 0);
		if (!retval)
			retval = complete_walk(&nd);
		// Where no step crossed them (the start, "."), mounts stacked on
		// the result are crossed for callers that want the mount.
		if (!retval && (flags & PWF_MOUNTPOINT))
			retval = follow_mounts(&nd.path, nd.flags);
		if (!retval && (flags & PWF_DIRECTORY) && !d_can_lookup(nd.path.dentry))
			retval = -ENOTDIR;
		if (!retval) {
			*path = nd.path;
			nd.path = {};
		}
		terminate_walk(&nd);
		if (!retry_walk(retval, &flags))
			break;
	}
	return retval;
}

int kern_path(const char *name, unsigned int flags, struct path *path)
{
	struct filename *filename = getname_kernel(name);
	int ret = filename_lookup(AT_FDCWD, filename, flags, path, nullptr);

	putname(filename);
	return ret;
}

int vfs_path_lookup(struct dentry *dentry, struct vfsmount *mnt, const char *name, unsigned int flags,
		    struct path *path)
{
	struct filename *filename = getname_kernel(name);
	struct path root = {mnt, dentry};
	int ret = filename_lookup(AT_FDCWD, filename, flags, path, &root);

	putname(filename);
	return ret;
}

int user_path_at_empty(int dfd, const char __user *name, unsigned flags, struct path *path, int *empty)
{
	struct filename *filename = getname_flags(name, (int)flags, empty);
	int ret = filename_lookup(dfd, filename, flags, path, nullptr);

	putname(filename);
	return ret;
}

// ---- permission checks ----

static int do_inode_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	if (unlikely(!(inode->i_opflags & IOPF_NO_PERMISSION_OP))) {
		if (likely(inode->i_op->permission))
			return inode->i_op->permission(idmap, inode, mask);
		spin_lock(&inode->i_lock);
		inode->i_opflags |= IOPF_NO_PERMISSION_OP;
		spin_unlock(&inode->i_lock);
	}
	return generic_permission(idmap, inode, mask);
}

int inode_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	int retval;

	if (unlikely(mask & MAY_WRITE)) {
		umode_t mode = inode->i_mode;
		if ((inode->i_sb->s_flags & SBF_READ_ONLY) && (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)))
			return -EROFS;
		if (inode->i_flags & IF_IMMUTABLE)
			return -EPERM;
	}
	retval = do_inode_permission(idmap, inode, mask);
	if (retval)
		return retval;
	// The device cgroup and security modules decide here once they exist.
	return security_inode_permission(inode, mask);
}

// Access to an open file's inode, as the holder of the file would be
// checked opening it now.
int file_permission(struct file *file, int mask)
{
	return inode_permission(nullptr, file->f_inode, mask);
}

// ---- the open path ----

static int may_open(const struct path *path, int acc_mode, int flag)
{
	struct dentry *dentry = path->dentry;
	struct inode *inode = dentry->d_inode;
	int error;

	if (!inode)
		return -ENOENT;
	switch (inode->i_mode & S_IFMT) {
	case S_IFLNK:
		return -ELOOP;
	case S_IFDIR:
		if (acc_mode & MAY_WRITE)
			return -EISDIR;
		if (acc_mode & MAY_EXEC)
			return -EACCES;
		break;
	case S_IFBLK:
	case S_IFCHR:
	case S_IFIFO:
	case S_IFSOCK:
		if (acc_mode & MAY_EXEC)
			return -EACCES;
		flag &= ~O_TRUNC;
		break;
	case S_IFREG:
		if ((acc_mode & MAY_EXEC) && path_noexec(path))
			return -EACCES;
		break;
	}
	error = inode_permission(nullptr, inode, MAY_FOR_OPEN | acc_mode);
	if (error)
		return error;
	if (inode->i_flags & IF_APPEND) {
		if ((flag & O_ACCMODE) != O_RDONLY && !(flag & O_APPEND))
			return -EPERM;
		if (flag & O_TRUNC)
			return -EPERM;
	}
	if ((flag & O_NO_ATIME_UPDATE) && !uid_eq(current_fsuid(), inode->i_uid) && !capable(CAP_FOWNER))
		return -EPERM;
	return 0;
}

// The last component of an open: looked up, or created under the
// directory's lock with O_CREAT. Returns the dentry to open (referenced).
static struct dentry *open_last_lookups(struct nameidata *nd, struct file *file, const struct open_flags *op,
					bool *created)
{
	struct dentry *dir = nd->path.dentry;
	struct inode *dir_inode = dir->d_inode;
	int open_flag = op->open_flag;
	struct dentry *dentry;
	int error;

	if (nd->last_type != LAST_NORM) {
		if (open_flag & O_CREAT)
			return (struct dentry *)ERR_PTR(-EISDIR);
		return nullptr;
	}
	if (nd->trailing_slash && (open_flag & O_CREAT))
		return (struct dentry *)ERR_PTR(-EISDIR);
	if (unlikely(dir->d_flags & DF_HASH_OP)) {
		error = dir->d_op->d_hash(dir, &nd->last);
		if (error < 0)
			return (struct dentry *)ERR_PTR(error);
	}
	if (!(open_flag & O_CREAT)) {
		dentry = lookup_dcache(&nd->last, dir, nd->flags);
		// A cached-only open may not ask the file system.
		if (!dentry && (op->lookup_flags & PWF_CACHED))
			return (struct dentry *)ERR_PTR(-EAGAIN);
		if (!dentry)
			dentry = lookup_slow(&nd->last, dir, nd->flags);
		return dentry;
	}
	error = inode_permission(nullptr, dir_inode, MAY_EXEC);
	if (error)
		return (struct dentry *)ERR_PTR(error);
	if (open_flag & O_CREAT) {
		error = mnt_want_write(nd->path.mnt);
		if (error)
			return (struct dentry *)ERR_PTR(error);
	}
	inode_lock(dir_inode);
	dentry = lookup_dcache(&nd->last, dir, nd->flags);
	if (!dentry) {
		dentry = d_alloc(dir, &nd->last);
		if (!dentry) {
			dentry = (struct dentry *)ERR_PTR(-ENOMEM);
		} else if (dir_inode->i_flags & IF_DEAD) {
			dput(dentry);
			dentry = (struct dentry *)ERR_PTR(-ENOENT);
		} else {
			struct dentry *res = dir_inode->i_op->lookup(dir_inode, dentry, nd->flags);
			if (IS_ERR(res)) {
				dput(dentry);
				dentry = res;
			} else if (res) {
				dput(dentry);
				dentry = res;
			} else if (d_unhashed(dentry)) {
				d_rehash(dentry);
			}
		}
	}
	if (!IS_ERR(dentry) && d_is_negative(dentry)) {
		umode_t mode = op->mode & ~(umode_t)current_umask();
		error = vfs_create(nullptr, dir_inode, dentry, mode, open_flag & O_EXCL);
		if (error) {
			dput(dentry);
			dentry = (struct dentry *)ERR_PTR(error);
		} else {
			*created = true;
			file->f_mode |= FM_NEWLY_CREATED;
		}
	} else if (!IS_ERR(dentry) && (open_flag & O_EXCL)) {
		dput(dentry);
		dentry = (struct dentry *)ERR_PTR(-EEXIST);
	}
	inode_unlock(dir_inode);
	mnt_drop_write(nd->path.mnt);
	return dentry;
}

static int handle_truncate(struct file *filp)
{
	const struct path *path = &filp->f_path;
	int error = get_write_access(path->dentry->d_inode);

	if (error)
		return error;
	error = do_truncate(path->dentry, 0, IA_MTIME | IA_CTIME | IA_OPEN, filp);
	put_write_access(path->dentry->d_inode);
	return error;
}

// The last component of a plain open, looked up in the cache while the
// walk is still in RCU mode: NULL when the reference walk must look it up
// (a miss, or a method to call), else a reference, valid when neither it
// nor its parent changed since they were seen. An invalid one is dropped
// by the caller once out of RCU mode.
static struct dentry *lookup_last_rcu(struct nameidata *nd, bool *valid)
{
	struct dentry *parent = nd->path.dentry;
	struct dentry *dentry;
	unsigned seq;

	if (unlikely(parent->d_flags & DF_HASH_OP))
		return nullptr;
	dentry = __d_lookup_rcu(parent, &nd->last, &seq);
	if (!dentry || unlikely(READ_ONCE(dentry->d_flags) & DF_REVALIDATE_OP))
		return nullptr;
	if (!lockref_get_not_dead(&dentry->d_lockref))
		return nullptr;
	*valid = !read_seqcount_retry(&dentry->d_seq, seq) && !read_seqcount_retry(&parent->d_seq, nd->seq);
	return dentry;
}

static struct file *path_openat(struct nameidata *nd, const struct open_flags *op, int dfd,
				struct filename *pathname, const struct path *root)
{
	struct file *file;
	int error;
	bool created = false;

	file = alloc_empty_file(op->open_flag, current_cred());
	if (IS_ERR(file))
		return file;
	struct dentry *cached = nullptr;
	bool cached_valid = false;

	error = path_init(nd, dfd, pathname->name, root);
	if (!error)
		error = walk_name(nd, pathname->name, 0, true);
	// The directories are walked in RCU mode; a plain open takes its last
	// component from the cache there too. Creation and the open itself
	// need references.
	if (!error && (nd->flags & PWF_RCU) && !(op->open_flag & O_CREAT) && nd->last_type == LAST_NORM)
		cached = lookup_last_rcu(nd, &cached_valid);
	if (!error)
		error = complete_walk(nd);
	if (cached && (error || !cached_valid)) {
		dput(cached); // out of RCU mode now
		cached = nullptr;
	}
	if (!error) {
		struct dentry *dentry = cached ? cached : open_last_lookups(nd, file, op, &created);
		if (IS_ERR(dentry)) {
			error = (int)PTR_ERR(dentry);
		} else if (dentry) {
			// Steps in; a final symlink is followed unless O_NOFOLLOW.
			bool follow = (nd->flags & PWF_FOLLOW) && !created;
			if (d_is_symlink(dentry) && !follow) {
				dput(dentry);
				error = -ELOOP;
			} else {
				error = step_into(nd, dentry, follow, nullptr, true);
			}
		}
	}
	if (!error) {
		if ((nd->flags & PWF_DIRECTORY) || nd->trailing_slash)
			if (!d_can_lookup(nd->path.dentry))
				error = -ENOTDIR;
	}
	if (!error) {
		int acc_mode = op->acc_mode;
		int open_flag = op->open_flag;
		if (created) {
			acc_mode = 0;
			open_flag &= ~O_TRUNC;
		} else if (d_is_dir(nd->path.dentry) && (open_flag & O_CREAT)) {
			error = -EISDIR;
		} else if (open_flag & O_CREAT) {
			struct dentry *dir = dget_parent(nd->path.dentry);
			error = may_create_in_sticky(dir->d_inode->i_mode, dir->d_inode->i_uid,
						     d_inode(nd->path.dentry));
			dput(dir);
		}
		if (!error && !d_is_reg(nd->path.dentry))
			open_flag &= ~O_TRUNC;
		if (!error && !(open_flag & O_LOCATION_ONLY))
			error = may_open(&nd->path, acc_mode, open_flag);
		if (!error)
			error = vfs_open(&nd->path, file);
		if (!error && (open_flag & O_TRUNC))
			error = handle_truncate(file);
	}
	terminate_walk(nd);
	if (likely(!error))
		return file;
	fput(file);
	return (struct file *)ERR_PTR(error);
}

struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op, const struct path *root)
{
	struct file *filp;
	unsigned flags = (unsigned)op->lookup_flags | PWF_RCU;

	for (;;) {
		struct nameidata nd = {};
		nd.flags = flags;
		filp = path_openat(&nd, op, dfd, pathname, root);
		if (!IS_ERR(filp) || !retry_walk((int)PTR_ERR(filp), &flags))
			break;
	}
	return filp;
}

int path_permission(const struct path *path, int mask)
{
	return inode_permission(nullptr, path->dentry->d_inode, mask);
}

// ---- creating, removing and renaming names ----
//
// Lock order, outermost first: mount write access, the file system's
// s_vfs_rename_mutex (cross-directory renames only), directory locks (an
// ancestor before its descendant, unrelated ones in lock_rename's
// argument order), then child inode locks (directories before
// non-directories, two non-directories by address). A delegation is never
// waited for while any of these is held.

static inline bool retry_estale(int error, unsigned int flags)
{
	return error == -ESTALE && !(flags & PWF_REVAL);
}

// Until ID-mapped mounts exist, the caller's IDs are mapped whenever they
// are valid in the initial namespace.
static bool fsuidgid_has_mapping(void)
{
	return uid_valid(current_fsuid()) && gid_valid(current_fsgid());
}

static bool inode_ids_mapped(const struct inode *inode)
{
	return uid_valid(inode->i_uid) && gid_valid(inode->i_gid);
}

// Whether the sticky bit of dir forbids the caller to remove inode.
static bool check_sticky(const struct inode *dir, const struct inode *inode)
{
	kuid_t fsuid = current_fsuid();

	if (!(dir->i_mode & S_ISVTX))
		return false;
	if (uid_eq(inode->i_uid, fsuid) || uid_eq(dir->i_uid, fsuid))
		return false;
	return !capable_wrt_inode_uidgid(inode, CAP_FOWNER);
}

static int may_create(struct inode *dir, struct dentry *child)
{
	if (d_is_positive(child))
		return -EEXIST;
	if (dir->i_flags & IF_DEAD)
		return -ENOENT;
	if (!fsuidgid_has_mapping())
		return -EOVERFLOW;
	return inode_permission(nullptr, dir, MAY_WRITE | MAY_EXEC);
}

// Checks removing (or renaming away) victim from dir; the caller holds
// dir locked and looked victim up under that lock.
static int may_delete(struct inode *dir, struct dentry *victim, bool isdir)
{
	struct inode *inode = victim->d_inode;
	int error;

	if (d_is_negative(victim))
		return -ENOENT;
	BUG_ON(victim->d_parent->d_inode != dir);
	if (!inode_ids_mapped(inode))
		return -EOVERFLOW;
	error = inode_permission(nullptr, dir, MAY_WRITE | MAY_EXEC);
	if (error)
		return error;
	if (dir->i_flags & IF_APPEND)
		return -EPERM;
	if (check_sticky(dir, inode) || (inode->i_flags & (IF_APPEND | IF_IMMUTABLE | IF_SWAPFILE)))
		return -EPERM;
	if (isdir) {
		if (!d_is_dir(victim))
			return -ENOTDIR;
		if (IS_ROOT(victim))
			return -EBUSY;
	} else if (d_is_dir(victim)) {
		return -EISDIR;
	}
	if (dir->i_flags & IF_DEAD)
		return -ENOENT;
	if (victim->d_flags & DF_TEMP_RENAMED)
		return -EBUSY;
	return 0;
}

// Whether something is mounted on dentry. Mount namespaces cannot be
// told apart from here yet, so a mount in any namespace counts.
static bool is_local_mountpoint(const struct dentry *dentry)
{
	return d_mountpoint(dentry);
}

// The mode a new object gets: set-group-ID stripped as the directory
// rules say, the umask applied unless the file system keeps ACLs, only
// the permission bits the operation allows, and the operation's type.
static umode_t vfs_prepare_mode(const struct inode *dir, umode_t mode, umode_t mask_perms, umode_t type)
{
	mode = mode_strip_sgid(nullptr, dir, mode);
	if (!(dir->i_sb->s_flags & SBF_POSIX_ACL))
		mode &= (umode_t)~current_umask();
	mode &= mask_perms;
	mode |= type;
	return mode;
}

int vfs_create(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, bool want_excl)
{
	int error = may_create(dir, dentry);

	if (error)
		return error;
	if (!dir->i_op->create)
		return -EACCES;
	mode = vfs_prepare_mode(dir, mode, S_IALLUGO, S_IFREG);
	error = security_inode_create(dir, dentry, mode);
	if (error)
		return error;
	error = dir->i_op->create(idmap, dir, dentry, mode, want_excl);
	if (!error)
		fsnotify_create(dir, dentry);
	return error;
}

int vfs_mkobj(struct dentry *dentry, umode_t mode, int (*f)(struct dentry *, umode_t, void *), void *arg)
{
	struct inode *dir = dentry->d_parent->d_inode;
	int error = may_create(dir, dentry);

	if (error)
		return error;
	mode &= S_IALLUGO;
	mode |= S_IFREG;
	error = security_inode_create(dir, dentry, mode);
	if (error)
		return error;
	error = f(dentry, mode, arg);
	if (!error)
		fsnotify_create(dir, dentry);
	return error;
}

int vfs_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	unsigned max_links = dir->i_sb->s_max_links;
	int error = may_create(dir, dentry);

	if (error)
		return error;
	if (!dir->i_op->mkdir)
		return -EPERM;
	mode = vfs_prepare_mode(dir, mode, S_IRWXUGO | S_ISVTX, 0);
	error = security_inode_mkdir(dir, dentry, mode);
	if (error)
		return error;
	if (max_links && dir->i_nlink >= max_links)
		return -EMLINK;
	error = dir->i_op->mkdir(nullptr, dir, dentry, mode);
	if (!error)
		fsnotify_mkdir(dir, dentry);
	return error;
}

int vfs_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	bool is_whiteout = S_ISCHR(mode) && dev == 0;
	int error = may_create(dir, dentry);

	if (error)
		return error;
	if ((S_ISCHR(mode) || S_ISBLK(mode)) && !is_whiteout && !capable(CAP_MKNOD))
		return -EPERM;
	if (!dir->i_op->mknod)
		return -EPERM;
	mode = vfs_prepare_mode(dir, mode, mode, mode);
	if ((S_ISCHR(mode) || S_ISBLK(mode)) && !is_whiteout) {
		error = devcgroup_check_permission(S_ISBLK(mode) ? 1 : 2, MAJOR(dev), MINOR(dev), 1);
		if (error)
			return error;
	}
	error = security_inode_mknod(dir, dentry, mode, dev);
	if (error)
		return error;
	error = dir->i_op->mknod(nullptr, dir, dentry, mode, dev);
	if (!error)
		fsnotify_create(dir, dentry);
	return error;
}

int vfs_symlink(struct inode *dir, struct dentry *dentry, const char *oldname)
{
	int error = may_create(dir, dentry);

	if (error)
		return error;
	if (!dir->i_op->symlink)
		return -EPERM;
	error = security_inode_symlink(dir, dentry, oldname);
	if (error)
		return error;
	error = dir->i_op->symlink(nullptr, dir, dentry, oldname);
	if (!error)
		fsnotify_create(dir, dentry);
	return error;
}

int vfs_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry,
	     struct inode **delegated_inode)
{
	struct inode *inode = old_dentry->d_inode;
	unsigned max_links = dir->i_sb->s_max_links;
	int error;

	if (!inode)
		return -ENOENT;
	error = may_create(dir, new_dentry);
	if (error)
		return error;
	if (dir->i_sb != inode->i_sb)
		return -EXDEV;
	if (inode->i_flags & (IF_APPEND | IF_IMMUTABLE))
		return -EPERM;
	if (!inode_ids_mapped(inode))
		return -EPERM;
	if (!dir->i_op->link)
		return -EPERM;
	if (S_ISDIR(inode->i_mode))
		return -EPERM;
	error = security_inode_link(old_dentry, dir, new_dentry);
	if (error)
		return error;

	inode_lock(inode);
	// A file whose last name is gone stays unnamed, unless it was made
	// as a temporary file that may be linked in.
	if (inode->i_nlink == 0 && !(inode->i_state & I_MAY_RELINK))
		error = -ENOENT;
	else if (max_links && inode->i_nlink >= max_links)
		error = -EMLINK;
	else {
		error = try_break_deleg(inode, delegated_inode);
		if (!error)
			error = dir->i_op->link(old_dentry, dir, new_dentry);
	}
	if (!error && (inode->i_state & I_MAY_RELINK)) {
		spin_lock(&inode->i_lock);
		inode->i_state &= ~I_MAY_RELINK;
		spin_unlock(&inode->i_lock);
	}
	inode_unlock(inode);
	if (!error)
		fsnotify_link(dir, inode, new_dentry);
	return error;
}

// Turns dentry negative (or unhashes it when others use it) and sends the
// delete notification; the inode reference keeps it alive across both.
static void d_delete_notify(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;

	ihold(inode);
	d_delete(dentry);
	fsnotify_delete(dir, inode, dentry);
	iput(inode);
}

static void dont_mount(struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	dentry->d_flags |= DF_NO_MOUNT;
	spin_unlock(&dentry->d_lock);
}

static void detach_mounts(struct dentry *dentry)
{
	if (d_mountpoint(dentry))
		__detach_mounts(dentry);
}

int vfs_unlink(struct inode *dir, struct dentry *dentry, struct inode **delegated_inode)
{
	struct inode *target = dentry->d_inode;
	int error = may_delete(dir, dentry, false);

	if (error)
		return error;
	if (!dir->i_op->unlink)
		return -EPERM;
	inode_lock(target);
	if (target->i_flags & IF_SWAPFILE)
		error = -EPERM;
	else if (is_local_mountpoint(dentry))
		error = -EBUSY;
	else {
		error = security_inode_unlink(dir, dentry);
		if (!error) {
			error = try_break_deleg(target, delegated_inode);
			if (!error)
				error = dir->i_op->unlink(dir, dentry);
			if (!error) {
				dont_mount(dentry);
				detach_mounts(dentry);
			}
		}
	}
	inode_unlock(target);

	if (!error && (dentry->d_flags & DF_TEMP_RENAMED))
		fsnotify_delete(dir, target, dentry);
	else if (!error) {
		fsnotify_link_count(target);
		d_delete_notify(dir, dentry);
	}
	return error;
}

int vfs_rmdir(struct inode *dir, struct dentry *dentry)
{
	int error = may_delete(dir, dentry, true);

	if (error)
		return error;
	if (!dir->i_op->rmdir)
		return -EPERM;
	dget(dentry);
	inode_lock(dentry->d_inode);
	if (is_local_mountpoint(dentry) || (dentry->d_inode->i_flags & IF_KERNEL_FILE))
		error = -EBUSY;
	else {
		error = security_inode_rmdir(dir, dentry);
		if (!error)
			error = dir->i_op->rmdir(dir, dentry);
		if (!error) {
			shrink_dcache_parent(dentry);
			dentry->d_inode->i_flags |= IF_DEAD;
			dont_mount(dentry);
			detach_mounts(dentry);
		}
	}
	inode_unlock(dentry->d_inode);
	dput(dentry);
	if (!error)
		d_delete_notify(dir, dentry);
	return error;
}

int vfs_rename(struct renamedata *rd)
{
	struct inode *old_dir = rd->old_dir, *new_dir = rd->new_dir;
	struct dentry *old_dentry = rd->old_dentry, *new_dentry = rd->new_dentry;
	struct inode **delegated_inode = rd->delegated_inode;
	unsigned int flags = rd->flags;
	struct inode *source = old_dentry->d_inode;
	struct inode *target = new_dentry->d_inode;
	bool is_dir = d_is_dir(old_dentry);
	bool new_is_dir = false;
	unsigned max_links = new_dir->i_sb->s_max_links;
	struct inode *locked_dir = nullptr, *locked_a = nullptr, *locked_b = nullptr;
	struct name_snapshot old_name;
	bool cross = old_dir != new_dir;
	int error;

	if (source == target)
		return 0;
	error = may_delete(old_dir, old_dentry, is_dir);
	if (error)
		return error;
	if (!target) {
		error = may_create(new_dir, new_dentry);
	} else {
		new_is_dir = d_is_dir(new_dentry);
		if (!(flags & RNF_EXCHANGE))
			error = may_delete(new_dir, new_dentry, is_dir);
		else
			error = may_delete(new_dir, new_dentry, new_is_dir);
	}
	if (error)
		return error;
	if (!old_dir->i_op->rename)
		return -EPERM;
	// A directory that changes parent rewrites its "..".
	if (cross) {
		if (is_dir) {
			error = inode_permission(nullptr, source, MAY_WRITE);
			if (error)
				return error;
		}
		if ((flags & RNF_EXCHANGE) && new_is_dir) {
			error = inode_permission(nullptr, target, MAY_WRITE);
			if (error)
				return error;
		}
	}
	error = security_inode_rename(old_dir, old_dentry, new_dir, new_dentry, flags);
	if (error)
		return error;

	take_dentry_name_snapshot(&old_name, old_dentry);
	dget(new_dentry);

	// Child locks: a directory that moves or becomes a victim is locked,
	// directories before non-directories.
	if (is_dir) {
		if (cross) {
			locked_dir = source;
			inode_lock_nested(source, I_MUTEX_CHILD);
		}
		if (target && (!new_is_dir || cross || !(flags & RNF_EXCHANGE))) {
			locked_a = target;
			inode_lock_nested(target, new_is_dir ? I_MUTEX_CHILD : I_MUTEX_NORMAL);
		}
	} else if (new_is_dir) {
		if (cross || !(flags & RNF_EXCHANGE)) {
			locked_dir = target;
			inode_lock_nested(target, I_MUTEX_CHILD);
		}
		locked_a = source;
		inode_lock(source);
	} else {
		locked_a = source;
		locked_b = target;
		lock_two_nondirectories(source, target);
	}

	error = -EPERM;
	if ((source->i_flags & IF_SWAPFILE) || (target && (target->i_flags & IF_SWAPFILE)))
		goto out;
	error = -EBUSY;
	if (is_local_mountpoint(old_dentry) || is_local_mountpoint(new_dentry))
		goto out;
	if (max_links && cross) {
		error = -EMLINK;
		if (is_dir && !new_is_dir && new_dir->i_nlink >= max_links)
			goto out;
		if ((flags & RNF_EXCHANGE) && !is_dir && new_is_dir && old_dir->i_nlink >= max_links)
			goto out;
	}
	if (!is_dir) {
		error = try_break_deleg(source, delegated_inode);
		if (error)
			goto out;
	}
	if (target && !new_is_dir) {
		error = try_break_deleg(target, delegated_inode);
		if (error)
			goto out;
	}
	error = old_dir->i_op->rename(rd->new_mnt_userns, old_dir, old_dentry, new_dir, new_dentry, flags);
	if (error)
		goto out;
	if (!(flags & RNF_EXCHANGE) && target) {
		if (is_dir) {
			shrink_dcache_parent(new_dentry);
			target->i_flags |= IF_DEAD;
		}
		dont_mount(new_dentry);
		detach_mounts(new_dentry);
	}
	if (!(old_dir->i_sb->s_type->fs_flags & FST_RENAME_DOES_D_MOVE)) {
		if (!(flags & RNF_EXCHANGE))
			d_move(old_dentry, new_dentry);
		else
			d_exchange(old_dentry, new_dentry);
	}
out:
	if (locked_b)
		unlock_two_nondirectories(locked_a, locked_b);
	else if (locked_a)
		inode_unlock(locked_a);
	if (locked_dir)
		inode_unlock(locked_dir);
	dput(new_dentry);
	if (!error) {
		fsnotify_move(old_dir, new_dir, &old_name.name, is_dir, !(flags & RNF_EXCHANGE) ? target : nullptr,
			      old_dentry);
		if (flags & RNF_EXCHANGE)
			fsnotify_move(new_dir, old_dir, &old_dentry->d_name, new_is_dir, nullptr, new_dentry);
	}
	release_dentry_name_snapshot(&old_name);
	return error;
}

// Locks two directories of one file system, an ancestor first; the
// rename mutex keeps ancestry stable meanwhile. Returns the child of the
// ancestor on the way to the other, or NULL for unrelated directories.
static struct dentry *lock_two_directories(struct dentry *p1, struct dentry *p2)
{
	struct dentry *p = d_ancestor(p2, p1);

	if (p) {
		inode_lock_nested(p2->d_inode, I_MUTEX_PARENT);
		inode_lock_nested(p1->d_inode, I_MUTEX_CHILD);
		return p;
	}
	p = d_ancestor(p1, p2);
	inode_lock_nested(p1->d_inode, I_MUTEX_PARENT);
	inode_lock_nested(p2->d_inode, I_MUTEX_PARENT2);
	return p;
}

struct dentry *lock_rename(struct dentry *p1, struct dentry *p2)
{
	if (p1 == p2) {
		inode_lock_nested(p1->d_inode, I_MUTEX_PARENT);
		return nullptr;
	}
	mutex_lock(&p1->d_inode->i_sb->s_vfs_rename_mutex);
	return lock_two_directories(p1, p2);
}

struct dentry *lock_rename_child(struct dentry *c1, struct dentry *p2)
{
	if (READ_ONCE(c1->d_parent) == p2) {
		inode_lock_nested(p2->d_inode, I_MUTEX_PARENT);
		if (likely(c1->d_parent == p2))
			return nullptr;
		inode_unlock(p2->d_inode);
	}
	mutex_lock(&c1->d_sb->s_vfs_rename_mutex);
	if (likely(c1->d_parent != p2))
		return lock_two_directories(c1->d_parent, p2);
	// c1 moved into p2 meanwhile; its parent is stable once p2 is locked.
	inode_lock_nested(p2->d_inode, I_MUTEX_PARENT);
	mutex_unlock(&c1->d_sb->s_vfs_rename_mutex);
	return nullptr;
}

void unlock_rename(struct dentry *p1, struct dentry *p2)
{
	inode_unlock(p1->d_inode);
	if (p1 != p2) {
		inode_unlock(p2->d_inode);
		mutex_unlock(&p1->d_inode->i_sb->s_vfs_rename_mutex);
	}
}

struct dentry *lookup_one_qstr_excl(const struct qstr *name, struct dentry *base, unsigned int flags)
{
	struct dentry *dentry = lookup_dcache(name, base, flags);
	struct inode *dir = base->d_inode;
	struct dentry *old;

	if (dentry)
		return dentry;
	if (unlikely(dir->i_flags & IF_DEAD))
		return (struct dentry *)ERR_PTR(-ENOENT);
	dentry = d_alloc(base, name);
	if (unlikely(!dentry))
		return (struct dentry *)ERR_PTR(-ENOMEM);
	old = dir->i_op->lookup(dir, dentry, flags);
	if (unlikely(old)) {
		dput(dentry);
		dentry = old;
	}
	return dentry;
}

// Resolves all but the last component of name into *parent (referenced);
// *last points into name's characters, which the caller keeps alive.
static int filename_parentat(int dfd, struct filename *name, unsigned int flags, struct path *parent,
			     struct qstr *last, int *type, const struct path *root = nullptr)
{
	int retval;

	if (IS_ERR(name))
		return (int)PTR_ERR(name);
	flags |= PWF_RCU;
	for (;;) {
		struct nameidata nd = {};

		nd.flags = flags | PWF_PARENT;
		retval = path_init(&nd, dfd, name->name, root);
		if (!retval)
			retval = walk_name(&nd, name->name, 0, true);
		if (!retval)
			retval = complete_walk(&nd);
		if (!retval && nd.last_type == LAST_NORM && (nd.path.dentry->d_flags & DF_HASH_OP))
			retval = nd.path.dentry->d_op->d_hash(nd.path.dentry, &nd.last);
		if (!retval) {
			*parent = nd.path;
			*last = nd.last;
			*type = nd.last_type;
			nd.path.mnt = nullptr;
			nd.path.dentry = nullptr;
		}
		terminate_walk(&nd);
		if (!retry_walk(retval, &flags))
			break;
	}
	return retval;
}

// A trailing slash follows the last component in the name's characters.
static inline bool last_has_slash(const struct qstr *last)
{
	return last->name[last->len] != 0;
}

static struct dentry *filename_create(int dfd, struct filename *name, struct path *path, unsigned int lookup_flags)
{
	struct dentry *dentry = (struct dentry *)ERR_PTR(-EEXIST);
	bool want_dir = lookup_flags & PWF_DIRECTORY;
	unsigned int reval_flag = lookup_flags & PWF_REVAL;
	unsigned int create_flags = PWF_CREATE | PWF_EXCL;
	struct qstr last;
	int type, err2, error;

	error = filename_parentat(dfd, name, reval_flag, path, &last, &type);
	if (error)
		return (struct dentry *)ERR_PTR(error);
	if (unlikely(type != LAST_NORM))
		goto out;
	// A read-only mount is reported only after the name is known to be
	// free: creating an existing name answers -EEXIST even there.
	err2 = mnt_want_write(path->mnt);
	if (unlikely(!want_dir && last_has_slash(&last)))
		create_flags = 0;
	inode_lock_nested(path->dentry->d_inode, I_MUTEX_PARENT);
	dentry = lookup_one_qstr_excl(&last, path->dentry, reval_flag | create_flags);
	if (IS_ERR(dentry))
		goto unlock;
	error = -EEXIST;
	if (d_is_positive(dentry))
		goto fail;
	// A trailing slash asks for a directory, which this creation is not.
	if (unlikely(!create_flags)) {
		error = -ENOENT;
		goto fail;
	}
	if (unlikely(err2)) {
		error = err2;
		goto fail;
	}
	return dentry;
fail:
	dput(dentry);
	dentry = (struct dentry *)ERR_PTR(error);
unlock:
	inode_unlock(path->dentry->d_inode);
	if (!err2)
		mnt_drop_write(path->mnt);
out:
	path_put(path);
	return dentry;
}

struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path, unsigned int lookup_flags)
{
	struct filename *filename = getname_kernel(pathname);
	struct dentry *res = filename_create(dfd, filename, path, lookup_flags);

	putname(filename);
	return res;
}

struct dentry *user_path_create(int dfd, const char __user *pathname, struct path *path,
				unsigned int lookup_flags)
{
	struct filename *filename = getname(pathname);
	struct dentry *res = filename_create(dfd, filename, path, lookup_flags);

	putname(filename);
	return res;
}

void done_path_create(struct path *path, struct dentry *dentry)
{
	dput(dentry);
	inode_unlock(path->dentry->d_inode);
	mnt_drop_write(path->mnt);
	path_put(path);
}

struct dentry *kern_path_locked(const char *name, struct path *path)
{
	struct filename *filename = getname_kernel(name);
	struct dentry *d;
	struct qstr last;
	int type, error;

	error = filename_parentat(AT_FDCWD, filename, 0, path, &last, &type);
	if (error) {
		putname(filename);
		return (struct dentry *)ERR_PTR(error);
	}
	if (unlikely(type != LAST_NORM)) {
		path_put(path);
		putname(filename);
		return (struct dentry *)ERR_PTR(-EINVAL);
	}
	inode_lock_nested(path->dentry->d_inode, I_MUTEX_PARENT);
	d = lookup_one_qstr_excl(&last, path->dentry, 0);
	if (IS_ERR(d)) {
		inode_unlock(path->dentry->d_inode);
		path_put(path);
	}
	putname(filename);
	return d;
}

static int may_mknod(umode_t mode)
{
	switch (mode & S_IFMT) {
	case S_IFREG:
	case S_IFCHR:
	case S_IFBLK:
	case S_IFIFO:
	case S_IFSOCK:
	case 0:
		return 0;
	case S_IFDIR:
		return -EPERM;
	default:
		return -EINVAL;
	}
}

// The inverse of the 32-bit device encoding of user space: major in bits
// 8..19, minor in bits 0..7 and 20..31.
static dev_t decode_user_dev(unsigned int dev)
{
	return MKDEV((dev & 0xfff00) >> 8, (dev & 0xff) | ((dev >> 12) & 0xfff00));
}

static umode_t umask_stripped(const struct inode *dir, umode_t mode)
{
	if (!(dir->i_sb->s_flags & SBF_POSIX_ACL))
		mode &= (umode_t)~current_umask();
	return mode;
}

int do_mknodat(int dfd, struct filename *name, umode_t mode, unsigned int dev)
{
	struct dentry *dentry;
	struct path path;
	unsigned int lookup_flags = 0;
	int error = may_mknod(mode);

	if (error)
		goto out;
retry:
	dentry = filename_create(dfd, name, &path, lookup_flags);
	error = (int)PTR_ERR(dentry);
	if (IS_ERR(dentry))
		goto out;
	error = security_path_mknod(&path, dentry, umask_stripped(path.dentry->d_inode, mode), dev);
	if (error)
		goto out2;
	switch (mode & S_IFMT) {
	case 0:
	case S_IFREG:
		error = vfs_create(nullptr, path.dentry->d_inode, dentry, mode, true);
		if (!error)
			ima_post_path_mknod(dentry);
		break;
	case S_IFCHR:
	case S_IFBLK:
		error = vfs_mknod(path.dentry->d_inode, dentry, mode, decode_user_dev(dev));
		break;
	case S_IFIFO:
	case S_IFSOCK:
		error = vfs_mknod(path.dentry->d_inode, dentry, mode, 0);
		break;
	}
out2:
	done_path_create(&path, dentry);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= PWF_REVAL;
		goto retry;
	}
out:
	putname(name);
	return error;
}

int do_mkdirat(int dfd, struct filename *name, umode_t mode)
{
	struct dentry *dentry;
	struct path path;
	unsigned int lookup_flags = PWF_DIRECTORY;
	int error;

retry:
	dentry = filename_create(dfd, name, &path, lookup_flags);
	error = (int)PTR_ERR(dentry);
	if (IS_ERR(dentry))
		goto out;
	error = security_path_mkdir(&path, dentry, umask_stripped(path.dentry->d_inode, mode));
	if (!error)
		error = vfs_mkdir(path.dentry->d_inode, dentry, mode);
	done_path_create(&path, dentry);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= PWF_REVAL;
		goto retry;
	}
out:
	putname(name);
	return error;
}

int do_rmdir(int dfd, struct filename *name)
{
	struct dentry *dentry;
	struct path path;
	struct qstr last;
	unsigned int lookup_flags = 0;
	int type, error;

retry:
	error = filename_parentat(dfd, name, lookup_flags, &path, &last, &type);
	if (error)
		goto exit1;
	switch (type) {
	case LAST_DOTDOT:
		error = -ENOTEMPTY;
		goto exit2;
	case LAST_DOT:
		error = -EINVAL;
		goto exit2;
	case LAST_ROOT:
		error = -EBUSY;
		goto exit2;
	}
	error = mnt_want_write(path.mnt);
	if (error)
		goto exit2;
	inode_lock_nested(path.dentry->d_inode, I_MUTEX_PARENT);
	dentry = lookup_one_qstr_excl(&last, path.dentry, lookup_flags);
	error = (int)PTR_ERR(dentry);
	if (IS_ERR(dentry))
		goto exit3;
	if (d_is_negative(dentry)) {
		error = -ENOENT;
		goto exit4;
	}
	error = security_path_rmdir(&path, dentry);
	if (error)
		goto exit4;
	error = vfs_rmdir(path.dentry->d_inode, dentry);
exit4:
	dput(dentry);
exit3:
	inode_unlock(path.dentry->d_inode);
	mnt_drop_write(path.mnt);
exit2:
	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= PWF_REVAL;
		goto retry;
	}
exit1:
	putname(name);
	return error;
}

int do_unlinkat(int dfd, struct filename *name)
{
	struct dentry *dentry;
	struct path path;
	struct qstr last;
	struct inode *inode = nullptr;
	struct inode *delegated_inode = nullptr;
	unsigned int lookup_flags = 0;
	int type, error;

retry:
	error = filename_parentat(dfd, name, lookup_flags, &path, &last, &type);
	if (error)
		goto exit1;
	error = -EISDIR;
	if (type != LAST_NORM)
		goto exit2;
	error = mnt_want_write(path.mnt);
	if (error)
		goto exit2;
retry_deleg:
	inode_lock_nested(path.dentry->d_inode, I_MUTEX_PARENT);
	dentry = lookup_one_qstr_excl(&last, path.dentry, lookup_flags);
	error = (int)PTR_ERR(dentry);
	if (!IS_ERR(dentry)) {
		if (last_has_slash(&last) || d_is_negative(dentry)) {
			if (d_is_negative(dentry))
				error = -ENOENT;
			else if (d_is_dir(dentry))
				error = -EISDIR;
			else
				error = -ENOTDIR;
		} else {
			inode = dentry->d_inode;
			ihold(inode);
			error = security_path_unlink(&path, dentry);
			if (!error)
				error = vfs_unlink(path.dentry->d_inode, dentry, &delegated_inode);
		}
		dput(dentry);
	}
	inode_unlock(path.dentry->d_inode);
	// The last reference of an unlinked file goes outside the directory
	// lock: its release may write the file back.
	if (inode)
		iput(inode);
	inode = nullptr;
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	mnt_drop_write(path.mnt);
exit2:
	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= PWF_REVAL;
		goto retry;
	}
exit1:
	putname(name);
	return error;
}

int do_symlinkat(struct filename *from, int newdfd, struct filename *to)
{
	struct dentry *dentry;
	struct path path;
	unsigned int lookup_flags = 0;
	int error;

	if (IS_ERR(from)) {
		error = (int)PTR_ERR(from);
		goto out_putnames;
	}
retry:
	dentry = filename_create(newdfd, to, &path, lookup_flags);
	error = (int)PTR_ERR(dentry);
	if (IS_ERR(dentry))
		goto out_putnames;
	error = security_path_symlink(&path, dentry, from->name);
	if (!error)
		error = vfs_symlink(path.dentry->d_inode, dentry, from->name);
	done_path_create(&path, dentry);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= PWF_REVAL;
		goto retry;
	}
out_putnames:
	putname(to);
	putname(from);
	return error;
}

// Whether the caller may add a name for link's inode: with the
// "protected_hardlinks" rule, only for a file it could read and write
// that carries no set-ID power, unless it owns the file or has CAP_FOWNER.
static int may_linkat(const struct path *link)
{
	struct inode *inode = link->dentry->d_inode;

	if (!inode_ids_mapped(inode))
		return -EOVERFLOW;
	if (!sysctl_protected_hardlinks)
		return 0;
	if (S_ISREG(inode->i_mode) && !(inode->i_mode & S_ISUID) &&
	    (inode->i_mode & (S_ISGID | S_IXGRP)) != (S_ISGID | S_IXGRP) &&
	    !inode_permission(nullptr, inode, MAY_READ | MAY_WRITE))
		return 0;
	if (inode_owner_or_capable(nullptr, inode))
		return 0;
	return -EPERM;
}

int do_linkat(int olddfd, struct filename *old, int newdfd, struct filename *new_name, int flags)
{
	struct dentry *new_dentry;
	struct path old_path, new_path;
	struct inode *delegated_inode = nullptr;
	unsigned int how = 0;
	int error;

	if ((flags & ~(AT_SYMLINK_FOLLOW | AT_ALLOW_EMPTY)) != 0) {
		error = -EINVAL;
		goto out_putnames;
	}
	// Linking an open file by its descriptor would let anyone holding it
	// give it a name again.
	if (flags & AT_ALLOW_EMPTY && !capable(CAP_DAC_READ_SEARCH)) {
		error = -ENOENT;
		goto out_putnames;
	}
	if (flags & AT_SYMLINK_FOLLOW)
		how |= PWF_FOLLOW;
retry:
	error = filename_lookup(olddfd, old, how, &old_path, nullptr);
	if (error)
		goto out_putnames;
	new_dentry = filename_create(newdfd, new_name, &new_path, how & PWF_REVAL);
	error = (int)PTR_ERR(new_dentry);
	if (IS_ERR(new_dentry))
		goto out_putpath;
	error = -EXDEV;
	if (old_path.mnt != new_path.mnt)
		goto out_dput;
	error = may_linkat(&old_path);
	if (unlikely(error))
		goto out_dput;
	error = security_path_link(old_path.dentry, &new_path, new_dentry);
	if (error)
		goto out_dput;
	error = vfs_link(old_path.dentry, new_path.dentry->d_inode, new_dentry, &delegated_inode);
out_dput:
	done_path_create(&new_path, new_dentry);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error) {
			path_put(&old_path);
			goto retry;
		}
	}
	if (retry_estale(error, how)) {
		path_put(&old_path);
		how |= PWF_REVAL;
		goto retry;
	}
out_putpath:
	path_put(&old_path);
out_putnames:
	putname(old);
	putname(new_name);
	return error;
}

int do_renameat2(int olddfd, struct filename *from, int newdfd, struct filename *to, unsigned int flags)
{
	struct renamedata rd;
	struct dentry *old_dentry, *new_dentry;
	struct dentry *trap;
	struct path old_path, new_path;
	struct qstr old_last, new_last;
	int old_type, new_type;
	struct inode *delegated_inode = nullptr;
	unsigned int lookup_flags = 0, target_flags = PWF_RENAME_TARGET;
	bool should_retry = false;
	int error = -EINVAL;

	if (flags & ~(RNF_NO_REPLACE | RNF_EXCHANGE | RNF_WHITEOUT))
		goto put_names;
	if ((flags & (RNF_NO_REPLACE | RNF_WHITEOUT)) && (flags & RNF_EXCHANGE))
		goto put_names;
	if (flags & RNF_EXCHANGE)
		target_flags = 0;
retry:
	error = filename_parentat(olddfd, from, lookup_flags, &old_path, &old_last, &old_type);
	if (error)
		goto put_names;
	error = filename_parentat(newdfd, to, lookup_flags, &new_path, &new_last, &new_type);
	if (error)
		goto exit1;
	error = -EXDEV;
	if (old_path.mnt != new_path.mnt)
		goto exit2;
	error = -EBUSY;
	if (old_type != LAST_NORM)
		goto exit2;
	if (flags & RNF_NO_REPLACE)
		error = -EEXIST;
	if (new_type != LAST_NORM)
		goto exit2;
	error = mnt_want_write(old_path.mnt);
	if (error)
		goto exit2;
retry_deleg:
	trap = lock_rename(new_path.dentry, old_path.dentry);
	old_dentry = lookup_one_qstr_excl(&old_last, old_path.dentry, lookup_flags);
	error = (int)PTR_ERR(old_dentry);
	if (IS_ERR(old_dentry))
		goto exit3;
	error = -ENOENT;
	if (d_is_negative(old_dentry))
		goto exit4;
	new_dentry = lookup_one_qstr_excl(&new_last, new_path.dentry, lookup_flags | target_flags);
	error = (int)PTR_ERR(new_dentry);
	if (IS_ERR(new_dentry))
		goto exit4;
	error = -EEXIST;
	if ((flags & RNF_NO_REPLACE) && d_is_positive(new_dentry))
		goto exit5;
	if (flags & RNF_EXCHANGE) {
		error = -ENOENT;
		if (d_is_negative(new_dentry))
			goto exit5;
		if (!d_is_dir(new_dentry)) {
			error = -ENOTDIR;
			if (last_has_slash(&new_last))
				goto exit5;
		}
	}
	if (!d_is_dir(old_dentry)) {
		error = -ENOTDIR;
		if (last_has_slash(&old_last))
			goto exit5;
		if (!(flags & RNF_EXCHANGE) && last_has_slash(&new_last))
			goto exit5;
	}
	// The source may not contain the target's directory, nor the target
	// the source's.
	error = -EINVAL;
	if (old_dentry == trap)
		goto exit5;
	if (!(flags & RNF_EXCHANGE))
		error = -ENOTEMPTY;
	if (new_dentry == trap)
		goto exit5;
	error = security_path_rename(&old_path, old_dentry, &new_path, new_dentry, flags);
	if (error)
		goto exit5;
	rd.old_dir = old_path.dentry->d_inode;
	rd.old_dentry = old_dentry;
	rd.old_mnt_userns = nullptr;
	rd.new_dir = new_path.dentry->d_inode;
	rd.new_dentry = new_dentry;
	rd.new_mnt_userns = nullptr;
	rd.delegated_inode = &delegated_inode;
	rd.flags = flags;
	error = vfs_rename(&rd);
exit5:
	dput(new_dentry);
exit4:
	dput(old_dentry);
exit3:
	unlock_rename(new_path.dentry, old_path.dentry);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	mnt_drop_write(old_path.mnt);
exit2:
	if (retry_estale(error, lookup_flags))
		should_retry = true;
	path_put(&new_path);
exit1:
	path_put(&old_path);
	if (should_retry) {
		should_retry = false;
		lookup_flags |= PWF_REVAL;
		goto retry;
	}
put_names:
	putname(from);
	putname(to);
	return error;
}

int sysctl_protected_symlinks;
int sysctl_protected_hardlinks;
int sysctl_protected_fifos;
int sysctl_protected_regular;

static struct ctl_table namei_sysctls[] = {
	{.procname = "protected_symlinks", .data = &sysctl_protected_symlinks, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_ONE},
	{.procname = "protected_hardlinks", .data = &sysctl_protected_hardlinks, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_ONE},
	{.procname = "protected_fifos", .data = &sysctl_protected_fifos, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_TWO},
	{.procname = "protected_regular", .data = &sysctl_protected_regular, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO, .extra2 = SYSCTL_TWO},
	{},
};

static int __init init_fs_namei_sysctls(void)
{
	register_sysctl("fs", namei_sysctls);
	return 0;
}
fs_initcall(init_fs_namei_sysctls);

// ---- system calls of the name operations ----

#define ARG32(r) ((r) & 0xffffffffUL)
#define UPTR(r) ((const char __user *)(r))
#define UPTR32(r) ((const char __user *)ARG32(r))

static long sys_unlinkat_body(int dfd, const char __user *pathname, int flag)
{
	if ((flag & ~AT_REMOVEDIR) != 0)
		return -EINVAL;
	if (flag & AT_REMOVEDIR)
		return do_rmdir(dfd, getname(pathname));
	return do_unlinkat(dfd, getname(pathname));
}

extern "C" long __x64_sys_mknodat(const struct pt_regs *regs)
{
	return do_mknodat((int)regs->di, getname(UPTR(regs->si)), (umode_t)regs->dx, (unsigned)regs->r10);
}
extern "C" long __ia32_sys_mknodat(const struct pt_regs *regs)
{
	return do_mknodat((int)regs->bx, getname(UPTR32(regs->cx)), (umode_t)regs->dx, (unsigned)regs->si);
}
extern "C" long __x64_sys_mknod(const struct pt_regs *regs)
{
	return do_mknodat(AT_FDCWD, getname(UPTR(regs->di)), (umode_t)regs->si, (unsigned)regs->dx);
}
extern "C" long __ia32_sys_mknod(const struct pt_regs *regs)
{
	return do_mknodat(AT_FDCWD, getname(UPTR32(regs->bx)), (umode_t)regs->cx, (unsigned)regs->dx);
}
extern "C" long __x64_sys_mkdirat(const struct pt_regs *regs)
{
	return do_mkdirat((int)regs->di, getname(UPTR(regs->si)), (umode_t)regs->dx);
}
extern "C" long __ia32_sys_mkdirat(const struct pt_regs *regs)
{
	return do_mkdirat((int)regs->bx, getname(UPTR32(regs->cx)), (umode_t)regs->dx);
}
extern "C" long __x64_sys_mkdir(const struct pt_regs *regs)
{
	return do_mkdirat(AT_FDCWD, getname(UPTR(regs->di)), (umode_t)regs->si);
}
extern "C" long __ia32_sys_mkdir(const struct pt_regs *regs)
{
	return do_mkdirat(AT_FDCWD, getname(UPTR32(regs->bx)), (umode_t)regs->cx);
}
extern "C" long __x64_sys_rmdir(const struct pt_regs *regs)
{
	return do_rmdir(AT_FDCWD, getname(UPTR(regs->di)));
}
extern "C" long __ia32_sys_rmdir(const struct pt_regs *regs)
{
	return do_rmdir(AT_FDCWD, getname(UPTR32(regs->bx)));
}
extern "C" long __x64_sys_unlinkat(const struct pt_regs *regs)
{
	return sys_unlinkat_body((int)regs->di, UPTR(regs->si), (int)regs->dx);
}
extern "C" long __ia32_sys_unlinkat(const struct pt_regs *regs)
{
	return sys_unlinkat_body((int)regs->bx, UPTR32(regs->cx), (int)regs->dx);
}
extern "C" long __x64_sys_unlink(const struct pt_regs *regs)
{
	return do_unlinkat(AT_FDCWD, getname(UPTR(regs->di)));
}
extern "C" long __ia32_sys_unlink(const struct pt_regs *regs)
{
	return do_unlinkat(AT_FDCWD, getname(UPTR32(regs->bx)));
}
extern "C" long __x64_sys_symlinkat(const struct pt_regs *regs)
{
	return do_symlinkat(getname(UPTR(regs->di)), (int)regs->si, getname(UPTR(regs->dx)));
}
extern "C" long __ia32_sys_symlinkat(const struct pt_regs *regs)
{
	return do_symlinkat(getname(UPTR32(regs->bx)), (int)regs->cx, getname(UPTR32(regs->dx)));
}
extern "C" long __x64_sys_symlink(const struct pt_regs *regs)
{
	return do_symlinkat(getname(UPTR(regs->di)), AT_FDCWD, getname(UPTR(regs->si)));
}
extern "C" long __ia32_sys_symlink(const struct pt_regs *regs)
{
	return do_symlinkat(getname(UPTR32(regs->bx)), AT_FDCWD, getname(UPTR32(regs->cx)));
}
extern "C" long __x64_sys_linkat(const struct pt_regs *regs)
{
	int flags = (int)regs->r8;
	return do_linkat((int)regs->di, getname_uflags(UPTR(regs->si), flags), (int)regs->dx,
			 getname(UPTR(regs->r10)), flags);
}
extern "C" long __ia32_sys_linkat(const struct pt_regs *regs)
{
	int flags = (int)regs->di;
	return do_linkat((int)regs->bx, getname_uflags(UPTR32(regs->cx), flags), (int)regs->dx,
			 getname(UPTR32(regs->si)), flags);
}
extern "C" long __x64_sys_link(const struct pt_regs *regs)
{
	return do_linkat(AT_FDCWD, getname(UPTR(regs->di)), AT_FDCWD, getname(UPTR(regs->si)), 0);
}
extern "C" long __ia32_sys_link(const struct pt_regs *regs)
{
	return do_linkat(AT_FDCWD, getname(UPTR32(regs->bx)), AT_FDCWD, getname(UPTR32(regs->cx)), 0);
}
extern "C" long __x64_sys_renameat2(const struct pt_regs *regs)
{
	return do_renameat2((int)regs->di, getname(UPTR(regs->si)), (int)regs->dx, getname(UPTR(regs->r10)),
			    (unsigned)regs->r8);
}
extern "C" long __ia32_sys_renameat2(const struct pt_regs *regs)
{
	return do_renameat2((int)regs->bx, getname(UPTR32(regs->cx)), (int)regs->dx, getname(UPTR32(regs->si)),
			    (unsigned)regs->di);
}
extern "C" long __x64_sys_renameat(const struct pt_regs *regs)
{
	return do_renameat2((int)regs->di, getname(UPTR(regs->si)), (int)regs->dx, getname(UPTR(regs->r10)), 0);
}
extern "C" long __ia32_sys_renameat(const struct pt_regs *regs)
{
	return do_renameat2((int)regs->bx, getname(UPTR32(regs->cx)), (int)regs->dx, getname(UPTR32(regs->si)), 0);
}
extern "C" long __x64_sys_rename(const struct pt_regs *regs)
{
	return do_renameat2(AT_FDCWD, getname(UPTR(regs->di)), AT_FDCWD, getname(UPTR(regs->si)), 0);
}
extern "C" long __ia32_sys_rename(const struct pt_regs *regs)
{
	return do_renameat2(AT_FDCWD, getname(UPTR32(regs->bx)), AT_FDCWD, getname(UPTR32(regs->cx)), 0);
}
