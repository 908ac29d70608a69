// Terminal settings: changing them with the locked-bit rules, the settings
// requests reached through the line discipline, throttling, output drain
// and flushes.
//
// termios_rwsem guards termios and termios_locked; the driver's and the
// discipline's set_termios run with it held for writing. throttle_mutex
// serialises throttle against unthrottle; flow_change lets a caller
// withdraw a request that raced with the opposite one.
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/capability.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/jiffies.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/signal.h>
#include <orvek/string.h>
#include <orvek/tty.h>
#include <orvek/tty_flip.h>
#include <orvek/uaccess.h>
#include <orvek/user_namespace.h>
#include <arch/uaccess.h>
#include <uapi/orvek/capability.h>
#include <uapi/orvek/signal.h>

extern "C" unsigned int tty_chars_in_buffer(struct tty_struct *tty)
{
	if (tty->ops->chars_in_buffer)
		return tty->ops->chars_in_buffer(tty);
	return 0;
}

extern "C" unsigned int tty_write_room(struct tty_struct *tty)
{
	if (tty->ops->write_room)
		return tty->ops->write_room(tty);
	return 2048;
}

extern "C" void tty_driver_flush_buffer(struct tty_struct *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}

extern "C" void tty_unthrottle(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	if (test_and_clear_bit(TTYF_THROTTLED, &tty->flags) && tty->ops->unthrottle)
		tty->ops->unthrottle(tty);
	tty->flow_change = 0;
	up_write(&tty->termios_rwsem);
}

// true when the request was withdrawn meanwhile (the caller rechecks).
extern "C" bool tty_throttle_safe(struct tty_struct *tty)
{
	bool ret = false;

	mutex_lock(&tty->throttle_mutex);
	if (!test_bit(TTYF_THROTTLED, &tty->flags)) {
		if (tty->flow_change != FLOW_THROTTLE_SAFE) {
			ret = true;
		} else {
			set_bit(TTYF_THROTTLED, &tty->flags);
			if (tty->ops->throttle)
				tty->ops->throttle(tty);
		}
	}
	mutex_unlock(&tty->throttle_mutex);
	return ret;
}

extern "C" bool tty_unthrottle_safe(struct tty_struct *tty)
{
	bool ret = false;

	mutex_lock(&tty->throttle_mutex);
	if (test_bit(TTYF_THROTTLED, &tty->flags)) {
		if (tty->flow_change != FLOW_UNTHROTTLE_SAFE) {
			ret = true;
		} else {
			clear_bit(TTYF_THROTTLED, &tty->flags);
			if (tty->ops->unthrottle)
				tty->ops->unthrottle(tty);
		}
	}
	mutex_unlock(&tty->throttle_mutex);
	return ret;
}

extern "C" void tty_wait_until_sent(struct tty_struct *tty, long timeout)
{
	if (!timeout)
		timeout = MAX_SCHEDULE_TIMEOUT;
	timeout = wait_event_interruptible_timeout(tty->write_wait, !tty_chars_in_buffer(tty), timeout);
	if (timeout <= 0)
		return;
	if (timeout == MAX_SCHEDULE_TIMEOUT)
		timeout = 0;
	if (tty->ops->wait_until_sent)
		tty->ops->wait_until_sent(tty, (int)timeout);
}

static void unset_locked_termios(struct tty_struct *tty, const struct ktermios *old)
{
	struct ktermios *termios = &tty->termios;
	struct ktermios *locked = &tty->termios_locked;

#define NOSET_MASK(x, y, z) (x = ((x) & ~(z)) | ((y) & (z)))
	NOSET_MASK(termios->c_iflag, old->c_iflag, locked->c_iflag);
	NOSET_MASK(termios->c_oflag, old->c_oflag, locked->c_oflag);
	NOSET_MASK(termios->c_cflag, old->c_cflag, locked->c_cflag);
	NOSET_MASK(termios->c_lflag, old->c_lflag, locked->c_lflag);
#undef NOSET_MASK
	termios->c_line = locked->c_line ? old->c_line : termios->c_line;
	for (int i = 0; i < NCCS; i++)
		termios->c_cc[i] = locked->c_cc[i] ? old->c_cc[i] : termios->c_cc[i];
	// The rates are not lockable.
}

extern "C" int tty_set_termios(struct tty_struct *tty, struct ktermios *new_termios)
{
	struct ktermios old_termios;
	struct tty_ldisc *ld;

	WARN_ON(tty->driver->type == TTYDRV_TYPE_PTY && tty->driver->subtype == TTYDRV_SUB_PTY_MASTER);

	down_write(&tty->termios_rwsem);
	old_termios = tty->termios;
	tty->termios = *new_termios;
	unset_locked_termios(tty, &old_termios);
	// The address bit changes only through the RS-485 configuration.
	tty->termios.c_cflag &= ~CFLAG_ADDRESS_BIT;
	tty->termios.c_cflag |= old_termios.c_cflag & CFLAG_ADDRESS_BIT;

	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old_termios);
	else
		tty_termios_copy_hw(&tty->termios, &old_termios);

	ld = tty_ldisc_ref(tty);
	if (ld != nullptr) {
		if (ld->ops->set_termios)
			ld->ops->set_termios(tty, &old_termios);
		tty_ldisc_deref(ld);
	}
	up_write(&tty->termios_rwsem);
	return 0;
}

extern "C" void tty_encode_baud_rate(struct tty_struct *tty, speed_t ibaud, speed_t obaud)
{
	tty_termios_encode_baud_rate(&tty->termios, ibaud, obaud);
}

extern "C" speed_t tty_get_baud_rate(struct tty_struct *tty)
{
	return tty_termios_baud_rate(&tty->termios);
}

static int set_termios(struct tty_struct *tty, void __user *arg, int opt)
{
	struct ktermios tmp_termios;
	struct tty_ldisc *ld;
	int retval = tty_check_change(tty);

	if (retval)
		return retval;

	down_read(&tty->termios_rwsem);
	tmp_termios = tty->termios;
	up_read(&tty->termios_rwsem);

	if (opt & TERMIOS_TERMIO) {
		if (user_termio_to_kernel_termios(&tmp_termios, (struct termio __user *)arg))
			return -EFAULT;
	} else if (opt & TERMIOS_OLD) {
		if (user_termios_to_kernel_termios_1(&tmp_termios, (struct termios __user *)arg))
			return -EFAULT;
	} else {
		if (user_termios_to_kernel_termios(&tmp_termios, (struct termios2 __user *)arg))
			return -EFAULT;
	}

	// A rate chosen by code reads back in bits per second.
	tmp_termios.c_ispeed = tty_termios_input_baud_rate(&tmp_termios);
	tmp_termios.c_ospeed = tty_termios_baud_rate(&tmp_termios);

	if (opt & (TERMIOS_FLUSH | TERMIOS_WAIT)) {
	retry_write_wait:
		retval = wait_event_interruptible(tty->write_wait, !tty_chars_in_buffer(tty));
		if (retval < 0)
			return retval;
		if (tty_write_lock(tty, false) < 0)
			goto retry_write_wait;
		// Output that slipped in between the drain and the lock.
		if (tty_chars_in_buffer(tty)) {
			tty_write_unlock(tty);
			goto retry_write_wait;
		}
		ld = tty_ldisc_ref(tty);
		if (ld != nullptr) {
			if ((opt & TERMIOS_FLUSH) && ld->ops->flush_buffer)
				ld->ops->flush_buffer(tty);
			tty_ldisc_deref(ld);
		}
		if ((opt & TERMIOS_WAIT) && tty->ops->wait_until_sent)
			tty->ops->wait_until_sent(tty, 0);
		tty_set_termios(tty, &tmp_termios);
		tty_write_unlock(tty);
	} else {
		tty_set_termios(tty, &tmp_termios);
	}
	return 0;
}

static void copy_termios(struct tty_struct *tty, struct ktermios *kterm)
{
	down_read(&tty->termios_rwsem);
	*kterm = tty->termios;
	up_read(&tty->termios_rwsem);
}

static void copy_termios_locked(struct tty_struct *tty, struct ktermios *kterm)
{
	down_read(&tty->termios_rwsem);
	*kterm = tty->termios_locked;
	up_read(&tty->termios_rwsem);
}

static int tty_change_softcar(struct tty_struct *tty, bool enable)
{
	int ret = 0;
	struct ktermios old;
	tcflag_t bit = enable ? CLOCAL : 0;

	down_write(&tty->termios_rwsem);
	old = tty->termios;
	tty->termios.c_cflag &= ~CLOCAL;
	tty->termios.c_cflag |= bit;
	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old);
	if (C_FLAG(tty, CLOCAL) != bit)
		ret = -EINVAL;
	up_write(&tty->termios_rwsem);
	return ret;
}

extern "C" int tty_mode_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	struct tty_struct *real_tty;
	void __user *p = (void __user *)arg;
	int ret = 0;
	struct ktermios kterm;

	if (tty->driver->type == TTYDRV_TYPE_PTY && tty->driver->subtype == TTYDRV_SUB_PTY_MASTER)
		real_tty = tty->link;
	else
		real_tty = tty;

	switch (cmd) {
	case TTYIO_GET_TERMIOS:
		copy_termios(real_tty, &kterm);
		if (kernel_termios_to_user_termios_1((struct termios __user *)p, &kterm))
			ret = -EFAULT;
		return ret;
	case TTYIO_SET_TERMIOS_FLUSH:
		return set_termios(real_tty, p, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_OLD);
	case TTYIO_SET_TERMIOS_DRAIN:
		return set_termios(real_tty, p, TERMIOS_WAIT | TERMIOS_OLD);
	case TTYIO_SET_TERMIOS:
		return set_termios(real_tty, p, TERMIOS_OLD);
	case TTYIO_GET_TERMIOS2:
		copy_termios(real_tty, &kterm);
		if (kernel_termios_to_user_termios((struct termios2 __user *)p, &kterm))
			ret = -EFAULT;
		return ret;
	case TTYIO_SET_TERMIOS2_FLUSH:
		return set_termios(real_tty, p, TERMIOS_FLUSH | TERMIOS_WAIT);
	case TTYIO_SET_TERMIOS2_DRAIN:
		return set_termios(real_tty, p, TERMIOS_WAIT);
	case TTYIO_SET_TERMIOS2:
		return set_termios(real_tty, p, 0);
	case TTYIO_GET_TERMIO:
		copy_termios(real_tty, &kterm);
		return kernel_termios_to_user_termio((struct termio __user *)p, &kterm);
	case TTYIO_SET_TERMIO_FLUSH:
		return set_termios(real_tty, p, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_TERMIO);
	case TTYIO_SET_TERMIO_DRAIN:
		return set_termios(real_tty, p, TERMIOS_WAIT | TERMIOS_TERMIO);
	case TTYIO_SET_TERMIO:
		return set_termios(real_tty, p, TERMIOS_TERMIO);
	case TTYIO_GET_LOCKED_TERMIOS:
		copy_termios_locked(real_tty, &kterm);
		if (kernel_termios_to_user_termios_1((struct termios __user *)p, &kterm))
			ret = -EFAULT;
		return ret;
	case TTYIO_SET_LOCKED_TERMIOS:
		if (!capable(CAP_CHECKPOINT_RESTORE) && !ns_capable(&init_user_ns, CAP_SYS_ADMIN))
			return -EPERM;
		copy_termios_locked(real_tty, &kterm);
		if (user_termios_to_kernel_termios_1(&kterm, (struct termios __user *)p))
			return -EFAULT;
		down_write(&real_tty->termios_rwsem);
		real_tty->termios_locked = kterm;
		up_write(&real_tty->termios_rwsem);
		return 0;
	case TTYIO_GET_TERMIOX:
	case TTYIO_SET_TERMIOX:
	case TTYIO_SET_TERMIOX_DRAIN:
	case TTYIO_SET_TERMIOX_FLUSH:
		return -ENOTTY;
	case TTYIO_GET_SOFT_CARRIER:
		copy_termios(real_tty, &kterm);
		return put_user((kterm.c_cflag & CLOCAL) ? 1 : 0, (int __user *)arg);
	case TTYIO_SET_SOFT_CARRIER: {
		int v;
		if (get_user(v, (int __user *)arg))
			return -EFAULT;
		return tty_change_softcar(real_tty, v != 0);
	}
	default:
		return -ENOIOCTLCMD;
	}
}

extern "C" int __tty_perform_flush(struct tty_struct *tty, unsigned long arg)
{
	struct tty_ldisc *ld = tty->ldisc;

	switch (arg) {
	case TCIFLUSH:
		if (ld && ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		break;
	case TCIOFLUSH:
		if (ld && ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_driver_flush_buffer(tty);
		break;
	case TCOFLUSH:
		tty_driver_flush_buffer(tty);
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

extern "C" int tty_perform_flush(struct tty_struct *tty, unsigned long arg)
{
	struct tty_ldisc *ld;
	int retval = tty_check_change(tty);

	if (retval)
		return retval;
	ld = tty_ldisc_ref_wait(tty);
	switch (arg) {
	case TCIFLUSH:
	case TCIOFLUSH:
		if (ld && ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		if (arg == TCIOFLUSH)
			tty_driver_flush_buffer(tty);
		break;
	case TCOFLUSH:
		tty_driver_flush_buffer(tty);
		break;
	default:
		retval = -EINVAL;
	}
	if (ld)
		tty_ldisc_deref(ld);
	return retval;
}

extern "C" int n_tty_ioctl_helper(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	int retval;

	switch (cmd) {
	case TTYIO_FLOW:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		switch (arg) {
		case TCOOFF:
			spin_lock_irq(&tty->flow.lock);
			if (!tty->flow.tco_stopped) {
				tty->flow.tco_stopped = true;
				__stop_tty(tty);
			}
			spin_unlock_irq(&tty->flow.lock);
			break;
		case TCOON:
			spin_lock_irq(&tty->flow.lock);
			if (tty->flow.tco_stopped) {
				tty->flow.tco_stopped = false;
				__start_tty(tty);
			}
			spin_unlock_irq(&tty->flow.lock);
			break;
		case TCIOFF:
			if (CC_OF(tty, VSTOP) != 0)
				return tty_send_xchar(tty, CC_OF(tty, VSTOP));
			break;
		case TCION:
			if (CC_OF(tty, VSTART) != 0)
				return tty_send_xchar(tty, CC_OF(tty, VSTART));
			break;
		default:
			return -EINVAL;
		}
		return 0;
	case TTYIO_FLUSH:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		return __tty_perform_flush(tty, arg);
	default:
		return tty_mode_ioctl(tty, cmd, arg);
	}
}
