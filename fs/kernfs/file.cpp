// Kernfs regular files: opening, reads through a sequence file or one
// page, bounded NUL-terminated writes, proxied mappings, poll, change
// notification and the draining of open files when their node goes.
//
// Every call into the owner's kernfs_ops runs under an active reference
// on the node, taken after the open file's mutex, so the owner's removal
// waits for it and never for a mutex it holds.
#include "kernfs-internal.h"

#include <orvek/bug.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/libfs.h>
#include <orvek/fsnotify.h>
#include <orvek/mm.h>
#include <orvek/poll.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/seq_file.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/uio.h>
#include <orvek/dcache.h>
#include <orvek/workqueue.h>

#include <uapi/orvek/stat.h>

// One of a node's open files list; freed after a grace period once the
// last file closes, because kernfs_notify reads it under RCU.
struct kernfs_open_node {
	struct callback_head callback_head;
	atomic_t event;
	struct wait_queue_head poll;
	struct list_head files; // the node's open-file mutex
	unsigned int nr_mmapped;    // the node's open-file mutex
	unsigned int nr_to_release; // the node's open-file mutex
};

#define NR_KERNFS_LOCK_BITS 10
#define NR_KERNFS_LOCKS (1 << NR_KERNFS_LOCK_BITS)

struct kernfs_global_locks {
	struct mutex open_file_mutex[NR_KERNFS_LOCKS];
};

static struct kernfs_global_locks *kernfs_locks; // written once at start-up

// Nodes waiting for their file-change event. The empty value of a node's
// notify_next is NULL, so the list ends at the head's own address.
#define KERNFS_NOTIFY_EOL ((struct kernfs_node *)&kernfs_notify_list)
static constinit DEFINE_SPINLOCK(kernfs_notify_lock);
static struct kernfs_node *kernfs_notify_list = KERNFS_NOTIFY_EOL; // kernfs_notify_lock

static struct mutex *kernfs_open_file_mutex_ptr(struct kernfs_node *kn)
{
	u64 idx = (reinterpret_cast<uintptr_t>(kn) * 0x61C8864680B583EBULL) >> (64 - NR_KERNFS_LOCK_BITS);

	return &kernfs_locks->open_file_mutex[idx];
}

extern "C" void kernfs_open_file_locks_init(void)
{
	kernfs_locks = static_cast<struct kernfs_global_locks *>(kmalloc(sizeof(*kernfs_locks), GFP_KERNEL));
	WARN_ON(!kernfs_locks);
	if (!kernfs_locks)
		return;
	for (int i = 0; i < NR_KERNFS_LOCKS; i++)
		mutex_init(&kernfs_locks->open_file_mutex[i]);
}

static struct kernfs_open_file *kernfs_of_file(struct file *file)
{
	return kernfs_of(static_cast<struct seq_file *>(file->private_data));
}

// The operations table may be read only under an active reference.
static const struct kernfs_ops *kernfs_ops(struct kernfs_node *kn)
{
	return kn->attr.ops;
}

static struct kernfs_open_node *of_on(struct kernfs_open_file *of)
{
	return rcu_dereference(of->kn->attr.open);
}

// The guard of every operation after open: a released file or an
// inactive node fails.
static bool kernfs_get_active_of(struct kernfs_open_file *of)
{
	if (of->released)
		return false;
	return kernfs_get_active(of->kn) != nullptr;
}

static void kernfs_put_active_of(struct kernfs_open_file *of)
{
	kernfs_put_active(of->kn);
}

#define KERNFS_ENODEV_PTR (ERR_PTR(-ENODEV))

static void *kernfs_seq_start(struct seq_file *sf, loff_t *ppos) __no_thread_safety_analysis
{
	struct kernfs_open_file *of = kernfs_of(sf);
	const struct kernfs_ops *ops;

	// Held until kernfs_seq_stop.
	mutex_lock(&of->mutex);
	if (!kernfs_get_active_of(of))
		return KERNFS_ENODEV_PTR;

	ops = kernfs_ops(of->kn);
	if (ops->seq_start) {
		void *next = ops->seq_start(sf, ppos);

		if (next == KERNFS_ENODEV_PTR) {
			if (ops->seq_stop)
				ops->seq_stop(sf, next);
			kernfs_put_active_of(of);
		}
		return next;
	}
	// A single-record file.
	return *ppos ? nullptr : reinterpret_cast<void *>(1);
}

static void *kernfs_seq_next(struct seq_file *sf, void *v, loff_t *ppos)
{
	struct kernfs_open_file *of = kernfs_of(sf);
	const struct kernfs_ops *ops = kernfs_ops(of->kn);

	if (ops->seq_next) {
		void *next = ops->seq_next(sf, v, ppos);

		if (next == KERNFS_ENODEV_PTR) {
			if (ops->seq_stop)
				ops->seq_stop(sf, next);
			kernfs_put_active_of(of);
		}
		return next;
	}
	++*ppos;
	return nullptr;
}

static void kernfs_seq_stop(struct seq_file *sf, void *v) __no_thread_safety_analysis
{
	struct kernfs_open_file *of = kernfs_of(sf);

	if (v != KERNFS_ENODEV_PTR) {
		const struct kernfs_ops *ops = kernfs_ops(of->kn);

		if (ops->seq_stop)
			ops->seq_stop(sf, v);
		kernfs_put_active_of(of);
	}
	mutex_unlock(&of->mutex);
}

static int kernfs_seq_show(struct seq_file *sf, void *v)
{
	struct kernfs_open_file *of = kernfs_of(sf);

	of->event = atomic_read(&of_on(of)->event);
	return of->kn->attr.ops->seq_show(sf, v);
}

static const struct seq_operations kernfs_seq_ops = {
	.start = kernfs_seq_start,
	.stop = kernfs_seq_stop,
	.next = kernfs_seq_next,
	.show = kernfs_seq_show,
};

// Size of the buffer a preallocating file keeps per open.
static size_t kernfs_prealloc_size(const struct kernfs_ops *ops)
{
	return (ops->atomic_write_len ? ops->atomic_write_len : PAGE_SIZE) + 1;
}

static ssize_t kernfs_file_read_iter(struct kiocb *iocb, struct iov_iter *iter) __no_thread_safety_analysis
{
	struct kernfs_open_file *of = kernfs_of_file(iocb->ki_filp);
	ssize_t len = static_cast<ssize_t>(min_t(size_t, iov_iter_count(iter), PAGE_SIZE));
	const struct kernfs_ops *ops;
	char *buf;

	buf = of->prealloc_buf;
	if (buf) {
		mutex_lock(&of->prealloc_mutex);
		// A preallocated buffer is sized for atomic_write_len, which may
		// be smaller than a page: never let the owner fill past it.
		if (of->atomic_write_len)
			len = min_t(ssize_t, len, static_cast<ssize_t>(of->atomic_write_len));
	} else {
		buf = static_cast<char *>(kmalloc(static_cast<size_t>(len), GFP_KERNEL));
		if (!buf)
			return -ENOMEM;
	}

	mutex_lock(&of->mutex);
	if (!kernfs_get_active_of(of)) {
		len = -ENODEV;
		mutex_unlock(&of->mutex);
		goto out_free;
	}

	of->event = atomic_read(&of_on(of)->event);

	ops = kernfs_ops(of->kn);
	if (ops->read)
		len = ops->read(of, buf, static_cast<size_t>(len), iocb->ki_pos);
	else
		len = -EINVAL;

	kernfs_put_active_of(of);
	mutex_unlock(&of->mutex);

	if (len < 0)
		goto out_free;

	if (copy_to_iter(buf, static_cast<size_t>(len), iter) != static_cast<size_t>(len)) {
		len = -EFAULT;
		goto out_free;
	}

	iocb->ki_pos += len;

out_free:
	if (buf == of->prealloc_buf)
		mutex_unlock(&of->prealloc_mutex);
	else
		kfree(buf);
	return len;
}

static ssize_t kernfs_fop_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	if (kernfs_of_file(iocb->ki_filp)->kn->flags & KERNFS_HAS_SEQ_SHOW)
		return seq_read_iter(iocb, iter);
	return kernfs_file_read_iter(iocb, iter);
}

// Hands the owner one NUL-terminated copy of at most a page (or of the
// whole write when atomic_write_len is set); the rest is for later calls.
static ssize_t kernfs_fop_write_iter(struct kiocb *iocb, struct iov_iter *iter) __no_thread_safety_analysis
{
	struct kernfs_open_file *of = kernfs_of_file(iocb->ki_filp);
	ssize_t len = static_cast<ssize_t>(iov_iter_count(iter));
	const struct kernfs_ops *ops;
	char *buf;

	if (of->atomic_write_len) {
		if (static_cast<size_t>(len) > of->atomic_write_len)
			return -E2BIG;
	} else {
		len = static_cast<ssize_t>(min_t(size_t, static_cast<size_t>(len), PAGE_SIZE));
	}

	buf = of->prealloc_buf;
	if (buf)
		mutex_lock(&of->prealloc_mutex);
	else
		buf = static_cast<char *>(kmalloc(static_cast<size_t>(len) + 1, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;

	if (copy_from_iter(buf, static_cast<size_t>(len), iter) != static_cast<size_t>(len)) {
		len = -EFAULT;
		goto out_free;
	}
	buf[len] = '\0';

	mutex_lock(&of->mutex);
	if (!kernfs_get_active_of(of)) {
		mutex_unlock(&of->mutex);
		len = -ENODEV;
		goto out_free;
	}

	ops = kernfs_ops(of->kn);
	if (ops->write)
		len = ops->write(of, buf, static_cast<size_t>(len), iocb->ki_pos);
	else
		len = -EINVAL;

	kernfs_put_active_of(of);
	mutex_unlock(&of->mutex);

	if (len > 0)
		iocb->ki_pos += len;

out_free:
	if (buf == of->prealloc_buf)
		mutex_unlock(&of->prealloc_mutex);
	else
		kfree(buf);
	return len;
}

static struct kernfs_open_file *kernfs_of_vma(struct vm_area_struct *vma)
{
	return kernfs_of_file(vma->vm_file);
}

static void kernfs_vma_open(struct vm_area_struct *vma)
{
	struct kernfs_open_file *of = kernfs_of_vma(vma);

	if (!of->vm_ops)
		return;
	if (!kernfs_get_active_of(of))
		return;
	if (of->vm_ops->open)
		of->vm_ops->open(vma);
	kernfs_put_active_of(of);
}

static vm_fault_t kernfs_vma_fault(struct vm_fault *vmf)
{
	struct kernfs_open_file *of = kernfs_of_vma(vmf->vma);
	vm_fault_t ret;

	if (!of->vm_ops)
		return VM_FAULT_SIGBUS;
	if (!kernfs_get_active_of(of))
		return VM_FAULT_SIGBUS;

	ret = VM_FAULT_SIGBUS;
	if (of->vm_ops->fault)
		ret = of->vm_ops->fault(vmf);

	kernfs_put_active_of(of);
	return ret;
}

static vm_fault_t kernfs_vma_page_mkwrite(struct vm_fault *vmf)
{
	struct file *file = vmf->vma->vm_file;
	struct kernfs_open_file *of = kernfs_of_vma(vmf->vma);
	vm_fault_t ret;

	if (!of->vm_ops)
		return VM_FAULT_SIGBUS;
	if (!kernfs_get_active_of(of))
		return VM_FAULT_SIGBUS;

	ret = 0;
	if (of->vm_ops->page_mkwrite)
		ret = of->vm_ops->page_mkwrite(vmf);
	else
		file_update_time(file);

	kernfs_put_active_of(of);
	return ret;
}

static int kernfs_vma_access(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write)
{
	struct kernfs_open_file *of = kernfs_of_vma(vma);
	int ret;

	if (!of->vm_ops)
		return -EINVAL;
	if (!kernfs_get_active_of(of))
		return -EINVAL;

	ret = -EINVAL;
	if (of->vm_ops->access)
		ret = of->vm_ops->access(vma, addr, buf, len, write);

	kernfs_put_active_of(of);
	return ret;
}

// The policy operations look at the node's state only, not at released.
static int kernfs_vma_set_policy(struct vm_area_struct *vma, struct mempolicy *new_pol)
{
	struct kernfs_open_file *of = kernfs_of_vma(vma);
	int ret;

	if (!of->vm_ops)
		return 0;
	if (!kernfs_get_active(of->kn))
		return -EINVAL;

	ret = 0;
	if (of->vm_ops->set_policy)
		ret = of->vm_ops->set_policy(vma, new_pol);

	kernfs_put_active(of->kn);
	return ret;
}

static struct mempolicy *kernfs_vma_get_policy(struct vm_area_struct *vma, unsigned long addr)
{
	struct kernfs_open_file *of = kernfs_of_vma(vma);
	struct mempolicy *pol;

	if (!of->vm_ops)
		return vma->vm_policy;
	if (!kernfs_get_active(of->kn))
		return vma->vm_policy;

	pol = vma->vm_policy;
	if (of->vm_ops->get_policy)
		pol = of->vm_ops->get_policy(vma, addr);

	kernfs_put_active(of->kn);
	return pol;
}

static const struct vm_operations_struct kernfs_vm_ops = {
	.open = kernfs_vma_open,
	.fault = kernfs_vma_fault,
	.page_mkwrite = kernfs_vma_page_mkwrite,
	.access = kernfs_vma_access,
	.set_policy = kernfs_vma_set_policy,
	.get_policy = kernfs_vma_get_policy,
};

static int kernfs_fop_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct kernfs_open_file *of = kernfs_of_file(file);
	const struct kernfs_ops *ops;
	int rc;

	// mmap takes the mm's lock, which the owner's mmap may also want: the
	// flag, not the ops table, says whether there is anything to call.
	if (!(of->kn->flags & KERNFS_HAS_MMAP))
		return -ENODEV;

	mutex_guard g(&of->mutex);

	rc = -ENODEV;
	if (!kernfs_get_active_of(of))
		return rc;

	ops = kernfs_ops(of->kn);
	rc = ops->mmap(of, vma);
	if (rc)
		goto out_put;

	// The owner handed the area to another file: nothing to proxy.
	if (vma->vm_file != file)
		goto out_put;

	rc = -EINVAL;
	if (of->mmapped && of->vm_ops != vma->vm_ops)
		goto out_put;

	// A close cannot be proxied: it would run after the node is drained.
	rc = -EINVAL;
	if (vma->vm_ops && vma->vm_ops->close)
		goto out_put;

	rc = 0;
	if (!of->mmapped) {
		mutex_guard lg(kernfs_open_file_mutex_ptr(of->kn));

		of->mmapped = true;
		of_on(of)->nr_mmapped++;
		of->vm_ops = vma->vm_ops;
	}
	vma->vm_ops = &kernfs_vm_ops;
out_put:
	kernfs_put_active_of(of);
	return rc;
}

// Attaches of to its node's open node, making one when needed.
static int kernfs_get_open_node(struct kernfs_node *kn, struct kernfs_open_file *of)
{
	struct kernfs_open_node *on;
	mutex_guard g(kernfs_open_file_mutex_ptr(kn));

	on = kn->attr.open;
	if (!on) {
		on = static_cast<struct kernfs_open_node *>(kzalloc(sizeof(*on), GFP_KERNEL));
		if (!on)
			return -ENOMEM;
		atomic_set(&on->event, 1);
		init_waitqueue_head(&on->poll);
		INIT_LIST_HEAD(&on->files);
		rcu_assign_pointer(kn->attr.open, on);
	}

	list_add_tail(&of->list, &on->files);
	if (kn->flags & KERNFS_HAS_RELEASE)
		on->nr_to_release++;
	return 0;
}

// Detaches of from its node's open node; open_failed says of never
// finished opening, so its release operation must not have run.
static void kernfs_unlink_open_file(struct kernfs_node *kn, struct kernfs_open_file *of, bool open_failed)
{
	struct kernfs_open_node *on;
	mutex_guard g(kernfs_open_file_mutex_ptr(kn));

	on = kn->attr.open;
	if (!on)
		return;

	if (kn->flags & KERNFS_HAS_RELEASE) {
		WARN_ON_ONCE(of->released == open_failed);
		if (open_failed)
			on->nr_to_release--;
	}
	if (of->mmapped)
		on->nr_mmapped--;

	list_del(&of->list);

	if (list_empty(&on->files)) {
		RCU_INIT_POINTER(kn->attr.open, nullptr);
		kfree_rcu(on, callback_head);
	}
}

static int kernfs_fop_open(struct inode *inode, struct file *file)
{
	struct kernfs_node *kn = static_cast<struct kernfs_node *>(inode->i_private);
	struct kernfs_root *root = kernfs_root(kn);
	const struct kernfs_ops *ops;
	struct kernfs_open_file *of;
	bool has_read, has_write, has_mmap;
	int error = -EACCES;

	if (!kernfs_get_active(kn))
		return -ENODEV;

	ops = kernfs_ops(kn);

	has_read = ops->seq_show || ops->read || ops->mmap;
	has_write = ops->write || ops->mmap;
	has_mmap = ops->mmap;

	if (root->flags & KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK) {
		if ((file->f_mode & FM_WRITE) && (!(inode->i_mode & 0222) || !has_write))
			goto err_out;
		if ((file->f_mode & FM_READ) && (!(inode->i_mode & 0444) || !has_read))
			goto err_out;
	}

	error = -ENOMEM;
	of = static_cast<struct kernfs_open_file *>(kzalloc(sizeof(*of), GFP_KERNEL));
	if (!of)
		goto err_out;

	mutex_init(&of->mutex);
	mutex_init(&of->prealloc_mutex);
	(void)has_mmap;

	of->kn = kn;
	of->file = file;
	// Copied so that writes can be checked before any reference is taken.
	of->atomic_write_len = ops->atomic_write_len;

	error = -EINVAL;
	// A sequence file keeps its own buffer: the two cannot be combined.
	if (ops->prealloc && ops->seq_show)
		goto err_free;
	if (ops->prealloc) {
		of->prealloc_buf = static_cast<char *>(kmalloc(kernfs_prealloc_size(ops), GFP_KERNEL));
		error = -ENOMEM;
		if (!of->prealloc_buf)
			goto err_free;
	}

	// Every open file has a seq_file, even plain ones: it is what
	// file->private_data points at.
	if (ops->seq_show)
		error = seq_open(file, &kernfs_seq_ops);
	else
		error = seq_open(file, nullptr);
	if (error)
		goto err_free;

	of->seq_file = static_cast<struct seq_file *>(file->private_data);
	of->seq_file->private_ = of;

	// seq_open cleared positional writes; kernfs files take them.
	if (file->f_mode & FM_WRITE)
		file->f_mode |= FM_PWRITE;

	error = kernfs_get_open_node(kn, of);
	if (error)
		goto err_seq_release;

	if (ops->open) {
		// Called without of->mutex: open may take locks a read holds.
		error = ops->open(of);
		if (error)
			goto err_put_node;
	}

	kernfs_put_active(kn);
	return 0;

err_put_node:
	kernfs_unlink_open_file(kn, of, true);
err_seq_release:
	seq_release(inode, file);
err_free:
	kfree(of->prealloc_buf);
	kfree(of);
err_out:
	kernfs_put_active(kn);
	return error;
}

// Runs the owner's release once per open file. Caller holds the node's
// open-file mutex.
static void kernfs_release_file(struct kernfs_node *kn, struct kernfs_open_file *of)
{
	if (!of->released) {
		// A file drained at removal is released here, before the node's
		// removal returns; the close later finds released set.
		kn->attr.ops->release(of);
		of->released = true;
		of_on(of)->nr_to_release--;
	}
}

static int kernfs_fop_release(struct inode *inode, struct file *filp)
{
	struct kernfs_node *kn = static_cast<struct kernfs_node *>(inode->i_private);
	struct kernfs_open_file *of = kernfs_of_file(filp);

	if (kn->flags & KERNFS_HAS_RELEASE) {
		mutex_guard g(kernfs_open_file_mutex_ptr(kn));
		kernfs_release_file(kn, of);
	}

	kernfs_unlink_open_file(kn, of, false);
	seq_release(inode, filp);
	kfree(of->prealloc_buf);
	kfree(of);
	return 0;
}

extern "C" bool kernfs_should_drain_open_files(struct kernfs_node *kn)
{
	struct kernfs_open_node *on;
	bool ret;

	// The open node is read under RCU; kernfs_unlink_open_file frees it
	// only after a grace period.
	rcu_read_guard g;
	on = rcu_dereference(kn->attr.open);
	ret = on && (on->nr_mmapped || on->nr_to_release);
	return ret;
}

extern "C" void kernfs_drain_open_files(struct kernfs_node *kn)
{
	struct kernfs_open_node *on;
	struct kernfs_open_file *of;
	mutex_guard g(kernfs_open_file_mutex_ptr(kn));

	on = kn->attr.open;
	if (!on)
		return;

	list_for_each_entry(of, &on->files, list) {
		struct inode *inode = of->file->f_inode;

		if (of->mmapped) {
			unmap_mapping_range(inode->i_mapping, 0, 0, 1);
			of->mmapped = false;
			on->nr_mmapped--;
		}

		if (kn->flags & KERNFS_HAS_RELEASE)
			kernfs_release_file(kn, of);
	}

	WARN_ON_ONCE(on->nr_mmapped || on->nr_to_release);
}

extern "C" unsigned int kernfs_generic_poll(struct kernfs_open_file *of, struct poll_table_struct *wait)
{
	struct kernfs_open_node *on = of_on(of);

	poll_wait(of->file, &on->poll, wait);

	if (of->event != atomic_read(&on->event))
		return DEFAULT_POLLMASK | POLLERR | POLLPRI;

	return DEFAULT_POLLMASK;
}

static unsigned int kernfs_fop_poll(struct file *filp, struct poll_table_struct *wait)
{
	struct kernfs_open_file *of = kernfs_of_file(filp);
	struct kernfs_node *kn = of->kn;
	unsigned int ret;

	if (!kernfs_get_active_of(of))
		return DEFAULT_POLLMASK | POLLERR | POLLPRI;

	if (kn->attr.ops->poll)
		ret = kn->attr.ops->poll(of, wait);
	else
		ret = kernfs_generic_poll(of, wait);

	kernfs_put_active(kn);
	return ret;
}

static void kernfs_notify_workfn(struct work_struct *work)
{
	struct kernfs_node *kn;
	struct kernfs_super_info *info;
	struct kernfs_root *root;

	(void)work;
repeat:
	{
		spin_lock_irq_guard g(&kernfs_notify_lock);

		kn = kernfs_notify_list;
		if (kn == KERNFS_NOTIFY_EOL)
			return;
		kernfs_notify_list = kn->attr.notify_next;
		kn->attr.notify_next = nullptr;
	}

	root = kernfs_root(kn);
	{
		rwsem_write_guard g(&root->kernfs_rwsem);

		list_for_each_entry(info, &root->supers, node) {
			struct kernfs_node *parent;
			struct inode *p_inode = nullptr;
			struct inode *inode;

			inode = ilookup(info->sb, static_cast<unsigned long>(kernfs_ino(kn)));
			if (!inode)
				continue;

			parent = kernfs_get_parent(kn);
			if (parent) {
				p_inode = ilookup(info->sb, static_cast<unsigned long>(kernfs_ino(parent)));
				if (p_inode) {
					struct qstr name = QSTR_INIT(kn->name, static_cast<u32>(strlen(kn->name)));

					fsnotify(FS_MODIFY | FS_EVENT_ON_CHILD, inode, FSNOTIFY_EVENT_INODE, p_inode,
						 &name, inode, 0);
					iput(p_inode);
				}
				kernfs_put(parent);
			}

			if (!p_inode) {
				u32 mask = FS_MODIFY | (S_ISDIR(inode->i_mode) ? FS_ISDIR : 0);

				fsnotify(mask, inode, FSNOTIFY_EVENT_INODE, nullptr, nullptr, inode, 0);
			}

			iput(inode);
		}
	}

	kernfs_put(kn);
	goto repeat;
}

static DECLARE_WORK(kernfs_notify_work, kernfs_notify_workfn);

extern "C" void kernfs_notify(struct kernfs_node *kn)
{
	struct kernfs_open_node *on;

	if (WARN_ON(kernfs_type(kn) != KERNFS_FILE))
		return;

	// Pollers are woken at once; file-change watchers from the work item.
	{
		rcu_read_guard g;
		on = rcu_dereference(kn->attr.open);
		if (on) {
			atomic_inc(&on->event);
			wake_up_interruptible(&on->poll);
		}
	}

	spin_lock_irqsave_guard g(&kernfs_notify_lock);
	if (!kn->attr.notify_next) {
		kernfs_get(kn);
		kn->attr.notify_next = kernfs_notify_list;
		kernfs_notify_list = kn;
		schedule_work(&kernfs_notify_work);
	}
}

const struct file_operations kernfs_file_fops = {
	.llseek = generic_file_llseek,
	.read_iter = kernfs_fop_read_iter,
	.write_iter = kernfs_fop_write_iter,
	.poll = kernfs_fop_poll,
	.mmap = kernfs_fop_mmap,
	.open = kernfs_fop_open,
	.release = kernfs_fop_release,
	.fsync = noop_fsync,
};

extern "C" struct kernfs_node *__kernfs_create_file(struct kernfs_node *parent, const char *name, umode_t mode,
						    kuid_t uid, kgid_t gid, loff_t size, const struct kernfs_ops *ops,
						    void *priv, const void *ns, struct lock_class_key *key)
{
	struct kernfs_node *kn;
	unsigned int flags;
	int rc;

	(void)key;
	flags = KERNFS_FILE;

	kn = kernfs_new_node(parent, name, (mode & 07777) | S_IFREG, uid, gid, flags);
	if (!kn)
		return static_cast<struct kernfs_node *>(ERR_PTR(-ENOMEM));

	kn->attr.ops = ops;
	kn->attr.size = size;
	kn->ns = ns;
	kn->priv = priv;

	// Tested without an active reference later, so recorded now.
	if (ops->seq_show)
		kn->flags |= KERNFS_HAS_SEQ_SHOW;
	if (ops->mmap)
		kn->flags |= KERNFS_HAS_MMAP;
	if (ops->release)
		kn->flags |= KERNFS_HAS_RELEASE;

	rc = kernfs_add_one(kn);
	if (rc) {
		kernfs_put(kn);
		return static_cast<struct kernfs_node *>(ERR_PTR(rc));
	}
	return kn;
}
