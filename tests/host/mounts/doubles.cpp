// Stand-ins for the services the mount-layer code calls: superblock
// references, dentries, descriptors, locks and user memory. Test-only.
#include <cstring>


#include "mounts_test.h"
#include <orvek/string.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/rwsem.h>
#include <orvek/uaccess.h>
#include <orvek/uidgid.h>

namespace {
const char *user_base;
size_t user_readable;
} // namespace

void mounts_test::set_user_window(const char *base, size_t readable)
{
	user_base = base;
	user_readable = readable;
}

// With a window set, copies stop at the first byte past it, as a copy from
// user memory stops at an unmapped page; returns the bytes not copied.
extern "C" unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n)
{
	const char *src = (const char *)from;
	size_t avail = 0;

	if (!user_base) { // no window: all of user memory is readable
		memcpy(to, src, n);
		return 0;
	}

	if (src >= user_base && src <= user_base + user_readable)
		avail = user_readable - (size_t)(src - user_base);
	size_t done = n < avail ? n : avail;
	memcpy(to, src, done);
	return n - done;
}

extern "C" long strncpy_from_user(char *dst, const char __user *src, long count)
{
	for (long i = 0; i < count; i++) {
		if (_copy_from_user(dst + i, src + i, 1))
			return -EFAULT;
		if (!dst[i])
			return i;
	}
	return count;
}

extern "C" struct file_system_type *get_filesystem(struct file_system_type *fs)
{
	return fs;
}

extern "C" void put_filesystem(struct file_system_type *)
{
}

extern "C" void deactivate_super(struct super_block *)
{
}

extern "C" void deactivate_locked_super(struct super_block *)
{
}

extern "C" void iterate_supers(void (*)(struct super_block *, void *), void *)
{
}

extern "C" void fput(struct file *)
{
}

// Single-threaded tests: the semaphores only record that they are held.
extern "C" void down_read(struct rw_semaphore *sem)
{
	atomic_long_add(1, &sem->count);
}

extern "C" void up_read(struct rw_semaphore *sem)
{
	atomic_long_add(-1, &sem->count);
}

extern "C" void down_write(struct rw_semaphore *sem)
{
	atomic_long_add(1, &sem->count);
}

extern "C" void up_write(struct rw_semaphore *sem)
{
	atomic_long_add(-1, &sem->count);
}

extern "C" unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n)
{
	memcpy((void *)to, from, n);
	return 0;
}

// Identity mapping: the tests run in the initial user namespace.
extern "C" uid_t from_kuid_munged(struct user_namespace *, kuid_t uid)
{
	return __kuid_val(uid);
}

extern "C" gid_t from_kgid_munged(struct user_namespace *, kgid_t gid)
{
	return __kgid_val(gid);
}

extern "C" uid_t from_kuid(struct user_namespace *, kuid_t uid)
{
	return __kuid_val(uid);
}

extern "C" gid_t from_kgid(struct user_namespace *, kgid_t gid)
{
	return __kgid_val(gid);
}

extern "C" kuid_t make_kuid(struct user_namespace *, uid_t uid)
{
	return KUIDT_INIT(uid);
}

extern "C" kgid_t make_kgid(struct user_namespace *, gid_t gid)
{
	return KGIDT_INIT(gid);
}

extern "C" struct dentry *dget(struct dentry *d)
{
	return d;
}

extern "C" void dput(struct dentry *)
{
}

namespace {
struct file *fd_file;
} // namespace

void mounts_test::set_fd_file(struct file *file)
{
	fd_file = file;
}

extern "C" unsigned long __fdget(unsigned int)
{
	return (unsigned long)fd_file;
}

extern "C" unsigned long __fdget_pos(unsigned int)
{
	return (unsigned long)fd_file;
}

extern "C" int security_file_permission(struct file *, int)
{
	return 0;
}

extern "C" void fsnotify_access(struct file *)
{
}

extern "C" int signal_pending_state(long, struct task_struct *)
{
	return 0;
}

extern "C" int down_read_killable(struct rw_semaphore *sem)
{
	down_read(sem);
	return 0;
}

extern "C" int down_write_killable(struct rw_semaphore *sem)
{
	down_write(sem);
	return 0;
}

extern "C" unsigned long __fdget_raw(unsigned int)
{
	return (unsigned long)fd_file;
}

extern "C" void path_put(const struct path *)
{
}

extern "C" int __printk_ratelimit(const char *)
{
	return 1;
}

extern "C" void __f_unlock_pos(struct file *)
{
}

std::vector<int> &mounts_test::close_on_exec_calls()
{
	static std::vector<int> calls;
	return calls;
}

extern "C" void set_close_on_exec(unsigned int, int flag)
{
	mounts_test::close_on_exec_calls().push_back(flag);
}


extern "C" bool ns_capable(struct user_namespace *, int)
{
	return true;
}

extern "C" int freeze_super(struct super_block *)
{
	return 0;
}

extern "C" int thaw_super(struct super_block *)
{
	return 0;
}

extern "C" struct super_block *user_get_super(dev_t, bool)
{
	return nullptr;
}

extern "C" void drop_super(struct super_block *)
{
}

extern "C" int mnt_want_write(struct vfsmount *)
{
	return 0;
}

extern "C" void mnt_drop_write(struct vfsmount *)
{
}

extern "C" int path_mount(const char *, struct path *, const char *, unsigned long, void *)
{
	return -ENOSYS;
}

extern "C" int path_umount(struct path *, int)
{
	return -ENOSYS;
}

extern "C" void set_fs_pwd(struct fs_struct *, const struct path *)
{
}

extern "C" void set_fs_root(struct fs_struct *, const struct path *)
{
}

extern "C" int current_umask(void)
{
	return 022;
}

extern "C" int get_unused_fd_flags(unsigned)
{
	return -EMFILE;
}

extern "C" void fd_install(unsigned int, struct file *)
{
}

extern "C" struct file *get_file(struct file *f)
{
	return f;
}

// No name resolves in these tests.
extern "C" int kern_path(const char *, unsigned int, struct path *)
{
	return -ENOENT;
}

extern "C" int user_path_at_empty(int, const char __user *, unsigned, struct path *, int *)
{
	return -ENOENT;
}

extern "C" struct filename *getname_kernel(const char *)
{
	return (struct filename *)ERR_PTR(-ENOENT);
}

// Attribute changes, permission checks and writeback are the VFS core's
// and the page cache's; these tests never reach a real inode.
extern "C" int notify_change(struct dentry *, struct iattr *, struct inode **)
{
	return -EPERM;
}

extern "C" int path_permission(const struct path *, int)
{
	return -EACCES;
}

extern "C" int filemap_fdatawrite_wbc_range(struct address_space *, loff_t, loff_t, int)
{
	return 0;
}

extern "C" int file_fdatawait_range(struct file *, loff_t, loff_t)
{
	return 0;
}

// Name creation and access times are the VFS core's. The creation walk
// answers -ENOSYS, so a start-up operation that gets past its own checks
// shows it reached the walk.
extern "C" struct dentry *kern_path_create(int, const char *, struct path *, unsigned int)
{
	return (struct dentry *)ERR_PTR(-ENOSYS);
}

extern "C" void done_path_create(struct path *, struct dentry *)
{
}

extern "C" int vfs_mknod(struct inode *, struct dentry *, umode_t, dev_t)
{
	return -EPERM;
}

extern "C" int vfs_link(struct dentry *, struct inode *, struct dentry *, struct inode **)
{
	return -EPERM;
}

extern "C" int chown_common(const struct path *, uid_t, gid_t)
{
	return -EPERM;
}

extern "C" int chmod_common(const struct path *, umode_t)
{
	return -EPERM;
}

extern "C" void touch_atime(const struct path *)
{
}

extern "C" int vfs_symlink(struct inode *, struct dentry *, const char *)
{
	return -EPERM;
}

extern "C" int vfs_mkdir(struct inode *, struct dentry *, umode_t)
{
	return -EPERM;
}

extern "C" int do_unlinkat(int, struct filename *)
{
	return -ENOENT;
}

extern "C" int do_rmdir(int, struct filename *)
{
	return -ENOENT;
}
