// Path-name lookup.
#pragma once

#ifndef __user
#define __user
#endif

#include <orvek/compiler.h>
#include <orvek/dcache.h>
#include <orvek/fs.h>

// Lookup flags.
#define PWF_FOLLOW 0x1U
#define PWF_DIRECTORY 0x2U
#define PWF_AUTOMOUNT 0x4U
#define PWF_PARENT 0x10U
#define PWF_REVAL 0x20U
#define PWF_RCU 0x40U
#define PWF_MOUNTPOINT 0x80U
#define PWF_OPEN 0x100U
#define PWF_CREATE 0x200U
#define PWF_EXCL 0x400U
#define PWF_RENAME_TARGET 0x800U
#define PWF_EMPTY 0x4000U
#define PWF_DOWN 0x8000U
#define PWF_NO_SYMLINKS 0x10000U
#define PWF_NO_MAGICLINKS 0x20000U
#define PWF_NO_XDEV 0x40000U
#define PWF_BENEATH 0x80000U
#define PWF_IN_ROOT 0x100000U
#define PWF_CACHED 0x200000U

// Symbolic links crossed in one walk before -ELOOP.
#define MAXSYMLINKS 40

// The protected-link rules (0 off; fifos and regular also take 2).
extern int sysctl_protected_symlinks;
extern int sysctl_protected_hardlinks;
extern int sysctl_protected_fifos;
extern int sysctl_protected_regular;

// Rename flags.
#define RNF_NO_REPLACE 0x1U
#define RNF_EXCHANGE 0x2U
#define RNF_WHITEOUT 0x4U

struct audit_names;

// A path name copied from user space; shared by reference count.
struct filename {
	const char *name;		// the characters, NUL-terminated
	const char __user *uptr;
	int refcnt;
	struct audit_names *aname;
	const char iname[];		// inline storage when the name is short
};

__BEGIN_DECLS
struct filename *getname(const char __user *filename);
struct filename *getname_flags(const char __user *filename, int flags, int *empty);
struct filename *getname_uflags(const char __user *filename, int uflags);
struct filename *getname_kernel(const char *filename);
void putname(struct filename *name);

unsigned int full_name_hash(const void *salt, const char *name, unsigned int len);
u64 hashlen_string(const void *salt, const char *name);
// Hash and length of the component starting at name, up to '/' or NUL.
u64 hash_name(const void *salt, const char *name);

int kern_path(const char *name, unsigned int flags, struct path *path);
int user_path_at_empty(int dfd, const char __user *name, unsigned flags, struct path *path, int *empty);
struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path, unsigned int lookup_flags);
void done_path_create(struct path *path, struct dentry *dentry);
struct dentry *lookup_one_len(const char *name, struct dentry *base, int len);
// Moves path to the root of the mount on "pts" in path's directory.
int path_pts(struct path *path);
// A get_link moving the walk to path (reference passed) instead of
// returning a text.
int nd_jump_link(const struct path *path);
int vfs_path_lookup(struct dentry *dentry, struct vfsmount *mnt, const char *name, unsigned int flags,
		    struct path *path);
struct dentry *lock_rename(struct dentry *p1, struct dentry *p2);
struct dentry *lock_rename_child(struct dentry *c1, struct dentry *p2);
struct dentry *user_path_create(int dfd, const char __user *pathname, struct path *path,
				unsigned int lookup_flags);
struct dentry *lookup_one_qstr_excl(const struct qstr *name, struct dentry *base, unsigned int flags);
struct dentry *kern_path_locked(const char *name, struct path *path);

// System-call bodies of the name operations; each consumes its name records.
int do_mknodat(int dfd, struct filename *name, umode_t mode, unsigned int dev);
int do_mkdirat(int dfd, struct filename *name, umode_t mode);
int do_rmdir(int dfd, struct filename *name);
int do_unlinkat(int dfd, struct filename *name);
int do_symlinkat(struct filename *from, int newdfd, struct filename *to);
int do_linkat(int olddfd, struct filename *old, int newdfd, struct filename *new_name, int flags);
int do_renameat2(int olddfd, struct filename *from, int newdfd, struct filename *to, unsigned int flags);
void unlock_rename(struct dentry *p1, struct dentry *p2);
__END_DECLS
