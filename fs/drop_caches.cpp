// "vm.drop_caches": frees clean page cache and reclaimable slab objects
// on request.
#include <orvek/fs.h>
#include <orvek/init.h>
#include <orvek/mm.h>
#include <orvek/pagemap.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/shrinker.h>
#include <orvek/spinlock.h>
#include <orvek/sysctl.h>
#include <orvek/vmstat.h>

int sysctl_drop_caches;

// Never holds s_inode_list_lock across the invalidation: the reference on
// the current inode keeps it on the list while the lock is dropped.
void drop_pagecache_sb(struct super_block *sb, void *unused)
{
	struct inode *inode, *toput_inode = nullptr;

	(void)unused;
	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
		spin_lock(&inode->i_lock);
		if ((inode->i_state & (I_FREEING | I_WILL_FREE | I_NEW)) ||
		    (inode->i_mapping->nrpages == 0 && !need_resched())) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		spin_unlock(&sb->s_inode_list_lock);

		invalidate_mapping_pages(inode->i_mapping, 0, ~0UL);
		iput(toput_inode);
		toput_inode = inode;

		cond_resched();
		spin_lock(&sb->s_inode_list_lock);
	}
	spin_unlock(&sb->s_inode_list_lock);
	iput(toput_inode);
}

// Bit 0x1 drops the page cache, 0x2 slab objects, 0x4 silences the log
// line for every later write.
int drop_caches_sysctl_handler(const struct ctl_table *table, int write, void *buffer, size_t *length,
			       loff_t *ppos)
{
	static int stfu;
	int ret;

	ret = proc_dointvec_minmax(table, write, buffer, length, ppos);
	if (ret)
		return ret;
	if (write) {
		if (sysctl_drop_caches & 1) {
			iterate_supers(drop_pagecache_sb, nullptr);
			count_vm_event(DROP_PAGECACHE);
		}
		if (sysctl_drop_caches & 2) {
			drop_slab();
			count_vm_event(DROP_SLAB);
		}
		if (!stfu)
			printk(KERN_INFO "%s (%d): drop_caches: %d\n", current->comm, task_pid_nr(current),
			       sysctl_drop_caches);
		stfu |= sysctl_drop_caches & 4;
	}
	return 0;
}

static const int drop_caches_max = 4;

static struct ctl_table drop_caches_table[] = {
	{ .procname = "drop_caches", .data = &sysctl_drop_caches, .maxlen = sizeof(int), .mode = 0200,
	  .proc_handler = drop_caches_sysctl_handler, .extra1 = SYSCTL_ONE, .extra2 = (void *)&drop_caches_max },
	{},
};

static int __init init_vm_drop_caches_sysctls(void)
{
	register_sysctl("vm", drop_caches_table);
	return 0;
}
fs_initcall(init_vm_drop_caches_sysctls);
