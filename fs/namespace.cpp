// Mounts: the mount records, the two hashes, references with deferred
// teardown, write access, tree changes, mount(2) and umount(2), copies of
// trees and internal mounts.
//
// Locking, outermost first: the mount-point directory's inode lock
// (lock_mount), namespace_sem (every change of a mount tree), mount_lock
// (a spinlock with a sequence counter: the hashes, parent links, child
// lists, s_mounts and mnt_flags; lock-free readers retry on a sequence
// change), then a dentry's lock. Final mntput of unmounted mounts and the
// release of mount-point dentries happen in namespace_unlock, after
// namespace_sem is dropped.
#include <orvek/kernfs.h>
#include <orvek/sysfs.h>
#include <arch/processor.h>
#include <arch/pgtable.h>
#include <arch/uaccess.h>
#include <orvek/bug.h>
#include <orvek/seq_file.h>
#include <orvek/cache.h>
#include <orvek/cpumask.h>
#include <arch/ptrace.h>
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fs_struct.h>
#include <orvek/idr.h>
#include <orvek/init.h>
#include <orvek/kstrtox.h>
#include <orvek/memblock.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/nsproxy.h>
#include <orvek/panic.h>
#include <orvek/path.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/proc_ns.h>
#include <orvek/nsproxy.h>
#include <orvek/rcupdate.h>
#include <orvek/rcutree.h>
#include <orvek/rwsem.h>
#include <orvek/sched.h>
#include <orvek/seqlock.h>
#include <orvek/slab.h>
#include <orvek/sysctl.h>
#include <orvek/string.h>
#include <orvek/task_work.h>
#include <orvek/uaccess.h>
#include <orvek/user_namespace.h>
#include <orvek/workqueue.h>
#include <uapi/orvek/capability.h>
#include <uapi/orvek/limits.h>

#include "internal.h"
#include "mount_internal.h"

// Largest number of mounts one namespace may hold ("mount-max").
constinit int sysctl_mount_max = 100000;

static constinit unsigned int m_hash_mask, m_hash_shift;
static constinit unsigned int mp_hash_mask, mp_hash_shift;
static constinit unsigned long mhash_entries;
static constinit unsigned long mphash_entries;
static constinit struct hlist_head *mount_hashtable;
static constinit struct hlist_head *mountpoint_hashtable;
static constinit struct kmem_cache *mnt_cache;

static DEFINE_IDA(mnt_id_ida);
static DEFINE_IDA(mnt_group_ida);
static DECLARE_RWSEM(namespace_sem);
static constinit struct hlist_head unmounted;	   // namespace_sem
static constinit struct hlist_head ex_mountpoints; // namespace_sem
static constinit u64 event;			   // namespace_sem
static DEFINE_SPINLOCK(pin_lock);

constinit struct mount_lock_t mount_lock = { .seq = SEQCNT_ZERO(mount_lock.seq), .lock = {} };

static int __init set_mhash_entries(char *str)
{
	return str && kstrtoul(str, 0, &mhash_entries) == 0;
}
__setup("mhash_entries=", set_mhash_entries);

static int __init set_mphash_entries(char *str)
{
	return str && kstrtoul(str, 0, &mphash_entries) == 0;
}
__setup("mphash_entries=", set_mphash_entries);

static struct hlist_head *m_hash(struct vfsmount *mnt, struct dentry *dentry)
{
	unsigned long tmp = ((unsigned long)mnt / L1_CACHE_BYTES);
	tmp += ((unsigned long)dentry / L1_CACHE_BYTES);
	tmp = tmp + (tmp >> m_hash_shift);
	return &mount_hashtable[tmp & m_hash_mask];
}

static struct hlist_head *mp_hash(struct dentry *dentry)
{
	unsigned long tmp = ((unsigned long)dentry / L1_CACHE_BYTES);
	tmp = tmp + (tmp >> mp_hash_shift);
	return &mountpoint_hashtable[tmp & mp_hash_mask];
}

// Publishing into a chain that lock-free readers walk: the node is
// complete before the head points at it.
static void hlist_add_head_published(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;

	n->next = first;
	n->pprev = &h->first;
	smp_wmb();
	WRITE_ONCE(h->first, n);
	if (first)
		first->pprev = &n->next;
}

// Removal that keeps the node's forward link, so a reader standing on it
// can still walk on.
static void hlist_del_init_published(struct hlist_node *n)
{
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		WRITE_ONCE(n->pprev, nullptr);
	}
}

static int mnt_alloc_id(struct mount *mnt)
{
	int res = ida_alloc(&mnt_id_ida, GFP_KERNEL);

	if (res < 0)
		return res;
	mnt->mnt_id = res;
	return 0;
}

static void mnt_free_id(struct mount *mnt)
{
	ida_free(&mnt_id_ida, (unsigned int)mnt->mnt_id);
}

int mnt_alloc_group_id(struct mount *mnt)
{
	int res = ida_alloc_min(&mnt_group_ida, 1, GFP_KERNEL);

	if (res < 0)
		return res;
	mnt->mnt_group_id = res;
	return 0;
}

void mnt_release_group_id(struct mount *mnt)
{
	ida_free(&mnt_group_ida, (unsigned int)mnt->mnt_group_id);
	mnt->mnt_group_id = 0;
}

static void mnt_add_count(struct mount *mnt, int n)
{
	this_cpu_add(mnt->mnt_pcp->mnt_count, n);
}

// Meaningful only under mount_lock held for writing.
int mnt_get_count(struct mount *mnt)
{
	int count = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		count += per_cpu_ptr(mnt->mnt_pcp, cpu)->mnt_count;
	return count;
}

static int mnt_get_writers(struct mount *mnt)
{
	int count = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		count += per_cpu_ptr(mnt->mnt_pcp, cpu)->mnt_writers;
	return count;
}

static struct mount *alloc_vfsmnt(const char *name)
{
	auto *mnt = static_cast<struct mount *>(kmem_cache_alloc(mnt_cache, GFP_KERNEL | __GFP_ZERO));

	if (!mnt)
		return nullptr;
	if (mnt_alloc_id(mnt))
		goto out_free_cache;
	if (name) {
		mnt->mnt_devname = kstrdup_const(name, GFP_KERNEL_ACCOUNT);
		if (!mnt->mnt_devname)
			goto out_free_id;
	}
	mnt->mnt_pcp = alloc_percpu(struct mnt_pcp);
	if (!mnt->mnt_pcp)
		goto out_free_devname;
	this_cpu_add(mnt->mnt_pcp->mnt_count, 1);

	INIT_HLIST_NODE(&mnt->mnt_hash);
	INIT_LIST_HEAD(&mnt->mnt_child);
	INIT_LIST_HEAD(&mnt->mnt_mounts);
	INIT_LIST_HEAD(&mnt->mnt_list);
	INIT_LIST_HEAD(&mnt->mnt_expire);
	INIT_LIST_HEAD(&mnt->mnt_share);
	INIT_LIST_HEAD(&mnt->mnt_slave_list);
	INIT_LIST_HEAD(&mnt->mnt_slave);
	INIT_HLIST_NODE(&mnt->mnt_mp_list);
	INIT_LIST_HEAD(&mnt->mnt_umounting);
	INIT_LIST_HEAD(&mnt->mnt_instance);
	mnt->mnt_stuck_children.first = nullptr;
	mnt->mnt_pins.first = nullptr;
	mnt->mnt.mnt_userns = &init_user_ns;
	return mnt;

out_free_devname:
	kfree_const(mnt->mnt_devname);
out_free_id:
	mnt_free_id(mnt);
out_free_cache:
	kmem_cache_free(mnt_cache, mnt);
	return nullptr;
}

static void free_vfsmnt(struct mount *mnt)
{
	if (mnt->mnt.mnt_userns != &init_user_ns)
		put_user_ns(mnt->mnt.mnt_userns);
	kfree_const(mnt->mnt_devname);
	free_percpu(mnt->mnt_pcp);
	kmem_cache_free(mnt_cache, mnt);
}

static void delayed_free_vfsmnt(struct rcu_head *head)
{
	free_vfsmnt(container_of(head, struct mount, mnt_rcu));
}

extern "C" bool __mnt_is_readonly(struct vfsmount *mnt)
{
	return (mnt->mnt_flags & MTF_READ_ONLY) || (mnt->mnt_sb->s_flags & SBF_READ_ONLY);
}

static bool mnt_is_readonly(struct vfsmount *mnt)
{
	if (READ_ONCE(mnt->mnt_sb->s_readonly_remount))
		return true;
	// Pairs with the barrier between the flag store and clearing
	// s_readonly_remount in reconfiguration.
	smp_rmb();
	return __mnt_is_readonly(mnt);
}

extern "C" int __mnt_want_write(struct vfsmount *m)
{
	struct mount *mnt = real_mount(m);
	int ret = 0;

	preempt_disable();
	mnt_add_count(mnt, 0);
	this_cpu_add(mnt->mnt_pcp->mnt_writers, 1);
	// Either the holder sees our count, or we see its MTF_WRITE_HOLD.
	smp_mb();
	while (READ_ONCE(mnt->mnt.mnt_flags) & MTF_WRITE_HOLD) {
		preempt_enable();
		cpu_relax();
		preempt_disable();
	}
	smp_rmb();
	if (mnt_is_readonly(m)) {
		this_cpu_add(mnt->mnt_pcp->mnt_writers, -1);
		ret = -EROFS;
	}
	preempt_enable();
	return ret;
}

extern "C" int mnt_want_write(struct vfsmount *m)
{
	int ret;

	sb_start_write(m->mnt_sb);
	ret = __mnt_want_write(m);
	if (ret)
		sb_end_write(m->mnt_sb);
	return ret;
}

extern "C" int __mnt_want_write_file(struct file *file)
{
	if (file->f_mode & FM_HOLDS_WRITE)
		return __mnt_is_readonly(file->f_path.mnt) ? -EROFS : 0;
	return __mnt_want_write(file->f_path.mnt);
}

extern "C" int mnt_want_write_file(struct file *file)
{
	int ret;

	sb_start_write(file->f_inode->i_sb);
	ret = __mnt_want_write_file(file);
	if (ret)
		sb_end_write(file->f_inode->i_sb);
	return ret;
}

extern "C" void __mnt_drop_write(struct vfsmount *mnt)
{
	preempt_disable();
	this_cpu_add(real_mount(mnt)->mnt_pcp->mnt_writers, -1);
	preempt_enable();
}

extern "C" void mnt_drop_write(struct vfsmount *mnt)
{
	__mnt_drop_write(mnt);
	sb_end_write(mnt->mnt_sb);
}

extern "C" void __mnt_drop_write_file(struct file *file)
{
	if (!(file->f_mode & FM_HOLDS_WRITE))
		__mnt_drop_write(file->f_path.mnt);
}

extern "C" void mnt_drop_write_file(struct file *file)
{
	__mnt_drop_write_file(file);
	sb_end_write(file->f_inode->i_sb);
}

// mount_lock held for writing. Pairs with the barrier in __mnt_want_write.
static int mnt_hold_writers(struct mount *mnt)
{
	mnt->mnt.mnt_flags |= MTF_WRITE_HOLD;
	smp_mb();
	if (mnt_get_writers(mnt) > 0)
		return -EBUSY;
	return 0;
}

static void mnt_unhold_writers(struct mount *mnt)
{
	smp_wmb();
	mnt->mnt.mnt_flags &= ~MTF_WRITE_HOLD;
}

static int mnt_make_readonly(struct mount *mnt)
{
	int ret = mnt_hold_writers(mnt);

	if (!ret)
		mnt->mnt.mnt_flags |= MTF_READ_ONLY;
	mnt_unhold_writers(mnt);
	return ret;
}

extern "C" int sb_prepare_remount_readonly(struct super_block *sb)
{
	struct mount *mnt;
	int err = 0;

	if (atomic_long_read(&sb->s_remove_count))
		return -EBUSY;

	lock_mount_hash();
	list_for_each_entry(mnt, &sb->s_mounts, mnt_instance) {
		if (!(mnt->mnt.mnt_flags & MTF_READ_ONLY)) {
			err = mnt_hold_writers(mnt);
			if (err)
				break;
		}
	}
	if (!err && atomic_long_read(&sb->s_remove_count))
		err = -EBUSY;
	if (!err) {
		sb->s_readonly_remount = 1;
		smp_wmb();
	}
	list_for_each_entry(mnt, &sb->s_mounts, mnt_instance) {
		if (mnt->mnt.mnt_flags & MTF_WRITE_HOLD)
			mnt->mnt.mnt_flags &= ~MTF_WRITE_HOLD;
	}
	unlock_mount_hash();
	return err;
}

// Pins: another subsystem learns of the unmount of a mount it holds.
extern "C" void pin_remove(struct fs_pin *pin)
{
	spin_lock(&pin_lock);
	hlist_del_init(&pin->m_list);
	hlist_del_init(&pin->s_list);
	spin_unlock(&pin_lock);
	spin_lock_irq(&pin->wait.lock);
	pin->done = 1;
	wake_up_locked(&pin->wait);
	spin_unlock_irq(&pin->wait.lock);
}

extern "C" void pin_insert(struct fs_pin *pin, struct vfsmount *m)
{
	spin_lock(&pin_lock);
	hlist_add_head(&pin->s_list, &m->mnt_sb->s_pins);
	hlist_add_head(&pin->m_list, &real_mount(m)->mnt_pins);
	spin_unlock(&pin_lock);
}

// Entered inside an RCU read section, which it leaves.
static void pin_kill(struct fs_pin *p)
{
	if (!p) {
		rcu_read_unlock();
		return;
	}
	spin_lock_irq(&p->wait.lock);
	if (likely(!p->done)) {
		p->done = -1;
		spin_unlock_irq(&p->wait.lock);
		rcu_read_unlock();
		p->kill(p);
		return;
	}
	if (p->done > 0) {
		spin_unlock_irq(&p->wait.lock);
		rcu_read_unlock();
		return;
	}
	// Another task is killing it: wait until it is done.
	spin_unlock_irq(&p->wait.lock);
	rcu_read_unlock();
	wait_event(p->wait, READ_ONCE(p->done) > 0);
}

static void mnt_pin_kill(struct mount *m)
{
	for (;;) {
		rcu_read_lock();
		struct hlist_node *q = READ_ONCE(m->mnt_pins.first);
		if (!q) {
			rcu_read_unlock();
			break;
		}
		pin_kill(hlist_entry(q, struct fs_pin, m_list));
	}
}

extern "C" void group_pin_kill(struct hlist_head *p)
{
	for (;;) {
		rcu_read_lock();
		struct hlist_node *q = READ_ONCE(p->first);
		if (!q) {
			rcu_read_unlock();
			break;
		}
		pin_kill(hlist_entry(q, struct fs_pin, s_list));
	}
}

static void cleanup_mnt(struct mount *mnt)
{
	struct hlist_node *p;
	struct mount *m;

	WARN_ON(mnt_get_writers(mnt));
	if (unlikely(!hlist_empty(&mnt->mnt_pins)))
		mnt_pin_kill(mnt);
	hlist_for_each_entry_safe(m, p, &mnt->mnt_stuck_children, mnt_umount) {
		hlist_del(&m->mnt_umount);
		mntput(&m->mnt);
	}
	dput(mnt->mnt.mnt_root);
	deactivate_super(mnt->mnt.mnt_sb);
	mnt_free_id(mnt);
	call_rcu(&mnt->mnt_rcu, delayed_free_vfsmnt);
}

static void __cleanup_mnt(struct rcu_head *head)
{
	cleanup_mnt(container_of(head, struct mount, mnt_rcu));
}

static LLIST_HEAD(delayed_mntput_list);
static void delayed_mntput(struct work_struct *)
{
	struct llist_node *node = llist_del_all(&delayed_mntput_list);
	struct mount *m, *t;

	llist_for_each_entry_safe(m, t, node, mnt_llist)
		cleanup_mnt(m);
}
static DECLARE_DELAYED_WORK(delayed_mntput_work, delayed_mntput);

// Detaches a mount from its parent and mount point; returns the mount
// point for the caller to drop. mount_lock held for writing.
static struct mountpoint *unhash_mnt(struct mount *mnt)
{
	struct mountpoint *mp;

	mnt->mnt_parent = mnt;
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	list_del_init(&mnt->mnt_child);
	hlist_del_init_published(&mnt->mnt_hash);
	hlist_del_init(&mnt->mnt_mp_list);
	mp = mnt->mnt_mp;
	mnt->mnt_mp = nullptr;
	return mp;
}

// Drops a user of mp; the last one unhashes it and parks it on list, whose
// dentries are released once no lock is held. mount_lock held.
static void __put_mountpoint(struct mountpoint *mp, struct hlist_head *list)
{
	if (!--mp->m_count) {
		struct dentry *dentry = mp->m_dentry;
		BUG_ON(!hlist_empty(&mp->m_list));
		spin_lock(&dentry->d_lock);
		dentry->d_flags &= ~DF_MOUNTPOINT;
		spin_unlock(&dentry->d_lock);
		hlist_del(&mp->m_hash);
		hlist_add_head(&mp->m_hash, list);
	}
}

static void put_mountpoint(struct mountpoint *mp)
{
	__put_mountpoint(mp, &ex_mountpoints);
}

static void release_mountpoints(struct hlist_head *list)
{
	struct mountpoint *mp;
	struct hlist_node *n;

	hlist_for_each_entry_safe(mp, n, list, m_hash) {
		hlist_del(&mp->m_hash);
		dput(mp->m_dentry);
		kfree(mp);
	}
}

static void mntput_no_expire_slowpath(struct mount *mnt)
{
	HLIST_HEAD(list);
	struct mount *p;
	struct hlist_node *tmp;
	int count;

	lock_mount_hash();
	// Pairs with the barrier that clears mnt_ns before a final put.
	smp_mb();
	mnt_add_count(mnt, -1);
	count = mnt_get_count(mnt);
	if (count != 0) {
		WARN_ON(count < 0);
		rcu_read_unlock();
		unlock_mount_hash();
		return;
	}
	if (unlikely(mnt->mnt.mnt_flags & MTF_DOOMED)) {
		rcu_read_unlock();
		unlock_mount_hash();
		return;
	}
	mnt->mnt.mnt_flags |= MTF_DOOMED;
	rcu_read_unlock();

	list_del(&mnt->mnt_instance);
	if (unlikely(!list_empty(&mnt->mnt_mounts))) {
		struct mount *c, *n;
		list_for_each_entry_safe(c, n, &mnt->mnt_mounts, mnt_child) {
			__put_mountpoint(unhash_mnt(c), &list);
			hlist_add_head(&c->mnt_umount, &mnt->mnt_stuck_children);
		}
	}
	unlock_mount_hash();
	release_mountpoints(&list);
	(void)p;
	(void)tmp;

	if (likely(!(mnt->mnt.mnt_flags & MTF_INTERNAL))) {
		struct task_struct *task = current;
		if (likely(!(task->flags & PF_KTHREAD))) {
			init_task_work(&mnt->mnt_rcu, __cleanup_mnt);
			if (!task_work_add(task, &mnt->mnt_rcu, TWA_RESUME))
				return;
		}
		if (llist_add(&mnt->mnt_llist, &delayed_mntput_list))
			schedule_delayed_work(&delayed_mntput_work, 1);
		return;
	}
	cleanup_mnt(mnt);
}

void mntput_no_expire(struct mount *mnt)
{
	rcu_read_lock();
	if (likely(READ_ONCE(mnt->mnt_ns))) {
		// A mount in a namespace or internal cannot lose its last
		// reference here: its attachment (or mark) holds one.
		mnt_add_count(mnt, -1);
		rcu_read_unlock();
		return;
	}
	mntput_no_expire_slowpath(mnt);
}

extern "C" void mntput(struct vfsmount *mnt)
{
	if (mnt) {
		struct mount *m = real_mount(mnt);
		if (unlikely(m->mnt_expiry_mark))
			m->mnt_expiry_mark = 0;
		mntput_no_expire(m);
	}
}

extern "C" struct vfsmount *mntget(struct vfsmount *mnt)
{
	if (mnt)
		mnt_add_count(real_mount(mnt), 1);
	return mnt;
}

// The most recently attached child on (mnt, dentry); under RCU.
struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry)
{
	struct hlist_head *head = m_hash(mnt, dentry);
	struct mount *p;

	for (struct hlist_node *n = READ_ONCE(head->first); n; n = READ_ONCE(n->next)) {
		p = hlist_entry(n, struct mount, mnt_hash);
		if (&p->mnt_parent->mnt == mnt && p->mnt_mountpoint == dentry)
			return p;
	}
	return nullptr;
}

// 0: the reference on bastard (if any) is good; 1: drop it silently and
// retry; -1: the caller must put it and retry.
int __legitimize_mnt(struct vfsmount *bastard, unsigned int seq)
{
	struct mount *mnt;

	if (read_seqretry(&mount_lock, seq))
		return 1;
	if (bastard == nullptr)
		return 0;
	mnt = real_mount(bastard);
	mnt_add_count(mnt, 1);
	smp_mb();
	if (likely(!read_seqretry(&mount_lock, seq)))
		return 0;
	lock_mount_hash();
	if (unlikely(bastard->mnt_flags & (MTF_SYNC_UMOUNT | MTF_DOOMED))) {
		mnt_add_count(mnt, -1);
		unlock_mount_hash();
		return 1;
	}
	unlock_mount_hash();
	return -1;
}

bool legitimize_mnt(struct vfsmount *bastard, unsigned int seq)
{
	int res = __legitimize_mnt(bastard, seq);

	if (likely(!res))
		return true;
	if (unlikely(res < 0)) {
		rcu_read_unlock();
		mntput(bastard);
		rcu_read_lock();
	}
	return false;
}

extern "C" struct vfsmount *lookup_mnt(const struct path *path)
{
	struct mount *child_mnt;
	struct vfsmount *m;
	unsigned int seq;

	rcu_read_lock();
	do {
		seq = read_seqbegin(&mount_lock);
		child_mnt = __lookup_mnt(path->mnt, path->dentry);
		m = child_mnt ? &child_mnt->mnt : nullptr;
	} while (!legitimize_mnt(m, seq));
	rcu_read_unlock();
	return m;
}

extern "C" bool path_is_mountpoint(const struct path *path)
{
	unsigned int seq;
	bool res;

	if (!d_mountpoint(path->dentry))
		return false;
	rcu_read_lock();
	do {
		seq = read_seqbegin(&mount_lock);
		struct mount *m = __lookup_mnt(path->mnt, path->dentry);
		res = m && !(m->mnt.mnt_flags & MTF_SYNC_UMOUNT);
	} while (read_seqretry(&mount_lock, seq));
	rcu_read_unlock();
	return res;
}

static struct mount *next_mnt(struct mount *p, struct mount *root)
{
	struct list_head *next = p->mnt_mounts.next;

	if (next == &p->mnt_mounts) {
		while (1) {
			if (p == root)
				return nullptr;
			next = p->mnt_child.next;
			if (next != &p->mnt_parent->mnt_mounts)
				break;
			p = p->mnt_parent;
		}
	}
	return list_entry(next, struct mount, mnt_child);
}

struct mount *next_mnt_in_tree(struct mount *p, struct mount *root)
{
	return next_mnt(p, root);
}

static struct mount *skip_mnt_tree(struct mount *p)
{
	struct list_head *prev = p->mnt_mounts.prev;

	while (prev != &p->mnt_mounts) {
		p = list_entry(prev, struct mount, mnt_child);
		prev = p->mnt_mounts.prev;
	}
	return p;
}

void cleanup_group_ids(struct mount *mnt, struct mount *end)
{
	for (struct mount *p = mnt; p != end; p = next_mnt(p, mnt)) {
		if (p->mnt_group_id && !IS_MNT_SHARED(p))
			mnt_release_group_id(p);
	}
}

int invent_group_ids(struct mount *mnt, bool recurse)
{
	for (struct mount *p = mnt; p; p = recurse ? next_mnt(p, mnt) : nullptr) {
		if (!p->mnt_group_id && !IS_MNT_SHARED(p)) {
			int err = mnt_alloc_group_id(p);
			if (err) {
				cleanup_group_ids(mnt, p);
				return err;
			}
		}
	}
	return 0;
}

static struct mountpoint *lookup_mountpoint(struct dentry *dentry)
{
	struct hlist_head *chain = mp_hash(dentry);
	struct mountpoint *mp;

	hlist_for_each_entry(mp, chain, m_hash) {
		if (mp->m_dentry == dentry) {
			mp->m_count++;
			return mp;
		}
	}
	return nullptr;
}

static bool d_unlinked(struct dentry *dentry)
{
	return d_unhashed(dentry) && !IS_ROOT(dentry);
}

static struct mountpoint *get_mountpoint(struct dentry *dentry)
{
	struct mountpoint *mp, *n = nullptr;
	int ret;

	if (d_mountpoint(dentry)) {
		// Might be worth a lookup: someone else may have made it one.
mountpoint:
		if (d_unlinked(dentry))
			return static_cast<struct mountpoint *>(ERR_PTR(-ENOENT));
		spin_lock(&mount_lock.lock);
		mp = lookup_mountpoint(dentry);
		spin_unlock(&mount_lock.lock);
		if (mp)
			goto done;
	}

	if (!n) {
		n = static_cast<struct mountpoint *>(kmalloc(sizeof(struct mountpoint), GFP_KERNEL));
		if (!n)
			return static_cast<struct mountpoint *>(ERR_PTR(-ENOMEM));
	}

	ret = d_set_mounted(dentry);
	if (ret == -EBUSY)
		goto mountpoint;
	mp = static_cast<struct mountpoint *>(ERR_PTR(ret));
	if (ret)
		goto done;

	spin_lock(&mount_lock.lock);
	n->m_dentry = dget(dentry);
	n->m_count = 1;
	hlist_add_head(&n->m_hash, mp_hash(dentry));
	n->m_list.first = nullptr;
	spin_unlock(&mount_lock.lock);
	mp = n;
	n = nullptr;
done:
	kfree(n);
	return mp;
}

static bool check_mnt(struct mount *mnt)
{
	return mnt->mnt_ns == current->nsproxy->mnt_ns;
}

static void touch_mnt_namespace(struct mnt_namespace *ns)
{
	if (ns) {
		ns->event = ++event;
		wake_up_interruptible(&ns->poll);
	}
}

static void __touch_mnt_namespace(struct mnt_namespace *ns)
{
	if (ns && ns->event != event) {
		ns->event = event;
		wake_up_interruptible(&ns->poll);
	}
}

void mnt_set_mountpoint(struct mount *mnt, struct mountpoint *mp, struct mount *child_mnt)
{
	mp->m_count++;
	mnt_add_count(mnt, 1);
	child_mnt->mnt_mountpoint = mp->m_dentry;
	child_mnt->mnt_parent = mnt;
	child_mnt->mnt_mp = mp;
	hlist_add_head(&child_mnt->mnt_mp_list, &mp->m_list);
}

static void __attach_mnt(struct mount *mnt, struct mount *parent)
{
	hlist_add_head_published(&mnt->mnt_hash, m_hash(&parent->mnt, mnt->mnt_mountpoint));
	list_add_tail(&mnt->mnt_child, &parent->mnt_mounts);
}

static void attach_mnt(struct mount *mnt, struct mount *parent, struct mountpoint *mp)
{
	mnt_set_mountpoint(parent, mp, mnt);
	__attach_mnt(mnt, parent);
}

void mnt_change_mountpoint(struct mount *parent, struct mountpoint *mp, struct mount *mnt)
{
	struct mountpoint *old_mp = mnt->mnt_mp;
	struct mount *old_parent = mnt->mnt_parent;

	list_del_init(&mnt->mnt_child);
	hlist_del_init(&mnt->mnt_mp_list);
	hlist_del_init_published(&mnt->mnt_hash);
	attach_mnt(mnt, parent, mp);
	put_mountpoint(old_mp);
	mnt_add_count(old_parent, -1);
}

static void commit_tree(struct mount *mnt)
{
	struct mount *parent = mnt->mnt_parent;
	struct mount *m;
	LIST_HEAD(head);
	struct mnt_namespace *n = parent->mnt_ns;

	BUG_ON(parent == mnt);

	list_add_tail(&head, &mnt->mnt_list);
	list_for_each_entry(m, &head, mnt_list)
		m->mnt_ns = n;
	list_splice_tail(&head, &n->list);
	n->mounts += n->pending_mounts;
	n->pending_mounts = 0;

	__attach_mnt(mnt, parent);
	touch_mnt_namespace(n);
}

static void umount_mnt(struct mount *mnt)
{
	put_mountpoint(unhash_mnt(mnt));
}

static void namespace_lock(void)
{
	down_write(&namespace_sem);
}

static void namespace_unlock(void)
{
	struct hlist_head head;
	struct hlist_node *p;
	struct mount *m;
	HLIST_HEAD(list);

	hlist_move_list(&unmounted, &head);
	hlist_move_list(&ex_mountpoints, &list);

	up_write(&namespace_sem);

	release_mountpoints(&list);

	if (likely(hlist_empty(&head)))
		return;

	// Lock-free walkers may still stand on these mounts; one expedited
	// grace period covers the whole batch.
	synchronize_rcu_expedited();

	hlist_for_each_entry_safe(m, p, &head, mnt_umount) {
		hlist_del(&m->mnt_umount);
		mntput(&m->mnt);
	}
}

// Whether the tree at mnt may be disconnected from its parent.
static bool disconnect_mount(struct mount *mnt, enum umount_tree_flags how)
{
	if (how & UMOUNT_SYNC)
		return true;
	if (!mnt_has_parent(mnt))
		return true;
	if (!(mnt->mnt_parent->mnt.mnt_flags & MTF_UMOUNT))
		return true;
	if (how & UMOUNT_CONNECTED)
		return false;
	if (mnt->mnt.mnt_flags & MTF_LOCKED)
		return false;
	return true;
}

// namespace_sem and mount_lock held for writing.
void umount_tree(struct mount *mnt, enum umount_tree_flags how)
{
	LIST_HEAD(tmp_list);
	struct mount *p;

	if (how & UMOUNT_PROPAGATE)
		propagate_mount_unlock(mnt);

	for (p = mnt; p; p = next_mnt(p, mnt)) {
		p->mnt.mnt_flags |= MTF_UMOUNT;
		list_move_tail(&p->mnt_list, &tmp_list);
	}

	list_for_each_entry(p, &tmp_list, mnt_list)
		list_del_init(&p->mnt_child);

	if (how & UMOUNT_PROPAGATE)
		propagate_umount(&tmp_list);

	while (!list_empty(&tmp_list)) {
		struct mnt_namespace *ns;
		bool disconnect;

		p = list_first_entry(&tmp_list, struct mount, mnt_list);
		list_del_init(&p->mnt_expire);
		list_del_init(&p->mnt_list);
		ns = p->mnt_ns;
		if (ns && ns != MNT_NS_INTERNAL) {
			ns->mounts--;
			__touch_mnt_namespace(ns);
		}
		p->mnt_ns = nullptr;
		if (how & UMOUNT_SYNC)
			p->mnt.mnt_flags |= MTF_SYNC_UMOUNT;

		disconnect = disconnect_mount(p, how);
		if (mnt_has_parent(p)) {
			mnt_add_count(p->mnt_parent, -1);
			if (!disconnect)
				list_add_tail(&p->mnt_child, &p->mnt_parent->mnt_mounts);
			else
				umount_mnt(p);
		}
		change_mnt_propagation(p, MSF_PRIVATE);
		if (disconnect)
			hlist_add_head(&p->mnt_umount, &unmounted);
	}
}

static struct mountpoint *lock_mount(struct path *path)
{
	struct vfsmount *mnt;
	struct dentry *dentry = path->dentry;

retry:
	down_write(&dentry->d_inode->i_rwsem);
	if (unlikely(READ_ONCE(dentry->d_flags) & DF_NO_MOUNT)) {
		up_write(&dentry->d_inode->i_rwsem);
		return static_cast<struct mountpoint *>(ERR_PTR(-ENOENT));
	}
	namespace_lock();
	mnt = lookup_mnt(path);
	if (likely(!mnt)) {
		struct mountpoint *mp = get_mountpoint(dentry);
		if (IS_ERR(mp)) {
			namespace_unlock();
			up_write(&dentry->d_inode->i_rwsem);
			return mp;
		}
		return mp;
	}
	// Something is mounted here: go on top of the topmost mount.
	namespace_unlock();
	up_write(&path->dentry->d_inode->i_rwsem);
	path_put(path);
	path->mnt = mnt;
	dentry = path->dentry = dget(mnt->mnt_root);
	goto retry;
}

static void unlock_mount(struct mountpoint *where)
{
	struct dentry *dentry = where->m_dentry;

	spin_lock(&mount_lock.lock);
	put_mountpoint(where);
	spin_unlock(&mount_lock.lock);
	namespace_unlock();
	up_write(&dentry->d_inode->i_rwsem);
}

int count_mounts(struct mnt_namespace *ns, struct mount *mnt)
{
	unsigned int max = (unsigned int)READ_ONCE(sysctl_mount_max);
	unsigned int mounts = 0;

	if (ns->mounts >= max)
		return -ENOSPC;
	max -= ns->mounts;
	if (ns->pending_mounts >= max)
		return -ENOSPC;
	max -= ns->pending_mounts;

	for (struct mount *p = mnt; p; p = next_mnt(p, mnt))
		mounts++;
	if (mounts > max)
		return -ENOSPC;

	ns->pending_mounts += mounts;
	return 0;
}

static void set_mnt_shared(struct mount *mnt)
{
	mnt->mnt.mnt_flags &= ~MTF_UNBINDABLE;
	mnt->mnt.mnt_flags |= MTF_SHARED;
}

void lock_mnt_tree(struct mount *mnt)
{
	for (struct mount *p = mnt; p; p = next_mnt(p, mnt)) {
		int flags = p->mnt.mnt_flags;

		flags |= MTF_LOCK_ATIME;
		if (flags & MTF_READ_ONLY)
			flags |= MTF_LOCK_READ_ONLY;
		if (flags & MTF_NODEV)
			flags |= MTF_LOCK_NODEV;
		if (flags & MTF_NOSUID)
			flags |= MTF_LOCK_NOSUID;
		if (flags & MTF_NOEXEC)
			flags |= MTF_LOCK_NOEXEC;
		if (list_empty(&p->mnt_expire))
			flags |= MTF_LOCKED;
		p->mnt.mnt_flags = flags;
	}
}

static int attach_recursive_mnt(struct mount *source_mnt, struct mount *dest_mnt, struct mountpoint *dest_mp,
				bool moving)
{
	struct user_namespace *user_ns = current->nsproxy->mnt_ns->user_ns;
	HLIST_HEAD(tree_list);
	struct mnt_namespace *ns = dest_mnt->mnt_ns;
	struct mountpoint *smp;
	struct mount *child, *p;
	struct hlist_node *n;
	int err;

	smp = get_mountpoint(source_mnt->mnt.mnt_root);
	if (IS_ERR(smp))
		return (int)PTR_ERR(smp);

	if (!moving) {
		err = count_mounts(ns, source_mnt);
		if (err)
			goto out;
	}

	if (IS_MNT_SHARED(dest_mnt)) {
		err = invent_group_ids(source_mnt, true);
		if (err)
			goto out;
		err = propagate_mnt(dest_mnt, dest_mp, source_mnt, &tree_list);
		lock_mount_hash();
		if (err)
			goto out_cleanup_ids;
		for (p = source_mnt; p; p = next_mnt(p, source_mnt))
			set_mnt_shared(p);
	} else {
		lock_mount_hash();
	}
	if (moving) {
		unhash_mnt(source_mnt);
		attach_mnt(source_mnt, dest_mnt, dest_mp);
		touch_mnt_namespace(source_mnt->mnt_ns);
	} else {
		if (source_mnt->mnt_ns) {
			// The root of an anonymous namespace: its list head leaves
			// the tree; the caller frees that namespace.
			list_del_init(&source_mnt->mnt_ns->list);
		}
		mnt_set_mountpoint(dest_mnt, dest_mp, source_mnt);
		commit_tree(source_mnt);
	}

	hlist_for_each_entry_safe(child, n, &tree_list, mnt_hash) {
		struct mount *q;
		hlist_del_init(&child->mnt_hash);
		if (child->mnt_parent->mnt_ns->user_ns != user_ns)
			lock_mnt_tree(child);
		child->mnt.mnt_flags &= ~MTF_LOCKED;
		q = __lookup_mnt(&child->mnt_parent->mnt, child->mnt_mountpoint);
		if (q)
			mnt_change_mountpoint(child, smp, q);
		commit_tree(child);
	}
	put_mountpoint(smp);
	unlock_mount_hash();
	return 0;

out_cleanup_ids:
	while (!hlist_empty(&tree_list)) {
		child = hlist_entry(tree_list.first, struct mount, mnt_hash);
		hlist_del_init(&child->mnt_hash);
		child->mnt_parent->mnt_ns->pending_mounts = 0;
		umount_tree(child, UMOUNT_SYNC);
	}
	unlock_mount_hash();
	cleanup_group_ids(source_mnt, nullptr);
out:
	ns->pending_mounts = 0;
	spin_lock(&mount_lock.lock);
	put_mountpoint(smp);
	spin_unlock(&mount_lock.lock);
	return err;
}

static int graft_tree(struct mount *mnt, struct mount *p, struct mountpoint *mp)
{
	if (mnt->mnt.mnt_sb->s_flags & SBF_NO_USER)
		return -EINVAL;
	if (d_is_dir(mp->m_dentry) != d_is_dir(mnt->mnt.mnt_root))
		return -ENOTDIR;
	return attach_recursive_mnt(mnt, p, mp, false);
}

static struct mount *clone_mnt(struct mount *old, struct dentry *root, int flag)
{
	struct super_block *sb = old->mnt.mnt_sb;
	struct mount *mnt;
	int err;

	mnt = alloc_vfsmnt(old->mnt_devname);
	if (!mnt)
		return static_cast<struct mount *>(ERR_PTR(-ENOMEM));

	if (flag & (CPF_SLAVE | CPF_PRIVATE | CPF_SHARED_TO_SLAVE))
		mnt->mnt_group_id = 0;
	else
		mnt->mnt_group_id = old->mnt_group_id;

	if ((flag & CPF_MAKE_SHARED) && !mnt->mnt_group_id) {
		err = mnt_alloc_group_id(mnt);
		if (err) {
			mnt_free_id(mnt);
			free_vfsmnt(mnt);
			return static_cast<struct mount *>(ERR_PTR(err));
		}
	}

	mnt->mnt.mnt_flags = old->mnt.mnt_flags & ~(MTF_WRITE_HOLD | MTF_MARKED | MTF_INTERNAL);
	atomic_inc(&sb->s_active);
	mnt->mnt.mnt_userns = old->mnt.mnt_userns;
	if (mnt->mnt.mnt_userns != &init_user_ns)
		get_user_ns(mnt->mnt.mnt_userns);
	mnt->mnt.mnt_sb = sb;
	mnt->mnt.mnt_root = dget(root);
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;
	lock_mount_hash();
	list_add_tail(&mnt->mnt_instance, &sb->s_mounts);
	unlock_mount_hash();

	if ((flag & CPF_SLAVE) || ((flag & CPF_SHARED_TO_SLAVE) && IS_MNT_SHARED(old))) {
		list_add(&mnt->mnt_slave, &old->mnt_slave_list);
		mnt->mnt_master = old;
		mnt->mnt.mnt_flags &= ~MTF_SHARED;
	} else if (!(flag & CPF_PRIVATE)) {
		if ((flag & CPF_MAKE_SHARED) || IS_MNT_SHARED(old))
			list_add(&mnt->mnt_share, &old->mnt_share);
		if (IS_MNT_SLAVE(old))
			list_add(&mnt->mnt_slave, &old->mnt_slave);
		mnt->mnt_master = old->mnt_master;
	} else {
		mnt->mnt.mnt_flags &= ~MTF_SHARED;
	}
	if (flag & CPF_MAKE_SHARED)
		set_mnt_shared(mnt);

	if (flag & CPF_EXPIRE) {
		if (!list_empty(&old->mnt_expire))
			list_add(&mnt->mnt_expire, &old->mnt_expire);
	}
	return mnt;
}

struct mount *clone_mnt_tree(struct mount *old, struct dentry *root, int flag)
{
	return clone_mnt(old, root, flag);
}

struct mount *copy_tree(struct mount *mnt, struct dentry *dentry, int flag)
{
	struct mount *res, *p, *q, *r, *parent;

	if (!(flag & CPF_COPY_UNBINDABLE) && IS_MNT_UNBINDABLE(mnt))
		return static_cast<struct mount *>(ERR_PTR(-EINVAL));

	res = q = clone_mnt(mnt, dentry, flag);
	if (IS_ERR(q))
		return q;

	q->mnt_mountpoint = mnt->mnt_mountpoint;

	p = mnt;
	list_for_each_entry(r, &mnt->mnt_mounts, mnt_child) {
		struct mount *s;
		if (!is_subdir(r->mnt_mountpoint, dentry))
			continue;

		for (s = r; s; s = next_mnt(s, r)) {
			if (!(flag & CPF_COPY_UNBINDABLE) && IS_MNT_UNBINDABLE(s)) {
				if (s->mnt.mnt_flags & MTF_LOCKED) {
					q = static_cast<struct mount *>(ERR_PTR(-EPERM));
					goto out;
				}
				s = skip_mnt_tree(s);
				continue;
			}
			while (p != s->mnt_parent) {
				p = p->mnt_parent;
				q = q->mnt_parent;
			}
			p = s;
			parent = q;
			q = clone_mnt(p, p->mnt.mnt_root, flag);
			if (IS_ERR(q))
				goto out;
			lock_mount_hash();
			list_add_tail(&q->mnt_list, &res->mnt_list);
			attach_mnt(q, parent, p->mnt_mp);
			unlock_mount_hash();
		}
	}
	return res;
out:
	if (res) {
		lock_mount_hash();
		umount_tree(res, UMOUNT_SYNC);
		unlock_mount_hash();
	}
	return q;
}

static bool has_locked_children(struct mount *mnt, struct dentry *dentry)
{
	struct mount *child;

	list_for_each_entry(child, &mnt->mnt_mounts, mnt_child) {
		if (!is_subdir(child->mnt_mountpoint, dentry))
			continue;
		if (child->mnt.mnt_flags & MTF_LOCKED)
			return true;
	}
	return false;
}

static struct mount *__do_loopback(struct path *old_path, bool recurse)
{
	struct mount *mnt = static_cast<struct mount *>(ERR_PTR(-EINVAL));
	struct mount *old = real_mount(old_path->mnt);

	if (IS_MNT_UNBINDABLE(old))
		return mnt;
	if (!check_mnt(old))
		return mnt;
	if (!recurse && has_locked_children(old, old_path->dentry))
		return mnt;

	if (recurse)
		mnt = copy_tree(old, old_path->dentry, CPF_COPY_NS_FILE);
	else
		mnt = clone_mnt(old, old_path->dentry, 0);

	if (!IS_ERR(mnt))
		mnt->mnt.mnt_flags &= ~MTF_LOCKED;
	return mnt;
}

extern "C" struct vfsmount *vfs_create_mount(struct fs_context *fc)
{
	struct mount *mnt;
	struct user_namespace *fs_userns;

	if (!fc->root)
		return static_cast<struct vfsmount *>(ERR_PTR(-EINVAL));

	mnt = alloc_vfsmnt(fc->source ? fc->source : "none");
	if (!mnt)
		return static_cast<struct vfsmount *>(ERR_PTR(-ENOMEM));

	if (fc->sb_flags & SBF_KERNEL_MOUNT)
		mnt->mnt.mnt_flags = MTF_INTERNAL;

	atomic_inc(&fc->root->d_sb->s_active);
	mnt->mnt.mnt_sb = fc->root->d_sb;
	mnt->mnt.mnt_root = dget(fc->root);
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;

	fs_userns = mnt->mnt.mnt_sb->s_user_ns;
	if (fs_userns != &init_user_ns)
		mnt->mnt.mnt_userns = get_user_ns(fs_userns);

	lock_mount_hash();
	list_add_tail(&mnt->mnt_instance, &mnt->mnt.mnt_sb->s_mounts);
	unlock_mount_hash();
	return &mnt->mnt;
}

extern "C" struct vfsmount *fc_mount(struct fs_context *fc)
{
	int err = vfs_get_tree(fc);

	if (!err) {
		up_write(&fc->root->d_sb->s_umount);
		return vfs_create_mount(fc);
	}
	return static_cast<struct vfsmount *>(ERR_PTR(err));
}

extern "C" struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name, void *data)
{
	struct fs_context *fc;
	struct vfsmount *mnt;
	int ret = 0;

	if (!type)
		return static_cast<struct vfsmount *>(ERR_PTR(-EINVAL));

	fc = fs_context_for_mount(type, (unsigned int)flags);
	if (IS_ERR(fc))
		return static_cast<struct vfsmount *>(ERR_CAST(fc));

	if (name)
		ret = vfs_parse_fs_string(fc, "source", name, strlen(name));
	if (!ret)
		ret = parse_monolithic_mount_data(fc, data);
	if (!ret)
		mnt = fc_mount(fc);
	else
		mnt = static_cast<struct vfsmount *>(ERR_PTR(ret));

	put_fs_context(fc);
	return mnt;
}

extern "C" struct vfsmount *kern_mount(struct file_system_type *type)
{
	struct vfsmount *mnt = vfs_kern_mount(type, SBF_KERNEL_MOUNT, type->name, nullptr);

	if (!IS_ERR(mnt)) {
		// Never torn down by mntput while in use.
		real_mount(mnt)->mnt_ns = MNT_NS_INTERNAL;
	}
	return mnt;
}

extern "C" void kern_unmount(struct vfsmount *mnt)
{
	if (!IS_ERR_OR_NULL(mnt)) {
		WRITE_ONCE(real_mount(mnt)->mnt_ns, nullptr);
		synchronize_rcu();
		mntput(mnt);
	}
}

extern "C" void kern_unmount_array(struct vfsmount *mnt[], unsigned int num)
{
	for (unsigned int i = 0; i < num; i++)
		if (mnt[i])
			WRITE_ONCE(real_mount(mnt[i])->mnt_ns, nullptr);
	synchronize_rcu_expedited();
	for (unsigned int i = 0; i < num; i++)
		mntput(mnt[i]);
}

static int do_add_mount(struct mount *newmnt, struct mountpoint *mp, struct path *path, int mnt_flags)
{
	struct mount *parent = real_mount(path->mnt);

	mnt_flags &= ~MTF_INTERNAL_FLAGS;

	if (unlikely(!check_mnt(parent))) {
		if (!(mnt_flags & MTF_SHRINKABLE))
			return -EINVAL;
		if (!parent->mnt_ns)
			return -EINVAL;
	}

	// Refuse the same file system on the same mount point.
	if (path->mnt->mnt_sb == newmnt->mnt.mnt_sb && path->mnt->mnt_root == path->dentry)
		return -EBUSY;

	if (d_is_symlink(newmnt->mnt.mnt_root))
		return -EINVAL;

	newmnt->mnt.mnt_flags = mnt_flags;
	return graft_tree(newmnt, parent, mp);
}

static bool may_mount(void)
{
	return ns_capable(current->nsproxy->mnt_ns->user_ns, CAP_SYS_ADMIN);
}

static bool can_change_locked_flags(struct mount *mnt, unsigned int mnt_flags)
{
	unsigned int fl = (unsigned int)mnt->mnt.mnt_flags;

	if ((fl & MTF_LOCK_READ_ONLY) && !(mnt_flags & MTF_READ_ONLY))
		return false;
	if ((fl & MTF_LOCK_NODEV) && !(mnt_flags & MTF_NODEV))
		return false;
	if ((fl & MTF_LOCK_NOSUID) && !(mnt_flags & MTF_NOSUID))
		return false;
	if ((fl & MTF_LOCK_NOEXEC) && !(mnt_flags & MTF_NOEXEC))
		return false;
	if ((fl & MTF_LOCK_ATIME) && ((fl & MTF_ATIME_MASK) != (mnt_flags & MTF_ATIME_MASK)))
		return false;
	return true;
}

static int change_mount_ro_state(struct mount *mnt, unsigned int mnt_flags)
{
	bool readonly_request = mnt_flags & MTF_READ_ONLY;

	if (readonly_request == __mnt_is_readonly(&mnt->mnt))
		return 0;
	if (readonly_request)
		return mnt_make_readonly(mnt);
	mnt->mnt.mnt_flags &= ~MTF_READ_ONLY;
	return 0;
}

static void set_mount_attributes(struct mount *mnt, unsigned int mnt_flags)
{
	mnt_flags |= (unsigned int)mnt->mnt.mnt_flags & ~MTF_USER_SETTABLE_MASK;
	mnt->mnt.mnt_flags = (int)mnt_flags;
	touch_mnt_namespace(mnt->mnt_ns);
}

static int do_reconfigure_mnt(struct path *path, unsigned int mnt_flags)
{
	struct super_block *sb = path->mnt->mnt_sb;
	struct mount *mnt = real_mount(path->mnt);
	int ret;

	if (!check_mnt(mnt))
		return -EINVAL;
	if (path->dentry != mnt->mnt.mnt_root)
		return -EINVAL;
	if (!can_change_locked_flags(mnt, mnt_flags))
		return -EPERM;

	down_read(&sb->s_umount);
	lock_mount_hash();
	ret = change_mount_ro_state(mnt, mnt_flags);
	if (ret == 0)
		set_mount_attributes(mnt, mnt_flags);
	unlock_mount_hash();
	up_read(&sb->s_umount);
	return ret;
}

static int do_remount(struct path *path, int sb_flags, int mnt_flags, void *data)
{
	int err;
	struct super_block *sb = path->mnt->mnt_sb;
	struct mount *mnt = real_mount(path->mnt);
	struct fs_context *fc;

	if (!check_mnt(mnt))
		return -EINVAL;
	if (path->dentry != path->mnt->mnt_root)
		return -EINVAL;
	if (!can_change_locked_flags(mnt, (unsigned int)mnt_flags))
		return -EPERM;

	fc = fs_context_for_reconfigure(path->dentry, (unsigned int)sb_flags, SBF_REMOUNT_MASK);
	if (IS_ERR(fc))
		return (int)PTR_ERR(fc);

	fc->oldapi = true;
	err = parse_monolithic_mount_data(fc, data);
	if (!err) {
		down_write(&sb->s_umount);
		err = -EPERM;
		if (ns_capable(sb->s_user_ns, CAP_SYS_ADMIN)) {
			err = reconfigure_super(fc);
			if (!err) {
				lock_mount_hash();
				set_mount_attributes(mnt, (unsigned int)mnt_flags);
				unlock_mount_hash();
			}
		}
		up_write(&sb->s_umount);
	}
	put_fs_context(fc);
	return err;
}

static int do_loopback(struct path *path, const char *old_name, bool recurse)
{
	struct path old_path;
	struct mount *mnt = nullptr, *parent;
	struct mountpoint *mp;
	int err;

	if (!old_name || !*old_name)
		return -EINVAL;
	err = kern_path(old_name, PWF_FOLLOW | PWF_AUTOMOUNT, &old_path);
	if (err)
		return err;

	mp = lock_mount(path);
	if (IS_ERR(mp)) {
		err = (int)PTR_ERR(mp);
		goto out;
	}

	parent = real_mount(path->mnt);
	err = -EINVAL;
	if (!check_mnt(parent))
		goto out2;

	mnt = __do_loopback(&old_path, recurse);
	if (IS_ERR(mnt)) {
		err = (int)PTR_ERR(mnt);
		goto out2;
	}

	err = graft_tree(mnt, parent, mp);
	if (err) {
		lock_mount_hash();
		umount_tree(mnt, UMOUNT_SYNC);
		unlock_mount_hash();
	}
out2:
	unlock_mount(mp);
out:
	path_put(&old_path);
	return err;
}

static int flags_to_propagation_type(unsigned long ms_flags)
{
	unsigned long type = ms_flags & ~(MSF_RECURSIVE | MSF_SILENT);

	// Exactly one of the four propagation flags.
	if (type & ~(MSF_SHARED | MSF_PRIVATE | MSF_SLAVE | MSF_UNBINDABLE))
		return 0;
	if (!type || (type & (type - 1)))
		return 0;
	return (int)type;
}

static int do_change_type(struct path *path, unsigned long ms_flags)
{
	struct mount *m;
	struct mount *mnt = real_mount(path->mnt);
	bool recurse = ms_flags & MSF_RECURSIVE;
	int type;
	int err = 0;

	if (path->dentry != path->mnt->mnt_root)
		return -EINVAL;

	type = flags_to_propagation_type(ms_flags);
	if (!type)
		return -EINVAL;

	namespace_lock();
	if (!mnt->mnt_ns || mnt->mnt_ns == MNT_NS_INTERNAL) {
		err = -EINVAL;
		goto out_unlock;
	}
	if (!ns_capable(mnt->mnt_ns->user_ns, CAP_SYS_ADMIN)) {
		err = -EPERM;
		goto out_unlock;
	}
	if ((unsigned long)type == MSF_SHARED) {
		err = invent_group_ids(mnt, recurse);
		if (err)
			goto out_unlock;
	}

	lock_mount_hash();
	for (m = mnt; m; m = (recurse ? next_mnt(m, mnt) : nullptr))
		change_mnt_propagation(m, type);
	unlock_mount_hash();

out_unlock:
	namespace_unlock();
	return err;
}

static bool is_mounted(struct vfsmount *mnt)
{
	struct mnt_namespace *ns = READ_ONCE(real_mount(mnt)->mnt_ns);
	return ns && ns != MNT_NS_INTERNAL;
}

static bool is_anon_ns(struct mnt_namespace *ns)
{
	return ns->seq == 0;
}

static bool tree_contains_unbindable(struct mount *mnt)
{
	for (struct mount *p = mnt; p; p = next_mnt(p, mnt))
		if (IS_MNT_UNBINDABLE(p))
			return true;
	return false;
}

static int do_move_mount(struct path *old_path, struct path *new_path)
{
	struct mnt_namespace *ns;
	struct mount *p, *old, *parent;
	struct mountpoint *mp, *old_mp;
	int err;
	bool attached;

	mp = lock_mount(new_path);
	if (IS_ERR(mp))
		return (int)PTR_ERR(mp);

	old = real_mount(old_path->mnt);
	p = real_mount(new_path->mnt);
	parent = old->mnt_parent;
	attached = mnt_has_parent(old);
	old_mp = old->mnt_mp;
	ns = old->mnt_ns;

	err = -EINVAL;
	if (!check_mnt(p))
		goto out;
	if (!is_mounted(&old->mnt))
		goto out;
	if (attached ? !check_mnt(old) : !is_anon_ns(ns))
		goto out;
	if (old->mnt.mnt_flags & MTF_LOCKED)
		goto out;
	if (old_path->dentry != old_path->mnt->mnt_root)
		goto out;
	if (d_is_dir(new_path->dentry) != d_is_dir(old_path->dentry))
		goto out;
	if (attached && IS_MNT_SHARED(parent))
		goto out;
	if (IS_MNT_SHARED(p) && tree_contains_unbindable(old))
		goto out;

	err = -ELOOP;
	for (; mnt_has_parent(p); p = p->mnt_parent)
		if (p == old)
			goto out;

	err = attach_recursive_mnt(old, real_mount(new_path->mnt), mp, attached);
	if (err)
		goto out;

	list_del_init(&old->mnt_expire);
	if (attached)
		put_mountpoint(old_mp);
out:
	unlock_mount(mp);
	if (!err && attached)
		mntput_no_expire(parent);
	return err;
}

static int do_move_mount_old(struct path *path, const char *old_name)
{
	struct path old_path;
	int err;

	if (!old_name || !*old_name)
		return -EINVAL;
	err = kern_path(old_name, PWF_FOLLOW, &old_path);
	if (err)
		return err;
	err = do_move_mount(&old_path, path);
	path_put(&old_path);
	return err;
}

static int do_new_mount_fc(struct fs_context *fc, struct path *mountpoint, unsigned int mnt_flags)
{
	struct vfsmount *mnt;
	struct mountpoint *mp;
	struct super_block *sb = fc->root->d_sb;
	int error;

	up_write(&sb->s_umount);

	mnt = vfs_create_mount(fc);
	if (IS_ERR(mnt))
		return (int)PTR_ERR(mnt);

	mp = lock_mount(mountpoint);
	if (IS_ERR(mp)) {
		mntput(mnt);
		return (int)PTR_ERR(mp);
	}
	error = do_add_mount(real_mount(mnt), mp, mountpoint, (int)mnt_flags);
	unlock_mount(mp);
	if (error < 0)
		mntput(mnt);
	return error;
}

static int do_new_mount(struct path *path, const char *fstype, int sb_flags, int mnt_flags, const char *name,
			void *data)
{
	struct file_system_type *type;
	struct fs_context *fc;
	const char *subtype = nullptr;
	int err = 0;

	if (!fstype)
		return -EINVAL;

	type = get_fs_type(fstype);
	if (!type)
		return -ENODEV;

	if (type->fs_flags & FST_HAS_SUBTYPE) {
		subtype = strchr(fstype, '.');
		if (subtype) {
			subtype++;
			if (!*subtype) {
				put_filesystem(type);
				return -EINVAL;
			}
		}
	}

	fc = fs_context_for_mount(type, (unsigned int)sb_flags);
	put_filesystem(type);
	if (IS_ERR(fc))
		return (int)PTR_ERR(fc);

	fc->oldapi = true;

	if (subtype)
		err = vfs_parse_fs_string(fc, "subtype", subtype, strlen(subtype));
	if (!err && name)
		err = vfs_parse_fs_string(fc, "source", name, strlen(name));
	if (!err)
		err = parse_monolithic_mount_data(fc, data);
	if (!err && !mount_capable(fc))
		err = -EPERM;
	if (!err)
		err = vfs_get_tree(fc);
	if (!err)
		err = do_new_mount_fc(fc, path, (unsigned int)mnt_flags);

	put_fs_context(fc);
	return err;
}

extern "C" int path_mount(const char *dev_name, struct path *path, const char *type_page, unsigned long flags,
			  void *data_page)
{
	unsigned int mnt_flags, sb_flags;
	int ret;

	ret = (int)mount_flags_strip_magic(&flags);
	if (data_page)
		static_cast<char *>(data_page)[PAGE_SIZE - 1] = 0;
	if (ret)
		return ret;

	// Security modules would check the request here; none checks mounts yet.
	if (!may_mount())
		return -EPERM;
	if (flags & MSF_MANDLOCK) {
		pr_warn_once("=======================================================\n"
			     "WARNING: The mand mount option has been deprecated and\n"
			     "         and is ignored by this kernel. Remove the mand\n"
			     "         option from the mount to silence this warning.\n"
			     "=======================================================\n");
	}

	mnt_flags = mount_flags_from_ms(flags, flags & MSF_REMOUNT, (unsigned int)path->mnt->mnt_flags);
	sb_flags = sb_flags_from_ms(flags);

	if ((flags & (MSF_REMOUNT | MSF_BIND)) == (MSF_REMOUNT | MSF_BIND))
		return do_reconfigure_mnt(path, mnt_flags);
	if (flags & MSF_REMOUNT)
		return do_remount(path, (int)sb_flags, (int)mnt_flags, data_page);
	if (flags & MSF_BIND)
		return do_loopback(path, dev_name, flags & MSF_RECURSIVE);
	if (flags & (MSF_SHARED | MSF_PRIVATE | MSF_SLAVE | MSF_UNBINDABLE))
		return do_change_type(path, flags);
	if (flags & MSF_MOVE)
		return do_move_mount_old(path, dev_name);

	return do_new_mount(path, type_page, (int)sb_flags, (int)mnt_flags, dev_name, data_page);
}

extern "C" long do_mount(const char *dev_name, const char __user *dir_name, const char *type_page,
			 unsigned long flags, void *data_page)
{
	struct path path;
	int ret;

	ret = user_path_at_empty(AT_FDCWD, dir_name, PWF_FOLLOW, &path, nullptr);
	if (ret)
		return ret;
	ret = path_mount(dev_name, &path, type_page, flags, data_page);
	path_put(&path);
	return ret;
}

static long ksys_mount(const char __user *dev_name, const char __user *dir_name, const char __user *type,
		       unsigned long flags, const void __user *data)
{
	char *kernel_type;
	char *kernel_dev;
	void *options;
	long ret;

	kernel_type = copy_mount_string(type);
	ret = PTR_ERR(kernel_type);
	if (IS_ERR(kernel_type))
		goto out_type;

	kernel_dev = copy_mount_string(dev_name);
	ret = PTR_ERR(kernel_dev);
	if (IS_ERR(kernel_dev))
		goto out_dev;

	options = copy_mount_options(data);
	ret = PTR_ERR(options);
	if (IS_ERR(options))
		goto out_data;

	ret = do_mount(kernel_dev, dir_name, kernel_type, flags, options);

	kfree(options);
out_data:
	kfree(kernel_dev);
out_dev:
	kfree(kernel_type);
out_type:
	return ret;
}

extern "C" long __x64_sys_mount(const struct pt_regs *regs)
{
	return ksys_mount((const char __user *)regs->di, (const char __user *)regs->si,
			  (const char __user *)regs->dx, regs->r10, (const void __user *)regs->r8);
}

extern "C" long __ia32_sys_mount(const struct pt_regs *regs)
{
	return ksys_mount((const char __user *)(unsigned long)(u32)regs->bx,
			  (const char __user *)(unsigned long)(u32)regs->cx,
			  (const char __user *)(unsigned long)(u32)regs->dx, (u32)regs->si,
			  (const void __user *)(unsigned long)(u32)regs->di);
}

// The caller's root mount.
static struct mount *current_root_mnt(void)
{
	return real_mount(current->fs->root.mnt);
}

static int do_umount_root(struct super_block *sb)
{
	int ret = 0;

	down_write(&sb->s_umount);
	if (!(sb->s_flags & SBF_READ_ONLY)) {
		struct fs_context *fc = fs_context_for_reconfigure(sb->s_root, SBF_READ_ONLY, SBF_READ_ONLY);
		if (IS_ERR(fc)) {
			ret = (int)PTR_ERR(fc);
		} else {
			ret = parse_monolithic_mount_data(fc, nullptr);
			if (!ret)
				ret = reconfigure_super(fc);
			put_fs_context(fc);
		}
	}
	up_write(&sb->s_umount);
	return ret;
}

static int do_umount(struct mount *mnt, int flags)
{
	struct super_block *sb = mnt->mnt.mnt_sb;
	int retval;

	// Security modules would check the request here; none checks unmounts yet.

	if (flags & UMF_EXPIRE) {
		if (mnt == current_root_mnt() || (flags & (UMF_FORCE | UMF_DETACH)))
			return -EINVAL;

		// One reference from the attachment, one from this call: a mount
		// that anything else uses is busy.
		lock_mount_hash();
		if (mnt_get_count(mnt) != 2) {
			unlock_mount_hash();
			return -EBUSY;
		}
		unlock_mount_hash();

		if (!xchg(&mnt->mnt_expiry_mark, 1))
			return -EAGAIN;
	}

	if ((flags & UMF_FORCE) && sb->s_op->umount_begin)
		sb->s_op->umount_begin(sb);

	if (mnt == current_root_mnt() && !(flags & UMF_DETACH)) {
		if (!ns_capable(sb->s_user_ns, CAP_SYS_ADMIN))
			return -EPERM;
		return do_umount_root(sb);
	}

	namespace_lock();
	lock_mount_hash();

	retval = -EINVAL;
	if (mnt->mnt.mnt_flags & MTF_LOCKED)
		goto out;

	event++;
	if (flags & UMF_DETACH) {
		if (!list_empty(&mnt->mnt_list))
			umount_tree(mnt, (enum umount_tree_flags)UMOUNT_PROPAGATE);
		retval = 0;
	} else {
		shrink_submounts(mnt);
		retval = -EBUSY;
		if (!propagate_mount_busy(mnt, 2)) {
			if (!list_empty(&mnt->mnt_list))
				umount_tree(mnt, (enum umount_tree_flags)(UMOUNT_PROPAGATE | UMOUNT_SYNC));
			retval = 0;
		}
	}
out:
	unlock_mount_hash();
	namespace_unlock();
	return retval;
}

static int can_umount(const struct path *path, int flags)
{
	struct mount *mnt = real_mount(path->mnt);

	if (!may_mount())
		return -EPERM;
	if (path->dentry != path->mnt->mnt_root)
		return -EINVAL;
	if (!check_mnt(mnt))
		return -EINVAL;
	if (mnt->mnt.mnt_flags & MTF_LOCKED)
		return -EINVAL;
	if ((flags & UMF_FORCE) && !ns_capable(path->mnt->mnt_sb->s_user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	return 0;
}

extern "C" int path_umount(struct path *path, int flags)
{
	struct mount *mnt = real_mount(path->mnt);
	int ret;

	ret = can_umount(path, flags);
	if (!ret)
		ret = do_umount(mnt, flags);

	// A plain put: the expiry mark set above must survive this call.
	dput(path->dentry);
	mntput_no_expire(mnt);
	return ret;
}

static long ksys_umount(const char __user *name, int flags)
{
	unsigned int lookup_flags = PWF_MOUNTPOINT;
	struct path path;
	int ret;

	if (flags & ~(UMF_FORCE | UMF_DETACH | UMF_EXPIRE | UMF_NOFOLLOW))
		return -EINVAL;
	if (!(flags & UMF_NOFOLLOW))
		lookup_flags |= PWF_FOLLOW;
	ret = user_path_at_empty(AT_FDCWD, name, lookup_flags, &path, nullptr);
	if (ret)
		return ret;
	return path_umount(&path, flags);
}

extern "C" long __x64_sys_umount(const struct pt_regs *regs)
{
	return ksys_umount((const char __user *)regs->di, (int)regs->si);
}

extern "C" long __ia32_sys_umount(const struct pt_regs *regs)
{
	return ksys_umount((const char __user *)(unsigned long)(u32)regs->bx, (int)regs->cx);
}

extern "C" long __ia32_sys_oldumount(const struct pt_regs *regs)
{
	return ksys_umount((const char __user *)(unsigned long)(u32)regs->bx, 0);
}

// Detaches everything mounted on a dentry that is being removed.
extern "C" void __detach_mounts(struct dentry *dentry)
{
	struct mountpoint *mp;
	struct mount *mnt;

	namespace_lock();
	lock_mount_hash();
	mp = lookup_mountpoint(dentry);
	if (!mp)
		goto out_unlock;

	event++;
	while (!hlist_empty(&mp->m_list)) {
		mnt = hlist_entry(mp->m_list.first, struct mount, mnt_mp_list);
		if (mnt->mnt.mnt_flags & MTF_UMOUNT) {
			umount_mnt(mnt);
			hlist_add_head(&mnt->mnt_umount, &unmounted);
		} else {
			umount_tree(mnt, UMOUNT_CONNECTED);
		}
	}
	put_mountpoint(mp);
out_unlock:
	unlock_mount_hash();
	namespace_unlock();
}

extern "C" int may_umount_tree(struct vfsmount *m)
{
	struct mount *mnt = real_mount(m);
	int actual_refs = 0;
	int minimum_refs = 0;

	lock_mount_hash();
	for (struct mount *p = mnt; p; p = next_mnt(p, mnt)) {
		actual_refs += mnt_get_count(p);
		minimum_refs += 2;
	}
	unlock_mount_hash();
	return actual_refs <= minimum_refs;
}

extern "C" int may_umount(struct vfsmount *mnt)
{
	int ret = 1;

	down_read(&namespace_sem);
	lock_mount_hash();
	if (propagate_mount_busy(real_mount(mnt), 2))
		ret = 0;
	unlock_mount_hash();
	up_read(&namespace_sem);
	return ret;
}

// Automounted submounts marked shrinkable go with their parent; there are
// none until automounts exist, so the walk finds nothing to collect.
void shrink_submounts(struct mount *mnt)
{
	LIST_HEAD(graveyard);
	struct mount *m;

	for (m = mnt; m; m = next_mnt(m, mnt)) {
		if (m != mnt && (m->mnt.mnt_flags & MTF_SHRINKABLE) && !propagate_mount_busy(m, 1))
			list_move_tail(&m->mnt_expire, &graveyard);
	}
	while (!list_empty(&graveyard)) {
		m = list_first_entry(&graveyard, struct mount, mnt_expire);
		touch_mnt_namespace(m->mnt_ns);
		umount_tree(m, (enum umount_tree_flags)(UMOUNT_PROPAGATE | UMOUNT_SYNC));
	}
}

// Mount namespaces: only the initial one exists; copies share it.
static struct mnt_namespace *alloc_mnt_ns(struct user_namespace *user_ns, bool anon)
{
	static constinit u64 mnt_ns_seq = 1;
	auto *new_ns = static_cast<struct mnt_namespace *>(kzalloc(sizeof(struct mnt_namespace), GFP_KERNEL_ACCOUNT));

	if (!new_ns)
		return static_cast<struct mnt_namespace *>(ERR_PTR(-ENOMEM));
	if (!anon) {
		int err = ns_alloc_inum(&new_ns->ns);
		if (err) {
			kfree(new_ns);
			return static_cast<struct mnt_namespace *>(ERR_PTR(err));
		}
		new_ns->seq = mnt_ns_seq++;
	}
	new_ns->ns.ops = &mntns_operations;
	refcount_set(&new_ns->ns.count, 1);
	INIT_LIST_HEAD(&new_ns->list);
	init_waitqueue_head(&new_ns->poll);
	spin_lock_init(&new_ns->ns_lock);
	new_ns->user_ns = get_user_ns(user_ns);
	return new_ns;
}

static void free_mnt_ns(struct mnt_namespace *ns)
{
	if (ns->seq)
		ns_free_inum(&ns->ns);
	put_user_ns(ns->user_ns);
	kfree(ns);
}

extern "C" void put_mnt_ns(struct mnt_namespace *ns)
{
	if (!refcount_dec_and_test(&ns->ns.count))
		return;
	namespace_lock();
	lock_mount_hash();
	umount_tree(ns->root, UMOUNT_SYNC);
	unlock_mount_hash();
	namespace_unlock();
	free_mnt_ns(ns);
}

extern "C" bool is_path_reachable(struct mount *mnt, struct dentry *dentry, const struct path *root)
{
	while (&mnt->mnt != root->mnt && mnt_has_parent(mnt)) {
		dentry = mnt->mnt_mountpoint;
		mnt = mnt->mnt_parent;
	}
	return &mnt->mnt == root->mnt && is_subdir(dentry, root->dentry);
}

extern "C" bool path_is_under(const struct path *path1, const struct path *path2)
{
	bool res;

	read_seqlock_excl(&mount_lock);
	res = is_path_reachable(real_mount(path1->mnt), path1->dentry, path2);
	read_sequnlock_excl(&mount_lock);
	return res;
}

extern "C" bool current_chrooted(void)
{
	struct path ns_root;
	struct path fs_root;
	bool chrooted;

	get_fs_root(current->fs, &fs_root);

	ns_root.mnt = &current->nsproxy->mnt_ns->root->mnt;
	ns_root.dentry = ns_root.mnt->mnt_root;
	path_get(&ns_root);
	while (d_mountpoint(ns_root.dentry)) {
		struct vfsmount *top = lookup_mnt(&ns_root);
		if (!top)
			break;
		path_put(&ns_root);
		ns_root.mnt = top;
		ns_root.dentry = dget(top->mnt_root);
	}

	chrooted = !path_equal(&fs_root, &ns_root);
	path_put(&fs_root);
	path_put(&ns_root);
	return chrooted;
}

static char *initramfs_options;
static int __init initramfs_options_setup(char *str)
{
	initramfs_options = str;
	return 1;
}
__setup("initramfs_options=", initramfs_options_setup);

static void __init init_mount_tree(void)
{
	struct vfsmount *mnt;
	struct mount *m;
	struct mnt_namespace *ns;
	struct path root;

	mnt = vfs_kern_mount(&rootfs_fs_type, 0, "rootfs", initramfs_options);
	if (IS_ERR(mnt))
		panic("Can't create rootfs");

	ns = alloc_mnt_ns(&init_user_ns, false);
	if (IS_ERR(ns))
		panic("Can't allocate initial namespace");
	m = real_mount(mnt);
	ns->root = m;
	ns->mounts = 1;
	list_add(&m->mnt_list, &ns->list);
	// The proxy does not count mount-namespace references yet.
	init_nsproxy.mnt_ns = ns;
	m->mnt_ns = ns;

	m->mnt.mnt_flags |= MTF_LOCKED;

	root.mnt = mnt;
	root.dentry = mnt->mnt_root;

	set_fs_pwd(current->fs, &root);
	set_fs_root(current->fs, &root);
}

extern "C" void __init mnt_init(void)
{
	int err;

	mnt_cache = kmem_cache_create("mnt_cache", sizeof(struct mount), 0,
				      SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);

	mount_hashtable = static_cast<struct hlist_head *>(alloc_large_system_hash(
		"Mount-cache", sizeof(struct hlist_head), mhash_entries, 19, HASH_ZERO, &m_hash_shift, &m_hash_mask,
		0, 0));
	mountpoint_hashtable = static_cast<struct hlist_head *>(alloc_large_system_hash(
		"Mountpoint-cache", sizeof(struct hlist_head), mphash_entries, 19, HASH_ZERO, &mp_hash_shift,
		&mp_hash_mask, 0, 0));

	if (!mount_hashtable || !mountpoint_hashtable)
		panic("Failed to allocate mount hash table\n");

	// sysfs exists before the first kobject is added.
	kernfs_init();
	err = sysfs_init();
	if (err)
		pr_warn("%s: sysfs_init error: %d\n", __func__, err);
	// The "fs" kobject registers here once kobjects exist.
	shmem_init();
	init_rootfs();
	init_mount_tree();
}

static struct ctl_table fs_namespace_sysctls[] = {
	{ .procname = "mount-max", .data = &sysctl_mount_max, .maxlen = sizeof(unsigned int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = SYSCTL_ONE },
	{},
};

static int __init init_fs_namespace_sysctls(void)
{
	register_sysctl("fs", fs_namespace_sysctls);
	return 0;
}
fs_initcall(init_fs_namespace_sysctls);

// ---- iteration for the proc mount tables ----
// Readers walk the list under namespace_sem held for reading; cursors of
// several readers share the list, so their moves and the walks that skip
// them take the namespace's ns_lock.

static struct mount *mnt_list_next(struct mnt_namespace *ns, struct list_head *p)
{
	struct mount *mnt, *ret = nullptr;

	spin_lock(&ns->ns_lock);
	for (p = p->next; p != &ns->list; p = p->next) {
		mnt = list_entry(p, struct mount, mnt_list);
		if (!(mnt->mnt.mnt_flags & MTF_CURSOR)) {
			ret = mnt;
			break;
		}
	}
	spin_unlock(&ns->ns_lock);
	return ret;
}

extern "C" void *m_start(struct seq_file *m, loff_t *pos) __no_thread_safety_analysis
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_;
	struct list_head *prev;

	down_read(&namespace_sem);
	if (!*pos) {
		prev = &p->ns->list;
	} else {
		prev = &p->cursor.mnt_list;
		// The previous read reached the end.
		if (list_empty(prev))
			return nullptr;
	}
	return mnt_list_next(p->ns, prev);
}

extern "C" void *m_next(struct seq_file *m, void *v, loff_t *pos)
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_;
	struct mount *mnt = (struct mount *)v;

	++*pos;
	return mnt_list_next(p->ns, &mnt->mnt_list);
}

extern "C" void m_stop(struct seq_file *m, void *v) __no_thread_safety_analysis
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_;
	struct mount *mnt = (struct mount *)v;

	spin_lock(&p->ns->ns_lock);
	if (mnt)
		list_move_tail(&p->cursor.mnt_list, &mnt->mnt_list);
	else
		list_del_init(&p->cursor.mnt_list);
	spin_unlock(&p->ns->ns_lock);
	up_read(&namespace_sem);
}

extern "C" void mnt_cursor_del(struct mnt_namespace *ns, struct mount *cursor)
{
	down_read(&namespace_sem);
	spin_lock(&ns->ns_lock);
	list_del(&cursor->mnt_list);
	spin_unlock(&ns->ns_lock);
	up_read(&namespace_sem);
}

extern "C" void get_mnt_ns(struct mnt_namespace *ns)
{
	refcount_inc(&ns->ns.count);
}

// ---- namespace files ----

static struct ns_common *mntns_get(struct task_struct *task)
{
	struct mnt_namespace *ns = nullptr;

	task_lock(task);
	if (task->nsproxy) {
		ns = task->nsproxy->mnt_ns;
		get_mnt_ns(ns);
	}
	task_unlock(task);
	return ns ? &ns->ns : nullptr;
}

static void mntns_put(struct ns_common *ns)
{
	put_mnt_ns(container_of(ns, struct mnt_namespace, ns));
}

static struct user_namespace *mntns_owner(struct ns_common *ns)
{
	return container_of(ns, struct mnt_namespace, ns)->user_ns;
}

// Joining a mount namespace (setns) is not built: install stays empty.
extern "C" const struct proc_ns_operations mntns_operations = {
	.name = "mnt",
	.real_ns_name = nullptr,
	.type = CLONE_NEWNS,
	.get = mntns_get,
	.put = mntns_put,
	.install = nullptr,
	.owner = mntns_owner,
	.get_parent = nullptr,
};
