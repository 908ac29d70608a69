// Kernfs: an in-memory tree of directories, files and links that kernel
// code builds and tears down at run time and user space mounts. The node
// tree is the only authority; dentries and inodes are made from it on
// demand and re-validated against it.
//
// Locking: each root's kernfs_rwsem guards its tree (links, flags, rev,
// subdirs); kernfs_rename_lock (interrupt-safe) guards every node's parent,
// name and ns; kernfs_idr_lock guards every root's id allocator. Active
// references are lock-free (see kernfs_get_active).
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/idr.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/rbtree.h>
#include <orvek/rwsem.h>
#include <orvek/types.h>
#include <orvek/uidgid.h>
#include <orvek/wait.h>

struct file;
struct dentry;
struct iattr;
struct seq_file;
struct super_block;
struct vm_area_struct;
struct vm_operations_struct;
struct poll_table_struct;
struct fs_context;
struct kernfs_open_node;
struct kernfs_iattrs;
struct kernfs_ops;
struct kernfs_root;
struct lock_class_key;

enum kernfs_node_type {
	KERNFS_DIR = 0x1,
	KERNFS_FILE = 0x2,
	KERNFS_LINK = 0x4,
};

#define KERNFS_TYPE_MASK 0x000f

enum kernfs_node_flag {
	KERNFS_ACTIVATED = 0x0010,
	KERNFS_NS = 0x0020,
	KERNFS_HAS_SEQ_SHOW = 0x0040,
	KERNFS_HAS_MMAP = 0x0080,
	KERNFS_LOCKDEP = 0x0100,
	KERNFS_HIDDEN = 0x0200,
	KERNFS_SUICIDAL = 0x0400,
	KERNFS_SUICIDED = 0x0800,
	KERNFS_EMPTY_DIR = 0x1000,
	KERNFS_HAS_RELEASE = 0x2000,
	KERNFS_REMOVING = 0x4000,
};

enum kernfs_root_flag {
	KERNFS_ROOT_CREATE_DEACTIVATED = 0x1,
	KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK = 0x2,
	KERNFS_ROOT_SUPPORT_EXPORTOP = 0x4,
	KERNFS_ROOT_SUPPORT_USER_XATTR = 0x8,
};

struct kernfs_elem_dir {
	unsigned long subdirs;
	struct rb_root children; // sibling order; root's kernfs_rwsem
	struct kernfs_root *root;
	unsigned long rev; // bumped by every link and unlink of a child
};

struct kernfs_elem_symlink {
	struct kernfs_node *target_kn; // referenced until the link is released
};

struct kernfs_elem_attr {
	const struct kernfs_ops *ops;
	struct kernfs_open_node *open; // RCU for readers, the node's open-file mutex for writers
	loff_t size;
	struct kernfs_node *notify_next; // kernfs_notify_lock
};

struct kernfs_node {
	atomic_t count;
	atomic_t active;
	struct kernfs_node *parent; // kernfs_rename_lock
	const char *name;	    // kernfs_rename_lock
	struct rb_node rb;	    // root's kernfs_rwsem
	const void *ns;		    // kernfs_rename_lock
	unsigned int hash;
	union {
		struct kernfs_elem_dir dir;
		struct kernfs_elem_symlink symlink;
		struct kernfs_elem_attr attr;
	};
	void *priv;
	u64 id;
	unsigned short flags; // root's kernfs_rwsem
	umode_t mode;
	struct kernfs_iattrs *iattr;
};

struct kernfs_syscall_ops {
	int (*show_options)(struct seq_file *sf, struct kernfs_root *root);
	int (*mkdir)(struct kernfs_node *parent, const char *name, umode_t mode);
	int (*rmdir)(struct kernfs_node *kn);
	int (*rename)(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name);
	int (*show_path)(struct seq_file *sf, struct kernfs_node *kn, struct kernfs_root *root);
};

struct kernfs_root {
	struct kernfs_node *kn;
	unsigned int flags;
	struct idr ino_idr; // kernfs_idr_lock
	u32 last_id_lowbits; // kernfs_idr_lock
	u32 id_highbits;     // kernfs_idr_lock
	struct kernfs_syscall_ops *syscall_ops;
	struct list_head supers; // kernfs_rwsem
	struct wait_queue_head deactivate_waitq;
	struct rw_semaphore kernfs_rwsem;
};

struct kernfs_open_file {
	struct kernfs_node *kn;
	struct file *file;
	struct seq_file *seq_file;
	void *priv;
	struct mutex mutex;
	struct mutex prealloc_mutex;
	int event;
	struct list_head list; // the node's open-file mutex
	char *prealloc_buf;
	size_t atomic_write_len;
	bool mmapped : 1;  // the node's open-file mutex
	bool released : 1; // the node's open-file mutex
	const struct vm_operations_struct *vm_ops;
};

struct kernfs_ops {
	int (*open)(struct kernfs_open_file *of);
	void (*release)(struct kernfs_open_file *of);
	int (*seq_show)(struct seq_file *sf, void *v);
	void *(*seq_start)(struct seq_file *sf, loff_t *ppos);
	void *(*seq_next)(struct seq_file *sf, void *v, loff_t *ppos);
	void (*seq_stop)(struct seq_file *sf, void *v);
	ssize_t (*read)(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off);
	size_t atomic_write_len;
	bool prealloc;
	ssize_t (*write)(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off);
	unsigned int (*poll)(struct kernfs_open_file *of, struct poll_table_struct *pt);
	int (*mmap)(struct kernfs_open_file *of, struct vm_area_struct *vma);
};

// The mount request a kernfs user fills before kernfs_get_tree.
struct kernfs_fs_context {
	struct kernfs_root *root;
	void *ns_tag;
	unsigned long magic;
	bool new_sb_created;
};

static inline enum kernfs_node_type kernfs_type(const struct kernfs_node *kn)
{
	return static_cast<enum kernfs_node_type>(kn->flags & KERNFS_TYPE_MASK);
}

static inline bool kernfs_ns_enabled(const struct kernfs_node *kn)
{
	return kn->flags & KERNFS_NS;
}

static inline void kernfs_enable_ns(struct kernfs_node *kn)
{
	kn->flags |= KERNFS_NS;
}

static inline u64 kernfs_id_ino(u64 id)
{
	return id;
}

static inline u32 kernfs_id_gen(u64 id)
{
	(void)id;
	return 1;
}

static inline u64 kernfs_ino(const struct kernfs_node *kn)
{
	return kernfs_id_ino(kn->id);
}

static inline u32 kernfs_gen(const struct kernfs_node *kn)
{
	return kernfs_id_gen(kn->id);
}

// The seq_file's private pointer is the open file.
static inline struct kernfs_open_file *kernfs_of(struct seq_file *sf);

__BEGIN_DECLS
unsigned int kernfs_name_hash(const char *name, const void *ns);
int kernfs_name(struct kernfs_node *kn, char *buf, size_t buflen);
int kernfs_path_from_node(struct kernfs_node *kn_to, struct kernfs_node *kn_from, char *buf, size_t buflen);
void pr_cont_kernfs_name(struct kernfs_node *kn);
void pr_cont_kernfs_path(struct kernfs_node *kn);
struct kernfs_node *kernfs_get_parent(struct kernfs_node *kn);
struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name, const void *ns);
struct kernfs_node *kernfs_walk_and_get_ns(struct kernfs_node *parent, const char *path, const void *ns);
struct kernfs_node *kernfs_find_and_get_node_by_id(struct kernfs_root *root, u64 id);
struct kernfs_node *kernfs_node_from_dentry(struct dentry *dentry);
struct kernfs_root *kernfs_root_from_sb(struct super_block *sb);
struct dentry *kernfs_node_dentry(struct kernfs_node *kn, struct super_block *sb);

void kernfs_get(struct kernfs_node *kn);
void kernfs_put(struct kernfs_node *kn);
struct kernfs_node *kernfs_get_active(struct kernfs_node *kn);
void kernfs_put_active(struct kernfs_node *kn);
void kernfs_break_active_protection(struct kernfs_node *kn);
void kernfs_unbreak_active_protection(struct kernfs_node *kn);

struct kernfs_root *kernfs_create_root(struct kernfs_syscall_ops *scops, unsigned int flags, void *priv);
void kernfs_destroy_root(struct kernfs_root *root);
struct kernfs_node *kernfs_root_to_node(struct kernfs_root *root);

struct kernfs_node *kernfs_new_node(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid,
				    kgid_t gid, unsigned int flags);
int kernfs_add_one(struct kernfs_node *kn);
struct kernfs_node *kernfs_create_dir_ns(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid,
					 kgid_t gid, void *priv, const void *ns);
struct kernfs_node *kernfs_create_empty_dir(struct kernfs_node *parent, const char *name);
struct kernfs_node *__kernfs_create_file(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid,
					 kgid_t gid, loff_t size, const struct kernfs_ops *ops, void *priv,
					 const void *ns, struct lock_class_key *key);
struct kernfs_node *kernfs_create_link(struct kernfs_node *parent, const char *name, struct kernfs_node *target);
void kernfs_activate(struct kernfs_node *kn);
void kernfs_show(struct kernfs_node *kn, bool show);
void kernfs_remove(struct kernfs_node *kn);
bool kernfs_remove_self(struct kernfs_node *kn);
int kernfs_remove_by_name_ns(struct kernfs_node *parent, const char *name, const void *ns);
int kernfs_rename_ns(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name,
		     const void *new_ns);
int kernfs_setattr(struct kernfs_node *kn, const struct iattr *iattr);
void kernfs_notify(struct kernfs_node *kn);
unsigned int kernfs_generic_poll(struct kernfs_open_file *of, struct poll_table_struct *pt);

int kernfs_xattr_get(struct kernfs_node *kn, const char *name, void *value, size_t size);
int kernfs_xattr_set(struct kernfs_node *kn, const char *name, const void *value, size_t size, int flags);

const void *kernfs_super_ns(struct super_block *sb);
int kernfs_get_tree(struct fs_context *fc);
void kernfs_free_fs_context(struct fs_context *fc);
void kernfs_kill_sb(struct super_block *sb);

void kernfs_init(void);
__END_DECLS

static inline struct kernfs_node *kernfs_find_and_get(struct kernfs_node *kn, const char *name)
{
	return kernfs_find_and_get_ns(kn, name, nullptr);
}

static inline struct kernfs_node *kernfs_walk_and_get(struct kernfs_node *kn, const char *path)
{
	return kernfs_walk_and_get_ns(kn, path, nullptr);
}

static inline struct kernfs_node *kernfs_create_dir(struct kernfs_node *parent, const char *name, umode_t mode,
						    void *priv)
{
	return kernfs_create_dir_ns(parent, name, mode, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, priv, nullptr);
}

static inline int kernfs_remove_by_name(struct kernfs_node *parent, const char *name)
{
	return kernfs_remove_by_name_ns(parent, name, nullptr);
}

static inline int kernfs_rename(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name)
{
	return kernfs_rename_ns(kn, new_parent, new_name, kn->ns);
}

#include <orvek/fs.h>
#include <orvek/seq_file.h>

static inline struct kernfs_open_file *kernfs_of(struct seq_file *sf)
{
	return static_cast<struct kernfs_open_file *>(sf->private_);
}
