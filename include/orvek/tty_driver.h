// Terminal drivers: the record a driver registers for its range of lines
// and the operations the core calls on it.
#pragma once

#include <orvek/compiler.h>
#include <orvek/kref.h>
#include <orvek/list.h>
#include <orvek/termios.h>
#include <orvek/types.h>

struct attribute_group;
struct cdev;
struct device;
struct file;
struct module;
struct proc_dir_entry;
struct seq_file;
struct serial_icounter_struct;
struct serial_struct;
struct tty_port;
struct tty_struct;
struct winsize;

struct tty_operations {
	struct tty_struct *(*lookup)(struct tty_driver *driver, struct file *file, int idx);
	int (*install)(struct tty_driver *driver, struct tty_struct *tty);
	void (*remove)(struct tty_driver *driver, struct tty_struct *tty);
	int (*open)(struct tty_struct *tty, struct file *filp);
	void (*close)(struct tty_struct *tty, struct file *filp);
	void (*shutdown)(struct tty_struct *tty);
	void (*cleanup)(struct tty_struct *tty);
	ssize_t (*write)(struct tty_struct *tty, const u8 *buf, size_t count);
	int (*put_char)(struct tty_struct *tty, u8 ch);
	void (*flush_chars)(struct tty_struct *tty);
	unsigned int (*write_room)(struct tty_struct *tty);
	unsigned int (*chars_in_buffer)(struct tty_struct *tty);
	int (*ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	void (*set_termios)(struct tty_struct *tty, const struct ktermios *old);
	void (*throttle)(struct tty_struct *tty);
	void (*unthrottle)(struct tty_struct *tty);
	void (*stop)(struct tty_struct *tty);
	void (*start)(struct tty_struct *tty);
	void (*hangup)(struct tty_struct *tty);
	int (*break_ctl)(struct tty_struct *tty, int state);
	void (*flush_buffer)(struct tty_struct *tty);
	int (*ldisc_ok)(struct tty_struct *tty, int ldisc);
	void (*set_ldisc)(struct tty_struct *tty);
	void (*wait_until_sent)(struct tty_struct *tty, int timeout);
	void (*send_xchar)(struct tty_struct *tty, u8 ch);
	int (*tiocmget)(struct tty_struct *tty);
	int (*tiocmset)(struct tty_struct *tty, unsigned int set, unsigned int clear);
	int (*resize)(struct tty_struct *tty, struct winsize *ws);
	int (*get_icount)(struct tty_struct *tty, struct serial_icounter_struct *icount);
	int (*get_serial)(struct tty_struct *tty, struct serial_struct *p);
	int (*set_serial)(struct tty_struct *tty, struct serial_struct *p);
	void (*show_fdinfo)(struct tty_struct *tty, struct seq_file *m);
	int (*poll_init)(struct tty_driver *driver, int line, char *options);
	int (*poll_get_char)(struct tty_driver *driver, int line);
	void (*poll_put_char)(struct tty_driver *driver, int line, char ch);
	int (*proc_show)(struct seq_file *m, void *driver);
};

struct tty_driver {
	struct kref kref;
	struct cdev **cdevs;
	struct module *owner;
	const char *driver_name;
	const char *name;
	int name_base;
	int major;
	int minor_start;
	unsigned int num;
	short type;
	short subtype;
	struct ktermios init_termios;
	unsigned long flags;
	struct proc_dir_entry *proc_entry;
	struct tty_driver *other;
	// The live tty of each line, guarded by tty_mutex.
	struct tty_struct **ttys;
	struct tty_port **ports;
	// Settings of each line kept between opens, guarded by tty_mutex.
	struct ktermios **termios;
	void *driver_state;
	const struct tty_operations *ops;
	struct list_head tty_drivers;	// guarded by tty_mutex
};

// Driver flags.
#define TTYDRV_INSTALLED 0x01UL
#define TTYDRV_RESET_TERMIOS 0x02UL
#define TTYDRV_REAL_RAW 0x04UL
#define TTYDRV_DYNAMIC_DEV 0x08UL
#define TTYDRV_DEVPTS_MEM 0x10UL
#define TTYDRV_HARDWARE_BREAK 0x20UL
#define TTYDRV_DYNAMIC_ALLOC 0x40UL
#define TTYDRV_UNNUMBERED_NODE 0x80UL

// Driver types and subtypes.
#define TTYDRV_TYPE_SYSTEM 1
#define TTYDRV_TYPE_CONSOLE 2
#define TTYDRV_TYPE_SERIAL 3
#define TTYDRV_TYPE_PTY 4
#define TTYDRV_SUB_PTY_MASTER 1
#define TTYDRV_SUB_PTY_SLAVE 2
#define TTYDRV_SUB_SERIAL_NORMAL 1

__BEGIN_DECLS
struct tty_driver *__tty_alloc_driver(unsigned int lines, struct module *owner, unsigned long flags);
#define tty_alloc_driver(lines, flags) __tty_alloc_driver(lines, nullptr, flags)
void tty_driver_kref_put(struct tty_driver *driver);
int tty_register_driver(struct tty_driver *driver);
void tty_unregister_driver(struct tty_driver *driver);
struct device *tty_register_device(struct tty_driver *driver, unsigned int index, struct device *device);
struct device *tty_register_device_attr(struct tty_driver *driver, unsigned int index, struct device *device,
					void *drvdata, const struct attribute_group **attr_grp);
void tty_unregister_device(struct tty_driver *driver, unsigned int index);
struct tty_driver *tty_find_polling_driver(char *name, int *line);
int tty_dev_name_to_number(const char *name, dev_t *number);
__END_DECLS

static inline struct tty_driver *tty_driver_kref_get(struct tty_driver *d)
{
	kref_get(&d->kref);
	return d;
}

static inline void tty_set_operations(struct tty_driver *driver, const struct tty_operations *op)
{
	driver->ops = op;
}
