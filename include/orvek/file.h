#pragma once

#ifndef __user
#define __user
#endif

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void flush_delayed_fput(void);
__END_DECLS

struct file;

__BEGIN_DECLS
void fput(struct file *file);
__END_DECLS

// ---- file paths and swap files (address spaces) ----
__BEGIN_DECLS
// The path of file in buf, or an error pointer.
char *file_path(struct file *file, char *buf, int buflen);
// Whether file is an active swap file.
bool file_is_active_swapfile(struct file *file);
__END_DECLS

// ---- open files and descriptor lookups (VFS) ----
#include <orvek/err.h>

struct cred;
struct inode;
struct path;
struct vfsmount;
struct file_operations;
typedef unsigned int fmode_t;

// Light lookup result: file pointer and the FDF_ bits in its low bits.
#define FDF_DROP_REF 0x1UL
#define FDF_UNLOCK_POS 0x2UL

struct fd {
	struct file *file;
	unsigned int flags;
};

__BEGIN_DECLS
struct file *alloc_empty_file(int flags, const struct cred *cred);
struct file *alloc_empty_file_noaccount(int flags, const struct cred *cred);
struct file *alloc_file_pseudo(struct inode *inode, struct vfsmount *mnt, const char *name, int flags,
			       const struct file_operations *fops);
struct file *alloc_file_clone(struct file *base, int flags, const struct file_operations *fops);
void __fput_sync(struct file *file);
unsigned long get_max_files(void);
void files_init(void);
void files_maxfiles_init(void);

struct file *fget(unsigned int fd);
struct file *fget_raw(unsigned int fd);
unsigned long __fdget(unsigned int fd);
unsigned long __fdget_raw(unsigned int fd);
unsigned long __fdget_pos(unsigned int fd);
void __f_unlock_pos(struct file *file);

int get_unused_fd_flags(unsigned flags);
void put_unused_fd(unsigned int fd);
void fd_install(unsigned int fd, struct file *file);
int close_fd(unsigned int fd);
int replace_fd(unsigned fd, struct file *file, unsigned flags);
int f_dupfd(unsigned int from, struct file *file, unsigned flags);
void set_close_on_exec(unsigned int fd, int flag);
bool get_close_on_exec(unsigned int fd);
int ksys_dup3(unsigned int oldfd, unsigned int newfd, int flags);
int __receive_fd(struct file *file, int __user *ufd, unsigned int o_flags);
int receive_fd(struct file *file, unsigned int o_flags);
int receive_fd_replace(int new_fd, struct file *file, unsigned int o_flags);
int filp_close(struct file *filp, void *id);
__END_DECLS

static inline struct fd __to_fd(unsigned long v)
{
	return (struct fd){(struct file *)(v & ~3UL), (unsigned int)(v & 3)};
}
static inline struct fd fdget(unsigned int fd)
{
	return __to_fd(__fdget(fd));
}
static inline struct fd fdget_raw(unsigned int fd)
{
	return __to_fd(__fdget_raw(fd));
}
static inline struct fd fdget_pos(int fd)
{
	return __to_fd(__fdget_pos((unsigned int)fd));
}
static inline void fdput(struct fd fd)
{
	if (fd.flags & FDF_DROP_REF)
		fput(fd.file);
}
static inline void fdput_pos(struct fd f)
{
	if (f.flags & FDF_UNLOCK_POS)
		__f_unlock_pos(f.file);
	fdput(f);
}
