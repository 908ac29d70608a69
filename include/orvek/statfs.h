// File-system capacity as the superblock's statfs operation reports it.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct path;
struct dentry;

typedef struct {
	int val[2];
} kernel_fsid_t;

struct kstatfs {
	long f_type;
	long f_bsize;
	u64 f_blocks;
	u64 f_bfree;
	u64 f_bavail;
	u64 f_files;
	u64 f_ffree;
	kernel_fsid_t f_fsid;
	long f_namelen;
	long f_frsize;
	long f_flags;
	long f_spare[4];
};

// f_flags bits.
#define ST_RDONLY 0x1
#define ST_NOSUID 0x2
#define ST_NODEV 0x4
#define ST_NOEXEC 0x8
#define ST_SYNCHRONOUS 0x10
#define ST_VALID 0x20
#define ST_MANDLOCK 0x40
#define ST_NOATIME 0x400
#define ST_NODIRATIME 0x800
#define ST_RELATIME 0x1000
#define ST_NOSYMFOLLOW 0x2000

__BEGIN_DECLS
int statfs_by_dentry(struct dentry *dentry, struct kstatfs *buf);
int vfs_statfs(const struct path *path, struct kstatfs *buf);
int vfs_get_fsid(struct dentry *dentry, kernel_fsid_t *fsid);
int put_compat_statfs(void __user *ubuf, const struct kstatfs *kbuf);
int put_compat_statfs64(void __user *ubuf, const struct kstatfs *kbuf);
int do_statfs_native(const struct kstatfs *st, void __user *p);
// The 32-bit statfs64 body: sz must be the 32-bit record size.
long kcompat_sys_statfs64(const char __user *pathname, u32 sz, void __user *buf);
__END_DECLS
