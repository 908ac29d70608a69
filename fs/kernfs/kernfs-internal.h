// Shared inside kernfs: the attribute record, the superblock record and
// the helpers the node tree, the open files and the VFS glue call on each
// other.
#pragma once

#include <orvek/fs.h>
#include <orvek/kernfs.h>
#include <orvek/spinlock.h>
#include <orvek/time64.h>

struct inode;
struct kmem_cache;

// A node is born with this in active; activation adds INT_MAX (making it
// 0) and deactivation adds it again, so a deactivated node that nothing
// runs in holds exactly this value.
#define KN_DEACTIVATED_BIAS (-2147483647) // 0x80000001

// Settable attributes of a node, made only once something is set.
struct kernfs_iattrs {
	kuid_t ia_uid;
	kgid_t ia_gid;
	struct timespec64 ia_atime;
	struct timespec64 ia_mtime;
	struct timespec64 ia_ctime;
	atomic_t nr_user_xattrs;
	atomic_t user_xattr_size;
};

struct kernfs_super_info {
	struct super_block *sb;
	struct kernfs_root *root;
	const void *ns;
	struct list_head node; // root's kernfs_rwsem
};

extern const struct super_operations kernfs_sops;
extern const struct inode_operations kernfs_iops;
extern const struct inode_operations kernfs_dir_iops;
extern const struct inode_operations kernfs_symlink_iops;
extern const struct file_operations kernfs_dir_fops;
extern const struct file_operations kernfs_file_fops;
extern const struct dentry_operations kernfs_dops;

static inline struct kernfs_super_info *kernfs_info(struct super_block *sb)
{
	return static_cast<struct kernfs_super_info *>(sb->s_fs_info);
}

static inline bool kernfs_active(const struct kernfs_node *kn)
{
	return atomic_read(&kn->active) >= 0;
}

// The root a node belongs to; a directory records it, other nodes ask
// their parent.
static inline struct kernfs_root *kernfs_root(const struct kernfs_node *kn)
{
	if (kn->parent)
		kn = kn->parent;
	return kn->dir.root;
}

static inline struct rw_semaphore *kernfs_rwsem_of(const struct kernfs_node *kn)
{
	return &kernfs_root(kn)->kernfs_rwsem;
}

extern struct kmem_cache *kernfs_node_cache;
extern struct kmem_cache *kernfs_iattrs_cache;

__BEGIN_DECLS
// dir.cpp
int kernfs_name_compare(unsigned int hash, const char *name, const void *ns, const struct kernfs_node *kn);
struct kernfs_node *kernfs_find_ns(struct kernfs_node *parent, const char *name, const void *ns);
int kernfs_path_from_node_locked(struct kernfs_node *kn_to, struct kernfs_node *kn_from, char *buf,
				 size_t buflen);
extern spinlock_t kernfs_rename_lock;

// file.cpp
bool kernfs_should_drain_open_files(struct kernfs_node *kn);
void kernfs_drain_open_files(struct kernfs_node *kn);
void kernfs_open_file_locks_init(void);

// inode.cpp
int __kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr);
struct kernfs_iattrs *kernfs_iattrs_noalloc(struct kernfs_node *kn);
void kernfs_free_iattrs(struct kernfs_iattrs *attrs);
struct inode *kernfs_get_inode(struct super_block *sb, struct kernfs_node *kn);
void kernfs_evict_inode(struct inode *inode);
int kernfs_iop_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *iattr);
int kernfs_iop_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 request_mask,
		       unsigned int query_flags);
int kernfs_iop_permission(struct mnt_idmap *idmap, struct inode *inode, int mask);

// symlink.cpp
int kernfs_get_target_path(struct kernfs_node *parent, struct kernfs_node *target, char *path);

// The security module's labelling of a new node from its parent.
int security_kernfs_init_security(struct kernfs_node *kn_dir, struct kernfs_node *kn);
__END_DECLS
