// TTY ports: open counting, carrier waits, the two halves of close and
// hangup, shared by every terminal driver.
//
// port->lock (interrupts off) guards tty, count and blocked_open;
// port->mutex serialises activate against shutdown so that an open and a
// hangup never start and stop the hardware at once.
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/gfp.h>
#include <orvek/jiffies.h>
#include <orvek/kfifo.h>
#include <orvek/mm.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/tty.h>
#include <orvek/tty_flip.h>

static size_t tty_port_default_receive_buf(struct tty_port *port, const u8 *p, const u8 *f, size_t count)
{
	struct tty_struct *tty = READ_ONCE(port->itty);
	struct tty_ldisc *ld;

	if (!tty)
		return 0;
	ld = tty_ldisc_ref(tty);
	if (!ld)
		return 0;
	int ret = tty_ldisc_receive_buf(ld, p, f, (int)count);
	tty_ldisc_deref(ld);
	return (size_t)ret;
}

static void tty_port_default_lookahead_buf(struct tty_port *port, const u8 *p, const u8 *f, size_t count)
{
	struct tty_struct *tty = READ_ONCE(port->itty);
	struct tty_ldisc *ld;

	if (!tty)
		return;
	ld = tty_ldisc_ref(tty);
	if (!ld)
		return;
	if (ld->ops->lookahead_buf)
		ld->ops->lookahead_buf(ld->tty, p, f, count);
	tty_ldisc_deref(ld);
}

static void tty_port_default_wakeup(struct tty_port *port)
{
	struct tty_struct *tty = tty_port_tty_get(port);

	if (tty) {
		tty_wakeup(tty);
		tty_kref_put(tty);
	}
}

extern "C" const struct tty_port_client_operations tty_port_default_client_ops = {
	.receive_buf = tty_port_default_receive_buf,
	.lookahead_buf = tty_port_default_lookahead_buf,
	.write_wakeup = tty_port_default_wakeup,
};

extern "C" void tty_port_init(struct tty_port *port)
{
	memset(port, 0, sizeof(*port));
	tty_buffer_init(port);
	init_waitqueue_head(&port->open_wait);
	init_waitqueue_head(&port->delta_msr_wait);
	mutex_init(&port->mutex);
	mutex_init(&port->buf_mutex);
	spin_lock_init(&port->lock);
	port->close_delay = (50 * HZ) / 100;
	port->closing_wait = (3000 * HZ) / 100;
	port->client_ops = &tty_port_default_client_ops;
	kref_init(&port->kref);
}

extern "C" void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned index)
{
	if (WARN_ON(index >= driver->num))
		return;
	driver->ports[index] = port;
}

extern "C" struct device *tty_port_register_device(struct tty_port *port, struct tty_driver *driver, unsigned index,
						   struct device *device)
{
	return tty_port_register_device_attr(port, driver, index, device, nullptr, nullptr);
}

extern "C" struct device *tty_port_register_device_attr(struct tty_port *port, struct tty_driver *driver,
							unsigned index, struct device *device, void *drvdata,
							const struct attribute_group **attr_grp)
{
	tty_port_link_device(port, driver, index);
	return tty_register_device_attr(driver, index, device, drvdata, attr_grp);
}

// The serial device bus is not part of this system: it describes no
// device for any port, so the ordinary tty device is always registered.
extern "C" struct device *tty_port_register_device_attr_serdev(struct tty_port *port, struct tty_driver *driver,
							       unsigned index, struct device *device, void *drvdata,
							       const struct attribute_group **attr_grp)
{
	return tty_port_register_device_attr(port, driver, index, device, drvdata, attr_grp);
}

extern "C" void tty_port_unregister_device(struct tty_port *port, struct tty_driver *driver, unsigned index)
{
	(void)port;
	tty_unregister_device(driver, index);
}

extern "C" int tty_port_alloc_xmit_buf(struct tty_port *port)
{
	mutex_lock(&port->buf_mutex);
	if (!port->xmit_buf) {
		port->xmit_buf = (u8 *)get_zeroed_page(GFP_KERNEL);
		if (port->xmit_buf)
			kfifo_init(&port->xmit_fifo, port->xmit_buf, PAGE_SIZE);
	}
	mutex_unlock(&port->buf_mutex);
	return port->xmit_buf ? 0 : -ENOMEM;
}

extern "C" void tty_port_free_xmit_buf(struct tty_port *port)
{
	mutex_lock(&port->buf_mutex);
	free_page((unsigned long)port->xmit_buf);
	port->xmit_buf = nullptr;
	INIT_KFIFO(port->xmit_fifo);
	mutex_unlock(&port->buf_mutex);
}

extern "C" void tty_port_destroy(struct tty_port *port)
{
	tty_buffer_cancel_work(port);
	tty_buffer_free_all(port);
}

static void tty_port_destructor(struct kref *kref)
{
	struct tty_port *port = container_of(kref, struct tty_port, kref);

	// A port whose tty is still installed would be used after the free.
	if (WARN_ON(port->itty))
		return;
	free_page((unsigned long)port->xmit_buf);
	tty_port_destroy(port);
	if (port->ops && port->ops->destruct)
		port->ops->destruct(port);
	else
		kfree(port);
}

extern "C" void tty_port_put(struct tty_port *port)
{
	if (port)
		kref_put(&port->kref, tty_port_destructor);
}

extern "C" struct tty_struct *tty_port_tty_get(struct tty_port *port)
{
	unsigned long flags;
	struct tty_struct *tty;

	spin_lock_irqsave(&port->lock, flags);
	tty = tty_kref_get(port->tty);
	spin_unlock_irqrestore(&port->lock, flags);
	return tty;
}

extern "C" void tty_port_tty_set(struct tty_port *port, struct tty_struct *tty)
{
	unsigned long flags;
	struct tty_struct *old;

	spin_lock_irqsave(&port->lock, flags);
	old = port->tty;
	port->tty = tty_kref_get(tty);
	spin_unlock_irqrestore(&port->lock, flags);
	tty_kref_put(old);
}

static void tty_port_shutdown(struct tty_port *port, struct tty_struct *tty)
{
	mutex_lock(&port->mutex);
	if (port->console)
		goto out;
	if (tty_port_initialized(port)) {
		clear_bit(TTYPORT_INITIALIZED, &port->iflags);
		if (tty && C_FLAG(tty, HUPCL))
			tty_port_lower_dtr_rts(port);
		if (port->ops && port->ops->shutdown)
			port->ops->shutdown(port);
	}
out:
	mutex_unlock(&port->mutex);
}

extern "C" void tty_port_hangup(struct tty_port *port)
{
	struct tty_struct *tty;
	unsigned long flags;

	spin_lock_irqsave(&port->lock, flags);
	port->count = 0;
	tty = port->tty;
	if (tty)
		set_bit(TTYF_IO_ERROR, &tty->flags);
	port->tty = nullptr;
	spin_unlock_irqrestore(&port->lock, flags);
	clear_bit(TTYPORT_ACTIVE, &port->iflags);
	tty_port_shutdown(port, tty);
	tty_kref_put(tty);
	wake_up_interruptible(&port->open_wait);
	wake_up_interruptible(&port->delta_msr_wait);
}

extern "C" void __tty_port_tty_hangup(struct tty_port *port, bool check_clocal, bool async)
{
	struct tty_struct *tty = tty_port_tty_get(port);

	if (tty && (!check_clocal || !C_FLAG(tty, CLOCAL))) {
		if (async)
			tty_hangup(tty);
		else
			tty_vhangup(tty);
	}
	tty_kref_put(tty);
}

extern "C" void tty_port_tty_wakeup(struct tty_port *port)
{
	port->client_ops->write_wakeup(port);
}

extern "C" bool tty_port_carrier_raised(struct tty_port *port)
{
	if (!port->ops || !port->ops->carrier_raised)
		return true;
	return port->ops->carrier_raised(port);
}

extern "C" void tty_port_raise_dtr_rts(struct tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, true);
}

extern "C" void tty_port_lower_dtr_rts(struct tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, false);
}

extern "C" int tty_port_block_til_ready(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	int do_clocal = 0, retval;
	unsigned long flags;
	DEFINE_WAIT(wait);

	if (test_bit(TTYF_IO_ERROR, &tty->flags)) {
		set_bit(TTYPORT_ACTIVE, &port->iflags);
		return 0;
	}
	if (filp == nullptr || (filp->f_flags & O_NONBLOCK)) {
		if (C_FLAG(tty, CFLAG_BAUD_MASK))
			tty_port_raise_dtr_rts(port);
		set_bit(TTYPORT_ACTIVE, &port->iflags);
		return 0;
	}

	if (C_FLAG(tty, CLOCAL))
		do_clocal = 1;

	retval = 0;
	spin_lock_irqsave(&port->lock, flags);
	port->count--;
	port->blocked_open++;
	spin_unlock_irqrestore(&port->lock, flags);

	while (1) {
		if (C_FLAG(tty, CFLAG_BAUD_MASK) && tty_port_initialized(port))
			tty_port_raise_dtr_rts(port);
		prepare_to_wait(&port->open_wait, &wait, TASK_INTERRUPTIBLE);
		if (tty_hung_up_p(filp) || !tty_port_initialized(port)) {
			retval = (port->flags & (1UL << ASYNCF_HUP_NOTIFY_BIT)) ? -EAGAIN : -ERESTARTSYS;
			break;
		}
		if (do_clocal || tty_port_carrier_raised(port))
			break;
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		tty_unlock(tty);
		schedule();
		tty_lock(tty);
	}
	finish_wait(&port->open_wait, &wait);

	spin_lock_irqsave(&port->lock, flags);
	if (!tty_hung_up_p(filp))
		port->count++;
	port->blocked_open--;
	spin_unlock_irqrestore(&port->lock, flags);
	if (retval == 0)
		set_bit(TTYPORT_ACTIVE, &port->iflags);
	return retval;
}

static void tty_port_drain_delay(struct tty_port *port, struct tty_struct *tty)
{
	unsigned int bps = tty_termios_baud_rate(&tty->termios);
	long timeout;

	if (bps > 1200) {
		timeout = (long)((HZ * 10 * port->drain_delay) / bps);
		timeout = max_t(long, timeout, HZ / 10);
	} else {
		timeout = 2 * HZ;
	}
	schedule_timeout_interruptible(timeout);
}

extern "C" int tty_port_close_start(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	unsigned long flags;

	if (tty_hung_up_p(filp))
		return 0;

	spin_lock_irqsave(&port->lock, flags);
	if (tty->count == 1 && port->count != 1) {
		printk(KERN_WARNING "%s %s: %s: tty->count = 1 port count = %d\n", tty_driver_name(tty),
		       tty_name(tty), "tty_port_close_start", port->count);
		port->count = 1;
	}
	if (--port->count < 0) {
		printk(KERN_WARNING "%s %s: %s: bad port count (%d)\n", tty_driver_name(tty), tty_name(tty),
		       "tty_port_close_start", port->count);
		port->count = 0;
	}
	if (port->count) {
		spin_unlock_irqrestore(&port->lock, flags);
		return 0;
	}
	spin_unlock_irqrestore(&port->lock, flags);

	tty->closing = 1;

	if (tty_port_initialized(port)) {
		// Output the user stopped is discarded rather than waited for.
		if (tty->flow.tco_stopped)
			tty_driver_flush_buffer(tty);
		if (port->closing_wait != CLOSING_WAIT_NONE)
			tty_wait_until_sent(tty, port->closing_wait);
		if (port->drain_delay)
			tty_port_drain_delay(port, tty);
	}
	tty_ldisc_flush(tty);
	return 1;
}

extern "C" void tty_port_close_end(struct tty_port *port, struct tty_struct *tty)
{
	unsigned long flags;

	tty_ldisc_flush(tty);
	tty->closing = 0;

	spin_lock_irqsave(&port->lock, flags);
	if (port->blocked_open) {
		spin_unlock_irqrestore(&port->lock, flags);
		if (port->close_delay)
			schedule_timeout_interruptible(port->close_delay);
		spin_lock_irqsave(&port->lock, flags);
		wake_up_interruptible(&port->open_wait);
	}
	spin_unlock_irqrestore(&port->lock, flags);
	clear_bit(TTYPORT_ACTIVE, &port->iflags);
}

extern "C" void tty_port_close(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	if (tty_port_close_start(port, tty, filp) == 0)
		return;
	tty_port_shutdown(port, tty);
	if (!port->console)
		set_bit(TTYF_IO_ERROR, &tty->flags);
	tty_port_close_end(port, tty);
	tty_port_tty_set(port, nullptr);
}

extern "C" int tty_port_install(struct tty_port *port, struct tty_driver *driver, struct tty_struct *tty)
{
	tty->port = port;
	return tty_standard_install(driver, tty);
}

extern "C" int tty_port_open(struct tty_port *port, struct tty_struct *tty, struct file *filp)
{
	spin_lock_irq(&port->lock);
	++port->count;
	spin_unlock_irq(&port->lock);
	tty_port_tty_set(port, tty);

	mutex_lock(&port->mutex);
	if (!tty_port_initialized(port)) {
		clear_bit(TTYF_IO_ERROR, &tty->flags);
		if (port->ops && port->ops->activate) {
			int retval = port->ops->activate(port, tty);
			if (retval) {
				mutex_unlock(&port->mutex);
				return retval;
			}
		}
		set_bit(TTYPORT_INITIALIZED, &port->iflags);
	}
	mutex_unlock(&port->mutex);
	return tty_port_block_til_ready(port, tty, filp);
}
