// Shared inside proc: the registry entry, the proc inode and the helpers
// that the registry, the root and the per-process code call in each other.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/container_of.h>
#include <orvek/dcache.h>
#include <orvek/fs.h>
#include <orvek/list.h>
#include <orvek/proc_fs.h>
#include <orvek/rbtree.h>
#include <orvek/refcount.h>
#include <orvek/spinlock.h>
#include <orvek/rwlock.h>
#include <orvek/types.h>
#include <orvek/uidgid.h>

struct completion;
struct ctl_table_header;
struct ctl_table;
struct dentry_operations;
struct mm_struct;
struct pid_namespace;
struct proc_ns_operations;
struct task_struct;
struct delayed_call;

// Entry flag bits; all but PERMANENT are derived from the hooks at
// registration and choose the inode's file operations.
enum {
	PROC_ENTRY_proc_read_iter = 1U << 1,
	PROC_ENTRY_proc_compat_ioctl = 1U << 2,
	PROC_ENTRY_proc_lseek = 1U << 3,
};

// One registry entry. The registry's own reference is dropped at removal;
// inodes, lookups and listing steps hold further ones, so the memory
// outlives every inode made from it. subdir, parent and nlink are guarded
// by proc_subdir_lock.
struct proc_dir_entry {
	// Callers inside the hooks; negative once removal has begun.
	atomic_t in_use;
	refcount_t refcnt;
	struct list_head pde_openers; // pde_unload_lock
	spinlock_t pde_unload_lock;
	struct completion *pde_unload_completion;
	const struct inode_operations *proc_iops;
	union {
		const struct proc_ops *proc_ops;
		const struct file_operations *proc_dir_ops;
	};
	const struct dentry_operations *proc_dops;
	union {
		const struct seq_operations *seq_ops;
		int (*single_show)(struct seq_file *, void *);
	};
	proc_write_t write;
	void *data;
	unsigned int state_size;
	unsigned int low_ino;
	unsigned int nlink;
	kuid_t uid;
	kgid_t gid;
	loff_t size;
	struct proc_dir_entry *parent;
	struct rb_root subdir;
	struct rb_node subdir_node;
	char *name;
	umode_t mode;
	u8 flags;
	u8 namelen;
	char inline_name[];
};

// Entries are 192-byte cache objects; the bytes behind the fixed fields
// hold names of up to 15 characters.
#define SIZEOF_PDE 192
#define SIZEOF_PDE_INLINE_NAME (SIZEOF_PDE - sizeof(struct proc_dir_entry))
static_assert(SIZEOF_PDE_INLINE_NAME >= 16, "inline proc names must hold 15 characters");

static inline bool pde_is_permanent(const struct proc_dir_entry *pde)
{
	return pde->flags & PROC_ENTRY_PERMANENT;
}

static inline struct proc_dir_entry *pde_get(struct proc_dir_entry *pde)
{
	refcount_inc(&pde->refcnt);
	return pde;
}

// Entries of the core that are never removed skip the use counting.
static inline void pde_make_permanent(struct proc_dir_entry *pde)
{
	if (pde)
		pde->flags |= PROC_ENTRY_PERMANENT;
}

union proc_op {
	int (*proc_get_link)(struct dentry *dentry, struct path *path, struct task_struct *task);
	int (*proc_show)(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
	const char *lsm;
};

// Every inode of every proc mount.
struct proc_inode {
	struct pid *pid;
	unsigned int fd;
	union proc_op op;
	struct proc_dir_entry *pde;
	struct ctl_table_header *sysctl;
	struct ctl_table *sysctl_entry;
	struct hlist_node sibling_inodes; // the pid's lock or sysctl_lock
	const struct proc_ns_operations *ns_ops;
	struct inode vfs_inode;
};

static inline struct proc_inode *PROC_I(const struct inode *inode)
{
	return container_of(const_cast<struct inode *>(inode), struct proc_inode, vfs_inode);
}

static inline struct proc_dir_entry *PDE(const struct inode *inode)
{
	return PROC_I(inode)->pde;
}

static inline struct pid *proc_pid(const struct inode *inode)
{
	return PROC_I(inode)->pid;
}

static inline struct proc_fs_info *proc_sb_info(struct super_block *sb)
{
	return (struct proc_fs_info *)sb->s_fs_info;
}

// One name of a per-process directory table.
struct pid_entry {
	const char *name;
	unsigned int len;
	umode_t mode;
	const struct inode_operations *iop;
	const struct file_operations *fop;
	union proc_op op;
};

__BEGIN_DECLS
extern struct proc_dir_entry proc_root;
extern rwlock_t proc_subdir_lock;
extern const struct dentry_operations pid_dentry_operations;
extern const struct inode_operations proc_def_inode_operations;
extern const struct inode_operations proc_link_inode_operations;
extern const struct inode_operations proc_pid_link_inode_operations;
extern const struct super_operations proc_sops;
extern const struct file_operations proc_pid_maps_operations;
extern const struct file_operations proc_pid_smaps_operations;
extern const struct file_operations proc_pid_smaps_rollup_operations;
extern const struct file_operations proc_pagemap_operations;
extern const struct file_operations proc_clear_refs_operations;
extern const struct file_operations proc_fd_operations;
extern const struct inode_operations proc_fd_inode_operations;
extern const struct file_operations proc_fdinfo_operations;
extern const struct inode_operations proc_fdinfo_inode_operations;
extern const struct file_operations proc_ns_dir_operations;
extern const struct inode_operations proc_ns_dir_inode_operations;
extern const struct file_operations proc_mounts_operations;
extern const struct file_operations proc_mountinfo_operations;
extern const struct file_operations proc_mountstats_operations;
extern unsigned int self_inum;
extern unsigned int thread_self_inum;

// Registry (generic.cpp).
int proc_readdir_de(struct file *file, struct dir_context *ctx, struct proc_dir_entry *de);
struct dentry *proc_lookup_de(struct inode *dir, struct dentry *dentry, struct proc_dir_entry *de);
struct dentry *proc_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
int proc_readdir(struct file *file, struct dir_context *ctx);
int proc_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 request_mask,
		 unsigned int query_flags);
int proc_notify_change(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *iattr);
void pde_put(struct proc_dir_entry *pde);
void pde_free(struct proc_dir_entry *pde);
void proc_init_kmemcache(void);
void proc_init_caches(void);
ssize_t proc_simple_write(struct file *f, const char __user *ubuf, size_t size, loff_t *pos);
// Pure parts of the registry's rules, shared with host tests.
int proc_match_order(unsigned int len1, const char *name1, unsigned int len2, const char *name2);

// Inodes and use counts (inode.cpp).
struct inode *proc_get_inode(struct super_block *sb, struct proc_dir_entry *de);
void proc_entry_rundown(struct proc_dir_entry *de);
void proc_invalidate_siblings_dcache(struct hlist_head *inodes, spinlock_t *lock);
bool use_pde(struct proc_dir_entry *pde);
void unuse_pde(struct proc_dir_entry *pde);

// Root and links (root.cpp, self.cpp).
int proc_setup_self(struct super_block *sb);
int proc_setup_thread_self(struct super_block *sb);
void proc_self_init(void);
void proc_thread_self_init(void);
int proc_show_options(struct seq_file *seq, struct dentry *root);

// Per-process directories (base.cpp).
struct dentry *proc_pid_lookup(struct dentry *dentry, unsigned int flags);
int proc_pid_readdir(struct file *file, struct dir_context *ctx);
struct inode *proc_pid_make_inode(struct super_block *sb, struct task_struct *task, umode_t mode);
void pid_update_inode(struct task_struct *task, struct inode *inode);
void task_dump_owner(struct task_struct *task, umode_t mode, kuid_t *ruid, kgid_t *rgid);
int pid_revalidate(struct dentry *dentry, unsigned int flags);
int pid_delete_dentry(const struct dentry *dentry);
int pid_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 request_mask,
		unsigned int query_flags);
int proc_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr);
void proc_pid_evict_inode(struct proc_inode *ei);
void set_proc_pid_nlink(void);
struct task_struct *get_proc_task(const struct inode *inode);
typedef struct dentry *instantiate_t(struct dentry *, struct task_struct *, const void *);
bool proc_fill_cache(struct file *file, struct dir_context *ctx, const char *name, unsigned int len,
		     instantiate_t instantiate, struct task_struct *task, const void *ptr);
struct mm_struct *proc_mem_open(struct inode *inode, unsigned int mode);
bool proc_dir_emit_dots(struct file *file, struct dir_context *ctx);

// Task files (array.cpp).
int proc_pid_status(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_tgid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_tid_stat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_statm(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
// Index of a task state in the state letters: 0 running ... 7 idle.
unsigned int proc_task_state_index(unsigned int state, unsigned int exit_state);
const char *proc_task_state_name(unsigned int index);
void render_sigset_t(struct seq_file *m, const char *header, const void *set);
int proc_oom_adj_from_score_adj(int score_adj);
int proc_oom_score_adj_from_adj(int oom_adj);
int render_sigset_buf(char *buf, const unsigned long *set_words, unsigned int nwords);

// sysctl (proc_sysctl.cpp).
int proc_sys_init(void);
void proc_sys_evict_inode(struct inode *inode, struct ctl_table_header *head);

// tty (proc_tty.cpp).
void proc_tty_init(void);

__END_DECLS

#include <orvek/signal.h>

static inline bool lock_task_sighand(struct task_struct *task, unsigned long *flags)
{
	return __lock_task_sighand(task, flags) != nullptr;
}

static inline struct dentry *proc_splice_alias(struct inode *inode, struct dentry *dentry)
{
	return d_splice_alias(inode, dentry);
}

// Listing helper.
static inline bool dir_emit(struct dir_context *ctx, const char *name, int namelen, u64 ino, unsigned int type)
{
	return ctx->actor(ctx, name, namelen, ctx->pos, ino, type);
}

#include <orvek/sched.h>
// Whether the task still has its pid (it has not been released).
static inline bool pid_alive(const struct task_struct *p)
{
	return p->thread_pid != nullptr;
}
