// Mounts: the public vfsmount, the full mount record, mount points and
// mount namespaces.
//
// Locking: mount_lock (a sequence lock) guards the mount tree, both hashes
// and mnt_flags; lock-free readers retry on a sequence change.
// namespace_sem serialises every change of a mount tree.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/container_of.h>
#include <orvek/list.h>
#include <orvek/llist.h>
#include <orvek/ns_common.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>
#include <orvek/wait.h>

struct dentry;
struct super_block;
struct user_namespace;
struct ucounts;
struct path;
struct file;
struct fs_context;
struct file_system_type;

// Mount flags (mnt_flags).
#define MTF_NOSUID 0x1
#define MTF_NODEV 0x2
#define MTF_NOEXEC 0x4
#define MTF_NOATIME 0x8
#define MTF_NODIRATIME 0x10
#define MTF_RELATIME 0x20
#define MTF_READ_ONLY 0x40
#define MTF_NOSYMFOLLOW 0x80
#define MTF_SHRINKABLE 0x100
#define MTF_WRITE_HOLD 0x200
#define MTF_SHARED 0x1000
#define MTF_UNBINDABLE 0x2000
#define MTF_INTERNAL 0x4000
#define MTF_LOCK_ATIME 0x40000
#define MTF_LOCK_NOEXEC 0x80000
#define MTF_LOCK_NOSUID 0x100000
#define MTF_LOCK_NODEV 0x200000
#define MTF_LOCK_READ_ONLY 0x400000
#define MTF_LOCKED 0x800000
#define MTF_DOOMED 0x1000000
#define MTF_SYNC_UMOUNT 0x2000000
#define MTF_MARKED 0x4000000
#define MTF_UMOUNT 0x8000000
#define MTF_CURSOR 0x10000000

#define MTF_ATIME_MASK (MTF_NOATIME | MTF_NODIRATIME | MTF_RELATIME)
#define MTF_USER_SETTABLE_MASK 0xff
#define MTF_INTERNAL_FLAGS 0x17005200

struct vfsmount {
	struct dentry *mnt_root;
	struct super_block *mnt_sb;
	int mnt_flags; // mount_lock
	struct user_namespace *mnt_userns;
};

struct mnt_pcp {
	int mnt_count;
	int mnt_writers;
};

struct mountpoint {
	struct hlist_node m_hash;
	struct dentry *m_dentry;
	struct hlist_head m_list;
	int m_count; // mount_lock
};

struct mnt_namespace {
	struct ns_common ns;
	struct mount *root;
	struct list_head list; // namespace_sem
	spinlock_t ns_lock;
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	u64 seq;
	struct wait_queue_head poll;
	u64 event;
	unsigned int mounts; // namespace_sem
	unsigned int pending_mounts; // namespace_sem
};

struct mount {
	struct hlist_node mnt_hash;
	struct mount *mnt_parent;
	struct dentry *mnt_mountpoint;
	struct vfsmount mnt;
	union {
		struct rcu_head mnt_rcu;
		struct llist_node mnt_llist;
	};
	struct mnt_pcp *mnt_pcp; // per-CPU
	struct list_head mnt_mounts; // mount_lock
	struct list_head mnt_child; // mount_lock
	struct list_head mnt_instance; // mount_lock
	const char *mnt_devname;
	struct list_head mnt_list; // namespace_sem
	struct list_head mnt_expire; // namespace_sem
	struct list_head mnt_share; // namespace_sem
	struct list_head mnt_slave_list; // namespace_sem
	struct list_head mnt_slave; // namespace_sem
	struct mount *mnt_master; // namespace_sem
	struct mnt_namespace *mnt_ns; // namespace_sem
	struct mountpoint *mnt_mp; // mount_lock
	union {
		struct hlist_node mnt_mp_list;
		struct hlist_node mnt_umount;
	};
	struct list_head mnt_umounting;
	void *mnt_fsnotify_marks;
	u32 mnt_fsnotify_mask;
	int mnt_id;
	int mnt_group_id; // namespace_sem
	int mnt_expiry_mark; // mount_lock
	struct hlist_head mnt_pins; // pin_lock
	struct hlist_head mnt_stuck_children;
};

static inline struct mount *real_mount(struct vfsmount *mnt)
{
	return container_of(mnt, struct mount, mnt);
}

__BEGIN_DECLS
void mnt_init(void);
struct vfsmount *mntget(struct vfsmount *mnt);
void mntput(struct vfsmount *mnt);
bool __mnt_is_readonly(struct vfsmount *mnt);
int mnt_want_write(struct vfsmount *mnt);
void mnt_drop_write(struct vfsmount *mnt);
int mnt_want_write_file(struct file *file);
void mnt_drop_write_file(struct file *file);
struct vfsmount *lookup_mnt(const struct path *path);
struct vfsmount *kern_mount(struct file_system_type *type);
void kern_unmount(struct vfsmount *mnt);
struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name, void *data);
struct vfsmount *fc_mount(struct fs_context *fc);
int path_mount(const char *dev_name, struct path *path, const char *type_page, unsigned long flags,
	       void *data_page);
int path_umount(struct path *path, int flags);
__END_DECLS
