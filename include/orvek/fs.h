#pragma once

#include <orvek/time64.h>

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void vfs_caches_init_early(void);
void vfs_caches_init(void);
__END_DECLS

#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/stat.h>

struct vfsmount;
struct dentry;
struct fs_context;

// A position in the name space.
struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

struct address_space;




__BEGIN_DECLS
struct file *filp_open(const char *filename, int flags, umode_t mode);
long vfs_truncate(const struct path *path, loff_t length);
int vfs_fchown(struct file *file, uid_t user, gid_t group);
int vfs_fchmod(struct file *file, umode_t mode);
int vfs_utimes(const struct path *path, struct timespec64 *times);
ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
__END_DECLS

__BEGIN_DECLS
int shmem_init_fs_context(struct fs_context *fc);
int ramfs_init_fs_context(struct fs_context *fc);
__END_DECLS

// ---- Page cache: the address_space of a cached file ----
#include <orvek/atomic.h>
#include <orvek/errseq.h>
#include <orvek/list.h>
#include <orvek/rbtree.h>
#include <orvek/rwsem.h>
#include <orvek/spinlock.h>
#include <orvek/xarray.h>

struct inode;
struct address_space_operations;

// The index of one file's cached folios, keyed by page index, and the
// areas that map the file.
// Lock order: i_rwsem, invalidate_lock, folio lock, i_lock, i_pages.xa_lock.
struct address_space {
	struct inode *host; // NULL for internal mappings
	// Folios and value entries; xa_lock (interrupts off) is the page-cache lock.
	struct xarray i_pages;
	// Shared by paths that bring folios in, exclusive for hole punch and truncation.
	struct rw_semaphore invalidate_lock;
	gfp_t gfp_mask;
	// Shared writable mappings.
	atomic_t i_mmap_writable;
	// File areas mapping this file, by page offset; i_mmap_rwsem.
	struct rb_root_cached i_mmap;
	struct rw_semaphore i_mmap_rwsem;
	unsigned long nrpages; // pages, not folios; written under xa_lock
	unsigned long writeback_index;
	const struct address_space_operations *a_ops;
	unsigned long flags; // enum mapping_flags, atomic bit operations
	errseq_t wb_err;
	spinlock_t private_lock;
	struct list_head private_list;
	void *private_data;
};

__BEGIN_DECLS
// Sets up an empty mapping (the inode cache calls it for i_data).
void address_space_init_once(struct address_space *mapping);
__END_DECLS

__BEGIN_DECLS
// File references and times (VFS).
struct file *get_file(struct file *f);
void fput(struct file *file);
int file_update_time(struct file *file);
// A mapping of a file-system DAX inode (not a character device).
struct vm_area_struct;
bool vma_is_fsdax(struct vm_area_struct *vma);
__END_DECLS

static inline void i_mmap_lock_write(struct address_space *mapping) __no_thread_safety_analysis
{
	down_write(&mapping->i_mmap_rwsem);
}
static inline void i_mmap_unlock_write(struct address_space *mapping) __no_thread_safety_analysis
{
	up_write(&mapping->i_mmap_rwsem);
}
static inline void i_mmap_lock_read(struct address_space *mapping) __no_thread_safety_analysis
{
	down_read(&mapping->i_mmap_rwsem);
}
static inline void i_mmap_unlock_read(struct address_space *mapping) __no_thread_safety_analysis
{
	up_read(&mapping->i_mmap_rwsem);
}

// ---- execution checks (process calls) ----
#define MAY_EXEC 0x00000001
__BEGIN_DECLS
// Whether the mount of path forbids execution.
bool path_noexec(const struct path *path);
// Whether the caller may access file as mask says (MAY_*); 0 or -errno.
int file_permission(struct file *file, int mask);
// Sends sig with band to the owners on an asynchronous-notification list.
struct fasync_struct;
void kill_fasync(struct fasync_struct **fp, int sig, int band);
__END_DECLS

// Open files, inodes and their operations tables.
#include <orvek/fs_types.h>
#include <orvek/pid.h>

// ---- signal-driven I/O ----
#define FASYNC_MAGIC 0x4601

// One file's registration on a driver's asynchronous-notification list.
// The list is changed under the file's f_lock and one global lock and
// walked under RCU; removal clears fa_file under fa_lock, so a walker that
// still sees the entry sends nothing, and frees it after a grace period.
struct fasync_struct {
	rwlock_t fa_lock;
	int magic;				// FASYNC_MAGIC while the entry is valid
	int fa_fd;				// under fa_lock
	struct fasync_struct *fa_next;		// RCU-published
	struct file *fa_file;			// under fa_lock; NULL once removed
	struct rcu_head fa_rcu;
};

__BEGIN_DECLS
// >0 added or removed, 0 nothing changed, -ENOMEM.
int fasync_helper(int fd, struct file *filp, int on, struct fasync_struct **fapp);
// The file's existing entry (its fa_fd updated), or NULL once new is linked.
struct fasync_struct *fasync_insert_entry(int fd, struct file *filp, struct fasync_struct **fapp,
					  struct fasync_struct *new_entry);
int fasync_remove_entry(struct file *filp, struct fasync_struct **fapp);
struct fasync_struct *fasync_alloc(void);
void fasync_free(struct fasync_struct *entry);

// The owner of a file for signal-driven I/O.
int f_setown(struct file *filp, int who, int force);
void __f_setown(struct file *filp, struct pid *pid, enum pid_type type, int force);
void f_delown(struct file *filp);
pid_t f_getown(struct file *filp);
void send_sigio(struct fown_struct *fown, int fd, int band);
int send_sigurg(struct fown_struct *fown);
__END_DECLS

#define S_IRWXUGO (S_IRWXU | S_IRWXG | S_IRWXO)
#define S_IALLUGO (S_ISUID | S_ISGID | S_ISVTX | S_IRWXUGO)
#define S_IRUGO (S_IRUSR | S_IRGRP | S_IROTH)
#define S_IWUGO (S_IWUSR | S_IWGRP | S_IWOTH)
#define S_IXUGO (S_IXUSR | S_IXGRP | S_IXOTH)

// Inode flag: a file the kernel created for its own use; never removed
// by rmdir.
#define IF_KERNEL_FILE 0x20000U

// The role of an inode lock taken by a name operation. No lock validator
// exists, so the class documents the order only: parents before children,
// an ancestor before its descendant.
enum inode_i_mutex_lock_class {
	I_MUTEX_NORMAL,
	I_MUTEX_PARENT,
	I_MUTEX_CHILD,
	I_MUTEX_XATTR,
	I_MUTEX_NONDIR2,
	I_MUTEX_PARENT2,
};

static inline void inode_lock_nested(struct inode *inode, unsigned subclass) __no_thread_safety_analysis
{
	(void)subclass;
	inode_lock(inode);
}

// The argument of vfs_rename. Both directories are locked by lock_rename
// (or are one directory, locked once).
struct renamedata {
	struct mnt_idmap *old_mnt_userns;
	struct inode *old_dir;
	struct dentry *old_dentry;
	struct mnt_idmap *new_mnt_userns;
	struct inode *new_dir;
	struct dentry *new_dentry;
	struct inode **delegated_inode;
	unsigned int flags;
};

// What an update_time call stamps.
#define UT_ATIME 0x1
#define UT_MTIME 0x2
#define UT_CTIME 0x4
#define UT_VERSION 0x8

struct kiocb;
__BEGIN_DECLS
// Timestamps and privilege removal on write.
struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode);
struct timespec64 inode_set_ctime_current(struct inode *inode);
int generic_update_time(struct inode *inode, struct timespec64 *time, int flags);
int inode_update_time(struct inode *inode, struct timespec64 *time, int flags);
int file_modified(struct file *file);
int kiocb_modified(struct kiocb *iocb);
int file_remove_privs(struct file *file);
int dentry_needs_remove_privs(struct mnt_idmap *idmap, struct dentry *dentry);
bool atime_needs_update(const struct path *path, struct inode *inode);

// Attribute changes: checks for file systems' setattr.
int may_setattr(struct mnt_idmap *idmap, struct inode *inode, unsigned int ia_valid);
int inode_newsize_ok(const struct inode *inode, loff_t offset);
int setattr_should_drop_sgid(struct mnt_idmap *idmap, const struct inode *inode);
int setattr_should_drop_suidgid(struct mnt_idmap *idmap, struct inode *inode);
__END_DECLS

struct delayed_call;
__BEGIN_DECLS
// Name operations; the caller holds the directory locks (vfs_*).
int vfs_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev);
int vfs_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode);
int vfs_symlink(struct inode *dir, struct dentry *dentry, const char *oldname);
int vfs_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry,
	     struct inode **delegated_inode);
int vfs_unlink(struct inode *dir, struct dentry *dentry, struct inode **delegated_inode);
int vfs_rmdir(struct inode *dir, struct dentry *dentry);
int vfs_rename(struct renamedata *rd);
int vfs_mkobj(struct dentry *dentry, umode_t mode, int (*f)(struct dentry *, umode_t, void *), void *arg);
void lock_two_nondirectories(struct inode *inode1, struct inode *inode2);
void unlock_two_nondirectories(struct inode *inode1, struct inode *inode2);

// Ownership and set-ID rules of new and changed inodes.
void inode_init_owner(struct mnt_idmap *idmap, struct inode *inode, const struct inode *dir, umode_t mode);
umode_t mode_strip_sgid(struct mnt_idmap *idmap, const struct inode *dir, umode_t mode);
bool in_group_or_capable(struct mnt_idmap *idmap, const struct inode *inode, kgid_t gid);
bool inode_owner_or_capable(struct mnt_idmap *idmap, const struct inode *inode);

// Symbolic links kept in the first page of the link inode's page cache.
const char *page_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *callback);
const char *page_get_link_raw(struct dentry *dentry, struct inode *inode, struct delayed_call *callback);
void page_put_link(void *arg);
int page_readlink(struct dentry *dentry, char __user *buffer, int buflen);
int page_symlink(struct inode *inode, const char *symname, int len);
int readlink_copy(char __user *buffer, int buflen, const char *link);
int vfs_readlink(struct dentry *dentry, char __user *buffer, int buflen);
const char *vfs_get_link(struct dentry *dentry, struct delayed_call *done);
__END_DECLS

// Superblocks, file-system types and mount(2) flags (mounts area).
#include <orvek/fs_super.h>
#include <uapi/orvek/mount.h>

__BEGIN_DECLS
// Operations of links kept in the page cache.
extern const struct inode_operations page_symlink_inode_operations;
__END_DECLS
