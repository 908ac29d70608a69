#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>
#include <orvek/fs.h>

struct file;
struct kstat;
struct timespec64;

__BEGIN_DECLS
int init_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags, void *data_page);
int init_chdir(const char *filename);
int init_chroot(const char *filename);
int init_chown(const char *filename, uid_t user, gid_t group, int flags);
int init_chmod(const char *filename, umode_t mode);
int init_eaccess(const char *filename);
int init_stat(const char *filename, struct kstat *stat, int flags);
int init_mknod(const char *filename, umode_t mode, unsigned int dev);
int init_link(const char *oldname, const char *newname);
int init_symlink(const char *oldname, const char *newname);
int init_unlink(const char *pathname);
int init_mkdir(const char *pathname, umode_t mode);
int init_rmdir(const char *pathname);
int init_utimes(char *filename, struct timespec64 *ts);
int init_dup(struct file *file);
int init_umount(const char *name, int flags);
__END_DECLS

// What the root mount needs to know of the file system now mounted at
// the current directory.
struct mounted_root_info {
	dev_t dev;
	bool read_only;
};

__BEGIN_DECLS
void root_sb_info(struct mounted_root_info *info);
__END_DECLS

__BEGIN_DECLS
// Lets the user-mode helpers run (disable depth 0).
void usermodehelper_enable(void);
__END_DECLS
