// Entry points shared inside the VFS, and the services of other
// subsystems that the VFS calls.
#pragma once

#include <orvek/compiler.h>
#include <orvek/cdev.h>
#include <orvek/fs.h>
#include <orvek/module.h>

struct files_struct;

__BEGIN_DECLS
// file_table.cpp
void file_set_iocb_flags(struct file *file);
// file.cpp: the table algorithms on an explicit table.
int alloc_fd_in(struct files_struct *files, unsigned start, unsigned end, unsigned flags);
void put_unused_fd_in(struct files_struct *files, unsigned int fd);
void fd_install_in(struct files_struct *files, unsigned int fd, struct file *file);
struct file *fget_in(struct files_struct *files, unsigned int fd, fmode_t mask);
void close_range_set_cloexec(struct files_struct *files, unsigned int fd, unsigned int max_fd);

// Services of other subsystems, empty until they are built
// (init/stubs_vfs.cpp names each one's owner).
int security_file_alloc(struct file *file);
void security_file_free(struct file *file);
int security_file_receive(struct file *file);
int security_file_permission(struct file *file, int mask);
void __receive_sock(struct file *file);
void fsnotify_close(struct file *file);
void fsnotify_access(struct file *file);
void fsnotify_modify(struct file *file);
void eventpoll_release_file(struct file *file);
void locks_remove_file(struct file *file);
int locks_remove_posix(struct file *file, void *owner);
void ima_file_free(struct file *file);
int __mnt_want_write(struct vfsmount *mnt);
void __mnt_drop_write(struct vfsmount *mnt);
void dissolve_on_fput(struct vfsmount *mnt);
void dnotify_flush(struct file *filp, void *id);
void file_start_write(struct file *file);
void file_end_write(struct file *file);
loff_t inode_max_bytes(struct inode *inode);
int security_inode_permission(struct inode *inode, int mask);
int rw_verify_area(int read_write, struct file *file, const loff_t *ppos, size_t count);
__END_DECLS

__BEGIN_DECLS
// dcache.cpp
void names_cache_init(void);
int inode_permission(struct mnt_idmap *idmap, struct inode *inode, int mask);
int generic_permission(struct mnt_idmap *idmap, struct inode *inode, int mask);
__END_DECLS

// Superblocks, mounts and contexts.

struct super_block;
struct fs_context;
struct file_system_type;
struct spinlock;

extern struct spinlock sb_lock;

void put_super(struct super_block *sb);
bool trylock_super(struct super_block *sb);


__BEGIN_DECLS
void shmem_init(void);
extern struct file_system_type rootfs_fs_type;
__END_DECLS

// What an open request becomes after validation.
struct open_flags {
	int open_flag;
	umode_t mode;
	int acc_mode;
	int intent;
	int lookup_flags;
};

struct open_how;
struct filename;
__BEGIN_DECLS
int build_open_flags(const struct open_how *how, struct open_flags *op);
struct open_how build_open_how(int flags, umode_t mode);
struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op,
			  const struct path *root);
int vfs_open(const struct path *path, struct file *file);
int do_truncate(struct dentry *dentry, loff_t length, unsigned int time_attrs, struct file *filp);
int security_file_open(struct file *file);
__END_DECLS

__BEGIN_DECLS
// Permission checks (fs/permission.cpp).
bool capable_wrt_inode_uidgid(const struct inode *inode, int cap);
int may_create_in_sticky(umode_t dir_mode, kuid_t dir_uid, struct inode *const inode);
__END_DECLS

__BEGIN_DECLS
// Attribute changes (VFS) and lease delegations.
struct iattr;
int break_deleg_wait(struct inode **delegated_inode);
int utimes_to_iattr(struct timespec64 *times, struct iattr *newattrs);
__END_DECLS

__BEGIN_DECLS
// Name operations, permission checks and attribute changes (VFS).
struct filename;
int path_permission(const struct path *path, int mask);
int chown_common(const struct path *path, uid_t user, gid_t group);
int chmod_common(const struct path *path, umode_t mode);
int do_unlinkat(int dfd, struct filename *name);
int do_rmdir(int dfd, struct filename *name);
__END_DECLS

__BEGIN_DECLS
// Services that name operations call, empty until their subsystems exist
// (init/stubs_vfs.cpp names each one's owner).
struct qstr;
int security_inode_create(struct inode *dir, struct dentry *dentry, umode_t mode);
int security_inode_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode);
int security_inode_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev);
int security_inode_symlink(struct inode *dir, struct dentry *dentry, const char *old_name);
int security_inode_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry);
int security_inode_unlink(struct inode *dir, struct dentry *dentry);
int security_inode_rmdir(struct inode *dir, struct dentry *dentry);
int security_inode_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			  struct dentry *new_dentry, unsigned int flags);
int security_inode_readlink(struct dentry *dentry);
int security_inode_need_killpriv(struct dentry *dentry);
int security_inode_killpriv(struct mnt_idmap *idmap, struct dentry *dentry);
int security_inode_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr);
int security_path_truncate(const struct path *path);
int security_path_chmod(const struct path *path, umode_t mode);
int security_path_chown(const struct path *path, kuid_t uid, kgid_t gid);
int security_path_chroot(const struct path *path);
void ima_inode_post_setattr(struct mnt_idmap *idmap, struct dentry *dentry);
void evm_inode_post_setattr(struct dentry *dentry, int ia_valid);
void fsnotify_change(struct dentry *dentry, unsigned int ia_valid);
int break_lease(struct inode *inode, unsigned int mode);
void tty_vhangup_self(void);
int vfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len);
int security_path_mknod(const struct path *dir, struct dentry *dentry, umode_t mode, unsigned int dev);
int security_path_mkdir(const struct path *dir, struct dentry *dentry, umode_t mode);
int security_path_rmdir(const struct path *dir, struct dentry *dentry);
int security_path_unlink(const struct path *dir, struct dentry *dentry);
int security_path_symlink(const struct path *dir, struct dentry *dentry, const char *old_name);
int security_path_link(struct dentry *old_dentry, const struct path *new_dir, struct dentry *new_dentry);
int security_path_rename(const struct path *old_dir, struct dentry *old_dentry, const struct path *new_dir,
			 struct dentry *new_dentry, unsigned int flags);
int devcgroup_check_permission(short type, u32 major, u32 minor, short access);
void ima_post_path_mknod(struct dentry *dentry);
int try_break_deleg(struct inode *inode, struct inode **delegated_inode);
void fsnotify_create(struct inode *dir, struct dentry *dentry);
// Mounts: detaches what is mounted on a removed dentry.
void __detach_mounts(struct dentry *dentry);
void fsnotify_mkdir(struct inode *dir, struct dentry *dentry);
void fsnotify_link(struct inode *dir, struct inode *inode, struct dentry *new_dentry);
void fsnotify_link_count(struct inode *inode);
void fsnotify_delete(struct inode *dir, struct inode *inode, struct dentry *dentry);
void fsnotify_move(struct inode *old_dir, struct inode *new_dir, const struct qstr *old_name, bool isdir,
		   struct inode *target, struct dentry *moved);
__END_DECLS
