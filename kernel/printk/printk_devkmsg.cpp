// /dev/kmsg: one log record per read, with a reading position private to
// each open file; writes inject messages into the log.
//
// Each open file's devkmsg_user::lock serialises its readers and guards
// the record buffers; seq is atomic so that poll and llseek may look at it
// without the lock. Records themselves are read lock-free from the ring.
#include <orvek/atomic.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/kernel.h>
#include <orvek/mutex.h>
#include <orvek/poll.h>
#include <orvek/printk.h>
#include <orvek/ratelimit.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/syslog.h>
#include <orvek/uaccess.h>
#include <orvek/uio.h>
#include <orvek/wait.h>
#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/poll.h>

#include "internal.h"

// Longest text one write may inject.
#define DEVKMSG_WRITE_MAX (PRINTKRB_RECORD_MAX)

struct devkmsg_user {
	atomic64_t seq; // next record to read
	struct ratelimit_state rs;
	struct mutex lock;
	char buf[CONSOLE_EXT_LOG_MAX];            // the formatted line
	struct printk_info info;                  // metadata of the record read
	char text_buf[CONSOLE_EXT_LOG_MAX];       // its text
	struct printk_record record;              // reader view over info and text_buf
};

// Facility not 0: prefix pairs in the text stay as they are.
__printf(3, 4) static void devkmsg_emit(int facility, int level, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vprintk_emit(facility, level, nullptr, fmt, args);
	va_end(args);
}

static ssize_t devkmsg_write(struct kiocb *iocb, struct iov_iter *from)
{
	struct devkmsg_user *user = (struct devkmsg_user *)iocb->ki_filp->private_data;
	size_t len = iov_iter_count(from);
	int facility, level;
	char *buf, *text;

	if (!user || len > DEVKMSG_WRITE_MAX)
		return -EINVAL;

	// Dropped data still counts as written: the writer must not retry.
	if (devkmsg_log & DEVKMSG_LOG_MASK_OFF)
		return (ssize_t)len;
	if (!(devkmsg_log & DEVKMSG_LOG_MASK_ON)) {
		if (!___ratelimit(&user->rs, current->comm))
			return (ssize_t)len;
	}

	buf = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	buf[len] = '\0';
	if (copy_from_iter(buf, len, from) != len) {
		kfree(buf);
		return -EFAULT;
	}

	devkmsg_parse_prefix(buf, &facility, &level, &text);
	devkmsg_emit(facility, level, "%s", text);
	kfree(buf);
	return (ssize_t)len;
}

// The record at seq is readable (perhaps a newer one, if seq was overwritten).
static bool devkmsg_record_ready(struct devkmsg_user *user)
{
	return prb_read_valid(prb, (u64)atomic64_read(&user->seq), &user->record);
}

static ssize_t devkmsg_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct devkmsg_user *user = (struct devkmsg_user *)file->private_data;
	struct printk_info *info = &user->info;
	size_t len;
	ssize_t ret;

	(void)ppos;
	if (!user)
		return -EBADF;

	ret = mutex_lock_interruptible(&user->lock);
	if (ret)
		return ret;

	if (!devkmsg_record_ready(user)) {
		if (file->f_flags & O_NONBLOCK) {
			ret = -EAGAIN;
			goto out;
		}
		// The condition is checked after queueing, so a record stored
		// between the check above and the sleep still wakes us.
		ret = wait_event_interruptible(log_wait, devkmsg_record_ready(user));
		if (ret)
			goto out;
	}

	if (info->seq != (u64)atomic64_read(&user->seq)) {
		// Records were overwritten: report it once, the next read
		// returns the oldest one left.
		atomic64_set(&user->seq, (s64)info->seq);
		ret = -EPIPE;
		goto out;
	}

	len = info_print_ext_header(user->buf, sizeof(user->buf), info);
	len += msg_print_ext_body(user->buf + len, sizeof(user->buf) - len, user->text_buf,
				  min_t(size_t, info->text_len, sizeof(user->text_buf)), &info->dev_info);
	atomic64_set(&user->seq, (s64)(info->seq + 1));

	// Too small a buffer loses the record: it was consumed above.
	if (len > count) {
		ret = -EINVAL;
		goto out;
	}
	if (copy_to_user(buf, user->buf, len)) {
		ret = -EFAULT;
		goto out;
	}
	ret = (ssize_t)len;
out:
	mutex_unlock(&user->lock);
	return ret;
}

// Only a zero offset makes sense: positions are record numbers, not bytes.
static loff_t devkmsg_llseek(struct file *file, loff_t offset, int whence)
{
	struct devkmsg_user *user = (struct devkmsg_user *)file->private_data;

	if (!user)
		return -EBADF;
	if (offset)
		return -ESPIPE;

	switch (whence) {
	case SEEK_SET:
		atomic64_set(&user->seq, (s64)prb_first_valid_seq(prb));
		return 0;
	case SEEK_DATA:
		// The first record after the last syslog "clear".
		atomic64_set(&user->seq, (s64)latched_clear_seq());
		return 0;
	case SEEK_END:
		atomic64_set(&user->seq, (s64)prb_next_seq(prb));
		return 0;
	default:
		return -EINVAL;
	}
}

static unsigned int devkmsg_poll(struct file *file, poll_table *wait)
{
	struct devkmsg_user *user = (struct devkmsg_user *)file->private_data;
	struct printk_info info;
	unsigned int ret = 0;

	if (!user)
		return EPOLLERR | (__poll_t)POLLNVAL;

	poll_wait(file, &log_wait, wait);

	u64 seq = (u64)atomic64_read(&user->seq);
	if (prb_read_valid_info(prb, seq, &info, nullptr)) {
		ret = EPOLLIN | EPOLLRDNORM;
		// Records vanished before this reader got to them.
		if (info.seq != seq)
			ret |= EPOLLERR | EPOLLPRI;
	}
	return ret;
}

static int devkmsg_open(struct inode *inode, struct file *file)
{
	struct devkmsg_user *user;
	int err;

	(void)inode;
	if (devkmsg_log & DEVKMSG_LOG_MASK_OFF)
		return -EPERM;

	// A writer only injects messages; reading needs the syslog read right.
	if ((file->f_flags & O_ACCMODE) != O_WRONLY) {
		err = check_syslog_permissions(SYSLOG_ACTION_READ_ALL, SYSLOG_FROM_READER);
		if (err)
			return err;
	}

	user = (struct devkmsg_user *)kvmalloc(sizeof(*user), GFP_KERNEL);
	if (!user)
		return -ENOMEM;

	ratelimit_state_init(&user->rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	ratelimit_set_flags(&user->rs, RATELIMIT_MSG_ON_RELEASE);
	mutex_init(&user->lock);
	prb_rec_init_rd(&user->record, &user->info, &user->text_buf[0], sizeof(user->text_buf));
	atomic64_set(&user->seq, (s64)prb_first_valid_seq(prb));

	file->private_data = user;
	return 0;
}

static int devkmsg_release(struct inode *inode, struct file *file)
{
	struct devkmsg_user *user = (struct devkmsg_user *)file->private_data;

	(void)inode;
	if (!user)
		return 0;
	if (user->rs.missed)
		printk(KERN_WARNING "printk: %s: %d output lines suppressed due to ratelimiting\n", current->comm,
		       user->rs.missed);
	kvfree(user);
	return 0;
}

extern "C" const struct file_operations kmsg_fops = {
	.llseek = devkmsg_llseek,
	.read = devkmsg_read,
	.write_iter = devkmsg_write,
	.poll = devkmsg_poll,
	.open = devkmsg_open,
	.release = devkmsg_release,
};
