// Pipes and FIFOs. Anonymous pipes live on the internal "pipefs"; a FIFO
// inode of any file system gets a pipe at its first open.
//
// Locks: pipe->mutex serialises every reader, writer, ioctl and resize;
// head and tail change only under rd_wait.lock (interrupts off) as well;
// pipe->files and inode->i_pipe are guarded by inode->i_lock. Blocked
// readers and writers sleep exclusively: whoever leaves the condition
// still true wakes the next one.
#include <arch/ptrace.h>
#include <arch/uaccess.h>
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fs_super.h>
#include <orvek/fs_types.h>
#include <orvek/gfp.h>
#include <orvek/init.h>
#include <orvek/libfs.h>
#include <orvek/mm.h>
#include <orvek/mount.h>
#include <orvek/pipe_fs_i.h>
#include <orvek/poll.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/sprintf.h>
#include <orvek/sysctl.h>
#include <orvek/uaccess.h>
#include <orvek/ucount.h>
#include <orvek/uio.h>
#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/stat.h>

#include "internal.h"

#define PIPEFS_MAGIC 0x50495045
#define FIONREAD 0x541B
#define F_SETPIPE_SZ 1031
#define F_GETPIPE_SZ 1032
#define O_NOTIFICATION_PIPE 0x80	// O_EXCL reused by pipe2
#define O_DIRECT_PACKET O_DIRECT	// packet mode of pipe2

// Written by the "fs" sysctls.
unsigned int pipe_max_size = 1048576;
unsigned long pipe_user_pages_hard;
unsigned long pipe_user_pages_soft = PIPE_DEF_BUFFERS * 1024;

static struct vfsmount *pipe_mnt;	// written once at start-up

// ---- buffer operations ----

static void anon_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	struct page *page = buf->page;

	// A page nobody else holds is kept for the next write.
	if (page_ref_count(page) == 1 && !pipe->tmp_page)
		pipe->tmp_page = page;
	else
		put_page(page);
}

static bool anon_pipe_buf_try_steal(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	(void)pipe;
	struct page *page = buf->page;

	if (page_ref_count(page) != 1)
		return false;
	return trylock_page(page);
}

extern "C" bool generic_pipe_buf_try_steal(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	(void)pipe;
	struct page *page = buf->page;

	if (page_ref_count(page) == 1) {
		folio_lock(page_folio(page));
		return true;
	}
	return false;
}

extern "C" bool generic_pipe_buf_get(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	(void)pipe;
	if (WARN_ON_ONCE(page_ref_count(buf->page) <= 0))
		return false;
	get_page(buf->page);
	return true;
}

extern "C" void generic_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	(void)pipe;
	put_page(buf->page);
}

static const struct pipe_buf_operations anon_pipe_buf_ops = {
	.confirm = nullptr,
	.release = anon_pipe_buf_release,
	.try_steal = anon_pipe_buf_try_steal,
	.get = generic_pipe_buf_get,
};

const struct pipe_buf_operations default_pipe_buf_ops = {
	.confirm = nullptr,
	.release = generic_pipe_buf_release,
	.try_steal = generic_pipe_buf_try_steal,
	.get = generic_pipe_buf_get,
};

const struct pipe_buf_operations nosteal_pipe_buf_ops = {
	.confirm = nullptr,
	.release = generic_pipe_buf_release,
	.try_steal = nullptr,
	.get = generic_pipe_buf_get,
};

// ---- locking ----

extern "C" void pipe_lock(struct pipe_inode_info *pipe) __no_thread_safety_analysis
{
	// The internal splice pipe (no files) is never shared.
	if (pipe->files)
		mutex_lock(&pipe->mutex);
}

extern "C" void pipe_unlock(struct pipe_inode_info *pipe) __no_thread_safety_analysis
{
	if (pipe->files)
		mutex_unlock(&pipe->mutex);
}

static inline void __pipe_lock(struct pipe_inode_info *pipe) __no_thread_safety_analysis
{
	mutex_lock(&pipe->mutex);
}

static inline void __pipe_unlock(struct pipe_inode_info *pipe) __no_thread_safety_analysis
{
	mutex_unlock(&pipe->mutex);
}

extern "C" void pipe_double_lock(struct pipe_inode_info *pipe1, struct pipe_inode_info *pipe2)
{
	BUG_ON(pipe1 == pipe2);
	if (pipe1 < pipe2) {
		pipe_lock(pipe1);
		pipe_lock(pipe2);
	} else {
		pipe_lock(pipe2);
		pipe_lock(pipe1);
	}
}

static inline bool pipe_readable(const struct pipe_inode_info *pipe)
{
	unsigned int head = READ_ONCE(pipe->head);
	unsigned int tail = READ_ONCE(pipe->tail);
	unsigned int writers = READ_ONCE(pipe->writers);

	return !pipe_empty(head, tail) || !writers;
}

static inline bool pipe_writable(const struct pipe_inode_info *pipe)
{
	unsigned int head = READ_ONCE(pipe->head);
	unsigned int tail = READ_ONCE(pipe->tail);
	unsigned int max_usage = READ_ONCE(pipe->max_usage);

	return !pipe_full(head, tail, max_usage) || !READ_ONCE(pipe->readers);
}

extern "C" void pipe_wait_readable(struct pipe_inode_info *pipe)
{
	pipe_unlock(pipe);
	wait_event_interruptible(pipe->rd_wait, pipe_readable(pipe));
	pipe_lock(pipe);
}

extern "C" void pipe_wait_writable(struct pipe_inode_info *pipe)
{
	pipe_unlock(pipe);
	wait_event_interruptible(pipe->wr_wait, pipe_writable(pipe));
	pipe_lock(pipe);
}

// ---- reading and writing ----

static ssize_t pipe_read(struct kiocb *iocb, struct iov_iter *to)
{
	size_t total_len = iov_iter_count(to);
	struct file *filp = iocb->ki_filp;
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	bool was_full, wake_next_reader = false;
	ssize_t ret;

	if (unlikely(total_len == 0))
		return 0;

	ret = 0;
	__pipe_lock(pipe);
	was_full = pipe_full(pipe->head, pipe->tail, pipe->max_usage);
	for (;;) {
		unsigned int head = smp_load_acquire(&pipe->head);
		unsigned int tail = pipe->tail;
		unsigned int mask = pipe->ring_size - 1;

		if (!pipe_empty(head, tail)) {
			struct pipe_buffer *buf = &pipe->bufs[tail & mask];
			size_t chars = buf->len;
			size_t written;
			int error;

			if (chars > total_len) {
				if (buf->flags & PIPE_BUF_FLAG_WHOLE) {
					if (ret == 0)
						ret = -ENOBUFS;
					break;
				}
				chars = total_len;
			}
			error = pipe_buf_confirm(pipe, buf);
			if (error) {
				if (!ret)
					ret = error;
				break;
			}
			written = copy_page_to_iter(buf->page, buf->offset, chars, to);
			if (unlikely(written < chars)) {
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += (ssize_t)chars;
			buf->offset += (unsigned int)chars;
			buf->len -= (unsigned int)chars;

			// A packet is consumed whole, however much was taken.
			if (buf->flags & PIPE_BUF_FLAG_PACKET) {
				total_len = chars;
				buf->len = 0;
			}
			if (!buf->len) {
				pipe_buf_release(pipe, buf);
				spin_lock_irq(&pipe->rd_wait.lock);
				if (buf->flags & PIPE_BUF_FLAG_LOSS)
					pipe->note_loss = true;
				tail++;
				pipe->tail = tail;
				spin_unlock_irq(&pipe->rd_wait.lock);
			}
			total_len -= chars;
			if (!total_len)
				break;
			if (!pipe_empty(head, tail))
				continue;
		}

		if (!pipe->writers)
			break;
		if (ret)
			break;
		if ((filp->f_flags & O_NONBLOCK) || (iocb->ki_flags & KIF_NOWAIT)) {
			ret = -EAGAIN;
			break;
		}
		__pipe_unlock(pipe);

		if (unlikely(was_full))
			wake_up_interruptible_sync_poll(&pipe->wr_wait, POLLOUT | POLLWRNORM);
		kill_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
		if (wait_event_interruptible_exclusive(pipe->rd_wait, pipe_readable(pipe)) < 0)
			return -ERESTARTSYS;

		__pipe_lock(pipe);
		was_full = pipe_full(pipe->head, pipe->tail, pipe->max_usage);
		wake_next_reader = true;
	}
	if (pipe_empty(pipe->head, pipe->tail))
		wake_next_reader = false;
	__pipe_unlock(pipe);

	if (was_full)
		wake_up_interruptible_sync_poll(&pipe->wr_wait, POLLOUT | POLLWRNORM);
	if (wake_next_reader)
		wake_up_interruptible_sync_poll(&pipe->rd_wait, POLLIN | POLLRDNORM);
	kill_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
	if (ret > 0)
		touch_atime(&filp->f_path);
	return ret;
}

static inline bool is_packetized(struct file *file)
{
	return (file->f_flags & O_DIRECT_PACKET) != 0;
}

static ssize_t pipe_write(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *filp = iocb->ki_filp;
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	unsigned int head;
	ssize_t ret = 0;
	size_t total_len = iov_iter_count(from);
	ssize_t chars;
	bool was_empty = false;
	bool wake_next_writer = false;

	if (pipe_has_watch_queue(pipe))
		return -EXDEV;
	if (unlikely(total_len == 0))
		return 0;

	__pipe_lock(pipe);
	if (!pipe->readers) {
		send_sig(SIGPIPE, current, 0);
		ret = -EPIPE;
		goto out;
	}

	// A short write first fills the room left in the last page, so that
	// a write of at most a page is never split between slots.
	head = pipe->head;
	was_empty = pipe_empty(head, pipe->tail);
	chars = (ssize_t)(total_len & (PAGE_SIZE - 1));
	if (chars && !was_empty) {
		unsigned int mask = pipe->ring_size - 1;
		struct pipe_buffer *buf = &pipe->bufs[(head - 1) & mask];
		int offset = (int)(buf->offset + buf->len);

		if ((buf->flags & PIPE_BUF_FLAG_CAN_MERGE) && offset + chars <= (ssize_t)PAGE_SIZE) {
			ret = pipe_buf_confirm(pipe, buf);
			if (ret)
				goto out;
			ret = (ssize_t)copy_page_from_iter(buf->page, (size_t)offset, (size_t)chars, from);
			if (unlikely(ret < chars)) {
				ret = -EFAULT;
				goto out;
			}
			buf->len += (unsigned int)ret;
			if (!iov_iter_count(from))
				goto out;
		}
	}

	for (;;) {
		if (!pipe->readers) {
			send_sig(SIGPIPE, current, 0);
			if (!ret)
				ret = -EPIPE;
			break;
		}

		head = pipe->head;
		if (!pipe_full(head, pipe->tail, pipe->max_usage)) {
			unsigned int mask = pipe->ring_size - 1;
			struct pipe_buffer *buf;
			struct page *page = pipe->tmp_page;
			size_t copied;

			if (!page) {
				page = alloc_pages(GFP_HIGHUSER | __GFP_ACCOUNT, 0);
				if (unlikely(!page)) {
					ret = ret ? ret : -ENOMEM;
					break;
				}
				pipe->tmp_page = page;
			}

			spin_lock_irq(&pipe->rd_wait.lock);
			head = pipe->head;
			if (pipe_full(head, pipe->tail, pipe->max_usage)) {
				spin_unlock_irq(&pipe->rd_wait.lock);
				continue;
			}
			pipe->head = head + 1;
			spin_unlock_irq(&pipe->rd_wait.lock);

			buf = &pipe->bufs[head & mask];
			buf->page = page;
			buf->ops = &anon_pipe_buf_ops;
			buf->offset = 0;
			buf->len = 0;
			buf->flags = is_packetized(filp) ? PIPE_BUF_FLAG_PACKET : PIPE_BUF_FLAG_CAN_MERGE;
			pipe->tmp_page = nullptr;

			copied = copy_page_from_iter(page, 0, PAGE_SIZE, from);
			if (unlikely(copied < PAGE_SIZE && iov_iter_count(from))) {
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += (ssize_t)copied;
			buf->len = (unsigned int)copied;

			if (!iov_iter_count(from))
				break;
		}

		if (!pipe_full(head + 1, pipe->tail, pipe->max_usage) && !pipe_full(pipe->head, pipe->tail, pipe->max_usage))
			continue;

		if ((filp->f_flags & O_NONBLOCK) || (iocb->ki_flags & KIF_NOWAIT)) {
			if (!ret)
				ret = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			if (!ret)
				ret = -ERESTARTSYS;
			break;
		}

		__pipe_unlock(pipe);
		if (was_empty)
			wake_up_interruptible_sync_poll(&pipe->rd_wait, POLLIN | POLLRDNORM);
		kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
		// The wait's own result is ignored: the signal test above decides.
		(void)wait_event_interruptible_exclusive(pipe->wr_wait, pipe_writable(pipe));
		__pipe_lock(pipe);
		was_empty = pipe_empty(pipe->head, pipe->tail);
		wake_next_writer = true;
	}
out:
	if (pipe_full(pipe->head, pipe->tail, pipe->max_usage))
		wake_next_writer = false;
	__pipe_unlock(pipe);

	if (was_empty || pipe->poll_usage)
		wake_up_interruptible_sync_poll(&pipe->rd_wait, POLLIN | POLLRDNORM);
	kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
	if (wake_next_writer)
		wake_up_interruptible_sync_poll(&pipe->wr_wait, POLLOUT | POLLWRNORM);
	// The data are in the pipe whatever the time update says: reporting
	// its failure instead of the count would make the writer send the
	// same bytes again.
	if (ret > 0 && sb_start_write_trylock(filp->f_inode->i_sb)) {
		(void)file_update_time(filp);
		sb_end_write(filp->f_inode->i_sb);
	}
	return ret;
}

static long pipe_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	unsigned int count, head, tail, mask;

	switch (cmd) {
	case FIONREAD:
		__pipe_lock(pipe);
		count = 0;
		head = pipe->head;
		tail = pipe->tail;
		mask = pipe->ring_size - 1;
		while (tail != head) {
			count += pipe->bufs[tail & mask].len;
			tail++;
		}
		__pipe_unlock(pipe);
		return put_user((int)count, (int __user *)arg) ? -EFAULT : 0;
	default:
		// The notification-queue ioctls come with notification pipes.
		return -ENOIOCTLCMD;
	}
}

static __poll_t pipe_poll(struct file *filp, poll_table *wait)
{
	__poll_t mask;
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	unsigned int head, tail;

	WRITE_ONCE(pipe->poll_usage, true);
	if (filp->f_mode & FM_READ)
		poll_wait(filp, &pipe->rd_wait, wait);
	if (filp->f_mode & FM_WRITE)
		poll_wait(filp, &pipe->wr_wait, wait);

	head = READ_ONCE(pipe->head);
	tail = READ_ONCE(pipe->tail);
	mask = 0;
	if (filp->f_mode & FM_READ) {
		if (!pipe_empty(head, tail))
			mask |= POLLIN | POLLRDNORM;
		if (!pipe->writers && filp->f_version != pipe->w_counter)
			mask |= POLLHUP;
	}
	if (filp->f_mode & FM_WRITE) {
		if (!pipe_full(head, tail, pipe->max_usage))
			mask |= POLLOUT | POLLWRNORM;
		if (!pipe->readers)
			mask |= POLLERR;
	}
	return mask;
}

static void put_pipe_info(struct inode *inode, struct pipe_inode_info *pipe)
{
	int kill = 0;

	spin_lock(&inode->i_lock);
	if (!--pipe->files) {
		inode->i_pipe = nullptr;
		kill = 1;
	}
	spin_unlock(&inode->i_lock);
	if (kill)
		free_pipe_info(pipe);
}

static int pipe_release(struct inode *inode, struct file *file)
{
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)file->private_data;

	__pipe_lock(pipe);
	if (file->f_mode & FM_READ)
		pipe->readers--;
	if (file->f_mode & FM_WRITE)
		pipe->writers--;
	// The last reader or the last writer leaving wakes everybody: a
	// writer must see EPIPE, a reader end of file.
	if (!pipe->readers != !pipe->writers) {
		wake_up_interruptible_all(&pipe->rd_wait);
		wake_up_interruptible_all(&pipe->wr_wait);
		kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
		kill_fasync(&pipe->fasync_writers, SIGIO, POLL_OUT);
	}
	__pipe_unlock(pipe);
	put_pipe_info(inode, pipe);
	return 0;
}

// A reading end joins the readers' list, a writing end the writers'; a
// read-write end joins both or, when the second step fails, neither.
static int pipe_fasync(int fd, struct file *filp, int on)
{
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)filp->private_data;
	int retval = 0;

	__pipe_lock(pipe);
	if (filp->f_mode & FM_READ)
		retval = fasync_helper(fd, filp, on, &pipe->fasync_readers);
	if ((filp->f_mode & FM_WRITE) && retval >= 0) {
		retval = fasync_helper(fd, filp, on, &pipe->fasync_writers);
		if (retval < 0 && (filp->f_mode & FM_READ))
			fasync_helper(-1, filp, 0, &pipe->fasync_readers);
	}
	__pipe_unlock(pipe);
	return retval;
}

// ---- sizes and accounting ----

extern "C" unsigned long account_pipe_buffers(struct user_struct *user, unsigned long old, unsigned long nw)
{
	return (unsigned long)atomic_long_add_return((long)(nw - old), &user->pipe_bufs);
}

extern "C" bool too_many_pipe_buffers_soft(unsigned long user_bufs)
{
	unsigned long soft_limit = READ_ONCE(pipe_user_pages_soft);

	return soft_limit && user_bufs > soft_limit;
}

extern "C" bool too_many_pipe_buffers_hard(unsigned long user_bufs)
{
	unsigned long hard_limit = READ_ONCE(pipe_user_pages_hard);

	return hard_limit && user_bufs > hard_limit;
}

extern "C" bool pipe_is_unprivileged_user(void)
{
	return !capable(CAP_SYS_RESOURCE) && !capable(CAP_SYS_ADMIN);
}

extern "C" unsigned int round_pipe_size(unsigned long size)
{
	if (size > (1U << 31))
		return 0;
	if (size < PAGE_SIZE)
		return PAGE_SIZE;
	// Round up to the next power of two.
	unsigned long v = 1;

	while (v < size)
		v <<= 1;
	return (unsigned int)v;
}

extern "C" struct pipe_inode_info *alloc_pipe_info(void)
{
	struct pipe_inode_info *pipe;
	unsigned long pipe_bufs = PIPE_DEF_BUFFERS;
	struct user_struct *user = get_uid(current_user());
	unsigned long user_bufs;
	unsigned int max_size = READ_ONCE(pipe_max_size);

	pipe = (struct pipe_inode_info *)kzalloc(sizeof(struct pipe_inode_info), GFP_KERNEL_ACCOUNT);
	if (pipe == nullptr)
		goto out_free_uid;

	if (pipe_bufs * PAGE_SIZE > max_size && !capable(CAP_SYS_RESOURCE))
		pipe_bufs = max_size >> PAGE_SHIFT;

	user_bufs = account_pipe_buffers(user, 0, pipe_bufs);
	if (too_many_pipe_buffers_soft(user_bufs) && pipe_is_unprivileged_user()) {
		user_bufs = account_pipe_buffers(user, pipe_bufs, 2);
		pipe_bufs = 2;
	}
	if (too_many_pipe_buffers_hard(user_bufs) && pipe_is_unprivileged_user())
		goto out_revert_acct;

	pipe->bufs = (struct pipe_buffer *)kcalloc(pipe_bufs, sizeof(struct pipe_buffer), GFP_KERNEL_ACCOUNT);
	if (pipe->bufs) {
		init_waitqueue_head(&pipe->rd_wait);
		init_waitqueue_head(&pipe->wr_wait);
		pipe->r_counter = pipe->w_counter = 1;
		pipe->max_usage = (unsigned int)pipe_bufs;
		pipe->ring_size = (unsigned int)pipe_bufs;
		pipe->nr_accounted = (unsigned int)pipe_bufs;
		pipe->user = user;
		mutex_init(&pipe->mutex);
		return pipe;
	}

out_revert_acct:
	(void)account_pipe_buffers(user, pipe_bufs, 0);
	kfree(pipe);
out_free_uid:
	free_uid(user);
	return nullptr;
}

extern "C" void free_pipe_info(struct pipe_inode_info *pipe)
{
	(void)account_pipe_buffers(pipe->user, pipe->nr_accounted, 0);
	free_uid(pipe->user);
	for (unsigned int i = 0; i < pipe->ring_size; i++) {
		struct pipe_buffer *buf = pipe->bufs + i;

		if (buf->ops)
			pipe_buf_release(pipe, buf);
	}
	if (pipe->tmp_page)
		__free_pages(pipe->tmp_page, 0);
	kfree(pipe->bufs);
	kfree(pipe);
}

// ---- pipefs and creation ----

static char *pipefs_dname(struct dentry *dentry, char *buffer, int buflen)
{
	// The name is built at the end of the caller's buffer, as d_path
	// expects of a generated name.
	char tmp[32];
	int sz = snprintf(tmp, sizeof(tmp), "pipe:[%lu]", d_inode(dentry)->i_ino) + 1;

	if (sz > buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	buffer += buflen - sz;
	memcpy(buffer, tmp, (size_t)sz);
	return buffer;
}

static const struct dentry_operations pipefs_dentry_operations = {
	.d_dname = pipefs_dname,
};

static struct inode *get_pipe_inode(void)
{
	struct inode *inode = new_inode_pseudo(pipe_mnt->mnt_sb);
	struct pipe_inode_info *pipe;

	if (!inode)
		goto fail_inode;
	inode->i_ino = get_next_ino();

	pipe = alloc_pipe_info();
	if (!pipe)
		goto fail_iput;

	inode->i_pipe = pipe;
	pipe->files = 2;
	pipe->readers = pipe->writers = 1;
	inode->i_fop = &pipefifo_fops;

	// Marked dirty from the start: a pipe inode is never written back,
	// and a clean one would be put on the writeback lists.
	inode->i_state = I_DIRTY_ALL;
	inode->i_mode = S_IFIFO | S_IRUSR | S_IWUSR;
	inode->i_uid = current_fsuid();
	inode->i_gid = current_fsgid();
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	return inode;

fail_iput:
	iput(inode);
fail_inode:
	return nullptr;
}

extern "C" int create_pipe_files(struct file **res, int flags)
{
	struct inode *inode = get_pipe_inode();
	struct file *f;

	if (!inode)
		return -ENFILE;
	if (flags & O_NOTIFICATION_PIPE) {
		// Notification pipes come with the notification queue.
		free_pipe_info(inode->i_pipe);
		iput(inode);
		return -ENOPKG;
	}

	f = alloc_file_pseudo(inode, pipe_mnt, "", O_WRONLY | (flags & (O_NONBLOCK | O_DIRECT)), &pipefifo_fops);
	if (IS_ERR(f)) {
		free_pipe_info(inode->i_pipe);
		iput(inode);
		return (int)PTR_ERR(f);
	}
	f->private_data = inode->i_pipe;

	res[0] = alloc_file_clone(f, O_RDONLY | (flags & O_NONBLOCK), &pipefifo_fops);
	if (IS_ERR(res[0])) {
		put_pipe_info(inode, inode->i_pipe);
		fput(f);
		return (int)PTR_ERR(res[0]);
	}
	res[0]->private_data = inode->i_pipe;
	res[1] = f;
	stream_open(inode, res[0]);
	stream_open(inode, res[1]);
	return 0;
}

static int __do_pipe_flags(int *fd, struct file **files, int flags)
{
	int error;
	int fdw, fdr;

	if (flags & ~(O_CLOEXEC | O_NONBLOCK | O_DIRECT | O_NOTIFICATION_PIPE))
		return -EINVAL;
	error = create_pipe_files(files, flags);
	if (error)
		return error;
	error = get_unused_fd_flags((unsigned int)flags);
	if (error < 0)
		goto err_read_pipe;
	fdr = error;
	error = get_unused_fd_flags((unsigned int)flags);
	if (error < 0)
		goto err_fdr;
	fdw = error;
	fd[0] = fdr;
	fd[1] = fdw;
	return 0;

err_fdr:
	put_unused_fd((unsigned int)fdr);
err_read_pipe:
	fput(files[0]);
	fput(files[1]);
	return error;
}

extern "C" int do_pipe_flags(int *fd, int flags)
{
	struct file *files[2];
	int error = __do_pipe_flags(fd, files, flags);

	if (!error) {
		fd_install((unsigned int)fd[0], files[0]);
		fd_install((unsigned int)fd[1], files[1]);
	}
	return error;
}

static int do_pipe2(int __user *fildes, int flags)
{
	struct file *files[2];
	int fd[2];
	int error;

	error = __do_pipe_flags(fd, files, flags);
	if (!error) {
		if (unlikely(copy_to_user(fildes, fd, sizeof(fd)))) {
			fput(files[0]);
			fput(files[1]);
			put_unused_fd((unsigned int)fd[0]);
			put_unused_fd((unsigned int)fd[1]);
			error = -EFAULT;
		} else {
			fd_install((unsigned int)fd[0], files[0]);
			fd_install((unsigned int)fd[1], files[1]);
		}
	}
	return error;
}

extern "C" long __x64_sys_pipe2(const struct pt_regs *regs)
{
	return do_pipe2((int __user *)regs->di, (int)regs->si);
}

extern "C" long __x64_sys_pipe(const struct pt_regs *regs)
{
	return do_pipe2((int __user *)regs->di, 0);
}

extern "C" long __ia32_sys_pipe2(const struct pt_regs *regs)
{
	return do_pipe2((int __user *)(regs->bx & 0xffffffffUL), (int)regs->cx);
}

extern "C" long __ia32_sys_pipe(const struct pt_regs *regs)
{
	return do_pipe2((int __user *)(regs->bx & 0xffffffffUL), 0);
}

// ---- FIFOs ----

static int wait_for_partner(struct pipe_inode_info *pipe, unsigned int *cnt)
{
	DEFINE_WAIT(rdwait);
	unsigned int cur = *cnt;

	while (cur == *cnt) {
		prepare_to_wait(&pipe->rd_wait, &rdwait, TASK_INTERRUPTIBLE);
		__pipe_unlock(pipe);
		schedule();
		finish_wait(&pipe->rd_wait, &rdwait);
		__pipe_lock(pipe);
		if (signal_pending(current))
			break;
	}
	return cur == *cnt ? -ERESTARTSYS : 0;
}

static void wake_up_partner(struct pipe_inode_info *pipe)
{
	wake_up_interruptible_all(&pipe->rd_wait);
}

static int fifo_open(struct inode *inode, struct file *filp)
{
	struct pipe_inode_info *pipe;
	bool is_pipe = inode->i_sb->s_magic == PIPEFS_MAGIC;
	int ret;

	filp->f_version = 0;

	spin_lock(&inode->i_lock);
	if (inode->i_pipe) {
		pipe = inode->i_pipe;
		pipe->files++;
		spin_unlock(&inode->i_lock);
	} else {
		spin_unlock(&inode->i_lock);
		pipe = alloc_pipe_info();
		if (!pipe)
			return -ENOMEM;
		pipe->files = 1;
		spin_lock(&inode->i_lock);
		if (unlikely(inode->i_pipe)) {
			inode->i_pipe->files++;
			spin_unlock(&inode->i_lock);
			free_pipe_info(pipe);
			pipe = inode->i_pipe;
		} else {
			inode->i_pipe = pipe;
			spin_unlock(&inode->i_lock);
		}
	}
	filp->private_data = pipe;

	__pipe_lock(pipe);
	stream_open(inode, filp);

	switch (filp->f_mode & (FM_READ | FM_WRITE)) {
	case FM_READ:
		pipe->r_counter++;
		if (pipe->readers++ == 0)
			wake_up_partner(pipe);
		if (!is_pipe && !pipe->writers) {
			if ((filp->f_flags & O_NONBLOCK)) {
				// Poll reports no hang-up until a writer has come.
				filp->f_version = pipe->w_counter;
			} else {
				if (wait_for_partner(pipe, &pipe->w_counter))
					goto err_rd;
			}
		}
		break;
	case FM_WRITE:
		ret = -ENXIO;
		if (!is_pipe && (filp->f_flags & O_NONBLOCK) && !pipe->readers)
			goto err;
		pipe->w_counter++;
		if (!pipe->writers++)
			wake_up_partner(pipe);
		if (!is_pipe && !pipe->readers) {
			if (wait_for_partner(pipe, &pipe->r_counter))
				goto err_wr;
		}
		break;
	case FM_READ | FM_WRITE:
		pipe->readers++;
		pipe->writers++;
		pipe->r_counter++;
		pipe->w_counter++;
		if (pipe->readers == 1 || pipe->writers == 1)
			wake_up_partner(pipe);
		break;
	default:
		ret = -EINVAL;
		goto err;
	}
	__pipe_unlock(pipe);
	return 0;

err_rd:
	if (!--pipe->readers)
		wake_up_interruptible(&pipe->wr_wait);
	ret = -ERESTARTSYS;
	goto err;
err_wr:
	if (!--pipe->writers)
		wake_up_interruptible_all(&pipe->rd_wait);
	ret = -ERESTARTSYS;
	goto err;
err:
	__pipe_unlock(pipe);
	put_pipe_info(inode, pipe);
	return ret;
}

const struct file_operations pipefifo_fops = {
	.read_iter = pipe_read,
	.write_iter = pipe_write,
	.poll = pipe_poll,
	.unlocked_ioctl = pipe_ioctl,
	.open = fifo_open,
	.release = pipe_release,
	.fasync = pipe_fasync,
};

extern "C" struct pipe_inode_info *get_pipe_info(struct file *file, bool for_splice)
{
	struct pipe_inode_info *pipe = (struct pipe_inode_info *)file->private_data;

	if (file->f_op != &pipefifo_fops || !pipe)
		return nullptr;
	if (for_splice && pipe_has_watch_queue(pipe))
		return nullptr;
	return pipe;
}

extern "C" int pipe_resize_ring(struct pipe_inode_info *pipe, unsigned int nr_slots)
{
	struct pipe_buffer *bufs;
	unsigned int head, tail, mask, n;

	bufs = (struct pipe_buffer *)kcalloc(nr_slots, sizeof(*bufs), GFP_KERNEL_ACCOUNT | __GFP_NOWARN);
	if (unlikely(!bufs))
		return -ENOMEM;

	spin_lock_irq(&pipe->rd_wait.lock);
	mask = pipe->ring_size - 1;
	head = pipe->head;
	tail = pipe->tail;
	n = pipe_occupancy(head, tail);
	if (nr_slots < n) {
		spin_unlock_irq(&pipe->rd_wait.lock);
		kfree(bufs);
		return -EBUSY;
	}
	if (n > 0) {
		unsigned int h = head & mask;
		unsigned int t = tail & mask;

		if (h > t) {
			memcpy(bufs, pipe->bufs + t, n * sizeof(struct pipe_buffer));
		} else {
			unsigned int tsize = pipe->ring_size - t;

			if (h > 0)
				memcpy(bufs + tsize, pipe->bufs, h * sizeof(struct pipe_buffer));
			memcpy(bufs, pipe->bufs + t, tsize * sizeof(struct pipe_buffer));
		}
	}
	head = n;
	tail = 0;
	kfree(pipe->bufs);
	pipe->bufs = bufs;
	pipe->ring_size = nr_slots;
	if (pipe->max_usage > nr_slots)
		pipe->max_usage = nr_slots;
	pipe->tail = tail;
	pipe->head = head;
	if (!pipe_has_watch_queue(pipe)) {
		pipe->max_usage = nr_slots;
		pipe->nr_accounted = nr_slots;
	}
	spin_unlock_irq(&pipe->rd_wait.lock);
	wake_up_interruptible(&pipe->wr_wait);
	return 0;
}

static long pipe_set_size(struct pipe_inode_info *pipe, unsigned int arg)
{
	unsigned long user_bufs;
	unsigned int nr_slots, size;
	long ret = 0;

	if (pipe_has_watch_queue(pipe))
		return -EBUSY;
	size = round_pipe_size(arg);
	nr_slots = size >> PAGE_SHIFT;
	if (!nr_slots)
		return -EINVAL;
	if (nr_slots > pipe->max_usage && size > pipe_max_size && !capable(CAP_SYS_RESOURCE))
		return -EPERM;

	user_bufs = account_pipe_buffers(pipe->user, pipe->nr_accounted, nr_slots);
	if (nr_slots > pipe->max_usage &&
	    (too_many_pipe_buffers_hard(user_bufs) || too_many_pipe_buffers_soft(user_bufs)) &&
	    pipe_is_unprivileged_user()) {
		ret = -EPERM;
		goto out_revert_acct;
	}
	ret = pipe_resize_ring(pipe, nr_slots);
	if (ret < 0)
		goto out_revert_acct;
	return (long)pipe->max_usage * PAGE_SIZE;

out_revert_acct:
	(void)account_pipe_buffers(pipe->user, nr_slots, pipe->nr_accounted);
	return ret;
}

extern "C" long pipe_fcntl(struct file *file, unsigned int cmd, unsigned int arg)
{
	struct pipe_inode_info *pipe;
	long ret;

	pipe = get_pipe_info(file, false);
	if (!pipe)
		return -EBADF;
	__pipe_lock(pipe);
	switch (cmd) {
	case F_SETPIPE_SZ:
		ret = pipe_set_size(pipe, arg);
		break;
	case F_GETPIPE_SZ:
		ret = (long)pipe->max_usage * PAGE_SIZE;
		break;
	default:
		ret = -EINVAL;
		break;
	}
	__pipe_unlock(pipe);
	return ret;
}

// ---- start-up ----

static int do_proc_dopipe_max_size(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				   loff_t *ppos)
{
	unsigned int val = READ_ONCE(pipe_max_size);
	struct ctl_table tmp = *table;
	int ret;

	tmp.data = &val;
	ret = proc_douintvec(&tmp, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	val = round_pipe_size(val);
	if (!val)
		return -EINVAL;
	WRITE_ONCE(pipe_max_size, val);
	return 0;
}

static struct ctl_table fs_pipe_sysctls[] = {
	{
		.procname = "pipe-max-size",
		.data = &pipe_max_size,
		.maxlen = sizeof(pipe_max_size),
		.mode = 0644,
		.proc_handler = do_proc_dopipe_max_size,
	},
	{
		.procname = "pipe-user-pages-hard",
		.data = &pipe_user_pages_hard,
		.maxlen = sizeof(pipe_user_pages_hard),
		.mode = 0644,
		.proc_handler = proc_doulongvec_minmax,
	},
	{
		.procname = "pipe-user-pages-soft",
		.data = &pipe_user_pages_soft,
		.maxlen = sizeof(pipe_user_pages_soft),
		.mode = 0644,
		.proc_handler = proc_doulongvec_minmax,
	},
	{},
};

static int pipefs_init_fs_context(struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = init_pseudo(fc, PIPEFS_MAGIC);

	if (!ctx)
		return -ENOMEM;
	ctx->dops = &pipefs_dentry_operations;
	return 0;
}

static struct file_system_type pipe_fs_type = {
	.name = "pipefs",
	.init_fs_context = pipefs_init_fs_context,
	.kill_sb = kill_anon_super,
};

static int __init init_pipe_fs(void)
{
	int err = register_filesystem(&pipe_fs_type);

	if (!err) {
		pipe_mnt = kern_mount(&pipe_fs_type);
		if (IS_ERR(pipe_mnt)) {
			err = (int)PTR_ERR(pipe_mnt);
			unregister_filesystem(&pipe_fs_type);
		}
	}
	register_sysctl("fs", fs_pipe_sysctls);
	return err;
}
fs_initcall(init_pipe_fs);
