// Superblocks: finding or creating the instance of a file system for a
// mount, its active and passive references, shutdown, the walks over all
// superblocks and anonymous device numbers.
//
// Locking: sb_lock guards super_blocks, every type's fs_supers, every
// s_instances link and s_count; it is a spinlock and is never held while
// sleeping. A lookup pins with s_count under sb_lock, drops it and only
// then takes s_umount. SBF_BORN is stored after every other store of the
// setup; walks and grab_super accept a superblock only once it is set.
#include <orvek/backing-dev.h>
#include <orvek/bug.h>
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/idr.h>
#include <orvek/list_lru.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/root_dev.h>
#include <orvek/shrinker.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>
#include <orvek/user_namespace.h>
#include <orvek/workqueue.h>

#include "internal.h"
#include "mount_internal.h"

static constinit LIST_HEAD(super_blocks); // sb_lock
DEFINE_SPINLOCK(sb_lock);
static DEFINE_IDA(unnamed_dev_ida);

static constinit const struct super_operations default_op = {};

static constinit const char *const sb_writers_name[SB_FREEZE_LEVELS] = {
	"sb_writers",
	"sb_pagefaults",
	"sb_internal",
};

static void free_sb_writers(struct super_block *s)
{
	for (int i = 0; i < SB_FREEZE_LEVELS; i++)
		percpu_free_rwsem(&s->s_writers.rw_sem[i]);
}

// An unpublished superblock goes at once, without the grace period: no
// lock-free reader can have found it.
static void destroy_unused_super(struct super_block *s)
{
	if (!s)
		return;
	up_write(&s->s_umount);
	list_lru_destroy(&s->s_dentry_lru);
	list_lru_destroy(&s->s_inode_lru);
	free_prealloced_shrinker(&s->s_shrink);
	put_user_ns(s->s_user_ns);
	kfree(s->s_subtype);
	free_sb_writers(s);
	kfree(s);
}

// Reclaim of the superblock's caches. Count and scan see only born,
// rooted superblocks; scan only try-locks s_umount, so reclaim never waits
// for a mount or unmount in progress.
static unsigned long super_cache_scan(struct shrinker *shrink, struct shrink_control *sc)
{
	struct super_block *sb = container_of(shrink, struct super_block, s_shrink);
	long fs_objects = 0, total_objects, freed = 0, dentries, inodes;

	if (!(sc->gfp_mask & __GFP_FS))
		return SHRINK_RESULT_STOP;
	if (!trylock_super(sb))
		return SHRINK_RESULT_STOP;
	if (sb->s_op->nr_cached_objects)
		fs_objects = sb->s_op->nr_cached_objects(sb, sc);
	inodes = (long)list_lru_shrink_count(&sb->s_inode_lru, sc);
	dentries = (long)list_lru_shrink_count(&sb->s_dentry_lru, sc);
	total_objects = dentries + inodes + fs_objects + 1;
	if (!total_objects)
		total_objects = 1;

	// Each cache gives its share of the request; dentries first, since
	// they pin the inodes.
	unsigned long n = sc->nr_to_scan;
	auto share = [&](long x) {
		return (long)((n / (unsigned long)total_objects) * (unsigned long)x +
			      ((n % (unsigned long)total_objects) * (unsigned long)x) / (unsigned long)total_objects);
	};
	long dentry_share = share(dentries), inode_share = share(inodes), fs_share = share(fs_objects);

	sc->nr_to_scan = (unsigned long)dentry_share + 1;
	freed = prune_dcache_sb(sb, sc);
	sc->nr_to_scan = (unsigned long)inode_share + 1;
	freed += prune_icache_sb(sb, sc);
	if (fs_share) {
		sc->nr_to_scan = (unsigned long)fs_share + 1;
		freed += sb->s_op->free_cached_objects(sb, sc);
	}
	up_read(&sb->s_umount);
	return (unsigned long)freed;
}

static unsigned long super_cache_count(struct shrinker *shrink, struct shrink_control *sc)
{
	struct super_block *sb = container_of(shrink, struct super_block, s_shrink);
	unsigned long total_objects = 0;

	// SBF_BORN is stored after the lists are set up.
	if (!(smp_load_acquire(&sb->s_flags) & SBF_BORN))
		return 0;
	if (sb->s_op && sb->s_op->nr_cached_objects)
		total_objects = (unsigned long)sb->s_op->nr_cached_objects(sb, sc);
	total_objects += list_lru_shrink_count(&sb->s_dentry_lru, sc);
	total_objects += list_lru_shrink_count(&sb->s_inode_lru, sc);
	if (!total_objects)
		return SHRINK_RESULT_EMPTY;
	return (total_objects / 100) * sysctl_vfs_cache_pressure +
	       ((total_objects % 100) * sysctl_vfs_cache_pressure) / 100;
}

static struct super_block *alloc_super(struct file_system_type *type, unsigned long flags,
				       struct user_namespace *user_ns)
{
	auto *s = static_cast<struct super_block *>(kzalloc(sizeof(struct super_block), GFP_KERNEL));
	int i;

	if (!s)
		return nullptr;

	INIT_LIST_HEAD(&s->s_mounts);
	s->s_user_ns = get_user_ns(user_ns);
	init_rwsem(&s->s_umount);
	// A new superblock is born locked.
	down_write(&s->s_umount);

	for (i = 0; i < SB_FREEZE_LEVELS; i++) {
		if (__percpu_init_rwsem(&s->s_writers.rw_sem[i], sb_writers_name[i], nullptr) < 0) {
			while (--i >= 0)
				percpu_free_rwsem(&s->s_writers.rw_sem[i]);
			up_write(&s->s_umount);
			put_user_ns(s->s_user_ns);
			kfree(s);
			return nullptr;
		}
	}
	init_waitqueue_head(&s->s_writers.wait_unfrozen);
	s->s_bdi = &noop_backing_dev_info;
	s->s_flags = flags;
	if (s->s_user_ns != &init_user_ns)
		s->s_iflags |= SBI_NO_DEV;
	INIT_HLIST_NODE(&s->s_instances);
	s->s_roots.first = nullptr;
	mutex_init(&s->s_sync_lock);
	INIT_LIST_HEAD(&s->s_inodes);
	spin_lock_init(&s->s_inode_list_lock);
	INIT_LIST_HEAD(&s->s_inodes_wb);
	spin_lock_init(&s->s_inode_wblist_lock);
	INIT_LIST_HEAD(&s->s_list);
	s->s_count = 1;
	atomic_set(&s->s_active, 1);
	mutex_init(&s->s_vfs_rename_mutex);
	s->s_maxbytes = 0x7fffffff;
	s->s_op = &default_op;
	s->s_time_gran = 1000000000;
	s->s_time_min = S64_MIN;
	s->s_time_max = S64_MAX;

	s->s_shrink.seeks = DEFAULT_SEEKS;
	s->s_shrink.scan_objects = super_cache_scan;
	s->s_shrink.count_objects = super_cache_count;
	s->s_shrink.batch = 1024;
	s->s_shrink.flags = SHR_F_PER_NODE | SHR_F_PER_CGROUP;
	// Registered only once the superblock is published.
	if (prealloc_shrinker(&s->s_shrink, "sb-%s", type->name))
		goto fail;
	if (__list_lru_init(&s->s_dentry_lru, true, nullptr, &s->s_shrink))
		goto fail;
	if (__list_lru_init(&s->s_inode_lru, true, nullptr, &s->s_shrink))
		goto fail;
	return s;

fail:
	destroy_unused_super(s);
	return nullptr;
}

static void destroy_super_work(struct work_struct *work)
{
	struct super_block *s = container_of(work, struct super_block, destroy_work);

	free_sb_writers(s);
	kfree(s);
}

static void destroy_super_rcu(struct rcu_head *head)
{
	struct super_block *s = container_of(head, struct super_block, rcu);

	// Freeing the per-CPU semaphores may sleep; finish on the system queue.
	INIT_WORK(&s->destroy_work, destroy_super_work);
	schedule_work(&s->destroy_work);
}

// Drops a passive reference; sb_lock held.
static void __put_super(struct super_block *s)
{
	if (--s->s_count == 0) {
		list_del_init(&s->s_list);
		WARN_ON(!list_empty(&s->s_mounts));
		put_user_ns(s->s_user_ns);
		kfree(s->s_subtype);
		call_rcu(&s->rcu, destroy_super_rcu);
	}
}

void put_super(struct super_block *sb)
{
	spin_lock(&sb_lock);
	__put_super(sb);
	spin_unlock(&sb_lock);
}

extern "C" void deactivate_locked_super(struct super_block *s)
{
	struct file_system_type *fs = s->s_type;

	if (atomic_dec_and_test(&s->s_active)) {
		unregister_shrinker(&s->s_shrink);
		fs->kill_sb(s);
		// May sleep: not left to the passive drop under sb_lock.
		list_lru_destroy(&s->s_dentry_lru);
		list_lru_destroy(&s->s_inode_lru);
		put_filesystem(fs);
		put_super(s);
	} else {
		up_write(&s->s_umount);
	}
}

extern "C" void deactivate_super(struct super_block *s)
{
	if (!atomic_add_unless(&s->s_active, -1, 1)) {
		down_write(&s->s_umount);
		deactivate_locked_super(s);
	}
}

// Called with sb_lock held; returns with it released. True with s_umount
// held for writing and a new active reference.
static bool grab_super(struct super_block *s)
{
	s->s_count++;
	spin_unlock(&sb_lock);
	down_write(&s->s_umount);
	if ((s->s_flags & SBF_BORN) && atomic_inc_not_zero(&s->s_active)) {
		put_super(s);
		return true;
	}
	up_write(&s->s_umount);
	put_super(s);
	return false;
}

bool trylock_super(struct super_block *sb)
{
	if (down_read_trylock(&sb->s_umount)) {
		if (!hlist_unhashed(&sb->s_instances) && sb->s_root && (sb->s_flags & SBF_BORN))
			return true;
		up_read(&sb->s_umount);
	}
	return false;
}

extern "C" void generic_shutdown_super(struct super_block *sb)
{
	const struct super_operations *sop = sb->s_op;

	if (sb->s_root) {
		shrink_dcache_for_umount(sb);
		sync_filesystem(sb);
		sb->s_flags &= ~SBF_ACTIVE;
		evict_inodes(sb);
		if (sb->s_dio_done_wq) {
			destroy_workqueue(sb->s_dio_done_wq);
			sb->s_dio_done_wq = nullptr;
		}
		if (sop->put_super)
			sop->put_super(sb);
		if (!list_empty(&sb->s_inodes))
			pr_err("VFS: Busy inodes after unmount of %s (%s)", sb->s_id, sb->s_type->name);
	}
	spin_lock(&sb_lock);
	hlist_del_init(&sb->s_instances);
	spin_unlock(&sb_lock);
	up_write(&sb->s_umount);
}

extern "C" bool mount_capable(struct fs_context *fc)
{
	if (!(fc->fs_type->fs_flags & FST_USERNS_MOUNT))
		return capable(CAP_SYS_ADMIN);
	return ns_capable(fc->user_ns, CAP_SYS_ADMIN);
}

extern "C" struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
				       int (*set)(struct super_block *, struct fs_context *))
{
	struct super_block *s = nullptr;
	struct super_block *old;
	struct user_namespace *user_ns = fc->global ? &init_user_ns : fc->user_ns;
	int err;

	if (user_ns != &init_user_ns && !(fc->fs_type->fs_flags & FST_USERNS_MOUNT)) {
		error_plog(&fc->log, "VFS: Mounting from non-initial user namespace is not allowed");
		return static_cast<struct super_block *>(ERR_PTR(-EPERM));
	}

retry:
	spin_lock(&sb_lock);
	if (test) {
		hlist_for_each_entry(old, &fc->fs_type->fs_supers, s_instances) {
			if (test(old, fc))
				goto share_extant_sb;
		}
	}
	if (!s) {
		spin_unlock(&sb_lock);
		s = alloc_super(fc->fs_type, fc->sb_flags, user_ns);
		if (!s)
			return static_cast<struct super_block *>(ERR_PTR(-ENOMEM));
		goto retry;
	}

	s->s_fs_info = fc->s_fs_info;
	err = set(s, fc);
	if (err) {
		s->s_fs_info = nullptr;
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return static_cast<struct super_block *>(ERR_PTR(err));
	}
	fc->s_fs_info = nullptr;
	s->s_type = fc->fs_type;
	s->s_iflags |= fc->s_iflags;
	strscpy(s->s_id, s->s_type->name, sizeof(s->s_id));
	list_add_tail(&s->s_list, &super_blocks);
	hlist_add_head(&s->s_instances, &s->s_type->fs_supers);
	spin_unlock(&sb_lock);
	get_filesystem(s->s_type);
	register_shrinker_prepared(&s->s_shrink);
	return s;

share_extant_sb:
	if (user_ns != old->s_user_ns) {
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return static_cast<struct super_block *>(ERR_PTR(-EBUSY));
	}
	if (!grab_super(old))
		goto retry;
	destroy_unused_super(s);
	return old;
}

extern "C" void iterate_supers(void (*f)(struct super_block *, void *), void *arg)
{
	struct super_block *sb, *p = nullptr;

	spin_lock(&sb_lock);
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (hlist_unhashed(&sb->s_instances))
			continue;
		sb->s_count++;
		spin_unlock(&sb_lock);

		down_read(&sb->s_umount);
		if (sb->s_root && (sb->s_flags & SBF_BORN))
			f(sb, arg);
		up_read(&sb->s_umount);

		spin_lock(&sb_lock);
		if (p)
			__put_super(p);
		p = sb;
	}
	if (p)
		__put_super(p);
	spin_unlock(&sb_lock);
}

extern "C" void iterate_supers_type(struct file_system_type *type, void (*f)(struct super_block *, void *),
				    void *arg)
{
	struct super_block *sb, *p = nullptr;

	spin_lock(&sb_lock);
	hlist_for_each_entry(sb, &type->fs_supers, s_instances) {
		sb->s_count++;
		spin_unlock(&sb_lock);

		down_read(&sb->s_umount);
		if (sb->s_root && (sb->s_flags & SBF_BORN))
			f(sb, arg);
		up_read(&sb->s_umount);

		spin_lock(&sb_lock);
		if (p)
			__put_super(p);
		p = sb;
	}
	if (p)
		__put_super(p);
	spin_unlock(&sb_lock);
}

// Minor 0 is never handed out.
extern "C" int get_anon_bdev(dev_t *p)
{
	int dev = ida_alloc_range(&unnamed_dev_ida, 1, (1U << MINORBITS) - 1, GFP_ATOMIC);

	if (dev == -ENOSPC)
		dev = -EMFILE;
	if (dev < 0)
		return dev;
	*p = MKDEV(0, (unsigned int)dev);
	return 0;
}

extern "C" void free_anon_bdev(dev_t dev)
{
	ida_free(&unnamed_dev_ida, MINOR(dev));
}

extern "C" int set_anon_super(struct super_block *s, void *)
{
	return get_anon_bdev(&s->s_dev);
}

extern "C" int set_anon_super_fc(struct super_block *sb, struct fs_context *)
{
	return set_anon_super(sb, nullptr);
}

extern "C" void kill_anon_super(struct super_block *sb)
{
	dev_t dev = sb->s_dev;

	generic_shutdown_super(sb);
	free_anon_bdev(dev);
}

extern "C" void kill_litter_super(struct super_block *sb)
{
	if (sb->s_root)
		d_genocide(sb->s_root);
	kill_anon_super(sb);
}

static int test_keyed_super(struct super_block *sb, struct fs_context *fc)
{
	return sb->s_fs_info == fc->s_fs_info;
}

static int test_single_super(struct super_block *, struct fs_context *)
{
	return 1;
}

static int vfs_get_super(struct fs_context *fc, enum vfs_get_super_keying keying,
			 int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	int (*test)(struct super_block *, struct fs_context *);
	struct super_block *sb;
	int err;

	switch (keying) {
	case vfs_get_single_super:
	case vfs_get_single_reconf_super:
		test = test_single_super;
		break;
	case vfs_get_keyed_super:
		test = test_keyed_super;
		break;
	case vfs_get_independent_super:
		test = nullptr;
		break;
	default:
		BUG();
	}

	sb = sget_fc(fc, test, set_anon_super_fc);
	if (IS_ERR(sb))
		return (int)PTR_ERR(sb);

	if (!sb->s_root) {
		err = fill_super(sb, fc);
		if (err)
			goto error;
		sb->s_flags |= SBF_ACTIVE;
		fc->root = dget(sb->s_root);
	} else {
		fc->root = dget(sb->s_root);
		if (keying == vfs_get_single_reconf_super) {
			err = reconfigure_super(fc);
			if (err < 0) {
				dput(fc->root);
				fc->root = nullptr;
				goto error;
			}
		}
	}
	return 0;

error:
	deactivate_locked_super(sb);
	return err;
}

extern "C" int get_tree_nodev(struct fs_context *fc, int (*fill_super)(struct super_block *, struct fs_context *))
{
	return vfs_get_super(fc, vfs_get_independent_super, fill_super);
}

extern "C" int get_tree_single(struct fs_context *fc, int (*fill_super)(struct super_block *, struct fs_context *))
{
	return vfs_get_super(fc, vfs_get_single_super, fill_super);
}

extern "C" int get_tree_single_reconf(struct fs_context *fc,
				      int (*fill_super)(struct super_block *, struct fs_context *))
{
	return vfs_get_super(fc, vfs_get_single_reconf_super, fill_super);
}

extern "C" int get_tree_keyed(struct fs_context *fc, int (*fill_super)(struct super_block *, struct fs_context *),
			      void *key)
{
	fc->s_fs_info = key;
	return vfs_get_super(fc, vfs_get_keyed_super, fill_super);
}

extern "C" int vfs_get_tree(struct fs_context *fc)
{
	struct super_block *sb;
	int error;

	if (fc->root)
		return -EBUSY;

	error = fc->ops->get_tree(fc);
	if (error < 0)
		return error;

	if (!fc->root) {
		pr_err("Filesystem %s get_tree() didn't set fc->root\n", fc->fs_type->name);
		BUG();
	}

	sb = fc->root->d_sb;
	// Every store of the setup is ordered before SBF_BORN.
	smp_wmb();
	sb->s_flags |= SBF_BORN;

	if (sb->s_maxbytes < 0)
		pr_warn("%s set sb->s_maxbytes to negative value (%lld)\n", fc->fs_type->name,
			(long long)sb->s_maxbytes);
	return 0;
}

extern "C" int reconfigure_super(struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;
	int retval;
	bool remount_ro = false;
	bool remount_rw = false;
	bool force = fc->sb_flags & SBF_FORCE;

	if (fc->sb_flags_mask & ~SBF_REMOUNT_MASK)
		return -EINVAL;
	if (sb->s_writers.frozen != SB_UNFROZEN)
		return -EBUSY;

	if (fc->sb_flags_mask & SBF_READ_ONLY) {
		// Block devices are opened without a read-only state of their own
		// yet; the block layer refuses read-write on a read-only disk here.
		remount_rw = !(fc->sb_flags & SBF_READ_ONLY) && (sb->s_flags & SBF_READ_ONLY);
		remount_ro = (fc->sb_flags & SBF_READ_ONLY) && !(sb->s_flags & SBF_READ_ONLY);
	}

	if (remount_ro && !hlist_empty(&sb->s_pins)) {
		up_write(&sb->s_umount);
		group_pin_kill(&sb->s_pins);
		down_write(&sb->s_umount);
		if (!sb->s_root)
			return 0;
		if (sb->s_writers.frozen != SB_UNFROZEN)
			return -EBUSY;
		remount_ro = !(sb->s_flags & SBF_READ_ONLY);
	}
	shrink_dcache_sb(sb);

	if (remount_ro) {
		if (force) {
			WRITE_ONCE(sb->s_readonly_remount, 1);
			smp_wmb();
		} else {
			retval = sb_prepare_remount_readonly(sb);
			if (retval)
				return retval;
		}
	} else if (remount_rw) {
		// Nothing gets write access while the file system reconfigures.
		WRITE_ONCE(sb->s_readonly_remount, 1);
		smp_wmb();
	}

	if (fc->ops->reconfigure) {
		retval = fc->ops->reconfigure(fc);
		if (retval) {
			if (!force)
				goto cancel_readonly;
			pr_warn("forced remount of a %s fs returned %i\n", sb->s_type->name, retval);
		}
	}

	WRITE_ONCE(sb->s_flags, (sb->s_flags & ~(unsigned long)fc->sb_flags_mask) |
					(fc->sb_flags & fc->sb_flags_mask));
	// The new flags are visible before write access is allowed again.
	smp_wmb();
	WRITE_ONCE(sb->s_readonly_remount, 0);
	return 0;

cancel_readonly:
	WRITE_ONCE(sb->s_readonly_remount, 0);
	return retval;
}

static void sb_wait_write(struct super_block *sb, int level)
{
	percpu_down_write(&sb->s_writers.rw_sem[level - 1]);
}

static void sb_freeze_unlock(struct super_block *sb, int level)
{
	for (level--; level >= 0; level--)
		percpu_up_write(&sb->s_writers.rw_sem[level]);
}

extern "C" int freeze_super(struct super_block *sb)
{
	int ret;

	atomic_inc(&sb->s_active);
	down_write(&sb->s_umount);
	if (sb->s_writers.frozen != SB_UNFROZEN) {
		deactivate_locked_super(sb);
		return -EBUSY;
	}
	if (!(sb->s_flags & SBF_BORN)) {
		deactivate_locked_super(sb);
		return 0;
	}
	if (sb->s_flags & SBF_READ_ONLY) {
		// Nothing can write: no level needs its writers drained.
		sb->s_writers.frozen = SB_FREEZE_COMPLETE;
		up_write(&sb->s_umount);
		return 0;
	}

	sb->s_writers.frozen = SB_FREEZE_WRITE;
	// Writers holding level 1 may need s_umount to finish.
	up_write(&sb->s_umount);
	sb_wait_write(sb, SB_FREEZE_WRITE);
	down_write(&sb->s_umount);

	sb->s_writers.frozen = SB_FREEZE_PAGEFAULT;
	sb_wait_write(sb, SB_FREEZE_PAGEFAULT);

	ret = sync_filesystem(sb);
	if (ret) {
		sb->s_writers.frozen = SB_UNFROZEN;
		sb_freeze_unlock(sb, SB_FREEZE_PAGEFAULT);
		wake_up(&sb->s_writers.wait_unfrozen);
		deactivate_locked_super(sb);
		return ret;
	}

	sb->s_writers.frozen = SB_FREEZE_FS;
	sb_wait_write(sb, SB_FREEZE_FS);

	if (sb->s_op->freeze_fs) {
		ret = sb->s_op->freeze_fs(sb);
		if (ret) {
			pr_err("VFS:Filesystem freeze failed\n");
			sb->s_writers.frozen = SB_UNFROZEN;
			sb_freeze_unlock(sb, SB_FREEZE_FS);
			wake_up(&sb->s_writers.wait_unfrozen);
			deactivate_locked_super(sb);
			return ret;
		}
	}
	// The three semaphores and the active reference stay until the thaw.
	sb->s_writers.frozen = SB_FREEZE_COMPLETE;
	up_write(&sb->s_umount);
	return 0;
}

extern "C" int thaw_super_locked(struct super_block *sb)
{
	int error;

	if (sb->s_writers.frozen != SB_FREEZE_COMPLETE) {
		up_write(&sb->s_umount);
		return -EINVAL;
	}
	if (sb->s_flags & SBF_READ_ONLY) {
		sb->s_writers.frozen = SB_UNFROZEN;
		goto out;
	}
	if (sb->s_op->unfreeze_fs) {
		error = sb->s_op->unfreeze_fs(sb);
		if (error) {
			pr_err("VFS:Filesystem thaw failed\n");
			up_write(&sb->s_umount);
			return error;
		}
	}
	sb->s_writers.frozen = SB_UNFROZEN;
	sb_freeze_unlock(sb, SB_FREEZE_FS);
out:
	wake_up(&sb->s_writers.wait_unfrozen);
	deactivate_locked_super(sb);
	return 0;
}

extern "C" int thaw_super(struct super_block *sb)
{
	down_write(&sb->s_umount);
	return thaw_super_locked(sb);
}

// The mounted superblock of a device number, with a passive reference and
// s_umount held (for writing when excl); none when nothing is mounted.
extern "C" struct super_block *user_get_super(dev_t dev, bool excl)
{
	struct super_block *sb;

	spin_lock(&sb_lock);
rescan:
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (hlist_unhashed(&sb->s_instances))
			continue;
		if (sb->s_dev == dev) {
			sb->s_count++;
			spin_unlock(&sb_lock);
			if (excl)
				down_write(&sb->s_umount);
			else
				down_read(&sb->s_umount);
			if (sb->s_root && (sb->s_flags & SBF_BORN))
				return sb;
			if (excl)
				up_write(&sb->s_umount);
			else
				up_read(&sb->s_umount);
			spin_lock(&sb_lock);
			__put_super(sb);
			goto rescan;
		}
	}
	spin_unlock(&sb_lock);
	return nullptr;
}

extern "C" void drop_super(struct super_block *sb)
{
	up_read(&sb->s_umount);
	put_super(sb);
}

extern "C" void drop_super_exclusive(struct super_block *sb)
{
	up_write(&sb->s_umount);
	put_super(sb);
}
