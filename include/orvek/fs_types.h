// Open files, inodes and their operations tables. Included by fs.h; the
// superblock is declared by the mount side of fs.h.
#pragma once

#ifndef __user
#define __user
#endif

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/errseq.h>
#include <orvek/list.h>
#include <orvek/llist.h>
#include <orvek/mutex.h>
#include <orvek/rwlock.h>
#include <orvek/rwsem.h>
#include <orvek/spinlock.h>
#include <orvek/time64.h>
#include <orvek/types.h>
#include <orvek/uidgid.h>
#include <orvek/bug.h>
#include <orvek/errno.h>

struct address_space;
struct cred;
struct dentry;
struct dir_context;
struct inode;
struct iov_iter;
struct kiocb;
struct kstat;
struct module;
struct pid;
struct super_block;
struct shrink_control;
struct vfsmount;
struct vm_area_struct;
struct iattr;
struct delayed_call;
struct mnt_idmap;

typedef u32 fmode_t;
typedef void *fl_owner_t;

// f_mode bits; bits not listed here belong to other subsystems.
#define FM_READ 0x1U
#define FM_WRITE 0x2U
#define FM_SEEKABLE 0x4U
#define FM_PREAD 0x8U
#define FM_PWRITE 0x10U
#define FM_NO_CMTIME 0x800U
#define FM_RANDOM 0x1000U
#define FM_NEG_OFFSETS 0x2000U
#define FM_PATH_ONLY 0x4000U
#define FM_POS_LOCK 0x8000U
#define FM_HOLDS_WRITE 0x10000U
#define FM_HAS_READ 0x20000U
#define FM_HAS_WRITE 0x40000U
#define FM_OPEN_DONE 0x80000U
#define FM_NEWLY_CREATED 0x100000U
#define FM_NO_POSITION 0x200000U
#define FM_DIRECT_OK 0x400000U
#define FM_NO_NOTIFY 0x4000000U
#define FM_NOWAIT_OK 0x8000000U
#define FM_UNMOUNT_ON_CLOSE 0x10000000U
#define FM_UNCOUNTED 0x20000000U
#define FM_BUF_READ_ASYNC 0x40000000U
#define FM_BUF_WRITE_ASYNC 0x80000000U

// ki_flags of a request.
#define KIF_HIPRI 0x1
#define KIF_DSYNC 0x2
#define KIF_SYNC 0x4
#define KIF_NOWAIT 0x8
#define KIF_APPEND 0x10
#define KIF_DIRECT 0x20000
#define KIF_WAITQ 0x80000
#define KIF_NOIO 0x100000

// Permission mask of inode_permission and friends.
#define MAY_EXEC 0x00000001
#define MAY_WRITE 0x2
#define MAY_READ 0x4
#define MAY_APPEND 0x8
#define MAY_FOR_ACCESS 0x10
#define MAY_FOR_OPEN 0x20
#define MAY_FOR_CHDIR 0x40
#define MAY_NONBLOCK 0x80

// One read or write call moves at most this many bytes; more is cut.
#define MAX_RW_COUNT 0x7ffff000L

// Owner of signal-driven I/O of a file.
struct fown_struct {
	rwlock_t lock;
	struct pid *pid;	// under lock
	int pid_type;		// enum pid_type; under lock
	kuid_t uid, euid;	// under lock
	int signum;
};

// Readahead state of an open file; the page cache owns its meaning.
struct file_ra_state {
	unsigned long start;
	unsigned int size;
	unsigned int async_size;
	unsigned int ra_pages;
	unsigned int mmap_miss;
	loff_t prev_pos;
};

// An open file. The first three fields share storage: f_iocb_flags is
// valid only while f_count > 0; the release links only after.
struct file {
	union {
		struct llist_node f_llist;
		struct callback_head f_rcuhead;
		unsigned int f_iocb_flags;
	};
	struct path f_path;
	struct inode *f_inode;
	const struct file_operations *f_op;
	spinlock_t f_lock;		// f_flags changes and relative seeks
	atomic_long_t f_count;
	unsigned int f_flags;		// under f_lock
	fmode_t f_mode;
	struct mutex f_pos_lock;	// serialises f_pos between sharers
	loff_t f_pos;			// under f_pos_lock when FM_POS_LOCK and shared
	struct fown_struct f_owner;
	const struct cred *f_cred;
	struct file_ra_state f_ra;
	u64 f_version;
	void *f_security;
	void *private_data;
	struct hlist_head *f_ep;
	// The page cache and mappings of the file's inode.
	struct address_space *f_mapping;
	errseq_t f_wb_err;
	errseq_t f_sb_err;
};

// A synchronous or asynchronous request on a file.
struct kiocb {
	struct file *ki_filp;
	loff_t ki_pos;
	void (*ki_complete)(struct kiocb *iocb, long ret);
	void *private_data;
	int ki_flags;
	u16 ki_ioprio;
	void *ki_waitq;
};

struct poll_table_struct;
struct seq_file;
struct file_lock;
struct page;
struct pipe_inode_info;
struct io_uring_cmd;
struct io_comp_batch;

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *file, loff_t offset, int whence);
	ssize_t (*read)(struct file *file, char __user *buf, size_t count, loff_t *pos);
	ssize_t (*write)(struct file *file, const char __user *buf, size_t count, loff_t *pos);
	ssize_t (*read_iter)(struct kiocb *iocb, struct iov_iter *to);
	ssize_t (*write_iter)(struct kiocb *iocb, struct iov_iter *from);
	int (*iopoll)(struct kiocb *iocb, struct io_comp_batch *batch, unsigned int flags);
	int (*iterate)(struct file *file, struct dir_context *ctx);
	int (*iterate_shared)(struct file *file, struct dir_context *ctx);
	unsigned int (*poll)(struct file *file, struct poll_table_struct *pt);
	long (*unlocked_ioctl)(struct file *file, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(struct file *file, unsigned int cmd, unsigned long arg);
	int (*mmap)(struct file *file, struct vm_area_struct *vma);
	unsigned long mmap_supported_flags;
	int (*open)(struct inode *inode, struct file *file);
	int (*flush)(struct file *file, fl_owner_t id);
	int (*release)(struct inode *inode, struct file *file);
	int (*fsync)(struct file *file, loff_t start, loff_t end, int datasync);
	int (*fasync)(int fd, struct file *file, int on);
	int (*lock)(struct file *file, int cmd, struct file_lock *fl);
	ssize_t (*sendpage)(struct file *file, struct page *page, int offset, size_t size, loff_t *pos, int more);
	unsigned long (*get_unmapped_area)(struct file *file, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
	int (*check_flags)(int flags);
	int (*setfl)(struct file *file, unsigned long flags);
	int (*flock)(struct file *file, int cmd, struct file_lock *fl);
	ssize_t (*splice_write)(struct pipe_inode_info *pipe, struct file *out, loff_t *pos, size_t len,
				unsigned int flags);
	ssize_t (*splice_read)(struct file *in, loff_t *pos, struct pipe_inode_info *pipe, size_t len,
			       unsigned int flags);
	void (*splice_eof)(struct file *file);
	int (*setlease)(struct file *file, long arg, struct file_lock **lease, void **priv);
	long (*fallocate)(struct file *file, int mode, loff_t offset, loff_t len);
	void (*show_fdinfo)(struct seq_file *m, struct file *file);
	ssize_t (*copy_file_range)(struct file *in, loff_t pos_in, struct file *out, loff_t pos_out, size_t len,
				   unsigned int flags);
	loff_t (*remap_file_range)(struct file *in, loff_t pos_in, struct file *out, loff_t pos_out, loff_t len,
				   unsigned int remap_flags);
	int (*fadvise)(struct file *file, loff_t offset, loff_t len, int advice);
	int (*uring_cmd)(struct io_uring_cmd *cmd, unsigned int issue_flags);
	int (*uring_cmd_iopoll)(struct io_uring_cmd *cmd, struct io_comp_batch *batch, unsigned int poll_flags);
};

struct inode_operations {
	struct dentry *(*lookup)(struct inode *dir, struct dentry *dentry, unsigned int flags);
	const char *(*get_link)(struct dentry *dentry, struct inode *inode, struct delayed_call *done);
	int (*permission)(struct mnt_idmap *idmap, struct inode *inode, int mask);
	void *(*get_acl)(struct inode *inode, int type, bool rcu);
	int (*readlink)(struct dentry *dentry, char __user *buf, int buflen);
	int (*create)(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, bool excl);
	int (*link)(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry);
	int (*unlink)(struct inode *dir, struct dentry *dentry);
	int (*symlink)(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, const char *name);
	int (*mkdir)(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode);
	int (*rmdir)(struct inode *dir, struct dentry *dentry);
	int (*mknod)(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev);
	int (*rename)(struct mnt_idmap *idmap, struct inode *old_dir, struct dentry *old_dentry,
		      struct inode *new_dir, struct dentry *new_dentry, unsigned int flags);
	int (*setattr)(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr);
	int (*getattr)(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 request_mask,
		       unsigned int query_flags);
	ssize_t (*listxattr)(struct dentry *dentry, char *list, size_t size);
	int (*fiemap)(struct inode *inode, void *fieinfo, u64 start, u64 len);
	int (*update_time)(struct inode *inode, int flags);
	int (*atomic_open)(struct inode *dir, struct dentry *dentry, struct file *file, unsigned int open_flag,
			   umode_t create_mode);
	int (*tmpfile)(struct mnt_idmap *idmap, struct inode *dir, struct file *file, umode_t mode);
	int (*set_acl)(struct mnt_idmap *idmap, struct dentry *dentry, void *acl, int type);
	int (*fileattr_set)(struct mnt_idmap *idmap, struct dentry *dentry, void *fa);
	int (*fileattr_get)(struct dentry *dentry, void *fa);
};

// i_state bits, changed under i_lock.
#define I_DIRTY_SYNC 0x1UL
#define I_DIRTY_DATASYNC 0x2UL
#define I_DIRTY_PAGES 0x4UL
#define I_NEW 0x8UL
#define I_WILL_FREE 0x10UL
#define I_FREEING 0x20UL
#define I_CLEAR 0x40UL
#define I_SYNC 0x80UL
#define I_REFERENCED 0x100UL
#define I_DIO_WAIT 0x200UL
#define I_MAY_RELINK 0x400UL
#define I_DIRTY_TIME 0x800UL
#define I_INSERTING 0x8000UL
#define I_NO_CACHE 0x10000UL
#define I_PRUNING 0x80000UL
#define I_DIRTY_ALL 0x807UL
#define __I_NEW 3

// i_opflags bits.
#define IOPF_NO_PERMISSION_OP 0x1
#define IOPF_LOOKUP 0x2
#define IOPF_NOFOLLOW 0x4
#define IOPF_XATTR 0x8
#define IOPF_GETLINK_READLINK 0x10

// i_flags bits.
#define IF_SYNC 0x1U
#define IF_NO_ATIME 0x2U
#define IF_APPEND 0x4U
#define IF_IMMUTABLE 0x8U
#define IF_DEAD 0x10U
#define IF_DIR_SYNC 0x40U
#define IF_NO_CMTIME 0x80U
#define IF_SWAPFILE 0x100U
#define IF_PRIVATE 0x200U
#define IF_AUTOMOUNT 0x800U
#define IF_NO_SEC 0x1000U
#define IF_CASEFOLD 0x8000U

// Attribute-change bits of struct iattr.
#define IA_MODE 0x1U
#define IA_UID 0x2U
#define IA_GID 0x4U
#define IA_SIZE 0x8U
#define IA_ATIME 0x10U
#define IA_MTIME 0x20U
#define IA_CTIME 0x40U
#define IA_ATIME_SET 0x80U
#define IA_MTIME_SET 0x100U
#define IA_FORCE 0x200U
#define IA_KILL_SUID 0x800U
#define IA_KILL_SGID 0x1000U
#define IA_FILE 0x2000U
#define IA_KILL_PRIV 0x4000U
#define IA_OPEN 0x8000U
#define IA_TIMES_SET 0x10000U
#define IA_TOUCH 0x20000U

struct iattr {
	unsigned int ia_valid;
	umode_t ia_mode;
	kuid_t ia_vfsuid;
	kgid_t ia_vfsgid;
	loff_t ia_size;
	struct timespec64 ia_atime;
	struct timespec64 ia_mtime;
	struct timespec64 ia_ctime;
	struct file *ia_file;
};

typedef long blkcnt_t;

// An inode. Fields that other subsystems own are only carried here.
struct inode {
	umode_t i_mode;
	unsigned short i_opflags;
	kuid_t i_uid;
	kgid_t i_gid;
	unsigned int i_flags;
	void *i_acl;
	void *i_default_acl;
	const struct inode_operations *i_op;
	struct super_block *i_sb;
	struct address_space *i_mapping;
	void *i_security;
	unsigned long i_ino;
	union {
		const unsigned int i_nlink;
		unsigned int __i_nlink;
	};
	dev_t i_rdev;
	loff_t i_size;
	struct timespec64 i_atime;
	struct timespec64 i_mtime;
	struct timespec64 i_ctime;
	spinlock_t i_lock;
	unsigned short i_bytes;
	u8 i_blkbits;
	u8 i_write_hint;
	blkcnt_t i_blocks;
	unsigned long i_state;		// under i_lock
	struct rw_semaphore i_rwsem;
	unsigned long dirtied_when;
	unsigned long dirtied_time_when;
	struct hlist_node i_hash;	// under inode_hash_lock and i_lock
	struct list_head i_io_list;
	void *i_wb;
	int i_wb_frn_winner;
	u16 i_wb_frn_avg_time;
	u16 i_wb_frn_history;
	struct list_head i_lru;		// under i_lock and the LRU's lock
	struct list_head i_sb_list;	// under s_inode_list_lock
	struct list_head i_wb_list;
	union {
		struct hlist_head i_dentry;	// aliases; under i_lock
		struct callback_head i_rcu;
	};
	atomic64_t i_version;
	atomic64_t i_sequence;
	atomic_t i_count;
	atomic_t i_dio_count;
	atomic_t i_writecount;
	atomic_t i_readcount;
	union {
		const struct file_operations *i_fop;
		void (*free_inode)(struct inode *inode);
	};
	void *i_flctx;
	struct address_space i_data;
	struct list_head i_devices;
	union {
		struct pipe_inode_info *i_pipe;
		void *i_cdev;
		char *i_link;
		unsigned int i_dir_seq;
	};
	u32 i_generation;
	u32 i_fsnotify_mask;
	void *i_fsnotify_marks;
	void *i_crypt_info;
	void *i_private;
};

// Readers for integrity measurement; writers or deny-write holders.
static inline void i_readcount_inc(struct inode *inode)
{
	atomic_inc(&inode->i_readcount);
}
static inline void i_readcount_dec(struct inode *inode)
{
	WARN_ON(!atomic_read(&inode->i_readcount));
	atomic_dec(&inode->i_readcount);
}
static inline int get_write_access(struct inode *inode)
{
	int v = atomic_read(&inode->i_writecount);

	do {
		if (v < 0)
			return -ETXTBSY;
	} while (!atomic_try_cmpxchg(&inode->i_writecount, &v, v + 1));
	return 0;
}
static inline void put_write_access(struct inode *inode)
{
	atomic_dec(&inode->i_writecount);
}
// A program being executed keeps i_writecount negative: opens for
// writing fail with -ETXTBSY while it is held, and it cannot be taken
// while the file is open for writing.
static inline int deny_write_access(struct file *file)
{
	struct inode *inode = file->f_inode;
	int v = atomic_read(&inode->i_writecount);

	do {
		if (v > 0)
			return -ETXTBSY;
	} while (!atomic_try_cmpxchg(&inode->i_writecount, &v, v - 1));
	return 0;
}
static inline void allow_write_access(struct file *file)
{
	if (file)
		atomic_inc(&file->f_inode->i_writecount);
}

static inline loff_t i_size_read(const struct inode *inode)
{
	return READ_ONCE(inode->i_size);
}
static inline void i_size_write(struct inode *inode, loff_t i_size)
{
	WRITE_ONCE(inode->i_size, i_size);
}
static inline void inode_lock(struct inode *inode) __no_thread_safety_analysis
{
	down_write(&inode->i_rwsem);
}
static inline void inode_unlock(struct inode *inode) __no_thread_safety_analysis
{
	up_write(&inode->i_rwsem);
}
static inline void inode_lock_shared(struct inode *inode) __no_thread_safety_analysis
{
	down_read(&inode->i_rwsem);
}
static inline void inode_unlock_shared(struct inode *inode) __no_thread_safety_analysis
{
	up_read(&inode->i_rwsem);
}

__BEGIN_DECLS
// The inode cache.
struct inode *new_inode(struct super_block *sb);
struct inode *new_inode_pseudo(struct super_block *sb);
int inode_init_always(struct super_block *sb, struct inode *inode);
void inode_init_once(struct inode *inode);
void inode_sb_list_add(struct inode *inode);
unsigned int get_next_ino(void);
struct inode *iget_locked(struct super_block *sb, unsigned long ino);
struct inode *ilookup(struct super_block *sb, unsigned long ino);
void unlock_new_inode(struct inode *inode);
void discard_new_inode(struct inode *inode);
void __insert_inode_hash(struct inode *inode, unsigned long hashval);
void __remove_inode_hash(struct inode *inode);
void __iget(struct inode *inode);
void ihold(struct inode *inode);
struct inode *igrab(struct inode *inode);
void iput(struct inode *inode);
void clear_inode(struct inode *inode);
int generic_delete_inode(struct inode *inode);
void evict_inodes(struct super_block *sb);
void inode_add_lru(struct inode *inode);
// The superblock shrinker's inode pass: the number isolated.
long prune_icache_sb(struct super_block *sb, struct shrink_control *sc);
void inc_nlink(struct inode *inode);
void drop_nlink(struct inode *inode);
void clear_nlink(struct inode *inode);
void set_nlink(struct inode *inode, unsigned int nlink);
void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev);
void inode_init(void);
struct dentry *dget(struct dentry *dentry);
void dput(struct dentry *dentry);
__END_DECLS

__BEGIN_DECLS
// Attribute changes and opening.
struct timespec64 current_time(struct inode *inode);
void setattr_copy(struct mnt_idmap *idmap, struct inode *inode, const struct iattr *attr);
int notify_change(struct dentry *dentry, struct iattr *attr, struct inode **delegated_inode);
int vfs_create(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, bool want_excl);
struct file *dentry_open(const struct path *path, int flags, const struct cred *cred);
struct file *file_open_root(const struct path *root, const char *filename, int flags, umode_t mode);
int generic_file_open(struct inode *inode, struct file *filp);
int nonseekable_open(struct inode *inode, struct file *filp);
int stream_open(struct inode *inode, struct file *filp);
loff_t generic_file_llseek(struct file *file, loff_t offset, int whence);
loff_t generic_file_llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize, loff_t eof);
loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize);
// The write checks of page-cache writers (read_write.cpp).
ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from);
int generic_write_checks_count(struct kiocb *iocb, loff_t *count);
int generic_write_check_limits(struct file *file, loff_t pos, loff_t *count);
// Syncs [start, end] of the file through its fsync operation (sync.cpp).
int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync);
int vfs_fsync(struct file *file, int datasync);
loff_t default_llseek(struct file *file, loff_t offset, int whence);
loff_t noop_llseek(struct file *file, loff_t offset, int whence);
ssize_t vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos);
ssize_t vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos);
struct iovec;
struct iov_iter;
// Vectored transfers: per-call flags are those of preadv2/pwritev2.
ssize_t vfs_readv(struct file *file, const struct iovec __user *vec, unsigned long vlen, loff_t *pos, int flags);
ssize_t vfs_writev(struct file *file, const struct iovec __user *vec, unsigned long vlen, loff_t *pos, int flags);
ssize_t vfs_iter_read(struct file *file, struct iov_iter *iter, loff_t *ppos, int flags);
ssize_t vfs_iter_write(struct file *file, struct iov_iter *iter, loff_t *ppos, int flags);
ssize_t vfs_iocb_iter_read(struct file *file, struct kiocb *iocb, struct iov_iter *iter);
ssize_t vfs_iocb_iter_write(struct file *file, struct kiocb *iocb, struct iov_iter *iter);
ssize_t kernel_read(struct file *file, void *buf, size_t count, loff_t *pos);
loff_t vfs_llseek(struct file *file, loff_t offset, int whence);
__END_DECLS

__BEGIN_DECLS
// File-type codes kept in directory entries and the types getdents
// reports (the mode's type bits).
unsigned char fs_ftype_to_dtype(unsigned int filetype);
unsigned char fs_umode_to_ftype(umode_t mode);
unsigned char fs_umode_to_dtype(umode_t mode);
__END_DECLS
