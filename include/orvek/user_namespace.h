// User namespaces: each numbers user, group and project ids through its
// maps and scopes capabilities. Only the initial namespace exists so far.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/ns_common.h>
#include <orvek/refcount.h>
#include <orvek/rwsem.h>
#include <orvek/types.h>
#include <orvek/uidgid.h>
#include <orvek/ucount.h>
#include <orvek/workqueue.h>

#define UID_GID_MAP_MAX_BASE_EXTENTS 5
#define UID_GID_MAP_MAX_EXTENTS 340

struct uid_gid_extent {
	u32 first;
	u32 lower_first;
	u32 count;
};

// Written once: nr_extents goes from 0 to its final value in one store,
// after the extents, and the map never changes again.
struct uid_gid_map {
	u32 nr_extents;
	union {
		struct uid_gid_extent extent[UID_GID_MAP_MAX_BASE_EXTENTS];
		struct {
			struct uid_gid_extent *forward;
			struct uid_gid_extent *reverse;
		};
	};
};

#define USERNS_SETGROUPS_ALLOWED 1UL
#define USERNS_INIT_FLAGS USERNS_SETGROUPS_ALLOWED

struct key;
struct ctl_table_header;

struct user_namespace {
	struct uid_gid_map uid_map;
	struct uid_gid_map gid_map;
	struct uid_gid_map projid_map;
	struct user_namespace *parent; // with a reference; null for the initial one
	int level;
	kuid_t owner;
	kgid_t group;
	struct ns_common ns;
	unsigned long flags;
	bool parent_could_setfcap;
	struct list_head keyring_name_list;
	struct key *user_keyring_register;
	struct rw_semaphore keyring_sem;
	struct key *persistent_keyring_register;
	struct work_struct work;
	struct ctl_table_header *sysctls;
	struct ucounts *ucounts;
	long ucount_max[UCOUNT_COUNTS];
	long rlimit_max[UCOUNT_RLIMIT_COUNTS];
};

__BEGIN_DECLS
extern struct user_namespace init_user_ns;

u32 map_id_range_down(struct uid_gid_map *map, u32 id, u32 count);
u32 map_id_up(struct uid_gid_map *map, u32 id);
int create_user_ns(struct cred *new_cred);
int unshare_userns(unsigned long unshare_flags, struct cred **new_cred);
void __put_user_ns(struct user_namespace *ns);
bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child);
bool current_in_userns(const struct user_namespace *target_ns);
bool userns_may_setgroups(const struct user_namespace *ns);

// /proc/N/uid_map, gid_map, projid_map and setgroups: sequence files
// whose private pointer is the namespace shown.
struct file;
struct seq_file;
struct seq_operations;
extern const struct seq_operations proc_uid_seq_operations;
extern const struct seq_operations proc_gid_seq_operations;
extern const struct seq_operations proc_projid_seq_operations;
ssize_t proc_uid_map_write(struct file *file, const char *buf, size_t size, loff_t *ppos);
ssize_t proc_gid_map_write(struct file *file, const char *buf, size_t size, loff_t *ppos);
ssize_t proc_projid_map_write(struct file *file, const char *buf, size_t size, loff_t *ppos);
int proc_setgroups_show(struct seq_file *seq, void *v);
ssize_t proc_setgroups_write(struct file *file, const char *buf, size_t count, loff_t *ppos);
__END_DECLS

static inline long get_userns_rlimit_max(struct user_namespace *ns, enum rlimit_type type)
{
	return READ_ONCE(ns->rlimit_max[type]);
}

static inline void set_userns_rlimit_max(struct user_namespace *ns, enum rlimit_type type, unsigned long max)
{
	ns->rlimit_max[type] = max <= __LONG_MAX__ ? (long)max : __LONG_MAX__;
}

static inline struct user_namespace *get_user_ns(struct user_namespace *ns)
{
	if (ns)
		refcount_inc(&ns->ns.count);
	return ns;
}

static inline void put_user_ns(struct user_namespace *ns)
{
	if (ns && refcount_dec_and_test(&ns->ns.count))
		__put_user_ns(ns);
}
