// Descriptor tables: number allocation over a two-level bitmap, growth
// published under RCU, lock-free installation and lookup, dup and
// close_range, copies at fork and close-on-exec.
//
// Locking: file_lock serialises every change of a table's bitmaps and of
// fdt; it is never held across filp_close or an allocation. Lookups take
// no lock: tables and files are freed after a grace period and a lookup
// rechecks its slot after taking its reference. The task lock is taken
// before file_lock, never inside it.
#include <arch/ptrace.h>
#include <orvek/bitmap.h>
#include <orvek/bitops.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/find.h>
#include <orvek/fs.h>
#include <orvek/nospec.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/wait.h>
#include <uapi/orvek/sched.h>

#include "internal.h"

#define BITS_PER_LONG_FD 64U

unsigned int sysctl_nr_open = 0x100000;
unsigned int sysctl_nr_open_min = BITS_PER_LONG_FD;
// The largest multiple of 64 not above 2^31 - 1.
unsigned int sysctl_nr_open_max = 0x7fffffc0;

struct files_struct init_files = {
	.count = ATOMIC_INIT(1),
	.resize_in_progress = false,
	.resize_wait = __WAIT_QUEUE_HEAD_INITIALIZER(init_files.resize_wait),
	.fdt = &init_files.fdtab,
	.fdtab = {
		.max_fds = NR_OPEN_DEFAULT,
		.fd = &init_files.fd_array[0],
		.close_on_exec = init_files.close_on_exec_init,
		.open_fds = init_files.open_fds_init,
		.full_fds_bits = init_files.full_fds_bits_init,
		.rcu = {},
	},
	.file_lock = __SPIN_LOCK_UNLOCKED(init_files.file_lock),
	.next_fd = 0,
	.close_on_exec_init = {},
	.open_fds_init = {},
	.full_fds_bits_init = {},
	.fd_array = {},
};

static struct kmem_cache *files_cachep;

static unsigned int fd_words(unsigned int nr)
{
	return (nr + BITS_PER_LONG_FD - 1) / BITS_PER_LONG_FD;
}

static void __free_fdtable(struct fdtable *fdt)
{
	kvfree(fdt->fd);
	kvfree(fdt->open_fds);
	kfree(fdt);
}

static void free_fdtable_rcu(struct rcu_head *rcu)
{
	__free_fdtable(container_of(rcu, struct fdtable, rcu));
}

// A table of at least nr slots; nr > 64.
static struct fdtable *alloc_fdtable(unsigned int nr)
{
	struct fdtable *fdt;
	unsigned int want = nr;
	size_t bits_bytes, w;
	char *data;

	// Power-of-two sizes keep repeated growth amortised constant.
	nr = nr <= 1 ? 1 : 1U << (32 - __builtin_clz(nr - 1));
	if (nr > sysctl_nr_open) {
		nr = sysctl_nr_open & ~(BITS_PER_LONG_FD - 1);
		if (nr < want)
			return (struct fdtable *)ERR_PTR(-EMFILE);
	}
	// Keeps the slot array below 2^31 bytes.
	if (nr > 0x0fffffff)
		return (struct fdtable *)ERR_PTR(-EMFILE);

	fdt = (struct fdtable *)kmalloc(sizeof(*fdt), GFP_KERNEL_ACCOUNT);
	if (!fdt)
		return (struct fdtable *)ERR_PTR(-ENOMEM);
	fdt->max_fds = nr;
	fdt->fd = (struct file **)kvmalloc(sizeof(struct file *) * nr, GFP_KERNEL_ACCOUNT);
	if (!fdt->fd)
		goto out_fdt;
	w = fd_words(fd_words(nr)) * sizeof(unsigned long);
	bits_bytes = max_t(size_t, 2 * nr / 8 + w, 64);
	data = (char *)kvmalloc(bits_bytes, GFP_KERNEL_ACCOUNT);
	if (!data)
		goto out_arr;
	fdt->open_fds = (unsigned long *)data;
	fdt->close_on_exec = (unsigned long *)(data + nr / 8);
	fdt->full_fds_bits = (unsigned long *)(data + 2 * nr / 8);
	return fdt;

out_arr:
	kvfree(fdt->fd);
out_fdt:
	kfree(fdt);
	return (struct fdtable *)ERR_PTR(-ENOMEM);
}

// Copies the old table's slots and bitmaps; the rest of nfdt is zeroed.
static void copy_fdtable(struct fdtable *nfdt, struct fdtable *ofdt)
{
	unsigned int onr = ofdt->max_fds, nnr = nfdt->max_fds;
	unsigned int ow = fd_words(onr), nw = fd_words(nnr);

	BUG_ON(nnr < onr);
	memcpy(nfdt->fd, ofdt->fd, onr * sizeof(struct file *));
	memset(nfdt->fd + onr, 0, (nnr - onr) * sizeof(struct file *));
	memcpy(nfdt->open_fds, ofdt->open_fds, ow * sizeof(long));
	memset(nfdt->open_fds + ow, 0, (nw - ow) * sizeof(long));
	memcpy(nfdt->close_on_exec, ofdt->close_on_exec, ow * sizeof(long));
	memset(nfdt->close_on_exec + ow, 0, (nw - ow) * sizeof(long));
	// full_fds_bits: one bit per word of open_fds.
	unsigned int ofw = fd_words(ow), nfw = fd_words(nw);
	memcpy(nfdt->full_fds_bits, ofdt->full_fds_bits, ofw * sizeof(long));
	if (ow % BITS_PER_LONG_FD)
		nfdt->full_fds_bits[ofw - 1] &= (1UL << (ow % BITS_PER_LONG_FD)) - 1;
	memset(nfdt->full_fds_bits + ofw, 0, (nfw - ofw) * sizeof(long));
}

// Called and returns with file_lock held. 0: nr fits; 1: the table was
// replaced or the lock dropped; negative: error.
static int expand_fdtable(struct files_struct *files, unsigned int nr) __no_thread_safety_analysis
{
	struct fdtable *new_fdt, *cur_fdt;

	spin_unlock(&files->file_lock);
	new_fdt = alloc_fdtable(nr + 1);
	// Every fd_install running without the lock has either finished or
	// will see resize_in_progress once a grace period has passed.
	if (atomic_read(&files->count) > 1)
		synchronize_rcu();
	spin_lock(&files->file_lock);
	if (IS_ERR(new_fdt))
		return (int)PTR_ERR(new_fdt);
	cur_fdt = files->fdt;
	copy_fdtable(new_fdt, cur_fdt);
	rcu_assign_pointer(files->fdt, new_fdt);
	if (cur_fdt != &files->fdtab)
		call_rcu(&cur_fdt->rcu, free_fdtable_rcu);
	return 1;
}

int expand_files(struct files_struct *files, unsigned int nr) __no_thread_safety_analysis
{
	int expanded = 0, ret;

repeat:
	if (nr < files->fdt->max_fds)
		return expanded;
	if (nr >= sysctl_nr_open)
		return -EMFILE;
	if (unlikely(files->resize_in_progress)) {
		spin_unlock(&files->file_lock);
		wait_event(files->resize_wait, !READ_ONCE(files->resize_in_progress));
		spin_lock(&files->file_lock);
		expanded = 1;
		goto repeat;
	}
	files->resize_in_progress = true;
	ret = expand_fdtable(files, nr);
	files->resize_in_progress = false;
	wake_up_all(&files->resize_wait);
	return ret;
}

static void __set_open_fd(unsigned int fd, struct fdtable *fdt)
{
	__set_bit(fd, fdt->open_fds);
	fd /= BITS_PER_LONG_FD;
	if (!~fdt->open_fds[fd])
		__set_bit(fd, fdt->full_fds_bits);
}

static void __clear_open_fd(unsigned int fd, struct fdtable *fdt)
{
	__clear_bit(fd, fdt->open_fds);
	__clear_bit(fd / BITS_PER_LONG_FD, fdt->full_fds_bits);
}

static void __set_close_on_exec(unsigned int fd, struct fdtable *fdt, bool set)
{
	if (set)
		__set_bit(fd, fdt->close_on_exec);
	else if (test_bit(fd, fdt->close_on_exec))
		__clear_bit(fd, fdt->close_on_exec);
}

static void __put_unused_fd(struct files_struct *files, unsigned int fd)
{
	__clear_open_fd(fd, files->fdt);
	if (fd < files->next_fd)
		files->next_fd = fd;
}

static unsigned int find_next_fd(struct fdtable *fdt, unsigned int start)
{
	unsigned int maxfd = fdt->max_fds;
	unsigned int maxbit = maxfd / BITS_PER_LONG_FD;
	unsigned int bitbit = start / BITS_PER_LONG_FD;

	bitbit = (unsigned int)find_next_zero_bit(fdt->full_fds_bits, maxbit, bitbit) * BITS_PER_LONG_FD;
	if (bitbit >= maxfd)
		return maxfd;
	if (bitbit > start)
		start = bitbit;
	return (unsigned int)find_next_zero_bit(fdt->open_fds, maxfd, start);
}

// Reserves the lowest free number in [start, end) of files.
int alloc_fd_in(struct files_struct *files, unsigned start, unsigned end, unsigned flags)
{
	unsigned int fd;
	int error;
	struct fdtable *fdt;

	spin_lock(&files->file_lock);
repeat:
	fdt = files->fdt;
	fd = max(start, files->next_fd);
	if (fd < fdt->max_fds)
		fd = find_next_fd(fdt, fd);
	error = -EMFILE;
	if (fd >= end)
		goto out;
	error = expand_files(files, fd);
	if (error < 0)
		goto out;
	if (error)
		goto repeat;
	if (start <= files->next_fd)
		files->next_fd = fd + 1;
	__set_open_fd(fd, fdt);
	__set_close_on_exec(fd, fdt, flags & O_CLOEXEC);
	error = (int)fd;
	if (unlikely(fdt->fd[fd])) {
		pr_warn("alloc_fd: slot %d not NULL!\n", fd);
		rcu_assign_pointer(fdt->fd[fd], nullptr);
	}
out:
	spin_unlock(&files->file_lock);
	return error;
}

static unsigned long nofile_limit(void)
{
	return rlimit(RLIMIT_NOFILE);
}

int alloc_fd(unsigned start, unsigned end, unsigned flags)
{
	return alloc_fd_in(current->files, start, end, flags);
}

int __get_unused_fd_flags(unsigned flags, unsigned long nofile)
{
	return alloc_fd(0, (unsigned)min_t(unsigned long, nofile, ~0U), flags);
}

int get_unused_fd_flags(unsigned flags)
{
	return __get_unused_fd_flags(flags, nofile_limit());
}

void put_unused_fd_in(struct files_struct *files, unsigned int fd)
{
	spin_lock(&files->file_lock);
	__put_unused_fd(files, fd);
	spin_unlock(&files->file_lock);
}

void put_unused_fd(unsigned int fd)
{
	put_unused_fd_in(current->files, fd);
}

// Publishes file in a slot reserved by alloc_fd; consumes its reference.
void fd_install_in(struct files_struct *files, unsigned int fd, struct file *file)
{
	struct fdtable *fdt;

	// Non-preemptible: a growth waits a grace period before copying.
	preempt_disable();
	if (unlikely(READ_ONCE(files->resize_in_progress))) {
		preempt_enable();
		spin_lock(&files->file_lock);
		fdt = files->fdt;
		BUG_ON(fdt->fd[fd] != nullptr);
		rcu_assign_pointer(fdt->fd[fd], file);
		spin_unlock(&files->file_lock);
		return;
	}
	smp_rmb();
	fdt = rcu_dereference(files->fdt);
	BUG_ON(fdt->fd[fd] != nullptr);
	rcu_assign_pointer(fdt->fd[fd], file);
	preempt_enable();
}

void fd_install(unsigned int fd, struct file *file)
{
	fd_install_in(current->files, fd, file);
}

// Takes the file out of its slot and frees the number; file_lock held.
static struct file *pick_file(struct files_struct *files, unsigned fd)
{
	struct fdtable *fdt = files->fdt;
	struct file *file;

	if (fd >= fdt->max_fds)
		return nullptr;
	fd = (unsigned)array_index_nospec(fd, fdt->max_fds);
	file = fdt->fd[fd];
	if (file) {
		rcu_assign_pointer(fdt->fd[fd], nullptr);
		__put_unused_fd(files, fd);
	}
	return file;
}

int close_fd(unsigned fd)
{
	struct files_struct *files = current->files;
	struct file *file;

	spin_lock(&files->file_lock);
	file = pick_file(files, fd);
	spin_unlock(&files->file_lock);
	if (!file)
		return -EBADF;
	return filp_close(file, files);
}

struct file *__close_fd_get_file(unsigned int fd)
{
	return pick_file(current->files, fd);
}

struct file *close_fd_get_file(unsigned int fd)
{
	struct files_struct *files = current->files;
	struct file *file;

	spin_lock(&files->file_lock);
	file = pick_file(files, fd);
	spin_unlock(&files->file_lock);
	return file;
}

// ---- lookups ----

static struct file *files_lookup_fd_rcu(struct files_struct *files, unsigned int fd)
{
	struct fdtable *fdt = rcu_dereference(files->fdt);

	if (fd < fdt->max_fds) {
		fd = (unsigned int)array_index_nospec(fd, fdt->max_fds);
		return rcu_dereference(fdt->fd[fd]);
	}
	return nullptr;
}

static struct file *__fget_files_rcu(struct files_struct *files, unsigned int fd, fmode_t mask)
{
	for (;;) {
		struct fdtable *fdt = rcu_dereference(files->fdt);
		struct file *file;

		if (unlikely(fd >= fdt->max_fds))
			return nullptr;
		unsigned int idx = (unsigned int)array_index_nospec(fd, fdt->max_fds);
		file = rcu_dereference(fdt->fd[idx]);
		if (unlikely(!file))
			return nullptr;
		if (unlikely(file->f_mode & mask))
			return nullptr;
		// Zero count: release is under way; the slot will change.
		if (unlikely(!atomic_long_inc_not_zero(&file->f_count)))
			continue;
		smp_mb();
		if (unlikely(file != rcu_dereference(fdt->fd[idx])) ||
		    unlikely(fdt != rcu_dereference(files->fdt))) {
			fput(file);
			continue;
		}
		return file;
	}
}

struct file *fget_in(struct files_struct *files, unsigned int fd, fmode_t mask)
{
	struct file *file;

	rcu_read_lock();
	file = __fget_files_rcu(files, fd, mask);
	rcu_read_unlock();
	return file;
}

struct file *fget(unsigned int fd)
{
	return fget_in(current->files, fd, FM_PATH_ONLY);
}

struct file *fget_raw(unsigned int fd)
{
	return fget_in(current->files, fd, 0);
}

struct file *fget_task(struct task_struct *task, unsigned int fd)
{
	struct file *file = nullptr;

	task_lock(task);
	if (task->files)
		file = fget_in(task->files, fd, 0);
	task_unlock(task);
	return file;
}

struct file *task_lookup_fd_rcu(struct task_struct *task, unsigned int fd)
{
	struct file *file = nullptr;

	task_lock(task);
	if (task->files)
		file = files_lookup_fd_rcu(task->files, fd);
	task_unlock(task);
	return file;
}

struct file *task_lookup_next_fd_rcu(struct task_struct *task, unsigned int *ret_fd)
{
	unsigned int fd = *ret_fd;
	struct file *file = nullptr;

	task_lock(task);
	if (task->files) {
		for (;; fd++) {
			struct fdtable *fdt = rcu_dereference(task->files->fdt);
			if (fd >= fdt->max_fds)
				break;
			file = files_lookup_fd_rcu(task->files, fd);
			if (file)
				break;
		}
	}
	task_unlock(task);
	*ret_fd = fd;
	return file;
}

// Without other users of the table no slot can change under us, so the
// file is used without a reference.
static unsigned long __fget_light(unsigned int fd, fmode_t mask)
{
	struct files_struct *files = current->files;
	struct file *file;

	if (atomic_read_acquire(&files->count) == 1) {
		file = files_lookup_fd_rcu(files, fd);
		if (!file || unlikely(file->f_mode & mask))
			return 0;
		return (unsigned long)file;
	}
	file = fget_in(files, fd, mask);
	if (!file)
		return 0;
	return FDF_DROP_REF | (unsigned long)file;
}

unsigned long __fdget(unsigned int fd)
{
	return __fget_light(fd, FM_PATH_ONLY);
}

unsigned long __fdget_raw(unsigned int fd)
{
	return __fget_light(fd, 0);
}

static bool file_needs_f_pos_lock(struct file *file)
{
	return (file->f_mode & FM_POS_LOCK) &&
	       (atomic_long_read(&file->f_count) > 1 || (file->f_inode && S_ISDIR(file->f_inode->i_mode)));
}

unsigned long __fdget_pos(unsigned int fd)
{
	unsigned long v = __fdget(fd);
	struct file *file = (struct file *)(v & ~3UL);

	if (file && file_needs_f_pos_lock(file)) {
		v |= FDF_UNLOCK_POS;
		mutex_lock(&file->f_pos_lock);
	}
	return v;
}

void __f_unlock_pos(struct file *f)
{
	mutex_unlock(&f->f_pos_lock);
}

// ---- close-on-exec ----

void set_close_on_exec(unsigned int fd, int flag)
{
	struct files_struct *files = current->files;

	spin_lock(&files->file_lock);
	__set_close_on_exec(fd, files->fdt, flag);
	spin_unlock(&files->file_lock);
}

bool get_close_on_exec(unsigned int fd)
{
	bool res;

	rcu_read_lock();
	res = test_bit(fd, rcu_dereference(current->files->fdt)->close_on_exec);
	rcu_read_unlock();
	return res;
}

void do_close_on_exec(struct files_struct *files) __no_thread_safety_analysis
{
	unsigned i;

	spin_lock(&files->file_lock);
	for (i = 0;; i++) {
		struct fdtable *fdt = files->fdt;
		unsigned long set;
		unsigned fd = i * BITS_PER_LONG_FD;

		if (fd >= fdt->max_fds)
			break;
		set = fdt->close_on_exec[i];
		if (!set)
			continue;
		fdt->close_on_exec[i] = 0;
		for (; set; fd++, set >>= 1) {
			struct file *file;
			if (!(set & 1))
				continue;
			file = fdt->fd[fd];
			if (!file)
				continue;
			rcu_assign_pointer(fdt->fd[fd], nullptr);
			__put_unused_fd(files, fd);
			spin_unlock(&files->file_lock);
			filp_close(file, files);
			cond_resched();
			spin_lock(&files->file_lock);
		}
	}
	spin_unlock(&files->file_lock);
}

// ---- dup ----

// file_lock held on entry, dropped on return.
static int do_dup2(struct files_struct *files, struct file *file, unsigned fd, unsigned flags)
	__no_thread_safety_analysis
{
	struct file *tofree;
	struct fdtable *fdt = files->fdt;

	fd = (unsigned)array_index_nospec(fd, fdt->max_fds);
	tofree = fdt->fd[fd];
	// Reserved by a concurrent open that has not installed yet.
	if (!tofree && test_bit(fd, fdt->open_fds)) {
		spin_unlock(&files->file_lock);
		return -EBUSY;
	}
	get_file(file);
	rcu_assign_pointer(fdt->fd[fd], file);
	__set_open_fd(fd, fdt);
	__set_close_on_exec(fd, fdt, flags & O_CLOEXEC);
	spin_unlock(&files->file_lock);
	if (tofree)
		filp_close(tofree, files);
	return (int)fd;
}

int replace_fd(unsigned fd, struct file *file, unsigned flags)
{
	int err;
	struct files_struct *files = current->files;

	if (!file)
		return close_fd(fd);
	if (fd >= nofile_limit())
		return -EBADF;
	spin_lock(&files->file_lock);
	err = expand_files(files, fd);
	if (unlikely(err < 0)) {
		spin_unlock(&files->file_lock);
		return err;
	}
	err = do_dup2(files, file, fd, flags);
	return err < 0 ? err : 0;
}

int ksys_dup3(unsigned int oldfd, unsigned int newfd, int flags)
{
	int err;
	struct file *file;
	struct files_struct *files = current->files;

	if ((flags & ~O_CLOEXEC) != 0)
		return -EINVAL;
	if (unlikely(oldfd == newfd))
		return -EINVAL;
	if (newfd >= nofile_limit())
		return -EBADF;

	spin_lock(&files->file_lock);
	err = expand_files(files, newfd);
	file = files_lookup_fd_rcu(files, oldfd);
	if (unlikely(!file)) {
		spin_unlock(&files->file_lock);
		return -EBADF;
	}
	if (unlikely(err < 0)) {
		spin_unlock(&files->file_lock);
		return err == -EMFILE ? -EBADF : err;
	}
	return do_dup2(files, file, newfd, (unsigned)flags);
}

int f_dupfd(unsigned int from, struct file *file, unsigned flags)
{
	unsigned long nofile = nofile_limit();
	int err;

	if (from >= nofile)
		return -EINVAL;
	err = alloc_fd(from, (unsigned)min_t(unsigned long, nofile, ~0U), flags);
	if (err >= 0) {
		get_file(file);
		fd_install((unsigned)err, file);
	}
	return err;
}

int __receive_fd(struct file *file, int __user *ufd, unsigned int o_flags)
{
	int new_fd, error;

	error = security_file_receive(file);
	if (error)
		return error;
	new_fd = get_unused_fd_flags(o_flags);
	if (new_fd < 0)
		return new_fd;
	if (ufd) {
		error = copy_to_user(ufd, &new_fd, sizeof(new_fd)) ? -EFAULT : 0;
		if (error) {
			put_unused_fd((unsigned)new_fd);
			return error;
		}
	}
	fd_install((unsigned)new_fd, get_file(file));
	__receive_sock(file);
	return new_fd;
}

int receive_fd(struct file *file, unsigned int o_flags)
{
	return __receive_fd(file, nullptr, o_flags);
}

int receive_fd_replace(int new_fd, struct file *file, unsigned int o_flags)
{
	int error;

	error = security_file_receive(file);
	if (error)
		return error;
	error = replace_fd((unsigned)new_fd, file, o_flags);
	if (error)
		return error;
	__receive_sock(file);
	return new_fd;
}

int iterate_fd(struct files_struct *files, unsigned n, int (*f)(const void *, struct file *, unsigned),
	       const void *p)
{
	struct fdtable *fdt;
	int res = 0;

	if (!files)
		return 0;
	spin_lock(&files->file_lock);
	for (fdt = files->fdt; n < fdt->max_fds; n++) {
		struct file *file = rcu_dereference_check(fdt->fd[n], true);
		if (!file)
			continue;
		res = f(p, file, n);
		if (res)
			break;
	}
	spin_unlock(&files->file_lock);
	return res;
}

// ---- whole tables ----

// Slots of oldf worth copying: the highest open descriptor outside the
// hole, rounded up to whole words; at least the embedded size.
static unsigned int sane_fdtable_size(struct fdtable *fdt, struct fd_range *punch_hole)
{
	unsigned int count = fdt->max_fds;
	unsigned long last = find_last_bit(fdt->open_fds, count);

	if (last == count)
		return NR_OPEN_DEFAULT;
	if (punch_hole && punch_hole->from <= last && last <= punch_hole->to) {
		last = punch_hole->from ? find_last_bit(fdt->open_fds, punch_hole->from) : punch_hole->from;
		if (last == punch_hole->from)
			return NR_OPEN_DEFAULT;
	}
	return max_t(unsigned int, ALIGN((unsigned int)last + 1, BITS_PER_LONG_FD), NR_OPEN_DEFAULT);
}

static void init_files_struct(struct files_struct *newf)
{
	atomic_set(&newf->count, 1);
	spin_lock_init(&newf->file_lock);
	newf->resize_in_progress = false;
	init_waitqueue_head(&newf->resize_wait);
	newf->next_fd = 0;
	newf->fdtab.max_fds = NR_OPEN_DEFAULT;
	newf->fdtab.close_on_exec = newf->close_on_exec_init;
	newf->fdtab.open_fds = newf->open_fds_init;
	newf->fdtab.full_fds_bits = newf->full_fds_bits_init;
	newf->fdtab.fd = newf->fd_array;
	newf->fdt = &newf->fdtab;
}

static struct files_struct *alloc_files_struct(void)
{
	if (files_cachep)
		return (struct files_struct *)kmem_cache_alloc(files_cachep, GFP_KERNEL);
	return (struct files_struct *)kmalloc(sizeof(struct files_struct), GFP_KERNEL);
}

static void free_files_struct(struct files_struct *f)
{
	if (files_cachep)
		kmem_cache_free(files_cachep, f);
	else
		kfree(f);
}

struct files_struct *dup_fd(struct files_struct *oldf, struct fd_range *punch_hole) __no_thread_safety_analysis
{
	struct files_struct *newf;
	struct file **old_fds, **new_fds;
	unsigned int open_files, i;
	struct fdtable *old_fdt, *new_fdt;

	newf = alloc_files_struct();
	if (!newf)
		return (struct files_struct *)ERR_PTR(-ENOMEM);
	init_files_struct(newf);
	new_fdt = &newf->fdtab;

	spin_lock(&oldf->file_lock);
	old_fdt = oldf->fdt;
	open_files = sane_fdtable_size(old_fdt, punch_hole);

	while (unlikely(open_files > new_fdt->max_fds)) {
		spin_unlock(&oldf->file_lock);
		if (new_fdt != &newf->fdtab)
			__free_fdtable(new_fdt);
		new_fdt = alloc_fdtable(open_files - 1);
		if (IS_ERR(new_fdt)) {
			free_files_struct(newf);
			return (struct files_struct *)new_fdt;
		}
		spin_lock(&oldf->file_lock);
		old_fdt = oldf->fdt;
		open_files = sane_fdtable_size(old_fdt, punch_hole);
	}

	unsigned int w = fd_words(open_files), nw = fd_words(new_fdt->max_fds);
	memcpy(new_fdt->open_fds, old_fdt->open_fds, w * sizeof(long));
	memset(new_fdt->open_fds + w, 0, (nw - w) * sizeof(long));
	memcpy(new_fdt->close_on_exec, old_fdt->close_on_exec, w * sizeof(long));
	memset(new_fdt->close_on_exec + w, 0, (nw - w) * sizeof(long));
	unsigned int fw = fd_words(w), nfw = fd_words(nw);
	memcpy(new_fdt->full_fds_bits, old_fdt->full_fds_bits, fw * sizeof(long));
	if (w % BITS_PER_LONG_FD)
		new_fdt->full_fds_bits[fw - 1] &= (1UL << (w % BITS_PER_LONG_FD)) - 1;
	memset(new_fdt->full_fds_bits + fw, 0, (nfw - fw) * sizeof(long));

	old_fds = old_fdt->fd;
	new_fds = new_fdt->fd;
	for (i = 0; i < open_files; i++) {
		struct file *f = old_fds[i];
		if (f) {
			get_file(f);
		} else if (test_bit(i, new_fdt->open_fds)) {
			// Reserved by an open still running in the parent: free
			// in the child.
			__clear_open_fd(i, new_fdt);
		}
		new_fds[i] = f;
	}
	spin_unlock(&oldf->file_lock);
	memset(new_fds + open_files, 0, (new_fdt->max_fds - open_files) * sizeof(struct file *));
	rcu_assign_pointer(newf->fdt, new_fdt);
	return newf;
}

static void close_files(struct files_struct *files)
{
	// Last user: nobody else can reach the table any more.
	struct fdtable *fdt = files->fdt;
	unsigned int i, j = 0;

	for (;;) {
		unsigned long set;

		i = j * BITS_PER_LONG_FD;
		if (i >= fdt->max_fds)
			break;
		set = fdt->open_fds[j++];
		for (; set; i++, set >>= 1) {
			if (set & 1) {
				struct file *file = __atomic_exchange_n(&fdt->fd[i], nullptr, __ATOMIC_ACQ_REL);
				if (file) {
					filp_close(file, files);
					cond_resched();
				}
			}
		}
	}
}

void put_files_struct(struct files_struct *files)
{
	if (atomic_dec_and_test(&files->count)) {
		struct fdtable *fdt = files->fdt;

		close_files(files);
		if (fdt != &files->fdtab)
			__free_fdtable(fdt);
		free_files_struct(files);
	}
}

void exit_files(struct task_struct *tsk)
{
	struct files_struct *files = tsk->files;

	if (files) {
		task_lock(tsk);
		tsk->files = nullptr;
		task_unlock(tsk);
		put_files_struct(files);
	}
}

int copy_files(unsigned long clone_flags, struct task_struct *tsk)
{
	struct files_struct *oldf = current->files, *newf;

	if (!oldf)
		return 0;
	if (clone_flags & CLONE_FILES) {
		atomic_inc(&oldf->count);
		return 0;
	}
	newf = dup_fd(oldf, nullptr);
	if (IS_ERR(newf))
		return (int)PTR_ERR(newf);
	tsk->files = newf;
	return 0;
}

void files_struct_cache_init(void)
{
	files_cachep = kmem_cache_create("files_cache", sizeof(struct files_struct), 0,
					 SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

// ---- close_range ----

// Sets close-on-exec on [fd, max_fd] of files; only descriptors inside
// the table exist, so a range starting beyond it sets nothing.
void close_range_set_cloexec(struct files_struct *files, unsigned int fd, unsigned int max_fd)
{
	struct fdtable *fdt;

	spin_lock(&files->file_lock);
	fdt = files->fdt;
	if (fd < fdt->max_fds) {
		max_fd = min(max_fd, fdt->max_fds - 1);
		bitmap_set(fdt->close_on_exec, fd, max_fd - fd + 1);
	}
	spin_unlock(&files->file_lock);
}

static void __range_close(struct files_struct *files, unsigned int fd, unsigned int max_fd)
{
	unsigned n;

	spin_lock(&files->file_lock);
	n = files->fdt->max_fds;
	spin_unlock(&files->file_lock);
	if (n == 0)
		return;
	max_fd = min(max_fd, n - 1);
	for (; fd <= max_fd; fd++) {
		struct file *file;

		spin_lock(&files->file_lock);
		file = pick_file(files, fd);
		spin_unlock(&files->file_lock);
		if (file) {
			filp_close(file, files);
			cond_resched();
		}
		if (fd == ~0U)
			break;
	}
}

int __close_range(unsigned fd, unsigned max_fd, unsigned int flags)
{
	struct task_struct *me = current;
	struct files_struct *cur_fds = me->files, *fds = nullptr;

	if (flags & ~(CR_UNSHARE | CR_SET_CLOEXEC))
		return -EINVAL;
	if (fd > max_fd)
		return -EINVAL;

	if ((flags & CR_UNSHARE) && atomic_read(&cur_fds->count) > 1) {
		struct fd_range range = {fd, max_fd}, *punch_hole = &range;

		// Descriptors about to get close-on-exec are kept in the copy.
		if (flags & CR_SET_CLOEXEC)
			punch_hole = nullptr;
		fds = dup_fd(cur_fds, punch_hole);
		if (IS_ERR(fds))
			return (int)PTR_ERR(fds);
		// The private copy is worked on; the old table stays intact for
		// the tasks still sharing it.
		cur_fds = fds;
	}

	if (flags & CR_SET_CLOEXEC)
		close_range_set_cloexec(cur_fds, fd, max_fd);
	else
		__range_close(cur_fds, fd, max_fd);

	if (fds) {
		task_lock(me);
		cur_fds = me->files;
		me->files = fds;
		task_unlock(me);
		put_files_struct(cur_fds);
	}
	return 0;
}

// ---- system calls ----

static long ksys_dup(unsigned int fildes)
{
	int ret = -EBADF;
	struct file *file = fget_raw(fildes);

	if (file) {
		ret = get_unused_fd_flags(0);
		if (ret >= 0)
			fd_install((unsigned)ret, file);
		else
			fput(file);
	}
	return ret;
}

static long ksys_dup2(unsigned int oldfd, unsigned int newfd)
{
	if (unlikely(newfd == oldfd)) {
		long retval = (long)oldfd;

		rcu_read_lock();
		if (!files_lookup_fd_rcu(current->files, oldfd))
			retval = -EBADF;
		rcu_read_unlock();
		return retval;
	}
	return ksys_dup3(oldfd, newfd, 0);
}

#define ARG32(r) ((r) & 0xffffffffUL)

extern "C" long __x64_sys_dup(const struct pt_regs *regs)
{
	return ksys_dup((unsigned)regs->di);
}
extern "C" long __ia32_sys_dup(const struct pt_regs *regs)
{
	return ksys_dup((unsigned)ARG32(regs->bx));
}
extern "C" long __x64_sys_dup2(const struct pt_regs *regs)
{
	return ksys_dup2((unsigned)regs->di, (unsigned)regs->si);
}
extern "C" long __ia32_sys_dup2(const struct pt_regs *regs)
{
	return ksys_dup2((unsigned)ARG32(regs->bx), (unsigned)ARG32(regs->cx));
}
extern "C" long __x64_sys_dup3(const struct pt_regs *regs)
{
	return ksys_dup3((unsigned)regs->di, (unsigned)regs->si, (int)regs->dx);
}
extern "C" long __ia32_sys_dup3(const struct pt_regs *regs)
{
	return ksys_dup3((unsigned)ARG32(regs->bx), (unsigned)ARG32(regs->cx), (int)ARG32(regs->dx));
}
extern "C" long __x64_sys_close_range(const struct pt_regs *regs)
{
	return __close_range((unsigned)regs->di, (unsigned)regs->si, (unsigned)regs->dx);
}
extern "C" long __ia32_sys_close_range(const struct pt_regs *regs)
{
	return __close_range((unsigned)ARG32(regs->bx), (unsigned)ARG32(regs->cx), (unsigned)ARG32(regs->dx));
}
