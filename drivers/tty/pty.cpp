// Pseudo-terminals: pairs of terminals joined back to back, the master
// opened through /dev/ptmx and the slave a node of devpts. What one end
// writes goes into the other end's flip buffer and line discipline.
//
// Locking: devpts_mutex guards index allocation, slave-node removal at
// master close and the slave lookup; tty_mutex guards the creation of a
// pair; packet status bits change under the owning end's ctrl.lock with
// interrupts off.
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/cdev.h>
#include <orvek/cred.h>
#include <orvek/device.h>
#include <orvek/devpts_fs.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/init.h>
#include <orvek/kdev_t.h>
#include <orvek/moduleparam.h>
#include <orvek/mount.h>
#include <orvek/mutex.h>
#include <orvek/panic.h>
#include <orvek/path.h>
#include <orvek/pid.h>
#include <orvek/poll.h>
#include <orvek/seq_file.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/tty.h>
#include <orvek/tty_flip.h>
#include <arch/uaccess.h>
#include <uapi/orvek/signal.h>

#define PTY_MEM_LIMIT 8192

static DEFINE_MUTEX(devpts_mutex);

static struct tty_driver *ptm_driver;
static struct tty_driver *pts_driver;
static struct cdev ptmx_cdev;
static struct file_operations ptmx_fops;

static bool pty_is_master(const struct tty_struct *tty)
{
	return tty->driver->subtype == TTYDRV_SUB_PTY_MASTER;
}

static void pty_close(struct tty_struct *tty, struct file *filp)
{
	(void)filp;
	if (pty_is_master(tty))
		WARN_ON(tty->count > 1);
	else {
		if (test_bit(TTYF_IO_ERROR, &tty->flags))
			return;
		if (tty->count > 2)
			return;
	}
	set_bit(TTYF_IO_ERROR, &tty->flags);
	wake_up_interruptible(&tty->read_wait);
	wake_up_interruptible(&tty->write_wait);
	spin_lock_irq(&tty->ctrl.lock);
	tty->ctrl.packet = false;
	spin_unlock_irq(&tty->ctrl.lock);

	if (!tty->link)
		return;
	set_bit(TTYF_OTHER_CLOSED, &tty->link->flags);
	wake_up_interruptible(&tty->link->read_wait);
	wake_up_interruptible(&tty->link->write_wait);
	if (pty_is_master(tty)) {
		set_bit(TTYF_OTHER_CLOSED, &tty->flags);
		if (tty->driver == ptm_driver) {
			mutex_lock(&devpts_mutex);
			if (tty->link->driver_data)
				devpts_pty_kill((struct dentry *)tty->link->driver_data);
			mutex_unlock(&devpts_mutex);
		}
		tty_vhangup(tty->link);
	}
}

// The receiving end consumed input: writers of this end may go on, and
// every later unthrottle request comes here again.
static void pty_unthrottle(struct tty_struct *tty)
{
	tty_wakeup(tty->link);
	set_bit(TTYF_THROTTLED, &tty->flags);
}

static ssize_t pty_write(struct tty_struct *tty, const u8 *buf, size_t c)
{
	struct tty_struct *to = tty->link;

	if (tty->flow.stopped || !c)
		return 0;
	return (ssize_t)tty_insert_flip_string_and_push_buffer(to->port, buf, c);
}

static unsigned int pty_write_room(struct tty_struct *tty)
{
	if (tty->flow.stopped)
		return 0;
	return tty_buffer_space_avail(tty->link->port);
}

static int pty_set_lock(struct tty_struct *tty, int __user *arg)
{
	int val;

	if (get_user(val, arg))
		return -EFAULT;
	if (val)
		set_bit(TTYF_PTY_LOCK, &tty->flags);
	else
		clear_bit(TTYF_PTY_LOCK, &tty->flags);
	return 0;
}

static int pty_get_lock(struct tty_struct *tty, int __user *arg)
{
	int locked = test_bit(TTYF_PTY_LOCK, &tty->flags);

	return put_user(locked, arg);
}

static int pty_set_pktmode(struct tty_struct *tty, int __user *arg)
{
	int pktmode;

	if (get_user(pktmode, arg))
		return -EFAULT;

	spin_lock_irq(&tty->ctrl.lock);
	if (pktmode) {
		if (!tty->ctrl.packet) {
			// A reader never sees packet mode with a stale status.
			tty->link->ctrl.pktstatus = 0;
			smp_mb();
			tty->ctrl.packet = true;
		}
	} else {
		tty->ctrl.packet = false;
	}
	spin_unlock_irq(&tty->ctrl.lock);
	return 0;
}

static int pty_get_pktmode(struct tty_struct *tty, int __user *arg)
{
	int pktmode = tty->ctrl.packet;

	return put_user(pktmode, arg);
}

static int pty_signal(struct tty_struct *tty, int sig)
{
	struct pid *pgrp;

	if (sig != SIGINT && sig != SIGQUIT && sig != SIGTSTP)
		return -EINVAL;
	if (tty->link) {
		pgrp = tty_get_pgrp(tty->link);
		if (pgrp)
			kill_pgrp(pgrp, sig, 1);
		put_pid(pgrp);
	}
	return 0;
}

static void pty_flush_buffer(struct tty_struct *tty)
{
	struct tty_struct *to = tty->link;

	if (!to)
		return;
	tty_buffer_flush(to, nullptr);
	if (to->ctrl.packet) {
		spin_lock_irq(&tty->ctrl.lock);
		tty->ctrl.pktstatus |= PKTSTAT_FLUSH_WRITE;
		wake_up_interruptible(&to->read_wait);
		spin_unlock_irq(&tty->ctrl.lock);
	}
}

static int pty_open(struct tty_struct *tty, struct file *filp)
{
	(void)filp;
	if (!tty || !tty->link)
		return -ENODEV;
	if (test_bit(TTYF_OTHER_CLOSED, &tty->flags))
		goto out;
	if (test_bit(TTYF_PTY_LOCK, &tty->link->flags))
		goto out;
	if (tty->driver->subtype == TTYDRV_SUB_PTY_SLAVE && tty->link->count != 1)
		goto out;

	clear_bit(TTYF_IO_ERROR, &tty->flags);
	clear_bit(TTYF_OTHER_CLOSED, &tty->link->flags);
	set_bit(TTYF_THROTTLED, &tty->flags);
	return 0;
out:
	set_bit(TTYF_IO_ERROR, &tty->flags);
	return -EIO;
}

static void pty_set_termios(struct tty_struct *tty, const struct ktermios *old_termios)
{
	// The packet-mode master learns of flow-control changes.
	if (tty->link && tty->link->ctrl.packet) {
		int extproc = (old_termios->c_lflag & LFLAG_EXTPROC) | L_FLAG(tty, LFLAG_EXTPROC);
		bool old_flow = (old_termios->c_iflag & IXON) && old_termios->c_cc[VSTOP] == '\023' &&
				old_termios->c_cc[VSTART] == '\021';
		bool new_flow = I_FLAG(tty, IXON) && CC_OF(tty, VSTOP) == '\023' && CC_OF(tty, VSTART) == '\021';

		if (old_flow != new_flow || extproc) {
			spin_lock_irq(&tty->ctrl.lock);
			if (old_flow != new_flow) {
				tty->ctrl.pktstatus &= ~(PKTSTAT_DO_STOP | PKTSTAT_NO_STOP);
				if (new_flow)
					tty->ctrl.pktstatus |= PKTSTAT_DO_STOP;
				else
					tty->ctrl.pktstatus |= PKTSTAT_NO_STOP;
			}
			if (extproc)
				tty->ctrl.pktstatus |= PKTSTAT_IOCTL;
			spin_unlock_irq(&tty->ctrl.lock);
			wake_up_interruptible(&tty->link->read_wait);
		}
	}
	tty->termios.c_cflag &= ~(CSIZE | PARENB);
	tty->termios.c_cflag |= (CS8 | CREAD);
}

static int pty_resize(struct tty_struct *tty, struct winsize *ws)
{
	struct pid *pgrp, *rpgrp;
	struct tty_struct *pty = tty->link;

	mutex_lock(&tty->winsize_mutex);
	if (!memcmp(ws, &tty->winsize, sizeof(*ws)))
		goto done;

	pgrp = tty_get_pgrp(tty);
	rpgrp = tty_get_pgrp(pty);
	if (pgrp)
		kill_pgrp(pgrp, SIGWINCH, 1);
	if (rpgrp != pgrp && rpgrp)
		kill_pgrp(rpgrp, SIGWINCH, 1);
	put_pid(pgrp);
	put_pid(rpgrp);

	tty->winsize = *ws;
	pty->winsize = *ws;
done:
	mutex_unlock(&tty->winsize_mutex);
	return 0;
}

static void pty_start(struct tty_struct *tty)
{
	unsigned long flags;

	if (tty->link && tty->link->ctrl.packet) {
		spin_lock_irqsave(&tty->ctrl.lock, flags);
		tty->ctrl.pktstatus &= ~PKTSTAT_STOP;
		tty->ctrl.pktstatus |= PKTSTAT_START;
		spin_unlock_irqrestore(&tty->ctrl.lock, flags);
		wake_up_interruptible_poll(&tty->link->read_wait, EPOLLIN);
	}
}

static void pty_stop(struct tty_struct *tty)
{
	unsigned long flags;

	if (tty->link && tty->link->ctrl.packet) {
		spin_lock_irqsave(&tty->ctrl.lock, flags);
		tty->ctrl.pktstatus &= ~PKTSTAT_START;
		tty->ctrl.pktstatus |= PKTSTAT_STOP;
		spin_unlock_irqrestore(&tty->ctrl.lock, flags);
		wake_up_interruptible_poll(&tty->link->read_wait, EPOLLIN);
	}
}

// Only the master is installed; it creates the slave with it.
static int pty_common_install(struct tty_driver *driver, struct tty_struct *tty, bool legacy)
{
	struct tty_struct *o_tty;
	struct tty_port *ports[2];
	int idx = tty->index;
	int retval = -ENOMEM;

	if (driver->subtype != TTYDRV_SUB_PTY_MASTER)
		return -EIO;

	ports[0] = (struct tty_port *)kmalloc(sizeof(**ports), GFP_KERNEL);
	ports[1] = (struct tty_port *)kmalloc(sizeof(**ports), GFP_KERNEL);
	if (!ports[0] || !ports[1])
		goto err;
	o_tty = alloc_tty_struct(driver->other, idx);
	if (!o_tty)
		goto err;

	if (legacy) {
		// Legacy pairs keep their settings between opens and live in
		// their drivers' line tables.
		tty_init_termios(tty);
		tty_init_termios(o_tty);
		driver->other->ttys[idx] = o_tty;
		driver->ttys[idx] = tty;
	} else {
		tty->termios_locked = {};
		o_tty->termios_locked = {};
		tty->termios = driver->init_termios;
		o_tty->termios = driver->other->init_termios;
	}

	tty_driver_kref_get(driver->other);
	tty->link = o_tty;
	o_tty->link = tty;
	tty_port_init(ports[0]);
	tty_port_init(ports[1]);
	tty_buffer_set_limit(ports[0], PTY_MEM_LIMIT);
	tty_buffer_set_limit(ports[1], PTY_MEM_LIMIT);
	o_tty->port = ports[0];
	tty->port = ports[1];
	o_tty->port->itty = o_tty;

	tty_driver_kref_get(driver);
	tty->count++;
	o_tty->count++;
	return 0;
err:
	kfree(ports[0]);
	kfree(ports[1]);
	return retval;
}

static void pty_cleanup(struct tty_struct *tty)
{
	tty_port_put(tty->port);
}

static int pty_unix98_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case TTYIO_SET_PTY_LOCK:
		return pty_set_lock(tty, (int __user *)arg);
	case TTYIO_GET_PTY_LOCK:
		return pty_get_lock(tty, (int __user *)arg);
	case TTYIO_SET_PACKET_MODE:
		return pty_set_pktmode(tty, (int __user *)arg);
	case TTYIO_GET_PACKET_MODE:
		return pty_get_pktmode(tty, (int __user *)arg);
	case TTYIO_GET_PTY_INDEX:
		return put_user((unsigned int)tty->index, (unsigned int __user *)arg);
	case TTYIO_SEND_SIGNAL:
		return pty_signal(tty, (int)arg);
	}
	return -ENOIOCTLCMD;
}

static long pty_unix98_compat_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	// Pointers of 32-bit callers are zero-extended; the signal is a value.
	if (cmd != TTYIO_SEND_SIGNAL)
		arg = (unsigned long)(u32)arg;
	return pty_unix98_ioctl(tty, cmd, arg);
}

// A master is never reopened by number.
static struct tty_struct *ptm_unix98_lookup(struct tty_driver *driver, struct file *file, int idx)
{
	(void)driver;
	(void)file;
	(void)idx;
	return (struct tty_struct *)ERR_PTR(-EIO);
}

static struct tty_struct *pts_unix98_lookup(struct tty_driver *driver, struct file *file, int idx)
{
	struct tty_struct *tty;

	(void)driver;
	(void)idx;
	mutex_lock(&devpts_mutex);
	tty = (struct tty_struct *)devpts_get_priv(file->f_path.dentry);
	mutex_unlock(&devpts_mutex);
	if (!tty)
		return (struct tty_struct *)ERR_PTR(-EIO);
	return tty;
}

static int pty_unix98_install(struct tty_driver *driver, struct tty_struct *tty)
{
	return pty_common_install(driver, tty, false);
}

static void pty_unix98_remove(struct tty_driver *driver, struct tty_struct *tty)
{
	struct pts_fs_info *fsi;

	if (tty->driver->subtype == TTYDRV_SUB_PTY_MASTER)
		fsi = (struct pts_fs_info *)tty->driver_data;
	else
		fsi = (struct pts_fs_info *)tty->link->driver_data;

	if (fsi) {
		devpts_kill_index(fsi, tty->index);
		devpts_release(fsi);
	}
	(void)driver;
}

static void pty_show_fdinfo(struct tty_struct *tty, struct seq_file *m)
{
	seq_printf(m, "tty-index:\t%d\n", tty->index);
}

static const struct tty_operations ptm_unix98_ops = {
	.lookup = ptm_unix98_lookup,
	.install = pty_unix98_install,
	.remove = pty_unix98_remove,
	.open = pty_open,
	.close = pty_close,
	.cleanup = pty_cleanup,
	.write = pty_write,
	.write_room = pty_write_room,
	.ioctl = pty_unix98_ioctl,
	.compat_ioctl = pty_unix98_compat_ioctl,
	.unthrottle = pty_unthrottle,
	.flush_buffer = pty_flush_buffer,
	.resize = pty_resize,
	.show_fdinfo = pty_show_fdinfo,
};

static const struct tty_operations pty_unix98_ops = {
	.lookup = pts_unix98_lookup,
	.install = pty_unix98_install,
	.remove = pty_unix98_remove,
	.open = pty_open,
	.close = pty_close,
	.cleanup = pty_cleanup,
	.write = pty_write,
	.write_room = pty_write_room,
	.set_termios = pty_set_termios,
	.unthrottle = pty_unthrottle,
	.stop = pty_stop,
	.start = pty_start,
	.flush_buffer = pty_flush_buffer,
};

extern "C" int ptm_open_peer(struct file *master, struct tty_struct *tty, int flags)
{
	int fd;
	struct file *filp;
	int retval = -EINVAL;
	struct path path;

	if (tty->driver != ptm_driver)
		return -EIO;

	fd = get_unused_fd_flags((unsigned)flags);
	if (fd < 0)
		return fd;

	// The slave is opened on the master's own devpts instance.
	path.mnt = devpts_mntget(master, (struct pts_fs_info *)tty->driver_data);
	if (IS_ERR(path.mnt)) {
		retval = (int)PTR_ERR(path.mnt);
		goto err_put;
	}
	path.dentry = (struct dentry *)tty->link->driver_data;

	filp = dentry_open(&path, flags, current_cred());
	mntput(path.mnt);
	if (IS_ERR(filp)) {
		retval = (int)PTR_ERR(filp);
		goto err_put;
	}
	fd_install((unsigned)fd, filp);
	return fd;
err_put:
	put_unused_fd((unsigned)fd);
	return retval;
}

static int ptmx_open(struct inode *inode, struct file *filp)
{
	struct pts_fs_info *fsi;
	struct tty_struct *tty;
	struct dentry *dentry;
	int retval;
	int index;

	nonseekable_open(inode, filp);
	filp->f_mode |= FM_NO_NOTIFY;

	retval = tty_alloc_file(filp);
	if (retval)
		return retval;

	fsi = devpts_acquire(filp);
	if (IS_ERR(fsi)) {
		retval = (int)PTR_ERR(fsi);
		goto out_free_file;
	}

	mutex_lock(&devpts_mutex);
	index = devpts_new_index(fsi);
	mutex_unlock(&devpts_mutex);

	retval = index;
	if (index < 0)
		goto out_put_fsi;

	mutex_lock(&tty_mutex);
	tty = tty_init_dev(ptm_driver, index);
	mutex_unlock(&tty_mutex);

	retval = (int)PTR_ERR(tty);
	if (IS_ERR(tty))
		goto out;

	// The slave cannot be opened until the master unlocks it.
	set_bit(TTYF_PTY_LOCK, &tty->flags);
	tty->driver_data = fsi;

	tty_add_file(tty, filp);

	dentry = devpts_pty_new(fsi, index, tty->link);
	if (IS_ERR(dentry)) {
		retval = (int)PTR_ERR(dentry);
		goto err_release;
	}
	tty->link->driver_data = dentry;

	retval = ptm_driver->ops->open(tty, filp);
	if (retval)
		goto err_release;

	tty_unlock(tty);
	return 0;
err_release:
	tty_unlock(tty);
	// The normal release gives back the index and the instance.
	tty_release(inode, filp);
	return retval;
out:
	devpts_kill_index(fsi, index);
out_put_fsi:
	devpts_release(fsi);
out_free_file:
	tty_free_file(filp);
	return retval;
}


// ---- Legacy pairs ----

static int pty_install(struct tty_driver *driver, struct tty_struct *tty)
{
	return pty_common_install(driver, tty, true);
}

static void pty_remove(struct tty_driver *driver, struct tty_struct *tty)
{
	struct tty_struct *pair = tty->link;

	driver->ttys[tty->index] = nullptr;
	if (pair)
		pair->driver->ttys[pair->index] = nullptr;
}

static int pty_bsd_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	// Legacy pairs have fixed numbers: no index to report.
	if (cmd == TTYIO_GET_PTY_INDEX)
		return -EINVAL;
	return pty_unix98_ioctl(tty, cmd, arg);
}

static long pty_bsd_compat_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	if (cmd != TTYIO_SEND_SIGNAL)
		arg = (unsigned long)(u32)arg;
	return pty_bsd_ioctl(tty, cmd, arg);
}

static const struct tty_operations master_pty_ops_bsd = {
	.install = pty_install,
	.remove = pty_remove,
	.open = pty_open,
	.close = pty_close,
	.cleanup = pty_cleanup,
	.write = pty_write,
	.write_room = pty_write_room,
	.ioctl = pty_bsd_ioctl,
	.compat_ioctl = pty_bsd_compat_ioctl,
	.unthrottle = pty_unthrottle,
	.flush_buffer = pty_flush_buffer,
	.resize = pty_resize,
};

static const struct tty_operations slave_pty_ops_bsd = {
	.install = pty_install,
	.remove = pty_remove,
	.open = pty_open,
	.close = pty_close,
	.cleanup = pty_cleanup,
	.write = pty_write,
	.write_room = pty_write_room,
	.set_termios = pty_set_termios,
	.unthrottle = pty_unthrottle,
	.stop = pty_stop,
	.start = pty_start,
	.flush_buffer = pty_flush_buffer,
	.resize = pty_resize,
};

// Boot-time only: the number of legacy pairs (none by default).
static int legacy_count;
__module_param_call(legacy_count, "pty.legacy_count", param_ops_int, &legacy_count, 0, -1, 0);

static void __init legacy_pty_init(void)
{
	struct tty_driver *pty_driver, *pty_slave_driver;

	if (legacy_count <= 0)
		return;

	pty_driver = tty_alloc_driver((unsigned int)legacy_count,
				      TTYDRV_RESET_TERMIOS | TTYDRV_REAL_RAW | TTYDRV_DYNAMIC_ALLOC);
	if (IS_ERR(pty_driver))
		panic("Couldn't allocate pty driver");
	pty_slave_driver = tty_alloc_driver((unsigned int)legacy_count,
					    TTYDRV_RESET_TERMIOS | TTYDRV_REAL_RAW | TTYDRV_DYNAMIC_ALLOC);
	if (IS_ERR(pty_slave_driver))
		panic("Couldn't allocate pty slave driver");

	pty_driver->driver_name = "pty_master";
	pty_driver->name = "pty";
	pty_driver->major = PTY_MASTER_MAJOR;
	pty_driver->minor_start = 0;
	pty_driver->type = TTYDRV_TYPE_PTY;
	pty_driver->subtype = TTYDRV_SUB_PTY_MASTER;
	pty_driver->init_termios = tty_std_termios;
	pty_driver->init_termios.c_iflag = 0;
	pty_driver->init_termios.c_oflag = 0;
	pty_driver->init_termios.c_cflag = B38400 | CS8 | CREAD;
	pty_driver->init_termios.c_lflag = 0;
	pty_driver->init_termios.c_ispeed = 38400;
	pty_driver->init_termios.c_ospeed = 38400;
	pty_driver->other = pty_slave_driver;
	tty_set_operations(pty_driver, &master_pty_ops_bsd);

	pty_slave_driver->driver_name = "pty_slave";
	pty_slave_driver->name = "ttyp";
	pty_slave_driver->major = PTY_SLAVE_MAJOR;
	pty_slave_driver->minor_start = 0;
	pty_slave_driver->type = TTYDRV_TYPE_PTY;
	pty_slave_driver->subtype = TTYDRV_SUB_PTY_SLAVE;
	pty_slave_driver->init_termios = tty_std_termios;
	pty_slave_driver->init_termios.c_cflag = B38400 | CS8 | CREAD;
	pty_slave_driver->init_termios.c_ispeed = 38400;
	pty_slave_driver->init_termios.c_ospeed = 38400;
	pty_slave_driver->other = pty_driver;
	tty_set_operations(pty_slave_driver, &slave_pty_ops_bsd);

	if (tty_register_driver(pty_driver))
		panic("Couldn't register pty driver");
	if (tty_register_driver(pty_slave_driver))
		panic("Couldn't register pty slave driver");
}

static void __init unix98_pty_init(void)
{
	ptm_driver = tty_alloc_driver(NR_UNIX98_PTY_MAX, TTYDRV_RESET_TERMIOS | TTYDRV_REAL_RAW | TTYDRV_DYNAMIC_DEV |
								  TTYDRV_DEVPTS_MEM | TTYDRV_DYNAMIC_ALLOC);
	if (IS_ERR(ptm_driver))
		panic("Couldn't allocate Unix98 ptm driver");
	pts_driver = tty_alloc_driver(NR_UNIX98_PTY_MAX, TTYDRV_RESET_TERMIOS | TTYDRV_REAL_RAW | TTYDRV_DYNAMIC_DEV |
								  TTYDRV_DEVPTS_MEM | TTYDRV_DYNAMIC_ALLOC);
	if (IS_ERR(pts_driver))
		panic("Couldn't allocate Unix98 pts driver");

	ptm_driver->driver_name = "pty_master";
	ptm_driver->name = "ptm";
	ptm_driver->major = UNIX98_PTY_MASTER_MAJOR;
	ptm_driver->minor_start = 0;
	ptm_driver->type = TTYDRV_TYPE_PTY;
	ptm_driver->subtype = TTYDRV_SUB_PTY_MASTER;
	ptm_driver->init_termios = tty_std_termios;
	ptm_driver->init_termios.c_iflag = 0;
	ptm_driver->init_termios.c_oflag = 0;
	ptm_driver->init_termios.c_cflag = B38400 | CS8 | CREAD;
	ptm_driver->init_termios.c_lflag = 0;
	ptm_driver->init_termios.c_ispeed = 38400;
	ptm_driver->init_termios.c_ospeed = 38400;
	ptm_driver->other = pts_driver;
	tty_set_operations(ptm_driver, &ptm_unix98_ops);

	pts_driver->driver_name = "pty_slave";
	pts_driver->name = "pts";
	pts_driver->major = UNIX98_PTY_SLAVE_MAJOR;
	pts_driver->minor_start = 0;
	pts_driver->type = TTYDRV_TYPE_PTY;
	pts_driver->subtype = TTYDRV_SUB_PTY_SLAVE;
	pts_driver->init_termios = tty_std_termios;
	pts_driver->init_termios.c_cflag = B38400 | CS8 | CREAD;
	pts_driver->init_termios.c_ispeed = 38400;
	pts_driver->init_termios.c_ospeed = 38400;
	pts_driver->other = ptm_driver;
	tty_set_operations(pts_driver, &pty_unix98_ops);

	if (tty_register_driver(ptm_driver))
		panic("Couldn't register Unix98 ptm driver");
	if (tty_register_driver(pts_driver))
		panic("Couldn't register Unix98 pts driver");

	tty_default_fops(&ptmx_fops);
	ptmx_fops.open = ptmx_open;

	cdev_init(&ptmx_cdev, &ptmx_fops);
	if (cdev_add(&ptmx_cdev, MKDEV(TTYAUX_MAJOR, 2), 1) ||
	    register_chrdev_region(MKDEV(TTYAUX_MAJOR, 2), 1, "/dev/ptmx") < 0)
		panic("Couldn't register /dev/ptmx driver");
	tty_create_device(MKDEV(TTYAUX_MAJOR, 2), "ptmx");
}

static int __init pty_init(void)
{
	legacy_pty_init();
	unix98_pty_init();
	return 0;
}
device_initcall(pty_init);
