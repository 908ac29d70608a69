// Mount-layer internals shared by the mount, propagation and context code.
#pragma once

#include <orvek/compiler.h>
#include <orvek/err.h>
#include <orvek/list.h>
#include <orvek/mount.h>
#include <orvek/seqlock.h>
#include <orvek/spinlock.h>
#include <orvek/wait.h>

// mount_lock: writers hold the spinlock and make the sequence odd;
// lock-free readers sample the sequence and retry when it changed.
struct mount_lock_t {
	seqcount_t seq;
	spinlock_t lock;
};
extern struct mount_lock_t mount_lock;

static inline void lock_mount_hash(void)
{
	spin_lock(&mount_lock.lock);
	write_seqcount_begin(&mount_lock.seq);
}

static inline void unlock_mount_hash(void)
{
	write_seqcount_end(&mount_lock.seq);
	spin_unlock(&mount_lock.lock);
}

static inline unsigned int read_seqbegin(struct mount_lock_t *l)
{
	return read_seqcount_begin(&l->seq);
}

static inline bool read_seqretry(struct mount_lock_t *l, unsigned int seq)
{
	return read_seqcount_retry(&l->seq, seq);
}

// An exclusive reader: serialises against writers without bumping the
// sequence.
static inline void read_seqlock_excl(struct mount_lock_t *l)
{
	spin_lock(&l->lock);
}

static inline void read_sequnlock_excl(struct mount_lock_t *l)
{
	spin_unlock(&l->lock);
}

// mnt_ns of long-term internal mounts: never torn down by mntput.
#define MNT_NS_INTERNAL ((struct mnt_namespace *)ERR_PTR(-EINVAL))

// Clone flags of clone_mnt and copy_tree.
#define CPF_EXPIRE 0x1
#define CPF_SLAVE 0x2
#define CPF_COPY_UNBINDABLE 0x4
#define CPF_MAKE_SHARED 0x8
#define CPF_PRIVATE 0x10
#define CPF_SHARED_TO_SLAVE 0x20
#define CPF_COPY_NS_FILE 0x40
#define CPF_COPY_ALL (CPF_COPY_UNBINDABLE | CPF_COPY_NS_FILE)

enum umount_tree_flags {
	UMOUNT_SYNC = 1,
	UMOUNT_PROPAGATE = 2,
	UMOUNT_CONNECTED = 4,
};

#define IS_MNT_SHARED(m) ((m)->mnt.mnt_flags & MTF_SHARED)
#define IS_MNT_SLAVE(m) ((m)->mnt_master)
#define IS_MNT_NEW(m) (!(m)->mnt_ns || (m)->mnt_ns->seq == 0)
#define CLEAR_MNT_SHARED(m) ((m)->mnt.mnt_flags &= ~MTF_SHARED)
#define IS_MNT_UNBINDABLE(m) ((m)->mnt.mnt_flags & MTF_UNBINDABLE)
#define IS_MNT_MARKED(m) ((m)->mnt.mnt_flags & MTF_MARKED)
#define SET_MNT_MARK(m) ((m)->mnt.mnt_flags |= MTF_MARKED)
#define CLEAR_MNT_MARK(m) ((m)->mnt.mnt_flags &= ~MTF_MARKED)
#define IS_MNT_LOCKED(m) ((m)->mnt.mnt_flags & MTF_LOCKED)

static inline bool mnt_has_parent(struct mount *mnt)
{
	return mnt != mnt->mnt_parent;
}

// A pin lets another subsystem learn of the unmount of a mount it holds.
struct fs_pin {
	struct wait_queue_head wait;
	int done;
	struct hlist_node s_list;
	struct hlist_node m_list;
	void (*kill)(struct fs_pin *pin);
};

struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry);
struct mount *next_mnt_in_tree(struct mount *p, struct mount *root);
struct mount *copy_tree(struct mount *mnt, struct dentry *dentry, int flag);
int mnt_get_count(struct mount *mnt);
int mnt_alloc_group_id(struct mount *mnt);
void mnt_release_group_id(struct mount *mnt);
int invent_group_ids(struct mount *mnt, bool recurse);
void cleanup_group_ids(struct mount *mnt, struct mount *end);
void mnt_set_mountpoint(struct mount *mnt, struct mountpoint *mp, struct mount *child_mnt);
void mnt_change_mountpoint(struct mount *parent, struct mountpoint *mp, struct mount *mnt);
int count_mounts(struct mnt_namespace *ns, struct mount *mnt);
void umount_tree(struct mount *mnt, enum umount_tree_flags how);
void mntput_no_expire(struct mount *mnt);
void shrink_submounts(struct mount *mnt);
bool legitimize_mnt(struct vfsmount *bastard, unsigned int seq);
int __legitimize_mnt(struct vfsmount *bastard, unsigned int seq);

// Propagation.
void change_mnt_propagation(struct mount *mnt, int type);
int propagate_mnt(struct mount *dest_mnt, struct mountpoint *dest_mp, struct mount *source_mnt,
		  struct hlist_head *tree_list);
int propagate_mount_busy(struct mount *mnt, int refcnt);
void propagate_mount_unlock(struct mount *mnt);
int propagate_umount(struct list_head *list);
int get_dominating_id(struct mount *mnt, const struct path *root);

__BEGIN_DECLS
void pin_insert(struct fs_pin *pin, struct vfsmount *m);
void pin_remove(struct fs_pin *pin);
void group_pin_kill(struct hlist_head *p);
int sb_prepare_remount_readonly(struct super_block *sb);
bool is_path_reachable(struct mount *mnt, struct dentry *dentry, const struct path *root);
bool path_is_under(const struct path *path1, const struct path *path2);
void *copy_mount_options(const void __user *data);
char *copy_mount_string(const void __user *data);
unsigned int mount_flags_from_ms(unsigned long flags, bool remount, unsigned int cur_mnt_flags);
unsigned int sb_flags_from_ms(unsigned long flags);
long mount_flags_strip_magic(unsigned long *flags);
__END_DECLS

// The state of one open mount table of proc (mounts, mountinfo,
// mountstats): the listed namespace and reader root, both referenced for
// the file's life, and the cursor that keeps the reader's place in the
// namespace's list between reads.
struct seq_file;
struct proc_mounts {
	struct mnt_namespace *ns;
	struct path root;
	int (*show)(struct seq_file *m, struct vfsmount *mnt);
	struct mount cursor;
};

__BEGIN_DECLS
// Iteration of a namespace's mount list for the proc mount tables;
// namespace_sem is held for reading from start to stop.
void *m_start(struct seq_file *m, loff_t *pos);
void *m_next(struct seq_file *m, void *v, loff_t *pos);
void m_stop(struct seq_file *m, void *v);
void mnt_cursor_del(struct mnt_namespace *ns, struct mount *cursor);
void get_mnt_ns(struct mnt_namespace *ns);
void put_mnt_ns(struct mnt_namespace *ns);
__END_DECLS
