// The serial core: UART drivers describe themselves with a uart_driver
// and each piece of hardware with a uart_port and its uart_ops; the core
// turns that into a TTY driver whose lines are tty_ports.
//
// Lock order: port-table mutex -> termios_rwsem -> the line's port mutex
// (tty_port.mutex) -> console lock -> uart_port.lock (interrupts off).
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/console.h>
#include <orvek/spinlock.h>
#include <orvek/termios.h>
#include <orvek/tty.h>
#include <orvek/tty_flip.h>
#include <orvek/tty_port.h>
#include <orvek/types.h>
#include <orvek/wait.h>
#include <uapi/orvek/serial.h>

struct device;
struct module;
struct seq_file;
struct serial_struct;
struct uart_port;
struct attribute_group;

struct circ_buf {
	u8 *buf;
	int head;
	int tail;
};

#define UART_XMIT_SIZE 4096
#define CIRC_CNT(head, tail, size) (((head) - (tail)) & ((size) - 1))
#define CIRC_SPACE(head, tail, size) CIRC_CNT((tail), ((head) + 1), (size))
#define CIRC_CNT_TO_END(head, tail, size)                           \
	({                                                          \
		int end = (size) - (tail);                          \
		int n = ((head) + end) & ((size) - 1);              \
		n < end ? n : end;                                  \
	})
#define CIRC_SPACE_TO_END(head, tail, size)                         \
	({                                                          \
		int end = (size) - 1 - (head);                      \
		int n = (end + (tail)) & ((size) - 1);              \
		n <= end ? n : end + 1;                             \
	})

struct uart_ops {
	unsigned int (*tx_empty)(struct uart_port *port);
	void (*set_mctrl)(struct uart_port *port, unsigned int mctrl);
	unsigned int (*get_mctrl)(struct uart_port *port);
	void (*stop_tx)(struct uart_port *port);
	void (*start_tx)(struct uart_port *port);
	void (*throttle)(struct uart_port *port);
	void (*unthrottle)(struct uart_port *port);
	void (*send_xchar)(struct uart_port *port, char ch);
	void (*stop_rx)(struct uart_port *port);
	void (*start_rx)(struct uart_port *port);
	void (*enable_ms)(struct uart_port *port);
	void (*break_ctl)(struct uart_port *port, int ctl);
	int (*startup)(struct uart_port *port);
	void (*shutdown)(struct uart_port *port);
	void (*flush_buffer)(struct uart_port *port);
	void (*set_termios)(struct uart_port *port, struct ktermios *new_termios, const struct ktermios *old);
	void (*set_ldisc)(struct uart_port *port, struct ktermios *termios);
	void (*pm)(struct uart_port *port, unsigned int state, unsigned int oldstate);
	const char *(*type)(struct uart_port *port);
	void (*release_port)(struct uart_port *port);
	int (*request_port)(struct uart_port *port);
	void (*config_port)(struct uart_port *port, int what);
	int (*verify_port)(struct uart_port *port, struct serial_struct *ser);
	int (*ioctl)(struct uart_port *port, unsigned int cmd, unsigned long arg);
	int (*poll_init)(struct uart_port *port);
	void (*poll_put_char)(struct uart_port *port, unsigned char ch);
	int (*poll_get_char)(struct uart_port *port);
};

struct uart_icount {
	u32 cts, dsr, rng, dcd;
	u32 rx, tx;
	u32 frame, overrun, parity, brk;
	u32 buf_overrun;
};

struct uart_port {
	spinlock_t lock;
	unsigned long iobase;
	unsigned char *membase;
	unsigned int (*serial_in)(struct uart_port *, int);
	void (*serial_out)(struct uart_port *, int, int);
	void (*set_termios)(struct uart_port *, struct ktermios *new_termios, const struct ktermios *old);
	void (*set_ldisc)(struct uart_port *, struct ktermios *);
	unsigned int (*get_mctrl)(struct uart_port *);
	void (*set_mctrl)(struct uart_port *, unsigned int);
	unsigned int (*get_divisor)(struct uart_port *, unsigned int baud, unsigned int *frac);
	void (*set_divisor)(struct uart_port *, unsigned int baud, unsigned int quot, unsigned int quot_frac);
	int (*startup)(struct uart_port *port);
	void (*shutdown)(struct uart_port *port);
	void (*throttle)(struct uart_port *port);
	void (*unthrottle)(struct uart_port *port);
	int (*handle_irq)(struct uart_port *);
	void (*pm)(struct uart_port *, unsigned int state, unsigned int old);
	void (*handle_break)(struct uart_port *);
	int (*rs485_config)(struct uart_port *, struct ktermios *termios, struct serial_rs485 *rs485);
	int (*iso7816_config)(struct uart_port *, struct serial_iso7816 *iso7816);
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;
	unsigned int fifosize;
	unsigned char x_char;
	unsigned char regshift;
	unsigned char iotype;
	unsigned char quirks;
	unsigned int read_status_mask;
	unsigned int ignore_status_mask;
	struct uart_state *state;
	struct uart_icount icount;
	struct console *cons;
	unsigned long flags;
	unsigned int status;
	int hw_stopped;
	unsigned int mctrl;
	unsigned int frame_time;
	unsigned int type;
	const struct uart_ops *ops;
	unsigned int custom_divisor;
	unsigned int line;
	unsigned int minor;
	u64 mapbase;
	u64 mapsize;
	struct device *dev;
	unsigned long sysrq;
	unsigned int sysrq_ch;
	unsigned char has_sysrq;
	unsigned char sysrq_seq;
	unsigned char hub6;
	unsigned char suspended;
	unsigned char console_reinit;
	const char *name;
	const struct attribute_group *attr_group;
	const struct attribute_group **tty_groups;
	struct serial_rs485 rs485;
	struct serial_rs485 rs485_supported;
	void *rs485_term_gpio;
	struct serial_iso7816 iso7816;
	void *private_data;
};

// I/O types.
#define IOTYPE_PORT 0
#define IOTYPE_HUB6 1
#define IOTYPE_MEM 2
#define IOTYPE_MEM32 3
#define IOTYPE_AU 4
#define IOTYPE_TSI 5
#define IOTYPE_MEM32BE 6
#define IOTYPE_MEM16 7

// Port flags; the low 32 bits are the flags word of serial_struct.
#define UARTF_FOURPORT 0x2UL
#define UARTF_SAK 0x4UL
#define UARTF_SPEED_MASK 0x1030UL
#define UARTF_ALT_SPEED_57600 0x0010UL
#define UARTF_ALT_SPEED_115200 0x0020UL
#define UARTF_ALT_SPEED_230400 0x1000UL
#define UARTF_ALT_SPEED_460800 0x1010UL
#define UARTF_CUSTOM_DIVISOR 0x0030UL
#define UARTF_SKIP_TEST 0x40UL
#define UARTF_AUTO_IRQ 0x80UL
#define UARTF_HARDPPS_CD 0x800UL
#define UARTF_LOW_LATENCY 0x2000UL
#define UARTF_BUGGY_UART 0x4000UL
#define UARTF_MAGIC_MULTIPLIER 0x10000UL
#define UARTF_NO_THRE_TEST 0x80000UL
#define UARTF_AUTO_CTS 0x100000UL
#define UARTF_AUTO_RTS 0x200000UL
#define UARTF_SOFT_FLOW 0x400000UL
#define UARTF_CONS_FLOW 0x800000UL
#define UARTF_SHARE_IRQ 0x1000000UL
#define UARTF_EXAR_EFR 0x2000000UL
#define UARTF_BUG_THRE 0x4000000UL
#define UARTF_FIXED_TYPE 0x8000000UL
#define UARTF_BOOT_AUTOCONF 0x10000000UL
#define UARTF_FIXED_PORT 0x20000000UL
#define UARTF_DEAD 0x40000000UL
#define UARTF_IOREMAP 0x80000000UL
#define UARTF_USER_MASK 0x3030UL
#define UARTF_CHANGE_MASK 0x17FFFUL

// Run-time status bits.
#define UARTST_CTS_ENABLE 0x01
#define UARTST_DCD_ENABLE 0x02
#define UARTST_AUTORTS 0x04
#define UARTST_AUTOCTS 0x08
#define UARTST_AUTOXOFF 0x10
#define UARTST_SYNC_FIFO 0x20

// config_port what bits.
#define UART_CONFIG_TYPE 0x1
#define UART_CONFIG_IRQ 0x2

enum uart_pm_state {
	UART_PM_STATE_ON = 0,
	UART_PM_STATE_OFF = 3,
	UART_PM_STATE_UNDEFINED = 4,
};

struct uart_state {
	struct tty_port port;
	enum uart_pm_state pm_state;
	struct circ_buf xmit;
	atomic_t refcount;
	wait_queue_head_t remove_wait;
	struct uart_port *uart_port;
};

struct uart_driver {
	struct module *owner;
	const char *driver_name;
	const char *dev_name;
	int major;
	int minor;
	int nr;
	struct console *cons;
	struct uart_state *state;
	struct tty_driver *tty_driver;
};

// The port is the console's line: its console record names its line.
static inline bool uart_console(const struct uart_port *port)
{
	return port->cons && port->cons->index == (short)port->line;
}

static inline bool uart_console_enabled(const struct uart_port *port)
{
	return uart_console(port) && (port->cons->flags & CONSOLE_FLAG_ON);
}

static inline bool uart_tx_stopped(struct uart_port *port)
{
	struct tty_struct *tty = port->state->port.tty;

	return (tty && tty->flow.stopped) || port->hw_stopped;
}

static inline bool uart_softcts_mode(const struct uart_port *uport)
{
	unsigned int mask = UARTST_CTS_ENABLE | UARTST_AUTOCTS;

	return (uport->status & mask) == UARTST_CTS_ENABLE;
}

static inline void uart_xmit_advance(struct uart_port *up, unsigned int chars)
{
	struct circ_buf *xmit = &up->state->xmit;

	xmit->tail = (xmit->tail + (int)chars) & (UART_XMIT_SIZE - 1);
	up->icount.tx += chars;
}

static inline bool uart_circ_empty(const struct circ_buf *c)
{
	return c->head == c->tail;
}

static inline int uart_circ_chars_pending(const struct circ_buf *c)
{
	return CIRC_CNT(c->head, c->tail, UART_XMIT_SIZE);
}

#define WAKEUP_CHARS 256

// A received break: false when the break is passed on as a character.
// The SysRq window a console line opens on a break comes with SysRq.
static inline bool uart_handle_break(struct uart_port *port)
{
	if (port->handle_break)
		port->handle_break(port);
	if (port->flags & UARTF_SAK)
		do_SAK(port->state->port.tty);
	return false;
}

// The SysRq toggle sequence is empty here: no character is taken.
static inline bool uart_handle_sysrq_char(struct uart_port *port, unsigned int ch)
{
	(void)port;
	(void)ch;
	return false;
}

static inline void uart_unlock_and_check_sysrq_irqrestore(struct uart_port *port, unsigned long flags)
{
	spin_unlock_irqrestore(&port->lock, flags);
}

__BEGIN_DECLS
int uart_register_driver(struct uart_driver *uart);
void uart_unregister_driver(struct uart_driver *uart);
int uart_add_one_port(struct uart_driver *reg, struct uart_port *port);
void uart_remove_one_port(struct uart_driver *reg, struct uart_port *port);
bool uart_match_port(const struct uart_port *port1, const struct uart_port *port2);
void uart_write_wakeup(struct uart_port *port);
void uart_insert_char(struct uart_port *port, unsigned int status, unsigned int overrun, unsigned int ch,
		      unsigned int flag);
void uart_xchar_out(struct uart_port *uport, int offset);
void uart_handle_dcd_change(struct uart_port *uport, bool active);
void uart_handle_cts_change(struct uart_port *uport, bool active);
unsigned int uart_get_baud_rate(struct uart_port *port, struct ktermios *termios, const struct ktermios *old,
				unsigned int min, unsigned int max);
unsigned int uart_get_divisor(struct uart_port *port, unsigned int baud);
void uart_update_timeout(struct uart_port *port, unsigned int cflag, unsigned int baud);
unsigned long uart_fifo_timeout(const struct uart_port *port);
// RS-485 requests: the flag check (0 or -EINVAL), the reduction of a
// request to what the driver supports, and re-applying the stored settings.
int uart_check_rs485_flags(struct uart_port *port, struct serial_rs485 *rs485);
void uart_sanitize_serial_rs485(struct uart_port *port, struct serial_rs485 *rs485);
int uart_rs485_config(struct uart_port *port);

// Console helpers.
void uart_parse_options(const char *options, int *baud, int *parity, int *bits, int *flow);
int uart_set_options(struct uart_port *port, struct console *co, int baud, int parity, int bits, int flow);
void uart_console_write(struct uart_port *port, const char *s, unsigned int count,
			void (*putchar)(struct uart_port *, unsigned char));
struct tty_driver *uart_console_device(struct console *co, int *index);
struct uart_port *uart_get_console(struct uart_port *ports, int nr, struct console *c);
int uart_parse_earlycon(char *p, unsigned char *iotype, u64 *addr, char **options);
__END_DECLS

static inline unsigned long uart_poll_timeout(const struct uart_port *port)
{
	unsigned long timeout = uart_fifo_timeout(port);

	return timeout > 6 ? (timeout / 2 - 2) : 1;
}
