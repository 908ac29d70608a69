// The TTY core: the driver registry, the life of a tty_struct from first
// open to the work item that frees it, hangup, the secure-attention kill,
// the file operations of every terminal node, console redirection and the
// start-up of the major-5 devices.
//
// Locking: tty_mutex guards the driver list, every driver's ttys table
// and the lookup-then-install of a tty; it is never taken while waiting
// for the tty lock of an existing tty. Per tty: legacy_mutex (the tty
// lock) for open, release and hangup; files_lock for tty_files;
// atomic_write_lock serialises writers. Process context throughout,
// except tty_hangup and do_SAK, which only queue work.
#include <orvek/bitops.h>
#include <orvek/poll.h>
#include <orvek/bug.h>
#include <orvek/capability.h>
#include <orvek/cdev.h>
#include <orvek/console.h>
#include <orvek/kdev_t.h>
#include <orvek/device.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/init.h>
#include <orvek/jiffies.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>
#include <orvek/binfmts.h>
#include <orvek/root_dev.h>
#include <orvek/timekeeping.h>
#include <orvek/panic.h>
#include <orvek/pid.h>
#include <orvek/printk.h>
#include <orvek/proc_fs.h>
#include <orvek/serial_8250.h>
#include <orvek/rwlock.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/sysfs.h>
#include <orvek/string.h>
#include <orvek/tty.h>
#include <orvek/tty_flip.h>
#include <orvek/uaccess.h>
#include <orvek/uio.h>
#include <arch/uaccess.h>
#include <uapi/orvek/capability.h>
#include <uapi/orvek/serial.h>
#include <uapi/orvek/signal.h>

extern "C" {
LIST_HEAD(tty_drivers);		// newest first; under tty_mutex
DEFINE_MUTEX(tty_mutex);
}

static struct class_ *tty_class;
static struct cdev tty_cdev, console_cdev;
static struct device *consdev;

// Where writes to /dev/console and /dev/tty0 go instead, with a file
// reference; under redirect_lock.
static DEFINE_SPINLOCK(redirect_lock);
static struct file *redirect;

static ssize_t tty_read(struct kiocb *iocb, struct iov_iter *to);
static ssize_t tty_write(struct kiocb *iocb, struct iov_iter *from);
static long tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
static long tty_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
static void release_tty(struct tty_struct *tty, int idx);

static inline bool tty_is_master(const struct tty_struct *tty)
{
	return tty->driver->type == TTYDRV_TYPE_PTY && tty->driver->subtype == TTYDRV_SUB_PTY_MASTER;
}

static inline bool tty_is_slave(const struct tty_struct *tty)
{
	return tty->driver->type == TTYDRV_TYPE_PTY && tty->driver->subtype == TTYDRV_SUB_PTY_SLAVE;
}

// ---- Names and numbers ----

extern "C" const char *tty_name(const struct tty_struct *tty)
{
	if (!tty)
		return "NULL tty";
	return tty->name;
}

extern "C" const char *tty_driver_name(const struct tty_struct *tty)
{
	if (!tty || !tty->driver)
		return "";
	return tty->driver->name;
}

extern "C" dev_t tty_devnum(struct tty_struct *tty)
{
	return MKDEV(tty->driver->major, tty->driver->minor_start) + tty->index;
}

// Pseudo-terminal nodes are named by the old letter-and-hex-digit scheme.
static void pty_line_name(struct tty_driver *driver, int index, char *p)
{
	static const char ptychar[] = "pqrstuvwxyzabcde";
	int i = index + driver->name_base;

	sprintf(p, "%s%c%x", driver->subtype == TTYDRV_SUB_PTY_SLAVE ? "tty" : driver->name, ptychar[i >> 4 & 0xf],
		i & 0xf);
}

static ssize_t tty_line_name(struct tty_driver *driver, int index, char *p)
{
	if (driver->flags & TTYDRV_UNNUMBERED_NODE)
		return sprintf(p, "%s", driver->name);
	return sprintf(p, "%s%d", driver->name, index + driver->name_base);
}

extern "C" struct tty_struct *file_tty(struct file *file)
{
	return ((struct tty_file_private *)file->private_data)->tty;
}

static int tty_paranoia_check(struct tty_struct *tty, struct inode *inode, const char *routine)
{
	if (!tty) {
		printk(KERN_WARNING "(%d:%d): %s: NULL tty\n", MAJOR(inode->i_rdev), MINOR(inode->i_rdev), routine);
		return 1;
	}
	return 0;
}

// The number of files plus kernel and master opens must equal count.
static void check_tty_count(struct tty_struct *tty, const char *routine)
{
	struct list_head *p;
	int count = 0, kopen_count = 0;

	spin_lock(&tty->files_lock);
	list_for_each(p, &tty->tty_files)
		count++;
	spin_unlock(&tty->files_lock);
	if (tty_is_slave(tty) && tty->link && tty->link->count)
		count++;
	if (tty_port_kopened(tty->port))
		kopen_count++;
	if (tty->count != (count + kopen_count))
		printk(KERN_WARNING "%s %s: %s: tty->count(%d) != (#fd's(%d) + #kopen's(%d))\n",
		       tty_driver_name(tty), tty_name(tty), routine, tty->count, count, kopen_count);
}

// ---- Driver registry ----

static struct tty_driver *get_tty_driver(dev_t device, int *index)
{
	struct tty_driver *p;

	list_for_each_entry(p, &tty_drivers, tty_drivers) {
		dev_t base = MKDEV(p->major, p->minor_start);

		if (device < base || device >= base + p->num)
			continue;
		*index = (int)(device - base);
		return tty_driver_kref_get(p);
	}
	return nullptr;
}

// Caller holds tty_mutex; the result holds a driver reference.
static struct tty_driver *tty_lookup_driver(dev_t device, struct file *filp, int *index)
{
	struct tty_driver *driver = nullptr;

	switch (device) {
	case MKDEV(TTY_MAJOR, 0):
		// The virtual terminals are not part of this system yet.
		return (struct tty_driver *)ERR_PTR(-ENODEV);
	case MKDEV(TTYAUX_MAJOR, 1): {
		struct tty_driver *console_driver = console_device(index);

		if (console_driver) {
			driver = tty_driver_kref_get(console_driver);
			if (driver && filp) {
				filp->f_flags |= O_NONBLOCK;
				break;
			}
		}
		if (driver)
			tty_driver_kref_put(driver);
		return (struct tty_driver *)ERR_PTR(-ENODEV);
	}
	default:
		driver = get_tty_driver(device, index);
		if (!driver)
			return (struct tty_driver *)ERR_PTR(-ENODEV);
		break;
	}
	return driver;
}

extern "C" struct tty_driver *tty_find_polling_driver(char *name, int *line)
{
	struct tty_driver *p, *res = nullptr;
	int tty_line = 0;
	size_t len;
	char *str, *stp;

	for (str = name; *str; str++)
		if ((*str >= '0' && *str <= '9') || *str == ',')
			break;
	if (!*str)
		return nullptr;

	len = (size_t)(str - name);
	tty_line = (int)simple_strtoul(str, &str, 10);

	mutex_lock(&tty_mutex);
	list_for_each_entry(p, &tty_drivers, tty_drivers) {
		if (!len || strncmp(name, p->name, len) != 0)
			continue;
		stp = str;
		if (*stp == ',')
			stp++;
		if (*stp == '\0')
			stp = nullptr;
		if (tty_line >= 0 && tty_line < (int)p->num && p->ops && p->ops->poll_init &&
		    !p->ops->poll_init(p, tty_line, stp)) {
			res = tty_driver_kref_get(p);
			*line = tty_line;
			break;
		}
	}
	mutex_unlock(&tty_mutex);
	return res;
}

extern "C" int tty_dev_name_to_number(const char *name, dev_t *number)
{
	struct tty_driver *p;
	int ret;
	int index, prefix_length = 0;
	const char *str;

	for (str = name; *str && !(*str >= '0' && *str <= '9'); str++)
		;
	if (!*str)
		return -EINVAL;
	ret = kstrtoint(str, 10, &index);
	if (ret)
		return ret;
	prefix_length = (int)(str - name);

	mutex_lock(&tty_mutex);
	list_for_each_entry(p, &tty_drivers, tty_drivers)
		if ((int)strlen(p->name) == prefix_length && !strncmp(name, p->name, (size_t)prefix_length)) {
			if (index < (int)p->num) {
				*number = MKDEV(p->major, p->minor_start + index);
				mutex_unlock(&tty_mutex);
				return 0;
			}
		}
	mutex_unlock(&tty_mutex);
	return -ENODEV;
}

static int tty_cdev_add(struct tty_driver *driver, dev_t dev, unsigned int index, unsigned int count)
{
	int err;

	driver->cdevs[index] = cdev_alloc();
	if (!driver->cdevs[index])
		return -ENOMEM;
	driver->cdevs[index]->ops = &tty_fops;
	driver->cdevs[index]->owner = driver->owner;
	err = cdev_add(driver->cdevs[index], dev, count);
	if (err)
		kobject_put(&driver->cdevs[index]->kobj);
	return err;
}

extern "C" struct device *tty_register_device(struct tty_driver *driver, unsigned int index, struct device *device)
{
	return tty_register_device_attr(driver, index, device, nullptr, nullptr);
}

extern "C" struct device *tty_register_device_attr(struct tty_driver *driver, unsigned int index,
						   struct device *device, void *drvdata,
						   const struct attribute_group **attr_grp)
{
	char name[64];
	dev_t devt = MKDEV(driver->major, driver->minor_start) + index;
	struct device *dev;
	int retval;

	if (index >= driver->num) {
		printk(KERN_ERR "%s: Attempt to register invalid tty line number (%d)\n", driver->name, index);
		return (struct device *)ERR_PTR(-EINVAL);
	}

	if (driver->type == TTYDRV_TYPE_PTY)
		pty_line_name(driver, (int)index, name);
	else
		tty_line_name(driver, (int)index, name);

	dev = device_create_with_groups(tty_class, device, devt, drvdata, attr_grp, "%s", name);
	if (IS_ERR(dev))
		return dev;

	if (!(driver->flags & TTYDRV_DYNAMIC_ALLOC)) {
		// A re-registered line starts from fresh settings.
		kfree(driver->termios[index]);
		driver->termios[index] = nullptr;
		retval = tty_cdev_add(driver, devt, index, 1);
		if (retval) {
			device_destroy(tty_class, devt);
			return (struct device *)ERR_PTR(retval);
		}
	}
	return dev;
}

extern "C" void tty_unregister_device(struct tty_driver *driver, unsigned int index)
{
	device_destroy(tty_class, MKDEV(driver->major, driver->minor_start) + index);
	if (!(driver->flags & TTYDRV_DYNAMIC_ALLOC)) {
		cdev_del(driver->cdevs[index]);
		driver->cdevs[index] = nullptr;
	}
}

extern "C" struct tty_driver *__tty_alloc_driver(unsigned int lines, struct module *owner, unsigned long flags)
{
	struct tty_driver *driver;
	unsigned int cdevs = 1;
	int err;

	if (!lines || ((flags & TTYDRV_UNNUMBERED_NODE) && lines > 1))
		return (struct tty_driver *)ERR_PTR(-EINVAL);

	driver = (struct tty_driver *)kzalloc(sizeof(*driver), GFP_KERNEL);
	if (!driver)
		return (struct tty_driver *)ERR_PTR(-ENOMEM);

	kref_init(&driver->kref);
	driver->num = lines;
	driver->owner = owner;
	driver->flags = flags;

	if (!(flags & TTYDRV_DEVPTS_MEM)) {
		driver->ttys = (struct tty_struct **)kcalloc(lines, sizeof(*driver->ttys), GFP_KERNEL);
		driver->termios = (struct ktermios **)kcalloc(lines, sizeof(*driver->termios), GFP_KERNEL);
		if (!driver->ttys || !driver->termios) {
			err = -ENOMEM;
			goto err_free_all;
		}
	}
	if (!(flags & TTYDRV_DYNAMIC_ALLOC)) {
		driver->ports = (struct tty_port **)kcalloc(lines, sizeof(*driver->ports), GFP_KERNEL);
		if (!driver->ports) {
			err = -ENOMEM;
			goto err_free_all;
		}
		cdevs = lines;
	}
	driver->cdevs = (struct cdev **)kcalloc(cdevs, sizeof(*driver->cdevs), GFP_KERNEL);
	if (!driver->cdevs) {
		err = -ENOMEM;
		goto err_free_all;
	}
	return driver;
err_free_all:
	kfree(driver->ports);
	kfree(driver->ttys);
	kfree(driver->termios);
	kfree(driver->cdevs);
	kfree(driver);
	return (struct tty_driver *)ERR_PTR(err);
}

static void destruct_tty_driver(struct kref *kref)
{
	struct tty_driver *driver = container_of(kref, struct tty_driver, kref);

	if (driver->flags & TTYDRV_INSTALLED) {
		for (unsigned int i = 0; i < driver->num; i++) {
			if (driver->termios) {
				kfree(driver->termios[i]);
				driver->termios[i] = nullptr;
			}
			if (!(driver->flags & TTYDRV_DYNAMIC_DEV))
				tty_unregister_device(driver, i);
		}
		proc_tty_unregister_driver(driver);
		if (driver->flags & TTYDRV_DYNAMIC_ALLOC)
			cdev_del(driver->cdevs[0]);
	}
	kfree(driver->cdevs);
	kfree(driver->ports);
	kfree(driver->termios);
	kfree(driver->ttys);
	kfree(driver);
}

extern "C" void tty_driver_kref_put(struct tty_driver *driver)
{
	kref_put(&driver->kref, destruct_tty_driver);
}

extern "C" int tty_register_driver(struct tty_driver *driver)
{
	int error;
	unsigned int i;
	dev_t dev;
	struct device *d;

	if (!driver->major) {
		error = alloc_chrdev_region(&dev, (unsigned int)driver->minor_start, driver->num, driver->name);
		if (!error) {
			driver->major = (int)MAJOR(dev);
			driver->minor_start = (int)MINOR(dev);
		}
	} else {
		dev = MKDEV(driver->major, driver->minor_start);
		error = register_chrdev_region(dev, driver->num, driver->name);
	}
	if (error < 0)
		goto err;

	if (driver->flags & TTYDRV_DYNAMIC_ALLOC) {
		error = tty_cdev_add(driver, dev, 0, driver->num);
		if (error)
			goto err_unreg_char;
	}

	mutex_lock(&tty_mutex);
	list_add(&driver->tty_drivers, &tty_drivers);
	mutex_unlock(&tty_mutex);

	if (!(driver->flags & TTYDRV_DYNAMIC_DEV)) {
		for (i = 0; i < driver->num; i++) {
			d = tty_register_device(driver, i, nullptr);
			if (IS_ERR(d)) {
				error = (int)PTR_ERR(d);
				goto err_unreg_devs;
			}
		}
	}
	proc_tty_register_driver(driver);
	driver->flags |= TTYDRV_INSTALLED;
	return 0;

err_unreg_devs:
	while (i-- > 0)
		tty_unregister_device(driver, i);
	mutex_lock(&tty_mutex);
	list_del(&driver->tty_drivers);
	mutex_unlock(&tty_mutex);
err_unreg_char:
	unregister_chrdev_region(dev, driver->num);
err:
	return error;
}

extern "C" void tty_unregister_driver(struct tty_driver *driver)
{
	unregister_chrdev_region(MKDEV(driver->major, driver->minor_start), driver->num);
	mutex_lock(&tty_mutex);
	list_del(&driver->tty_drivers);
	mutex_unlock(&tty_mutex);
}

// ---- Settings kept between opens ----

extern "C" void tty_init_termios(struct tty_struct *tty)
{
	struct ktermios *tp;
	int idx = tty->index;

	if (tty->driver->flags & TTYDRV_RESET_TERMIOS) {
		tty->termios = tty->driver->init_termios;
	} else {
		tp = tty->driver->termios[idx];
		if (tp != nullptr) {
			tty->termios = *tp;
			tty->termios.c_line = tty->driver->init_termios.c_line;
		} else {
			tty->termios = tty->driver->init_termios;
		}
	}
	tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
	tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
}

extern "C" void tty_save_termios(struct tty_struct *tty)
{
	struct ktermios *tp;
	int idx = tty->index;

	if (tty->driver->flags & TTYDRV_RESET_TERMIOS)
		return;
	tp = tty->driver->termios[idx];
	if (tp == nullptr) {
		tp = (struct ktermios *)kmalloc(sizeof(*tp), GFP_KERNEL);
		if (tp == nullptr)
			return;
		tty->driver->termios[idx] = tp;
	}
	*tp = tty->termios;
}

extern "C" int tty_standard_install(struct tty_driver *driver, struct tty_struct *tty)
{
	tty_init_termios(tty);
	tty_driver_kref_get(driver);
	tty->count++;
	driver->ttys[tty->index] = tty;
	return 0;
}

static struct tty_struct *tty_driver_lookup_tty(struct tty_driver *driver, struct file *file, int idx)
{
	struct tty_struct *tty;

	if (driver->ops->lookup) {
		if (!file)
			tty = (struct tty_struct *)ERR_PTR(-EIO);
		else
			tty = driver->ops->lookup(driver, file, idx);
	} else {
		if (idx >= (int)driver->num)
			return (struct tty_struct *)ERR_PTR(-EINVAL);
		tty = driver->ttys[idx];
	}
	if (!IS_ERR(tty))
		tty_kref_get(tty);
	return tty;
}

static int tty_driver_install_tty(struct tty_driver *driver, struct tty_struct *tty)
{
	return driver->ops->install ? driver->ops->install(driver, tty) : tty_standard_install(driver, tty);
}

static void tty_driver_remove_tty(struct tty_driver *driver, struct tty_struct *tty)
{
	if (driver->ops->remove)
		driver->ops->remove(driver, tty);
	else
		driver->ttys[tty->index] = nullptr;
}

// ---- tty_struct life ----

static void do_tty_hangup(struct work_struct *work);
static void do_SAK_work(struct work_struct *work);

extern "C" struct tty_struct *alloc_tty_struct(struct tty_driver *driver, int idx)
{
	struct tty_struct *tty = (struct tty_struct *)kzalloc(sizeof(*tty), GFP_KERNEL_ACCOUNT);

	if (!tty)
		return nullptr;
	kref_init(&tty->kref);
	init_ldsem(&tty->ldisc_sem);
	if (tty_ldisc_init(tty)) {
		kfree(tty);
		return nullptr;
	}
	mutex_init(&tty->legacy_mutex);
	mutex_init(&tty->throttle_mutex);
	init_rwsem(&tty->termios_rwsem);
	mutex_init(&tty->winsize_mutex);
	init_waitqueue_head(&tty->write_wait);
	init_waitqueue_head(&tty->read_wait);
	INIT_WORK(&tty->hangup_work, do_tty_hangup);
	mutex_init(&tty->atomic_write_lock);
	spin_lock_init(&tty->ctrl.lock);
	spin_lock_init(&tty->flow.lock);
	spin_lock_init(&tty->files_lock);
	INIT_LIST_HEAD(&tty->tty_files);
	INIT_WORK(&tty->SAK_work, do_SAK_work);

	tty->driver = driver;
	tty->ops = driver->ops;
	tty->index = idx;
	tty_line_name(driver, idx, tty->name);
	dev_t devt = tty_devnum(tty);
	tty->dev = class_find_device(tty_class, nullptr, &devt, device_match_devt);
	return tty;
}

static void release_one_tty(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, hangup_work);
	struct tty_driver *driver = tty->driver;

	if (tty->ops->cleanup)
		tty->ops->cleanup(tty);
	tty_driver_kref_put(driver);

	spin_lock(&tty->files_lock);
	list_del_init(&tty->tty_files);
	spin_unlock(&tty->files_lock);

	put_pid(tty->ctrl.pgrp);
	put_pid(tty->ctrl.session);
	tty_ldisc_deinit(tty);
	if (tty->dev)
		put_device(tty->dev);
	kvfree(tty->write_buf);
	kfree(tty);
}

static void queue_release_one_tty(struct kref *kref)
{
	struct tty_struct *tty = container_of(kref, struct tty_struct, kref);

	// The last reference may go in atomic context: free in the workqueue,
	// reusing hangup_work (the final release waited for any hangup).
	INIT_WORK(&tty->hangup_work, release_one_tty);
	schedule_work(&tty->hangup_work);
}

extern "C" void tty_kref_put(struct tty_struct *tty)
{
	if (tty)
		kref_put(&tty->kref, queue_release_one_tty);
}

static int tty_reopen(struct tty_struct *tty)
{
	struct tty_driver *driver = tty->driver;
	struct tty_ldisc *ld;
	int retval = 0;

	if (driver->type == TTYDRV_TYPE_PTY && driver->subtype == TTYDRV_SUB_PTY_MASTER)
		return -EIO;
	// Count 0: the last close is still tearing the tty down; retry.
	if (!tty->count)
		return -EAGAIN;
	if (test_bit(TTYF_EXCLUSIVE, &tty->flags) && !capable(CAP_SYS_ADMIN))
		return -EBUSY;

	ld = tty_ldisc_ref_wait(tty);
	if (ld) {
		tty_ldisc_deref(ld);
	} else {
		retval = ldsem_down_read(&tty->ldisc_sem, 5 * HZ);
		if (!retval)
			return -EBUSY;
		// A hangup removed the discipline: make one again.
		if (!tty->ldisc)
			retval = tty_ldisc_reinit(tty, tty->termios.c_line);
		else
			retval = 0;
		ldsem_up_read(&tty->ldisc_sem);
	}
	if (retval == 0)
		tty->count++;
	return retval;
}

extern "C" struct tty_struct *tty_init_dev(struct tty_driver *driver, int idx)
{
	struct tty_struct *tty;
	int retval;

	tty = alloc_tty_struct(driver, idx);
	if (!tty)
		return (struct tty_struct *)ERR_PTR(-ENOMEM);

	tty_lock(tty);
	retval = tty_driver_install_tty(driver, tty);
	if (retval < 0) {
		tty_unlock(tty);
		tty_ldisc_deinit(tty);
		kfree(tty);
		return (struct tty_struct *)ERR_PTR(retval);
	}

	if (!tty->port)
		tty->port = driver->ports[idx];
	if (!tty->port) {
		if (printk_ratelimit())
			printk(KERN_WARNING "%s: %s driver does not set tty->port. This would crash the kernel. "
					    "Fix the driver!\n",
			       "tty_init_dev", driver->name);
		retval = -EINVAL;
		goto err_release_lock;
	}

	retval = tty_ldisc_lock(tty, 5 * HZ);
	if (retval)
		goto err_release_lock;
	tty->port->itty = tty;

	retval = tty_ldisc_setup(tty, tty->link);
	if (retval)
		goto err_release_tty;
	tty_ldisc_unlock(tty);
	return tty;

err_release_tty:
	tty_ldisc_unlock(tty);
	if (printk_ratelimit())
		printk(KERN_INFO "%s %s: ldisc open failed (%d), clearing slot %d\n", tty_driver_name(tty),
		       tty_name(tty), retval, idx);
err_release_lock:
	tty_unlock(tty);
	release_tty(tty, idx);
	return (struct tty_struct *)ERR_PTR(retval);
}

extern "C" void tty_add_file(struct tty_struct *tty, struct file *file)
{
	struct tty_file_private *priv = (struct tty_file_private *)file->private_data;

	priv->tty = tty;
	priv->file = file;
	spin_lock(&tty->files_lock);
	list_add(&priv->list, &tty->tty_files);
	spin_unlock(&tty->files_lock);
}

extern "C" int tty_alloc_file(struct file *file)
{
	struct tty_file_private *priv = (struct tty_file_private *)kmalloc(sizeof(*priv), GFP_KERNEL);

	if (!priv)
		return -ENOMEM;
	file->private_data = priv;
	return 0;
}

extern "C" void tty_free_file(struct file *file)
{
	kfree(file->private_data);
	file->private_data = nullptr;
}

static void tty_del_file(struct file *file)
{
	struct tty_file_private *priv = (struct tty_file_private *)file->private_data;
	struct tty_struct *tty = priv->tty;

	spin_lock(&tty->files_lock);
	list_del(&priv->list);
	spin_unlock(&tty->files_lock);
	tty_free_file(file);
}

static void tty_flush_works(struct tty_struct *tty)
{
	flush_work(&tty->SAK_work);
	flush_work(&tty->hangup_work);
	if (tty->link) {
		flush_work(&tty->link->SAK_work);
		flush_work(&tty->link->hangup_work);
	}
}

static void release_tty(struct tty_struct *tty, int idx)
{
	WARN_ON(tty->index != idx);
	if (tty->ops->shutdown)
		tty->ops->shutdown(tty);
	tty_save_termios(tty);
	tty_driver_remove_tty(tty->driver, tty);
	if (tty->port)
		tty->port->itty = nullptr;
	if (tty->link)
		tty->link->port->itty = nullptr;
	if (tty->port)
		tty_buffer_cancel_work(tty->port);
	if (tty->link)
		tty_buffer_cancel_work(tty->link->port);

	tty_kref_put(tty->link);
	tty_kref_put(tty);
}

extern "C" void tty_release_struct(struct tty_struct *tty, int idx)
{
	tty_ldisc_release(tty);
	tty_flush_works(tty);
	mutex_lock(&tty_mutex);
	release_tty(tty, idx);
	mutex_unlock(&tty_mutex);
}

static int tty_release_checks(struct tty_struct *tty, int idx)
{
	if (idx < 0 || idx >= (int)tty->driver->num) {
		printk(KERN_DEBUG "%s %s: bad idx %d\n", tty_driver_name(tty), tty_name(tty), idx);
		return -1;
	}
	if (tty->driver->flags & TTYDRV_DEVPTS_MEM)
		return 0;
	if (tty != tty->driver->ttys[idx]) {
		printk(KERN_DEBUG "%s %s: bad driver table[%d] = %p\n", tty_driver_name(tty), tty_name(tty), idx,
		       (void *)tty->driver->ttys[idx]);
		return -1;
	}
	if (tty->driver->other) {
		struct tty_struct *o_tty = tty->link;

		if (o_tty != tty->driver->other->ttys[idx]) {
			printk(KERN_DEBUG "%s %s: bad other table[%d] = %p\n", tty_driver_name(tty), tty_name(tty),
			       idx, (void *)tty->driver->other->ttys[idx]);
			return -1;
		}
		if (o_tty->link != tty) {
			printk(KERN_DEBUG "%s %s: bad link = %p\n", tty_driver_name(tty), tty_name(tty),
			       (void *)o_tty->link);
			return -1;
		}
	}
	return 0;
}

extern "C" int tty_release(struct inode *inode, struct file *filp)
{
	struct tty_struct *tty = file_tty(filp);
	struct tty_struct *o_tty = nullptr;
	int do_sleep, final;
	int idx;
	long timeout = 0;
	int once = 1;

	if (tty_paranoia_check(tty, inode, "tty_release"))
		return 0;

	tty_lock(tty);
	check_tty_count(tty, "tty_release");

	idx = tty->index;
	if (tty_is_master(tty))
		o_tty = tty->link;

	if (tty_release_checks(tty, idx)) {
		tty_unlock(tty);
		return 0;
	}

	if (tty->ops->close)
		tty->ops->close(tty, filp);

	// The slave is locked after the master.
	tty_lock_slave(o_tty);

	// Readers and writers must leave before the last close goes on;
	// the sleep doubles each round.
	while (1) {
		do_sleep = 0;
		if (tty->count <= 1) {
			if (waitqueue_active(&tty->read_wait)) {
				wake_up_all(&tty->read_wait);
				do_sleep++;
			}
			if (waitqueue_active(&tty->write_wait)) {
				wake_up_all(&tty->write_wait);
				do_sleep++;
			}
		}
		if (o_tty && o_tty->count <= 1) {
			if (waitqueue_active(&o_tty->read_wait)) {
				wake_up_all(&o_tty->read_wait);
				do_sleep++;
			}
			if (waitqueue_active(&o_tty->write_wait)) {
				wake_up_all(&o_tty->write_wait);
				do_sleep++;
			}
		}
		if (!do_sleep)
			break;
		if (once) {
			once = 0;
			printk(KERN_WARNING "%s %s: read/write wait queue active!\n", tty_driver_name(tty),
			       tty_name(tty));
		}
		set_current_state(TASK_KILLABLE);
		schedule_timeout(timeout);
		if (timeout < 120 * HZ)
			timeout = 2 * timeout + 1;
		else
			timeout = MAX_SCHEDULE_TIMEOUT;
	}

	if (o_tty) {
		if (--o_tty->count < 0) {
			printk(KERN_WARNING "%s %s: bad slave count (%d)\n", tty_driver_name(tty), tty_name(tty),
			       o_tty->count);
			o_tty->count = 0;
		}
	}
	if (--tty->count < 0) {
		printk(KERN_WARNING "%s %s: bad tty->count (%d)\n", tty_driver_name(tty), tty_name(tty), tty->count);
		tty->count = 0;
	}

	tty_del_file(filp);

	// Nobody may keep a terminal nobody has open as controlling terminal.
	if (!tty->count) {
		read_lock(&tasklist_lock);
		session_clear_tty(tty->ctrl.session);
		if (o_tty)
			session_clear_tty(o_tty->ctrl.session);
		read_unlock(&tasklist_lock);
	}

	final = !tty->count && !(o_tty && o_tty->count);

	tty_unlock_slave(o_tty);
	tty_unlock(tty);

	if (!final)
		return 0;
	tty_release_struct(tty, idx);
	return 0;
}

// ---- Open ----

static struct tty_struct *tty_open_current_tty(dev_t device, struct file *filp)
{
	struct tty_struct *tty;
	int retval;

	if (device != MKDEV(TTYAUX_MAJOR, 0))
		return nullptr;

	tty = get_current_tty();
	if (!tty)
		return (struct tty_struct *)ERR_PTR(-ENXIO);

	filp->f_flags |= O_NONBLOCK;
	tty_lock(tty);
	tty_kref_put(tty);

	retval = tty_reopen(tty);
	if (retval < 0) {
		tty_unlock(tty);
		tty = (struct tty_struct *)ERR_PTR(retval);
	}
	return tty;
}

static struct tty_struct *tty_open_by_driver(dev_t device, struct file *filp)
{
	struct tty_struct *tty;
	struct tty_driver *driver = nullptr;
	int index = -1;
	int retval;

	mutex_lock(&tty_mutex);
	driver = tty_lookup_driver(device, filp, &index);
	if (IS_ERR(driver)) {
		mutex_unlock(&tty_mutex);
		return (struct tty_struct *)driver;
	}

	tty = tty_driver_lookup_tty(driver, filp, index);
	if (IS_ERR(tty)) {
		mutex_unlock(&tty_mutex);
		goto out;
	}

	if (tty) {
		if (tty_port_kopened(tty->port)) {
			tty_kref_put(tty);
			mutex_unlock(&tty_mutex);
			tty = (struct tty_struct *)ERR_PTR(-EBUSY);
			goto out;
		}
		mutex_unlock(&tty_mutex);
		retval = tty_lock_interruptible(tty);
		tty_kref_put(tty);
		if (retval) {
			if (retval == -EINTR)
				retval = -ERESTARTSYS;
			tty = (struct tty_struct *)ERR_PTR(retval);
			goto out;
		}
		retval = tty_reopen(tty);
		if (retval < 0) {
			tty_unlock(tty);
			tty = (struct tty_struct *)ERR_PTR(retval);
		}
	} else {
		tty = tty_init_dev(driver, index);
		mutex_unlock(&tty_mutex);
	}
out:
	tty_driver_kref_put(driver);
	return tty;
}

extern "C" int tty_open(struct inode *inode, struct file *filp)
{
	struct tty_struct *tty;
	int noctty, retval;
	dev_t device = inode->i_rdev;
	unsigned saved_flags = filp->f_flags;

	nonseekable_open(inode, filp);

retry_open:
	retval = tty_alloc_file(filp);
	if (retval)
		return -ENOMEM;

	tty = tty_open_current_tty(device, filp);
	if (!tty)
		tty = tty_open_by_driver(device, filp);

	if (IS_ERR(tty)) {
		tty_free_file(filp);
		retval = (int)PTR_ERR(tty);
		if (retval != -EAGAIN || signal_pending(current))
			return retval;
		schedule();
		goto retry_open;
	}

	tty_add_file(tty, filp);
	check_tty_count(tty, "tty_open");
	if (tty->ops->open)
		retval = tty->ops->open(tty, filp);
	else
		retval = -ENODEV;
	filp->f_flags = saved_flags;

	if (retval) {
		tty_unlock(tty);
		tty_release(inode, filp);
		if (retval != -ERESTARTSYS)
			return retval;
		if (signal_pending(current))
			return retval;
		schedule();
		// A hangup meanwhile switched the file to the hung-up table.
		if (tty_hung_up_p(filp))
			filp->f_op = &tty_fops;
		goto retry_open;
	}
	clear_bit(TTYF_HUPPED, &tty->flags);

	noctty = (filp->f_flags & O_NOCTTY) || (device == MKDEV(TTY_MAJOR, 0)) ||
		 device == MKDEV(TTYAUX_MAJOR, 1) || tty_is_master(tty);
	if (!noctty)
		tty_open_proc_set_tty(filp, tty);
	tty_unlock(tty);
	return 0;
}

// ---- Kernel opens ----

static struct tty_struct *tty_kopen(dev_t device, int shared)
{
	struct tty_struct *tty;
	struct tty_driver *driver;
	int index = -1;

	mutex_lock(&tty_mutex);
	driver = tty_lookup_driver(device, nullptr, &index);
	if (IS_ERR(driver)) {
		mutex_unlock(&tty_mutex);
		return (struct tty_struct *)driver;
	}

	tty = tty_driver_lookup_tty(driver, nullptr, index);
	if (IS_ERR(tty) || shared)
		goto out;

	if (tty) {
		// The line is open: an exclusive kernel user cannot have it.
		tty_kref_put(tty);
		tty = (struct tty_struct *)ERR_PTR(-EBUSY);
	} else {
		tty = tty_init_dev(driver, index);
		if (IS_ERR(tty))
			goto out;
		set_bit(TTYPORT_KOPENED, &tty->port->iflags);
	}
out:
	mutex_unlock(&tty_mutex);
	tty_driver_kref_put(driver);
	return tty;
}

extern "C" struct tty_struct *tty_kopen_exclusive(dev_t device)
{
	return tty_kopen(device, 0);
}

extern "C" struct tty_struct *tty_kopen_shared(dev_t device)
{
	return tty_kopen(device, 1);
}

extern "C" void tty_kclose(struct tty_struct *tty)
{
	tty_ldisc_release(tty);
	tty_flush_works(tty);
	mutex_lock(&tty_mutex);
	clear_bit(TTYPORT_KOPENED, &tty->port->iflags);
	release_tty(tty, tty->index);
	mutex_unlock(&tty_mutex);
}

// ---- Hangup ----

static ssize_t hung_up_tty_read(struct kiocb *iocb, struct iov_iter *to)
{
	(void)iocb;
	(void)to;
	return 0;
}

static ssize_t hung_up_tty_write(struct kiocb *iocb, struct iov_iter *from)
{
	(void)iocb;
	(void)from;
	return -EIO;
}

#define EPOLL_HUNG_UP (EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP | EPOLLRDNORM | EPOLLWRNORM)

static unsigned int hung_up_tty_poll(struct file *filp, struct poll_table_struct *wait)
{
	(void)filp;
	(void)wait;
	return EPOLL_HUNG_UP;
}

static long hung_up_tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	(void)file;
	(void)arg;
	return cmd == TTYIO_SET_FG_PGRP ? -ENOTTY : -EIO;
}

static int hung_up_tty_fasync(int fd, struct file *file, int on)
{
	(void)fd;
	(void)file;
	(void)on;
	return -ENOTTY;
}

extern "C" int tty_hung_up_p(struct file *filp)
{
	return filp && filp->f_op == &hung_up_tty_fops;
}

static void __tty_hangup(struct tty_struct *tty, int exit_session)
{
	struct file *cons_filp = nullptr;
	struct file *filp, *f;
	struct tty_file_private *priv;
	int closecount = 0, n;
	int refs;

	if (!tty)
		return;

	spin_lock(&redirect_lock);
	if (redirect && file_tty(redirect) == tty) {
		f = redirect;
		redirect = nullptr;
	} else {
		f = nullptr;
	}
	spin_unlock(&redirect_lock);

	tty_lock(tty);
	if (test_bit(TTYF_HUPPED, &tty->flags)) {
		tty_unlock(tty);
		if (f)
			fput(f);
		return;
	}

	// Line disciplines stop blocking reads once they see this.
	set_bit(TTYF_HUPPING, &tty->flags);
	check_tty_count(tty, "tty_hangup");

	spin_lock(&tty->files_lock);
	list_for_each_entry(priv, &tty->tty_files, list) {
		filp = priv->file;
		if (filp->f_op->write_iter == redirected_tty_write)
			cons_filp = filp;
		if (filp->f_op->write_iter != tty_write)
			continue;
		closecount++;
		filp->f_op = &hung_up_tty_fops;
	}
	spin_unlock(&tty->files_lock);

	refs = tty_signal_session_leader(tty, exit_session);
	while (refs--)
		tty_kref_put(tty);

	tty_ldisc_hangup(tty, cons_filp != nullptr);

	spin_lock_irq(&tty->ctrl.lock);
	clear_bit(TTYF_THROTTLED, &tty->flags);
	clear_bit(TTYF_DO_WRITE_WAKEUP, &tty->flags);
	put_pid(tty->ctrl.session);
	put_pid(tty->ctrl.pgrp);
	tty->ctrl.session = nullptr;
	tty->ctrl.pgrp = nullptr;
	tty->ctrl.pktstatus = 0;
	spin_unlock_irq(&tty->ctrl.lock);

	if (cons_filp) {
		if (tty->ops->close)
			for (n = 0; n < closecount; n++)
				tty->ops->close(tty, cons_filp);
	} else if (tty->ops->hangup) {
		tty->ops->hangup(tty);
	}
	set_bit(TTYF_HUPPED, &tty->flags);
	clear_bit(TTYF_HUPPING, &tty->flags);
	tty_unlock(tty);

	if (f)
		fput(f);
}

static void do_tty_hangup(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, hangup_work);

	__tty_hangup(tty, 0);
}

extern "C" void tty_hangup(struct tty_struct *tty)
{
	schedule_work(&tty->hangup_work);
}

extern "C" void tty_vhangup(struct tty_struct *tty)
{
	__tty_hangup(tty, 0);
}

extern "C" void tty_vhangup_self(void)
{
	struct tty_struct *tty = get_current_tty();

	if (tty) {
		tty_vhangup(tty);
		tty_kref_put(tty);
	}
}

extern "C" void tty_vhangup_session(struct tty_struct *tty)
{
	__tty_hangup(tty, 1);
}

// ---- Secure attention key ----

static int this_tty(const void *t, struct file *file, unsigned fd)
{
	if (likely(file->f_op->read_iter != tty_read))
		return 0;
	return file_tty(file) != t ? 0 : (int)fd + 1;
}

static void __do_SAK_kill(struct tty_struct *tty, struct task_struct *p, const char *why, int fd)
{
	if (fd >= 0)
		printk(KERN_NOTICE "%s %s: SAK: killed process %d (%s): by fd#%d\n", tty_driver_name(tty),
		       tty_name(tty), task_pid_nr(p), p->comm, fd);
	else
		printk(KERN_NOTICE "%s %s: SAK: killed process %d (%s): %s\n", tty_driver_name(tty), tty_name(tty),
		       task_pid_nr(p), p->comm, why);
	group_send_sig_info(SIGKILL, SEND_SIG_PRIV, p, PIDTYPE_TGID);
}

extern "C" void __do_SAK(struct tty_struct *tty)
{
	struct task_struct *g, *p;
	struct pid *session;
	unsigned long flags;

	spin_lock_irqsave(&tty->ctrl.lock, flags);
	session = get_pid(tty->ctrl.session);
	spin_unlock_irqrestore(&tty->ctrl.lock, flags);

	tty_ldisc_flush(tty);
	tty_driver_flush_buffer(tty);

	read_lock(&tasklist_lock);
	do_each_pid_task(session, PIDTYPE_SID, p) {
		__do_SAK_kill(tty, p, "by session", -1);
	} while_each_pid_task(session, PIDTYPE_SID, p);

	list_for_each_entry(g, &init_task.tasks, tasks) {
		for_each_thread(g, p) {
			if (p->signal->tty == tty) {
				__do_SAK_kill(tty, p, "by controlling tty", -1);
				continue;
			}
			task_lock(p);
			int i = p->files ? iterate_fd(p->files, 0, this_tty, tty) : 0;
			if (i != 0)
				__do_SAK_kill(tty, p, "", i - 1);
			task_unlock(p);
		}
	}
	read_unlock(&tasklist_lock);
	put_pid(session);
}

static void do_SAK_work(struct work_struct *work)
{
	struct tty_struct *tty = container_of(work, struct tty_struct, SAK_work);

	__do_SAK(tty);
}

extern "C" void do_SAK(struct tty_struct *tty)
{
	if (!tty)
		return;
	schedule_work(&tty->SAK_work);
}

// ---- Output helpers ----

extern "C" int tty_put_char(struct tty_struct *tty, u8 ch)
{
	if (tty->ops->put_char)
		return tty->ops->put_char(tty, ch);
	return (int)tty->ops->write(tty, &ch, 1);
}

extern "C" void tty_wakeup(struct tty_struct *tty)
{
	struct tty_ldisc *ld;

	if (test_bit(TTYF_DO_WRITE_WAKEUP, &tty->flags)) {
		ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->write_wakeup)
				ld->ops->write_wakeup(tty);
			tty_ldisc_deref(ld);
		}
	}
	wake_up_interruptible_poll(&tty->write_wait, EPOLLOUT);
}

extern "C" int tty_write_lock(struct tty_struct *tty, bool ndelay)
{
	if (!mutex_trylock(&tty->atomic_write_lock)) {
		if (ndelay)
			return -EAGAIN;
		if (mutex_lock_interruptible(&tty->atomic_write_lock))
			return -ERESTARTSYS;
	}
	return 0;
}

extern "C" void tty_write_unlock(struct tty_struct *tty)
{
	mutex_unlock(&tty->atomic_write_lock);
	wake_up_interruptible_poll(&tty->write_wait, EPOLLOUT);
}

extern "C" void tty_write_message(struct tty_struct *tty, char *msg)
{
	if (tty) {
		mutex_lock(&tty->atomic_write_lock);
		tty_lock(tty);
		if (tty->ops->write && tty->count > 0)
			tty->ops->write(tty, (const u8 *)msg, strlen(msg));
		tty_unlock(tty);
		tty_write_unlock(tty);
	}
}

extern "C" void __stop_tty(struct tty_struct *tty)
{
	if (tty->flow.stopped)
		return;
	tty->flow.stopped = true;
	if (tty->ops->stop)
		tty->ops->stop(tty);
}

extern "C" void stop_tty(struct tty_struct *tty)
{
	unsigned long flags;

	spin_lock_irqsave(&tty->flow.lock, flags);
	__stop_tty(tty);
	spin_unlock_irqrestore(&tty->flow.lock, flags);
}

extern "C" void __start_tty(struct tty_struct *tty)
{
	if (!tty->flow.stopped || tty->flow.tco_stopped)
		return;
	tty->flow.stopped = false;
	if (tty->ops->start)
		tty->ops->start(tty);
	tty_wakeup(tty);
}

extern "C" void start_tty(struct tty_struct *tty)
{
	unsigned long flags;

	spin_lock_irqsave(&tty->flow.lock, flags);
	__start_tty(tty);
	spin_unlock_irqrestore(&tty->flow.lock, flags);
}

extern "C" int tty_send_xchar(struct tty_struct *tty, u8 ch)
{
	bool was_stopped = tty->flow.stopped;

	if (tty->ops->send_xchar) {
		down_read(&tty->termios_rwsem);
		tty->ops->send_xchar(tty, ch);
		up_read(&tty->termios_rwsem);
		return 0;
	}
	if (tty_write_lock(tty, false) < 0)
		return -ERESTARTSYS;
	down_read(&tty->termios_rwsem);
	if (was_stopped)
		start_tty(tty);
	tty->ops->write(tty, &ch, 1);
	if (was_stopped)
		stop_tty(tty);
	up_read(&tty->termios_rwsem);
	tty_write_unlock(tty);
	return 0;
}

extern "C" int tty_do_resize(struct tty_struct *tty, struct winsize *ws)
{
	struct pid *pgrp;

	mutex_lock(&tty->winsize_mutex);
	if (!memcmp(ws, &tty->winsize, sizeof(*ws)))
		goto done;
	pgrp = tty_get_pgrp(tty);
	if (pgrp)
		kill_pgrp(pgrp, SIGWINCH, 1);
	put_pid(pgrp);
	tty->winsize = *ws;
done:
	mutex_unlock(&tty->winsize_mutex);
	return 0;
}

static int send_break(struct tty_struct *tty, unsigned int duration)
{
	int retval;

	if (tty->ops->break_ctl == nullptr)
		return 0;
	if (tty->driver->flags & TTYDRV_HARDWARE_BREAK)
		return tty->ops->break_ctl(tty, (int)duration);

	if (tty_write_lock(tty, false) < 0)
		return -EINTR;
	retval = tty->ops->break_ctl(tty, -1);
	if (!retval) {
		schedule_timeout_interruptible((long)msecs_to_jiffies(duration));
		retval = tty->ops->break_ctl(tty, 0);
	} else if (retval == -EOPNOTSUPP) {
		retval = 0;
	}
	tty_write_unlock(tty);
	if (signal_pending(current))
		retval = -EINTR;
	return retval;
}

// ---- Read and write ----

static ssize_t iterate_tty_read(struct tty_ldisc *ld, struct tty_struct *tty, struct file *file,
				struct iov_iter *to)
{
	void *cookie = nullptr;
	unsigned long offset = 0;
	u8 kernel_buf[64];
	ssize_t retval = 0;
	size_t copied, count = iov_iter_count(to);

	do {
		ssize_t size = (ssize_t)min_t(size_t, count, sizeof(kernel_buf));

		size = ld->ops->read(tty, file, kernel_buf, (size_t)size, &cookie, offset);
		if (!size)
			break;
		if (size < 0) {
			// A packet that did not fit is an error even after data.
			if (retval && size != -EOVERFLOW)
				break;
			retval = size;
			// The discipline still holds its locks while it has
			// a cookie; call it until it lets go.
			if (!cookie)
				break;
			continue;
		}
		copied = copy_to_iter(kernel_buf, (size_t)size, to);
		offset += copied;
		count -= copied;
		// A short copy is -EFAULT, but the discipline must still be
		// able to finish its cookie.
		if (unlikely(copied != (size_t)size)) {
			count = 0;
			retval = -EFAULT;
		}
	} while (cookie);

	// The buffer may have held passwords.
	memset(kernel_buf, 0, sizeof(kernel_buf));
	return offset ? (ssize_t)offset : retval;
}

static void tty_update_time(struct file *file, bool mtime)
{
	struct inode *inode = file->f_inode;
	time64_t sec = ktime_get_real_seconds();
	struct timespec64 *time = mtime ? &inode->i_mtime : &inode->i_atime;

	// At most every 8 seconds, so that typing does not dirty the inode.
	if ((sec ^ time->tv_sec) & ~7)
		time->tv_sec = sec;
}

static ssize_t tty_read(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_inode;
	struct tty_struct *tty = file_tty(file);
	struct tty_ldisc *ld;
	ssize_t ret;

	if (tty_paranoia_check(tty, inode, "tty_read"))
		return -EIO;
	if (!tty || test_bit(TTYF_IO_ERROR, &tty->flags))
		return -EIO;

	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return 0;
	ret = -EIO;
	if (ld->ops->read)
		ret = iterate_tty_read(ld, tty, file, to);
	tty_ldisc_deref(ld);

	if (ret > 0)
		tty_update_time(file, false);
	return ret;
}

static ssize_t iterate_tty_write(struct tty_ldisc *ld, struct tty_struct *tty, struct file *file,
				 struct iov_iter *from)
{
	size_t chunk, count = iov_iter_count(from);
	ssize_t ret, written = 0;

	ret = tty_write_lock(tty, (file->f_flags & O_NONBLOCK) != 0);
	if (ret < 0)
		return ret;

	chunk = TTY_WRITE_FLUSH_CHUNK;
	if (test_bit(TTYF_NO_WRITE_SPLIT, &tty->flags))
		chunk = 65536;
	if (count < chunk)
		chunk = count;

	if (tty->write_cnt < (int)chunk) {
		u8 *buf_chunk;

		if (chunk < 1024)
			chunk = 1024;
		buf_chunk = (u8 *)kvmalloc(chunk, GFP_KERNEL | __GFP_RETRY_MAYFAIL);
		if (!buf_chunk) {
			ret = -ENOMEM;
			goto out;
		}
		kvfree(tty->write_buf);
		tty->write_cnt = (int)chunk;
		tty->write_buf = buf_chunk;
	}

	for (;;) {
		size_t size = min_t(size_t, chunk, count);

		ret = -EFAULT;
		if (copy_from_iter(tty->write_buf, size, from) != size)
			break;

		ret = ld->ops->write(tty, file, tty->write_buf, size);
		if (ret <= 0)
			break;

		written += ret;
		if ((size_t)ret > size)
			break;

		// What the discipline did not take goes back to the caller.
		if ((size_t)ret != size)
			iov_iter_revert(from, size - (size_t)ret);

		count -= (size_t)ret;
		if (!count)
			break;
		ret = -ERESTARTSYS;
		if (signal_pending(current))
			break;
		cond_resched();
	}
	if (written) {
		tty_update_time(file, true);
		ret = written;
	}
out:
	tty_write_unlock(tty);
	return ret;
}

static ssize_t file_tty_write(struct file *file, struct kiocb *iocb, struct iov_iter *from)
{
	struct tty_struct *tty = file_tty(file);
	struct tty_ldisc *ld;
	ssize_t ret;

	(void)iocb;
	if (tty_paranoia_check(tty, file->f_inode, "tty_write"))
		return -EIO;
	if (!tty || !tty->ops->write || test_bit(TTYF_IO_ERROR, &tty->flags))
		return -EIO;
	if (tty->ops->write_room == nullptr)
		printk(KERN_ERR "%s %s: missing write_room method\n", tty_driver_name(tty), tty_name(tty));
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	if (!ld->ops->write)
		ret = -EIO;
	else
		ret = iterate_tty_write(ld, tty, file, from);
	tty_ldisc_deref(ld);
	return ret;
}

static ssize_t tty_write(struct kiocb *iocb, struct iov_iter *from)
{
	return file_tty_write(iocb->ki_filp, iocb, from);
}

extern "C" ssize_t redirected_tty_write(struct kiocb *iocb, struct iov_iter *iter)
{
	struct file *p = nullptr;

	spin_lock(&redirect_lock);
	if (redirect)
		p = get_file(redirect);
	spin_unlock(&redirect_lock);

	if (p) {
		ssize_t res = file_tty_write(p, iocb, iter);
		fput(p);
		return res;
	}
	return tty_write(iocb, iter);
}

static int tioccons(struct file *file)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (file->f_op->write_iter == redirected_tty_write) {
		struct file *f;

		spin_lock(&redirect_lock);
		f = redirect;
		redirect = nullptr;
		spin_unlock(&redirect_lock);
		if (f)
			fput(f);
		return 0;
	}
	if (file->f_op->write_iter != tty_write)
		return -ENOTTY;
	if (!(file->f_mode & FM_WRITE))
		return -EBADF;
	if (!(file->f_mode & FM_HAS_WRITE))
		return -EINVAL;
	spin_lock(&redirect_lock);
	if (redirect) {
		spin_unlock(&redirect_lock);
		return -EBUSY;
	}
	redirect = get_file(file);
	spin_unlock(&redirect_lock);
	return 0;
}

// ---- Requests ----

static int tiocsti(struct tty_struct *tty, char __user *p)
{
	char ch;
	struct tty_ldisc *ld;

	if ((current->signal->tty != tty) && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (get_user(ch, p))
		return -EFAULT;
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	tty_buffer_lock_exclusive(tty->port);
	if (ld->ops->receive_buf) {
		u8 flag = FLIP_NORMAL;
		ld->ops->receive_buf(tty, (const u8 *)&ch, &flag, 1);
	}
	tty_buffer_unlock_exclusive(tty->port);
	tty_ldisc_deref(ld);
	return 0;
}

static int tiocgwinsz(struct tty_struct *tty, struct winsize __user *arg)
{
	int err;

	mutex_lock(&tty->winsize_mutex);
	err = copy_to_user(arg, &tty->winsize, sizeof(*arg)) ? -EFAULT : 0;
	mutex_unlock(&tty->winsize_mutex);
	return err;
}

static int tiocswinsz(struct tty_struct *tty, struct winsize __user *arg)
{
	struct winsize tmp_ws;

	if (copy_from_user(&tmp_ws, arg, sizeof(*arg)))
		return -EFAULT;
	if (tty->ops->resize)
		return tty->ops->resize(tty, &tmp_ws);
	return tty_do_resize(tty, &tmp_ws);
}

static int tiocgetd(struct tty_struct *tty, int __user *p)
{
	struct tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	int ret;

	if (!ld)
		return -EIO;
	ret = put_user(ld->ops->num, p);
	tty_ldisc_deref(ld);
	return ret;
}

static int tiocsetd(struct tty_struct *tty, int __user *p)
{
	int disc;

	if (get_user(disc, p))
		return -EFAULT;
	return tty_set_ldisc(tty, disc);
}

static int tty_tiocmget(struct tty_struct *tty, int __user *p)
{
	int retval = -ENOTTY;

	if (tty->ops->tiocmget) {
		retval = tty->ops->tiocmget(tty);
		if (retval >= 0)
			retval = put_user(retval, p);
	}
	return retval;
}

static int tty_tiocmset(struct tty_struct *tty, unsigned int cmd, unsigned __user *p)
{
	int retval;
	unsigned int set, clear, val;

	if (tty->ops->tiocmset == nullptr)
		return -ENOTTY;
	retval = get_user(val, p);
	if (retval)
		return retval;
	set = clear = 0;
	switch (cmd) {
	case TTYIO_RAISE_MODEM_LINES:
		set = val;
		break;
	case TTYIO_LOWER_MODEM_LINES:
		clear = val;
		break;
	case TTYIO_SET_MODEM_LINES:
		set = val;
		clear = ~val;
		break;
	}
	const unsigned int lines = TTYMODEM_DTR | TTYMODEM_RTS | TTYMODEM_OUT1 | TTYMODEM_OUT2 | TTYMODEM_LOOP;
	set &= lines;
	clear &= lines;
	return tty->ops->tiocmset(tty, set, clear);
}

extern "C" int tty_get_icount(struct tty_struct *tty, struct serial_icounter_struct *icount)
{
	memset(icount, 0, sizeof(*icount));
	if (tty->ops->get_icount)
		return tty->ops->get_icount(tty, icount);
	return -ENOTTY;
}

static int tty_tiocgicount(struct tty_struct *tty, void __user *arg)
{
	struct serial_icounter_struct icount;
	int retval = tty_get_icount(tty, &icount);

	if (retval != 0)
		return retval;
	if (copy_to_user(arg, &icount, sizeof(icount)))
		return -EFAULT;
	return 0;
}

extern "C" int tty_set_serial(struct tty_struct *tty, struct serial_struct *ss)
{
	char comm[16];
	const unsigned int deprecated = 0x8708;

	if ((unsigned int)ss->flags & deprecated) {
		if (printk_ratelimit()) {
			__get_task_comm(comm, sizeof(comm), current);
			printk(KERN_WARNING "%s: '%s' is using deprecated serial flags (with no effect): %.8x\n",
			       "tty_set_serial", comm, (unsigned int)ss->flags & deprecated);
		}
	}
	if (!tty->ops->set_serial)
		return -ENOTTY;
	return tty->ops->set_serial(tty, ss);
}

static int tty_tiocsserial(struct tty_struct *tty, struct serial_struct __user *ss)
{
	struct serial_struct v;

	if (copy_from_user(&v, ss, sizeof(*ss)))
		return -EFAULT;
	return tty_set_serial(tty, &v);
}

static int tty_tiocgserial(struct tty_struct *tty, struct serial_struct __user *ss)
{
	struct serial_struct v;
	int err;

	memset(&v, 0, sizeof(v));
	if (!tty->ops->get_serial)
		return -ENOTTY;
	err = tty->ops->get_serial(tty, &v);
	if (!err && copy_to_user(ss, &v, sizeof(v)))
		err = -EFAULT;
	return err;
}

static struct tty_struct *tty_pair_get_tty(struct tty_struct *tty)
{
	if (tty_is_master(tty))
		tty = tty->link;
	return tty;
}

static long tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct tty_struct *tty = file_tty(file);
	struct tty_struct *real_tty;
	void __user *p = (void __user *)arg;
	int retval;
	struct tty_ldisc *ld;

	if (tty_paranoia_check(tty, file->f_inode, "tty_ioctl"))
		return -EINVAL;

	real_tty = tty_pair_get_tty(tty);

	// Breaks and discipline changes wait for output first.
	switch (cmd) {
	case TTYIO_SET_LDISC:
	case TTYIO_BREAK_ON:
	case TTYIO_BREAK_OFF:
	case TTYIO_SEND_BREAK:
	case TTYIO_SEND_BREAK_TENTHS:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		if (cmd != TTYIO_BREAK_OFF) {
			tty_wait_until_sent(tty, 0);
			if (signal_pending(current))
				return -EINTR;
		}
		break;
	}

	switch (cmd) {
	case TIOCSTI:
		return tiocsti(tty, (char __user *)p);
	case TTYIO_GET_WINSIZE:
		return tiocgwinsz(real_tty, (struct winsize __user *)p);
	case TTYIO_SET_WINSIZE:
		return tiocswinsz(real_tty, (struct winsize __user *)p);
	case TTYIO_REDIRECT_CONSOLE:
		return real_tty != tty ? -EINVAL : tioccons(file);
	case TTYIO_SET_EXCL:
		set_bit(TTYF_EXCLUSIVE, &tty->flags);
		return 0;
	case TTYIO_CLEAR_EXCL:
		clear_bit(TTYF_EXCLUSIVE, &tty->flags);
		return 0;
	case TTYIO_GET_EXCL: {
		int excl = test_bit(TTYF_EXCLUSIVE, &tty->flags);
		return put_user(excl, (int __user *)p);
	}
	case TTYIO_GET_LDISC:
		return tiocgetd(tty, (int __user *)p);
	case TTYIO_SET_LDISC:
		return tiocsetd(tty, (int __user *)p);
	case TTYIO_VHANGUP:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		tty_vhangup(tty);
		return 0;
	case TTYIO_GET_CONSOLE_DEV: {
		unsigned int ret = new_encode_dev(tty_devnum(real_tty));
		return put_user(ret, (unsigned int __user *)p);
	}
	case TTYIO_BREAK_ON:
		if (tty->ops->break_ctl)
			return tty->ops->break_ctl(tty, -1);
		return 0;
	case TTYIO_BREAK_OFF:
		if (tty->ops->break_ctl)
			return tty->ops->break_ctl(tty, 0);
		return 0;
	case TTYIO_SEND_BREAK:
		// tcdrain for a non-zero argument: the drain above did it.
		if (!arg)
			return send_break(tty, 250);
		return 0;
	case TTYIO_SEND_BREAK_TENTHS:
		return send_break(tty, arg ? (unsigned int)arg * 100 : 250);
	case TTYIO_GET_MODEM_LINES:
		return tty_tiocmget(tty, (int __user *)p);
	case TTYIO_RAISE_MODEM_LINES:
	case TTYIO_LOWER_MODEM_LINES:
	case TTYIO_SET_MODEM_LINES:
		return tty_tiocmset(tty, cmd, (unsigned __user *)p);
	case TTYIO_GET_LINE_COUNTERS:
		return tty_tiocgicount(tty, p);
	case TTYIO_FLUSH:
		switch (arg) {
		case TCIFLUSH:
		case TCIOFLUSH:
			tty_buffer_flush(tty, nullptr);
			break;
		}
		break;
	case TTYIO_SET_SERIAL:
		return tty_tiocsserial(tty, (struct serial_struct __user *)p);
	case TTYIO_GET_SERIAL:
		return tty_tiocgserial(tty, (struct serial_struct __user *)p);
	case TTYIO_OPEN_PTY_PEER:
		return ptm_open_peer(file, tty, (int)arg);
	default:
		retval = (int)tty_jobctrl_ioctl(tty, real_tty, file, cmd, arg);
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	if (tty->ops->ioctl) {
		retval = tty->ops->ioctl(tty, cmd, arg);
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return cmd == TTYIO_SET_FG_PGRP ? -ENOTTY : -EIO;
	retval = -EINVAL;
	if (ld->ops->ioctl) {
		retval = ld->ops->ioctl(tty, cmd, arg);
		if (retval == -ENOIOCTLCMD)
			retval = -ENOTTY;
	}
	tty_ldisc_deref(ld);
	return retval;
}

// The 60-byte serial record of 32-bit callers.
struct serial_struct32 {
	s32 type;
	s32 line;
	u32 port;
	s32 irq;
	s32 flags;
	s32 xmit_fifo_size;
	s32 custom_divisor;
	s32 baud_base;
	unsigned short close_delay;
	char io_type;
	char reserved_char;
	s32 hub6;
	unsigned short closing_wait;
	unsigned short closing_wait2;
	u32 iomem_base;
	unsigned short iomem_reg_shift;
	unsigned short pad;
	unsigned int port_high;
	s32 reserved;
};
static_assert(sizeof(struct serial_struct32) == 60);
static_assert(offsetof(struct serial_struct32, iomem_base) == 44);
static_assert(offsetof(struct serial_struct32, port_high) == 52);

static int compat_tty_tiocsserial(struct tty_struct *tty, struct serial_struct32 __user *ss)
{
	struct serial_struct32 v32;
	struct serial_struct v;

	if (copy_from_user(&v32, ss, sizeof(*ss)))
		return -EFAULT;
	memset(&v, 0, sizeof(v));
	memcpy(&v, &v32, offsetof(struct serial_struct32, iomem_base));
	v.iomem_base = (unsigned char *)(unsigned long)v32.iomem_base;
	v.iomem_reg_shift = v32.iomem_reg_shift;
	v.port_high = v32.port_high;
	v.iomap_base = 0;
	return tty_set_serial(tty, &v);
}

static int compat_tty_tiocgserial(struct tty_struct *tty, struct serial_struct32 __user *ss)
{
	struct serial_struct32 v32;
	struct serial_struct v;
	int err;

	memset(&v, 0, sizeof(v));
	memset(&v32, 0, sizeof(v32));
	if (!tty->ops->get_serial)
		return -ENOTTY;
	err = tty->ops->get_serial(tty, &v);
	if (!err) {
		memcpy(&v32, &v, offsetof(struct serial_struct32, iomem_base));
		// A base that does not fit 32 bits is reported as 0xfffffff.
		v32.iomem_base = (unsigned long)v.iomem_base >> 32 ? 0xfffffff : (u32)(unsigned long)v.iomem_base;
		v32.iomem_reg_shift = v.iomem_reg_shift;
		v32.port_high = v.port_high;
		if (copy_to_user(ss, &v32, sizeof(v32)))
			err = -EFAULT;
	}
	return err;
}

// 32-bit callers: every request here takes a pointer or value that means
// the same for them.
static long tty_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct tty_struct *tty = file_tty(file);
	struct tty_ldisc *ld;
	int retval = -ENOIOCTLCMD;

	switch (cmd) {
	case 0x5401 ... 0x541A:
	case 0x541D:
	case 0x5422 ... 0x5425:
	case 0x5427 ... 0x5429:
	case 0x542E:
	case 0x542F:
	case 0x5432 ... 0x5435:
	case 0x5437:
	case 0x5441:
	case 0x5453:
	case 0x5456:
	case 0x5457:
	case 0x5459:
	case 0x545C:
	case 0x545D:
	case TTYIO_GET_TERMIOS2:
	case TTYIO_SET_TERMIOS2:
	case TTYIO_SET_TERMIOS2_DRAIN:
	case TTYIO_SET_TERMIOS2_FLUSH:
	case TTYIO_GET_CONSOLE_DEV:
	case TTYIO_GET_EXCL:
	case 0x80047437:
	case 0x80047456:
		return tty_ioctl(file, cmd, (unsigned long)(u32)arg);
	}

	if (tty_paranoia_check(tty, file->f_inode, "tty_ioctl"))
		return -EINVAL;
	switch (cmd) {
	case TTYIO_SET_SERIAL:
		return compat_tty_tiocsserial(tty, (struct serial_struct32 __user *)(unsigned long)(u32)arg);
	case TTYIO_GET_SERIAL:
		return compat_tty_tiocgserial(tty, (struct serial_struct32 __user *)(unsigned long)(u32)arg);
	}
	if (tty->ops->compat_ioctl) {
		retval = (int)tty->ops->compat_ioctl(tty, cmd, arg);
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	if (ld->ops->compat_ioctl)
		retval = ld->ops->compat_ioctl(tty, cmd, arg);
	if (retval == -ENOIOCTLCMD && ld->ops->ioctl)
		retval = ld->ops->ioctl(tty, cmd, arg);
	tty_ldisc_deref(ld);
	return retval;
}

static unsigned int tty_poll(struct file *filp, struct poll_table_struct *wait)
{
	struct tty_struct *tty = file_tty(filp);
	struct tty_ldisc *ld;
	unsigned int ret = 0;

	if (tty_paranoia_check(tty, filp->f_inode, "tty_poll"))
		return 0;
	ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return EPOLL_HUNG_UP;
	if (ld->ops->poll)
		ret = ld->ops->poll(tty, filp, wait);
	tty_ldisc_deref(ld);
	return ret;
}

static void tty_show_fdinfo(struct seq_file *m, struct file *file)
{
	struct tty_struct *tty = file_tty(file);

	if (tty && tty->ops && tty->ops->show_fdinfo)
		tty->ops->show_fdinfo(tty, m);
}

// Asynchronous notification joins when the VFS has SIGIO ownership.
extern "C" const struct file_operations tty_fops = {
	.llseek = noop_llseek,
	.read_iter = tty_read,
	.write_iter = tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.compat_ioctl = tty_compat_ioctl,
	.open = tty_open,
	.release = tty_release,
	.show_fdinfo = tty_show_fdinfo,
};

extern "C" const struct file_operations console_fops = {
	.llseek = noop_llseek,
	.read_iter = tty_read,
	.write_iter = redirected_tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.compat_ioctl = tty_compat_ioctl,
	.open = tty_open,
	.release = tty_release,
};

extern "C" const struct file_operations hung_up_tty_fops = {
	.llseek = noop_llseek,
	.read_iter = hung_up_tty_read,
	.write_iter = hung_up_tty_write,
	.poll = hung_up_tty_poll,
	.unlocked_ioctl = hung_up_tty_ioctl,
	.compat_ioctl = hung_up_tty_ioctl,
	.release = tty_release,
	.fasync = hung_up_tty_fasync,
};

extern "C" void tty_default_fops(struct file_operations *fops)
{
	*fops = tty_fops;
}

// ---- Start-up ----

static char *tty_devnode(const struct device *dev, umode_t *mode)
{
	if (!mode)
		return nullptr;
	if (dev->devt == MKDEV(TTYAUX_MAJOR, 0) || dev->devt == MKDEV(TTYAUX_MAJOR, 2))
		*mode = 0666;
	return nullptr;
}

// A device of the "tty" class for one of the core's own nodes.
extern "C" struct device *tty_create_device(dev_t devt, const char *name)
{
	return device_create(tty_class, nullptr, devt, nullptr, "%s", name);
}

extern "C" void tty_class_init(void)
{
	tty_class = class_create("tty");
	if (IS_ERR(tty_class))
		panic("tty: cannot create the tty class");
	tty_class->devnode = tty_devnode;
}

// The "active" attribute of the console device: the tty lines of the
// enabled consoles, last collected first.
static ssize_t show_cons_active(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct console *cs[16];
	int i = 0;
	struct console *c;
	ssize_t count = 0;

	(void)dev;
	(void)attr;
	console_lock();
	for (c = console_drivers; c; c = c->next) {
		if (!c->device || !c->write || !(c->flags & CONSOLE_FLAG_ON))
			continue;
		cs[i++] = c;
		if (i >= (int)ARRAY_SIZE(cs))
			break;
	}
	while (i--) {
		int index = cs[i]->index;
		struct tty_driver *drv = cs[i]->device(cs[i], &index);

		// tty0 is shown as itself, not as the foreground console.
		if (drv && (cs[i]->index > 0 || drv->major != TTY_MAJOR))
			count += tty_line_name(drv, index, buf + count);
		else
			count += sprintf(buf + count, "%s%d", cs[i]->name, cs[i]->index);
		count += sprintf(buf + count, "%c", i ? ' ' : '\n');
	}
	console_unlock();
	return count;
}
static DEVICE_ATTR(active, 0444, show_cons_active, NULL);

static struct attribute *cons_dev_attrs[] = {
	&dev_attr_active.attr,
	nullptr,
};
static const struct attribute_group cons_dev_group = {
	.attrs = cons_dev_attrs,
};
static const struct attribute_group *cons_dev_groups[] = {
	&cons_dev_group,
	nullptr,
};

extern "C" void console_sysfs_notify(void)
{
	if (consdev)
		sysfs_notify(&consdev->kobj, nullptr, "active");
}

extern "C" int tty_init(void)
{
	tty_class_init();
	tty_sysctl_init();
	cdev_init(&tty_cdev, &tty_fops);
	if (cdev_add(&tty_cdev, MKDEV(TTYAUX_MAJOR, 0), 1) ||
	    register_chrdev_region(MKDEV(TTYAUX_MAJOR, 0), 1, "/dev/tty") < 0)
		panic("Couldn't register /dev/tty driver\n");
	device_create(tty_class, nullptr, MKDEV(TTYAUX_MAJOR, 0), nullptr, "tty");

	cdev_init(&console_cdev, &console_fops);
	if (cdev_add(&console_cdev, MKDEV(TTYAUX_MAJOR, 1), 1) ||
	    register_chrdev_region(MKDEV(TTYAUX_MAJOR, 1), 1, "/dev/console") < 0)
		panic("Couldn't register /dev/console driver\n");
	consdev = device_create_with_groups(tty_class, nullptr, MKDEV(TTYAUX_MAJOR, 1), nullptr, cons_dev_groups,
					    "console");
	if (IS_ERR(consdev))
		consdev = nullptr;

	// The virtual terminals (vty_init) are not part of this system yet;
	// /dev/tty0 answers -ENODEV until they are.
	return 0;
}

// The console initcalls in table order. The virtual-terminal and
// hypervisor consoles join the table when they are built.
typedef int (*console_initcall_t)(void);
static console_initcall_t const console_initcalls[] = {
	univ8250_console_init,
};

extern "C" void console_init(void)
{
	n_tty_init();
	for (console_initcall_t fn : console_initcalls)
		fn();
}
