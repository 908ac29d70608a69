// Terminals: the per-line tty_struct, the core services every terminal
// driver and line discipline uses, and the controlling-terminal links of
// sessions.
//
// Lock order of the whole TTY core: tty_mutex -> tty lock (legacy_mutex;
// pseudo-terminal master before slave) -> ldisc_sem write side (lower
// address first) -> termios_rwsem -> ctrl.lock, files_lock, flow.lock.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/kref.h>
#include <orvek/list.h>
#include <orvek/mutex.h>
#include <orvek/rwsem.h>
#include <orvek/spinlock.h>
#include <orvek/termios.h>
#include <orvek/tty_driver.h>
#include <orvek/tty_ldisc.h>
#include <orvek/tty_port.h>
#include <orvek/types.h>
#include <orvek/wait.h>
#include <orvek/workqueue.h>
#include <uapi/orvek/ioctls.h>

struct device;
struct fasync_struct;
struct file;
struct file_operations;
struct inode;
struct iov_iter;
struct kiocb;
struct pid;
struct task_struct;
struct winsize;
struct serial_icounter_struct;
struct serial_struct;

struct tty_struct {
	struct kref kref;
	struct device *dev;
	struct tty_driver *driver;
	const struct tty_operations *ops;
	int index;

	struct ld_semaphore ldisc_sem;
	struct tty_ldisc *ldisc;	// under ldisc_sem

	struct mutex atomic_write_lock;
	struct mutex legacy_mutex;
	struct mutex throttle_mutex;
	struct rw_semaphore termios_rwsem;
	struct mutex winsize_mutex;
	struct ktermios termios;	// under termios_rwsem
	struct ktermios termios_locked;	// under termios_rwsem
	char name[64];
	unsigned long flags;		// TTYF_* bit numbers, atomic bit operations
	int count;			// under the tty lock
	struct winsize winsize;		// under winsize_mutex
	struct {
		spinlock_t lock;
		bool stopped;		// under lock
		bool tco_stopped;	// under lock
	} flow;
	struct {
		spinlock_t lock;	// interrupts off: the receive path reads pgrp
		struct pid *pgrp;	// under lock
		struct pid *session;	// under lock
		unsigned char pktstatus;	// under lock
		bool packet;
	} ctrl;
	int hw_stopped;
	unsigned int receive_room;
	int flow_change;

	struct tty_struct *link;
	struct fasync_struct *fasync;
	wait_queue_head_t write_wait;
	wait_queue_head_t read_wait;
	struct work_struct hangup_work;
	void *disc_data;
	void *driver_data;
	spinlock_t files_lock;
	struct list_head tty_files;	// under files_lock

	int closing;
	u8 *write_buf;			// under atomic_write_lock
	int write_cnt;
	struct work_struct SAK_work;
	struct tty_port *port;
};

struct tty_file_private {
	struct tty_struct *tty;
	struct file *file;
	struct list_head list;		// under tty->files_lock
};

// tty_struct.flags bit numbers.
#define TTYF_THROTTLED 0
#define TTYF_IO_ERROR 1
#define TTYF_OTHER_CLOSED 2
#define TTYF_EXCLUSIVE 3
#define TTYF_DO_WRITE_WAKEUP 5
#define TTYF_LDISC_OPEN 11
#define TTYF_PTY_LOCK 16
#define TTYF_NO_WRITE_SPLIT 17
#define TTYF_HUPPED 18
#define TTYF_HUPPING 19
#define TTYF_LDISC_CHANGING 20
#define TTYF_LDISC_HALTED 22

// flow_change values.
#define FLOW_THROTTLE_SAFE 1
#define FLOW_UNTHROTTLE_SAFE 2

#define TTY_WRITE_FLUSH_CHUNK 2048
#define N_TTY_BUF_SIZE 4096

#define TTY_MAJOR 4
#define TTYAUX_MAJOR 5
#define UNIX98_PTY_MASTER_MAJOR 128
#define PTY_MASTER_MAJOR 2
#define PTY_SLAVE_MAJOR 3

// Mode-word tests on a tty's settings.
#define I_FLAG(tty, f) ((tty)->termios.c_iflag & (f))
#define O_FLAG(tty, f) ((tty)->termios.c_oflag & (f))
#define C_FLAG(tty, f) ((tty)->termios.c_cflag & (f))
#define L_FLAG(tty, f) ((tty)->termios.c_lflag & (f))
#define CC_OF(tty, i) ((tty)->termios.c_cc[i])

__BEGIN_DECLS
extern struct mutex tty_mutex;
extern struct list_head tty_drivers;
extern const struct file_operations tty_fops;
extern const struct file_operations console_fops;
extern const struct file_operations hung_up_tty_fops;

int tty_init(void);
void tty_class_init(void);

struct tty_struct *alloc_tty_struct(struct tty_driver *driver, int idx);
struct tty_struct *tty_init_dev(struct tty_driver *driver, int idx);
void tty_release_struct(struct tty_struct *tty, int idx);
int tty_open(struct inode *inode, struct file *filp);
int tty_release(struct inode *inode, struct file *filp);
struct tty_struct *tty_kopen_exclusive(dev_t device);
struct tty_struct *tty_kopen_shared(dev_t device);
void tty_kclose(struct tty_struct *tty);
void tty_kref_put(struct tty_struct *tty);
void tty_hangup(struct tty_struct *tty);
void tty_vhangup(struct tty_struct *tty);
void tty_vhangup_session(struct tty_struct *tty);
void tty_vhangup_self(void);
int tty_hung_up_p(struct file *filp);
void do_SAK(struct tty_struct *tty);
void __do_SAK(struct tty_struct *tty);
int tty_standard_install(struct tty_driver *driver, struct tty_struct *tty);
void tty_init_termios(struct tty_struct *tty);
void tty_save_termios(struct tty_struct *tty);
dev_t tty_devnum(struct tty_struct *tty);
const char *tty_name(const struct tty_struct *tty);
const char *tty_driver_name(const struct tty_struct *tty);
void tty_default_fops(struct file_operations *fops);
struct tty_struct *file_tty(struct file *file);
// The per-file record of an open terminal (tty_file_private).
int tty_alloc_file(struct file *file);
void tty_add_file(struct tty_struct *tty, struct file *file);
void tty_free_file(struct file *file);
struct device *tty_create_device(dev_t devt, const char *name);

void tty_lock(struct tty_struct *tty);
int tty_lock_interruptible(struct tty_struct *tty);
void tty_unlock(struct tty_struct *tty);
void tty_lock_slave(struct tty_struct *tty);
void tty_unlock_slave(struct tty_struct *tty);

// Line-discipline internals used by open, release and hangup.
int tty_ldisc_init(struct tty_struct *tty);
void tty_ldisc_deinit(struct tty_struct *tty);
int tty_ldisc_setup(struct tty_struct *tty, struct tty_struct *o_tty);
void tty_ldisc_release(struct tty_struct *tty);
int tty_ldisc_reinit(struct tty_struct *tty, int disc);
void tty_ldisc_hangup(struct tty_struct *tty, bool reset);
int tty_ldisc_lock(struct tty_struct *tty, unsigned long timeout);
void tty_ldisc_unlock(struct tty_struct *tty);

// File operations and output helpers.
int tty_write_lock(struct tty_struct *tty, bool ndelay);
void tty_write_unlock(struct tty_struct *tty);
void tty_write_message(struct tty_struct *tty, char *msg);
int tty_put_char(struct tty_struct *tty, u8 c);
// The write of /dev/console: to the redirection target when one is set.
ssize_t redirected_tty_write(struct kiocb *iocb, struct iov_iter *iter);
// Opens the slave of a pseudo-terminal master as a new file.
int ptm_open_peer(struct file *master, struct tty_struct *tty, int flags);
int tty_get_icount(struct tty_struct *tty, struct serial_icounter_struct *icount);
int tty_set_serial(struct tty_struct *tty, struct serial_struct *ss);
void console_sysfs_notify(void);
void tty_wakeup(struct tty_struct *tty);
int tty_send_xchar(struct tty_struct *tty, u8 ch);
int tty_do_resize(struct tty_struct *tty, struct winsize *ws);
void start_tty(struct tty_struct *tty);
void stop_tty(struct tty_struct *tty);
void __start_tty(struct tty_struct *tty);
void __stop_tty(struct tty_struct *tty);

// Settings and flow control.
unsigned int tty_chars_in_buffer(struct tty_struct *tty);
unsigned int tty_write_room(struct tty_struct *tty);
void tty_driver_flush_buffer(struct tty_struct *tty);
void tty_throttle(struct tty_struct *tty);
void tty_unthrottle(struct tty_struct *tty);
bool tty_throttle_safe(struct tty_struct *tty);
bool tty_unthrottle_safe(struct tty_struct *tty);
void tty_wait_until_sent(struct tty_struct *tty, long timeout);
int tty_set_termios(struct tty_struct *tty, struct ktermios *new_termios);
int tty_mode_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
int n_tty_ioctl_helper(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
int tty_perform_flush(struct tty_struct *tty, unsigned long arg);
int __tty_perform_flush(struct tty_struct *tty, unsigned long arg);
void tty_encode_baud_rate(struct tty_struct *tty, speed_t ibaud, speed_t obaud);
speed_t tty_get_baud_rate(struct tty_struct *tty);

// Job control and sessions.
struct tty_struct *get_current_tty(void);
struct pid *tty_get_pgrp(struct tty_struct *tty);
int __tty_check_change(struct tty_struct *tty, int sig);
int tty_check_change(struct tty_struct *tty);
// Drops p's controlling terminal (p becomes a session leader).
void proc_clear_tty(struct task_struct *p);
void session_clear_tty(struct pid *session);
void tty_open_proc_set_tty(struct file *filp, struct tty_struct *tty);
int tty_signal_session_leader(struct tty_struct *tty, int exit_session);
void disassociate_ctty(int on_exit);
void no_tty(void);
long tty_jobctrl_ioctl(struct tty_struct *tty, struct tty_struct *real_tty, struct file *file, unsigned int cmd,
		       unsigned long arg);
__END_DECLS

static inline struct tty_struct *tty_kref_get(struct tty_struct *tty)
{
	if (tty)
		kref_get(&tty->kref);
	return tty;
}
