// The /proc registry: entries that kernel code creates by name, and the
// proc file system that shows them next to one directory per process.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>
#include <orvek/uidgid.h>

#ifndef __user
#define __user
#endif

struct file;
struct inode;
struct kiocb;
struct iov_iter;
struct poll_table_struct;
struct proc_dir_entry;
struct seq_file;
struct seq_operations;
struct vm_area_struct;
struct pid;
struct task_struct;
struct pid_namespace;
struct tty_driver;

// proc_flags of struct proc_ops: an entry whose hooks never go away
// (core kernel code) skips the use counting of removal.
#define PROC_ENTRY_PERMANENT 1U

// File hooks of a registry file. Every call goes through a wrapper that
// refuses it once the entry is being removed, so a hook never runs after
// remove_proc_entry has returned.
struct proc_ops {
	unsigned int proc_flags;
	int (*proc_open)(struct inode *inode, struct file *file);
	ssize_t (*proc_read)(struct file *file, char __user *buf, size_t count, loff_t *pos);
	ssize_t (*proc_read_iter)(struct kiocb *iocb, struct iov_iter *to);
	ssize_t (*proc_write)(struct file *file, const char __user *buf, size_t count, loff_t *pos);
	loff_t (*proc_lseek)(struct file *file, loff_t offset, int whence);
	int (*proc_release)(struct inode *inode, struct file *file);
	unsigned int (*proc_poll)(struct file *file, struct poll_table_struct *pt);
	long (*proc_ioctl)(struct file *file, unsigned int cmd, unsigned long arg);
	long (*proc_compat_ioctl)(struct file *file, unsigned int cmd, unsigned long arg);
	int (*proc_mmap)(struct file *file, struct vm_area_struct *vma);
	unsigned long (*proc_get_unmapped_area)(struct file *file, unsigned long addr, unsigned long len,
						unsigned long pgoff, unsigned long flags);
};

// Handler of proc_simple_write: a NUL-terminated kernel copy of the data;
// 0 or a negative errno.
typedef int (*proc_write_t)(struct file *file, char *buffer, size_t count);

// The hiding policy of a proc mount.
enum proc_hidepid {
	HIDEPID_OFF = 0,
	HIDEPID_NO_ACCESS = 1,
	HIDEPID_INVISIBLE = 2,
	HIDEPID_NOT_PTRACEABLE = 4,
};

enum proc_pidonly {
	PROC_PIDONLY_OFF = 0,
	PROC_PIDONLY_ON = 1,
};

// One mounted instance of proc; the super block's private pointer.
// The options are plain fields: a remount writes them one by one and
// access checks read them without a lock.
struct proc_fs_info {
	struct pid_namespace *pid_ns;
	struct dentry *proc_self;
	struct dentry *proc_thread_self;
	kgid_t pid_gid;
	enum proc_hidepid hide_pid;
	enum proc_pidonly pidonly;
};

__BEGIN_DECLS
void proc_root_init(void);

struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					const struct proc_ops *proc_ops, void *data);
struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
				   const struct proc_ops *proc_ops);
struct proc_dir_entry *proc_create_seq_private(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       const struct seq_operations *ops, unsigned int state_size,
					       void *data);
struct proc_dir_entry *proc_create_single_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       int (*show)(struct seq_file *, void *), void *data);
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_mkdir_mode(const char *name, umode_t mode, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_mkdir_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
				       void *data);
struct proc_dir_entry *_proc_mkdir(const char *name, umode_t mode, struct proc_dir_entry *parent, void *data,
				   bool force_lookup);
struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent, const char *dest);
struct proc_dir_entry *proc_create_mount_point(const char *name);
struct proc_dir_entry *proc_create_reg(const char *name, umode_t mode, struct proc_dir_entry **parent,
				       void *data);
struct proc_dir_entry *proc_register(struct proc_dir_entry *dir, struct proc_dir_entry *dp);

void proc_set_size(struct proc_dir_entry *de, loff_t size);
void proc_set_user(struct proc_dir_entry *de, kuid_t uid, kgid_t gid);
void *proc_get_parent_data(const struct inode *inode);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);
int remove_proc_subtree(const char *name, struct proc_dir_entry *parent);
void proc_remove(struct proc_dir_entry *de);
// The creator's data of the entry behind a registry inode.
void *pde_data(const struct inode *inode);

// The process-release hook: drops the cached /proc/N names of pid.
void proc_flush_pid(struct pid *pid);
// The pid of an open /proc/N directory, or ERR_PTR(-EBADF).
struct pid *tgid_pidfd_to_pid(const struct file *file);

// /proc/tty/driver/NAME of a TTY driver that has a proc show hook.
void proc_tty_register_driver(struct tty_driver *driver);
void proc_tty_unregister_driver(struct tty_driver *driver);

// A decimal file name read as a process or descriptor number, without a
// leading zero; 0xFFFFFFFF when it is not one.
unsigned int name_to_int(const char *name, unsigned int len);
__END_DECLS

#define proc_create_seq(name, mode, parent, ops) proc_create_seq_private(name, mode, parent, ops, 0, nullptr)
#define proc_create_seq_data(name, mode, parent, ops, data) \
	proc_create_seq_private(name, mode, parent, ops, 0, data)
#define proc_create_single(name, mode, parent, show) proc_create_single_data(name, mode, parent, show, nullptr)
