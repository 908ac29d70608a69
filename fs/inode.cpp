// The inode cache: allocation, the hash by (superblock, number), the
// new-inode protocol and the last reference.
//
// Locking: inode_hash_lock guards the hash; i_lock guards i_state,
// i_hash membership and transitions of i_count through zero;
// s_inode_list_lock guards a superblock's s_inodes. The LRU lock (inside
// s_inode_lru) is taken before i_lock only by try-lock.
#include <orvek/atomic.h>
#include <orvek/capability.h>
#include <orvek/cpumask.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/fs_super.h>
#include <orvek/init.h>
#include <orvek/list.h>
#include <orvek/list_lru.h>
#include <orvek/pagemap.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/shrinker.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>
#include <orvek/vmalloc.h>
#include <orvek/vmstat.h>
#include <orvek/wait_bit.h>

#include "internal.h"

static struct kmem_cache *inode_cachep;
static struct hlist_head *inode_hashtable;
static unsigned int i_hash_shift, i_hash_mask;
static DEFINE_SPINLOCK(inode_hash_lock);
static atomic_long_t nr_inodes;
// Inodes on an LRU.
static DEFINE_PER_CPU(long, nr_unused);
// Waiters for the end of I_PRUNING sleep on this bit of i_state; lookups
// waiting for a new inode to be set up or an old one to go, on I_NEW's.
constexpr int I_PRUNING_BIT = 19;
static_assert(I_PRUNING == 1UL << I_PRUNING_BIT);
constexpr int I_NEW_BIT = 3;
static_assert(I_NEW == 1UL << I_NEW_BIT);

static const struct inode_operations empty_iops = {};
static const struct address_space_operations empty_aops = {};

static int no_open(struct inode *inode, struct file *file)
{
	(void)inode, (void)file;
	return -ENXIO;
}

static const struct file_operations no_open_fops = {.open = no_open};

static unsigned long hash(struct super_block *sb, unsigned long hashval)
{
	const unsigned long G = 0x61C8864680B583EBUL;
	unsigned long tmp;

	tmp = (hashval * (unsigned long)sb) ^ (G + hashval) / 64;
	tmp = tmp ^ ((tmp ^ G) >> i_hash_shift);
	return tmp & i_hash_mask;
}

int inode_init_always(struct super_block *sb, struct inode *inode)
{
	struct address_space *const mapping = &inode->i_data;

	inode->i_sb = sb;
	inode->i_blkbits = (u8)sb->s_blocksize_bits;
	inode->i_flags = 0;
	atomic64_set(&inode->i_sequence, 0);
	atomic_set(&inode->i_count, 1);
	inode->i_op = &empty_iops;
	inode->i_fop = &no_open_fops;
	inode->i_ino = 0;
	inode->__i_nlink = 1;
	inode->i_opflags = 0;
	inode->i_uid = KUIDT_INIT(0);
	inode->i_gid = KGIDT_INIT(0);
	atomic_set(&inode->i_writecount, 0);
	inode->i_size = 0;
	inode->i_write_hint = 0;
	inode->i_blocks = 0;
	inode->i_bytes = 0;
	inode->i_generation = 0;
	inode->i_pipe = nullptr;
	inode->i_cdev = nullptr;
	inode->i_rdev = 0;
	inode->dirtied_when = 0;
	atomic_set(&inode->i_dio_count, 0);
	atomic_set(&inode->i_readcount, 0);
	inode->i_private = nullptr;
	inode->i_mapping = mapping;
	// i_dentry shares storage with i_rcu: a reused inode's RCU free left
	// a stale link there that the first alias would chain onto.
	inode->i_dentry.first = nullptr;
	inode->i_acl = inode->i_default_acl = (void *)-1L;
	inode->i_flctx = nullptr;
	inode->i_security = nullptr;
	inode->i_fsnotify_mask = 0;
	inode->i_crypt_info = nullptr;
	// The page cache finds the inode and its operations through i_data.
	mapping->host = inode;
	mapping->a_ops = &empty_aops;
	mapping->flags = 0;
	mapping->wb_err = 0;
	atomic_set(&mapping->i_mmap_writable, 0);
	mapping->gfp_mask = GFP_HIGHUSER_MOVABLE;
	mapping->private_data = nullptr;
	mapping->writeback_index = 0;
	atomic_long_inc(&nr_inodes);
	return 0;
}

void inode_init_once(struct inode *inode)
{
	memset(inode, 0, sizeof(*inode));
	INIT_HLIST_NODE(&inode->i_hash);
	INIT_LIST_HEAD(&inode->i_devices);
	INIT_LIST_HEAD(&inode->i_io_list);
	INIT_LIST_HEAD(&inode->i_wb_list);
	INIT_LIST_HEAD(&inode->i_lru);
	INIT_LIST_HEAD(&inode->i_sb_list);
	spin_lock_init(&inode->i_lock);
	init_rwsem(&inode->i_rwsem);
	address_space_init_once(&inode->i_data);
}

static void init_once(void *foo)
{
	inode_init_once((struct inode *)foo);
}

static struct inode *alloc_inode(struct super_block *sb)
{
	const struct super_operations *ops = sb->s_op;
	struct inode *inode;

	if (ops && ops->alloc_inode)
		inode = ops->alloc_inode(sb);
	else
		inode = (struct inode *)kmem_cache_alloc(inode_cachep, GFP_KERNEL);
	if (!inode)
		return nullptr;
	if (unlikely(inode_init_always(sb, inode))) {
		if (ops && ops->destroy_inode)
			ops->destroy_inode(inode);
		else
			kmem_cache_free(inode_cachep, inode);
		return nullptr;
	}
	return inode;
}

static void i_callback(struct rcu_head *head)
{
	struct inode *inode = container_of(head, struct inode, i_rcu);

	if (inode->free_inode)
		inode->free_inode(inode);
	else
		kmem_cache_free(inode_cachep, inode);
}

static void destroy_inode(struct inode *inode)
{
	const struct super_operations *ops = inode->i_sb->s_op;

	if (!inode->i_nlink) {
		WARN_ON(atomic_long_read(&inode->i_sb->s_remove_count) == 0);
		atomic_long_dec(&inode->i_sb->s_remove_count);
	}
	atomic_long_dec(&nr_inodes);
	if (ops && ops->destroy_inode) {
		ops->destroy_inode(inode);
		if (!ops->free_inode)
			return;
	}
	inode->free_inode = ops ? ops->free_inode : nullptr;
	// Lock-free path walkers may still look at the inode.
	call_rcu(&inode->i_rcu, i_callback);
}

struct inode *new_inode_pseudo(struct super_block *sb)
{
	struct inode *inode = alloc_inode(sb);

	if (inode) {
		spin_lock(&inode->i_lock);
		inode->i_state = 0;
		spin_unlock(&inode->i_lock);
	}
	return inode;
}

void inode_sb_list_add(struct inode *inode)
{
	spin_lock(&inode->i_sb->s_inode_list_lock);
	list_add(&inode->i_sb_list, &inode->i_sb->s_inodes);
	spin_unlock(&inode->i_sb->s_inode_list_lock);
}

static void inode_sb_list_del(struct inode *inode)
{
	if (!list_empty(&inode->i_sb_list)) {
		spin_lock(&inode->i_sb->s_inode_list_lock);
		list_del_init(&inode->i_sb_list);
		spin_unlock(&inode->i_sb->s_inode_list_lock);
	}
}

struct inode *new_inode(struct super_block *sb)
{
	struct inode *inode = new_inode_pseudo(sb);

	if (inode)
		inode_sb_list_add(inode);
	return inode;
}

static atomic_t shared_last_ino;

unsigned int get_next_ino(void)
{
	unsigned int res;

	do {
		res = (unsigned int)atomic_inc_return(&shared_last_ino);
	} while (unlikely(!res));
	return res;
}

// ---- links ----

// The superblock's s_remove_count counts its inodes with no links left,
// whose removal is still to come at the last iput: a read-only remount
// waits for it to be 0. Every change of i_nlink to or from 0 goes
// through here, and __destroy_inode takes the count back.

void inc_nlink(struct inode *inode)
{
	if (unlikely(inode->i_nlink == 0)) {
		WARN_ON(!(inode->i_state & I_MAY_RELINK));
		atomic_long_dec(&inode->i_sb->s_remove_count);
	}
	inode->__i_nlink++;
}

void drop_nlink(struct inode *inode)
{
	WARN_ON(inode->i_nlink == 0);
	inode->__i_nlink--;
	if (!inode->i_nlink)
		atomic_long_inc(&inode->i_sb->s_remove_count);
}

void clear_nlink(struct inode *inode)
{
	if (inode->i_nlink) {
		inode->__i_nlink = 0;
		atomic_long_inc(&inode->i_sb->s_remove_count);
	}
}

void set_nlink(struct inode *inode, unsigned int nlink)
{
	if (!nlink) {
		clear_nlink(inode);
	} else {
		if (inode->i_nlink == 0)
			atomic_long_dec(&inode->i_sb->s_remove_count);
		inode->__i_nlink = nlink;
	}
}

// ---- hash and the new-inode protocol ----

void __insert_inode_hash(struct inode *inode, unsigned long hashval)
{
	struct hlist_head *b = inode_hashtable + hash(inode->i_sb, hashval);

	spin_lock(&inode_hash_lock);
	spin_lock(&inode->i_lock);
	hlist_add_head(&inode->i_hash, b);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
}

void __remove_inode_hash(struct inode *inode)
{
	spin_lock(&inode_hash_lock);
	spin_lock(&inode->i_lock);
	hlist_del_init(&inode->i_hash);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
}

// i_lock and inode_hash_lock held, both dropped; inode_hash_lock held
// again on return. Sleeps until the end of the inode's set-up or its
// eviction wakes bit 3 of i_state; both wake under or after i_lock, which
// is held here until the wait is queued. Once eviction has unhashed it the
// inode may be freed: the caller searches again and does not look at it.
static void wait_on_inode_change(struct inode *inode) __no_thread_safety_analysis
{
	struct wait_queue_head *wq = bit_waitqueue(&inode->i_state, I_NEW_BIT);
	DEFINE_WAIT_BIT(wait, &inode->i_state, I_NEW_BIT);

	prepare_to_wait(wq, &wait.wq_entry, TASK_UNINTERRUPTIBLE);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
	schedule();
	finish_wait(wq, &wait.wq_entry);
	spin_lock(&inode_hash_lock);
}

// inode_hash_lock held; returns a referenced inode or NULL.
static struct inode *find_inode_fast(struct super_block *sb, struct hlist_head *head, unsigned long ino)
	__no_thread_safety_analysis
{
	struct inode *inode;

repeat:
	hlist_for_each_entry(inode, head, i_hash)
	{
		if (inode->i_ino != ino || inode->i_sb != sb)
			continue;
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_FREEING | I_WILL_FREE | I_NEW)) {
			wait_on_inode_change(inode);
			goto repeat;
		}
		atomic_inc(&inode->i_count);
		spin_unlock(&inode->i_lock);
		return inode;
	}
	return nullptr;
}

struct inode *ilookup(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *head = inode_hashtable + hash(sb, ino);
	struct inode *inode;

	spin_lock(&inode_hash_lock);
	inode = find_inode_fast(sb, head, ino);
	spin_unlock(&inode_hash_lock);
	return inode;
}

// Returns a referenced inode; a new one comes back with I_NEW set, to be
// filled by the file system and then unlock_new_inode'd.
struct inode *iget_locked(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *head = inode_hashtable + hash(sb, ino);
	struct inode *inode, *old;

	spin_lock(&inode_hash_lock);
	inode = find_inode_fast(sb, head, ino);
	spin_unlock(&inode_hash_lock);
	if (inode)
		return inode;

	inode = alloc_inode(sb);
	if (!inode)
		return nullptr;
	spin_lock(&inode_hash_lock);
	old = find_inode_fast(sb, head, ino);
	if (!old) {
		inode->i_ino = ino;
		spin_lock(&inode->i_lock);
		inode->i_state = I_NEW;
		hlist_add_head(&inode->i_hash, head);
		spin_unlock(&inode->i_lock);
		spin_unlock(&inode_hash_lock);
		inode_sb_list_add(inode);
		return inode;
	}
	// Lost the race: use the one already there.
	spin_unlock(&inode_hash_lock);
	destroy_inode(inode);
	return old;
}

void unlock_new_inode(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~(I_NEW | I_INSERTING);
	smp_mb();
	wake_up_bit(&inode->i_state, I_NEW_BIT);
	spin_unlock(&inode->i_lock);
}

void discard_new_inode(struct inode *inode)
{
	unlock_new_inode(inode);
	iput(inode);
}

// ---- references ----

void __iget(struct inode *inode)
{
	atomic_inc(&inode->i_count);
}

void ihold(struct inode *inode)
{
	WARN_ON(atomic_inc_return(&inode->i_count) < 2);
}

struct inode *igrab(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	if (!(inode->i_state & (I_FREEING | I_WILL_FREE))) {
		__iget(inode);
		spin_unlock(&inode->i_lock);
		return inode;
	}
	spin_unlock(&inode->i_lock);
	return nullptr;
}

void clear_inode(struct inode *inode)
{
	BUG_ON(!(inode->i_state & I_FREEING));
	BUG_ON(inode->i_state & I_CLEAR);
	inode->i_state = I_FREEING | I_CLEAR;
}

// ---- the LRU of unused inodes ----

static void inode_lru_list_del(struct inode *inode)
{
	if (list_lru_del(&inode->i_sb->s_inode_lru, &inode->i_lru))
		this_cpu_dec(nr_unused);
}

// Cached pages pin an inode, except for the lone value entry a removed
// page may leave in the root.
static bool mapping_shrinkable(struct address_space *mapping)
{
	void *head = xa_head(&mapping->i_pages);

	if (!head)
		return true;
	return !mapping->nrpages && !xa_is_node(head);
}

// i_lock held. An inode already on the LRU gets its second chance when
// rotate is set.
static void __inode_add_lru(struct inode *inode, bool rotate)
{
	if (inode->i_state & (I_DIRTY_ALL | I_SYNC | I_FREEING | I_WILL_FREE))
		return;
	if (atomic_read(&inode->i_count))
		return;
	if (!(inode->i_sb->s_flags & SBF_ACTIVE))
		return;
	if (!mapping_shrinkable(&inode->i_data))
		return;
	if (list_lru_add(&inode->i_sb->s_inode_lru, &inode->i_lru))
		this_cpu_inc(nr_unused);
	else if (rotate)
		inode->i_state |= I_REFERENCED;
}

void inode_add_lru(struct inode *inode)
{
	__inode_add_lru(inode, false);
}

static enum lru_status inode_lru_isolate(struct list_head *item, struct list_lru_one *lru, spinlock_t *lru_lock,
					 void *arg) __no_thread_safety_analysis
{
	struct list_head *freeable = (struct list_head *)arg;
	struct inode *inode = container_of(item, struct inode, i_lru);

	if (!spin_trylock(&inode->i_lock))
		return LRU_SKIP;
	// Busy, dirty or holding pages that pin it: off the LRU until it is
	// unused and clean again.
	if (atomic_read(&inode->i_count) || (inode->i_state & ~I_REFERENCED) ||
	    !mapping_shrinkable(&inode->i_data)) {
		list_lru_isolate(lru, &inode->i_lru);
		spin_unlock(&inode->i_lock);
		this_cpu_dec(nr_unused);
		return LRU_REMOVED;
	}
	if (inode->i_state & I_REFERENCED) {
		inode->i_state &= ~I_REFERENCED;
		spin_unlock(&inode->i_lock);
		return LRU_ROTATE;
	}
	// Clean pages left: drop them with the locks released; I_PRUNING
	// keeps eviction from freeing the inode meanwhile.
	if (inode->i_data.nrpages) {
		unsigned long reap;

		WARN_ON(inode->i_state & (I_PRUNING | I_FREEING | I_WILL_FREE));
		inode->i_state |= I_PRUNING;
		spin_unlock(&inode->i_lock);
		spin_unlock(lru_lock);
		reap = invalidate_mapping_pages(&inode->i_data, 0, ~0UL);
		count_vm_events(PGINODESTEAL, (long)reap);
		spin_lock(&inode->i_lock);
		WARN_ON(!(inode->i_state & I_PRUNING));
		inode->i_state &= ~I_PRUNING;
		smp_mb();
		wake_up_bit(&inode->i_state, I_PRUNING_BIT);
		spin_unlock(&inode->i_lock);
		spin_lock(lru_lock);
		return LRU_RETRY;
	}
	WARN_ON(inode->i_state & I_NEW);
	inode->i_state |= I_FREEING;
	list_lru_isolate_move(lru, &inode->i_lru, freeable);
	spin_unlock(&inode->i_lock);
	this_cpu_dec(nr_unused);
	return LRU_REMOVED;
}

static void dispose_list(struct list_head *head);

long prune_icache_sb(struct super_block *sb, struct shrink_control *sc)
{
	LIST_HEAD(freeable);
	long freed;

	freed = (long)list_lru_shrink_walk(&sb->s_inode_lru, sc, inode_lru_isolate, &freeable);
	dispose_list(&freeable);
	return freed;
}

static void evict(struct inode *inode)
{
	const struct super_operations *op = inode->i_sb->s_op;

	BUG_ON(!(inode->i_state & I_FREEING));
	BUG_ON(!list_empty(&inode->i_lru));
	inode_sb_list_del(inode);
	// The LRU callback may be dropping its pages with no lock held.
	spin_lock(&inode->i_lock);
	while (inode->i_state & I_PRUNING) {
		spin_unlock(&inode->i_lock);
		wait_on_bit(&inode->i_state, I_PRUNING_BIT, TASK_UNINTERRUPTIBLE);
		spin_lock(&inode->i_lock);
	}
	spin_unlock(&inode->i_lock);
	if (op && op->evict_inode) {
		op->evict_inode(inode);
	} else {
		// The cached pages go with the inode: left behind, they would
		// point at freed memory through their mapping.
		truncate_inode_pages_final(&inode->i_data);
		clear_inode(inode);
	}
	if (S_ISCHR(inode->i_mode) && inode->i_cdev)
		cd_forget(inode);
	if (!hlist_unhashed(&inode->i_hash))
		__remove_inode_hash(inode);
	// Lookups that met it while it was going away search again.
	spin_lock(&inode->i_lock);
	wake_up_bit(&inode->i_state, I_NEW_BIT);
	spin_unlock(&inode->i_lock);
	destroy_inode(inode);
}

int generic_delete_inode(struct inode *inode)
{
	(void)inode;
	return 1;
}

static int generic_drop_inode(struct inode *inode)
{
	return !inode->i_nlink || hlist_unhashed(&inode->i_hash);
}

// The last reference: the inode stays cached while it has links and is
// hashed, unless the file system says otherwise; else it is evicted.
static void iput_final(struct inode *inode) __no_thread_safety_analysis
{
	const struct super_operations *op = inode->i_sb->s_op;
	int drop;

	if (op && op->drop_inode)
		drop = op->drop_inode(inode);
	else
		drop = generic_drop_inode(inode);
	if (!drop && !(inode->i_state & I_NO_CACHE) && (inode->i_sb->s_flags & SBF_ACTIVE)) {
		__inode_add_lru(inode, true);
		spin_unlock(&inode->i_lock);
		return;
	}
	inode->i_state |= I_FREEING;
	if (!list_empty(&inode->i_lru))
		inode_lru_list_del(inode);
	spin_unlock(&inode->i_lock);
	evict(inode);
}

void iput(struct inode *inode)
{
	if (!inode)
		return;
	BUG_ON(inode->i_state & I_CLEAR);
	if (atomic_dec_and_lock(&inode->i_count, &inode->i_lock))
		iput_final(inode);
}

// Evicts every unused inode of sb; used at unmount once the dentries
// that pinned them are gone.
void evict_inodes(struct super_block *sb)
{
	struct inode *inode, *next;
	LIST_HEAD(dispose);

	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry_safe(inode, next, &sb->s_inodes, i_sb_list)
	{
		if (atomic_read(&inode->i_count))
			continue;
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_NEW | I_FREEING | I_WILL_FREE)) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		inode->i_state |= I_FREEING;
		inode_lru_list_del(inode);
		spin_unlock(&inode->i_lock);
		list_add(&inode->i_lru, &dispose);
	}
	spin_unlock(&sb->s_inode_list_lock);
	dispose_list(&dispose);
}

// Evicts the inodes on a private list, each already I_FREEING and off
// the LRU.
static void dispose_list(struct list_head *head)
{
	while (!list_empty(head)) {
		struct inode *inode = list_first_entry(head, struct inode, i_lru);

		list_del_init(&inode->i_lru);
		evict(inode);
		cond_resched();
	}
}

// "fs.inode-nr" (the first two) and "fs.inode-state" (all seven).
struct inodes_stat_t {
	long nr_inodes;
	long nr_unused;
	long dummy[5];
};
static_assert(sizeof(struct inodes_stat_t) == 56);

static struct inodes_stat_t inodes_stat;

static long get_nr_inodes_unused(void)
{
	long sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += per_cpu(nr_unused, cpu);
	return sum < 0 ? 0 : sum;
}

static int proc_nr_inodes(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	long n = atomic_long_read(&nr_inodes);

	inodes_stat.nr_inodes = n < 0 ? 0 : n;
	inodes_stat.nr_unused = get_nr_inodes_unused();
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

static struct ctl_table inodes_sysctls[] = {
	{.procname = "inode-nr", .data = &inodes_stat, .maxlen = 2 * sizeof(long), .mode = 0444,
	 .proc_handler = proc_nr_inodes},
	{.procname = "inode-state", .data = &inodes_stat, .maxlen = 7 * sizeof(long), .mode = 0444,
	 .proc_handler = proc_nr_inodes},
	{},
};

static int __init init_fs_inode_sysctls(void)
{
	register_sysctl("fs", inodes_sysctls);
	return 0;
}
fs_initcall(init_fs_inode_sysctls);

// Two non-directories are locked by address, so that two renames locking
// the same pair never wait on each other.
void lock_two_nondirectories(struct inode *inode1, struct inode *inode2)
{
	if (inode1 > inode2) {
		struct inode *tmp = inode1;
		inode1 = inode2;
		inode2 = tmp;
	}
	if (inode1)
		inode_lock(inode1);
	if (inode2 && inode2 != inode1)
		inode_lock_nested(inode2, I_MUTEX_NONDIR2);
}

void unlock_two_nondirectories(struct inode *inode1, struct inode *inode2)
{
	if (inode1)
		inode_unlock(inode1);
	if (inode2 && inode2 != inode1)
		inode_unlock(inode2);
}

// Only the initial ID mapping exists: IDs are seen through a mount as
// they are stored.
bool in_group_or_capable(struct mnt_idmap *idmap, const struct inode *inode, kgid_t gid)
{
	(void)idmap;
	if (in_group_p(gid))
		return true;
	return uid_valid(inode->i_uid) && gid_valid(inode->i_gid) && capable(CAP_FSETID);
}

bool inode_owner_or_capable(struct mnt_idmap *idmap, const struct inode *inode)
{
	(void)idmap;
	if (uid_eq(current_fsuid(), inode->i_uid))
		return true;
	return uid_valid(inode->i_uid) && capable(CAP_FOWNER);
}

// A new inode belongs to the caller; in a set-group-ID directory it takes
// the directory's group, and a new directory there inherits the bit.
void inode_init_owner(struct mnt_idmap *idmap, struct inode *inode, const struct inode *dir, umode_t mode)
{
	inode->i_uid = current_fsuid();
	if (dir && (dir->i_mode & S_ISGID)) {
		inode->i_gid = dir->i_gid;
		if (S_ISDIR(mode))
			mode |= S_ISGID;
	} else {
		inode->i_gid = current_fsgid();
	}
	(void)idmap;
	inode->i_mode = mode;
}

umode_t mode_strip_sgid(struct mnt_idmap *idmap, const struct inode *dir, umode_t mode)
{
	if ((mode & (S_ISGID | S_IXGRP)) != (S_ISGID | S_IXGRP))
		return mode;
	if (S_ISDIR(mode) || !dir || !(dir->i_mode & S_ISGID))
		return mode;
	if (in_group_or_capable(idmap, dir, dir->i_gid))
		return mode;
	return mode & (umode_t)~S_ISGID;
}

#include <orvek/pipe_fs_i.h>

void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev)
{
	inode->i_mode = mode;
	if (S_ISCHR(mode)) {
		inode->i_fop = &def_chr_fops;
		inode->i_rdev = rdev;
	} else if (S_ISBLK(mode)) {
		inode->i_rdev = rdev;
	} else if (S_ISFIFO(mode)) {
		inode->i_fop = &pipefifo_fops;
	}
	// Block-device opens come with the block layer; until then such
	// inodes keep the refusing no_open_fops.
}

void inode_init(void)
{
	unsigned int order = 14;

	inode_cachep = kmem_cache_create("inode_cache", sizeof(struct inode), 0,
					 SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_ACCOUNT, init_once);
	inode_hashtable = (struct hlist_head *)vzalloc(sizeof(struct hlist_head) << order);
	if (!inode_hashtable)
		panic("VFS: cannot allocate the inode hash table");
	i_hash_shift = order;
	i_hash_mask = (1U << order) - 1;
}
