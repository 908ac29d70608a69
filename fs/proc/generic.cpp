// The /proc entry registry: directories, files and links that kernel code
// creates by name, kept in one tree per directory in a fixed name order.
//
// Locking: proc_subdir_lock (reader-writer spin lock, process context)
// guards every subdir tree, every parent link and every directory's
// nlink. It is never held across a hook, an emit into a listing buffer,
// inode creation or run-down: those steps first take an entry reference.
#include "internal.h"
#include "../internal.h"

#include <orvek/bug.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/idr.h>
#include <orvek/init.h>
#include <orvek/mm.h>
#include <orvek/libfs.h>
#include <orvek/namei.h>
#include <orvek/printk.h>
#include <orvek/seq_file.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>

extern "C" {

DEFINE_RWLOCK(proc_subdir_lock);

static struct kmem_cache *proc_dir_entry_cache;

// Dynamic inode numbers: registry entries and namespaces made at run
// time; the initial namespaces sit just below this range.
#define PROC_DYNAMIC_FIRST 0xF0000000U
static DEFINE_IDA(proc_inum_ida);

void __init proc_init_kmemcache(void)
{
	proc_dir_entry_cache = kmem_cache_create_usercopy(
		"proc_dir_entry", SIZEOF_PDE, 0, SLAB_PANIC, offsetof(struct proc_dir_entry, inline_name),
		SIZEOF_PDE_INLINE_NAME, nullptr);
}

int proc_alloc_inum(unsigned int *inum)
{
	int i = ida_alloc_max(&proc_inum_ida, 0xffffffffU - PROC_DYNAMIC_FIRST, GFP_KERNEL);
	if (i < 0)
		return i;
	*inum = PROC_DYNAMIC_FIRST + (unsigned int)i;
	return 0;
}

void proc_free_inum(unsigned int inum)
{
	ida_free(&proc_inum_ida, inum - PROC_DYNAMIC_FIRST);
}

static struct proc_dir_entry *pde_subdir_first(struct proc_dir_entry *dir)
{
	struct rb_node *n = rb_first(&dir->subdir);
	return n ? rb_entry(n, struct proc_dir_entry, subdir_node) : nullptr;
}

static struct proc_dir_entry *pde_subdir_next(struct proc_dir_entry *dir)
{
	struct rb_node *n = rb_next(&dir->subdir_node);
	return n ? rb_entry(n, struct proc_dir_entry, subdir_node) : nullptr;
}

static struct proc_dir_entry *pde_subdir_find(struct proc_dir_entry *dir, const char *name, unsigned int len)
{
	struct rb_node *node = dir->subdir.rb_node;

	while (node) {
		struct proc_dir_entry *de = rb_entry(node, struct proc_dir_entry, subdir_node);
		int result = proc_match_order(len, name, de->namelen, de->name);

		if (result < 0)
			node = node->rb_left;
		else if (result > 0)
			node = node->rb_right;
		else
			return de;
	}
	return nullptr;
}

static bool pde_subdir_insert(struct proc_dir_entry *dir, struct proc_dir_entry *de)
{
	struct rb_root *root = &dir->subdir;
	struct rb_node **n = &root->rb_node, *parent = nullptr;

	while (*n) {
		struct proc_dir_entry *other = rb_entry(*n, struct proc_dir_entry, subdir_node);
		int result = proc_match_order(de->namelen, de->name, other->namelen, other->name);

		parent = *n;
		if (result < 0)
			n = &(*n)->rb_left;
		else if (result > 0)
			n = &(*n)->rb_right;
		else
			return false;
	}
	rb_link_node(&de->subdir_node, parent, n);
	rb_insert_color(&de->subdir_node, root);
	return true;
}

static void pde_erase(struct proc_dir_entry *pde, struct proc_dir_entry *parent)
{
	rb_erase(&pde->subdir_node, &parent->subdir);
	RB_CLEAR_NODE(&pde->subdir_node);
}

// Caller holds proc_subdir_lock (read for creators, write for removers).
static int __xlate_proc_name(const char *name, struct proc_dir_entry **ret, const char **residual)
{
	const char *cp = name, *next;
	struct proc_dir_entry *de = *ret ? *ret : &proc_root;

	while ((next = strchr(cp, '/')) != nullptr) {
		de = pde_subdir_find(de, cp, (unsigned int)(next - cp));
		if (!de) {
			WARN(1, "name '%s'\n", name);
			return -ENOENT;
		}
		cp = next + 1;
	}
	*residual = cp;
	*ret = de;
	return 0;
}

static int xlate_proc_name(const char *name, struct proc_dir_entry **ret, const char **residual)
{
	int rv;

	read_lock(&proc_subdir_lock);
	rv = __xlate_proc_name(name, ret, residual);
	read_unlock(&proc_subdir_lock);
	return rv;
}

void pde_free(struct proc_dir_entry *pde)
{
	if (S_ISLNK(pde->mode))
		kfree(pde->data);
	if (pde->name != pde->inline_name)
		kfree(pde->name);
	kmem_cache_free(proc_dir_entry_cache, pde);
}

void pde_put(struct proc_dir_entry *pde)
{
	if (refcount_dec_and_test(&pde->refcnt)) {
		proc_free_inum(pde->low_ino);
		pde_free(pde);
	}
}

extern const struct dentry_operations proc_misc_dentry_ops;
extern const struct dentry_operations proc_net_dentry_ops;

static struct proc_dir_entry *__proc_create(struct proc_dir_entry **parent, const char *name, umode_t mode,
					    unsigned int nlink)
{
	struct proc_dir_entry *ent = nullptr;
	const char *fn;
	size_t len;

	if (xlate_proc_name(name, parent, &fn) != 0)
		return nullptr;
	len = strlen(fn);
	if (WARN(len == 0 || len > 255, "name len %u\n", (unsigned int)len))
		return nullptr;
	if (WARN(len == 1 && fn[0] == '.', "name '.'\n"))
		return nullptr;
	if (WARN(len == 2 && fn[0] == '.' && fn[1] == '.', "name '..'\n"))
		return nullptr;
	if (*parent == &proc_root && name_to_int(fn, (unsigned int)len) != ~0U) {
		WARN(1, "create '/proc/%s' by hand\n", fn);
		return nullptr;
	}
	if (S_ISDIR((*parent)->mode) && !(*parent)->proc_iops) {
		WARN(1, "attempt to add to permanently empty directory");
		return nullptr;
	}

	ent = (struct proc_dir_entry *)kmem_cache_alloc(proc_dir_entry_cache, GFP_KERNEL | __GFP_ZERO);
	if (!ent)
		return nullptr;
	if (len + 1 <= SIZEOF_PDE_INLINE_NAME) {
		ent->name = ent->inline_name;
	} else {
		ent->name = (char *)kmalloc(len + 1, GFP_KERNEL);
		if (!ent->name) {
			pde_free(ent);
			return nullptr;
		}
	}
	memcpy(ent->name, fn, len + 1);
	ent->namelen = (u8)len;
	ent->mode = mode;
	ent->nlink = nlink;
	ent->subdir = RB_ROOT;
	refcount_set(&ent->refcnt, 1);
	spin_lock_init(&ent->pde_unload_lock);
	INIT_LIST_HEAD(&ent->pde_openers);
	RB_CLEAR_NODE(&ent->subdir_node);
	ent->uid = (*parent)->uid;
	ent->gid = (*parent)->gid;
	ent->proc_dops = &proc_misc_dentry_ops;
	// Everything below a forced-lookup directory is looked up afresh too.
	if ((*parent)->proc_dops == &proc_net_dentry_ops)
		ent->proc_dops = &proc_net_dentry_ops;
	return ent;
}

static void pde_set_flags(struct proc_dir_entry *pde)
{
	const struct proc_ops *ops = pde->proc_ops;

	if (!ops)
		return;
	if (ops->proc_flags & PROC_ENTRY_PERMANENT)
		pde->flags |= PROC_ENTRY_PERMANENT;
	if (ops->proc_read_iter)
		pde->flags |= PROC_ENTRY_proc_read_iter;
	if (ops->proc_compat_ioctl)
		pde->flags |= PROC_ENTRY_proc_compat_ioctl;
	if (ops->proc_lseek)
		pde->flags |= PROC_ENTRY_proc_lseek;
}

// /proc lists its registry children at positions 2 to 255: the 254th
// child takes the last of them, and any further child could not be
// listed without colliding with "self".
#define PROC_ROOT_LISTED_CHILDREN 254

static unsigned int pde_count_children(struct proc_dir_entry *dir)
{
	unsigned int n = 0;

	for (struct rb_node *node = rb_first(&dir->subdir); node; node = rb_next(node))
		n++;
	return n;
}

struct proc_dir_entry *proc_register(struct proc_dir_entry *dir, struct proc_dir_entry *dp)
{
	unsigned int children = 0;

	if (proc_alloc_inum(&dp->low_ino))
		goto out_free_entry;
	if (!S_ISDIR(dp->mode))
		pde_set_flags(dp);

	write_lock(&proc_subdir_lock);
	dp->parent = dir;
	if (!pde_subdir_insert(dir, dp)) {
		write_unlock(&proc_subdir_lock);
		WARN(1, "proc_dir_entry '%s/%s' already registered\n", dir->name, dp->name);
		goto out_free_inum;
	}
	if (S_ISDIR(dp->mode))
		dir->nlink++;
	if (dir == &proc_root)
		children = pde_count_children(dir);
	write_unlock(&proc_subdir_lock);
	if (children >= PROC_ROOT_LISTED_CHILDREN)
		pr_warn("proc: /proc has %u entries; only %u of them can be listed\n", children,
			PROC_ROOT_LISTED_CHILDREN);
	return dp;

out_free_inum:
	proc_free_inum(dp->low_ino);
out_free_entry:
	pde_free(dp);
	return nullptr;
}

extern const struct inode_operations proc_file_inode_operations;
extern const struct inode_operations proc_dir_inode_operations;
extern const struct file_operations proc_dir_operations;
extern const struct proc_ops proc_seq_ops;
extern const struct proc_ops proc_single_ops;

struct proc_dir_entry *proc_create_reg(const char *name, umode_t mode, struct proc_dir_entry **parent, void *data)
{
	struct proc_dir_entry *p;

	if ((mode & S_IFMT) == 0)
		mode |= S_IFREG;
	if ((mode & 07777) == 0)
		mode |= 0444;
	if (WARN_ON_ONCE(!S_ISREG(mode)))
		return nullptr;
	p = __proc_create(parent, name, mode, 1);
	if (p) {
		p->proc_iops = &proc_file_inode_operations;
		p->data = data;
	}
	return p;
}

struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					const struct proc_ops *proc_ops, void *data)
{
	struct proc_dir_entry *p = proc_create_reg(name, mode, &parent, data);

	if (!p)
		return nullptr;
	p->proc_ops = proc_ops;
	return proc_register(parent, p);
}

struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
				   const struct proc_ops *proc_ops)
{
	return proc_create_data(name, mode, parent, proc_ops, nullptr);
}

struct proc_dir_entry *proc_create_seq_private(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       const struct seq_operations *ops, unsigned int state_size,
					       void *data)
{
	struct proc_dir_entry *p = proc_create_reg(name, mode, &parent, data);

	if (!p)
		return nullptr;
	p->proc_ops = &proc_seq_ops;
	p->seq_ops = ops;
	p->state_size = state_size;
	return proc_register(parent, p);
}

struct proc_dir_entry *proc_create_single_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       int (*show)(struct seq_file *, void *), void *data)
{
	struct proc_dir_entry *p = proc_create_reg(name, mode, &parent, data);

	if (!p)
		return nullptr;
	p->proc_ops = &proc_single_ops;
	p->single_show = show;
	return proc_register(parent, p);
}

struct proc_dir_entry *_proc_mkdir(const char *name, umode_t mode, struct proc_dir_entry *parent, void *data,
				   bool force_lookup)
{
	struct proc_dir_entry *ent;

	if (mode == 0)
		mode = 0555;
	ent = __proc_create(&parent, name, S_IFDIR | mode, 2);
	if (!ent)
		return nullptr;
	ent->data = data;
	ent->proc_dir_ops = &proc_dir_operations;
	ent->proc_iops = &proc_dir_inode_operations;
	if (force_lookup)
		ent->proc_dops = &proc_net_dentry_ops;
	return proc_register(parent, ent);
}

struct proc_dir_entry *proc_mkdir_data(const char *name, umode_t mode, struct proc_dir_entry *parent, void *data)
{
	return _proc_mkdir(name, mode, parent, data, false);
}

struct proc_dir_entry *proc_mkdir_mode(const char *name, umode_t mode, struct proc_dir_entry *parent)
{
	return _proc_mkdir(name, mode, parent, nullptr, false);
}

struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent)
{
	return _proc_mkdir(name, 0, parent, nullptr, false);
}

struct proc_dir_entry *proc_create_mount_point(const char *name)
{
	struct proc_dir_entry *ent, *parent = nullptr;

	ent = __proc_create(&parent, name, S_IFDIR | 0555, 2);
	if (!ent)
		return nullptr;
	// No inode or directory operations: permanently empty.
	return proc_register(parent, ent);
}

struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent, const char *dest)
{
	struct proc_dir_entry *ent;

	ent = __proc_create(&parent, name, S_IFLNK | 0777, 1);
	if (!ent)
		return nullptr;
	ent->size = (loff_t)strlen(dest);
	ent->data = kmalloc((size_t)ent->size + 1, GFP_KERNEL);
	if (!ent->data) {
		pde_free(ent);
		return nullptr;
	}
	memcpy(ent->data, dest, (size_t)ent->size + 1);
	ent->proc_iops = &proc_link_inode_operations;
	return proc_register(parent, ent);
}

void proc_set_size(struct proc_dir_entry *de, loff_t size)
{
	de->size = size;
}

void proc_set_user(struct proc_dir_entry *de, kuid_t uid, kgid_t gid)
{
	de->uid = uid;
	de->gid = gid;
}

void *proc_get_parent_data(const struct inode *inode)
{
	struct proc_dir_entry *de = PDE(inode);
	return de->parent->data;
}

void *pde_data(const struct inode *inode)
{
	return inode->i_private;
}

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	struct proc_dir_entry *de = nullptr;
	const char *fn = name;

	write_lock(&proc_subdir_lock);
	if (__xlate_proc_name(name, &parent, &fn) != 0) {
		write_unlock(&proc_subdir_lock);
		return;
	}
	de = pde_subdir_find(parent, fn, (unsigned int)strlen(fn));
	if (de) {
		if (unlikely(pde_is_permanent(de))) {
			WARN(1, "removing permanent /proc entry '%s'", de->name);
			de = nullptr;
		} else {
			pde_erase(de, parent);
			if (S_ISDIR(de->mode))
				parent->nlink--;
		}
	}
	write_unlock(&proc_subdir_lock);
	if (!de) {
		WARN(1, "name '%s'\n", name);
		return;
	}

	proc_entry_rundown(de);

	if (pde_subdir_first(de))
		WARN(1, "%s: removing non-empty directory '%s/%s', leaking at least '%s'\n", "remove_proc_entry",
		     de->parent->name, de->name, pde_subdir_first(de)->name);
	pde_put(de);
}

// Whether any entry of the subtree under root is permanent; the first
// one found is returned with its directory. Caller holds the write lock.
static struct proc_dir_entry *pde_subtree_permanent(struct proc_dir_entry *root, struct proc_dir_entry **dir)
{
	for (struct proc_dir_entry *de = pde_subdir_first(root); de; de = pde_subdir_next(de)) {
		struct proc_dir_entry *found;

		if (pde_is_permanent(de)) {
			*dir = root;
			return de;
		}
		found = pde_subtree_permanent(de, dir);
		if (found)
			return found;
	}
	return nullptr;
}

int remove_proc_subtree(const char *name, struct proc_dir_entry *parent)
{
	struct proc_dir_entry *root = nullptr, *de, *next, *perm, *perm_dir = nullptr;
	const char *fn = name;

	write_lock(&proc_subdir_lock);
	if (__xlate_proc_name(name, &parent, &fn) != 0) {
		write_unlock(&proc_subdir_lock);
		return -ENOENT;
	}
	root = pde_subdir_find(parent, fn, (unsigned int)strlen(fn));
	if (!root) {
		write_unlock(&proc_subdir_lock);
		return -ENOENT;
	}
	if (unlikely(pde_is_permanent(root))) {
		write_unlock(&proc_subdir_lock);
		WARN(1, "removing permanent /proc entry '%s/%s'", root->parent->name, root->name);
		return -EINVAL;
	}
	// A permanent entry anywhere below refuses the whole removal before
	// anything is detached: detaching part of the subtree would leave
	// entries that nobody can reach or remove any more.
	perm = pde_subtree_permanent(root, &perm_dir);
	if (unlikely(perm)) {
		write_unlock(&proc_subdir_lock);
		WARN(1, "removing permanent /proc entry '%s/%s'", perm_dir->name, perm->name);
		return -EINVAL;
	}
	pde_erase(root, parent);
	if (S_ISDIR(root->mode))
		parent->nlink--;

	de = root;
	while (1) {
		next = pde_subdir_first(de);
		if (next) {
			pde_erase(next, de);
			if (S_ISDIR(next->mode))
				de->nlink--;
			de = next;
			continue;
		}
		next = de->parent;
		write_unlock(&proc_subdir_lock);
		proc_entry_rundown(de);
		if (de == root)
			break;
		pde_put(de);
		write_lock(&proc_subdir_lock);
		de = next;
	}
	pde_put(root);
	return 0;
}

void proc_remove(struct proc_dir_entry *de)
{
	if (de)
		remove_proc_subtree(de->name, de->parent);
}

struct dentry *proc_lookup_de(struct inode *dir, struct dentry *dentry, struct proc_dir_entry *de)
{
	struct inode *inode;

	read_lock(&proc_subdir_lock);
	de = pde_subdir_find(de, (const char *)dentry->d_name.name, dentry->d_name.len);
	if (de) {
		pde_get(de);
		read_unlock(&proc_subdir_lock);
		inode = proc_get_inode(dir->i_sb, de);
		if (!inode)
			return (struct dentry *)ERR_PTR(-ENOMEM);
		d_set_d_op(dentry, de->proc_dops);
		return proc_splice_alias(inode, dentry);
	}
	read_unlock(&proc_subdir_lock);
	return (struct dentry *)ERR_PTR(-ENOENT);
}

struct dentry *proc_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	(void)flags;
	if (proc_sb_info(dir->i_sb)->pidonly == PROC_PIDONLY_ON)
		return (struct dentry *)ERR_PTR(-ENOENT);
	return proc_lookup_de(dir, dentry, PDE(dir));
}

bool proc_dir_emit_dots(struct file *file, struct dir_context *ctx)
{
	if (ctx->pos == 0) {
		if (!dir_emit(ctx, ".", 1, file->f_inode->i_ino, S_IFDIR >> 12))
			return false;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		struct dentry *parent = file->f_path.dentry->d_parent;
		if (!dir_emit(ctx, "..", 2, parent->d_inode->i_ino, S_IFDIR >> 12))
			return false;
		ctx->pos = 2;
	}
	return true;
}

int proc_readdir_de(struct file *file, struct dir_context *ctx, struct proc_dir_entry *de)
{
	int i;

	if (!proc_dir_emit_dots(file, ctx))
		return 0;

	i = (int)(ctx->pos - 2);
	read_lock(&proc_subdir_lock);
	de = pde_subdir_first(de);
	for (;;) {
		if (!de) {
			read_unlock(&proc_subdir_lock);
			return 0;
		}
		if (!i)
			break;
		de = pde_subdir_next(de);
		i--;
	}

	do {
		struct proc_dir_entry *next;

		pde_get(de);
		read_unlock(&proc_subdir_lock);
		if (!dir_emit(ctx, de->name, de->namelen, de->low_ino, de->mode >> 12)) {
			pde_put(de);
			return 0;
		}
		ctx->pos++;
		read_lock(&proc_subdir_lock);
		next = pde_subdir_next(de);
		pde_put(de);
		de = next;
	} while (de);
	read_unlock(&proc_subdir_lock);
	return 1;
}

int proc_readdir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file->f_inode;

	if (proc_sb_info(inode->i_sb)->pidonly == PROC_PIDONLY_ON)
		return 1;
	return proc_readdir_de(file, ctx, PDE(inode));
}

int proc_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 request_mask,
		 unsigned int query_flags)
{
	struct inode *inode = path->dentry->d_inode;
	struct proc_dir_entry *de = PDE(inode);

	(void)idmap, (void)request_mask, (void)query_flags;
	if (de) {
		unsigned int nlink = READ_ONCE(de->nlink);
		if (nlink > 0)
			set_nlink(inode, nlink);
	}
	generic_fillattr(nullptr, inode, stat);
	return 0;
}

int proc_notify_change(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *iattr)
{
	struct inode *inode = dentry->d_inode;
	struct proc_dir_entry *de = PDE(inode);

	// Proc inodes are never written back: the change lives in the inode
	// and, through the entry, in the inodes made later.
	setattr_copy(idmap, inode, iattr);
	proc_set_user(de, inode->i_uid, inode->i_gid);
	de->mode = inode->i_mode;
	return 0;
}

ssize_t proc_simple_write(struct file *f, const char __user *ubuf, size_t size, loff_t *pos)
{
	struct inode *inode = f->f_inode;
	char *buf;
	int ret;

	(void)pos;
	if (!PDE(inode)->write)
		return -EACCES;
	if (size == 0 || size > PAGE_SIZE - 1)
		return -EINVAL;
	buf = (char *)kmalloc(size + 1, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	if (copy_from_user(buf, ubuf, size)) {
		kfree(buf);
		return -EFAULT;
	}
	buf[size] = '\0';
	ret = PDE(inode)->write(f, buf, size);
	kfree(buf);
	return ret == 0 ? (ssize_t)size : ret;
}

static int proc_misc_d_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & PWF_RCU)
		return -ECHILD;
	if (atomic_read(&PDE(dentry->d_inode)->in_use) < 0)
		return 0;
	return 1;
}

static int proc_misc_d_delete(const struct dentry *dentry)
{
	return atomic_read(&PDE(dentry->d_inode)->in_use) < 0;
}

const struct dentry_operations proc_misc_dentry_ops = {
	.d_revalidate = proc_misc_d_revalidate,
	.d_delete = proc_misc_d_delete,
};

static int proc_net_d_revalidate(struct dentry *dentry, unsigned int flags)
{
	(void)dentry, (void)flags;
	return 0;
}

const struct dentry_operations proc_net_dentry_ops = {
	.d_revalidate = proc_net_d_revalidate,
	.d_delete = always_delete_dentry,
};

const struct inode_operations proc_file_inode_operations = {
	.setattr = proc_notify_change,
};

const struct inode_operations proc_dir_inode_operations = {
	.lookup = proc_lookup,
	.setattr = proc_notify_change,
	.getattr = proc_getattr,
};

const struct file_operations proc_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_readdir,
};

static int proc_seq_open(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *de = PDE(inode);

	if (de->state_size)
		return seq_open_private(file, de->seq_ops, (int)de->state_size);
	return seq_open(file, de->seq_ops);
}

static int proc_seq_release(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *de = PDE(inode);

	if (de->state_size)
		return seq_release_private(inode, file);
	return seq_release(inode, file);
}

// Sequence files read through seq_read: the sequence-file layer here
// offers the plain read form only.
const struct proc_ops proc_seq_ops = {
	.proc_open = proc_seq_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = proc_seq_release,
};

static int proc_single_open(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *de = PDE(inode);

	return single_open(file, de->single_show, de->data);
}

const struct proc_ops proc_single_ops = {
	.proc_open = proc_single_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

} // extern "C"
