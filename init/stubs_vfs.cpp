// Services the VFS calls whose owners have not landed them yet; each
// body is empty until its service is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/dcache.h>
#include <orvek/fs.h>

#include "../fs/internal.h"

extern "C" {
// Security modules: no module keeps per-file data yet.
int security_file_alloc(struct file *file)
{
	return 0;
}
// Security modules: no module keeps per-file data yet.
void security_file_free(struct file *file)
{
}
// Security modules: no module refuses a received file yet.
int security_file_receive(struct file *file)
{
	return 0;
}
// Security modules: no module refuses file access yet.
int security_file_permission(struct file *file, int mask)
{
	return 0;
}
// Security modules: no module refuses inode access yet.
int security_inode_permission(struct inode *inode, int mask)
{
	return 0;
}
// Security modules: no module refuses an open yet.
int security_file_open(struct file *file)
{
	return 0;
}
// Sockets: no socket file exists yet.
void __receive_sock(struct file *file)
{
}
// fsnotify: no watches exist yet.
void fsnotify_close(struct file *file)
{
}
// fsnotify: no watches exist yet.
void fsnotify_access(struct file *file)
{
}
// fsnotify: no watches exist yet.
void fsnotify_modify(struct file *file)
{
}
// fsnotify: no directory notifications exist yet.
void dnotify_flush(struct file *filp, void *id)
{
}
// File locks: no lock can be taken yet.
void locks_remove_file(struct file *file)
{
}
// File locks: no lock can be taken yet.
int locks_remove_posix(struct file *file, void *owner)
{
	return 0;
}
// Integrity measurement: nothing is measured yet.
void ima_file_free(struct file *file)
{
}
// Mounts: no detached tree can be opened yet.
void dissolve_on_fput(struct vfsmount *mnt)
{
}
}

extern "C" {
// Modules: no module can be unloaded yet, so no reference is counted.
void module_put(struct module *module)
{
}
}


// ---- services of the iterator library that other areas own ----
#include <arch/thread_info.h>
#include <arch/uaccess.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/pipe_fs_i.h>
#include <orvek/sched.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/uio.h>

extern "C" {
// Pipes: no pipe exists, so no iterator ever carries these buffers.
const struct pipe_buf_operations page_cache_pipe_buf_ops = {};

// x86 entry: the status bit the entry code keeps for 32-bit calls.
bool task_in_compat_syscall(struct task_struct *task)
{
	return task->thread_info.status & TS_IN_COMPAT_SYSCALL;
}

// x86 string routines: the cache-bypassing copy is only a hint, an
// ordinary user copy gives the same bytes. Returns bytes not copied.
long __copy_user_nocache(void *dst, const void __user *src, unsigned size)
{
	return (long)copy_from_user(dst, src, size);
}

// x86 string routines: no persistent memory exists, so nothing needs the
// cache flush after the copy.
void __memcpy_flushcache(void *dst, const void *src, size_t cnt)
{
	memcpy(dst, src, cnt);
}

// x86 string routines: machine-check recovery is not wired up; without
// poisoned memory this is the ordinary copy. Returns bytes not copied.
unsigned long copy_mc_to_user(void __user *dst, const void *src, unsigned len)
{
	return copy_to_user(dst, src, len);
}

// Address spaces: touches one byte per page so that a later
// page-fault-disabled copy finds the pages present. Returns the bytes
// that could not be faulted in.
size_t fault_in_readable(const char __user *uaddr, size_t size)
{
	const char __user *end;
	char c;

	if (!size)
		return 0;
	if (!access_ok(uaddr, size))
		return size;
	end = uaddr + size;
	for (; uaddr < end; uaddr = (const char __user *)(((unsigned long)uaddr + PAGE_SIZE) & PAGE_MASK)) {
		if (get_user(c, uaddr))
			return (size_t)(end - uaddr);
	}
	(void)c;
	return 0;
}

// x86 string routines: no persistent memory exists, so nothing needs the
// cache flush after the copy. Returns bytes not copied.
long __copy_user_flushcache(void *dst, const void __user *src, unsigned size)
{
	return (long)copy_from_user(dst, src, size);
}

// x86 string routines: machine-check recovery is not wired up; without
// poisoned memory this is the ordinary copy. Returns bytes not copied.
unsigned long copy_mc_to_kernel(void *dst, const void *src, unsigned len)
{
	memcpy(dst, src, len);
	return 0;
}
}

// ---- services that the name operations call ----
#include <orvek/namei.h>
extern "C" {
// Security modules: no module refuses a creation yet.
int security_inode_create(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	return 0;
}
// Security modules: no module refuses a creation yet.
int security_inode_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	return 0;
}
// Security modules: no module refuses a creation yet.
int security_inode_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	return 0;
}
// Security modules: no module refuses a creation yet.
int security_inode_symlink(struct inode *dir, struct dentry *dentry, const char *old_name)
{
	return 0;
}
// Security modules: no module refuses a link yet.
int security_inode_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry)
{
	return 0;
}
// Security modules: no module refuses a removal yet.
int security_inode_unlink(struct inode *dir, struct dentry *dentry)
{
	return 0;
}
// Security modules: no module refuses a removal yet.
int security_inode_rmdir(struct inode *dir, struct dentry *dentry)
{
	return 0;
}
// Security modules: no module refuses a rename yet.
int security_inode_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			  struct dentry *new_dentry, unsigned int flags)
{
	return 0;
}
// Security modules: no module refuses reading a link yet.
int security_inode_readlink(struct dentry *dentry)
{
	return 0;
}
// Security modules (path hooks): no module refuses a creation yet.
int security_path_mknod(const struct path *dir, struct dentry *dentry, umode_t mode, unsigned int dev)
{
	return 0;
}
// Security modules (path hooks): no module refuses a creation yet.
int security_path_mkdir(const struct path *dir, struct dentry *dentry, umode_t mode)
{
	return 0;
}
// Security modules (path hooks): no module refuses a removal yet.
int security_path_rmdir(const struct path *dir, struct dentry *dentry)
{
	return 0;
}
// Security modules (path hooks): no module refuses a removal yet.
int security_path_unlink(const struct path *dir, struct dentry *dentry)
{
	return 0;
}
// Security modules (path hooks): no module refuses a creation yet.
int security_path_symlink(const struct path *dir, struct dentry *dentry, const char *old_name)
{
	return 0;
}
// Security modules (path hooks): no module refuses a link yet.
int security_path_link(struct dentry *old_dentry, const struct path *new_dir, struct dentry *new_dentry)
{
	return 0;
}
// Security modules (path hooks): no module refuses a rename yet.
int security_path_rename(const struct path *old_dir, struct dentry *old_dentry, const struct path *new_dir,
			 struct dentry *new_dentry, unsigned int flags)
{
	return 0;
}
// Device control group: no group restricts device nodes yet.
int devcgroup_check_permission(short type, u32 major, u32 minor, short access)
{
	return 0;
}
// Integrity measurement: nothing is measured yet.
void ima_post_path_mknod(struct dentry *dentry)
{
}
// File leases: no delegation is ever handed out, so none needs breaking.
int try_break_deleg(struct inode *inode, struct inode **delegated_inode)
{
	return 0;
}
// fsnotify: no watches exist yet.
void fsnotify_create(struct inode *dir, struct dentry *dentry)
{
}
// fsnotify: no watches exist yet.
void fsnotify_mkdir(struct inode *dir, struct dentry *dentry)
{
}
// fsnotify: no watches exist yet.
void fsnotify_link(struct inode *dir, struct inode *inode, struct dentry *new_dentry)
{
}
// fsnotify: no watches exist yet.
void fsnotify_link_count(struct inode *inode)
{
}
// fsnotify: no watches exist yet.
void fsnotify_delete(struct inode *dir, struct inode *inode, struct dentry *dentry)
{
}
// fsnotify: no watches exist yet.
void fsnotify_move(struct inode *old_dir, struct inode *new_dir, const struct qstr *old_name, bool isdir,
		   struct inode *target, struct dentry *moved)
{
}
}

// ---- services that attribute changes call ----
extern "C" {
// Security modules: no module keeps privileges that a write must remove.
int security_inode_need_killpriv(struct dentry *dentry)
{
	return 0;
}
// Security modules: no module keeps privileges that a write must remove.
int security_inode_killpriv(struct mnt_idmap *idmap, struct dentry *dentry)
{
	return 0;
}
// Security modules: no module refuses an attribute change yet.
int security_inode_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr)
{
	return 0;
}
// Security modules (path hooks): no module refuses a truncation yet.
int security_path_truncate(const struct path *path)
{
	return 0;
}
// Security modules (path hooks): no module refuses a mode change yet.
int security_path_chmod(const struct path *path, umode_t mode)
{
	return 0;
}
// Security modules (path hooks): no module refuses an owner change yet.
int security_path_chown(const struct path *path, kuid_t uid, kgid_t gid)
{
	return 0;
}
// Security modules (path hooks): no module refuses a chroot yet.
int security_path_chroot(const struct path *path)
{
	return 0;
}
// Integrity measurement: nothing is measured yet.
void ima_inode_post_setattr(struct mnt_idmap *idmap, struct dentry *dentry)
{
}
// Extended verification: no attribute is signed yet.
void evm_inode_post_setattr(struct dentry *dentry, int ia_valid)
{
}
// fsnotify: no watches exist yet.
void fsnotify_change(struct dentry *dentry, unsigned int ia_valid)
{
}
// File leases: no lease is ever handed out, so none needs breaking.
int break_lease(struct inode *inode, unsigned int mode)
{
	return 0;
}
}

extern "C" {
}
