// Shared inside devpts: one instance's options and state, the global
// terminal counters and the option parser.
#pragma once

#include <orvek/atomic.h>
#include <orvek/devpts_fs.h>
#include <orvek/idr.h>
#include <orvek/uidgid.h>

struct super_block;
struct dentry;
struct seq_file;
struct user_namespace;
struct ctl_table;

#define DEVPTS_SUPER_MAGIC 0x1cd1
#define DEVPTS_DEFAULT_MODE 0600
// Without ptmxmode= the ptmx node is unusable: /dev/ptmx serves instead.
#define DEVPTS_DEFAULT_PTMX_MODE 0000

struct pts_mount_opts {
	int setuid;
	int setgid;
	kuid_t uid;
	kgid_t gid;
	umode_t mode;
	umode_t ptmxmode;
	int reserve; // may use the terminals held back for the initial mount namespace
	int max;
};

struct pts_fs_info {
	struct ida allocated_ptys;
	struct pts_mount_opts mount_opts;
	struct super_block *sb;
	struct dentry *ptmx_dentry;
};

enum devpts_parse_op {
	PARSE_MOUNT = 0,
	PARSE_REMOUNT = 1,
};

// Terminals in all instances, and the sysctl-set limit and reserve.
extern atomic_t pty_count;
extern int pty_limit;
extern int pty_reserve;
extern struct ctl_table pty_table[];

__BEGIN_DECLS
// Resets opts to the defaults and applies the comma-separated options of
// data (which is split in place); user_ns maps uid= and gid=, and
// initial_mnt_ns says whether a mount may use the reserve.
int devpts_parse_options(char *data, enum devpts_parse_op op, struct pts_mount_opts *opts,
			 struct user_namespace *user_ns, bool initial_mnt_ns);
__END_DECLS
