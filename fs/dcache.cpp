// The dentry cache: names in directories mapped to inodes, hashed by
// (parent, name) and found without locks.
//
// Lock order: rename_lock, then an inode's i_lock, then a parent's d_lock,
// then a child's d_lock. A dentry's name, parent and inode change only
// inside a write section of its d_seq; lock-free readers retry on it.
// Dentries are freed after a grace period unless DF_NO_RCU_FREE.
#include <arch/processor.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_super.h>
#include <orvek/fs_struct.h>
#include <orvek/list_bl.h>
#include <orvek/lockref.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>
#include <orvek/vmalloc.h>

#include "internal.h"

const struct qstr slash_name = QSTR_INIT("/", 1);
const struct qstr dotdot_name = QSTR_INIT("..", 2);
const struct qstr empty_name = QSTR_INIT("", 0);

// Writers: d_move, d_exchange, d_splice_alias moving an alias, and
// d_set_mounted. Readers retry their walk when the sequence moved.
struct rename_lock_t rename_lock = {SEQCNT_ZERO(rename_lock.seq), __SPIN_LOCK_UNLOCKED(rename_lock.lock)};

static struct kmem_cache *dentry_cache;
static struct hlist_bl_head *dentry_hashtable;
static unsigned int d_hash_shift;

struct external_name {
	union {
		atomic_t count;
		struct rcu_head head;
	} u;
	unsigned char name[];
};

static inline struct hlist_bl_head *d_hash(unsigned int hash)
{
	return dentry_hashtable + (hash >> d_hash_shift);
}

struct dentry *dget(struct dentry *dentry)
{
	if (dentry)
		lockref_get(&dentry->d_lockref);
	return dentry;
}

static inline bool dname_external(const struct dentry *dentry)
{
	return dentry->d_name.name != dentry->d_iname;
}

static struct external_name *external_name(struct dentry *dentry)
{
	return (struct external_name *)((char *)dentry->d_name.name - offsetof(struct external_name, name));
}

static void __d_free(struct rcu_head *head)
{
	struct dentry *dentry = container_of(head, struct dentry, d_u.d_rcu);

	kmem_cache_free(dentry_cache, dentry);
}

static void __d_free_external(struct rcu_head *head)
{
	struct dentry *dentry = container_of(head, struct dentry, d_u.d_rcu);

	kfree(external_name(dentry));
	kmem_cache_free(dentry_cache, dentry);
}

static void dentry_free(struct dentry *dentry)
{
	if (unlikely(dname_external(dentry))) {
		struct external_name *p = external_name(dentry);
		if (likely(atomic_dec_and_test(&p->u.count))) {
			call_rcu(&dentry->d_u.d_rcu, __d_free_external);
			return;
		}
	}
	if (dentry->d_flags & DF_NO_RCU_FREE)
		__d_free(&dentry->d_u.d_rcu);
	else
		call_rcu(&dentry->d_u.d_rcu, __d_free);
}

static struct dentry *__d_alloc(struct super_block *sb, const struct qstr *name)
{
	struct dentry *dentry;
	unsigned char *dname;

	dentry = (struct dentry *)kmem_cache_alloc(dentry_cache, GFP_KERNEL);
	if (!dentry)
		return nullptr;
	dentry->d_iname[DENTRY_INLINE_NAME_LEN - 1] = 0;
	if (unlikely(!name)) {
		name = &slash_name;
		dname = dentry->d_iname;
	} else if (name->len > DENTRY_INLINE_NAME_LEN - 1) {
		struct external_name *p =
			(struct external_name *)kmalloc(offsetof(struct external_name, name) + name->len + 1, GFP_KERNEL);
		if (!p) {
			kmem_cache_free(dentry_cache, dentry);
			return nullptr;
		}
		atomic_set(&p->u.count, 1);
		dname = p->name;
	} else {
		dname = dentry->d_iname;
	}
	dentry->d_name.len = name->len;
	dentry->d_name.hash = name->hash;
	memcpy(dname, name->name, name->len);
	dname[name->len] = 0;
	// Lock-free readers see the name complete before its pointer.
	smp_store_release(&dentry->d_name.name, dname);

	dentry->d_lockref.count = 1;
	spin_lock_init(&dentry->d_lock);
	dentry->d_flags = 0;
	seqcount_init(&dentry->d_seq);
	dentry->d_inode = nullptr;
	dentry->d_parent = dentry;
	dentry->d_sb = sb;
	dentry->d_op = nullptr;
	dentry->d_fsdata = nullptr;
	dentry->d_time = 0;
	INIT_HLIST_BL_NODE(&dentry->d_hash);
	INIT_LIST_HEAD(&dentry->d_lru);
	INIT_LIST_HEAD(&dentry->d_subdirs);
	INIT_HLIST_NODE(&dentry->d_u.d_alias);
	INIT_LIST_HEAD(&dentry->d_child);
	d_set_d_op(dentry, (const struct dentry_operations *)sb->s_d_op);
	if (dentry->d_op && dentry->d_op->d_init) {
		if (dentry->d_op->d_init(dentry)) {
			if (dname_external(dentry))
				kfree(external_name(dentry));
			kmem_cache_free(dentry_cache, dentry);
			return nullptr;
		}
	}
	return dentry;
}

struct dentry *d_alloc(struct dentry *parent, const struct qstr *name)
{
	struct dentry *dentry = __d_alloc(parent->d_sb, name);

	if (!dentry)
		return nullptr;
	spin_lock(&parent->d_lock);
	__dget_dlock(parent);
	dentry->d_parent = parent;
	dentry->d_flags |= parent->d_flags & DF_DETACHED;
	list_add(&dentry->d_child, &parent->d_subdirs);
	spin_unlock(&parent->d_lock);
	return dentry;
}

struct dentry *d_alloc_name(struct dentry *parent, const char *name)
{
	struct qstr q;

	q.name = (const unsigned char *)name;
	q.hash_len = hashlen_string(parent, name);
	return d_alloc(parent, &q);
}

struct dentry *d_alloc_anon(struct super_block *sb)
{
	return __d_alloc(sb, nullptr);
}

struct dentry *d_alloc_pseudo(struct super_block *sb, const struct qstr *name)
{
	struct dentry *dentry = __d_alloc(sb, name);

	if (likely(dentry))
		dentry->d_flags |= DF_NO_RCU_FREE;
	return dentry;
}

void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op)
{
	WARN_ON_ONCE(dentry->d_op);
	WARN_ON_ONCE(dentry->d_flags & (DF_HASH_OP | DF_COMPARE_OP | DF_REVALIDATE_OP | DF_WEAK_REVALIDATE_OP |
					DF_DELETE_OP | DF_PRUNE_OP | DF_REAL_OP));
	dentry->d_op = op;
	if (!op)
		return;
	if (op->d_hash)
		dentry->d_flags |= DF_HASH_OP;
	if (op->d_compare)
		dentry->d_flags |= DF_COMPARE_OP;
	if (op->d_revalidate)
		dentry->d_flags |= DF_REVALIDATE_OP;
	if (op->d_weak_revalidate)
		dentry->d_flags |= DF_WEAK_REVALIDATE_OP;
	if (op->d_delete)
		dentry->d_flags |= DF_DELETE_OP;
	if (op->d_prune)
		dentry->d_flags |= DF_PRUNE_OP;
	if (op->d_real)
		dentry->d_flags |= DF_REAL_OP;
}

static unsigned int d_flags_for_inode(struct inode *inode)
{
	unsigned int add_flags = DF_TYPE_REGULAR;

	if (!inode)
		return DF_TYPE_NEGATIVE;
	if (S_ISDIR(inode->i_mode)) {
		add_flags = DF_TYPE_DIRECTORY;
		if (unlikely(!inode->i_op->lookup))
			add_flags = DF_TYPE_AUTODIR;
		else
			inode->i_opflags |= IOPF_LOOKUP;
		goto type_determined;
	}
	if (unlikely(!(inode->i_opflags & IOPF_NOFOLLOW))) {
		if (unlikely(inode->i_op->get_link)) {
			add_flags = DF_TYPE_SYMLINK;
			goto type_determined;
		}
		inode->i_opflags |= IOPF_NOFOLLOW;
	}
	if (unlikely(!S_ISREG(inode->i_mode)))
		add_flags = DF_TYPE_SPECIAL;
type_determined:
	if (unlikely(inode->i_flags & IF_AUTOMOUNT))
		add_flags |= DF_AUTOMOUNT;
	return add_flags;
}

// d_lock and the inode's i_lock held.
static void __d_set_inode_and_type(struct dentry *dentry, struct inode *inode, unsigned type_flags)
{
	unsigned flags;

	dentry->d_inode = inode;
	flags = READ_ONCE(dentry->d_flags);
	flags &= ~(DF_TYPE_MASK | DF_AUTOMOUNT);
	flags |= type_flags;
	smp_store_release(&dentry->d_flags, flags);
}

static void __d_instantiate(struct dentry *dentry, struct inode *inode)
{
	unsigned add_flags = d_flags_for_inode(inode);

	spin_lock(&dentry->d_lock);
	hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
	write_seqcount_begin(&dentry->d_seq);
	__d_set_inode_and_type(dentry, inode, add_flags);
	write_seqcount_end(&dentry->d_seq);
	spin_unlock(&dentry->d_lock);
}

void d_instantiate(struct dentry *entry, struct inode *inode)
{
	BUG_ON(!hlist_unhashed(&entry->d_u.d_alias));
	if (inode) {
		spin_lock(&inode->i_lock);
		__d_instantiate(entry, inode);
		spin_unlock(&inode->i_lock);
	}
}

static void __d_rehash(struct dentry *entry)
{
	struct hlist_bl_head *b = d_hash(entry->d_name.hash);

	hlist_bl_lock(b);
	hlist_bl_add_head_rcu(&entry->d_hash, b);
	hlist_bl_unlock(b);
}

void d_rehash(struct dentry *entry)
{
	spin_lock(&entry->d_lock);
	__d_rehash(entry);
	spin_unlock(&entry->d_lock);
}

void d_add(struct dentry *entry, struct inode *inode)
{
	if (inode)
		spin_lock(&inode->i_lock);
	spin_lock(&entry->d_lock);
	if (inode) {
		unsigned add_flags = d_flags_for_inode(inode);
		hlist_add_head(&entry->d_u.d_alias, &inode->i_dentry);
		write_seqcount_begin(&entry->d_seq);
		__d_set_inode_and_type(entry, inode, add_flags);
		write_seqcount_end(&entry->d_seq);
	}
	__d_rehash(entry);
	spin_unlock(&entry->d_lock);
	if (inode)
		spin_unlock(&inode->i_lock);
}

struct dentry *d_make_root(struct inode *root_inode)
{
	struct dentry *res = nullptr;

	if (root_inode) {
		res = d_alloc_anon(root_inode->i_sb);
		if (res)
			d_instantiate(res, root_inode);
		else
			iput(root_inode);
	}
	return res;
}

// d_lock held.
void __d_drop(struct dentry *dentry)
{
	if (!d_unhashed(dentry)) {
		struct hlist_bl_head *b = d_hash(dentry->d_name.hash);

		hlist_bl_lock(b);
		__hlist_bl_del(&dentry->d_hash);
		hlist_bl_unlock(b);
		dentry->d_hash.pprev = nullptr;
		write_seqcount_begin(&dentry->d_seq);
		write_seqcount_end(&dentry->d_seq);
	}
}

void d_drop(struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	__d_drop(dentry);
	spin_unlock(&dentry->d_lock);
}

// ---- lookup ----

static inline bool d_same_name(const struct dentry *dentry, const struct dentry *parent, const struct qstr *name)
{
	if (likely(!(parent->d_flags & DF_COMPARE_OP))) {
		if (dentry->d_name.len != name->len)
			return false;
		return dentry_string_cmp(dentry->d_name.name, name->name, name->len) == 0;
	}
	return parent->d_op->d_compare(dentry, dentry->d_name.len, (const char *)dentry->d_name.name, name) == 0;
}

// Without locks or references: a match is valid only while *seqp is.
struct dentry *__d_lookup_rcu(const struct dentry *parent, const struct qstr *name, unsigned *seqp)
{
	u64 hashlen = name->hash_len;
	const unsigned char *str = name->name;
	struct hlist_bl_head *b = d_hash(hashlen_hash(hashlen));
	struct hlist_bl_node *node;
	struct dentry *dentry;

	hlist_bl_for_each_entry_rcu(dentry, node, b, d_hash)
	{
		unsigned seq;

		seq = read_seqcount_begin(&dentry->d_seq);
		if (dentry->d_parent != parent)
			continue;
		if (d_unhashed(dentry))
			continue;
		if (unlikely(parent->d_flags & DF_COMPARE_OP)) {
			int tlen;
			const char *tname;
			if (dentry->d_name.hash != hashlen_hash(hashlen))
				continue;
			tlen = (int)dentry->d_name.len;
			tname = (const char *)READ_ONCE(dentry->d_name.name);
			if (read_seqcount_retry(&dentry->d_seq, seq)) {
				cpu_relax();
				continue;
			}
			if (parent->d_op->d_compare(dentry, (unsigned)tlen, tname, name) != 0)
				continue;
		} else {
			if (READ_ONCE(dentry->d_name.hash_len) != hashlen)
				continue;
			if (dentry_string_cmp(READ_ONCE(dentry->d_name.name), str, hashlen_len(hashlen)) != 0)
				continue;
		}
		*seqp = seq;
		return dentry;
	}
	return nullptr;
}

struct dentry *__d_lookup(const struct dentry *parent, const struct qstr *name)
{
	unsigned int hash = name->hash;
	struct hlist_bl_head *b = d_hash(hash);
	struct hlist_bl_node *node;
	struct dentry *found = nullptr;
	struct dentry *dentry;

	rcu_read_lock();
	hlist_bl_for_each_entry_rcu(dentry, node, b, d_hash)
	{
		if (dentry->d_name.hash != hash)
			continue;
		spin_lock(&dentry->d_lock);
		if (dentry->d_parent != parent)
			goto next;
		if (d_unhashed(dentry))
			goto next;
		if (!d_same_name(dentry, parent, name))
			goto next;
		dentry->d_lockref.count++;
		found = dentry;
		spin_unlock(&dentry->d_lock);
		break;
next:
		spin_unlock(&dentry->d_lock);
	}
	rcu_read_unlock();
	return found;
}

struct dentry *d_lookup(const struct dentry *parent, const struct qstr *name)
{
	struct dentry *dentry;
	unsigned seq;

	// A rename may move the entry to another bucket mid-walk.
	do {
		seq = read_seqcount_begin(&rename_lock.seq);
		dentry = __d_lookup(parent, name);
		if (dentry)
			break;
	} while (read_seqcount_retry(&rename_lock.seq, seq));
	return dentry;
}

struct dentry *d_hash_and_lookup(struct dentry *dir, struct qstr *name)
{
	name->hash = full_name_hash(dir, (const char *)name->name, name->len);
	if (dir->d_flags & DF_HASH_OP) {
		int err = dir->d_op->d_hash(dir, name);
		if (unlikely(err < 0))
			return (struct dentry *)ERR_PTR(err);
	}
	return d_lookup(dir, name);
}

struct dentry *dget_parent(struct dentry *dentry)
{
	struct dentry *ret;

	rcu_read_lock();
	for (;;) {
		ret = READ_ONCE(dentry->d_parent);
		if (lockref_get_not_zero(&ret->d_lockref))
			break;
		// The parent is going away or being renamed over: take the lock.
		spin_lock(&ret->d_lock);
		if (likely(ret == dentry->d_parent) && ret->d_lockref.count >= 0) {
			ret->d_lockref.count++;
			spin_unlock(&ret->d_lock);
			break;
		}
		spin_unlock(&ret->d_lock);
	}
	rcu_read_unlock();
	return ret;
}

// ---- references and killing ----

// Unlinks the inode from dentry; d_lock and the inode's i_lock held on
// entry, both dropped on return.
static void dentry_unlink_inode(struct dentry *dentry) __no_thread_safety_analysis
{
	struct inode *inode = dentry->d_inode;

	write_seqcount_begin(&dentry->d_seq);
	__d_set_inode_and_type(dentry, nullptr, DF_TYPE_NEGATIVE);
	hlist_del_init(&dentry->d_u.d_alias);
	write_seqcount_end(&dentry->d_seq);
	spin_unlock(&dentry->d_lock);
	spin_unlock(&inode->i_lock);
	if (dentry->d_op && dentry->d_op->d_iput)
		dentry->d_op->d_iput(dentry, inode);
	else
		iput(inode);
}

// Kills dentry (d_lock held, count 0, inode i_lock and parent d_lock held
// by the caller when present) and returns its parent, whose reference the
// dentry held, or NULL for a root.
static struct dentry *__dentry_kill(struct dentry *dentry) __no_thread_safety_analysis
{
	struct dentry *parent = nullptr;

	if (!IS_ROOT(dentry))
		parent = dentry->d_parent;
	lockref_mark_dead(&dentry->d_lockref);
	if (dentry->d_flags & DF_PRUNE_OP)
		dentry->d_op->d_prune(dentry);
	__d_drop(dentry);
	dentry->d_flags |= DF_DEAD;
	if (parent) {
		list_del_init(&dentry->d_child);
		spin_unlock(&parent->d_lock);
	}
	if (dentry->d_inode)
		dentry_unlink_inode(dentry);
	else
		spin_unlock(&dentry->d_lock);
	if (dentry->d_op && dentry->d_op->d_release)
		dentry->d_op->d_release(dentry);
	dentry_free(dentry);
	return parent;
}

// Takes the locks a kill needs in order: inode, parent, then the dentry.
// Returns false when the dentry gained a reference meanwhile.
static bool lock_for_kill(struct dentry *dentry) __no_thread_safety_analysis
{
	struct inode *inode = dentry->d_inode;
	struct dentry *parent = IS_ROOT(dentry) ? nullptr : dentry->d_parent;

	if (inode && !spin_trylock(&inode->i_lock)) {
		spin_unlock(&dentry->d_lock);
		spin_lock(&inode->i_lock);
		spin_lock(&dentry->d_lock);
		if (unlikely(dentry->d_inode != inode)) {
			spin_unlock(&inode->i_lock);
			return lock_for_kill(dentry);
		}
	}
	if (parent && !spin_trylock(&parent->d_lock)) {
		spin_unlock(&dentry->d_lock);
		spin_lock(&parent->d_lock);
		spin_lock(&dentry->d_lock);
		if (unlikely(dentry->d_parent != parent)) {
			spin_unlock(&parent->d_lock);
			if (inode)
				spin_unlock(&inode->i_lock);
			return lock_for_kill(dentry);
		}
	}
	if (dentry->d_lockref.count) {
		if (parent)
			spin_unlock(&parent->d_lock);
		if (inode)
			spin_unlock(&inode->i_lock);
		return false;
	}
	return true;
}

// Whether the last reference keeps the dentry cached. d_lock held.
static bool retain_dentry(struct dentry *dentry)
{
	if (unlikely(d_unhashed(dentry)))
		return false;
	if (unlikely(dentry->d_flags & DF_DELETE_OP)) {
		if (dentry->d_op->d_delete(dentry))
			return false;
	}
	if (unlikely(dentry->d_flags & DF_NO_CACHE))
		return false;
	if (unlikely(dentry->d_flags & DF_DEAD))
		return false;
	// One more pass before reclaim.
	dentry->d_flags |= DF_RECENT;
	return true;
}

void dput(struct dentry *dentry) __no_thread_safety_analysis
{
	while (dentry) {
		might_sleep();
		// Fast path: not the last reference.
		if (lockref_put_or_lock(&dentry->d_lockref))
			return;
		// d_lock held, count 1.
		if (retain_dentry(dentry)) {
			dentry->d_lockref.count--;
			spin_unlock(&dentry->d_lock);
			return;
		}
		dentry->d_lockref.count--;
		if (!lock_for_kill(dentry)) {
			spin_unlock(&dentry->d_lock);
			return;
		}
		dentry = __dentry_kill(dentry);
		// The dead child held one reference on its parent.
	}
}

void d_delete(struct dentry *dentry) __no_thread_safety_analysis
{
	struct inode *inode = dentry->d_inode;

	spin_lock(&inode->i_lock);
	spin_lock(&dentry->d_lock);
	// The only user: turn it negative in place, else unhash it.
	if (dentry->d_lockref.count == 1) {
		dentry->d_flags &= ~DF_NO_CACHE;
		dentry_unlink_inode(dentry);
	} else {
		__d_drop(dentry);
		spin_unlock(&dentry->d_lock);
		spin_unlock(&inode->i_lock);
	}
}

// ---- renames ----

static void free_external_name_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct external_name, u.head));
}

static void put_external_name(struct external_name *p)
{
	if (atomic_dec_and_test(&p->u.count))
		call_rcu(&p->u.head, free_external_name_rcu);
}

// dentry takes target's name. An external name is shared by reference;
// dentry's old external name goes after a grace period, since lock-free
// readers may still be comparing against it.
static void copy_name(struct dentry *dentry, struct dentry *target)
{
	struct external_name *old_name = nullptr;

	if (unlikely(dname_external(dentry)))
		old_name = external_name(dentry);
	if (unlikely(dname_external(target))) {
		atomic_inc(&external_name(target)->u.count);
		dentry->d_name = target->d_name;
	} else {
		memcpy(dentry->d_iname, target->d_name.name, target->d_name.len + 1);
		dentry->d_name.name = dentry->d_iname;
		dentry->d_name.hash_len = target->d_name.hash_len;
	}
	if (old_name)
		put_external_name(old_name);
}

static void swap_names(struct dentry *dentry, struct dentry *target)
{
	if (unlikely(dname_external(target))) {
		if (unlikely(dname_external(dentry))) {
			const unsigned char *tmp = target->d_name.name;
			target->d_name.name = dentry->d_name.name;
			dentry->d_name.name = tmp;
		} else {
			memcpy(target->d_iname, dentry->d_name.name, dentry->d_name.len + 1);
			dentry->d_name.name = target->d_name.name;
			target->d_name.name = target->d_iname;
		}
	} else if (unlikely(dname_external(dentry))) {
		memcpy(dentry->d_iname, target->d_name.name, target->d_name.len + 1);
		target->d_name.name = dentry->d_name.name;
		dentry->d_name.name = dentry->d_iname;
	} else {
		unsigned char tmp[DENTRY_INLINE_NAME_LEN];
		memcpy(tmp, dentry->d_iname, sizeof(tmp));
		memcpy(dentry->d_iname, target->d_iname, sizeof(tmp));
		memcpy(target->d_iname, tmp, sizeof(tmp));
	}
	u64 hl = dentry->d_name.hash_len;
	dentry->d_name.hash_len = target->d_name.hash_len;
	target->d_name.hash_len = hl;
}

// The child of p1 on the way from p2 up to p1 (p2 itself when p1 is its
// parent), or NULL when p1 is not an ancestor of p2. Stable only while
// renames in the file system are excluded (rename_lock or s_vfs_rename_mutex).
struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2)
{
	for (struct dentry *p = p2; !IS_ROOT(p); p = p->d_parent)
		if (p->d_parent == p1)
			return p;
	return nullptr;
}

// Moves dentry to target's place (name and parent); with exchange the two
// trade places. rename_lock is held for writing: lock-free walks that
// crossed either entry retry. Both entries are rehashed under their new
// names, except a replaced target, which stays unhashed for its last dput.
static void __d_move(struct dentry *dentry, struct dentry *target, bool exchange) __no_thread_safety_analysis
{
	struct dentry *old_parent = dentry->d_parent;
	struct dentry *p;

	// Parents first, an ancestor before its descendant, then the children.
	p = d_ancestor(old_parent, target);
	if (IS_ROOT(dentry)) {
		BUG_ON(p);
		spin_lock(&target->d_parent->d_lock);
	} else if (!p) {
		spin_lock(&target->d_parent->d_lock);
		spin_lock(&old_parent->d_lock);
	} else {
		BUG_ON(p == dentry);
		spin_lock(&old_parent->d_lock);
		if (p != target)
			spin_lock(&target->d_parent->d_lock);
	}
	spin_lock(&dentry->d_lock);
	spin_lock(&target->d_lock);

	write_seqcount_begin(&dentry->d_seq);
	write_seqcount_begin(&target->d_seq);

	__d_drop(dentry);
	__d_drop(target);

	dentry->d_parent = target->d_parent;
	if (!exchange) {
		copy_name(dentry, target);
		target->d_hash.pprev = nullptr;
		dentry->d_parent->d_lockref.count++;
		if (dentry != old_parent)
			WARN_ON(!--old_parent->d_lockref.count);
	} else {
		target->d_parent = old_parent;
		swap_names(dentry, target);
		list_move(&target->d_child, &target->d_parent->d_subdirs);
		__d_rehash(target);
	}
	list_move(&dentry->d_child, &dentry->d_parent->d_subdirs);
	__d_rehash(dentry);

	write_seqcount_end(&target->d_seq);
	write_seqcount_end(&dentry->d_seq);

	if (dentry->d_parent != old_parent)
		spin_unlock(&dentry->d_parent->d_lock);
	if (dentry != old_parent)
		spin_unlock(&old_parent->d_lock);
	spin_unlock(&target->d_lock);
	spin_unlock(&dentry->d_lock);
}

void d_move(struct dentry *dentry, struct dentry *target)
{
	spin_lock(&rename_lock.lock);
	write_seqcount_begin(&rename_lock.seq);
	__d_move(dentry, target, false);
	write_seqcount_end(&rename_lock.seq);
	spin_unlock(&rename_lock.lock);
}

void d_exchange(struct dentry *dentry1, struct dentry *dentry2)
{
	spin_lock(&rename_lock.lock);
	write_seqcount_begin(&rename_lock.seq);
	WARN_ON(!dentry1->d_inode);
	WARN_ON(!dentry2->d_inode);
	WARN_ON(IS_ROOT(dentry1));
	WARN_ON(IS_ROOT(dentry2));
	__d_move(dentry1, dentry2, true);
	write_seqcount_end(&rename_lock.seq);
	spin_unlock(&rename_lock.lock);
}

void take_dentry_name_snapshot(struct name_snapshot *name, struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	name->name = dentry->d_name;
	if (unlikely(dname_external(dentry))) {
		atomic_inc(&external_name(dentry)->u.count);
	} else {
		memcpy(name->inline_name, dentry->d_iname, dentry->d_name.len + 1);
		name->name.name = name->inline_name;
	}
	spin_unlock(&dentry->d_lock);
}

void release_dentry_name_snapshot(struct name_snapshot *name)
{
	if (unlikely(name->name.name != name->inline_name))
		put_external_name((struct external_name *)((char *)name->name.name - offsetof(struct external_name, name)));
}

// ---- tree walks ----

enum d_walk_ret { D_WALK_CONTINUE, D_WALK_QUIT, D_WALK_NORETRY, D_WALK_SKIP };

// Visits parent and every descendant under rename_lock and the d_locks of
// each visited directory, depth first. enter() runs with the dentry's
// d_lock held.
static void d_walk(struct dentry *parent, void *data, enum d_walk_ret (*enter)(void *, struct dentry *))
	__no_thread_safety_analysis
{
	struct dentry *this_parent;
	struct list_head *next;
	enum d_walk_ret ret;

	spin_lock(&rename_lock.lock);
	this_parent = parent;
	spin_lock(&this_parent->d_lock);
	ret = enter(data, this_parent);
	if (ret == D_WALK_QUIT || ret == D_WALK_SKIP)
		goto out_unlock;
repeat:
	next = this_parent->d_subdirs.next;
resume:
	while (next != &this_parent->d_subdirs) {
		struct list_head *tmp = next;
		struct dentry *dentry = list_entry(tmp, struct dentry, d_child);
		next = tmp->next;
		if (unlikely(dentry->d_flags & DF_CURSOR))
			continue;
		spin_lock(&dentry->d_lock);
		ret = enter(data, dentry);
		switch (ret) {
		case D_WALK_CONTINUE:
		case D_WALK_NORETRY:
			break;
		case D_WALK_QUIT:
			spin_unlock(&dentry->d_lock);
			goto out_unlock;
		case D_WALK_SKIP:
			spin_unlock(&dentry->d_lock);
			continue;
		}
		if (!list_empty(&dentry->d_subdirs)) {
			spin_unlock(&this_parent->d_lock);
			this_parent = dentry;
			goto repeat;
		}
		spin_unlock(&dentry->d_lock);
	}
	// All children done: ascend.
	if (this_parent != parent) {
		struct dentry *child = this_parent;
		this_parent = child->d_parent;
		spin_unlock(&child->d_lock);
		spin_lock(&this_parent->d_lock);
		next = child->d_child.next;
		goto resume;
	}
out_unlock:
	spin_unlock(&this_parent->d_lock);
	spin_unlock(&rename_lock.lock);
}

struct select_data {
	struct dentry *start;
	int found;
	struct dentry *victim;
};

static enum d_walk_ret select_unused(void *_data, struct dentry *dentry)
{
	struct select_data *data = (struct select_data *)_data;

	if (data->start == dentry)
		return D_WALK_CONTINUE;
	if (dentry->d_lockref.count == 0 && !(dentry->d_flags & DF_DEAD) && list_empty(&dentry->d_subdirs)) {
		// A leaf nobody uses: unhash it so that the dput after the walk
		// kills it instead of keeping it cached.
		data->victim = dentry;
		__d_drop(dentry);
		dentry->d_lockref.count = 1;
		return D_WALK_QUIT;
	}
	if (dentry->d_lockref.count == 0)
		data->found++;
	return D_WALK_CONTINUE;
}

// Kills the unused dentries below parent, leaves first; repeats until a
// pass finds nothing more to kill.
void shrink_dcache_parent(struct dentry *parent)
{
	for (;;) {
		struct select_data data = {parent, 0, nullptr};

		d_walk(parent, &data, select_unused);
		if (!data.victim)
			break;
		dput(data.victim);
		cond_resched();
	}
}

// Unhashes dentry and prunes what is unused below it, so that the next
// lookup asks the file system again.
void d_invalidate(struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	if (d_unhashed(dentry)) {
		spin_unlock(&dentry->d_lock);
		return;
	}
	__d_drop(dentry);
	spin_unlock(&dentry->d_lock);
	if (dentry->d_inode)
		shrink_dcache_parent(dentry);
}

static enum d_walk_ret umount_check(void *_data, struct dentry *dentry)
{
	(void)_data;
	// Only the pinning reference of the root may remain at unmount.
	if (dentry->d_lockref.count && !(IS_ROOT(dentry) && dentry->d_lockref.count == 1))
		pr_err("BUG: Dentry %p{i=%lx,n=%s} still in use (%d) [unmount of %s]\n", dentry,
		       dentry->d_inode ? dentry->d_inode->i_ino : 0UL, dentry->d_name.name, dentry->d_lockref.count,
		       dentry->d_sb->s_type->name);
	return D_WALK_CONTINUE;
}

static void do_one_tree(struct dentry *dentry)
{
	shrink_dcache_parent(dentry);
	d_walk(dentry, nullptr, umount_check);
	d_drop(dentry);
	dput(dentry);
}

void shrink_dcache_for_umount(struct super_block *sb)
{
	struct dentry *dentry = sb->s_root;

	sb->s_root = nullptr;
	if (dentry)
		do_one_tree(dentry);
}

void shrink_dcache_sb(struct super_block *sb)
{
	if (sb->s_root)
		shrink_dcache_parent(sb->s_root);
}

static enum d_walk_ret d_genocide_kill(void *data, struct dentry *dentry)
{
	struct dentry *root = (struct dentry *)data;

	if (dentry != root) {
		if (d_unhashed(dentry) || !dentry->d_inode)
			return D_WALK_SKIP;
		if (!(dentry->d_flags & DF_CULLED)) {
			dentry->d_flags |= DF_CULLED;
			dentry->d_lockref.count--;
		}
	}
	return D_WALK_CONTINUE;
}

void d_genocide(struct dentry *parent)
{
	d_walk(parent, parent, d_genocide_kill);
}

static enum d_walk_ret check_mount(void *data, struct dentry *dentry)
{
	int *ret = (int *)data;

	if (d_mountpoint(dentry)) {
		*ret = 1;
		return D_WALK_QUIT;
	}
	return D_WALK_CONTINUE;
}

int have_submounts(struct dentry *parent)
{
	int ret = 0;

	d_walk(parent, &ret, check_mount);
	return ret;
}

// Marks dentry as a mount point unless it or an ancestor was unhashed.
int d_set_mounted(struct dentry *dentry) __no_thread_safety_analysis
{
	struct dentry *p;
	int ret = -ENOENT;

	spin_lock(&rename_lock.lock);
	write_seqcount_begin(&rename_lock.seq);
	for (p = dentry->d_parent; !IS_ROOT(p); p = p->d_parent) {
		spin_lock(&p->d_lock);
		if (unlikely(d_unhashed(p))) {
			spin_unlock(&p->d_lock);
			goto out;
		}
		spin_unlock(&p->d_lock);
	}
	spin_lock(&dentry->d_lock);
	if (!d_unlinked(dentry)) {
		ret = -EBUSY;
		if (!d_mountpoint(dentry)) {
			dentry->d_flags |= DF_MOUNTPOINT;
			ret = 0;
		}
	}
	spin_unlock(&dentry->d_lock);
out:
	write_seqcount_end(&rename_lock.seq);
	spin_unlock(&rename_lock.lock);
	return ret;
}

bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry)
{
	bool result;
	unsigned seq;

	if (new_dentry == old_dentry)
		return true;
	do {
		seq = read_seqcount_begin(&rename_lock.seq);
		rcu_read_lock();
		struct dentry *d = new_dentry;
		result = false;
		for (;;) {
			if (d == old_dentry) {
				result = true;
				break;
			}
			if (IS_ROOT(d))
				break;
			d = READ_ONCE(d->d_parent);
		}
		rcu_read_unlock();
	} while (read_seqcount_retry(&rename_lock.seq, seq));
	return result;
}

// ---- start-up ----

static unsigned long dhash_entries;

static void dcache_init(void)
{
	unsigned long n = dhash_entries ? dhash_entries : 1UL << 16;
	unsigned int order = 0;

	while ((1UL << order) < n)
		order++;
	// Only the inline name is ever copied to user space.
	dentry_cache = kmem_cache_create_usercopy("dentry", sizeof(struct dentry), 8,
						  SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_ACCOUNT,
						  (unsigned int)offsetof(struct dentry, d_iname),
						  (unsigned int)sizeof(((struct dentry *)nullptr)->d_iname), nullptr);
	dentry_hashtable = (struct hlist_bl_head *)vzalloc(sizeof(struct hlist_bl_head) << order);
	if (!dentry_hashtable)
		panic("VFS: cannot allocate the dentry hash table");
	d_hash_shift = 32 - order;
}

extern "C" void vfs_caches_init_early(void)
{
}

extern "C" void vfs_caches_init(void)
{
	names_cache_init();
	dcache_init();
	inode_init();
	files_init();
	files_maxfiles_init();
	mnt_init();
	chrdev_init();
}
