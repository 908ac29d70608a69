// Proc inodes and the use counts that make removal of a registry entry
// safe while its files are open or in use.
//
// An entry's in_use counts callers inside its hooks; run-down adds a bias
// that makes it negative for good, waits for the callers inside, then
// releases every file still open. pde_unload_lock (spin lock, process
// context) guards the opener list and each record's closing and c; it is
// dropped before a release hook runs and before any wait.
#include "internal.h"
#include "../internal.h"

#include <orvek/completion.h>
#include <orvek/init.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/libfs.h>
#include <orvek/errno.h>
#include <orvek/delayed_call.h>
#include <orvek/mm_types.h>
#include <orvek/pagemap.h>
#include <orvek/pid.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/string.h>

extern "C" {

// What poll reports for a file without a poll hook or of a removed entry.
#define PROC_DEFAULT_POLLMASK 0x145U
#define PDE_UNLOAD_BIAS ((int)0x80000000U)

static struct kmem_cache *proc_inode_cachep;
static struct kmem_cache *pde_opener_cache;

// One open file of an entry whose hooks include a release hook.
struct pde_opener {
	struct list_head lh;
	struct file *file;
	bool closing;		// pde_unload_lock
	struct completion *c;	// pde_unload_lock
};

static struct inode *proc_alloc_inode(struct super_block *sb)
{
	struct proc_inode *ei;

	(void)sb;
	ei = (struct proc_inode *)kmem_cache_alloc(proc_inode_cachep, GFP_KERNEL);
	if (!ei)
		return nullptr;
	ei->pid = nullptr;
	ei->fd = 0;
	ei->op.proc_get_link = nullptr;
	ei->pde = nullptr;
	ei->sysctl = nullptr;
	ei->sysctl_entry = nullptr;
	INIT_HLIST_NODE(&ei->sibling_inodes);
	ei->ns_ops = nullptr;
	// The alias list shares its storage with the RCU head that freed the
	// object last time, and the constructor runs only once per object:
	// a reused inode would otherwise start with a stale first alias.
	ei->vfs_inode.i_dentry.first = nullptr;
	return &ei->vfs_inode;
}

static void proc_free_inode(struct inode *inode)
{
	kmem_cache_free(proc_inode_cachep, PROC_I(inode));
}

static void proc_evict_inode(struct inode *inode)
{
	struct proc_inode *ei = PROC_I(inode);
	struct ctl_table_header *head;

	truncate_inode_pages_final(&inode->i_data);
	clear_inode(inode);

	if (ei->pid) {
		proc_pid_evict_inode(ei);
		ei->pid = nullptr;
	}
	if (ei->pde) {
		pde_put(ei->pde);
		ei->pde = nullptr;
	}
	head = ei->sysctl;
	if (head) {
		WRITE_ONCE(ei->sysctl, nullptr);
		proc_sys_evict_inode(inode, head);
	}
}

static void init_once(void *foo)
{
	struct proc_inode *ei = (struct proc_inode *)foo;

	inode_init_once(&ei->vfs_inode);
}

static void __init proc_init_inode_caches(void)
{
	proc_inode_cachep = kmem_cache_create("proc_inode_cache", sizeof(struct proc_inode), 0,
					      SLAB_RECLAIM_ACCOUNT | SLAB_ACCOUNT | SLAB_PANIC, init_once);
	pde_opener_cache = kmem_cache_create("pde_opener", sizeof(struct pde_opener), 0,
					     SLAB_ACCOUNT | SLAB_PANIC, nullptr);
}

// Called once from proc_root_init, before any proc inode exists.
void __init proc_init_caches(void)
{
	proc_init_kmemcache();
	proc_init_inode_caches();
}

const struct super_operations proc_sops = {
	.alloc_inode = proc_alloc_inode,
	.free_inode = proc_free_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = proc_evict_inode,
	.statfs = simple_statfs,
	.show_options = proc_show_options,
};

bool use_pde(struct proc_dir_entry *pde)
{
	int v = atomic_read(&pde->in_use);

	do {
		if (v < 0)
			return false;
	} while (!atomic_try_cmpxchg(&pde->in_use, &v, v + 1));
	return true;
}

void unuse_pde(struct proc_dir_entry *pde)
{
	if (unlikely(atomic_dec_return(&pde->in_use) == PDE_UNLOAD_BIAS))
		complete(pde->pde_unload_completion);
}

// Entered with pde_unload_lock held; returns with it released. Exactly
// one of a racing close and run-down calls the release hook; the other
// waits until it has run and the record is gone.
static void close_pdeo(struct proc_dir_entry *pde, struct pde_opener *pdeo) __releases(&pde->pde_unload_lock)
	__no_thread_safety_analysis
{
	if (pdeo->closing) {
		DECLARE_COMPLETION_ONSTACK(c);

		pdeo->c = &c;
		spin_unlock(&pde->pde_unload_lock);
		wait_for_completion(&c);
	} else {
		struct file *file = pdeo->file;
		struct completion *c;

		pdeo->closing = true;
		spin_unlock(&pde->pde_unload_lock);
		pde->proc_ops->proc_release(file->f_inode, file);
		spin_lock(&pde->pde_unload_lock);
		list_del(&pdeo->lh);
		c = pdeo->c;
		spin_unlock(&pde->pde_unload_lock);
		if (unlikely(c))
			complete(c);
		kmem_cache_free(pde_opener_cache, pdeo);
	}
}

void proc_entry_rundown(struct proc_dir_entry *de) __no_thread_safety_analysis
{
	DECLARE_COMPLETION_ONSTACK(c);

	de->pde_unload_completion = &c;
	if (atomic_add_return(PDE_UNLOAD_BIAS, &de->in_use) != PDE_UNLOAD_BIAS)
		wait_for_completion(&c);

	spin_lock(&de->pde_unload_lock);
	while (!list_empty(&de->pde_openers)) {
		struct pde_opener *p = list_first_entry(&de->pde_openers, struct pde_opener, lh);
		close_pdeo(de, p);
		spin_lock(&de->pde_unload_lock);
	}
	spin_unlock(&de->pde_unload_lock);
}

// Unhashes every dentry of inode, so that later path walks look the
// names up again (and fail for a dead process). The dentries themselves
// go when their last user drops them; the names below an unhashed
// directory are unreachable from then on.
static void proc_inode_drop_aliases(struct inode *inode)
{
	struct dentry *d;

	spin_lock(&inode->i_lock);
	hlist_for_each_entry(d, &inode->i_dentry, d_u.d_alias) {
		spin_lock(&d->d_lock);
		__d_drop(d);
		spin_unlock(&d->d_lock);
	}
	spin_unlock(&inode->i_lock);
}

void proc_invalidate_siblings_dcache(struct hlist_head *inodes, spinlock_t *lock)
{
	struct hlist_node *node;
	struct super_block *old_sb = nullptr;

	rcu_read_lock();
	while ((node = READ_ONCE(inodes->first))) {
		struct proc_inode *ei = hlist_entry(node, struct proc_inode, sibling_inodes);
		struct super_block *sb;
		struct inode *inode;

		spin_lock(lock);
		hlist_del_init(&ei->sibling_inodes);
		spin_unlock(lock);

		inode = &ei->vfs_inode;
		sb = inode->i_sb;
		if (sb != old_sb && !atomic_inc_not_zero(&sb->s_active))
			continue;
		inode = igrab(inode);
		rcu_read_unlock();
		if (sb != old_sb) {
			if (old_sb)
				deactivate_super(old_sb);
			old_sb = sb;
		}
		if (likely(inode)) {
			proc_inode_drop_aliases(inode);
			iput(inode);
		}
		rcu_read_lock();
	}
	rcu_read_unlock();
	if (old_sb)
		deactivate_super(old_sb);
}

static loff_t proc_reg_llseek(struct file *file, loff_t offset, int whence)
{
	struct proc_dir_entry *pde = PDE(file->f_inode);
	loff_t rv = -EINVAL;

	if (pde_is_permanent(pde))
		return pde->proc_ops->proc_lseek(file, offset, whence);
	if (use_pde(pde)) {
		rv = pde->proc_ops->proc_lseek(file, offset, whence);
		unuse_pde(pde);
	}
	return rv;
}

static ssize_t pde_read(struct proc_dir_entry *pde, struct file *file, char __user *buf, size_t count,
			loff_t *ppos)
{
	auto read = pde->proc_ops->proc_read;
	if (read)
		return read(file, buf, count, ppos);
	return -EIO;
}

static ssize_t proc_reg_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct proc_dir_entry *pde = PDE(file->f_inode);
	ssize_t rv = -EIO;

	if (pde_is_permanent(pde))
		return pde_read(pde, file, buf, count, ppos);
	if (use_pde(pde)) {
		rv = pde_read(pde, file, buf, count, ppos);
		unuse_pde(pde);
	}
	return rv;
}

static ssize_t proc_reg_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	struct proc_dir_entry *pde = PDE(iocb->ki_filp->f_inode);
	ssize_t ret;

	if (pde_is_permanent(pde))
		return pde->proc_ops->proc_read_iter(iocb, iter);
	if (!use_pde(pde))
		return -EIO;
	ret = pde->proc_ops->proc_read_iter(iocb, iter);
	unuse_pde(pde);
	return ret;
}

static ssize_t pde_write(struct proc_dir_entry *pde, struct file *file, const char __user *buf, size_t count,
			 loff_t *ppos)
{
	auto write = pde->proc_ops->proc_write;
	if (write)
		return write(file, buf, count, ppos);
	return -EIO;
}

static ssize_t proc_reg_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	struct proc_dir_entry *pde = PDE(file->f_inode);
	ssize_t rv = -EIO;

	if (pde_is_permanent(pde))
		return pde_write(pde, file, buf, count, ppos);
	if (use_pde(pde)) {
		rv = pde_write(pde, file, buf, count, ppos);
		unuse_pde(pde);
	}
	return rv;
}

static unsigned int pde_poll(struct proc_dir_entry *pde, struct file *file, struct poll_table_struct *pts)
{
	auto poll = pde->proc_ops->proc_poll;
	if (poll)
		return poll(file, pts);
	return PROC_DEFAULT_POLLMASK;
}

static unsigned int proc_reg_poll(struct file *file, struct poll_table_struct *pts)
{
	struct proc_dir_entry *pde = PDE(file->f_inode);
	unsigned int rv = PROC_DEFAULT_POLLMASK;

	if (pde_is_permanent(pde))
		return pde_poll(pde, file, pts);
	if (use_pde(pde)) {
		rv = pde_poll(pde, file, pts);
		unuse_pde(pde);
	}
	return rv;
}

static long pde_ioctl(struct proc_dir_entry *pde, struct file *file, unsigned int cmd, unsigned long arg)
{
	auto ioctl = pde->proc_ops->proc_ioctl;
	if (ioctl)
		return ioctl(file, cmd, arg);
	return -ENOTTY;
}

static long proc_reg_unlocked_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct proc_dir_entry *pde = PDE(file->f_inode);
	long rv = -ENOTTY;

	if (pde_is_permanent(pde))
		return pde_ioctl(pde, file, cmd, arg);
	if (use_pde(pde)) {
		rv = pde_ioctl(pde, file, cmd, arg);
		unuse_pde(pde);
	}
	return rv;
}

static long pde_compat_ioctl(struct proc_dir_entry *pde, struct file *file, unsigned int cmd, unsigned long arg)
{
	auto compat_ioctl = pde->proc_ops->proc_compat_ioctl;
	if (compat_ioctl)
		return compat_ioctl(file, cmd, arg);
	return -ENOTTY;
}

static long proc_reg_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct proc_dir_entry *pde = PDE(file->f_inode);
	long rv = -ENOTTY;

	if (pde_is_permanent(pde))
		return pde_compat_ioctl(pde, file, cmd, arg);
	if (use_pde(pde)) {
		rv = pde_compat_ioctl(pde, file, cmd, arg);
		unuse_pde(pde);
	}
	return rv;
}

static int pde_mmap(struct proc_dir_entry *pde, struct file *file, struct vm_area_struct *vma)
{
	auto mmap = pde->proc_ops->proc_mmap;
	if (mmap)
		return mmap(file, vma);
	return -EIO;
}

static int proc_reg_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct proc_dir_entry *pde = PDE(file->f_inode);
	int rv = -EIO;

	if (pde_is_permanent(pde))
		return pde_mmap(pde, file, vma);
	if (use_pde(pde)) {
		rv = pde_mmap(pde, file, vma);
		unuse_pde(pde);
	}
	return rv;
}

static unsigned long pde_get_unmapped_area(struct proc_dir_entry *pde, struct file *file, unsigned long orig_addr,
					   unsigned long len, unsigned long pgoff, unsigned long flags)
{
	auto get_area = pde->proc_ops->proc_get_unmapped_area;

	if (!get_area && current->mm)
		get_area = current->mm->get_unmapped_area;
	if (get_area)
		return get_area(file, orig_addr, len, pgoff, flags);
	return orig_addr;
}

static unsigned long proc_reg_get_unmapped_area(struct file *file, unsigned long orig_addr, unsigned long len,
						unsigned long pgoff, unsigned long flags)
{
	struct proc_dir_entry *pde = PDE(file->f_inode);
	unsigned long rv = (unsigned long)-EIO;

	if (pde_is_permanent(pde))
		return pde_get_unmapped_area(pde, file, orig_addr, len, pgoff, flags);
	if (use_pde(pde)) {
		rv = pde_get_unmapped_area(pde, file, orig_addr, len, pgoff, flags);
		unuse_pde(pde);
	}
	return rv;
}

static int proc_reg_open(struct inode *inode, struct file *file) __no_thread_safety_analysis
{
	struct proc_dir_entry *pde = PDE(inode);
	int rv = 0;
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
	struct pde_opener *pdeo;

	if (!(pde->flags & PROC_ENTRY_proc_lseek))
		file->f_mode &= ~FM_SEEKABLE;

	if (pde_is_permanent(pde)) {
		open = pde->proc_ops->proc_open;
		if (open)
			rv = open(inode, file);
		return rv;
	}

	if (!use_pde(pde))
		return -ENOENT;

	release = pde->proc_ops->proc_release;
	if (release) {
		pdeo = (struct pde_opener *)kmem_cache_alloc(pde_opener_cache, GFP_KERNEL);
		if (!pdeo) {
			rv = -ENOMEM;
			goto out_unuse;
		}
	} else {
		pdeo = nullptr;
	}

	open = pde->proc_ops->proc_open;
	if (open)
		rv = open(inode, file);

	if (release) {
		if (rv == 0) {
			pdeo->file = file;
			pdeo->closing = false;
			pdeo->c = nullptr;
			spin_lock(&pde->pde_unload_lock);
			list_add(&pdeo->lh, &pde->pde_openers);
			spin_unlock(&pde->pde_unload_lock);
		} else {
			kmem_cache_free(pde_opener_cache, pdeo);
		}
	}

out_unuse:
	unuse_pde(pde);
	return rv;
}

static int proc_reg_release(struct inode *inode, struct file *file) __no_thread_safety_analysis
{
	struct proc_dir_entry *pde = PDE(inode);
	struct pde_opener *pdeo;

	if (pde_is_permanent(pde)) {
		int (*release)(struct inode *, struct file *) = pde->proc_ops->proc_release;
		if (release)
			return release(inode, file);
		return 0;
	}

	spin_lock(&pde->pde_unload_lock);
	list_for_each_entry(pdeo, &pde->pde_openers, lh) {
		if (pdeo->file == file) {
			close_pdeo(pde, pdeo);
			return 0;
		}
	}
	spin_unlock(&pde->pde_unload_lock);
	return 0;
}

static const struct file_operations proc_reg_file_ops = {
	.llseek = proc_reg_llseek,
	.read = proc_reg_read,
	.write = proc_reg_write,
	.poll = proc_reg_poll,
	.unlocked_ioctl = proc_reg_unlocked_ioctl,
	.mmap = proc_reg_mmap,
	.open = proc_reg_open,
	.release = proc_reg_release,
	.get_unmapped_area = proc_reg_get_unmapped_area,
};

static const struct file_operations proc_iter_file_ops = {
	.llseek = proc_reg_llseek,
	.write = proc_reg_write,
	.read_iter = proc_reg_read_iter,
	.poll = proc_reg_poll,
	.unlocked_ioctl = proc_reg_unlocked_ioctl,
	.mmap = proc_reg_mmap,
	.open = proc_reg_open,
	.release = proc_reg_release,
	.get_unmapped_area = proc_reg_get_unmapped_area,
};

static const struct file_operations proc_reg_file_ops_compat = {
	.llseek = proc_reg_llseek,
	.read = proc_reg_read,
	.write = proc_reg_write,
	.poll = proc_reg_poll,
	.unlocked_ioctl = proc_reg_unlocked_ioctl,
	.compat_ioctl = proc_reg_compat_ioctl,
	.mmap = proc_reg_mmap,
	.open = proc_reg_open,
	.release = proc_reg_release,
	.get_unmapped_area = proc_reg_get_unmapped_area,
};

static const struct file_operations proc_iter_file_ops_compat = {
	.llseek = proc_reg_llseek,
	.write = proc_reg_write,
	.read_iter = proc_reg_read_iter,
	.poll = proc_reg_poll,
	.unlocked_ioctl = proc_reg_unlocked_ioctl,
	.compat_ioctl = proc_reg_compat_ioctl,
	.mmap = proc_reg_mmap,
	.open = proc_reg_open,
	.release = proc_reg_release,
	.get_unmapped_area = proc_reg_get_unmapped_area,
};

static void proc_put_link(void *p)
{
	unuse_pde((struct proc_dir_entry *)p);
}

static const char *proc_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct proc_dir_entry *pde = PDE(inode);

	(void)dentry;
	if (!use_pde(pde))
		return (const char *)ERR_PTR(-EINVAL);
	set_delayed_call(done, proc_put_link, pde);
	return (const char *)pde->data;
}

const struct inode_operations proc_link_inode_operations = {
	.get_link = proc_get_link,
};

struct inode *proc_get_inode(struct super_block *sb, struct proc_dir_entry *de)
{
	struct inode *inode = new_inode(sb);

	if (!inode) {
		pde_put(de);
		return nullptr;
	}

	inode->i_private = de->data;
	inode->i_ino = de->low_ino;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	PROC_I(inode)->pde = de;
	if (S_ISDIR(de->mode) && !de->proc_iops) {
		make_empty_dir_inode(inode);
		return inode;
	}

	if (de->mode) {
		inode->i_mode = de->mode;
		inode->i_uid = de->uid;
		inode->i_gid = de->gid;
	}
	if (de->size)
		inode->i_size = de->size;
	if (de->nlink)
		set_nlink(inode, de->nlink);

	if (S_ISREG(inode->i_mode)) {
		inode->i_op = de->proc_iops;
		if (de->flags & PROC_ENTRY_proc_read_iter)
			inode->i_fop = &proc_iter_file_ops;
		else
			inode->i_fop = &proc_reg_file_ops;
		if (de->flags & PROC_ENTRY_proc_compat_ioctl) {
			if (de->flags & PROC_ENTRY_proc_read_iter)
				inode->i_fop = &proc_iter_file_ops_compat;
			else
				inode->i_fop = &proc_reg_file_ops_compat;
		}
	} else if (S_ISDIR(inode->i_mode)) {
		inode->i_op = de->proc_iops;
		inode->i_fop = de->proc_dir_ops;
	} else if (S_ISLNK(inode->i_mode)) {
		inode->i_op = de->proc_iops;
		inode->i_fop = nullptr;
	} else {
		BUG();
	}
	return inode;
}

} // extern "C"
