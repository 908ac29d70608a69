// /proc/kmsg: the kernel log read destructively through the syslog
// actions, as one reader among the syslog(2) callers.
#include "internal.h"

#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/init.h>
#include <orvek/poll.h>
#include <orvek/seq_file.h>
#include <orvek/syslog.h>
#include <uapi/orvek/fcntl.h>

extern "C" {

static int kmsg_open(struct inode *inode, struct file *file)
{
	(void)inode, (void)file;
	return do_syslog(SYSLOG_ACTION_OPEN, nullptr, 0, SYSLOG_FROM_PROC);
}

static int kmsg_release(struct inode *inode, struct file *file)
{
	(void)inode, (void)file;
	(void)do_syslog(SYSLOG_ACTION_CLOSE, nullptr, 0, SYSLOG_FROM_PROC);
	return 0;
}

static ssize_t kmsg_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	(void)ppos;
	if ((file->f_flags & O_NONBLOCK) && !do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0, SYSLOG_FROM_PROC))
		return -EAGAIN;
	return do_syslog(SYSLOG_ACTION_READ, buf, (int)min_t(size_t, count, 0x7fffffff), SYSLOG_FROM_PROC);
}

static unsigned int kmsg_poll(struct file *file, struct poll_table_struct *wait)
{
	poll_wait(file, &log_wait, wait);
	if (do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0, SYSLOG_FROM_PROC))
		return POLLIN | POLLRDNORM;
	return 0;
}

static const struct proc_ops kmsg_proc_ops = {
	.proc_flags = PROC_ENTRY_PERMANENT,
	.proc_open = kmsg_open,
	.proc_read = kmsg_read,
	.proc_lseek = generic_file_llseek,
	.proc_release = kmsg_release,
	.proc_poll = kmsg_poll,
};

static int __init proc_kmsg_init(void)
{
	proc_create("kmsg", 0400, nullptr, &kmsg_proc_ops);
	return 0;
}
fs_initcall(proc_kmsg_init);

} // extern "C"
