// Line-discipline registry, the per-tty instance, switching, hangup and
// release of disciplines, and the tty locks.
//
// tty_ldiscs_lock (raw spinlock, interrupts off) guards the table. Every
// user of tty->ldisc outside this file holds the read side of ldisc_sem;
// the writers here hold the tty lock first and then the write side.
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/capability.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/jiffies.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/seq_file.h>
#include <orvek/sysctl.h>
#include <orvek/slab.h>
#include <orvek/tty.h>
#include <orvek/tty_flip.h>
#include <uapi/orvek/capability.h>

static DEFINE_RAW_SPINLOCK(tty_ldiscs_lock);
// Registered disciplines by number; under tty_ldiscs_lock.
static struct tty_ldisc_ops *tty_ldiscs[NR_LDISCS];

// Whether a user without CAP_SYS_MODULE may cause a discipline module to
// be loaded (dev.tty.ldisc_autoload).
static struct tty_ldisc_ops *get_ldops(int disc);
static int tty_ldisc_autoload = 1;

static struct ctl_table tty_table[] = {
	{
		.procname = "ldisc_autoload",
		.data = &tty_ldisc_autoload,
		.maxlen = sizeof(tty_ldisc_autoload),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = SYSCTL_ZERO,
		.extra2 = SYSCTL_ONE,
	},
	{},
};

extern "C" void tty_sysctl_init(void)
{
	register_sysctl("dev/tty", tty_table);
}

// /proc/tty/ldiscs: the registered disciplines in number order.
static void *tty_ldiscs_seq_start(struct seq_file *m, loff_t *pos)
{
	(void)m;
	return (*pos < NR_LDISCS) ? pos : nullptr;
}

static void *tty_ldiscs_seq_next(struct seq_file *m, void *v, loff_t *pos)
{
	(void)m;
	(void)v;
	(*pos)++;
	return (*pos < NR_LDISCS) ? pos : nullptr;
}

static void tty_ldiscs_seq_stop(struct seq_file *m, void *v)
{
	(void)m;
	(void)v;
}

static int tty_ldiscs_seq_show(struct seq_file *m, void *v)
{
	int i = (int)*(loff_t *)v;
	struct tty_ldisc_ops *ldops = get_ldops(i);

	if (IS_ERR(ldops))
		return 0;
	seq_printf(m, "%-10s %2d\n", ldops->name ? ldops->name : "???", i);
	return 0;
}

extern "C" const struct seq_operations tty_ldiscs_seq_ops = {
	.start = tty_ldiscs_seq_start,
	.stop = tty_ldiscs_seq_stop,
	.next = tty_ldiscs_seq_next,
	.show = tty_ldiscs_seq_show,
};

extern "C" int tty_register_ldisc(struct tty_ldisc_ops *new_ldisc)
{
	unsigned long flags;

	if (new_ldisc->num < N_TTY || new_ldisc->num >= NR_LDISCS)
		return -EINVAL;
	raw_spin_lock_irqsave(&tty_ldiscs_lock, flags);
	tty_ldiscs[new_ldisc->num] = new_ldisc;
	raw_spin_unlock_irqrestore(&tty_ldiscs_lock, flags);
	return 0;
}

extern "C" void tty_unregister_ldisc(struct tty_ldisc_ops *ldisc)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&tty_ldiscs_lock, flags);
	tty_ldiscs[ldisc->num] = nullptr;
	raw_spin_unlock_irqrestore(&tty_ldiscs_lock, flags);
}

static struct tty_ldisc_ops *get_ldops(int disc)
{
	unsigned long flags;
	struct tty_ldisc_ops *ldops;

	raw_spin_lock_irqsave(&tty_ldiscs_lock, flags);
	ldops = tty_ldiscs[disc];
	raw_spin_unlock_irqrestore(&tty_ldiscs_lock, flags);
	// Every discipline is built in: nothing to pin, nothing can go away.
	return ldops ? ldops : (struct tty_ldisc_ops *)ERR_PTR(-EINVAL);
}

static struct tty_ldisc *tty_ldisc_get(struct tty_struct *tty, int disc)
{
	struct tty_ldisc *ld;
	struct tty_ldisc_ops *ldops;

	if (disc < N_TTY || disc >= NR_LDISCS)
		return (struct tty_ldisc *)ERR_PTR(-EINVAL);

	ldops = get_ldops(disc);
	if (IS_ERR(ldops)) {
		if (!capable(CAP_SYS_MODULE) && !tty_ldisc_autoload)
			return (struct tty_ldisc *)ERR_PTR(-EPERM);
		// Module loading does not exist here: an empty slot stays empty.
		return (struct tty_ldisc *)ldops;
	}

	ld = (struct tty_ldisc *)kmalloc(sizeof(*ld), GFP_KERNEL | __GFP_NOFAIL);
	ld->ops = ldops;
	ld->tty = tty;
	return ld;
}

static void tty_ldisc_put(struct tty_ldisc *ld)
{
	if (WARN_ON_ONCE(!ld))
		return;
	kfree(ld);
}

// ---- References for I/O paths ----

extern "C" struct tty_ldisc *tty_ldisc_ref_wait(struct tty_struct *tty)
{
	struct tty_ldisc *ld;

	ldsem_down_read(&tty->ldisc_sem, MAX_SCHEDULE_TIMEOUT);
	ld = tty->ldisc;
	if (!ld)
		ldsem_up_read(&tty->ldisc_sem);
	return ld;
}

extern "C" struct tty_ldisc *tty_ldisc_ref(struct tty_struct *tty)
{
	struct tty_ldisc *ld = nullptr;

	if (ldsem_down_read_trylock(&tty->ldisc_sem)) {
		ld = tty->ldisc;
		if (!ld)
			ldsem_up_read(&tty->ldisc_sem);
	}
	return ld;
}

extern "C" void tty_ldisc_deref(struct tty_ldisc *ld)
{
	ldsem_up_read(&ld->tty->ldisc_sem);
}

static int __tty_ldisc_lock(struct tty_struct *tty, unsigned long timeout)
{
	return ldsem_down_write(&tty->ldisc_sem, (long)timeout);
}

extern "C" int tty_ldisc_lock(struct tty_struct *tty, unsigned long timeout)
{
	int ret;

	// Blocked readers and writers see the change flag and leave.
	set_bit(TTYF_LDISC_CHANGING, &tty->flags);
	wake_up_interruptible_all(&tty->read_wait);
	wake_up_interruptible_all(&tty->write_wait);
	ret = __tty_ldisc_lock(tty, timeout);
	if (!ret)
		return -EBUSY;
	set_bit(TTYF_LDISC_HALTED, &tty->flags);
	return 0;
}

extern "C" void tty_ldisc_unlock(struct tty_struct *tty)
{
	clear_bit(TTYF_LDISC_HALTED, &tty->flags);
	clear_bit(TTYF_LDISC_CHANGING, &tty->flags);
	ldsem_up_write(&tty->ldisc_sem);
}

static int tty_ldisc_lock_pair_timeout(struct tty_struct *tty, struct tty_struct *tty2, unsigned long timeout)
{
	int ret;

	if (tty < tty2) {
		ret = __tty_ldisc_lock(tty, timeout);
		if (ret) {
			ret = __tty_ldisc_lock(tty2, timeout);
			if (!ret)
				ldsem_up_write(&tty->ldisc_sem);
		}
	} else {
		// If this works, tty2 is locked before tty.
		if (tty2) {
			ret = __tty_ldisc_lock(tty2, timeout);
			if (ret) {
				ret = __tty_ldisc_lock(tty, timeout);
				if (!ret)
					ldsem_up_write(&tty2->ldisc_sem);
			}
		} else {
			ret = __tty_ldisc_lock(tty, timeout);
		}
	}
	if (!ret)
		return -EBUSY;
	set_bit(TTYF_LDISC_HALTED, &tty->flags);
	if (tty2)
		set_bit(TTYF_LDISC_HALTED, &tty2->flags);
	return 0;
}

static void tty_ldisc_lock_pair(struct tty_struct *tty, struct tty_struct *tty2)
{
	tty_ldisc_lock_pair_timeout(tty, tty2, MAX_SCHEDULE_TIMEOUT);
}

static void tty_ldisc_unlock_pair(struct tty_struct *tty, struct tty_struct *tty2)
{
	ldsem_up_write(&tty->ldisc_sem);
	if (tty2)
		ldsem_up_write(&tty2->ldisc_sem);
}

extern "C" void tty_ldisc_flush(struct tty_struct *tty)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);

	tty_buffer_flush(tty, ld);
	if (ld)
		tty_ldisc_deref(ld);
}

static void tty_set_termios_ldisc(struct tty_struct *tty, int disc)
{
	down_write(&tty->termios_rwsem);
	tty->termios.c_line = (cc_t)disc;
	up_write(&tty->termios_rwsem);
	tty->disc_data = nullptr;
	tty->receive_room = 0;
}

static int tty_ldisc_open(struct tty_struct *tty, struct tty_ldisc *ld)
{
	WARN_ON(test_and_set_bit(TTYF_LDISC_OPEN, &tty->flags));
	if (ld->ops->open) {
		int ret = ld->ops->open(tty);
		if (ret)
			clear_bit(TTYF_LDISC_OPEN, &tty->flags);
		return ret;
	}
	return 0;
}

static void tty_ldisc_close(struct tty_struct *tty, struct tty_ldisc *ld)
{
	WARN_ON(!test_bit(TTYF_LDISC_OPEN, &tty->flags));
	clear_bit(TTYF_LDISC_OPEN, &tty->flags);
	if (ld->ops->close)
		ld->ops->close(tty);
}

static int tty_ldisc_failto(struct tty_struct *tty, int ld)
{
	struct tty_ldisc *disc = tty_ldisc_get(tty, ld);
	int r;

	if (IS_ERR(disc))
		return (int)PTR_ERR(disc);
	tty->ldisc = disc;
	tty_set_termios_ldisc(tty, ld);
	r = tty_ldisc_open(tty, disc);
	if (r < 0)
		tty_ldisc_put(disc);
	return r;
}

// After a failed switch: the old discipline again, else n_tty, else the
// null discipline, whose open cannot fail.
static void tty_ldisc_restore(struct tty_struct *tty, struct tty_ldisc *old)
{
	if (tty_ldisc_failto(tty, old->ops->num) < 0) {
		const char *name = tty_name(tty);

		printk(KERN_WARNING "Falling back ldisc for %s.\n", name);
		if (tty_ldisc_failto(tty, N_TTY) < 0 && tty_ldisc_failto(tty, N_NULL) < 0)
			panic("Couldn't open N_NULL ldisc for %s.", name);
	}
}

extern "C" int tty_set_ldisc(struct tty_struct *tty, int disc)
{
	int retval;
	struct tty_ldisc *old_ldisc, *new_ldisc;

	new_ldisc = tty_ldisc_get(tty, disc);
	if (IS_ERR(new_ldisc))
		return (int)PTR_ERR(new_ldisc);

	tty_lock(tty);
	retval = tty_ldisc_lock(tty, 5 * HZ);
	if (retval)
		goto err;

	if (!tty->ldisc) {
		retval = -EIO;
		goto out;
	}
	if (tty->ldisc->ops->num == disc)
		goto out;
	if (test_bit(TTYF_HUPPED, &tty->flags)) {
		retval = -EIO;
		goto out;
	}
	if (tty->ops->ldisc_ok) {
		retval = tty->ops->ldisc_ok(tty, disc);
		if (retval)
			goto out;
	}

	old_ldisc = tty->ldisc;
	tty_ldisc_close(tty, old_ldisc);
	tty->ldisc = new_ldisc;
	tty_set_termios_ldisc(tty, disc);

	retval = tty_ldisc_open(tty, new_ldisc);
	if (retval < 0) {
		tty_ldisc_put(new_ldisc);
		tty_ldisc_restore(tty, old_ldisc);
	}
	if (tty->ldisc->ops->num != old_ldisc->ops->num && tty->ops->set_ldisc) {
		down_read(&tty->termios_rwsem);
		tty->ops->set_ldisc(tty);
		up_read(&tty->termios_rwsem);
	}
	// The old instance goes after a successful switch; after a failed one
	// the new instance was already released above.
	new_ldisc = old_ldisc;
out:
	tty_ldisc_unlock(tty);
	// Input that arrived while the discipline was halted is delivered now.
	tty_buffer_restart_work(tty->port);
err:
	tty_ldisc_put(new_ldisc);
	tty_unlock(tty);
	return retval;
}

static void tty_ldisc_kill(struct tty_struct *tty)
{
	if (!tty->ldisc)
		return;
	tty_ldisc_close(tty, tty->ldisc);
	tty_ldisc_put(tty->ldisc);
	tty->ldisc = nullptr;
}

static void tty_reset_termios(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	tty->termios = tty->driver->init_termios;
	tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
	tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
	up_write(&tty->termios_rwsem);
}

extern "C" int tty_ldisc_reinit(struct tty_struct *tty, int disc)
{
	struct tty_ldisc *ld;
	int retval;

	if (disc < N_TTY || disc >= NR_LDISCS)
		return -EINVAL;
	ld = tty_ldisc_get(tty, disc);
	if (IS_ERR(ld)) {
		BUG_ON(disc == N_TTY);
		return (int)PTR_ERR(ld);
	}
	if (tty->ldisc) {
		tty_ldisc_close(tty, tty->ldisc);
		tty_ldisc_put(tty->ldisc);
	}
	tty->ldisc = ld;
	tty_set_termios_ldisc(tty, disc);
	retval = tty_ldisc_open(tty, tty->ldisc);
	if (retval) {
		tty_ldisc_put(tty->ldisc);
		tty->ldisc = nullptr;
	}
	return retval;
}

extern "C" void tty_ldisc_hangup(struct tty_struct *tty, bool reinit)
{
	struct tty_ldisc *ld = tty_ldisc_ref(tty);

	if (ld) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_driver_flush_buffer(tty);
		if (test_bit(TTYF_DO_WRITE_WAKEUP, &tty->flags) && ld->ops->write_wakeup)
			ld->ops->write_wakeup(tty);
		if (ld->ops->hangup)
			ld->ops->hangup(tty);
		tty_ldisc_deref(ld);
	}
	wake_up_interruptible_all(&tty->write_wait);
	wake_up_interruptible_all(&tty->read_wait);

	tty_ldisc_lock(tty, MAX_SCHEDULE_TIMEOUT);
	if (tty->driver->flags & TTYDRV_RESET_TERMIOS)
		tty_reset_termios(tty);
	if (tty->ldisc) {
		if (reinit) {
			if (tty_ldisc_reinit(tty, tty->termios.c_line) < 0 && tty_ldisc_reinit(tty, N_TTY) < 0)
				WARN_ON(tty_ldisc_reinit(tty, N_NULL) < 0);
		} else {
			tty_ldisc_kill(tty);
		}
	}
	tty_ldisc_unlock(tty);
}

extern "C" int tty_ldisc_setup(struct tty_struct *tty, struct tty_struct *o_tty)
{
	int retval = tty_ldisc_open(tty, tty->ldisc);

	if (retval)
		return retval;
	if (o_tty) {
		retval = tty_ldisc_open(o_tty, o_tty->ldisc);
		if (retval) {
			tty_ldisc_close(tty, tty->ldisc);
			return retval;
		}
	}
	return 0;
}

extern "C" void tty_ldisc_release(struct tty_struct *tty)
{
	struct tty_struct *o_tty = tty->link;

	tty_ldisc_lock_pair(tty, o_tty);
	tty_ldisc_kill(tty);
	if (o_tty)
		tty_ldisc_kill(o_tty);
	tty_ldisc_unlock_pair(tty, o_tty);
}

extern "C" int tty_ldisc_init(struct tty_struct *tty)
{
	struct tty_ldisc *ld = tty_ldisc_get(tty, N_TTY);

	if (IS_ERR(ld))
		return (int)PTR_ERR(ld);
	tty->ldisc = ld;
	return 0;
}

extern "C" void tty_ldisc_deinit(struct tty_struct *tty)
{
	if (tty->ldisc)
		tty_ldisc_put(tty->ldisc);
	tty->ldisc = nullptr;
}

// ---- The tty locks ----

extern "C" void tty_lock(struct tty_struct *tty)
{
	tty_kref_get(tty);
	mutex_lock(&tty->legacy_mutex);
}

extern "C" int tty_lock_interruptible(struct tty_struct *tty)
{
	int ret;

	tty_kref_get(tty);
	ret = mutex_lock_interruptible(&tty->legacy_mutex);
	if (ret)
		tty_kref_put(tty);
	return ret;
}

extern "C" void tty_unlock(struct tty_struct *tty)
{
	mutex_unlock(&tty->legacy_mutex);
	tty_kref_put(tty);
}

extern "C" void tty_lock_slave(struct tty_struct *tty)
{
	if (tty && tty != tty->link)
		tty_lock(tty);
}

extern "C" void tty_unlock_slave(struct tty_struct *tty)
{
	if (tty && tty != tty->link)
		tty_unlock(tty);
}
