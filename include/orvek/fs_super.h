// Superblocks, their operations and file-system types.
//
// Locking: sb_lock (fs/super.cpp) guards super_blocks, every type's
// fs_supers, every s_instances link and s_count. s_umount is the
// superblock's main lock: held for writing while it is created, shut down
// or reconfigured, for reading by walks that use it.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/errseq.h>
#include <orvek/list.h>
#include <orvek/list_lru.h>
#include <orvek/mutex.h>
#include <orvek/percpu-rwsem.h>
#include <orvek/rwsem.h>
#include <orvek/shrinker.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>
#include <orvek/time64.h>
#include <orvek/uidgid.h>
#include <orvek/wait.h>
#include <orvek/workqueue.h>

struct dentry;
struct inode;
struct fs_context;
struct fs_parameter_spec;
struct user_namespace;
struct block_device;
struct backing_dev_info;
struct module;
struct kstatfs;
struct seq_file;
struct writeback_control;
struct super_block;

// Superblock flags (s_flags).
#define SBF_READ_ONLY 0x1UL
#define SBF_SYNC 0x10UL
#define SBF_MAND_LOCK 0x40UL
#define SBF_DIR_SYNC 0x80UL
#define SBF_NO_ATIME 0x400UL
#define SBF_NO_DIR_ATIME 0x800UL
#define SBF_SILENT 0x8000UL
#define SBF_POSIX_ACL 0x10000UL
#define SBF_KERNEL_MOUNT 0x400000UL
#define SBF_I_VERSION 0x800000UL
#define SBF_LAZY_TIME 0x2000000UL
#define SBF_SUBMOUNT 0x4000000UL
#define SBF_FORCE 0x8000000UL
#define SBF_NO_SEC 0x10000000UL
#define SBF_BORN 0x20000000UL
#define SBF_ACTIVE 0x40000000UL
#define SBF_NO_USER 0x80000000UL
// The bits a reconfiguration may change.
#define SBF_REMOUNT_MASK (SBF_READ_ONLY | SBF_SYNC | SBF_MAND_LOCK | SBF_I_VERSION | SBF_LAZY_TIME)

// Internal superblock flags (s_iflags).
#define SBI_NO_EXEC 0x2UL
#define SBI_NO_DEV 0x4UL
#define SBI_STABLE_WRITES 0x8UL
#define SBI_USERNS_VISIBLE 0x10UL
#define SBI_SKIP_SYNC 0x100UL
#define SBI_PER_SB_BDI 0x200UL
#define SBI_TIME_LIMIT_WARNED 0x400UL
#define SBI_RETIRED 0x800UL

// Freeze levels of s_writers.frozen.
enum {
	SB_UNFROZEN = 0,
	SB_FREEZE_WRITE = 1,
	SB_FREEZE_PAGEFAULT = 2,
	SB_FREEZE_FS = 3,
	SB_FREEZE_COMPLETE = 4,
};
#define SB_FREEZE_LEVELS (SB_FREEZE_COMPLETE - 1)

enum vfs_get_super_keying {
	vfs_get_single_super = 0,
	vfs_get_single_reconf_super = 1,
	vfs_get_keyed_super = 2,
	vfs_get_independent_super = 3,
};

// Freeze state: one per-CPU reader-writer semaphore per level; writers of
// a level hold it for reading, freezing takes it for writing.
struct sb_writers {
	int frozen; // guarded by s_umount held for writing
	struct wait_queue_head wait_unfrozen;
	struct percpu_rw_semaphore rw_sem[SB_FREEZE_LEVELS];
};

struct super_operations {
	struct inode *(*alloc_inode)(struct super_block *sb);
	void (*destroy_inode)(struct inode *inode);
	void (*free_inode)(struct inode *inode);
	void (*dirty_inode)(struct inode *inode, int flags);
	int (*write_inode)(struct inode *inode, struct writeback_control *wbc);
	int (*drop_inode)(struct inode *inode);
	void (*evict_inode)(struct inode *inode);
	void (*put_super)(struct super_block *sb);
	int (*sync_fs)(struct super_block *sb, int wait);
	int (*freeze_super)(struct super_block *sb);
	int (*freeze_fs)(struct super_block *sb);
	int (*thaw_super)(struct super_block *sb);
	int (*unfreeze_fs)(struct super_block *sb);
	int (*statfs)(struct dentry *dentry, struct kstatfs *buf);
	int (*remount_fs)(struct super_block *sb, int *flags, char *data);
	void (*umount_begin)(struct super_block *sb);
	int (*show_options)(struct seq_file *m, struct dentry *root);
	int (*show_devname)(struct seq_file *m, struct dentry *root);
	int (*show_path)(struct seq_file *m, struct dentry *root);
	int (*show_stats)(struct seq_file *m, struct dentry *root);
	ssize_t (*quota_read)(struct super_block *sb, int type, char *data, size_t len, loff_t off);
	ssize_t (*quota_write)(struct super_block *sb, int type, const char *data, size_t len, loff_t off);
	void **(*get_dquots)(struct inode *inode);
	long (*nr_cached_objects)(struct super_block *sb, void *sc);
	long (*free_cached_objects)(struct super_block *sb, void *sc);
};

struct super_block {
	struct list_head s_list; // sb_lock
	dev_t s_dev;
	unsigned char s_blocksize_bits;
	unsigned long s_blocksize;
	loff_t s_maxbytes;
	struct file_system_type *s_type;
	const struct super_operations *s_op;
	const void *dq_op;
	const void *s_qcop;
	const void *s_export_op;
	unsigned long s_flags;
	unsigned long s_iflags;
	unsigned long s_magic;
	struct dentry *s_root;
	struct rw_semaphore s_umount;
	int s_count; // sb_lock
	atomic_t s_active;
	void *s_security;
	const void *const *s_xattr;
	struct hlist_head s_roots;
	struct list_head s_mounts; // mount_lock
	struct block_device *s_bdev;
	struct backing_dev_info *s_bdi;
	struct hlist_node s_instances; // sb_lock
	struct sb_writers s_writers;
	void *s_fs_info;
	u32 s_time_gran;
	time64_t s_time_min;
	time64_t s_time_max;
	char s_id[32];
	u8 s_uuid[16];
	unsigned int s_max_links;
	umode_t s_mode;
	struct mutex s_vfs_rename_mutex;
	const char *s_subtype;
	const void *s_d_op;
	atomic_long_t s_remove_count;
	int s_readonly_remount; // mount_lock
	errseq_t s_wb_err;
	struct workqueue_struct *s_dio_done_wq;
	struct hlist_head s_pins; // mount_lock
	struct user_namespace *s_user_ns;
	struct rcu_head rcu;
	struct work_struct destroy_work;
	struct mutex s_sync_lock;
	int s_stack_depth;
	spinlock_t s_inode_list_lock;
	struct list_head s_inodes; // s_inode_list_lock
	spinlock_t s_inode_wblist_lock;
	struct list_head s_inodes_wb; // s_inode_wblist_lock
	// Dentry and inode caches: the superblock's shrinker and its LRUs of
	// unused dentries and inodes (each list guarded by its own locks).
	struct shrinker s_shrink;
	struct list_lru s_dentry_lru;
	struct list_lru s_inode_lru;
};

// File-system type flags (fs_flags).
#define FST_REQUIRES_DEV 0x1
#define FST_BINARY_MOUNTDATA 0x2
#define FST_HAS_SUBTYPE 0x4
#define FST_USERNS_MOUNT 0x8
#define FST_DISALLOW_NOTIFY_PERM 0x10
#define FST_ALLOW_IDMAP 0x20
#define FST_RENAME_DOES_D_MOVE 0x8000
// Older name used by the start-up code.
#define FS_REQUIRES_DEV FST_REQUIRES_DEV

struct file_system_type {
	const char *name;
	int fs_flags;
	int (*init_fs_context)(struct fs_context *fc);
	const struct fs_parameter_spec *parameters;
	struct dentry *(*mount)(struct file_system_type *type, int flags, const char *dev_name, void *data);
	void (*kill_sb)(struct super_block *sb);
	struct module *owner;
	struct file_system_type *next; // file_systems_lock
	struct hlist_head fs_supers; // sb_lock
};

__BEGIN_DECLS
int register_filesystem(struct file_system_type *fs);
int unregister_filesystem(struct file_system_type *fs);
struct file_system_type *get_fs_type(const char *name);
void put_filesystem(struct file_system_type *fs);
int list_bdev_fs_names(char *buf, size_t size);
void kill_litter_super(struct super_block *sb);
void kill_anon_super(struct super_block *sb);
void deactivate_super(struct super_block *sb);
void deactivate_locked_super(struct super_block *sb);
int get_anon_bdev(dev_t *p);
void free_anon_bdev(dev_t dev);
__END_DECLS

__BEGIN_DECLS
int freeze_super(struct super_block *sb);
int thaw_super(struct super_block *sb);
int thaw_super_locked(struct super_block *sb);
__END_DECLS

// Freeze protection of one level: every change to a file system holds
// SB_FREEZE_WRITE for reading while it runs; freeze_super waits for them.
static inline void __sb_end_write(struct super_block *sb, int level)
{
	percpu_up_read(&sb->s_writers.rw_sem[level - 1]);
}

static inline void __sb_start_write(struct super_block *sb, int level)
{
	percpu_down_read(&sb->s_writers.rw_sem[level - 1]);
}

static inline bool __sb_start_write_trylock(struct super_block *sb, int level)
{
	return percpu_down_read_trylock(&sb->s_writers.rw_sem[level - 1]);
}

static inline void sb_start_write(struct super_block *sb)
{
	__sb_start_write(sb, SB_FREEZE_WRITE);
}

static inline bool sb_start_write_trylock(struct super_block *sb)
{
	return __sb_start_write_trylock(sb, SB_FREEZE_WRITE);
}

static inline void sb_end_write(struct super_block *sb)
{
	__sb_end_write(sb, SB_FREEZE_WRITE);
}

static inline void sb_start_pagefault(struct super_block *sb)
{
	__sb_start_write(sb, SB_FREEZE_PAGEFAULT);
}

static inline void sb_end_pagefault(struct super_block *sb)
{
	__sb_end_write(sb, SB_FREEZE_PAGEFAULT);
}

static inline void sb_start_intwrite(struct super_block *sb)
{
	__sb_start_write(sb, SB_FREEZE_FS);
}

static inline void sb_end_intwrite(struct super_block *sb)
{
	__sb_end_write(sb, SB_FREEZE_FS);
}

__BEGIN_DECLS
struct file_system_type *get_filesystem(struct file_system_type *fs);
void generic_shutdown_super(struct super_block *sb);
bool mount_capable(struct fs_context *fc);
struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
			    int (*set)(struct super_block *, struct fs_context *));
int set_anon_super(struct super_block *s, void *data);
int set_anon_super_fc(struct super_block *sb, struct fs_context *fc);
int get_tree_nodev(struct fs_context *fc, int (*fill_super)(struct super_block *, struct fs_context *));
int get_tree_single(struct fs_context *fc, int (*fill_super)(struct super_block *, struct fs_context *));
int get_tree_single_reconf(struct fs_context *fc, int (*fill_super)(struct super_block *, struct fs_context *));
int get_tree_keyed(struct fs_context *fc, int (*fill_super)(struct super_block *, struct fs_context *), void *key);
void iterate_supers(void (*f)(struct super_block *, void *), void *arg);
void iterate_supers_type(struct file_system_type *type, void (*f)(struct super_block *, void *), void *arg);
int reconfigure_super(struct fs_context *fc);
int sync_filesystem(struct super_block *sb);
void evict_inodes(struct super_block *sb);
__END_DECLS

// File attributes as stat and statx report them.
struct kstat {
	u32 result_mask;
	umode_t mode;
	unsigned int nlink;
	u32 blksize;
	u64 attributes;
	u64 attributes_mask;
	u64 ino;
	dev_t dev;
	dev_t rdev;
	kuid_t uid;
	kgid_t gid;
	loff_t size;
	struct timespec64 atime;
	struct timespec64 mtime;
	struct timespec64 ctime;
	struct timespec64 btime;
	u64 blocks;
	u64 mnt_id;
	u32 dio_mem_align;
	u32 dio_offset_align;
};

// statx mask bits.
#define STATX_TYPE 0x1U
#define STATX_MODE 0x2U
#define STATX_NLINK 0x4U
#define STATX_UID 0x8U
#define STATX_GID 0x10U
#define STATX_ATIME 0x20U
#define STATX_MTIME 0x40U
#define STATX_CTIME 0x80U
#define STATX_INO 0x100U
#define STATX_SIZE 0x200U
#define STATX_BLOCKS 0x400U
#define STATX_BASIC_STATS 0x7ffU
#define STATX_BTIME 0x800U
#define STATX_MNT_ID 0x1000U
#define STATX_DIOALIGN 0x2000U
#define STATX__RESERVED 0x80000000U

// statx attribute bits.
#define STATX_ATTR_COMPRESSED 0x4
#define STATX_ATTR_IMMUTABLE 0x10
#define STATX_ATTR_APPEND 0x20
#define STATX_ATTR_NODUMP 0x40
#define STATX_ATTR_ENCRYPTED 0x800
#define STATX_ATTR_AUTOMOUNT 0x1000
#define STATX_ATTR_MOUNT_ROOT 0x2000
#define STATX_ATTR_VERITY 0x100000
#define STATX_ATTR_DAX 0x200000

// Sync-type flags of statx.
#define AT_SYNC_FORCE 0x2000
#define AT_SYNC_SKIP 0x4000

struct stat;
struct compat_stat;
struct __old_kernel_stat;
struct statx;
__BEGIN_DECLS
void generic_fillattr(struct user_namespace *mnt_userns, struct inode *inode, struct kstat *stat);
void generic_fill_statx_attr(struct inode *inode, struct kstat *stat);
int vfs_getattr_nosec(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags);
int vfs_getattr(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags);
int vfs_fstat(int fd, struct kstat *stat);
int vfs_fstatat(int dfd, const char __user *filename, struct kstat *stat, int flags);
int cp_new_stat(struct kstat *stat, struct stat __user *statbuf);
int cp_compat_stat(struct kstat *stat, struct compat_stat __user *ubuf);
int cp_old_stat(struct kstat *stat, struct __old_kernel_stat __user *statbuf);
int cp_statx(const struct kstat *stat, struct statx __user *buffer);
void __inode_add_bytes(struct inode *inode, loff_t bytes);
void inode_add_bytes(struct inode *inode, loff_t bytes);
void __inode_sub_bytes(struct inode *inode, loff_t bytes);
void inode_sub_bytes(struct inode *inode, loff_t bytes);
loff_t inode_get_bytes(struct inode *inode);
void inode_set_bytes(struct inode *inode, loff_t bytes);
// fs.overflowuid / fs.overflowgid: what 16-bit records show for wider ids.
extern int fs_overflowuid;
extern int fs_overflowgid;
__END_DECLS

// Directory walks: a file system's iterate calls actor once per entry and
// advances pos; actor returns false to stop the walk there.
struct dir_context;
typedef bool (*filldir_t)(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino,
			  unsigned int d_type);
struct dir_context {
	filldir_t actor;
	loff_t pos;
};

__BEGIN_DECLS
int iterate_dir(struct file *file, struct dir_context *ctx);
void touch_atime(const struct path *path);
__END_DECLS

__BEGIN_DECLS
struct super_block *user_get_super(dev_t dev, bool excl);
void drop_super(struct super_block *sb);
void drop_super_exclusive(struct super_block *sb);
__END_DECLS
