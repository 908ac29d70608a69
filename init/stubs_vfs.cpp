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
// epoll: no watches exist yet.
void eventpoll_release_file(struct file *file)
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
const struct pipe_buf_operations default_pipe_buf_ops = {};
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
