// Devpts: instances of the pseudo-terminal slave directory (/dev/pts),
// each with its own numbering, and the nodes the terminal driver makes
// and removes in them.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct file;
struct dentry;
struct vfsmount;
struct pts_fs_info;

#define UNIX98_PTY_SLAVE_MAJOR 136
#define NR_UNIX98_PTY_MAX (1 << 20) // minor numbers of the slave major

__BEGIN_DECLS
struct pts_fs_info *devpts_acquire(struct file *filp);
void devpts_release(struct pts_fs_info *fsi);
struct vfsmount *devpts_mntget(struct file *filp, struct pts_fs_info *fsi);
int devpts_new_index(struct pts_fs_info *fsi);
void devpts_kill_index(struct pts_fs_info *fsi, int idx);
struct dentry *devpts_pty_new(struct pts_fs_info *fsi, int index, void *priv);
void *devpts_get_priv(struct dentry *dentry);
void devpts_pty_kill(struct dentry *dentry);
__END_DECLS
