// Sysctl entries (the files under /proc/sys) and their value handlers.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct ctl_table;
struct ctl_table_poll;

typedef int proc_handler_t(const struct ctl_table *ctl, int write, void *buffer, size_t *lenp, loff_t *ppos);

// One file under /proc/sys. The handler turns the variable at data into
// text and back; extra1 and extra2 point at optional bounds whose type
// matches the handler.
struct ctl_table {
	const char *procname;
	void *data;
	int maxlen;
	umode_t mode;
	struct ctl_table *child;
	proc_handler_t *proc_handler;
	struct ctl_table_poll *poll;
	void *extra1;
	void *extra2;
};

// The policy for writes at a non-zero file position.
enum sysctl_writes_mode {
	SYSCTL_WRITES_LEGACY = -1,
	SYSCTL_WRITES_WARN = 0,
	SYSCTL_WRITES_STRICT = 1,
};

__BEGIN_DECLS
extern const int sysctl_vals[];
extern const unsigned long sysctl_long_vals[];
extern int sysctl_writes_strict;

#define SYSCTL_ZERO ((void *)&sysctl_vals[0])
#define SYSCTL_ONE ((void *)&sysctl_vals[1])
#define SYSCTL_TWO ((void *)&sysctl_vals[2])
#define SYSCTL_INT_MAX ((void *)&sysctl_vals[9])
#define SYSCTL_MAXOLDUID ((void *)&sysctl_vals[10])
#define SYSCTL_NEG_ONE ((void *)&sysctl_vals[11])

proc_handler_t proc_dostring;
proc_handler_t proc_dobool;
proc_handler_t proc_dointvec;
proc_handler_t proc_dointvec_minmax;
proc_handler_t proc_douintvec;
proc_handler_t proc_douintvec_minmax;
proc_handler_t proc_dou8vec_minmax;
proc_handler_t proc_dointvec_jiffies;
proc_handler_t proc_dointvec_userhz_jiffies;
proc_handler_t proc_dointvec_ms_jiffies;
proc_handler_t proc_dointvec_ms_jiffies_minmax;
proc_handler_t proc_dointvec_minmax_warn_RT_change;
proc_handler_t proc_doulongvec_minmax;
proc_handler_t proc_doulongvec_ms_jiffies_minmax;
proc_handler_t proc_do_large_bitmap;
proc_handler_t proc_taint;
proc_handler_t proc_do_static_key;

int do_proc_douintvec(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
		      int (*conv)(unsigned long *lvalp, unsigned int *valp, int write, void *data), void *data);

// Applies the sysctl values given on the command line (/proc/sys).
void do_sysctl_args(void);
// Whether the boot option is an alias of a sysctl, applied later.
bool sysctl_is_alias(char *param);
__END_DECLS

#include <orvek/atomic.h>
#include <orvek/rbtree.h>
#include <orvek/list.h>
#include <orvek/rcupdate.h>
#include <orvek/uidgid.h>
#include <orvek/wait.h>

struct completion;
struct ctl_table_header;
struct ctl_table_root;
struct ctl_table_set;
struct ctl_dir;

// Event record of a pollable entry: bumped on every change.
struct ctl_table_poll {
	atomic_t event;
	wait_queue_head_t wait;
};

#define __CTL_TABLE_POLL_INITIALIZER(name) {.event = ATOMIC_INIT(0), .wait = __WAIT_QUEUE_HEAD_INITIALIZER(name.wait)}
#define DEFINE_CTL_TABLE_POLL(name) struct ctl_table_poll name = __CTL_TABLE_POLL_INITIALIZER(name)

// One entry of a directory's tree; the entry is the header's table entry
// with the same index as this node in the header's node array.
struct ctl_node {
	struct rb_node node;
	struct ctl_table_header *header;
};

// One registered table, directory or block of links. Every field is
// guarded by sysctl_lock; the memory is freed after a grace period
// because lock-free dentry comparison reads it.
struct ctl_table_header {
	union {
		struct {
			struct ctl_table *ctl_table;
			int used;	// callers inside an entry's file operation
			int count;	// registration plus one per proc inode
			int nreg;	// registrations and path-walk holds
		};
		struct rcu_head rcu;
	};
	struct completion *unregistering;
	struct ctl_table *ctl_table_arg;
	struct ctl_table_root *root;
	struct ctl_table_set *set;
	struct ctl_dir *parent;
	struct ctl_node *node;
	struct hlist_head inodes; // proc inodes built from this header
};

struct ctl_dir {
	struct ctl_table_header header;
	struct rb_root root;
};

struct ctl_table_set {
	int (*is_seen)(struct ctl_table_set *set);
	struct ctl_dir dir;
};

struct ctl_table_root {
	struct ctl_table_set default_set;
	struct ctl_table_set *(*lookup)(struct ctl_table_root *root);
	void (*set_ownership)(struct ctl_table_header *head, kuid_t *uid, kgid_t *gid);
	int (*permissions)(struct ctl_table_header *head, struct ctl_table *table);
};

// One component of a nested registration path; the array ends with a
// null procname.
struct ctl_path {
	const char *procname;
};

__BEGIN_DECLS
extern struct ctl_table sysctl_mount_point[];

// Registers a table of entries under the /proc/sys directory path;
// NULL on failure (the reason is logged).
struct ctl_table_header *register_sysctl(const char *path, struct ctl_table *table);
struct ctl_table_header *__register_sysctl_table(struct ctl_table_set *set, const char *path,
						 struct ctl_table *table);
struct ctl_table_header *register_sysctl_mount_point(const char *path);
void __register_sysctl_init(const char *path, struct ctl_table *table, const char *table_name);
#define register_sysctl_init(path, table) __register_sysctl_init(path, table, #table)
struct ctl_table_header *__register_sysctl_paths(struct ctl_table_set *set, const struct ctl_path *path,
						 struct ctl_table *table);
struct ctl_table_header *register_sysctl_paths(const struct ctl_path *path, struct ctl_table *table);
struct ctl_table_header *register_sysctl_table(struct ctl_table *table);
int __register_sysctl_base(struct ctl_table *base_table);
void unregister_sysctl_table(struct ctl_table_header *table);
void setup_sysctl_set(struct ctl_table_set *set, struct ctl_table_root *root,
		      int (*is_seen)(struct ctl_table_set *));
void retire_sysctl_set(struct ctl_table_set *set);
// Tells pollers of an entry that its value changed; NULL is ignored.
void proc_sys_poll_notify(struct ctl_table_poll *poll);
int sysctl_init_bases(void);
__END_DECLS
