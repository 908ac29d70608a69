// Services the terminal layer calls whose owners have not landed them
// yet; each body is empty until its service is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/devpts_fs.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/proc_fs.h>

extern "C" {
// VFS asynchronous notification (fasync, F_SETOWN): no list can have an
// owner yet, so there is nobody to signal.
void kill_fasync(struct fasync_struct **fp, int sig, int band)
{
}
// /proc/tty (proc): no /proc/tty/driver directory exists yet.
void proc_tty_register_driver(struct tty_driver *driver)
{
}
// /proc/tty (proc): nothing was registered.
void proc_tty_unregister_driver(struct tty_driver *driver)
{
}
// Devpts (sysfs): no devpts instance exists yet.
struct pts_fs_info *devpts_acquire(struct file *filp)
{
	return (struct pts_fs_info *)ERR_PTR(-ENOSYS);
}
// Devpts (sysfs): nothing was acquired.
void devpts_release(struct pts_fs_info *fsi)
{
}
// Devpts (sysfs): no devpts mount exists yet.
struct vfsmount *devpts_mntget(struct file *filp, struct pts_fs_info *fsi)
{
	return (struct vfsmount *)ERR_PTR(-ENOSYS);
}
// Devpts (sysfs): no index can be handed out yet.
int devpts_new_index(struct pts_fs_info *fsi)
{
	return -ENOSYS;
}
// Devpts (sysfs): no index was handed out.
void devpts_kill_index(struct pts_fs_info *fsi, int idx)
{
}
// Devpts (sysfs): no slave node can be made yet.
struct dentry *devpts_pty_new(struct pts_fs_info *fsi, int index, void *priv)
{
	return (struct dentry *)ERR_PTR(-ENOSYS);
}
// Devpts (sysfs): no slave node exists to hold a terminal.
void *devpts_get_priv(struct dentry *dentry)
{
	return nullptr;
}
// Devpts (sysfs): no slave node exists to remove.
void devpts_pty_kill(struct dentry *dentry)
{
}
}
