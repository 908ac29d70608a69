// The simple file-system library: ready-made directory, name and
// superblock operations for file systems whose whole state lives in the
// dentry and inode caches, pseudo file systems and pinned internal mounts.
//
// Locking: a directory's children list and every cursor on it change under
// the directory's d_lock; a child's presence is confirmed under its own
// d_lock before a reference is taken. Name operations run under the inode
// locks their callers hold. pin_fs_lock guards every pinned-mount pointer
// and its count.
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/delayed_call.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fs_super.h>
#include <orvek/libfs.h>
#include <orvek/mount.h>
#include <orvek/pagemap.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/statfs.h>
#include <orvek/string.h>
#include <orvek/user_namespace.h>
#include <orvek/writeback.h>
#include <uapi/orvek/limits.h>

#include "internal.h"

static inline bool dir_emit(struct dir_context *ctx, const char *name, int namelen, u64 ino, unsigned type)
{
	return ctx->actor(ctx, name, namelen, ctx->pos, ino, type);
}

// Emits "." and ".." for positions 0 and 1; false when the consumer is full.
static bool dir_emit_dots(struct file *file, struct dir_context *ctx)
{
	struct dentry *dentry = file->f_path.dentry;

	if (ctx->pos == 0) {
		if (!dir_emit(ctx, ".", 1, dentry->d_inode->i_ino, fs_umode_to_dtype(S_IFDIR)))
			return false;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		u64 ino;

		spin_lock(&dentry->d_lock);
		ino = dentry->d_parent->d_inode->i_ino;
		spin_unlock(&dentry->d_lock);
		if (!dir_emit(ctx, "..", 2, ino, fs_umode_to_dtype(S_IFDIR)))
			return false;
		ctx->pos = 2;
	}
	return true;
}

// A child counts for the directory code once it has an inode and a name
// in the hash.
static inline bool simple_positive(const struct dentry *dentry)
{
	return dentry->d_inode && !d_unhashed(dentry);
}

static void simple_inode_init_ts(struct inode *inode)
{
	struct timespec64 now = current_time(inode);

	inode->i_atime = now;
	inode->i_mtime = now;
	inode->i_ctime = now;
}

// A cursor marks an open directory's place among its parent's children;
// it is never hashed and never positive.
struct dentry *d_alloc_cursor(struct dentry *parent)
{
	struct dentry *dentry = d_alloc_anon(parent->d_sb);

	if (dentry) {
		dentry->d_flags |= DF_CURSOR;
		dentry->d_parent = dget(parent);
	}
	return dentry;
}

// ---- lookup and directory reading ----

int always_delete_dentry(const struct dentry *dentry)
{
	(void)dentry;
	return 1;
}

const struct dentry_operations simple_dentry_operations = {
	.d_delete = always_delete_dentry,
};

struct dentry *simple_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	(void)flags;
	if (dentry->d_name.len > NAME_MAX)
		return (struct dentry *)ERR_PTR(-ENAMETOOLONG);
	if (!dentry->d_sb->s_d_op)
		d_set_d_op(dentry, &simple_dentry_operations);
	(void)dir;
	d_add(dentry, nullptr);
	return nullptr;
}

int dcache_dir_open(struct inode *inode, struct file *file)
{
	(void)inode;
	file->private_data = d_alloc_cursor(file->f_path.dentry);
	return file->private_data ? 0 : -ENOMEM;
}

int dcache_dir_close(struct inode *inode, struct file *file)
{
	(void)inode;
	dput((struct dentry *)file->private_data);
	return 0;
}

// Returns, referenced, the count-th present child after list position p
// of the cursor's directory, or NULL; drops last. The directory lock may
// be dropped to reschedule: the cursor then keeps the place.
static struct dentry *scan_positives(struct dentry *cursor, struct list_head *p, loff_t count, struct dentry *last)
	__no_thread_safety_analysis
{
	struct dentry *dentry = cursor->d_parent, *found = nullptr;

	spin_lock(&dentry->d_lock);
	while ((p = p->next) != &dentry->d_subdirs) {
		struct dentry *d = list_entry(p, struct dentry, d_child);

		if (d->d_flags & DF_CURSOR)
			continue;
		if (simple_positive(d) && !--count) {
			spin_lock_nested(&d->d_lock, 1);
			if (simple_positive(d))
				found = __dget_dlock(d);
			spin_unlock(&d->d_lock);
			if (likely(found))
				break;
			count = 1;
		}
		if (need_resched()) {
			list_move(&cursor->d_child, p);
			p = &cursor->d_child;
			spin_unlock(&dentry->d_lock);
			cond_resched();
			spin_lock(&dentry->d_lock);
		}
	}
	spin_unlock(&dentry->d_lock);
	dput(last);
	return found;
}

// Position n >= 2 stands after the first n - 2 present children: the
// cursor goes right after the (n - 2)-th one, where reading resumes.
loff_t dcache_dir_lseek(struct file *file, loff_t offset, int whence)
{
	struct dentry *dentry = file->f_path.dentry;

	switch (whence) {
	case SEEK_CUR:
		offset += file->f_pos;
		[[fallthrough]];
	case SEEK_SET:
		if (offset >= 0)
			break;
		[[fallthrough]];
	default:
		return -EINVAL;
	}
	if (offset != file->f_pos) {
		struct dentry *cursor = (struct dentry *)file->private_data;
		struct dentry *to = nullptr;

		inode_lock_shared(dentry->d_inode);
		if (offset > 2)
			to = scan_positives(cursor, &dentry->d_subdirs, offset - 2, nullptr);
		spin_lock(&dentry->d_lock);
		if (to)
			list_move(&cursor->d_child, &to->d_child);
		else
			list_del_init(&cursor->d_child);
		spin_unlock(&dentry->d_lock);
		dput(to);
		file->f_pos = offset;
		inode_unlock_shared(dentry->d_inode);
	}
	return offset;
}

// The caller holds the directory's inode lock shared.
int dcache_readdir(struct file *file, struct dir_context *ctx)
{
	struct dentry *dentry = file->f_path.dentry;
	struct dentry *cursor = (struct dentry *)file->private_data;
	struct list_head *anchor = &dentry->d_subdirs;
	struct dentry *next = nullptr;
	struct list_head *p;

	if (!dir_emit_dots(file, ctx))
		return 0;
	if (ctx->pos == 2)
		p = anchor;
	else if (!list_empty(&cursor->d_child))
		p = &cursor->d_child;
	else
		return 0;

	while ((next = scan_positives(cursor, p, 1, next)) != nullptr) {
		if (!dir_emit(ctx, (const char *)next->d_name.name, (int)next->d_name.len, next->d_inode->i_ino,
			      fs_umode_to_dtype(next->d_inode->i_mode)))
			break;
		ctx->pos++;
		p = &next->d_child;
	}
	spin_lock(&dentry->d_lock);
	if (next)
		list_move_tail(&cursor->d_child, &next->d_child);
	else
		list_del_init(&cursor->d_child);
	spin_unlock(&dentry->d_lock);
	dput(next);
	return 0;
}

ssize_t generic_read_dir(struct file *filp, char __user *buf, size_t siz, loff_t *ppos)
{
	(void)filp, (void)buf, (void)siz, (void)ppos;
	return -EISDIR;
}

int noop_fsync(struct file *file, loff_t start, loff_t end, int datasync)
{
	(void)file, (void)start, (void)end, (void)datasync;
	return 0;
}

const struct file_operations simple_dir_operations = {
	.llseek = dcache_dir_lseek,
	.read = generic_read_dir,
	.iterate_shared = dcache_readdir,
	.open = dcache_dir_open,
	.release = dcache_dir_close,
	.fsync = noop_fsync,
};

const struct inode_operations simple_dir_inode_operations = {
	.lookup = simple_lookup,
};

// ---- links, removal and renames ----

int simple_empty(struct dentry *dentry) __no_thread_safety_analysis
{
	struct dentry *child;
	int ret = 0;

	spin_lock(&dentry->d_lock);
	list_for_each_entry(child, &dentry->d_subdirs, d_child) {
		spin_lock_nested(&child->d_lock, 1);
		if (simple_positive(child)) {
			spin_unlock(&child->d_lock);
			goto out;
		}
		spin_unlock(&child->d_lock);
	}
	ret = 1;
out:
	spin_unlock(&dentry->d_lock);
	return ret;
}

// The extra dentry reference pins the name: the dentry is the only record
// of the entry.
int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = old_dentry->d_inode;
	struct timespec64 now = current_time(inode);

	inode->i_ctime = now;
	dir->i_ctime = now;
	dir->i_mtime = now;
	inc_nlink(inode);
	ihold(inode);
	dget(dentry);
	d_instantiate(dentry, inode);
	return 0;
}

int simple_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;
	struct timespec64 now = current_time(dir);

	inode->i_ctime = now;
	dir->i_ctime = now;
	dir->i_mtime = now;
	drop_nlink(inode);
	dput(dentry);
	return 0;
}

int simple_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!simple_empty(dentry))
		return -ENOTEMPTY;
	drop_nlink(dentry->d_inode);
	simple_unlink(dir, dentry);
	drop_nlink(dir);
	return 0;
}

int simple_rename_exchange(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			   struct dentry *new_dentry)
{
	bool old_is_dir = d_is_dir(old_dentry);
	bool new_is_dir = d_is_dir(new_dentry);
	struct timespec64 now;

	if (old_dir != new_dir && old_is_dir != new_is_dir) {
		if (old_is_dir) {
			drop_nlink(old_dir);
			inc_nlink(new_dir);
		} else {
			drop_nlink(new_dir);
			inc_nlink(old_dir);
		}
	}
	now = current_time(old_dir);
	old_dir->i_ctime = old_dir->i_mtime = now;
	new_dir->i_ctime = new_dir->i_mtime = now;
	old_dentry->d_inode->i_ctime = now;
	new_dentry->d_inode->i_ctime = now;
	return 0;
}

#define RNF_NO_REPLACE 0x1U
#define RNF_EXCHANGE 0x2U

int simple_rename(struct mnt_idmap *idmap, struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
		  struct dentry *new_dentry, unsigned int flags)
{
	struct inode *inode = old_dentry->d_inode;
	bool they_are_dirs = d_is_dir(old_dentry);
	struct timespec64 now;

	(void)idmap;
	if (flags & ~(RNF_NO_REPLACE | RNF_EXCHANGE))
		return -EINVAL;
	if (flags & RNF_EXCHANGE)
		return simple_rename_exchange(old_dir, old_dentry, new_dir, new_dentry);
	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;

	if (new_dentry->d_inode) {
		simple_unlink(new_dir, new_dentry);
		if (they_are_dirs) {
			drop_nlink(new_dentry->d_inode);
			drop_nlink(old_dir);
		}
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	now = current_time(old_dir);
	old_dir->i_ctime = old_dir->i_mtime = now;
	new_dir->i_ctime = new_dir->i_mtime = now;
	inode->i_ctime = now;
	return 0;
}

int simple_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *iattr)
{
	struct inode *inode = dentry->d_inode;
	int error;

	error = setattr_prepare(idmap, dentry, iattr);
	if (error)
		return error;
	if (iattr->ia_valid & IA_SIZE)
		truncate_setsize(inode, iattr->ia_size);
	setattr_copy(idmap, inode, iattr);
	__mark_inode_dirty(inode, (int)(I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES));
	return 0;
}

int simple_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 request_mask,
		   unsigned int query_flags)
{
	struct inode *inode = path->dentry->d_inode;

	(void)idmap, (void)request_mask, (void)query_flags;
	generic_fillattr(&init_user_ns, inode, stat);
	stat->blocks = inode->i_mapping->nrpages << (PAGE_SHIFT - 9);
	return 0;
}

int simple_statfs(struct dentry *dentry, struct kstatfs *buf)
{
	buf->f_type = (long)dentry->d_sb->s_magic;
	buf->f_bsize = PAGE_SIZE;
	buf->f_namelen = NAME_MAX;
	return 0;
}

int simple_open(struct inode *inode, struct file *file)
{
	if (inode->i_private)
		file->private_data = inode->i_private;
	return 0;
}

const char *simple_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	(void)dentry, (void)done;
	return inode->i_link;
}

void kfree_link(void *p)
{
	kfree(p);
}

const struct inode_operations simple_symlink_inode_operations = {
	.get_link = simple_get_link,
};

const struct super_operations simple_super_operations = {
	.statfs = simple_statfs,
};

// ---- permanently empty directories ----

static struct dentry *empty_dir_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	(void)dir, (void)dentry, (void)flags;
	return (struct dentry *)ERR_PTR(-ENOENT);
}

static int empty_dir_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat,
			     u32 request_mask, unsigned int query_flags)
{
	(void)idmap, (void)request_mask, (void)query_flags;
	generic_fillattr(&init_user_ns, path->dentry->d_inode, stat);
	return 0;
}

static int empty_dir_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr)
{
	(void)idmap, (void)dentry, (void)attr;
	return -EPERM;
}

static ssize_t empty_dir_listxattr(struct dentry *dentry, char *list, size_t size)
{
	(void)dentry, (void)list, (void)size;
	return -EOPNOTSUPP;
}

// The generic seek over a size of 2 with its end at 2.
static loff_t empty_dir_llseek(struct file *file, loff_t offset, int whence)
{
	switch (whence) {
	case SEEK_SET:
		break;
	case SEEK_CUR:
		if (offset == 0)
			return file->f_pos;
		offset += file->f_pos;
		break;
	case SEEK_END:
		offset += 2;
		break;
	default:
		return -EINVAL;
	}
	if (offset < 0 || offset > 2)
		return -EINVAL;
	spin_lock(&file->f_lock);
	if (offset != file->f_pos) {
		file->f_pos = offset;
		file->f_version = 0;
	}
	spin_unlock(&file->f_lock);
	return offset;
}

static int empty_dir_readdir(struct file *file, struct dir_context *ctx)
{
	dir_emit_dots(file, ctx);
	return 0;
}

const struct inode_operations empty_dir_inode_operations = {
	.lookup = empty_dir_lookup,
	.permission = generic_permission,
	.setattr = empty_dir_setattr,
	.getattr = empty_dir_getattr,
	.listxattr = empty_dir_listxattr,
};

const struct file_operations empty_dir_operations = {
	.llseek = empty_dir_llseek,
	.read = generic_read_dir,
	.iterate_shared = empty_dir_readdir,
	.fsync = noop_fsync,
};

void make_empty_dir_inode(struct inode *inode)
{
	set_nlink(inode, 2);
	inode->i_mode = S_IFDIR | 0555;
	inode->i_uid = GLOBAL_ROOT_UID;
	inode->i_gid = GLOBAL_ROOT_GID;
	inode->i_rdev = 0;
	inode->i_size = 0;
	inode->i_blkbits = PAGE_SHIFT;
	inode->i_blocks = 0;
	inode->i_op = &empty_dir_inode_operations;
	inode->i_opflags &= (unsigned short)~IOPF_XATTR;
	inode->i_fop = &empty_dir_operations;
}

bool is_empty_dir_inode(struct inode *inode)
{
	return inode->i_fop == &empty_dir_operations && inode->i_op == &empty_dir_inode_operations;
}

// ---- recursive removal ----

// The next present child of parent after prev (from the head without
// one), referenced; drops prev.
static struct dentry *find_next_child(struct dentry *parent, struct dentry *prev) __no_thread_safety_analysis
{
	struct dentry *child = nullptr;
	struct list_head *p;

	spin_lock(&parent->d_lock);
	p = prev ? prev->d_child.next : parent->d_subdirs.next;
	for (; p != &parent->d_subdirs; p = p->next) {
		struct dentry *d = list_entry(p, struct dentry, d_child);

		if (simple_positive(d)) {
			spin_lock_nested(&d->d_lock, 1);
			if (simple_positive(d))
				child = __dget_dlock(d);
			spin_unlock(&d->d_lock);
			if (likely(child))
				break;
		}
	}
	spin_unlock(&parent->d_lock);
	dput(prev);
	return child;
}

// Removes dentry and everything below it, deepest first. Each directory
// is locked by itself, child before parent; callback sees every victim
// that was still present.
void simple_recursive_removal(struct dentry *dentry, void (*callback)(struct dentry *))
{
	struct dentry *this_ = dget(dentry);

	for (;;) {
		struct dentry *victim = nullptr, *child;
		struct inode *inode = this_->d_inode;

		inode_lock(inode);
		if (d_is_dir(this_))
			inode->i_flags |= IF_DEAD;
		while ((child = find_next_child(this_, victim)) == nullptr) {
			// Everything below this_ is gone: kill it and go up.
			inode->i_ctime = current_time(inode);
			clear_nlink(inode);
			inode_unlock(inode);
			victim = this_;
			this_ = this_->d_parent;
			inode = this_->d_inode;
			inode_lock(inode);
			if (simple_positive(victim)) {
				d_invalidate(victim);
				// fsnotify: the delete event of the victim.
				fsnotify_delete_dentry(inode, victim->d_inode, victim);
				if (callback)
					callback(victim);
				dput(victim); // the pinning reference
			}
			if (victim == dentry) {
				struct timespec64 now = current_time(inode);

				inode->i_ctime = now;
				inode->i_mtime = now;
				if (d_is_dir(dentry))
					drop_nlink(inode);
				inode_unlock(inode);
				dput(dentry);
				return;
			}
		}
		inode_unlock(inode);
		this_ = child;
	}
}

// ---- anonymous inodes ----

const struct address_space_operations anon_aops = {
	.dirty_folio = noop_dirty_folio,
};

// All three dirty bits keep the inode off every writeback list.
struct inode *alloc_anon_inode(struct super_block *s)
{
	struct inode *inode = new_inode_pseudo(s);

	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	inode->i_ino = get_next_ino();
	inode->i_mapping->a_ops = &anon_aops;
	inode->i_state = I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES;
	inode->i_mode = 0600;
	inode->i_uid = current_fsuid();
	inode->i_gid = current_fsgid();
	inode->i_flags |= IF_PRIVATE;
	simple_inode_init_ts(inode);
	return inode;
}

// ---- pseudo file systems and table-built superblocks ----

static int pseudo_fs_fill_super(struct super_block *s, struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = (struct pseudo_fs_context *)fc->fs_private;
	struct inode *root;

	s->s_maxbytes = 0x7fffffffffffffffLL;
	s->s_blocksize = PAGE_SIZE;
	s->s_blocksize_bits = PAGE_SHIFT;
	s->s_magic = ctx->magic;
	s->s_op = ctx->ops ? ctx->ops : &simple_super_operations;
	s->s_xattr = ctx->xattr;
	s->s_time_gran = 1;
	root = new_inode(s);
	if (!root)
		return -ENOMEM;
	root->i_ino = 1;
	root->i_mode = S_IFDIR | 0600;
	simple_inode_init_ts(root);
	s->s_root = d_make_root(root);
	if (!s->s_root)
		return -ENOMEM;
	s->s_d_op = ctx->dops;
	return 0;
}

static int pseudo_fs_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, pseudo_fs_fill_super);
}

static void pseudo_fs_free(struct fs_context *fc)
{
	kfree(fc->fs_private);
}

const struct fs_context_operations pseudo_fs_context_ops = {
	.free = pseudo_fs_free,
	.get_tree = pseudo_fs_get_tree,
};

// Pseudo file systems are never visible to users and belong to the
// initial user namespace.
struct pseudo_fs_context *init_pseudo(struct fs_context *fc, unsigned long magic)
{
	struct pseudo_fs_context *ctx;

	ctx = (struct pseudo_fs_context *)kzalloc(sizeof(*ctx), GFP_KERNEL);
	if (likely(ctx)) {
		ctx->magic = magic;
		fc->fs_private = ctx;
		fc->ops = &pseudo_fs_context_ops;
		fc->sb_flags |= SBF_NO_USER;
		fc->global = true;
	}
	return ctx;
}

int simple_fill_super(struct super_block *s, unsigned long magic, const struct tree_descr *files)
{
	struct inode *inode;
	struct dentry *root, *dentry;
	int i;

	s->s_blocksize = PAGE_SIZE;
	s->s_blocksize_bits = PAGE_SHIFT;
	s->s_magic = magic;
	s->s_op = &simple_super_operations;
	s->s_time_gran = 1;

	inode = new_inode(s);
	if (!inode)
		return -ENOMEM;
	inode->i_ino = 1;
	inode->i_mode = S_IFDIR | 0755;
	simple_inode_init_ts(inode);
	inode->i_op = &simple_dir_inode_operations;
	inode->i_fop = &simple_dir_operations;
	set_nlink(inode, 2);
	root = d_make_root(inode);
	if (!root)
		return -ENOMEM;
	for (i = 0; !files->name || files->name[0]; i++, files++) {
		if (!files->name)
			continue;
		// Inode number 1 is the root's.
		if (unlikely(i == 1))
			printk(KERN_WARNING "%s: %s passed in a files arraywith an index of 1!\n", __func__,
			       s->s_type->name);
		dentry = d_alloc_name(root, files->name);
		if (!dentry)
			goto out;
		inode = new_inode(s);
		if (!inode) {
			dput(dentry);
			goto out;
		}
		inode->i_mode = (umode_t)(S_IFREG | files->mode);
		simple_inode_init_ts(inode);
		inode->i_fop = files->ops;
		inode->i_ino = (unsigned long)i;
		d_add(dentry, inode);
	}
	s->s_root = root;
	return 0;
out:
	d_genocide(root);
	shrink_dcache_parent(root);
	dput(root);
	return -ENOMEM;
}

static DEFINE_SPINLOCK(pin_fs_lock);

// The internal mount is made outside pin_fs_lock; a racing caller that
// loses releases its own mount after the lock, so the stored mount keeps
// exactly one reference per pin.
int simple_pin_fs(struct file_system_type *type, struct vfsmount **mount, int *count)
{
	struct vfsmount *mnt = nullptr;

	spin_lock(&pin_fs_lock);
	if (unlikely(!*mount)) {
		spin_unlock(&pin_fs_lock);
		mnt = vfs_kern_mount(type, SBF_KERNEL_MOUNT, type->name, nullptr);
		if (IS_ERR(mnt))
			return (int)PTR_ERR(mnt);
		spin_lock(&pin_fs_lock);
		if (!*mount)
			*mount = mnt;
	}
	mntget(*mount);
	++*count;
	spin_unlock(&pin_fs_lock);
	mntput(mnt);
	return 0;
}

void simple_release_fs(struct vfsmount **mount, int *count)
{
	struct vfsmount *mnt;

	spin_lock(&pin_fs_lock);
	mnt = *mount;
	if (!--*count)
		*mount = nullptr;
	spin_unlock(&pin_fs_lock);
	mntput(mnt);
}
