// The 8250 driver's frame: the serial driver "serial" with its "ttyS"
// nodes, the table of 48 ports with the four legacy COM ports, interrupt
// chains shared by several ports, the back-up and polling timers, the
// "ttyS" console and the legacy platform device "serial8250".
//
// Locking: serial_mutex serialises registration, removal and the slot
// search; hash_mutex guards the interrupt-chain hash; each chain's
// spinlock guards its ring and is held by the shared handler for the whole
// walk, which takes each port's lock inside it.
#include <orvek/bug.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/ioport.h>
#include <orvek/jiffies.h>
#include <orvek/list.h>
#include <orvek/moduleparam.h>
#include <orvek/mutex.h>
#include <orvek/platform_device.h>
#include <orvek/printk.h>
#include <orvek/serial_8250.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/timer.h>

#define UART_NR 48
#define NR_IRQ_HASH 32
#define PASS_LIMIT 512

static unsigned int nr_uarts = 32;
static unsigned int share_irqs = 1;
static unsigned int skip_txen_test;
__module_param_call(nr_uarts, "8250.nr_uarts", param_ops_uint, &nr_uarts, 0644, -1, 0);
__module_param_call(share_irqs, "8250.share_irqs", param_ops_uint, &share_irqs, 0644, -1, KERNEL_PARAM_FL_HWPARAM);
__module_param_call(skip_txen_test, "8250.skip_txen_test", param_ops_uint, &skip_txen_test, 0644, -1, 0);

// I/O addresses of ports to probe for an RSA board.
#define PORT_RSA_MAX 4
static unsigned long probe_rsa[PORT_RSA_MAX];
static unsigned int probe_rsa_count;
static const struct kparam_array probe_rsa_arr = {PORT_RSA_MAX, sizeof(probe_rsa[0]), &probe_rsa_count,
						  &param_ops_ulong, probe_rsa};
__module_param_call(probe_rsa, "8250.probe_rsa", param_array_ops, &probe_rsa_arr, 0444, -1,
		    KERNEL_PARAM_FL_HWPARAM);

static struct uart_driver serial8250_reg = {
	.owner = nullptr,
	.driver_name = "serial",
	.dev_name = "ttyS",
	.major = TTY_MAJOR,
	.minor = 64,
	.nr = UART_NR,
	.cons = nullptr,	// the "ttyS" console, linked by the port table's set-up
	.state = nullptr,
	.tty_driver = nullptr,
};
static struct uart_8250_port serial8250_ports[UART_NR];
static void (*serial8250_isa_config)(int port, struct uart_port *up, u32 *capabilities);

static DEFINE_MUTEX(serial_mutex);

struct irq_info {
	struct hlist_node node;
	int irq;
	spinlock_t lock;		// guards the chain of ports
	struct list_head *head;		// under lock
};

static struct hlist_head irq_lists[NR_IRQ_HASH];
static DEFINE_MUTEX(hash_mutex);	// guards irq_lists

struct old_serial_port {
	unsigned int uart;
	unsigned int baud_base;
	unsigned int port;
	unsigned int irq;
	unsigned long flags;
	unsigned char io_type;
	unsigned char *iomem_base;
	unsigned short iomem_reg_shift;
};

#define STD_COMX_FLAGS (UARTF_BOOT_AUTOCONF | UARTF_SKIP_TEST)

static const struct old_serial_port old_serial_port[] = {
	{0, 115200, 0x3F8, 4, STD_COMX_FLAGS, IOTYPE_PORT, nullptr, 0},
	{0, 115200, 0x2F8, 3, STD_COMX_FLAGS, IOTYPE_PORT, nullptr, 0},
	{0, 115200, 0x3E8, 4, STD_COMX_FLAGS, IOTYPE_PORT, nullptr, 0},
	{0, 115200, 0x2E8, 3, UARTF_BOOT_AUTOCONF, IOTYPE_PORT, nullptr, 0},
};

static struct platform_device *serial8250_isa_devs;

// ---- Interrupt chains ----

static irqreturn_t serial8250_interrupt(int irq, void *dev_id)
{
	struct irq_info *i = (struct irq_info *)dev_id;
	struct list_head *l, *end = nullptr;
	int pass_counter = 0, handled = 0;

	spin_lock(&i->lock);

	// Visit the ports until a whole round finds no work; a stuck line
	// gives up after PASS_LIMIT rounds.
	l = i->head;
	do {
		struct uart_8250_port *up = list_entry(l, struct uart_8250_port, list);
		struct uart_port *port = &up->port;

		if (port->handle_irq(port)) {
			handled = 1;
			end = nullptr;
		} else if (end == nullptr) {
			end = l;
		}
		l = l->next;
		if (l == i->head && pass_counter++ > PASS_LIMIT)
			break;
	} while (l != end);

	spin_unlock(&i->lock);
	(void)irq;
	return handled ? IRQ_HANDLED : IRQ_NONE;
}

static void serial_do_unlink(struct irq_info *i, struct uart_8250_port *up)
{
	spin_lock_irq(&i->lock);
	if (!list_empty(i->head)) {
		if (i->head == &up->list)
			i->head = i->head->next;
		list_del(&up->list);
	} else {
		BUG_ON(i->head != &up->list);
		i->head = nullptr;
	}
	spin_unlock_irq(&i->lock);
	if (i->head == nullptr) {
		hlist_del(&i->node);
		kfree(i);
	}
}

static int serial_link_irq_chain(struct uart_8250_port *up)
{
	struct hlist_head *h;
	struct irq_info *i;
	int ret;

	mutex_lock(&hash_mutex);
	h = &irq_lists[up->port.irq % NR_IRQ_HASH];
	hlist_for_each_entry(i, h, node)
		if (i->irq == (int)up->port.irq)
			break;
	if (i == nullptr) {
		i = (struct irq_info *)kzalloc(sizeof(struct irq_info), GFP_KERNEL);
		if (i == nullptr) {
			mutex_unlock(&hash_mutex);
			return -ENOMEM;
		}
		spin_lock_init(&i->lock);
		i->irq = (int)up->port.irq;
		hlist_add_head(&i->node, h);
	}
	mutex_unlock(&hash_mutex);

	spin_lock_irq(&i->lock);
	if (i->head) {
		list_add(&up->list, i->head);
		spin_unlock_irq(&i->lock);
		ret = 0;
	} else {
		INIT_LIST_HEAD(&up->list);
		i->head = &up->list;
		spin_unlock_irq(&i->lock);
		ret = request_irq(up->port.irq, serial8250_interrupt, up->port.irqflags, up->port.name, i);
		if (ret < 0)
			serial_do_unlink(i, up);
	}
	return ret;
}

static void serial_unlink_irq_chain(struct uart_8250_port *up)
{
	struct irq_info *i;
	struct hlist_head *h;

	mutex_lock(&hash_mutex);
	h = &irq_lists[up->port.irq % NR_IRQ_HASH];
	hlist_for_each_entry(i, h, node)
		if (i->irq == (int)up->port.irq)
			break;
	BUG_ON(i == nullptr);
	BUG_ON(i->head == nullptr);
	if (list_empty(i->head))
		free_irq(up->port.irq, i);
	serial_do_unlink(i, up);
	mutex_unlock(&hash_mutex);
}

// ---- Timers ----

// Ports without an interrupt are polled.
static void serial8250_timeout(struct timer_list *t)
{
	struct uart_8250_port *up = container_of(t, struct uart_8250_port, timer);

	up->port.handle_irq(&up->port);
	mod_timer(&up->timer, jiffies + uart_poll_timeout(&up->port));
}

// For parts whose transmit-empty interrupt is not re-asserted: look for
// pending output periodically and send it.
static void serial8250_backup_timeout(struct timer_list *t)
{
	struct uart_8250_port *up = container_of(t, struct uart_8250_port, timer);
	unsigned int iir, ier = 0;
	u16 lsr;
	unsigned long flags;

	spin_lock_irqsave(&up->port.lock, flags);
	// The interrupt handler must not race with this.
	if (up->port.irq) {
		ier = (unsigned int)serial_in(up, UART_IER);
		serial_out(up, UART_IER, 0);
	}
	iir = (unsigned int)serial_in(up, UART_IIR);

	lsr = serial_lsr_in(up);
	if ((iir & UART_IIR_NO_INT) && (up->ier & UART_IER_THRI) &&
	    (!uart_circ_empty(&up->port.state->xmit) || up->port.x_char) && (lsr & UART_LSR_THRE)) {
		iir &= ~(UART_IIR_ID | UART_IIR_NO_INT);
		iir |= UART_IIR_THRI;
	}
	if (!(iir & UART_IIR_NO_INT))
		serial8250_tx_chars(up);
	if (up->port.irq)
		serial_out(up, UART_IER, (int)ier);
	spin_unlock_irqrestore(&up->port.lock, flags);

	mod_timer(&up->timer, jiffies + uart_poll_timeout(&up->port) + HZ / 5);
}

static void univ8250_setup_timer(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;

	if (up->bugs & UBUG_THRE) {
		printk(KERN_DEBUG "%s - using backup timer\n", port->name);
		up->timer.function = serial8250_backup_timeout;
		mod_timer(&up->timer, jiffies + uart_poll_timeout(port) + HZ / 5);
	}
	if (!port->irq)
		mod_timer(&up->timer, jiffies + uart_poll_timeout(port));
}

static int univ8250_setup_irq(struct uart_8250_port *up)
{
	if (up->port.irq)
		return serial_link_irq_chain(up);
	return 0;
}

static void univ8250_release_irq(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;

	timer_delete_sync(&up->timer);
	up->timer.function = serial8250_timeout;
	if (port->irq)
		serial_unlink_irq_chain(up);
}

static const struct uart_8250_ops univ8250_driver_ops = {
	.setup_irq = univ8250_setup_irq,
	.release_irq = univ8250_release_irq,
	.setup_timer = univ8250_setup_timer,
};

// ---- RSA-aware resource operations ----
//
// An RSA board has its own register block just below the UART's window;
// the port owns it whenever the port is of the RSA type.

static const struct uart_ops *base_ops;
static struct uart_ops univ8250_port_ops;

static int serial8250_request_rsa_resource(struct uart_8250_port *up)
{
	unsigned long size = (unsigned long)UART_RSA_SIZE << up->port.regshift;
	unsigned long start;

	switch (up->port.iotype) {
	case IOTYPE_HUB6:
	case IOTYPE_PORT:
		start = up->port.iobase - size;
		if (!request_region(start, size, "serial-rsa"))
			return -EBUSY;
		return 0;
	}
	return -EINVAL;
}

static void serial8250_release_rsa_resource(struct uart_8250_port *up)
{
	unsigned long size = (unsigned long)UART_RSA_SIZE << up->port.regshift;

	switch (up->port.iotype) {
	case IOTYPE_HUB6:
	case IOTYPE_PORT:
		release_region(up->port.iobase - size, size);
		break;
	}
}

static void univ8250_config_port(struct uart_port *port, int flags)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	up->probe &= (unsigned char)~UART_PROBE_RSA;
	if (port->type == PORT_RSA) {
		if (serial8250_request_rsa_resource(up) == 0)
			up->probe |= UART_PROBE_RSA;
	} else if (flags & UART_CONFIG_TYPE) {
		for (unsigned int i = 0; i < probe_rsa_count; i++) {
			if (probe_rsa[i] == port->iobase) {
				if (serial8250_request_rsa_resource(up) == 0)
					up->probe |= UART_PROBE_RSA;
				break;
			}
		}
	}

	base_ops->config_port(port, flags);

	if (port->type != PORT_RSA && (up->probe & UART_PROBE_RSA))
		serial8250_release_rsa_resource(up);
}

static int univ8250_request_port(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);
	int ret = base_ops->request_port(port);

	if (ret == 0 && port->type == PORT_RSA) {
		ret = serial8250_request_rsa_resource(up);
		if (ret < 0)
			base_ops->release_port(port);
	}
	return ret;
}

static void univ8250_release_port(struct uart_port *port)
{
	struct uart_8250_port *up = up_to_u8250p(port);

	if (port->type == PORT_RSA)
		serial8250_release_rsa_resource(up);
	base_ops->release_port(port);
}

static void univ8250_rsa_support(struct uart_ops *ops)
{
	ops->config_port = univ8250_config_port;
	ops->request_port = univ8250_request_port;
	ops->release_port = univ8250_release_port;
}

// ---- The port table ----

extern "C" struct uart_8250_port *serial8250_get_port(int line)
{
	return &serial8250_ports[line];
}

extern "C" void serial8250_set_isa_configurator(void (*v)(int port, struct uart_port *up, u32 *capabilities))
{
	serial8250_isa_config = v;
}

// ---- The console ----

static void univ8250_console_write(struct console *co, const char *s, unsigned int count)
{
	serial8250_console_write(&serial8250_ports[co->index], s, count);
}

static int univ8250_console_setup(struct console *co, char *options)
{
	struct uart_8250_port *up;
	struct uart_port *port;
	int retval;

	if (co->index < 0 || co->index >= (int)nr_uarts)
		co->index = 0;
	up = &serial8250_ports[co->index];
	port = &up->port;
	port->cons = co;

	retval = serial8250_console_setup(port, options, false);
	if (retval != 0)
		port->cons = nullptr;
	return retval;
}

static int univ8250_console_exit(struct console *co)
{
	return serial8250_console_exit(&serial8250_ports[co->index].port);
}

// A console named "uart" on the command line is matched by its address.
static int univ8250_console_match(struct console *co, char *name, int idx, char *options)
{
	char match[] = "uart";
	unsigned char iotype;
	u64 addr;

	(void)idx;
	if (strncmp(name, match, 4) != 0)
		return -ENODEV;
	if (uart_parse_earlycon(options, &iotype, &addr, &options))
		return -ENODEV;

	for (int i = 0; i < (int)nr_uarts; i++) {
		struct uart_port *port = &serial8250_ports[i].port;

		if (port->iotype != iotype)
			continue;
		if ((iotype == IOTYPE_MEM || iotype == IOTYPE_MEM16 || iotype == IOTYPE_MEM32 ||
		     iotype == IOTYPE_MEM32BE) &&
		    (port->mapbase != addr))
			continue;
		if (iotype == IOTYPE_PORT && port->iobase != addr)
			continue;
		co->index = (short)i;
		port->cons = co;
		return serial8250_console_setup(port, options, true);
	}
	return -ENODEV;
}

static struct console univ8250_console = {
	.name = "ttyS",
	.write = univ8250_console_write,
	.device = uart_console_device,
	.setup = univ8250_console_setup,
	.exit = univ8250_console_exit,
	.match = univ8250_console_match,
	.flags = CONSOLE_FLAG_REPLAY | CONSOLE_FLAG_OFFLINE_OK,
	.index = -1,
	.data = &serial8250_reg,
};

static void serial8250_isa_init_ports(void)
{
	static int first = 1;
	int i, irqflag = 0;

	if (!first)
		return;
	first = 0;
	serial8250_reg.cons = &univ8250_console;

	if (nr_uarts > UART_NR)
		nr_uarts = UART_NR;

	for (i = 0; i < (int)nr_uarts; i++) {
		struct uart_8250_port *up = &serial8250_ports[i];
		struct uart_port *port = &up->port;

		port->line = (unsigned int)i;
		serial8250_init_port(up);
		if (!base_ops)
			base_ops = port->ops;
		port->ops = &univ8250_port_ops;
		timer_setup(&up->timer, serial8250_timeout, 0);
		up->ops = &univ8250_driver_ops;
		serial8250_set_defaults(up);
	}

	// The 8250 operations with the RSA-aware resource handling.
	if (base_ops) {
		univ8250_port_ops = *base_ops;
		univ8250_rsa_support(&univ8250_port_ops);
	}

	if (share_irqs)
		irqflag = IRQA_SHARED;

	for (i = 0; i < (int)ARRAY_SIZE(old_serial_port) && i < (int)nr_uarts; i++) {
		struct uart_8250_port *up = &serial8250_ports[i];
		struct uart_port *port = &up->port;

		port->iobase = old_serial_port[i].port;
		port->irq = old_serial_port[i].irq == 2 ? 9 : old_serial_port[i].irq;
		port->irqflags = (unsigned long)irqflag;
		port->uartclk = old_serial_port[i].baud_base * 16;
		port->flags = old_serial_port[i].flags;
		port->hub6 = 0;
		port->membase = old_serial_port[i].iomem_base;
		port->iotype = old_serial_port[i].io_type;
		port->regshift = (unsigned char)old_serial_port[i].iomem_reg_shift;
		serial8250_set_defaults(up);
		if (serial8250_isa_config != nullptr)
			serial8250_isa_config(i, &up->port, &up->capabilities);
	}
}

static void serial8250_apply_quirks(struct uart_8250_port *up)
{
	up->port.quirks |= skip_txen_test ? UPQ_NO_TXEN_TEST : 0;
}

static void serial8250_register_ports(struct uart_driver *drv, struct device *dev)
{
	for (int i = 0; i < (int)nr_uarts; i++) {
		struct uart_8250_port *up = &serial8250_ports[i];

		if (up->port.type == PORT_8250_CIR)
			continue;
		if (up->port.dev)
			continue;
		up->port.dev = dev;
		serial8250_apply_quirks(up);
		uart_add_one_port(drv, &up->port);
	}
}

extern "C" int univ8250_console_init(void)
{
	if (nr_uarts == 0)
		return -ENODEV;
	serial8250_isa_init_ports();
	register_console(&univ8250_console);
	return 0;
}


extern "C" int early_serial_setup(struct uart_port *port)
{
	struct uart_port *p;

	if (port->line >= ARRAY_SIZE(serial8250_ports) || nr_uarts == 0)
		return -ENODEV;

	serial8250_isa_init_ports();
	p = &serial8250_ports[port->line].port;
	p->iobase = port->iobase;
	p->membase = port->membase;
	p->irq = port->irq;
	p->irqflags = port->irqflags;
	p->uartclk = port->uartclk;
	p->fifosize = port->fifosize;
	p->regshift = port->regshift;
	p->iotype = port->iotype;
	p->flags = port->flags;
	p->mapbase = port->mapbase;
	p->mapsize = port->mapsize;
	p->private_data = port->private_data;
	p->type = port->type;
	p->line = port->line;

	serial8250_set_defaults(up_to_u8250p(p));
	if (port->serial_in)
		p->serial_in = port->serial_in;
	if (port->serial_out)
		p->serial_out = port->serial_out;
	if (port->handle_irq)
		p->handle_irq = port->handle_irq;
	return 0;
}

// ---- Registration of ports by bus front ends ----

static struct uart_8250_port *serial8250_find_match_or_unused(const struct uart_port *port)
{
	int i;

	for (i = 0; i < (int)nr_uarts; i++)
		if (uart_match_port(&serial8250_ports[i].port, port))
			return &serial8250_ports[i];

	i = (int)port->line;
	if (i < (int)nr_uarts && serial8250_ports[i].port.type == PORT_UNKNOWN &&
	    serial8250_ports[i].port.iobase == 0)
		return &serial8250_ports[i];

	for (i = 0; i < (int)nr_uarts; i++)
		if (serial8250_ports[i].port.type == PORT_UNKNOWN && serial8250_ports[i].port.iobase == 0)
			return &serial8250_ports[i];

	for (i = 0; i < (int)nr_uarts; i++)
		if (serial8250_ports[i].port.type == PORT_UNKNOWN)
			return &serial8250_ports[i];
	return nullptr;
}

extern "C" int serial8250_register_8250_port(const struct uart_8250_port *up)
{
	struct uart_8250_port *uart;
	int ret = -ENOSPC;

	if (up->port.uartclk == 0)
		return -EINVAL;

	mutex_lock(&serial_mutex);

	uart = serial8250_find_match_or_unused(&up->port);
	if (!uart || uart->port.type == PORT_8250_CIR)
		goto unlock;

	if (uart->port.dev)
		uart_remove_one_port(&serial8250_reg, &uart->port);

	uart->port.iobase = up->port.iobase;
	uart->port.membase = up->port.membase;
	uart->port.irq = up->port.irq;
	uart->port.irqflags = up->port.irqflags;
	uart->port.uartclk = up->port.uartclk;
	uart->port.fifosize = up->port.fifosize;
	uart->port.regshift = up->port.regshift;
	uart->port.iotype = up->port.iotype;
	uart->port.flags = up->port.flags | UARTF_BOOT_AUTOCONF;
	uart->bugs = up->bugs;
	uart->port.mapbase = up->port.mapbase;
	uart->port.mapsize = up->port.mapsize;
	uart->port.private_data = up->port.private_data;
	uart->tx_loadsz = up->tx_loadsz;
	uart->capabilities = up->capabilities;
	uart->port.throttle = up->port.throttle;
	uart->port.unthrottle = up->port.unthrottle;
	uart->port.rs485_config = up->port.rs485_config;
	uart->port.rs485_supported = up->port.rs485_supported;
	uart->port.rs485 = up->port.rs485;
	uart->rs485_start_tx = up->rs485_start_tx;
	uart->rs485_stop_tx = up->rs485_stop_tx;
	uart->lsr_save_mask = up->lsr_save_mask;
	uart->dma = up->dma;

	if (uart->port.fifosize && !uart->tx_loadsz)
		uart->tx_loadsz = uart->port.fifosize;

	if (up->port.dev)
		uart->port.dev = up->port.dev;
	if (up->port.flags & UARTF_FIXED_TYPE)
		uart->port.type = up->port.type;

	serial8250_set_defaults(uart);

	if (up->port.serial_in)
		uart->port.serial_in = up->port.serial_in;
	if (up->port.serial_out)
		uart->port.serial_out = up->port.serial_out;
	if (up->port.handle_irq)
		uart->port.handle_irq = up->port.handle_irq;
	if (up->port.set_termios)
		uart->port.set_termios = up->port.set_termios;
	if (up->port.set_ldisc)
		uart->port.set_ldisc = up->port.set_ldisc;
	if (up->port.get_mctrl)
		uart->port.get_mctrl = up->port.get_mctrl;
	if (up->port.set_mctrl)
		uart->port.set_mctrl = up->port.set_mctrl;
	if (up->port.get_divisor)
		uart->port.get_divisor = up->port.get_divisor;
	if (up->port.set_divisor)
		uart->port.set_divisor = up->port.set_divisor;
	if (up->port.startup)
		uart->port.startup = up->port.startup;
	if (up->port.shutdown)
		uart->port.shutdown = up->port.shutdown;
	if (up->port.pm)
		uart->port.pm = up->port.pm;
	if (up->port.handle_break)
		uart->port.handle_break = up->port.handle_break;
	if (up->dl_read)
		uart->dl_read = up->dl_read;
	if (up->dl_write)
		uart->dl_write = up->dl_write;

	if (uart->port.type != PORT_8250_CIR) {
		if (serial8250_isa_config != nullptr)
			serial8250_isa_config(0, &uart->port, &uart->capabilities);
		serial8250_apply_quirks(uart);
		ret = uart_add_one_port(&serial8250_reg, &uart->port);
		if (ret)
			goto err;
		ret = (int)uart->port.line;
	} else {
		printk(KERN_INFO "skipping CIR port at 0x%lx / 0x%llx, IRQ %u\n", uart->port.iobase,
		       (unsigned long long)uart->port.mapbase, uart->port.irq);
		ret = 0;
	}

	if (!uart->lsr_save_mask)
		uart->lsr_save_mask = UART_LSR_BRK_ERROR_BITS;
	uart->overrun_backoff_time_ms = up->overrun_backoff_time_ms;
	mutex_unlock(&serial_mutex);
	return ret;
err:
	uart->port.dev = nullptr;
unlock:
	mutex_unlock(&serial_mutex);
	return ret;
}

extern "C" void serial8250_unregister_port(int line)
{
	struct uart_8250_port *uart = &serial8250_ports[line];

	mutex_lock(&serial_mutex);
	uart_remove_one_port(&serial8250_reg, &uart->port);
	if (serial8250_isa_devs) {
		// The slot goes back to the legacy device as an unconfigured line.
		uart->port.flags &= ~UARTF_BOOT_AUTOCONF;
		uart->port.type = PORT_UNKNOWN;
		uart->port.dev = &serial8250_isa_devs->dev;
		uart->capabilities = 0;
		serial8250_init_port(uart);
		uart->port.ops = &univ8250_port_ops;
		serial8250_apply_quirks(uart);
		uart_add_one_port(&serial8250_reg, &uart->port);
	} else {
		uart->port.dev = nullptr;
	}
	mutex_unlock(&serial_mutex);
}

// ---- The platform driver ----

// Registers every port of the device's platform data (ended by an entry
// without flags); a port that fails is reported and the next one tried.
static int serial8250_probe(struct platform_device *dev)
{
	struct plat_serial8250_port *p = (struct plat_serial8250_port *)dev->dev.platform_data;
	struct uart_8250_port uart;
	int ret, i, irqflag = 0;

	memset(&uart, 0, sizeof(uart));
	if (share_irqs)
		irqflag = IRQA_SHARED;

	for (i = 0; p && p->flags != 0; p++, i++) {
		uart.port.iobase = p->iobase;
		uart.port.membase = (unsigned char *)p->membase;
		uart.port.irq = p->irq;
		uart.port.irqflags = p->irqflags | (unsigned long)irqflag;
		uart.port.uartclk = p->uartclk;
		uart.port.regshift = p->regshift;
		uart.port.iotype = p->iotype;
		uart.port.flags = p->flags;
		uart.port.mapbase = p->mapbase;
		uart.port.hub6 = p->hub6;
		uart.port.has_sysrq = p->has_sysrq;
		uart.port.private_data = p->private_data;
		uart.port.type = p->type;
		uart.port.serial_in = p->serial_in;
		uart.port.serial_out = p->serial_out;
		uart.port.dev = &dev->dev;
		ret = serial8250_register_8250_port(&uart);
		if (ret < 0)
			printk(KERN_ERR "unable to register port at index %d (IO%lx MEM%llx IRQ%u): %d\n", i, p->iobase,
			       (unsigned long long)p->mapbase, p->irq, ret);
	}
	return 0;
}

static int serial8250_remove(struct platform_device *dev)
{
	for (int i = 0; i < (int)nr_uarts; i++) {
		struct uart_8250_port *up = &serial8250_ports[i];

		if (up->port.dev == &dev->dev)
			serial8250_unregister_port(i);
	}
	return 0;
}

// At power-off the transmit ring still holds what programs wrote last, and
// the interrupt that would send it may be taken by a CPU too late or not at
// all before the machine stops: send it by hand, bounded by the time a full
// ring and FIFO take at the line rate. Output held by flow control stays.
static void serial8250_drain_tx(struct uart_8250_port *up)
{
	struct uart_port *port = &up->port;
	unsigned long flags, deadline;
	unsigned int pause_us = max_t(unsigned int, port->frame_time / 1000, 1u);
	bool done, sent = false;

	deadline = jiffies + nsecs_to_jiffies((u64)port->frame_time * (UART_XMIT_SIZE + port->fifosize)) + HZ / 50 + 1;
	for (;;) {
		spin_lock_irqsave(&port->lock, flags);
		done = !port->state || !port->state->xmit.buf || uart_tx_stopped(port) ||
		       (uart_circ_empty(&port->state->xmit) && !port->x_char);
		if (!done && (serial_lsr_in(up) & UART_LSR_THRE)) {
			serial8250_tx_chars(up);
			sent = true;
		}
		spin_unlock_irqrestore(&port->lock, flags);
		if (done || time_after(jiffies, deadline))
			break;
		udelay(pause_us);
	}
	if (!sent)
		return;
	// The last characters leave the shift register before power goes.
	spin_lock_irqsave(&port->lock, flags);
	for (unsigned int tries = 10000; tries; tries--) {
		if ((serial_lsr_in(up) & UART_LSR_BOTH_EMPTY) == UART_LSR_BOTH_EMPTY)
			break;
		udelay(1);
	}
	spin_unlock_irqrestore(&port->lock, flags);
}

static void serial8250_shutdown(struct platform_device *dev)
{
	for (int i = 0; i < (int)nr_uarts; i++) {
		struct uart_8250_port *up = &serial8250_ports[i];

		if (up->port.dev == &dev->dev && up->port.type != PORT_UNKNOWN)
			serial8250_drain_tx(up);
	}
}

static struct platform_driver serial8250_isa_driver = {
	.probe = serial8250_probe,
	.remove = serial8250_remove,
	.shutdown = serial8250_shutdown,
	.driver = {
		.name = "serial8250",
	},
};

// ---- Start-up ----

static int __init serial8250_init(void)
{
	int ret;

	if (nr_uarts == 0)
		return -ENODEV;

	serial8250_isa_init_ports();

	printk(KERN_INFO "Serial: 8250/16550 driver, %u ports, IRQ sharing %sabled\n", nr_uarts,
	       share_irqs ? "en" : "dis");

	serial8250_reg.nr = UART_NR;
	ret = uart_register_driver(&serial8250_reg);
	if (ret)
		return ret;

	// PnP discovery of serial ports joins with the PnP layer.
	serial8250_isa_devs = platform_device_alloc("serial8250", -1);
	if (!serial8250_isa_devs) {
		ret = -ENOMEM;
		goto unreg_uart_drv;
	}
	ret = platform_device_add(serial8250_isa_devs);
	if (ret)
		goto put_dev;

	serial8250_register_ports(&serial8250_reg, &serial8250_isa_devs->dev);

	ret = platform_driver_register(&serial8250_isa_driver);
	if (ret == 0)
		return 0;

	platform_device_del(serial8250_isa_devs);
put_dev:
	platform_device_put(serial8250_isa_devs);
	serial8250_isa_devs = nullptr;
unreg_uart_drv:
	uart_unregister_driver(&serial8250_reg);
	return ret;
}
device_initcall(serial8250_init);
