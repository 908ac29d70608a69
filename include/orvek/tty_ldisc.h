// Line disciplines: the registry of discipline operations, the per-tty
// instance and the semaphore that lets every I/O path use the current
// discipline while a change, hangup or final close waits for them.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>
#include <uapi/orvek/ioctls.h>

struct file;
struct module;
struct poll_table_struct;
struct tty_struct;
struct seq_operations;

// The ldisc semaphore. The low 32 bits of count are the active holders (a
// writer counts as one); every waiter or would-be waiter adds a wait bias,
// so a negative count means a writer holds or someone waits, and new
// readers then queue behind the waiting writer.
struct ld_semaphore {
	atomic_long_t count;
	raw_spinlock_t wait_lock;
	unsigned int wait_readers;	// under wait_lock
	struct list_head read_wait;	// under wait_lock
	struct list_head write_wait;	// under wait_lock
};

#define LDSEM_ACTIVE_MASK 0xffffffffL
#define LDSEM_UNLOCKED 0L
#define LDSEM_ACTIVE_BIAS 1L
#define LDSEM_WAIT_BIAS (-LDSEM_ACTIVE_MASK - 1)
#define LDSEM_READ_BIAS LDSEM_ACTIVE_BIAS
#define LDSEM_WRITE_BIAS (LDSEM_WAIT_BIAS + LDSEM_ACTIVE_BIAS)

struct tty_ldisc_ops {
	const char *name;
	int num;
	int (*open)(struct tty_struct *tty);
	void (*close)(struct tty_struct *tty);
	void (*flush_buffer)(struct tty_struct *tty);
	ssize_t (*read)(struct tty_struct *tty, struct file *file, u8 *buf, size_t nr, void **cookie,
			unsigned long offset);
	ssize_t (*write)(struct tty_struct *tty, struct file *file, const u8 *buf, size_t nr);
	int (*ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	int (*compat_ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	void (*set_termios)(struct tty_struct *tty, const struct ktermios *old);
	unsigned int (*poll)(struct tty_struct *tty, struct file *file, struct poll_table_struct *wait);
	void (*hangup)(struct tty_struct *tty);
	void (*receive_buf)(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count);
	void (*write_wakeup)(struct tty_struct *tty);
	void (*dcd_change)(struct tty_struct *tty, bool active);
	size_t (*receive_buf2)(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count);
	void (*lookahead_buf)(struct tty_struct *tty, const u8 *cp, const u8 *fp, size_t count);
	struct module *owner;
};

struct tty_ldisc {
	struct tty_ldisc_ops *ops;
	struct tty_struct *tty;
};

struct ktermios;

__BEGIN_DECLS
void __init_ldsem(struct ld_semaphore *sem, const char *name);
#define init_ldsem(sem) __init_ldsem(sem, #sem)
// 1 when held, 0 when the timeout (in ticks) expired first.
int ldsem_down_read(struct ld_semaphore *sem, long timeout);
int ldsem_down_read_trylock(struct ld_semaphore *sem);
int ldsem_down_write(struct ld_semaphore *sem, long timeout);
int ldsem_down_write_trylock(struct ld_semaphore *sem);
void ldsem_up_read(struct ld_semaphore *sem);
void ldsem_up_write(struct ld_semaphore *sem);

int tty_register_ldisc(struct tty_ldisc_ops *new_ldisc);
void tty_unregister_ldisc(struct tty_ldisc_ops *ldisc);
struct tty_ldisc *tty_ldisc_ref(struct tty_struct *tty);
struct tty_ldisc *tty_ldisc_ref_wait(struct tty_struct *tty);
void tty_ldisc_deref(struct tty_ldisc *ld);
void tty_ldisc_flush(struct tty_struct *tty);
int tty_set_ldisc(struct tty_struct *tty, int disc);
int tty_ldisc_receive_buf(struct tty_ldisc *ld, const u8 *p, const u8 *f, int count);

void n_tty_init(void);
// The dev.tty settings.
void tty_sysctl_init(void);
// The sequence of /proc/tty/ldiscs.
extern const struct seq_operations tty_ldiscs_seq_ops;
void n_tty_inherit_ops(struct tty_ldisc_ops *ops);
void n_null_init(void);
__END_DECLS
