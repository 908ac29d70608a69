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
#include <orvek/sched.h>
#include <uapi/orvek/fcntl.h>

#include <orvek/mount.h>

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
	names_cachep = kmem_cache_create("names_cache", PATH_MAX, 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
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

// ---- the reference walk ----

struct nameidata {
	struct path path;	// where the walk is; referenced
	struct qstr last;	// last component
	struct path root;	// referenced when PWF_ROOT_SET
	unsigned int flags;
	int total_link_count;
	int last_type;
	int dfd;
	bool root_set;
	bool trailing_slash;
};

enum { LAST_NORM, LAST_ROOT, LAST_DOT, LAST_DOTDOT };

static int may_lookup(struct nameidata *nd)
{
	return inode_permission(nullptr, nd->path.dentry->d_inode, MAY_EXEC);
}

static void set_root(struct nameidata *nd)
{
	if (!nd->root_set) {
		get_fs_root(current->fs, &nd->root);
		nd->root_set = true;
	}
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
	set_root(nd);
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
	return follow_mounts(&nd->path, nd->flags);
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

// Asks the directory under its lock; dir is unlocked on return.
static struct dentry *lookup_slow(const struct qstr *name, struct dentry *dir, unsigned int flags)
{
	struct inode *inode = dir->d_inode;
	struct dentry *dentry, *old;

	inode_lock(inode);
	dentry = lookup_dcache(name, dir, flags);
	if (dentry) {
		inode_unlock(inode);
		return dentry;
	}
	if (unlikely(inode->i_flags & IF_DEAD)) {
		inode_unlock(inode);
		return (struct dentry *)ERR_PTR(-ENOENT);
	}
	dentry = d_alloc(dir, name);
	if (unlikely(!dentry)) {
		inode_unlock(inode);
		return (struct dentry *)ERR_PTR(-ENOMEM);
	}
	old = inode->i_op->lookup(inode, dentry, flags);
	if (unlikely(old)) {
		dput(dentry);
		dentry = old;
	} else if (d_unhashed(dentry) && !IS_ERR(dentry)) {
		// A lookup that left the entry unhashed made it negative.
		d_rehash(dentry);
	}
	inode_unlock(inode);
	return dentry;
}

static int walk_name(struct nameidata *nd, const char *name, int depth, bool parent_only = false);

// Follows the symlink at link (referenced, consumed) from the walk's
// current directory.
static int follow_link(struct nameidata *nd, struct path *link, int depth)
{
	struct inode *inode = link->dentry->d_inode;
	struct delayed_call done = {nullptr, nullptr};
	const char *body;
	int err;

	if (unlikely(nd->flags & PWF_NO_SYMLINKS)) {
		path_put(link);
		return -ELOOP;
	}
	if (unlikely(++nd->total_link_count > MAXSYMLINKS)) {
		path_put(link);
		return -ELOOP;
	}
	body = inode->i_link;
	if (!body) {
		body = inode->i_op->get_link(link->dentry, inode, &done);
		if (IS_ERR(body)) {
			path_put(link);
			return (int)PTR_ERR(body);
		}
	}
	err = walk_name(nd, body, depth + 1);
	do_delayed_call(&done);
	path_put(link);
	return err;
}

// Steps from nd->path into the component `this`; the result replaces
// nd->path. Symlinks are followed when follow is set.
static int step_into(struct nameidata *nd, struct dentry *dentry, bool follow, int depth)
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
	if (follow && d_is_symlink(next.dentry))
		return follow_link(nd, &next, depth);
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

// Walks name from nd->path; the last component is walked too, following
// a final symlink only with PWF_FOLLOW (or inside a link body).
static int walk_name(struct nameidata *nd, const char *name, int depth, bool parent_only)
{
	int err;

	nd->last_type = LAST_ROOT;

	if (depth > MAXSYMLINKS)
		return -ELOOP;
	if (*name == '/') {
		if (nd->flags & PWF_BENEATH)
			return -EXDEV;
		set_root(nd);
		if (!have_start(&nd->root))
			return -ENOENT;
		path_put(&nd->path);
		nd->path = nd->root;
		path_get(&nd->path);
		while (*name == '/')
			name++;
		err = follow_mounts(&nd->path, nd->flags);
		if (err)
			return err;
	}
	while (*name) {
		u64 hash_len;
		bool last;

		if (!d_can_lookup(nd->path.dentry))
			return -ENOTDIR;
		err = may_lookup(nd);
		if (err)
			return err;
		hash_len = hash_name(nd->path.dentry, name);
		nd->last.hash_len = hash_len;
		nd->last.name = (const unsigned char *)name;
		if (hashlen_len(hash_len) > NAME_MAX)
			return -ENAMETOOLONG;
		name += hashlen_len(hash_len);
		while (*name == '/')
			name++;
		last = !*name;
		if (last && parent_only) {
			// The last component stays for the caller (create or open).
			nd->last_type = LAST_NORM;
			if (nd->last.name[0] == '.' && hashlen_len(hash_len) == 1)
				nd->last_type = LAST_DOT;
			else if (nd->last.name[0] == '.' && nd->last.name[1] == '.' && hashlen_len(hash_len) == 2)
				nd->last_type = LAST_DOTDOT;
			nd->trailing_slash = name[-1] == '/';
			return 0;
		}
		if (nd->last.name[0] == '.' && hashlen_len(hash_len) == 1)
			continue;
		if (nd->last.name[0] == '.' && nd->last.name[1] == '.' && hashlen_len(hash_len) == 2) {
			err = follow_dotdot(nd);
			if (err)
				return err;
			continue;
		}
		struct dentry *dentry = nullptr;
		err = lookup_component(nd, &dentry);
		if (err)
			return err;
		err = step_into(nd, dentry, !last || depth > 0 || (nd->flags & PWF_FOLLOW), depth);
		if (err)
			return err;
	}
	return 0;
}

static int path_init(struct nameidata *nd, int dfd, const char *s, const struct path *root)
{
	if (root) {
		nd->root = *root;
		path_get(&nd->root);
		nd->root_set = true;
	}
	if (*s == '/') {
		set_root(nd);
		if (!have_start(&nd->root))
			return -ENOENT;
		nd->path = nd->root;
		path_get(&nd->path);
		return 0;
	}
	if (root) {
		nd->path = *root;
		path_get(&nd->path);
		return 0;
	}
	if (dfd == AT_FDCWD) {
		struct path pwd;
		get_fs_pwd(current->fs, &pwd);
		if (!have_start(&pwd))
			return -ENOENT;
		nd->path = pwd;
		return 0;
	}
	struct fd f = fdget_raw((unsigned)dfd);
	if (!f.file)
		return -EBADF;
	if (*s && !d_can_lookup(f.file->f_path.dentry)) {
		fdput(f);
		return -ENOTDIR;
	}
	nd->path = f.file->f_path;
	path_get(&nd->path);
	fdput(f);
	return 0;
}

static int filename_lookup(int dfd, struct filename *name, unsigned flags, struct path *path, const struct path *root)
{
	int retval;

	if (IS_ERR(name))
		return (int)PTR_ERR(name);
	for (;;) {
		struct nameidata nd = {};

		nd.flags = flags;
		retval = path_init(&nd, dfd, name->name, root);
		if (!retval) {
			retval = walk_name(&nd, name->name, 0);
			if (!retval && (flags & PWF_DIRECTORY) && !d_can_lookup(nd.path.dentry))
				retval = -ENOTDIR;
			if (!retval) {
				*path = nd.path;
				nd.path.mnt = nullptr;
				nd.path.dentry = nullptr;
			}
		}
		if (nd.path.dentry)
			path_put(&nd.path);
		if (nd.root_set)
			path_put(&nd.root);
		// A file system that found its cache stale gets one more try
		// with everything revalidated.
		if (retval != -ESTALE || (flags & PWF_REVAL))
			break;
		flags |= PWF_REVAL;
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

// The capability counts only while the inode's owner and group have a
// mapping in the caller's namespace; all inodes are in the initial one
// until id-mapped mounts exist.
static bool capable_wrt_inode_uidgid(const struct inode *inode, int cap)
{
	return uid_valid(inode->i_uid) && gid_valid(inode->i_gid) && capable(cap);
}

static int acl_permission_check(struct inode *inode, int mask)
{
	unsigned int mode = inode->i_mode;

	if (likely(uid_eq(current_fsuid(), inode->i_uid))) {
		mask &= 7;
		mode >>= 6;
		return (mask & ~mode) ? -EACCES : 0;
	}
	// POSIX ACLs join here once they are kept.
	mask &= 7;
	if (mask & (mode ^ (mode >> 3))) {
		if (in_group_p(inode->i_gid))
			mode >>= 3;
	}
	return (mask & ~mode) ? -EACCES : 0;
}

int generic_permission(struct mnt_idmap *idmap, struct inode *inode, int mask)
{
	int ret;

	(void)idmap;
	ret = acl_permission_check(inode, mask);
	if (ret != -EACCES)
		return ret;
	if (S_ISDIR(inode->i_mode)) {
		if (!(mask & MAY_WRITE))
			if (capable_wrt_inode_uidgid(inode, CAP_DAC_READ_SEARCH))
				return 0;
		if (capable_wrt_inode_uidgid(inode, CAP_DAC_OVERRIDE))
			return 0;
		return -EACCES;
	}
	mask &= MAY_READ | MAY_WRITE | MAY_EXEC;
	if (mask == MAY_READ)
		if (capable_wrt_inode_uidgid(inode, CAP_DAC_READ_SEARCH))
			return 0;
	// Exec needs at least one exec bit, whatever the capabilities.
	if (!(mask & MAY_EXEC) || (inode->i_mode & 0111))
		if (capable_wrt_inode_uidgid(inode, CAP_DAC_OVERRIDE))
			return 0;
	return -EACCES;
}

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

static int may_create(struct inode *dir, struct dentry *child)
{
	if (child->d_inode)
		return -EEXIST;
	if (dir->i_flags & IF_DEAD)
		return -ENOENT;
	return inode_permission(nullptr, dir, MAY_WRITE | MAY_EXEC);
}

int vfs_create(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, bool want_excl)
{
	int error = may_create(dir, dentry);

	if (error)
		return error;
	if (!dir->i_op->create)
		return -EACCES;
	mode &= 07777;
	mode |= S_IFREG;
	return dir->i_op->create(idmap, dir, dentry, mode, want_excl);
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

static struct file *path_openat(struct nameidata *nd, const struct open_flags *op, int dfd,
				struct filename *pathname, const struct path *root)
{
	struct file *file;
	int error;
	bool created = false;

	file = alloc_empty_file(op->open_flag, current_cred());
	if (IS_ERR(file))
		return file;
	error = path_init(nd, dfd, pathname->name, root);
	if (!error)
		error = walk_name(nd, pathname->name, 0, true);
	if (!error) {
		struct dentry *dentry = open_last_lookups(nd, file, op, &created);
		if (IS_ERR(dentry)) {
			error = (int)PTR_ERR(dentry);
		} else if (dentry) {
			// Steps in; a final symlink is followed unless O_NOFOLLOW.
			bool follow = (nd->flags & PWF_FOLLOW) && !created;
			if (d_is_symlink(dentry) && !follow) {
				dput(dentry);
				error = -ELOOP;
			} else {
				error = step_into(nd, dentry, follow, 0);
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
	if (nd->path.dentry)
		path_put(&nd->path);
	if (nd->root_set)
		path_put(&nd->root);
	if (likely(!error))
		return file;
	fput(file);
	return (struct file *)ERR_PTR(error);
}

struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op, const struct path *root)
{
	struct file *filp;
	unsigned flags = (unsigned)op->lookup_flags;

	for (;;) {
		struct nameidata nd = {};
		nd.flags = flags;
		filp = path_openat(&nd, op, dfd, pathname, root);
		if (filp != ERR_PTR(-ESTALE) || (flags & PWF_REVAL))
			break;
		flags |= PWF_REVAL;
	}
	return filp;
}

int path_permission(const struct path *path, int mask)
{
	return inode_permission(nullptr, path->dentry->d_inode, mask);
}
