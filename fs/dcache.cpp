// The dentry cache: names in directories mapped to inodes, hashed by
// (parent, name) and found without locks.
//
// Lock order: rename_lock, then an inode's i_lock, then a parent's d_lock,
// then a child's d_lock. A dentry's name, parent and inode change only
// inside a write section of its d_seq; lock-free readers retry on it.
// Dentries are freed after a grace period unless DF_NO_RCU_FREE.
#include <arch/processor.h>
#include <orvek/cpumask.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_struct.h>
#include <orvek/fs_super.h>
#include <orvek/init.h>
#include <orvek/list_bl.h>
#include <orvek/list_lru.h>
#include <orvek/lockref.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/nodemask.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/ratelimit.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/shrinker.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>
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

// nr_dentry: allocated and not yet killed. nr_dentry_unused: on an LRU or
// a dispose list. nr_dentry_negative: negative and on an LRU proper.
static DEFINE_PER_CPU(long, nr_dentry);
static DEFINE_PER_CPU(long, nr_dentry_unused);
static DEFINE_PER_CPU(long, nr_dentry_negative);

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
	this_cpu_inc(nr_dentry);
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

// ---- lookups in progress ----
//
// A dentry being looked up under its directory's shared lock sits on the
// in-lookup hash (DF_IN_LOOKUP), so that a second lookup of the same name
// waits for the first instead of asking the file system again. Ending the
// state makes the directory's i_dir_seq odd meanwhile and moves it on by
// two, which d_alloc_parallel checks under the bucket lock to catch a
// lookup that ended between its lock-free miss and its look at the
// in-lookup hash. While in lookup d_u holds the in-lookup link and d_wait
// the queue of waiting lookups; both go back to their other uses when the
// state ends, before the dentry is attached to an inode.

#define IN_LOOKUP_SHIFT 10
static struct hlist_bl_head in_lookup_hashtable[1U << IN_LOOKUP_SHIFT];

static inline struct hlist_bl_head *in_lookup_hash(const struct dentry *parent, unsigned int hash)
{
	u32 key = hash + (u32)((unsigned long)parent / 64);

	return in_lookup_hashtable + ((u32)(key * 0x61C88647U) >> (32 - IN_LOOKUP_SHIFT));
}

static inline unsigned start_dir_add(struct inode *dir)
{
	for (;;) {
		unsigned n = READ_ONCE(dir->i_dir_seq);
		if (!(n & 1) &&
		    __atomic_compare_exchange_n(&dir->i_dir_seq, &n, n + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
			return n;
		cpu_relax();
	}
}

static inline void end_dir_add(struct inode *dir, unsigned n)
{
	smp_store_release(&dir->i_dir_seq, n + 2);
}

// Caller holds dentry->d_lock and has opened the directory's write
// section. Returns the waiters' queue.
static struct wait_queue_head *__d_lookup_unhash(struct dentry *dentry)
{
	struct hlist_bl_head *b = in_lookup_hash(dentry->d_parent, dentry->d_name.hash);
	struct wait_queue_head *wq;

	hlist_bl_lock(b);
	dentry->d_flags &= ~DF_IN_LOOKUP;
	__hlist_bl_del(&dentry->d_u.d_in_lookup_hash);
	wq = dentry->d_wait;
	dentry->d_wait = nullptr;
	hlist_bl_unlock(b);
	INIT_HLIST_NODE(&dentry->d_u.d_alias);
	INIT_LIST_HEAD(&dentry->d_lru);
	return wq;
}

// The end of a lookup, with dentry->d_lock held: the state is gone and
// the waiters woken (they check it under d_lock before sleeping).
struct in_lookup_end {
	struct inode *dir;
	unsigned n;
	struct wait_queue_head *wq;
};

static inline void begin_end_lookup(struct dentry *dentry, struct in_lookup_end *e)
{
	e->dir = nullptr;
	if (unlikely(dentry->d_flags & DF_IN_LOOKUP)) {
		e->dir = dentry->d_parent->d_inode;
		e->n = start_dir_add(e->dir);
		e->wq = __d_lookup_unhash(dentry);
	}
}

static inline void finish_end_lookup(struct in_lookup_end *e)
{
	if (e->dir) {
		end_dir_add(e->dir, e->n);
		wake_up_all(e->wq);
	}
}

void d_lookup_done(struct dentry *dentry)
{
	struct in_lookup_end e;

	if (!(READ_ONCE(dentry->d_flags) & DF_IN_LOOKUP))
		return;
	spin_lock(&dentry->d_lock);
	begin_end_lookup(dentry, &e);
	finish_end_lookup(&e);
	spin_unlock(&dentry->d_lock);
}

static void __d_instantiate(struct dentry *dentry, struct inode *inode)
{
	unsigned add_flags = d_flags_for_inode(inode);
	struct in_lookup_end e;

	spin_lock(&dentry->d_lock);
	begin_end_lookup(dentry, &e);
	if ((dentry->d_flags & (DF_ON_LRU | DF_ON_SHRINK)) == DF_ON_LRU)
		this_cpu_dec(nr_dentry_negative);
	hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
	write_seqcount_begin(&dentry->d_seq);
	__d_set_inode_and_type(dentry, inode, add_flags);
	write_seqcount_end(&dentry->d_seq);
	finish_end_lookup(&e);
	spin_unlock(&dentry->d_lock);
}

void d_instantiate(struct dentry *entry, struct inode *inode)
{
	BUG_ON(!(entry->d_flags & DF_IN_LOOKUP) && !hlist_unhashed(&entry->d_u.d_alias));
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
	struct in_lookup_end e;

	if (inode)
		spin_lock(&inode->i_lock);
	spin_lock(&entry->d_lock);
	begin_end_lookup(entry, &e);
	if (inode) {
		unsigned add_flags = d_flags_for_inode(inode);
		hlist_add_head(&entry->d_u.d_alias, &inode->i_dentry);
		write_seqcount_begin(&entry->d_seq);
		__d_set_inode_and_type(entry, inode, add_flags);
		write_seqcount_end(&entry->d_seq);
	}
	__d_rehash(entry);
	finish_end_lookup(&e);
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

// Waits, with d_lock held, until the lookup in progress on dentry ends.
static void d_wait_lookup(struct dentry *dentry) __no_thread_safety_analysis
{
	if (!(dentry->d_flags & DF_IN_LOOKUP))
		return;
	struct wait_queue_head *wq = dentry->d_wait;
	DEFINE_WAIT(wait);
	do {
		prepare_to_wait(wq, &wait, TASK_UNINTERRUPTIBLE);
		spin_unlock(&dentry->d_lock);
		schedule();
		spin_lock(&dentry->d_lock);
	} while (dentry->d_flags & DF_IN_LOOKUP);
	// The end of the lookup removed the entry from the queue (which
	// lives on the looking task's stack) before waking it.
	finish_wait(wq, &wait);
}

struct dentry *d_alloc_parallel(struct dentry *parent, const struct qstr *name, struct wait_queue_head *wq)
{
	unsigned int hash = name->hash;
	struct hlist_bl_head *b = in_lookup_hash(parent, hash);
	struct hlist_bl_node *node;
	struct dentry *n = d_alloc(parent, name);
	struct dentry *dentry;
	unsigned seq, r_seq, d_seq;

	if (unlikely(!n))
		return (struct dentry *)ERR_PTR(-ENOMEM);
retry:
	rcu_read_lock();
	seq = smp_load_acquire(&parent->d_inode->i_dir_seq);
	r_seq = read_seqcount_begin(&rename_lock.seq);
	dentry = __d_lookup_rcu(parent, name, &d_seq);
	if (unlikely(dentry)) {
		// Someone finished this lookup already.
		if (!lockref_get_not_dead(&dentry->d_lockref)) {
			rcu_read_unlock();
			goto retry;
		}
		if (read_seqcount_retry(&dentry->d_seq, d_seq)) {
			rcu_read_unlock();
			dput(dentry);
			goto retry;
		}
		rcu_read_unlock();
		dput(n);
		return dentry;
	}
	if (unlikely(read_seqcount_retry(&rename_lock.seq, r_seq)) || unlikely(seq & 1)) {
		rcu_read_unlock();
		goto retry;
	}
	hlist_bl_lock(b);
	if (unlikely(READ_ONCE(parent->d_inode->i_dir_seq) != seq)) {
		hlist_bl_unlock(b);
		rcu_read_unlock();
		goto retry;
	}
	hlist_bl_for_each_entry_rcu(dentry, node, b, d_u.d_in_lookup_hash)
	{
		if (dentry->d_name.hash != hash || dentry->d_parent != parent || !d_same_name(dentry, parent, name))
			continue;
		hlist_bl_unlock(b);
		if (!lockref_get_not_dead(&dentry->d_lockref)) {
			rcu_read_unlock();
			goto retry;
		}
		rcu_read_unlock();
		// Another lookup of this name is running: wait for its result.
		spin_lock(&dentry->d_lock);
		d_wait_lookup(dentry);
		if (unlikely(dentry->d_name.hash != hash || dentry->d_parent != parent || d_unhashed(dentry) ||
			     !d_same_name(dentry, parent, name))) {
			spin_unlock(&dentry->d_lock);
			dput(dentry);
			goto retry;
		}
		spin_unlock(&dentry->d_lock);
		dput(n);
		return dentry;
	}
	rcu_read_unlock();
	n->d_flags |= DF_IN_LOOKUP;
	n->d_wait = wq;
	hlist_bl_add_head_rcu(&n->d_u.d_in_lookup_hash, b);
	hlist_bl_unlock(b);
	return n;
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

// LRU membership, d_lock held. DF_ON_LRU alone: on the superblock's LRU;
// with DF_ON_SHRINK as well: on some task's dispose list, which only that
// task unlinks.
static void d_lru_add(struct dentry *dentry)
{
	WARN_ON_ONCE(dentry->d_flags & (DF_ON_LRU | DF_ON_SHRINK));
	dentry->d_flags |= DF_ON_LRU;
	this_cpu_inc(nr_dentry_unused);
	if (d_is_negative(dentry))
		this_cpu_inc(nr_dentry_negative);
	WARN_ON_ONCE(!list_lru_add(&dentry->d_sb->s_dentry_lru, &dentry->d_lru));
}

static void d_lru_del(struct dentry *dentry)
{
	WARN_ON_ONCE((dentry->d_flags & (DF_ON_LRU | DF_ON_SHRINK)) != DF_ON_LRU);
	dentry->d_flags &= ~DF_ON_LRU;
	this_cpu_dec(nr_dentry_unused);
	if (d_is_negative(dentry))
		this_cpu_dec(nr_dentry_negative);
	WARN_ON_ONCE(!list_lru_del(&dentry->d_sb->s_dentry_lru, &dentry->d_lru));
}

static void d_shrink_del(struct dentry *dentry)
{
	WARN_ON_ONCE((dentry->d_flags & (DF_ON_LRU | DF_ON_SHRINK)) != (DF_ON_LRU | DF_ON_SHRINK));
	list_del_init(&dentry->d_lru);
	dentry->d_flags &= ~(DF_ON_LRU | DF_ON_SHRINK);
	this_cpu_dec(nr_dentry_unused);
}

static void d_shrink_add(struct dentry *dentry, struct list_head *list)
{
	WARN_ON_ONCE(dentry->d_flags & (DF_ON_LRU | DF_ON_SHRINK));
	list_add(&dentry->d_lru, list);
	dentry->d_flags |= DF_ON_SHRINK | DF_ON_LRU;
	this_cpu_inc(nr_dentry_unused);
}

// Inside an LRU walk callback: the LRU lock and d_lock held.
static void d_lru_isolate(struct list_lru_one *lru, struct dentry *dentry)
{
	dentry->d_flags &= ~DF_ON_LRU;
	this_cpu_dec(nr_dentry_unused);
	if (d_is_negative(dentry))
		this_cpu_dec(nr_dentry_negative);
	list_lru_isolate(lru, &dentry->d_lru);
}

static void d_lru_shrink_move(struct list_lru_one *lru, struct dentry *dentry, struct list_head *list)
{
	dentry->d_flags |= DF_ON_SHRINK;
	if (d_is_negative(dentry))
		this_cpu_dec(nr_dentry_negative);
	list_lru_isolate_move(lru, &dentry->d_lru, list);
}

// Unlinks the inode from dentry; d_lock and the inode's i_lock held on
// entry, both dropped on return.
static void dentry_unlink_inode(struct dentry *dentry) __no_thread_safety_analysis
{
	struct inode *inode = dentry->d_inode;

	write_seqcount_begin(&dentry->d_seq);
	__d_set_inode_and_type(dentry, nullptr, DF_TYPE_NEGATIVE);
	dentry->d_flags &= ~DF_FALL_THROUGH;
	if ((dentry->d_flags & (DF_ON_LRU | DF_ON_SHRINK)) == DF_ON_LRU)
		this_cpu_inc(nr_dentry_negative);
	hlist_del_init(&dentry->d_u.d_alias);
	write_seqcount_end(&dentry->d_seq);
	spin_unlock(&dentry->d_lock);
	spin_unlock(&inode->i_lock);
	if (dentry->d_op && dentry->d_op->d_iput)
		dentry->d_op->d_iput(dentry, inode);
	else
		iput(inode);
}

// Takes dentry off its parent's children. A tree walk that resumes from
// a killed dentry's next pointer must not land on a cursor that may move
// meanwhile, so the pointer is advanced past cursors.
static void dentry_unlist(struct dentry *dentry, struct dentry *parent)
{
	struct dentry *next;

	dentry->d_flags |= DF_DEAD;
	if (unlikely(list_empty(&dentry->d_child)))
		return;
	__list_del_entry(&dentry->d_child);
	while (dentry->d_child.next != &parent->d_subdirs) {
		next = list_entry(dentry->d_child.next, struct dentry, d_child);
		if (likely(!(next->d_flags & DF_CURSOR)))
			break;
		dentry->d_child.next = next->d_child.next;
	}
}

// Kills dentry: d_lock held, the inode's i_lock and the parent's d_lock
// held when present. Returns its parent, whose reference the dentry held
// and the caller now drops, or NULL for a root.
static struct dentry *__dentry_kill(struct dentry *dentry) __no_thread_safety_analysis
{
	struct dentry *parent = nullptr;
	bool can_free = true;

	if (!IS_ROOT(dentry))
		parent = dentry->d_parent;
	lockref_mark_dead(&dentry->d_lockref);
	if (dentry->d_flags & DF_PRUNE_OP)
		dentry->d_op->d_prune(dentry);
	if (dentry->d_flags & DF_ON_LRU) {
		if (!(dentry->d_flags & DF_ON_SHRINK))
			d_lru_del(dentry);
	}
	__d_drop(dentry);
	if (parent) {
		dentry_unlist(dentry, parent);
		spin_unlock(&parent->d_lock);
	} else {
		dentry->d_flags |= DF_DEAD;
	}
	if (dentry->d_inode)
		dentry_unlink_inode(dentry);
	else
		spin_unlock(&dentry->d_lock);
	this_cpu_dec(nr_dentry);
	if (dentry->d_op && dentry->d_op->d_release)
		dentry->d_op->d_release(dentry);

	spin_lock(&dentry->d_lock);
	// A dispose list's owner frees what is on its list.
	if (dentry->d_flags & DF_ON_SHRINK) {
		dentry->d_flags |= DF_FREE_BY_SHRINKER;
		can_free = false;
	}
	spin_unlock(&dentry->d_lock);
	if (likely(can_free))
		dentry_free(dentry);
	cond_resched();
	return parent;
}

// Takes the locks a kill needs in order, inode, parent, then the dentry,
// dropping and re-taking d_lock where a try-lock fails. d_lock held on
// entry and on return; the caller's reference keeps the count above 0.
static void lock_for_kill(struct dentry *dentry, struct inode **inodep, struct dentry **parentp)
	__no_thread_safety_analysis
{
	struct inode *inode;
	struct dentry *parent;

again:
	inode = dentry->d_inode;
	if (inode && !spin_trylock(&inode->i_lock)) {
		spin_unlock(&dentry->d_lock);
		spin_lock(&inode->i_lock);
		spin_lock(&dentry->d_lock);
		if (unlikely(dentry->d_inode != inode)) {
			spin_unlock(&inode->i_lock);
			goto again;
		}
	}
	parent = IS_ROOT(dentry) ? nullptr : dentry->d_parent;
	if (parent && !spin_trylock(&parent->d_lock)) {
		spin_unlock(&dentry->d_lock);
		rcu_read_lock();
		for (;;) {
			parent = READ_ONCE(dentry->d_parent);
			spin_lock(&parent->d_lock);
			if (likely(parent == dentry->d_parent))
				break;
			spin_unlock(&parent->d_lock);
		}
		rcu_read_unlock();
		spin_lock_nested(&dentry->d_lock, 1);
		if (IS_ROOT(dentry)) {
			spin_unlock(&parent->d_lock);
			parent = nullptr;
		}
		if (unlikely(dentry->d_inode != inode)) {
			if (parent)
				spin_unlock(&parent->d_lock);
			if (inode)
				spin_unlock(&inode->i_lock);
			goto again;
		}
	}
	*inodep = inode;
	*parentp = parent;
}

// Whether the last reference keeps the dentry cached; if so, puts it on
// the LRU or gives it its second chance. d_lock held, count 1.
static bool retain_dentry(struct dentry *dentry)
{
	if (unlikely(d_unhashed(dentry)))
		return false;
	if (unlikely(dentry->d_flags & DF_DETACHED))
		return false;
	if (unlikely(dentry->d_flags & DF_DELETE_OP)) {
		if (dentry->d_op->d_delete(dentry))
			return false;
	}
	if (unlikely(dentry->d_flags & DF_NO_CACHE))
		return false;
	if (unlikely(!(dentry->d_flags & DF_ON_LRU)))
		d_lru_add(dentry);
	else if (unlikely(!(dentry->d_flags & DF_RECENT)))
		dentry->d_flags |= DF_RECENT;
	return true;
}

// Drops a reference without taking d_lock where it can. True: done.
// False: d_lock held, count 1 (the caller's), a decision is due.
static bool fast_dput(struct dentry *dentry) __no_thread_safety_analysis
{
	unsigned int d_flags;
	int ret;

	if (unlikely(dentry->d_flags & DF_DELETE_OP))
		return lockref_put_or_lock(&dentry->d_lockref);

	ret = lockref_put_return(&dentry->d_lockref);
	if (unlikely(ret < 0)) {
		spin_lock(&dentry->d_lock);
		if (WARN_ON_ONCE(dentry->d_lockref.count <= 0)) {
			spin_unlock(&dentry->d_lock);
			return true;
		}
		dentry->d_lockref.count--;
		goto locked;
	}
	if (ret)
		return true;

	// Count 0 without the lock. A cached, recently used dentry on the LRU
	// needs nothing more.
	smp_rmb();
	d_flags = READ_ONCE(dentry->d_flags) & (DF_RECENT | DF_ON_LRU | DF_DETACHED | DF_NO_CACHE);
	if (d_flags == (DF_RECENT | DF_ON_LRU) && !d_unhashed(dentry))
		return true;

	spin_lock(&dentry->d_lock);
locked:
	// Someone took a reference meanwhile, or it died.
	if (dentry->d_lockref.count) {
		spin_unlock(&dentry->d_lock);
		return true;
	}
	dentry->d_lockref.count = 1;
	return false;
}

// d_lock held, count 1 (the caller's reference). Kills the dentry unless
// it is to be kept and returns the parent whose reference is to be
// dropped next, or NULL.
static struct dentry *dentry_kill(struct dentry *dentry) __no_thread_safety_analysis
{
	struct inode *inode;
	struct dentry *parent;

	lock_for_kill(dentry, &inode, &parent);
	if (unlikely(dentry->d_lockref.count != 1)) {
		dentry->d_lockref.count--;
	} else if (!retain_dentry(dentry)) {
		return __dentry_kill(dentry);
	} else {
		dentry->d_lockref.count = 0;
	}
	if (parent)
		spin_unlock(&parent->d_lock);
	if (inode)
		spin_unlock(&inode->i_lock);
	spin_unlock(&dentry->d_lock);
	return nullptr;
}

void dput(struct dentry *dentry) __no_thread_safety_analysis
{
	while (dentry) {
		might_sleep();
		// A killer may free the dentry after a grace period: stay in a
		// read section until d_lock is ours.
		rcu_read_lock();
		if (likely(fast_dput(dentry))) {
			rcu_read_unlock();
			return;
		}
		rcu_read_unlock();
		if (likely(retain_dentry(dentry))) {
			dentry->d_lockref.count = 0;
			spin_unlock(&dentry->d_lock);
			return;
		}
		dentry = dentry_kill(dentry);
	}
}

// Drops a reference onto list instead of killing: d_lock held.
static void __dput_to_list(struct dentry *dentry, struct list_head *list)
{
	if (dentry->d_flags & DF_ON_SHRINK) {
		// Its list's owner deals with it.
		dentry->d_lockref.count--;
	} else {
		if (dentry->d_flags & DF_ON_LRU)
			d_lru_del(dentry);
		if (!--dentry->d_lockref.count)
			d_shrink_add(dentry, list);
	}
}

void dput_to_list(struct dentry *dentry, struct list_head *list) __no_thread_safety_analysis
{
	rcu_read_lock();
	if (likely(fast_dput(dentry))) {
		rcu_read_unlock();
		return;
	}
	rcu_read_unlock();
	if (!retain_dentry(dentry))
		__dput_to_list(dentry, list);
	else
		dentry->d_lockref.count = 0;
	spin_unlock(&dentry->d_lock);
}

// Takes the locks a kill of a listed dentry needs. d_lock held on entry
// and on return; false (locks other than d_lock released) when the
// dentry gained a reference or changed meanwhile.
static bool shrink_lock_dentry(struct dentry *dentry) __no_thread_safety_analysis
{
	struct inode *inode;
	struct dentry *parent;

	if (dentry->d_lockref.count)
		return false;
	inode = dentry->d_inode;
	if (inode && unlikely(!spin_trylock(&inode->i_lock))) {
		spin_unlock(&dentry->d_lock);
		spin_lock(&inode->i_lock);
		spin_lock(&dentry->d_lock);
		if (unlikely(dentry->d_lockref.count))
			goto out;
		if (unlikely(inode != dentry->d_inode))
			goto out;
	}
	parent = dentry->d_parent;
	if (IS_ROOT(dentry) || likely(spin_trylock(&parent->d_lock)))
		return true;
	spin_unlock(&dentry->d_lock);
	spin_lock(&parent->d_lock);
	if (unlikely(parent != dentry->d_parent)) {
		spin_unlock(&parent->d_lock);
		spin_lock(&dentry->d_lock);
		goto out;
	}
	spin_lock_nested(&dentry->d_lock, 1);
	if (likely(!dentry->d_lockref.count))
		return true;
	spin_unlock(&parent->d_lock);
out:
	if (inode)
		spin_unlock(&inode->i_lock);
	return false;
}

void shrink_dentry_list(struct list_head *list) __no_thread_safety_analysis
{
	while (!list_empty(list)) {
		struct dentry *dentry, *parent;

		dentry = list_entry(list->prev, struct dentry, d_lru);
		spin_lock(&dentry->d_lock);
		rcu_read_lock();
		if (!shrink_lock_dentry(dentry)) {
			bool can_free = false;

			rcu_read_unlock();
			d_shrink_del(dentry);
			if (dentry->d_lockref.count < 0)
				can_free = dentry->d_flags & DF_FREE_BY_SHRINKER;
			spin_unlock(&dentry->d_lock);
			if (can_free)
				dentry_free(dentry);
			continue;
		}
		rcu_read_unlock();
		d_shrink_del(dentry);
		parent = dentry->d_parent;
		if (parent != dentry)
			__dput_to_list(parent, list);
		__dentry_kill(dentry);
	}
}

static enum lru_status dentry_lru_isolate(struct list_head *item, struct list_lru_one *lru, spinlock_t *lru_lock,
					  void *arg) __no_thread_safety_analysis
{
	struct list_head *freeable = (struct list_head *)arg;
	struct dentry *dentry = container_of(item, struct dentry, d_lru);

	(void)lru_lock;
	// The LRU lock comes before d_lock here, the reverse of the usual
	// order: only try.
	if (!spin_trylock(&dentry->d_lock))
		return LRU_SKIP;
	// In use again: off the LRU until its last dput puts it back.
	if (dentry->d_lockref.count) {
		d_lru_isolate(lru, dentry);
		spin_unlock(&dentry->d_lock);
		return LRU_REMOVED;
	}
	if (dentry->d_flags & DF_RECENT) {
		dentry->d_flags &= ~DF_RECENT;
		spin_unlock(&dentry->d_lock);
		return LRU_ROTATE;
	}
	d_lru_shrink_move(lru, dentry, freeable);
	spin_unlock(&dentry->d_lock);
	return LRU_REMOVED;
}

long prune_dcache_sb(struct super_block *sb, struct shrink_control *sc)
{
	LIST_HEAD(dispose);
	long freed;

	freed = (long)list_lru_shrink_walk(&sb->s_dentry_lru, sc, dentry_lru_isolate, &dispose);
	shrink_dentry_list(&dispose);
	return freed;
}

static enum lru_status dentry_lru_isolate_shrink(struct list_head *item, struct list_lru_one *lru,
						 spinlock_t *lru_lock, void *arg) __no_thread_safety_analysis
{
	struct list_head *freeable = (struct list_head *)arg;
	struct dentry *dentry = container_of(item, struct dentry, d_lru);

	(void)lru_lock;
	if (!spin_trylock(&dentry->d_lock))
		return LRU_SKIP;
	d_lru_shrink_move(lru, dentry, freeable);
	spin_unlock(&dentry->d_lock);
	return LRU_REMOVED;
}

void shrink_dcache_sb(struct super_block *sb)
{
	do {
		LIST_HEAD(dispose);
		unsigned long nr = 1024;
		int nid;

		for_each_node_state(nid, N_MEMORY) {
			if (!nr)
				break;
			list_lru_walk_node(&sb->s_dentry_lru, nid, dentry_lru_isolate_shrink, &dispose, &nr);
		}
		shrink_dentry_list(&dispose);
	} while (list_lru_count(&sb->s_dentry_lru) > 0);
}

// "fs.dentry-state": the counters summed over all processors.
struct dentry_stat_t {
	long nr_dentry;
	long nr_unused;
	long age_limit;
	long want_pages;
	long nr_negative;
	long dummy;
};
static_assert(sizeof(struct dentry_stat_t) == 48);

static struct dentry_stat_t dentry_stat = {.age_limit = 45};

static long sum_counter(long *counter)
{
	long sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += *per_cpu_ptr(counter, cpu);
	return sum < 0 ? 0 : sum;
}

static int proc_nr_dentry(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	dentry_stat.nr_dentry = sum_counter(&nr_dentry);
	dentry_stat.nr_unused = sum_counter(&nr_dentry_unused);
	dentry_stat.nr_negative = sum_counter(&nr_dentry_negative);
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

static struct ctl_table fs_dcache_sysctls[] = {
	{.procname = "dentry-state", .data = &dentry_stat, .maxlen = sizeof(dentry_stat), .mode = 0444,
	 .proc_handler = proc_nr_dentry},
	{},
};

unsigned int sysctl_vfs_cache_pressure = 100;

static struct ctl_table vm_dcache_sysctls[] = {
	{.procname = "vfs_cache_pressure", .data = &sysctl_vfs_cache_pressure, .maxlen = sizeof(unsigned int),
	 .mode = 0644, .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ZERO},
	{},
};

static int __init init_fs_dcache_sysctls(void)
{
	register_sysctl("fs", fs_dcache_sysctls);
	register_sysctl("vm", vm_dcache_sysctls);
	return 0;
}
fs_initcall(init_fs_dcache_sysctls);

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

	// A lookup in progress whose result turns out to be an existing
	// alias: the lookup ends here.
	struct in_lookup_end e;
	begin_end_lookup(target, &e);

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
	finish_end_lookup(&e);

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

static DEFINE_RATELIMIT_STATE(loop_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

// For lookup methods: attaches inode to the unhashed dentry, or, for a
// directory that already has an alias, moves that alias into dentry's
// place (a directory has only one name) and returns it. The inode
// reference is consumed either way.
struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry) __no_thread_safety_analysis
{
	if (IS_ERR(inode))
		return (struct dentry *)inode;
	BUG_ON(!d_unhashed(dentry));
	if (!inode)
		goto out;

	spin_lock(&inode->i_lock);
	if (S_ISDIR(inode->i_mode) && !hlist_empty(&inode->i_dentry)) {
		struct dentry *alias =
			hlist_entry(inode->i_dentry.first, struct dentry, d_u.d_alias);
		struct dentry *new_ret = alias;

		dget(alias);
		spin_unlock(&inode->i_lock);
		spin_lock(&rename_lock.lock);
		write_seqcount_begin(&rename_lock.seq);
		if (unlikely(d_ancestor(alias, dentry))) {
			write_seqcount_end(&rename_lock.seq);
			spin_unlock(&rename_lock.lock);
			if (__ratelimit(&loop_rs))
				pr_warn("VFS: Lookup of '%s' in %s %s would have caused loop\n", dentry->d_name.name,
					inode->i_sb->s_type->name, inode->i_sb->s_id);
			dput(alias);
			new_ret = (struct dentry *)ERR_PTR(-ELOOP);
		} else if (!IS_ROOT(alias)) {
			struct dentry *old_parent = dget(alias->d_parent);
			int err = -ESTALE;

			// Moving between directories needs what a rename holds.
			if (alias->d_parent == dentry->d_parent) {
				__d_move(alias, dentry, false);
				err = 0;
			} else if (mutex_trylock(&inode->i_sb->s_vfs_rename_mutex)) {
				if (down_read_trylock(&old_parent->d_inode->i_rwsem)) {
					__d_move(alias, dentry, false);
					err = 0;
					up_read(&old_parent->d_inode->i_rwsem);
				}
				mutex_unlock(&inode->i_sb->s_vfs_rename_mutex);
			}
			write_seqcount_end(&rename_lock.seq);
			spin_unlock(&rename_lock.lock);
			dput(old_parent);
			if (err) {
				dput(alias);
				new_ret = (struct dentry *)ERR_PTR(err);
			}
		} else {
			// A detached root, found before its place was known.
			__d_move(alias, dentry, false);
			write_seqcount_end(&rename_lock.seq);
			spin_unlock(&rename_lock.lock);
		}
		iput(inode);
		return new_ret;
	}
	spin_unlock(&inode->i_lock);
out:
	d_add(dentry, inode);
	return nullptr;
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
		// The child may be killed once its lock is dropped; a killed
		// child keeps a usable next pointer, and the read section keeps
		// its memory.
		rcu_read_lock();
		spin_unlock(&child->d_lock);
		spin_lock(&this_parent->d_lock);
		do {
			next = child->d_child.next;
			if (next == &this_parent->d_subdirs)
				break;
			child = list_entry(next, struct dentry, d_child);
		} while (unlikely(child->d_flags & DF_DEAD));
		rcu_read_unlock();
		goto resume;
	}
out_unlock:
	spin_unlock(&this_parent->d_lock);
	spin_unlock(&rename_lock.lock);
}

struct select_data {
	struct dentry *start;
	union {
		long found;
		struct dentry *victim;
	};
	struct list_head dispose;
};

// Collects the unused dentries below data->start onto its dispose list;
// those on another task's dispose list only count as found.
static enum d_walk_ret select_collect(void *_data, struct dentry *dentry)
{
	struct select_data *data = (struct select_data *)_data;
	enum d_walk_ret ret = D_WALK_CONTINUE;

	if (data->start == dentry)
		goto out;
	if (dentry->d_flags & DF_ON_SHRINK) {
		data->found++;
	} else {
		if (dentry->d_flags & DF_ON_LRU)
			d_lru_del(dentry);
		if (!dentry->d_lockref.count) {
			d_shrink_add(dentry, &data->dispose);
			data->found++;
		}
	}
out:
	if (!list_empty(&data->dispose))
		ret = need_resched() ? D_WALK_QUIT : D_WALK_NORETRY;
	return ret;
}

// As select_collect, but an unused dentry on another task's dispose list
// becomes the victim, returned inside a read section that keeps it.
static enum d_walk_ret select_collect2(void *_data, struct dentry *dentry)
{
	struct select_data *data = (struct select_data *)_data;
	enum d_walk_ret ret = D_WALK_CONTINUE;

	if (data->start == dentry)
		goto out;
	if (dentry->d_flags & DF_ON_SHRINK) {
		if (!dentry->d_lockref.count) {
			rcu_read_lock();
			data->victim = dentry;
			return D_WALK_QUIT;
		}
	} else {
		if (dentry->d_flags & DF_ON_LRU)
			d_lru_del(dentry);
		if (!dentry->d_lockref.count)
			d_shrink_add(dentry, &data->dispose);
	}
out:
	if (!list_empty(&data->dispose))
		ret = need_resched() ? D_WALK_QUIT : D_WALK_NORETRY;
	return ret;
}

// Kills the unused dentries below parent; repeats until a pass finds
// none, waiting out or taking over those on other tasks' dispose lists.
void shrink_dcache_parent(struct dentry *parent) __no_thread_safety_analysis
{
	for (;;) {
		struct select_data data = {.start = parent, .found = 0, .dispose = {}};

		INIT_LIST_HEAD(&data.dispose);
		d_walk(parent, &data, select_collect);
		if (!list_empty(&data.dispose)) {
			shrink_dentry_list(&data.dispose);
			continue;
		}
		cond_resched();
		if (!data.found)
			break;
		data.victim = nullptr;
		d_walk(parent, &data, select_collect2);
		if (data.victim) {
			struct dentry *v = data.victim;

			spin_lock(&v->d_lock);
			if (v->d_lockref.count) {
				spin_unlock(&v->d_lock);
			} else if (!shrink_lock_dentry(v)) {
				spin_unlock(&v->d_lock);
			} else {
				struct dentry *p = v->d_parent;

				if (p != v)
					__dput_to_list(p, &data.dispose);
				__dentry_kill(v);
			}
			rcu_read_unlock();
		}
		if (!list_empty(&data.dispose))
			shrink_dentry_list(&data.dispose);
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
	// A directory's children hold it: only the busy leaves are reported.
	if (!list_empty(&dentry->d_subdirs))
		return D_WALK_CONTINUE;
	// Only the pinning reference of the root may remain at unmount.
	if (dentry->d_lockref.count && !(IS_ROOT(dentry) && dentry->d_lockref.count == 1)) {
		pr_err("BUG: Dentry %p{i=%lx,n=%s}  still in use (%d) [unmount of %s %s]\n", dentry,
		       dentry->d_inode ? dentry->d_inode->i_ino : 0UL, dentry->d_name.name, dentry->d_lockref.count,
		       dentry->d_sb->s_type->name, dentry->d_sb->s_id);
		WARN_ON(1);
	}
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
