// Backing devices: the pseudo device of memory file systems, allocation,
// registration as devices of class "bdi", lookup by id, and the root
// writeback context each of them embeds.
//
// bdi_lock (softirqs off) guards bdi_tree, bdi_list and bdi_id_cursor;
// cgwb_lock (interrupts off) guards each bdi's wb_list. Without cgroup
// writeback the root context is the only context of a bdi.
#include <orvek/backing-dev.h>
#include <orvek/bug.h>
#include <orvek/device.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/init.h>
#include <orvek/jiffies.h>
#include <orvek/kstrtox.h>
#include <orvek/mm.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/sysfs.h>
#include <orvek/writeback.h>

#include <stdarg.h>

struct backing_dev_info noop_backing_dev_info;

struct workqueue_struct *bdi_wq;

static DEFINE_SPINLOCK(bdi_lock);
static DEFINE_SPINLOCK(cgwb_lock);
static u64 bdi_id_cursor;		 // under bdi_lock
static struct rb_root bdi_tree = RB_ROOT; // under bdi_lock
LIST_HEAD(bdi_list);			 // under bdi_lock; RCU readers

// ---------------------------------------------------------------------------
// Class "bdi" and its attributes.

static ssize_t read_ahead_kb_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	(void)attr;
	struct backing_dev_info *bdi = (struct backing_dev_info *)dev_get_drvdata(dev);

	return sysfs_emit(buf, "%lld\n", (long long)(bdi->ra_pages << (PAGE_SHIFT - 10)));
}

static ssize_t read_ahead_kb_store(struct device *dev, struct device_attribute *attr, const char *buf,
				   size_t count)
{
	(void)attr;
	struct backing_dev_info *bdi = (struct backing_dev_info *)dev_get_drvdata(dev);
	unsigned long long kb;
	int ret = kstrtoull(buf, 10, &kb);

	if (ret < 0)
		return ret;
	WRITE_ONCE(bdi->ra_pages, (unsigned long)(kb >> (PAGE_SHIFT - 10)));
	return (ssize_t)count;
}
static DEVICE_ATTR_RW(read_ahead_kb);

static ssize_t ratio_store(struct device *dev, const char *buf, size_t count,
			   int (*set)(struct backing_dev_info *, unsigned int))
{
	struct backing_dev_info *bdi = (struct backing_dev_info *)dev_get_drvdata(dev);
	unsigned int ratio;
	int ret = kstrtouint(buf, 10, &ratio);

	if (ret < 0)
		return ret;
	ret = set(bdi, ratio);
	return ret ? ret : (ssize_t)count;
}

static ssize_t min_ratio_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	(void)attr;
	struct backing_dev_info *bdi = (struct backing_dev_info *)dev_get_drvdata(dev);

	return sysfs_emit(buf, "%lld\n", (long long)bdi->min_ratio);
}

static ssize_t min_ratio_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	(void)attr;
	return ratio_store(dev, buf, count, bdi_set_min_ratio);
}
static DEVICE_ATTR_RW(min_ratio);

static ssize_t max_ratio_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	(void)attr;
	struct backing_dev_info *bdi = (struct backing_dev_info *)dev_get_drvdata(dev);

	return sysfs_emit(buf, "%lld\n", (long long)bdi->max_ratio);
}

static ssize_t max_ratio_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	(void)attr;
	return ratio_store(dev, buf, count, bdi_set_max_ratio);
}
static DEVICE_ATTR_RW(max_ratio);

static ssize_t stable_pages_required_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	(void)attr;
	static bool warned;

	if (!warned) {
		warned = true;
		dev_warn(dev, "the stable_pages_required attribute has been removed. Use the stable_writes queue "
			      "attribute instead.\n");
	}
	return sysfs_emit(buf, "%d\n", 0);
}
static DEVICE_ATTR_RO(stable_pages_required);

static struct attribute *bdi_dev_attrs[] = {
	&dev_attr_read_ahead_kb.attr,
	&dev_attr_min_ratio.attr,
	&dev_attr_max_ratio.attr,
	&dev_attr_stable_pages_required.attr,
	nullptr,
};
static const struct attribute_group bdi_dev_group = {.attrs = bdi_dev_attrs};
static const struct attribute_group *bdi_dev_groups[] = {&bdi_dev_group, nullptr};

static const struct class_ bdi_class = {
	.name = "bdi",
	.dev_groups = bdi_dev_groups,
};

static int __init bdi_class_init(void)
{
	// The per-bdi "stats" files come with debugfs.
	return class_register(&bdi_class);
}
postcore_initcall(bdi_class_init);

static int __init default_bdi_init(void)
{
	bdi_wq = alloc_workqueue("writeback", WQ_MEM_RECLAIM | WQ_UNBOUND | WQ_SYSFS, 0);
	if (!bdi_wq)
		return -ENOMEM;
	return 0;
}
subsys_initcall(default_bdi_init);

// ---------------------------------------------------------------------------
// Writeback contexts.

static void wb_update_bandwidth_workfn(struct work_struct *work)
{
	struct delayed_work *dwork = to_delayed_work(work);
	struct bdi_writeback *wb = container_of(dwork, struct bdi_writeback, bw_dwork);

	wb_update_bandwidth(wb);
}

static int wb_init(struct bdi_writeback *wb, struct backing_dev_info *bdi, gfp_t gfp)
{
	int i, err;

	memset(wb, 0, sizeof(*wb));
	wb->bdi = bdi;
	wb->last_old_flush = jiffies;
	INIT_LIST_HEAD(&wb->b_dirty);
	INIT_LIST_HEAD(&wb->b_io);
	INIT_LIST_HEAD(&wb->b_more_io);
	INIT_LIST_HEAD(&wb->b_dirty_time);
	spin_lock_init(&wb->list_lock);
	atomic_set(&wb->writeback_inodes, 0);
	wb->bw_time_stamp = jiffies;
	wb->write_bandwidth = INIT_BW;
	wb->avg_write_bandwidth = INIT_BW;
	wb->dirty_ratelimit = INIT_BW;
	wb->balanced_dirty_ratelimit = INIT_BW;
	wb->dirty_sleep = jiffies;
	spin_lock_init(&wb->work_lock);
	INIT_LIST_HEAD(&wb->work_list);
	INIT_DELAYED_WORK(&wb->dwork, wb_workfn);
	INIT_DELAYED_WORK(&wb->bw_dwork, wb_update_bandwidth_workfn);
	INIT_LIST_HEAD(&wb->bdi_node);

	err = fprop_local_init_percpu(&wb->completions, gfp);
	if (err)
		return err;
	for (i = 0; i < NR_WB_STAT_ITEMS; i++) {
		err = percpu_counter_init(&wb->stat[i], 0, gfp);
		if (err)
			goto out_destroy;
	}
	return 0;

out_destroy:
	while (i--)
		percpu_counter_destroy(&wb->stat[i]);
	fprop_local_destroy_percpu(&wb->completions);
	return err;
}

static void wb_exit(struct bdi_writeback *wb)
{
	WARN_ON_ONCE(delayed_work_pending(&wb->dwork));
	for (int i = 0; i < NR_WB_STAT_ITEMS; i++)
		percpu_counter_destroy(&wb->stat[i]);
	fprop_local_destroy_percpu(&wb->completions);
}

// Stops the context accepting work and runs the flusher once more so that
// it drains what was queued; after this the flusher never runs again.
static void wb_shutdown(struct bdi_writeback *wb)
{
	spin_lock_irq(&wb->work_lock);
	if (!test_and_clear_bit(WB_registered, &wb->state)) {
		spin_unlock_irq(&wb->work_lock);
		return;
	}
	spin_unlock_irq(&wb->work_lock);

	spin_lock_irq(&cgwb_lock);
	list_del_init(&wb->bdi_node);
	spin_unlock_irq(&cgwb_lock);

	mod_delayed_work(bdi_wq, &wb->dwork, 0);
	flush_delayed_work(&wb->dwork);
	WARN_ON_ONCE(!list_empty(&wb->work_list));
	flush_delayed_work(&wb->bw_dwork);
}

extern "C" void wb_wakeup_delayed(struct bdi_writeback *wb)
{
	unsigned long timeout = msecs_to_jiffies((unsigned int)dirty_writeback_interval * 10);

	spin_lock_irq(&wb->work_lock);
	if (test_bit(WB_registered, &wb->state))
		queue_delayed_work(bdi_wq, &wb->dwork, timeout);
	spin_unlock_irq(&wb->work_lock);
}

// ---------------------------------------------------------------------------
// Backing devices.

static void laptop_mode_timer_fn(struct timer_list *t)
{
	// Laptop-mode writeback comes with the dirty-limit work.
	(void)t;
}

extern "C" int bdi_init(struct backing_dev_info *bdi)
{
	bdi->dev = nullptr;
	kref_init(&bdi->refcnt);
	bdi->min_ratio = 0;
	bdi->max_ratio = 100;
	bdi->max_prop_frac = 1024;
	atomic_long_set(&bdi->tot_write_bandwidth, 0);
	INIT_LIST_HEAD(&bdi->bdi_list);
	INIT_LIST_HEAD(&bdi->wb_list);
	mutex_init(&bdi->cgwb_release_mutex);
	init_rwsem(&bdi->wb_switch_rwsem);
	init_waitqueue_head(&bdi->wb_waitq);
	timer_setup(&bdi->laptop_mode_wb_timer, laptop_mode_timer_fn, 0);
	return wb_init(&bdi->wb, bdi, GFP_KERNEL);
}

extern "C" struct backing_dev_info *bdi_alloc(int node_id)
{
	// One node: placement is not asked for.
	(void)node_id;
	struct backing_dev_info *bdi = (struct backing_dev_info *)kzalloc(sizeof(*bdi), GFP_KERNEL);

	if (!bdi)
		return nullptr;
	if (bdi_init(bdi)) {
		kfree(bdi);
		return nullptr;
	}
	bdi->capabilities = BDI_CAP_WRITEBACK | BDI_CAP_WRITEBACK_ACCT;
	bdi->ra_pages = 32;
	bdi->io_pages = 32;
	return bdi;
}

// Readers walk bdi_list under RCU: a new entry is complete before it is
// published, and a removed one keeps its forward link until the grace
// period has passed.
static void bdi_list_add_tail_rcu(struct list_head *entry, struct list_head *head)
{
	struct list_head *prev = head->prev;

	entry->next = head;
	entry->prev = prev;
	rcu_assign_pointer(prev->next, entry);
	head->prev = entry;
}

static void bdi_list_del_rcu(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	WRITE_ONCE(entry->prev->next, entry->next);
}

static void bdi_insert(struct backing_dev_info *bdi)
{
	struct rb_node **p = &bdi_tree.rb_node, *parent = nullptr;

	while (*p) {
		parent = *p;
		struct backing_dev_info *b = rb_entry(parent, struct backing_dev_info, rb_node);

		p = bdi->id < b->id ? &parent->rb_left : &parent->rb_right;
	}
	rb_link_node(&bdi->rb_node, parent, p);
	rb_insert_color(&bdi->rb_node, &bdi_tree);
}

extern "C" int bdi_register_va(struct backing_dev_info *bdi, const char *fmt, va_list args)
{
	struct device *dev;

	if (bdi->dev)
		return 0;
	vsnprintf(bdi->dev_name, sizeof(bdi->dev_name), fmt, args);
	dev = device_create(&bdi_class, nullptr, 0, bdi, "%s", bdi->dev_name);
	if (IS_ERR(dev))
		return (int)PTR_ERR(dev);

	spin_lock_irq(&cgwb_lock);
	list_add_tail(&bdi->wb.bdi_node, &bdi->wb_list);
	spin_unlock_irq(&cgwb_lock);
	bdi->dev = dev;
	set_bit(WB_registered, &bdi->wb.state);

	spin_lock_bh(&bdi_lock);
	bdi->id = ++bdi_id_cursor;
	bdi_insert(bdi);
	bdi_list_add_tail_rcu(&bdi->bdi_list, &bdi_list);
	spin_unlock_bh(&bdi_lock);
	return 0;
}

extern "C" int bdi_register(struct backing_dev_info *bdi, const char *fmt, ...)
{
	va_list args;
	int ret;

	va_start(args, fmt);
	ret = bdi_register_va(bdi, fmt, args);
	va_end(args);
	return ret;
}

extern "C" void bdi_set_owner(struct backing_dev_info *bdi, struct device *owner)
{
	WARN_ON_ONCE(bdi->owner);
	bdi->owner = owner;
	get_device(owner);
}

extern "C" void bdi_unregister(struct backing_dev_info *bdi)
{
	bool listed;

	timer_delete_sync(&bdi->laptop_mode_wb_timer);
	spin_lock_bh(&bdi_lock);
	listed = !list_empty(&bdi->bdi_list);
	if (listed) {
		rb_erase(&bdi->rb_node, &bdi_tree);
		bdi_list_del_rcu(&bdi->bdi_list);
	}
	spin_unlock_bh(&bdi_lock);
	if (listed) {
		synchronize_rcu_expedited();
		INIT_LIST_HEAD(&bdi->bdi_list);
	}

	wb_shutdown(&bdi->wb);
	// No cgroup contexts exist, so wb_list held the root context only.
	WARN_ON_ONCE(!list_empty(&bdi->wb_list));

	// Give the guaranteed share back to the other devices.
	if (bdi->min_ratio)
		bdi_set_min_ratio(bdi, 0);
	if (bdi->dev) {
		device_unregister(bdi->dev);
		bdi->dev = nullptr;
	}
	if (bdi->owner) {
		put_device(bdi->owner);
		bdi->owner = nullptr;
	}
}

static void release_bdi(struct kref *ref)
{
	struct backing_dev_info *bdi = container_of(ref, struct backing_dev_info, refcnt);

	WARN_ON_ONCE(test_bit(WB_registered, &bdi->wb.state));
	WARN_ON_ONCE(bdi->dev);
	wb_exit(&bdi->wb);
	kfree(bdi);
}

extern "C" void bdi_put(struct backing_dev_info *bdi)
{
	kref_put(&bdi->refcnt, release_bdi);
}

extern "C" struct backing_dev_info *bdi_get_by_id(u64 id)
{
	struct backing_dev_info *bdi = nullptr;
	struct rb_node *n;

	spin_lock_bh(&bdi_lock);
	for (n = bdi_tree.rb_node; n;) {
		struct backing_dev_info *b = rb_entry(n, struct backing_dev_info, rb_node);

		if (id < b->id) {
			n = n->rb_left;
		} else if (id > b->id) {
			n = n->rb_right;
		} else {
			bdi = b;
			kref_get(&bdi->refcnt);
			break;
		}
	}
	spin_unlock_bh(&bdi_lock);
	return bdi;
}

extern "C" const char *bdi_dev_name(struct backing_dev_info *bdi)
{
	if (!bdi || !bdi->dev)
		return "(unknown)";
	return bdi->dev_name;
}

extern "C" struct backing_dev_info *inode_to_bdi(struct inode *inode)
{
	struct super_block *sb;

	if (!inode)
		return &noop_backing_dev_info;
	sb = inode->i_sb;
	// Block-device inodes come with the block layer. A superblock that
	// was never given a device behaves as a memory file system.
	if (!sb || !sb->s_bdi)
		return &noop_backing_dev_info;
	return sb->s_bdi;
}

// Called from the start of the device model, before any file system is
// mounted: the no-op device has no capabilities, so memory file systems
// neither account dirty pages nor write them back.
extern "C" void noop_backing_dev_info_init(void)
{
	if (bdi_init(&noop_backing_dev_info))
		panic("noop_backing_dev_info: cannot initialise");
}
