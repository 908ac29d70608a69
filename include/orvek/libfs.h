// The simple file-system library: directory, name, superblock and file
// operations for small in-memory and pseudo file systems whose whole
// state lives in the dentry and inode caches.
#pragma once

#include <orvek/compiler.h>
#include <orvek/fs.h>
#include <orvek/mutex.h>
#include <orvek/types.h>

struct dentry;
struct dentry_operations;
struct dir_context;
struct fs_context;
struct fs_context_operations;
struct kstat;
struct kstatfs;
struct iattr;
struct mnt_idmap;
struct super_operations;
struct user_namespace;
struct page;
struct folio;
struct address_space_operations;
struct iov_iter;
struct block_device;
struct delayed_call;
struct file_lock;

// The fs_private of a pseudo file system's context, filled by the file
// system between init_pseudo and get_tree.
struct pseudo_fs_context {
	const struct super_operations *ops; // NULL: simple_super_operations
	const void *const *xattr;
	const struct dentry_operations *dops;
	unsigned long magic;
};

// One entry of a simple_fill_super table; the index is the inode number.
// A NULL name leaves the index unused, "" ends the table.
struct tree_descr {
	const char *name;
	const struct file_operations *ops;
	int mode;
};

// A transaction file's page: the answer's length, then the request (and
// later the answer) in the rest of the page.
struct simple_transaction_argresp {
	ssize_t size;
	char data[];
};
#define SIMPLE_TRANSACTION_LIMIT (PAGE_SIZE - sizeof(struct simple_transaction_argresp))

// The private_data of an attribute file.
struct simple_attr {
	int (*get)(void *data, u64 *val);
	int (*set)(void *data, u64 val);
	char get_buf[24];
	char set_buf[24];
	void *data;
	const char *fmt;
	struct mutex mutex; // serialises reads and writes of this open file
};

__BEGIN_DECLS
extern const struct super_operations simple_super_operations;
extern const struct inode_operations simple_dir_inode_operations;
extern const struct file_operations simple_dir_operations;
extern const struct dentry_operations simple_dentry_operations;
extern const struct inode_operations simple_symlink_inode_operations;
extern const struct inode_operations empty_dir_inode_operations;
extern const struct file_operations empty_dir_operations;
extern const struct fs_context_operations pseudo_fs_context_ops;
extern const struct address_space_operations anon_aops;
extern const struct address_space_operations ram_aops;

struct dentry *d_alloc_cursor(struct dentry *parent);

struct pseudo_fs_context *init_pseudo(struct fs_context *fc, unsigned long magic);
int simple_fill_super(struct super_block *s, unsigned long magic, const struct tree_descr *files);
int simple_pin_fs(struct file_system_type *type, struct vfsmount **mount, int *count);
void simple_release_fs(struct vfsmount **mount, int *count);

struct dentry *simple_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
int dcache_dir_open(struct inode *inode, struct file *file);
int dcache_dir_close(struct inode *inode, struct file *file);
loff_t dcache_dir_lseek(struct file *file, loff_t offset, int whence);
int dcache_readdir(struct file *file, struct dir_context *ctx);
int simple_empty(struct dentry *dentry);
int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
int simple_unlink(struct inode *dir, struct dentry *dentry);
int simple_rmdir(struct inode *dir, struct dentry *dentry);
int simple_rename_exchange(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			   struct dentry *new_dentry);
int simple_rename(struct mnt_idmap *idmap, struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
		  struct dentry *new_dentry, unsigned int flags);
int simple_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *iattr);
int simple_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 request_mask,
		   unsigned int query_flags);
int simple_statfs(struct dentry *dentry, struct kstatfs *buf);
int simple_open(struct inode *inode, struct file *file);
const char *simple_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done);
void kfree_link(void *p);
int always_delete_dentry(const struct dentry *dentry);
ssize_t generic_read_dir(struct file *filp, char __user *buf, size_t siz, loff_t *ppos);
void make_empty_dir_inode(struct inode *inode);
bool is_empty_dir_inode(struct inode *inode);
void simple_recursive_removal(struct dentry *dentry, void (*callback)(struct dentry *));
struct inode *alloc_anon_inode(struct super_block *s);

// File helpers.
ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from, size_t available);
ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, const void __user *from, size_t count);
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available);
char *simple_transaction_get(struct file *file, const char __user *buf, size_t size);
void simple_transaction_set(struct file *file, size_t n);
ssize_t simple_transaction_read(struct file *file, char __user *buf, size_t size, loff_t *pos);
int simple_transaction_release(struct inode *inode, struct file *file);
int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *), int (*set)(void *, u64),
		     const char *fmt);
int simple_attr_release(struct inode *inode, struct file *file);
ssize_t simple_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write_signed(struct file *file, const char __user *buf, size_t len, loff_t *ppos);
int simple_read_folio(struct file *file, struct folio *folio);
int simple_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		       struct page **pagep, void **fsdata);
int simple_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		     struct page *page, void *fsdata);
int __generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync);
int generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync);
int noop_fsync(struct file *file, loff_t start, loff_t end, int datasync);
ssize_t noop_direct_IO(struct kiocb *iocb, struct iov_iter *iter);
int simple_nosetlease(struct file *file, long arg, struct file_lock **flp, void **priv);
ssize_t direct_write_fallback(struct kiocb *iocb, struct iov_iter *iter, ssize_t direct_written,
			      ssize_t buffered_written);
int generic_check_addressable(unsigned blocksize_bits, u64 num_blocks);
bool inode_maybe_inc_iversion(struct inode *inode, bool force);

// Services of neighbouring areas that the library calls.
int setattr_prepare(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr);
int sync_mapping_buffers(struct address_space *mapping);
int sync_inode_metadata(struct inode *inode, int wait);
int blkdev_issue_flush(struct block_device *bdev);
void fsnotify_delete_dentry(struct inode *dir, struct inode *inode, struct dentry *dentry);
__END_DECLS
