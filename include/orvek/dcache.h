// The dentry cache: names in directories mapped to inodes.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/list_bl.h>
#include <orvek/lockref.h>
#include <orvek/seqlock.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>

struct dentry;
struct inode;
struct path;
struct shrink_control;
struct super_block;
struct vfsmount;
struct wait_queue_head;

// A name with its hash and length, compared as one 64-bit word.
struct qstr {
	union {
		struct {
			u32 hash;
			u32 len;
		};
		u64 hash_len;
	};
	const unsigned char *name;
};

#define QSTR_INIT(n, l) {{{.hash = 0, .len = (u32)(l)}}, (const unsigned char *)(n)}
#define hashlen_hash(hl) ((u32)(hl))
#define hashlen_len(hl) ((u32)((hl) >> 32))
#define hashlen_create(hash, len) ((u64)(len) << 32 | (u32)(hash))

#define DENTRY_INLINE_NAME_LEN 32

// d_flags; changed under d_lock.
#define DF_HASH_OP 0x1U
#define DF_COMPARE_OP 0x2U
#define DF_REVALIDATE_OP 0x4U
#define DF_DELETE_OP 0x8U
#define DF_PRUNE_OP 0x10U
#define DF_DETACHED 0x20U
#define DF_RECENT 0x40U
#define DF_NO_CACHE 0x80U
#define DF_NO_MOUNT 0x100U
#define DF_CULLED 0x200U
#define DF_ON_SHRINK 0x400U
#define DF_WEAK_REVALIDATE_OP 0x800U
#define DF_TEMP_RENAMED 0x1000U
#define DF_PARENT_WATCHED 0x4000U
#define DF_DEAD 0x8000U
#define DF_MOUNTPOINT 0x10000U
#define DF_AUTOMOUNT 0x20000U
#define DF_MANAGED_TRANSIT 0x40000U
#define DF_ON_LRU 0x80000U
#define DF_TYPE_MASK 0x700000U
#define DF_TYPE_NEGATIVE 0x0U
#define DF_TYPE_DIRECTORY 0x200000U
#define DF_TYPE_AUTODIR 0x300000U
#define DF_TYPE_REGULAR 0x400000U
#define DF_TYPE_SPECIAL 0x500000U
#define DF_TYPE_SYMLINK 0x600000U
#define DF_FREE_BY_SHRINKER 0x800000U
#define DF_FALL_THROUGH 0x1000000U
#define DF_NAME_WITHOUT_KEY 0x2000000U
#define DF_REAL_OP 0x4000000U
#define DF_IN_LOOKUP 0x10000000U
#define DF_CURSOR 0x20000000U
#define DF_NO_RCU_FREE 0x40000000U

struct dentry {
	unsigned int d_flags;		// under d_lock
	seqcount_t d_seq;		// odd while name, parent or inode change
	struct hlist_bl_node d_hash;	// under the bucket's bit lock
	struct dentry *d_parent;	// under d_lock and rename_lock
	struct qstr d_name;
	struct inode *d_inode;		// under d_lock; NULL when negative
	unsigned char d_iname[DENTRY_INLINE_NAME_LEN];
	struct lockref d_lockref;	// d_lock and the reference count
	const struct dentry_operations *d_op;
	struct super_block *d_sb;
	unsigned long d_time;
	void *d_fsdata;
	union {
		struct list_head d_lru;			// under the LRU's lock
		struct wait_queue_head *d_wait;		// while DF_IN_LOOKUP
	};
	struct list_head d_child;	// under the parent's d_lock
	struct list_head d_subdirs;	// under d_lock
	union {
		struct hlist_node d_alias;		// under the inode's i_lock
		struct hlist_bl_node d_in_lookup_hash;
		struct callback_head d_rcu;
	} d_u;
};

#define d_lock d_lockref.lock

struct dentry_operations {
	int (*d_revalidate)(struct dentry *dentry, unsigned int flags);
	int (*d_weak_revalidate)(struct dentry *dentry, unsigned int flags);
	int (*d_hash)(const struct dentry *dentry, struct qstr *name);
	int (*d_compare)(const struct dentry *dentry, unsigned int len, const char *str, const struct qstr *name);
	int (*d_delete)(const struct dentry *dentry);
	int (*d_init)(struct dentry *dentry);
	void (*d_release)(struct dentry *dentry);
	void (*d_prune)(struct dentry *dentry);
	void (*d_iput)(struct dentry *dentry, struct inode *inode);
	char *(*d_dname)(struct dentry *dentry, char *buf, int buflen);
	struct vfsmount *(*d_automount)(struct path *path);
	int (*d_manage)(const struct path *path, bool rcu);
	struct dentry *(*d_real)(struct dentry *dentry, const struct inode *inode);
} __aligned(64);

// Renames and mount-point marking: sequence for readers, lock for writers.
struct rename_lock_t {
	seqcount_t seq;
	spinlock_t lock;
};
extern struct rename_lock_t rename_lock;

// "vm.vfs_cache_pressure": the superblock shrinker scales its counts by
// this percentage.
extern unsigned int sysctl_vfs_cache_pressure;

extern const struct qstr slash_name;
extern const struct qstr dotdot_name;
extern const struct qstr empty_name;

static inline unsigned int __d_entry_type(const struct dentry *dentry)
{
	return READ_ONCE(dentry->d_flags) & DF_TYPE_MASK;
}
static inline bool d_is_negative(const struct dentry *dentry)
{
	return __d_entry_type(dentry) == DF_TYPE_NEGATIVE;
}
static inline bool d_is_positive(const struct dentry *dentry)
{
	return !d_is_negative(dentry);
}
static inline bool d_is_dir(const struct dentry *dentry)
{
	unsigned int t = __d_entry_type(dentry);
	return t == DF_TYPE_DIRECTORY || t == DF_TYPE_AUTODIR;
}
static inline bool d_can_lookup(const struct dentry *dentry)
{
	return __d_entry_type(dentry) == DF_TYPE_DIRECTORY;
}
static inline bool d_is_symlink(const struct dentry *dentry)
{
	return __d_entry_type(dentry) == DF_TYPE_SYMLINK;
}
static inline bool d_is_reg(const struct dentry *dentry)
{
	return __d_entry_type(dentry) == DF_TYPE_REGULAR;
}
static inline bool d_mountpoint(const struct dentry *dentry)
{
	return dentry->d_flags & DF_MOUNTPOINT;
}
static inline bool IS_ROOT(const struct dentry *dentry)
{
	return dentry == dentry->d_parent;
}
static inline struct inode *d_inode(const struct dentry *dentry)
{
	return dentry->d_inode;
}
static inline struct inode *d_backing_inode(const struct dentry *dentry)
{
	return dentry->d_inode;
}
static inline bool d_unhashed(const struct dentry *dentry)
{
	return !dentry->d_hash.pprev;
}
static inline bool d_unlinked(const struct dentry *dentry)
{
	return d_unhashed(dentry) && !IS_ROOT(dentry);
}
// d_lock held.
static inline struct dentry *__dget_dlock(struct dentry *dentry)
{
	dentry->d_lockref.count++;
	return dentry;
}

// Compares ct (count bytes, the looked-up name) with cs (a dentry's
// name). Whole words are loaded only while at least eight bytes of both
// names remain; the tail is compared byte by byte, so neither name is
// read past its end.
static inline int dentry_string_cmp(const unsigned char *cs, const unsigned char *ct, unsigned tcount)
{
	while (tcount >= 8) {
		u64 a, b;

		__builtin_memcpy(&a, cs, 8);
		__builtin_memcpy(&b, ct, 8);
		if (a != b)
			return 1;
		cs += 8;
		ct += 8;
		tcount -= 8;
	}
	while (tcount) {
		if (*cs != *ct)
			return 1;
		cs++;
		ct++;
		tcount--;
	}
	return 0;
}

// A stable copy of a dentry's name that a rename cannot change; shares
// an external name by reference.
struct name_snapshot {
	struct qstr name;
	unsigned char inline_name[DENTRY_INLINE_NAME_LEN];
};

__BEGIN_DECLS
void take_dentry_name_snapshot(struct name_snapshot *name, struct dentry *dentry);
void release_dentry_name_snapshot(struct name_snapshot *name);
__END_DECLS

__BEGIN_DECLS
struct dentry *d_alloc(struct dentry *parent, const struct qstr *name);
struct dentry *d_alloc_name(struct dentry *parent, const char *name);
struct dentry *d_alloc_anon(struct super_block *sb);
struct dentry *d_alloc_pseudo(struct super_block *sb, const struct qstr *name);
struct dentry *d_make_root(struct inode *root_inode);
void d_instantiate(struct dentry *dentry, struct inode *inode);
void d_add(struct dentry *dentry, struct inode *inode);
void d_rehash(struct dentry *dentry);
struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry);
struct dentry *d_lookup(const struct dentry *parent, const struct qstr *name);
struct dentry *__d_lookup(const struct dentry *parent, const struct qstr *name);
struct dentry *__d_lookup_rcu(const struct dentry *parent, const struct qstr *name, unsigned *seqp);
struct dentry *d_hash_and_lookup(struct dentry *dir, struct qstr *name);
struct dentry *d_alloc_parallel(struct dentry *parent, const struct qstr *name, struct wait_queue_head *wq);
void d_lookup_done(struct dentry *dentry);
void d_move(struct dentry *dentry, struct dentry *target);
void d_exchange(struct dentry *dentry1, struct dentry *dentry2);
void d_delete(struct dentry *dentry);
void d_drop(struct dentry *dentry);
void __d_drop(struct dentry *dentry);
void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op);
int d_set_mounted(struct dentry *dentry);
struct dentry *dget(struct dentry *dentry);
struct dentry *dget_parent(struct dentry *dentry);
void dput(struct dentry *dentry);
void dput_to_list(struct dentry *dentry, struct list_head *list);
void shrink_dentry_list(struct list_head *list);
// The superblock shrinker's dentry pass: the number isolated.
long prune_dcache_sb(struct super_block *sb, struct shrink_control *sc);
void d_invalidate(struct dentry *dentry);
void shrink_dcache_parent(struct dentry *parent);
void shrink_dcache_sb(struct super_block *sb);
void shrink_dcache_for_umount(struct super_block *sb);
int have_submounts(struct dentry *parent);
bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry);
void d_genocide(struct dentry *root);
struct dentry *d_find_alias(struct inode *inode);
struct dentry *d_find_any_alias(struct inode *inode);
void d_prune_aliases(struct inode *inode);
struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2);
char *d_path(const struct path *path, char *buf, int buflen);
char *dentry_path_raw(const struct dentry *dentry, char *buf, int buflen);
char *simple_dname(struct dentry *dentry, char *buffer, int buflen);
char *dynamic_dname(char *buffer, int buflen, const char *fmt, ...) __printf(3, 4);
__END_DECLS
