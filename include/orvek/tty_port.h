// TTY ports: the part of a terminal line that outlives any one open, with
// the flip buffers that carry received characters to the line discipline.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/kfifo.h>
#include <orvek/kref.h>
#include <orvek/llist.h>
#include <orvek/mutex.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>
#include <orvek/wait.h>
#include <orvek/workqueue.h>

struct file;
struct tty_driver;
struct tty_port;
struct tty_struct;
struct device;
struct attribute_group;

// One segment of a port's received-character chain. Characters sit at
// data[0..size), their status flags at data[size..2*size); a segment with
// FLIPBUF_NO_FLAGS holds 2*size characters and no flags.
struct tty_buffer {
	union {
		struct tty_buffer *next;	// published with release ordering
		struct llist_node free;
	};
	int used;	// written by the driver only
	int size;
	int commit;	// bytes published to the reader; release/acquire
	int lookahead;	// bytes already shown to the client's lookahead
	int read;	// bytes consumed; reader only
	int flags;
	u8 data[0];	// 2 * size bytes follow the header
};

#define FLIPBUF_NO_FLAGS 1

// Received-character status flags.
#define FLIP_NORMAL 0
#define FLIP_BREAK 1
#define FLIP_FRAME 2
#define FLIP_PARITY 3
#define FLIP_OVERRUN 4

#define TTY_BUFFER_PAGE 1792
#define TTYB_DEFAULT_MEM_LIMIT 655360
#define TTYB_MIN_SIZE 256

// The chain has one writer (the driver) and one reader (the work item);
// they share only tail, the next links and commit, so insertion takes no
// lock.
struct tty_bufhead {
	struct tty_buffer *head;	// reader only
	struct work_struct work;
	struct mutex lock;		// held by the reader while delivering
	atomic_t priority;		// exclusive users waiting for lock
	struct tty_buffer sentinel;
	struct llist_head free;		// recycled 256-character segments
	atomic_t mem_used;
	int mem_limit;
	struct tty_buffer *tail;	// writer only
};

struct tty_port_operations {
	bool (*carrier_raised)(struct tty_port *port);
	void (*dtr_rts)(struct tty_port *port, bool active);
	void (*shutdown)(struct tty_port *port);
	int (*activate)(struct tty_port *port, struct tty_struct *tty);
	void (*destruct)(struct tty_port *port);
};

struct tty_port_client_operations {
	size_t (*receive_buf)(struct tty_port *port, const u8 *cp, const u8 *fp, size_t count);
	void (*lookahead_buf)(struct tty_port *port, const u8 *cp, const u8 *fp, size_t count);
	void (*write_wakeup)(struct tty_port *port);
};

__BEGIN_DECLS
extern const struct tty_port_client_operations tty_port_default_client_ops;
__END_DECLS

struct tty_port {
	struct tty_bufhead buf;
	struct tty_struct *tty;		// with a reference; under lock
	struct tty_struct *itty;	// no reference; set at first open, cleared at final release
	const struct tty_port_operations *ops;
	const struct tty_port_client_operations *client_ops;
	spinlock_t lock;		// tty, count, blocked_open; interrupts off
	int blocked_open;		// under lock
	int count;			// under lock
	wait_queue_head_t open_wait;
	wait_queue_head_t delta_msr_wait;
	unsigned long flags;
	unsigned long iflags;		// TTYPORT_* bit numbers, atomic bit operations
	unsigned char console : 1;
	struct mutex mutex;		// activate and shutdown
	struct mutex buf_mutex;		// xmit_buf and xmit_fifo
	u8 *xmit_buf;
	DECLARE_KFIFO_PTR(xmit_fifo, u8);
	unsigned int close_delay;	// ticks
	unsigned int closing_wait;	// ticks
	int drain_delay;
	struct kref kref;
	void *client_data;
};

// tty_port.iflags bit numbers.
#define TTYPORT_INITIALIZED 0
#define TTYPORT_SUSPENDED 1
#define TTYPORT_ACTIVE 2
#define TTYPORT_CTS_FLOW 3
#define TTYPORT_CHECK_CD 4
#define TTYPORT_KOPENED 5

#define ASYNCF_HUP_NOTIFY_BIT 0
#define CLOSING_WAIT_NONE 65535

__BEGIN_DECLS
void tty_port_init(struct tty_port *port);
void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned index);
struct device *tty_port_register_device(struct tty_port *port, struct tty_driver *driver, unsigned index,
					struct device *device);
struct device *tty_port_register_device_attr(struct tty_port *port, struct tty_driver *driver, unsigned index,
					     struct device *device, void *drvdata,
					     const struct attribute_group **attr_grp);
struct device *tty_port_register_device_attr_serdev(struct tty_port *port, struct tty_driver *driver,
						    unsigned index, struct device *device, void *drvdata,
						    const struct attribute_group **attr_grp);
void tty_port_unregister_device(struct tty_port *port, struct tty_driver *driver, unsigned index);
int tty_port_alloc_xmit_buf(struct tty_port *port);
void tty_port_free_xmit_buf(struct tty_port *port);
void tty_port_destroy(struct tty_port *port);
void tty_port_put(struct tty_port *port);
struct tty_struct *tty_port_tty_get(struct tty_port *port);
void tty_port_tty_set(struct tty_port *port, struct tty_struct *tty);
bool tty_port_carrier_raised(struct tty_port *port);
void tty_port_raise_dtr_rts(struct tty_port *port);
void tty_port_lower_dtr_rts(struct tty_port *port);
void tty_port_hangup(struct tty_port *port);
void __tty_port_tty_hangup(struct tty_port *port, bool check_clocal, bool async);
void tty_port_tty_wakeup(struct tty_port *port);
int tty_port_block_til_ready(struct tty_port *port, struct tty_struct *tty, struct file *filp);
int tty_port_close_start(struct tty_port *port, struct tty_struct *tty, struct file *filp);
void tty_port_close_end(struct tty_port *port, struct tty_struct *tty);
void tty_port_close(struct tty_port *port, struct tty_struct *tty, struct file *filp);
int tty_port_install(struct tty_port *port, struct tty_driver *driver, struct tty_struct *tty);
int tty_port_open(struct tty_port *port, struct tty_struct *tty, struct file *filp);

void tty_buffer_init(struct tty_port *port);
void tty_buffer_free_all(struct tty_port *port);
int tty_buffer_set_limit(struct tty_port *port, int limit);
unsigned int tty_buffer_space_avail(struct tty_port *port);
void tty_buffer_lock_exclusive(struct tty_port *port);
void tty_buffer_unlock_exclusive(struct tty_port *port);
bool tty_buffer_cancel_work(struct tty_port *port);
void tty_buffer_flush_work(struct tty_port *port);
bool tty_buffer_restart_work(struct tty_port *port);
__END_DECLS

static inline struct tty_port *tty_port_get(struct tty_port *port)
{
	if (port && kref_get_unless_zero(&port->kref))
		return port;
	return nullptr;
}

static inline void tty_port_tty_hangup(struct tty_port *port, bool check_clocal)
{
	__tty_port_tty_hangup(port, check_clocal, true);
}

static inline void tty_port_tty_vhangup(struct tty_port *port)
{
	__tty_port_tty_hangup(port, false, false);
}

static inline bool tty_port_initialized(const struct tty_port *port)
{
	return (port->iflags >> TTYPORT_INITIALIZED) & 1;
}
static inline bool tty_port_active(const struct tty_port *port)
{
	return (port->iflags >> TTYPORT_ACTIVE) & 1;
}
static inline bool tty_port_kopened(const struct tty_port *port)
{
	return (port->iflags >> TTYPORT_KOPENED) & 1;
}
