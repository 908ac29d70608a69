// Event counters: one 64-bit counter per "[eventfd]" file. Writers add to
// it, readers take it (one unit at a time in semaphore mode) and sleep
// while it is zero.
//
// Locks: ctx->wqh.lock guards count and is taken with interrupts off,
// since eventfd_signal may run in interrupt context. Waiters are woken
// with that lock held, so poll callbacks (epoll) run inside it; the
// task's in_eventfd flag marks that window so that such a callback cannot
// signal an eventfd recursively.
#include <arch/ptrace.h>
#include <orvek/anon_inodes.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/eventfd.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_types.h>
#include <orvek/gfp.h>
#include <orvek/idr.h>
#include <orvek/kref.h>
#include <orvek/poll.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/seq_file.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/spinlock.h>
#include <orvek/uaccess.h>
#include <orvek/uio.h>
#include <orvek/wait.h>
#include <uapi/orvek/eventfd.h>
#include <uapi/orvek/fcntl.h>

#define EFD_SHARED_FCNTL_FLAGS (O_CLOEXEC | O_NONBLOCK)
#define EFD_FLAGS_SET (EFD_SHARED_FCNTL_FLAGS | EFD_SEMAPHORE)

// A write never takes the counter past ULLONG_MAX - 1; only the kernel's
// eventfd_signal may reach ULLONG_MAX, which poll reports as an error.
#define EFD_COUNT_MAX (~0ULL)

struct eventfd_ctx {
	struct kref kref;	// the file's reference plus one per kernel holder
	wait_queue_head_t wqh;
	u64 count;		// wqh.lock
	unsigned int flags;	// creation flags, fixed
	int id;			// from eventfd_ida; negative when none was free
};

static DEFINE_IDA(eventfd_ida);

static void eventfd_free_ctx(struct eventfd_ctx *ctx)
{
	if (ctx->id >= 0)
		ida_free(&eventfd_ida, (unsigned int)ctx->id);
	kfree(ctx);
}

static void eventfd_free(struct kref *kref)
{
	eventfd_free_ctx(container_of(kref, struct eventfd_ctx, kref));
}

extern "C" void eventfd_ctx_put(struct eventfd_ctx *ctx)
{
	kref_put(&ctx->kref, eventfd_free);
}

extern "C" bool eventfd_signal_allowed(void)
{
	return !current->in_eventfd;
}

extern "C" u64 eventfd_signal_mask(struct eventfd_ctx *ctx, u64 n, __poll_t mask)
{
	unsigned long flags;

	// Reached from a wake-up callback of this task's own eventfd
	// operation: the lock of that eventfd may be this one.
	if (WARN_ON_ONCE(current->in_eventfd))
		return 0;

	spin_lock_irqsave(&ctx->wqh.lock, flags);
	current->in_eventfd = 1;
	if (EFD_COUNT_MAX - ctx->count < n)
		n = EFD_COUNT_MAX - ctx->count;
	ctx->count += n;
	if (waitqueue_active(&ctx->wqh))
		wake_up_locked_poll(&ctx->wqh, POLLIN | mask);
	current->in_eventfd = 0;
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	return n;
}

extern "C" u64 eventfd_signal(struct eventfd_ctx *ctx, u64 n)
{
	return eventfd_signal_mask(ctx, n, 0);
}

extern "C" void eventfd_ctx_do_read(struct eventfd_ctx *ctx, u64 *cnt)
{
	lockdep_assert_held(&ctx->wqh.lock);
	*cnt = ((ctx->flags & EFD_SEMAPHORE) && ctx->count) ? 1 : ctx->count;
	ctx->count -= *cnt;
}

extern "C" int eventfd_ctx_remove_wait_queue(struct eventfd_ctx *ctx, wait_queue_entry_t *wait, u64 *cnt)
{
	unsigned long flags;

	spin_lock_irqsave(&ctx->wqh.lock, flags);
	eventfd_ctx_do_read(ctx, cnt);
	__remove_wait_queue(&ctx->wqh, wait);
	if (*cnt != 0 && waitqueue_active(&ctx->wqh))
		wake_up_locked_poll(&ctx->wqh, POLLOUT);
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	return *cnt != 0 ? 0 : -EAGAIN;
}

static bool eventfd_readable(const struct eventfd_ctx *ctx, u64)
{
	return ctx->count != 0;
}

static bool eventfd_write_fits(const struct eventfd_ctx *ctx, u64 ucnt)
{
	return ucnt < EFD_COUNT_MAX - ctx->count;
}

static ssize_t eventfd_read(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)file->private_data;
	u64 ucnt = 0;

	if (iov_iter_count(to) < sizeof(ucnt))
		return -EINVAL;
	spin_lock_irq(&ctx->wqh.lock);
	if (!ctx->count) {
		if ((file->f_flags & O_NONBLOCK) || (iocb->ki_flags & KIF_NOWAIT)) {
			spin_unlock_irq(&ctx->wqh.lock);
			return -EAGAIN;
		}
		// Entered and left with the queue lock held and interrupts off.
		if (wait_event_interruptible_locked_irq(ctx->wqh, eventfd_readable(ctx, 0))) {
			spin_unlock_irq(&ctx->wqh.lock);
			return -ERESTARTSYS;
		}
	}
	eventfd_ctx_do_read(ctx, &ucnt);
	current->in_eventfd = 1;
	if (waitqueue_active(&ctx->wqh))
		wake_up_locked_poll(&ctx->wqh, POLLOUT);
	current->in_eventfd = 0;
	spin_unlock_irq(&ctx->wqh.lock);
	if (copy_to_iter(&ucnt, sizeof(ucnt), to) != sizeof(ucnt))
		return -EFAULT;
	return sizeof(ucnt);
}

static ssize_t eventfd_write(struct file *file, const char __user *buf, size_t count, loff_t *)
{
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)file->private_data;
	u64 ucnt;

	if (count < sizeof(ucnt))
		return -EINVAL;
	if (copy_from_user(&ucnt, buf, sizeof(ucnt)))
		return -EFAULT;
	if (ucnt == EFD_COUNT_MAX)
		return -EINVAL;
	spin_lock_irq(&ctx->wqh.lock);
	if (!eventfd_write_fits(ctx, ucnt)) {
		if (file->f_flags & O_NONBLOCK) {
			spin_unlock_irq(&ctx->wqh.lock);
			return -EAGAIN;
		}
		if (wait_event_interruptible_locked_irq(ctx->wqh, eventfd_write_fits(ctx, ucnt))) {
			spin_unlock_irq(&ctx->wqh.lock);
			return -ERESTARTSYS;
		}
	}
	ctx->count += ucnt;
	current->in_eventfd = 1;
	if (waitqueue_active(&ctx->wqh))
		wake_up_locked_poll(&ctx->wqh, POLLIN);
	current->in_eventfd = 0;
	spin_unlock_irq(&ctx->wqh.lock);
	return sizeof(ucnt);
}

static unsigned int eventfd_poll(struct file *file, poll_table *wait)
{
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)file->private_data;
	__poll_t events = 0;
	u64 count;

	poll_wait(file, &ctx->wqh, wait);
	// Read without the lock: the barrier orders it after the queue
	// registration, so a change this read misses still wakes the poller.
	smp_mb();
	count = READ_ONCE(ctx->count);
	if (count > 0)
		events |= POLLIN;
	if (count == EFD_COUNT_MAX)
		events |= POLLERR;
	if (count < EFD_COUNT_MAX - 1)
		events |= POLLOUT;
	return events;
}

static int eventfd_release(struct inode *, struct file *file)
{
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)file->private_data;

	__wake_up(&ctx->wqh, TASK_NORMAL, 0, (void *)(unsigned long)POLLHUP);
	eventfd_ctx_put(ctx);
	return 0;
}

static void eventfd_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct eventfd_ctx *ctx = (struct eventfd_ctx *)f->private_data;
	u64 cnt;

	spin_lock_irq(&ctx->wqh.lock);
	cnt = ctx->count;
	spin_unlock_irq(&ctx->wqh.lock);
	seq_printf(m, "eventfd-count: %16llx\n", (unsigned long long)cnt);
	seq_printf(m, "eventfd-id: %d\n", ctx->id);
}

static const struct file_operations eventfd_fops = {
	.llseek = noop_llseek,
	.write = eventfd_write,
	.read_iter = eventfd_read,
	.poll = eventfd_poll,
	.release = eventfd_release,
	.show_fdinfo = eventfd_show_fdinfo,
};

extern "C" struct file *eventfd_fget(int fd)
{
	struct file *file = fget((unsigned int)fd);

	if (!file)
		return (struct file *)ERR_PTR(-EBADF);
	if (file->f_op != &eventfd_fops) {
		fput(file);
		return (struct file *)ERR_PTR(-EINVAL);
	}
	return file;
}

extern "C" struct eventfd_ctx *eventfd_ctx_fileget(struct file *file)
{
	struct eventfd_ctx *ctx;

	if (file->f_op != &eventfd_fops)
		return (struct eventfd_ctx *)ERR_PTR(-EINVAL);
	ctx = (struct eventfd_ctx *)file->private_data;
	kref_get(&ctx->kref);
	return ctx;
}

extern "C" struct eventfd_ctx *eventfd_ctx_fdget(int fd)
{
	struct fd f = fdget((unsigned int)fd);
	struct eventfd_ctx *ctx;

	if (!f.file)
		return (struct eventfd_ctx *)ERR_PTR(-EBADF);
	ctx = eventfd_ctx_fileget(f.file);
	fdput(f);
	return ctx;
}

static long do_eventfd(unsigned int count, int flags)
{
	struct eventfd_ctx *ctx;
	struct file *file;
	int fd;

	if (flags & ~EFD_FLAGS_SET)
		return -EINVAL;
	ctx = (struct eventfd_ctx *)kmalloc(sizeof(*ctx), GFP_KERNEL);
	if (!ctx)
		return -ENOMEM;
	kref_init(&ctx->kref);
	init_waitqueue_head(&ctx->wqh);
	ctx->count = count;
	ctx->flags = (unsigned int)flags;
	ctx->id = ida_alloc(&eventfd_ida, GFP_KERNEL);

	flags &= EFD_SHARED_FCNTL_FLAGS;
	fd = get_unused_fd_flags((unsigned int)flags);
	if (fd < 0)
		goto err;
	file = anon_inode_getfile("[eventfd]", &eventfd_fops, ctx, O_RDWR | flags);
	if (IS_ERR(file)) {
		put_unused_fd((unsigned int)fd);
		fd = (int)PTR_ERR(file);
		goto err;
	}
	file->f_mode |= FM_NOWAIT_OK;
	fd_install((unsigned int)fd, file);
	return fd;
err:
	eventfd_free_ctx(ctx);
	return fd;
}

extern "C" long __x64_sys_eventfd2(const struct pt_regs *regs)
{
	return do_eventfd((unsigned int)regs->di, (int)regs->si);
}

extern "C" long __x64_sys_eventfd(const struct pt_regs *regs)
{
	return do_eventfd((unsigned int)regs->di, 0);
}

extern "C" long __ia32_sys_eventfd2(const struct pt_regs *regs)
{
	return do_eventfd((unsigned int)regs->bx, (int)regs->cx);
}

extern "C" long __ia32_sys_eventfd(const struct pt_regs *regs)
{
	return do_eventfd((unsigned int)regs->bx, 0);
}
