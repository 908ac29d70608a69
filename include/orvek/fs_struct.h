// Root and working directory of a task, shared by CLONE_FS sharers.
#pragma once

#include <orvek/compiler.h>
#include <orvek/fs.h>
#include <orvek/seqlock.h>
#include <orvek/spinlock.h>

struct task_struct;

struct fs_struct {
	int users;			// under lock
	spinlock_t lock;
	seqcount_t seq;			// odd while root or pwd change
	int umask;
	int in_exec;			// under lock
	struct path root, pwd;		// under lock and seq
};

__BEGIN_DECLS
extern struct fs_struct init_fs;
void exit_fs(struct task_struct *tsk);
void set_fs_root(struct fs_struct *fs, const struct path *path);
void set_fs_pwd(struct fs_struct *fs, const struct path *path);
struct fs_struct *copy_fs_struct(struct fs_struct *old);
void free_fs_struct(struct fs_struct *fs);
int unshare_fs_struct(void);
int current_umask(void);
void get_fs_root(struct fs_struct *fs, struct path *root);
void get_fs_pwd(struct fs_struct *fs, struct path *pwd);
int copy_fs(unsigned long clone_flags, struct task_struct *tsk);
void fs_struct_cache_init(void);
__END_DECLS
