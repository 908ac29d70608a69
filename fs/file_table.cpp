// Open files: allocation against the open-file limit and the final
// release, which never runs in the context dropping the last reference:
// a user task runs it as task work on its way back to user mode, anybody
// else (kernel threads, interrupts, exiting tasks) through the delayed
// list and its work item.
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/dcache.h>
#include <orvek/fs.h>
#include <orvek/fs_super.h>
#include <orvek/mount.h>
#include <orvek/path.h>
#include <orvek/llist.h>
#include <orvek/mmzone.h>
#include <orvek/percpu_counter.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/task_work.h>
#include <orvek/vmstat.h>
#include <orvek/workqueue.h>

#include "internal.h"

struct files_stat_struct {
	unsigned long nr_files;
	unsigned long nr_free_files;	// always 0
	unsigned long max_files;
};

static struct files_stat_struct files_stat = {0, 0, 8192};

static struct kmem_cache *filp_cachep;
static struct percpu_counter nr_files;
// Open-file count at the last "file-max" message.
static unsigned long old_max;

static void delayed_fput(struct work_struct *unused);
static LLIST_HEAD(delayed_fput_list);
static DECLARE_DELAYED_WORK(delayed_fput_work, delayed_fput);

static long get_nr_files(void)
{
	return (long)percpu_counter_read_positive(&nr_files);
}

unsigned long get_max_files(void)
{
	return files_stat.max_files;
}

static void file_free_rcu(struct rcu_head *head)
{
	struct file *f = container_of(head, struct file, f_rcuhead);

	put_cred(f->f_cred);
	kmem_cache_free(filp_cachep, f);
}

static void file_free(struct file *f)
{
	security_file_free(f);
	if (!(f->f_mode & FM_UNCOUNTED))
		percpu_counter_dec(&nr_files);
	// Descriptor lookups may still try to take a reference under RCU.
	call_rcu(&f->f_rcuhead, file_free_rcu);
}

static struct file *__alloc_file(int flags, const struct cred *cred)
{
	struct file *f;
	int error;

	f = (struct file *)kmem_cache_alloc(filp_cachep, GFP_KERNEL | __GFP_ZERO);
	if (unlikely(!f))
		return (struct file *)ERR_PTR(-ENOMEM);

	f->f_cred = get_cred(cred);
	error = security_file_alloc(f);
	if (unlikely(error)) {
		put_cred(f->f_cred);
		kmem_cache_free(filp_cachep, f);
		return (struct file *)ERR_PTR(error);
	}
	atomic_long_set(&f->f_count, 1);
	rwlock_init(&f->f_owner.lock);
	spin_lock_init(&f->f_lock);
	mutex_init(&f->f_pos_lock);
	f->f_flags = (unsigned)flags;
	f->f_mode = (fmode_t)(((flags + 1) & O_ACCMODE) | (flags & (int)FM_NO_NOTIFY));
	return f;
}

struct file *alloc_empty_file(int flags, const struct cred *cred)
{
	struct file *f;

	// The exact sum is costly: only when the estimate says over.
	if (get_nr_files() >= (long)files_stat.max_files && !capable(CAP_SYS_ADMIN)) {
		if (percpu_counter_sum_positive(&nr_files) >= (s64)files_stat.max_files)
			goto over;
	}
	f = __alloc_file(flags, cred);
	if (!IS_ERR(f))
		percpu_counter_inc(&nr_files);
	return f;

over:
	if ((unsigned long)get_nr_files() > old_max) {
		pr_info("VFS: file-max limit %lu reached\n", get_max_files());
		old_max = (unsigned long)get_nr_files();
	}
	return (struct file *)ERR_PTR(-ENFILE);
}

struct file *alloc_empty_file_noaccount(int flags, const struct cred *cred)
{
	struct file *f = __alloc_file(flags, cred);

	if (!IS_ERR(f))
		f->f_mode |= FM_UNCOUNTED;
	return f;
}

static unsigned int iocb_flags_of(unsigned int flags)
{
	unsigned int res = 0;

	if (flags & O_APPEND)
		res |= KIF_APPEND;
	if (flags & O_DIRECT)
		res |= KIF_DIRECT;
	if (flags & O_DSYNC)
		res |= KIF_DSYNC;
	if (flags & O_FILE_SYNC)
		res |= KIF_SYNC;
	return res;
}

void file_set_iocb_flags(struct file *file)
{
	file->f_iocb_flags = iocb_flags_of(file->f_flags);
}

// The caller's path references pass to the file.
static struct file *alloc_file(const struct path *path, int flags, const struct file_operations *fop)
{
	struct file *file = alloc_empty_file(flags, current_cred());

	if (IS_ERR(file))
		return file;
	file->f_path = *path;
	file->f_inode = path->dentry->d_inode;
	file->f_mapping = file->f_inode->i_mapping;
	file->f_wb_err = errseq_sample(&file->f_mapping->wb_err);
	file->f_sb_err = errseq_sample(&path->dentry->d_sb->s_wb_err);
	if (fop->llseek)
		file->f_mode |= FM_SEEKABLE;
	if ((file->f_mode & FM_READ) && (fop->read || fop->read_iter))
		file->f_mode |= FM_HAS_READ;
	if ((file->f_mode & FM_WRITE) && (fop->write || fop->write_iter))
		file->f_mode |= FM_HAS_WRITE;
	file_set_iocb_flags(file);
	file->f_op = fop;
	file->f_mode |= FM_OPEN_DONE;
	if ((file->f_mode & (FM_READ | FM_WRITE)) == FM_READ)
		i_readcount_inc(path->dentry->d_inode);
	return file;
}

// Files of objects that have no name in any directory get an unhashed
// dentry that prints as "name" in paths.
static const struct dentry_operations anon_ops = {
	.d_dname = simple_dname,
};

// A file on an internal mount for an inode that no path reaches (pipes,
// anonymous inodes). Takes over the caller's inode reference on success.
struct file *alloc_file_pseudo(struct inode *inode, struct vfsmount *mnt, const char *name, int flags,
			       const struct file_operations *fops)
{
	struct qstr this_ = QSTR_INIT(name, (u32)strlen(name));
	struct path path;
	struct file *file;

	path.dentry = d_alloc_pseudo(mnt->mnt_sb, &this_);
	if (!path.dentry)
		return (struct file *)ERR_PTR(-ENOMEM);
	if (!mnt->mnt_sb->s_d_op)
		d_set_d_op(path.dentry, &anon_ops);
	path.mnt = mntget(mnt);
	d_instantiate(path.dentry, inode);
	file = alloc_file(&path, flags, fops);
	if (IS_ERR(file)) {
		ihold(inode);
		path_put(&path);
	}
	return file;
}

struct file *alloc_file_clone(struct file *base, int flags, const struct file_operations *fops)
{
	struct file *f = alloc_file(&base->f_path, flags, fops);

	if (!IS_ERR(f)) {
		path_get(&f->f_path);
		f->f_mapping = base->f_mapping;
	}
	return f;
}

struct file *get_file(struct file *f)
{
	atomic_long_inc(&f->f_count);
	return f;
}

// The release steps; their order matters to the services they call.
static void __fput(struct file *file)
{
	struct dentry *dentry = file->f_path.dentry;
	struct vfsmount *mnt = file->f_path.mnt;
	struct inode *inode = file->f_inode;
	fmode_t mode = file->f_mode;

	if (unlikely(!(mode & FM_OPEN_DONE)))
		goto out;

	might_sleep();
	fsnotify_close(file);
	if (unlikely(file->f_ep))
		eventpoll_release_file(file);
	locks_remove_file(file);
	ima_file_free(file);
	if (unlikely(file->f_flags & O_ASYNC_NOTIFY)) {
		if (file->f_op->fasync)
			file->f_op->fasync(-1, file, 0);
	}
	if (file->f_op->release)
		file->f_op->release(inode, file);
	if (unlikely(S_ISCHR(inode->i_mode) && inode->i_cdev != nullptr && !(mode & FM_PATH_ONLY)))
		cdev_put((struct cdev *)inode->i_cdev);
	module_put(file->f_op->owner);
	put_pid(file->f_owner.pid);
	if ((mode & (FM_READ | FM_WRITE)) == FM_READ)
		i_readcount_dec(inode);
	if (mode & FM_HOLDS_WRITE) {
		put_write_access(inode);
		__mnt_drop_write(mnt);
	}
	dput(dentry);
	if (unlikely(mode & FM_UNMOUNT_ON_CLOSE))
		dissolve_on_fput(mnt);
	mntput(mnt);
out:
	file_free(file);
}

static void ____fput(struct callback_head *work)
{
	__fput(container_of(work, struct file, f_rcuhead));
}

static void delayed_fput(struct work_struct *unused)
{
	(void)unused;
	struct llist_node *node = llist_del_all(&delayed_fput_list);
	struct file *f, *t;

	llist_for_each_entry_safe(f, t, node, f_llist)
		__fput(f);
}

void flush_delayed_fput(void)
{
	delayed_fput(nullptr);
}

void fput(struct file *file)
{
	if (atomic_long_dec_and_test(&file->f_count)) {
		struct task_struct *task = current;

		if (likely(!in_interrupt() && !(task->flags & PF_KTHREAD))) {
			file->f_rcuhead.func = ____fput;
			if (!task_work_add(task, &file->f_rcuhead, TWA_RESUME))
				return;
			// Past the point where task work runs: the delayed list
			// still releases it.
		}
		if (llist_add(&file->f_llist, &delayed_fput_list))
			schedule_delayed_work(&delayed_fput_work, 1);
	}
}

void __fput_sync(struct file *file)
{
	if (atomic_long_dec_and_test(&file->f_count)) {
		BUG_ON(!(current->flags & PF_KTHREAD));
		__fput(file);
	}
}

void files_init(void)
{
	filp_cachep = kmem_cache_create("filp", sizeof(struct file), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT,
					nullptr);
	if (percpu_counter_init(&nr_files, 0, GFP_KERNEL))
		panic("VFS: cannot count open files");
}

// One tenth of the memory that is not reserved, in KiB per file.
void files_maxfiles_init(void)
{
	unsigned long n;
	unsigned long nr_pages = totalram_pages();
	unsigned long free = global_zone_page_state(NR_FREE_PAGES);
	unsigned long used = nr_pages > free ? nr_pages - free : 0;
	unsigned long memreserve = min_t(unsigned long, nr_pages - 1, used * 3 / 2);

	n = ((nr_pages - memreserve) * (PAGE_SIZE / 1024)) / 10;
	files_stat.max_files = max_t(unsigned long, n, 8192);
}

