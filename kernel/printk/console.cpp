// Consoles: the registered drivers the kernel log is printed on, the
// preferred-console table from "console=", and the console lock, whose
// holder prints every pending record to every usable console.
//
// Locking: console_sem serialises all printing; the console list and every
// console's seq, dropped and flags change only under it. console_owner_lock
// (a raw spinlock, taken with interrupts off) guards console_owner and
// console_waiter, the hand-over of printing between CPUs. Drivers are called
// with interrupts off inside a printk-safe section, one record at a time.
#include <orvek/bug.h>
#include <orvek/cpu.h>
#include <orvek/cpuhotplug.h>
#include <orvek/cpumask.h>
#include <orvek/ctype.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>
#include <orvek/moduleparam.h>
#include <orvek/panic.h>
#include <orvek/sched.h>
#include <orvek/semaphore.h>
#include <orvek/smp.h>
#include <orvek/spinlock.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/tty.h>

#include <arch/processor.h>

#include "internal.h"


extern "C" {
// Registered consoles, head first; the head backs /dev/console. Changed
// under the console lock.
struct console *console_drivers;
int console_msg_format = MSG_FORMAT_DEFAULT;
atomic_t ignore_console_lock_warning = ATOMIC_INIT(0);
}

static DEFINE_SEMAPHORE(console_sem, 1);
static int console_locked;
static int console_may_schedule;
static int console_suspended;
static bool console_suspend_enabled = true;
static bool keep_bootcon;
__module_param_call(console_suspend, "printk.console_suspend", param_ops_bool, &console_suspend_enabled, 0644, -1,
		    0);

static DEFINE_RAW_SPINLOCK(console_owner_lock);
static struct task_struct *console_owner __guarded_by(&console_owner_lock);
// Set under console_owner_lock; the waiter spins on it without the lock.
static bool console_waiter;

#define for_each_console(con) for ((con) = console_drivers; (con); (con) = (con)->next)

#define printk_safe_enter_irqsave(flags) \
	do {                             \
		local_irq_save(flags);   \
		__printk_safe_enter();   \
	} while (0)
#define printk_safe_exit_irqrestore(flags) \
	do {                               \
		__printk_safe_exit();      \
		local_irq_restore(flags);  \
	} while (0)

static int __down_trylock_console_sem(void)
{
	unsigned long flags;

	printk_safe_enter_irqsave(flags);
	int lock_failed = down_trylock(&console_sem);
	printk_safe_exit_irqrestore(flags);
	return lock_failed;
}

static void up_console_sem(void)
{
	unsigned long flags;

	printk_safe_enter_irqsave(flags);
	up(&console_sem);
	printk_safe_exit_irqrestore(flags);
}

extern "C" void console_lock(void)
{
	might_sleep();
	// The panicking CPU prints; the others keep out of its way.
	while (other_cpu_in_panic())
		msleep(1000);
	down(&console_sem);
	if (console_suspended)
		return;
	console_locked = 1;
	console_may_schedule = 1;
}

extern "C" int console_trylock(void)
{
	if (other_cpu_in_panic())
		return 0;
	if (__down_trylock_console_sem())
		return 0;
	if (console_suspended) {
		up_console_sem();
		return 0;
	}
	console_locked = 1;
	console_may_schedule = 0;
	return 1;
}

extern "C" int is_console_locked(void)
{
	return console_locked;
}

static void __console_unlock(void)
{
	console_locked = 0;
	up_console_sem();
}

// ---- Hand-over of printing ----

static void console_lock_spinning_enable(void)
{
	// A panicking CPU takes over regardless; no owner is tracked then.
	if (panic_in_progress())
		return;
	raw_spin_lock(&console_owner_lock);
	console_owner = current;
	raw_spin_unlock(&console_owner_lock);
}

// True when a waiter took over: the console lock is now the waiter's.
static int console_lock_spinning_disable_and_check(void)
{
	if (panic_in_progress())
		return 0;
	raw_spin_lock(&console_owner_lock);
	bool waiter = READ_ONCE(console_waiter);
	console_owner = nullptr;
	raw_spin_unlock(&console_owner_lock);
	if (!waiter)
		return 0;
	WRITE_ONCE(console_waiter, false);
	return 1;
}

extern "C" bool console_trylock_spinning(void)
{
	struct task_struct *owner;
	unsigned long flags;
	bool waiter, spin = false;

	if (console_trylock())
		return true;
	if (panic_in_progress())
		return false;

	printk_safe_enter_irqsave(flags);
	raw_spin_lock(&console_owner_lock);
	owner = READ_ONCE(console_owner);
	waiter = READ_ONCE(console_waiter);
	if (!waiter && owner && owner != current) {
		WRITE_ONCE(console_waiter, true);
		spin = true;
	}
	raw_spin_unlock(&console_owner_lock);
	if (!spin) {
		printk_safe_exit_irqrestore(flags);
		return false;
	}
	while (READ_ONCE(console_waiter))
		cpu_relax();
	printk_safe_exit_irqrestore(flags);
	// The owner handed the lock over without releasing the semaphore.
	console_may_schedule = 0;
	return true;
}

// ---- Emission ----

static bool console_is_usable(struct console *con)
{
	if (!(con->flags & CONSOLE_FLAG_ON) || !con->write)
		return false;
	if (!cpu_online(raw_smp_processor_id()) && !(con->flags & CONSOLE_FLAG_OFFLINE_OK))
		return false;
	return true;
}

static void call_console_driver(struct console *con, const char *text, size_t len, char *dropped_text)
{
	if (con->dropped && dropped_text) {
		size_t dropped_len = (size_t)scnprintf(dropped_text, DROPPED_TEXT_MAX,
						       "** %lu printk messages dropped **\n", con->dropped);
		con->dropped = 0;
		con->write(con, dropped_text, (unsigned int)dropped_len);
	}
	con->write(con, text, (unsigned int)len);
}

static bool console_emit_next_record(struct console *con, char *text, char *ext_text, char *dropped_text,
				     bool *handover)
{
	static int panic_console_dropped;
	struct printk_info info;
	struct printk_record r;
	unsigned long flags;
	char *write_text;
	size_t len;

	prb_rec_init_rd(&r, &info, text, PRINTK_MESSAGE_MAX);
	*handover = false;
	if (!prb_read_valid(prb, con->seq, &r))
		return false;

	if (con->seq != r.info->seq) {
		con->dropped += (unsigned long)(r.info->seq - con->seq);
		con->seq = r.info->seq;
		if (panic_in_progress() && panic_console_dropped++ > 10) {
			suppress_panic_printk = 1;
			pr_warn_once("Too many dropped messages. Suppress messages on non-panic CPUs to prevent "
				     "livelock.\n");
		}
	}

	if (r.info->level >= console_loglevel && !ignore_loglevel) {
		con->seq++;
		return true;
	}

	if (ext_text) {
		write_text = ext_text;
		len = info_print_ext_header(ext_text, CONSOLE_EXT_LOG_MAX, r.info);
		len += msg_print_ext_body(ext_text + len, CONSOLE_EXT_LOG_MAX - len, &r.text_buf[0],
					  r.info->text_len, &r.info->dev_info);
	} else {
		write_text = text;
		len = record_print_text(&r, console_msg_format & MSG_FORMAT_SYSLOG, printk_time);
	}

	printk_safe_enter_irqsave(flags);
	console_lock_spinning_enable();
	call_console_driver(con, write_text, len, dropped_text);
	con->seq++;
	*handover = console_lock_spinning_disable_and_check();
	printk_safe_exit_irqrestore(flags);
	return true;
}

// Prints until no usable console makes progress; false when none was
// usable or printing stopped early (hand-over, or a panic elsewhere).
static bool console_flush_all(bool do_cond_resched, u64 *next_seq, bool *handover)
{
	static char dropped_text[DROPPED_TEXT_MAX];
	static char ext_text[CONSOLE_EXT_LOG_MAX];
	static char text[PRINTK_MESSAGE_MAX];
	bool any_usable = false;
	bool any_progress;
	struct console *con;

	*next_seq = 0;
	*handover = false;
	do {
		any_progress = false;
		for_each_console(con) {
			bool progress;

			if (!console_is_usable(con))
				continue;
			any_usable = true;
			if (con->flags & CONSOLE_FLAG_EXT_FORMAT)
				progress = console_emit_next_record(con, text, ext_text, nullptr, handover);
			else
				progress = console_emit_next_record(con, text, nullptr, dropped_text, handover);
			if (*handover)
				return false;
			if (con->seq > *next_seq)
				*next_seq = con->seq;
			if (!progress)
				continue;
			any_progress = true;
			if (other_cpu_in_panic()) {
				__console_unlock();
				*handover = true;
				return false;
			}
			if (do_cond_resched)
				cond_resched();
		}
	} while (any_progress);
	return any_usable;
}

extern "C" void console_unlock(void)
{
	bool do_cond_resched;
	bool handover;
	bool flushed;
	u64 next_seq;

	if (console_suspended) {
		up_console_sem();
		return;
	}
	do {
		do_cond_resched = console_may_schedule;
		console_may_schedule = 0;
		flushed = console_flush_all(do_cond_resched, &next_seq, &handover);
		if (!handover)
			__console_unlock();
		if (!flushed)
			break;
		// A record that arrived after the last pass and found the lock
		// taken is printed by this CPU.
	} while (prb_read_valid(prb, next_seq, nullptr) && console_trylock());
}

extern "C" void console_conditional_schedule(void)
{
	if (console_may_schedule)
		cond_resched();
}

extern "C" void console_unblank(void)
{
	struct console *c;

	if (oops_in_progress) {
		if (__down_trylock_console_sem() != 0)
			return;
	} else {
		console_lock();
	}
	console_locked = 1;
	console_may_schedule = 0;
	for_each_console(c)
		if ((c->flags & CONSOLE_FLAG_ON) && c->unblank)
			c->unblank();
	console_unlock();
	if (!oops_in_progress)
		pr_flush(1000, true);
}

extern "C" void console_flush_on_panic(enum con_flush_mode mode)
{
	// Other CPUs may be stopped while holding the lock: go on anyway.
	console_trylock();
	console_may_schedule = 0;
	if (mode == CONSOLE_REPLAY_ALL) {
		u64 seq = prb_first_valid_seq(prb);
		for (struct console *c = console_drivers; c; c = c->next)
			c->seq = seq;
	}
	console_unlock();
}

extern "C" struct tty_driver *console_device(int *index)
{
	struct tty_driver *driver = nullptr;
	struct console *c;

	console_lock();
	for_each_console(c) {
		if (!c->device)
			continue;
		driver = c->device(c, index);
		if (driver)
			break;
	}
	console_unlock();
	return driver;
}

// Waits (sleeping) until the consoles (or con alone) printed everything
// up to now; gives up after timeout_ms without progress.
static bool __pr_flush(struct console *con, int timeout_ms, bool reset_on_progress)
{
	int remaining = timeout_ms;
	u64 last_diff = 0;
	u64 seq = prb_next_seq(prb);

	might_sleep();
	for (;;) {
		u64 diff = 0;
		console_lock();
		for (struct console *c = console_drivers; c; c = c->next) {
			if (con && con != c)
				continue;
			if (!console_is_usable(c))
				continue;
			if (c->seq < seq)
				diff += seq - c->seq;
		}
		if (console_suspended)
			remaining = 0;
		else if (diff != last_diff && reset_on_progress)
			remaining = timeout_ms;
		console_unlock();
		if (diff == 0 || remaining == 0)
			return diff == 0;
		if (remaining < 0) {
			msleep(100);
		} else if (remaining < 100) {
			msleep((unsigned int)remaining);
			remaining = 0;
		} else {
			msleep(100);
			remaining -= 100;
		}
		last_diff = diff;
	}
}

extern "C" bool pr_flush(int timeout_ms, bool reset_on_progress)
{
	return __pr_flush(nullptr, timeout_ms, reset_on_progress);
}

extern "C" void console_stop(struct console *console)
{
	__pr_flush(console, 1000, true);
	console_lock();
	console->flags &= ~CONSOLE_FLAG_ON;
	console_unlock();
}

extern "C" void console_start(struct console *console)
{
	console_lock();
	console->flags |= CONSOLE_FLAG_ON;
	console_unlock();
	__pr_flush(console, 1000, true);
}

extern "C" void suspend_console(void)
{
	if (!console_suspend_enabled)
		return;
	printk(KERN_INFO "Suspending console(s) (use no_console_suspend to debug)\n");
	pr_flush(1000, true);
	console_lock();
	console_suspended = 1;
	up_console_sem();
}

extern "C" void resume_console(void)
{
	if (!console_suspend_enabled)
		return;
	down(&console_sem);
	console_suspended = 0;
	console_unlock();
	pr_flush(1000, true);
}

static int __init console_msg_format_setup(char *str)
{
	if (!strcmp(str, "syslog"))
		console_msg_format = MSG_FORMAT_SYSLOG;
	if (!strcmp(str, "default"))
		console_msg_format = MSG_FORMAT_DEFAULT;
	return 1;
}
__setup("console_msg_format=", console_msg_format_setup);

static int __init console_suspend_disable(char *str)
{
	(void)str;
	console_suspend_enabled = false;
	return 1;
}
__setup("no_console_suspend", console_suspend_disable);

static int __init keep_bootcon_setup(char *str)
{
	(void)str;
	keep_bootcon = true;
	printk(KERN_INFO "debug: skip boot console de-registration.\n");
	return 0;
}
early_param("keep_bootcon", keep_bootcon_setup);

// ---- Registration ----

static int console_call_setup(struct console *newcon, char *options)
{
	if (!newcon->setup)
		return 0;
	console_lock();
	int err = newcon->setup(newcon, options);
	console_unlock();
	return err;
}

static int try_enable_preferred_console(struct console *newcon, bool user_specified)
{
	struct console_cmdline *c;
	int i, err;

	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (c->user_specified != user_specified)
			continue;
		if (!newcon->match || newcon->match(newcon, c->name, c->index, c->options) != 0) {
			if (strcmp(c->name, newcon->name) != 0)
				continue;
			if (newcon->index >= 0 && newcon->index != c->index)
				continue;
			if (newcon->index < 0)
				newcon->index = (short)c->index;
			if (c->brl_options) {
				// The braille driver owns such consoles; until it
				// exists none is accepted.
				newcon->flags |= CONSOLE_FLAG_BRAILLE;
				return 0;
			}
			err = console_call_setup(newcon, c->options);
			if (err)
				return err;
		}
		newcon->flags |= CONSOLE_FLAG_ON;
		if (i == preferred_console)
			newcon->flags |= CONSOLE_FLAG_TTY;
		return 0;
	}
	// Consoles enabled by their driver are accepted once match() and
	// setup() had their chance.
	if ((newcon->flags & CONSOLE_FLAG_ON) && !user_specified)
		return 0;
	return -ENOENT;
}

static void try_enable_default_console(struct console *newcon)
{
	if (newcon->index < 0)
		newcon->index = 0;
	if (console_call_setup(newcon, nullptr) != 0)
		return;
	newcon->flags |= CONSOLE_FLAG_ON;
	if (newcon->device)
		newcon->flags |= CONSOLE_FLAG_TTY;
}

extern "C" void register_console(struct console *newcon)
{
	struct console *con;
	bool bootcon_registered = false;
	bool realcon_registered = false;
	int err;

	for_each_console(con) {
		if (con == newcon) {
			WARN_ONCE(1, "console '%s%d' already registered\n", con->name, con->index);
			return;
		}
		if (con->flags & CONSOLE_FLAG_EARLY)
			bootcon_registered = true;
		else
			realcon_registered = true;
	}
	if ((newcon->flags & CONSOLE_FLAG_EARLY) && realcon_registered) {
		printk(KERN_INFO "printk: Too late to register bootconsole %s%d\n", newcon->name, newcon->index);
		return;
	}

	if (preferred_console < 0) {
		if (!console_drivers || !console_drivers->device || (console_drivers->flags & CONSOLE_FLAG_EARLY))
			try_enable_default_console(newcon);
	}
	err = try_enable_preferred_console(newcon, true);
	if (err == -ENOENT)
		err = try_enable_preferred_console(newcon, false);
	if (err || (newcon->flags & CONSOLE_FLAG_BRAILLE))
		return;

	// The boot console (often the same device) already showed the log.
	if (bootcon_registered && (newcon->flags & (CONSOLE_FLAG_TTY | CONSOLE_FLAG_EARLY)) == CONSOLE_FLAG_TTY)
		newcon->flags &= ~CONSOLE_FLAG_REPLAY;

	console_lock();
	if ((newcon->flags & CONSOLE_FLAG_TTY) || !console_drivers) {
		newcon->next = console_drivers;
		console_drivers = newcon;
		if (newcon->next)
			newcon->next->flags &= ~CONSOLE_FLAG_TTY;
		newcon->flags |= CONSOLE_FLAG_TTY;
	} else {
		newcon->next = console_drivers->next;
		console_drivers->next = newcon;
	}
	newcon->dropped = 0;
	if (newcon->flags & CONSOLE_FLAG_REPLAY)
		newcon->seq = syslog_seq_for_replay();
	else
		newcon->seq = prb_next_seq(prb);
	console_unlock();
	console_sysfs_notify();

	printk(KERN_INFO "printk: %sconsole [%s%d] enabled\n", (newcon->flags & CONSOLE_FLAG_EARLY) ? "boot" : "",
	       newcon->name, newcon->index);

	if (bootcon_registered && (newcon->flags & (CONSOLE_FLAG_TTY | CONSOLE_FLAG_EARLY)) == CONSOLE_FLAG_TTY &&
	    !keep_bootcon) {
		for (con = console_drivers; con;) {
			struct console *next = con->next;
			if (con->flags & CONSOLE_FLAG_EARLY)
				unregister_console(con);
			con = next;
		}
	}
}

extern "C" int unregister_console(struct console *console)
{
	struct console *con;
	int res = 0;

	printk(KERN_INFO "printk: %sconsole [%s%d] disabled\n", (console->flags & CONSOLE_FLAG_EARLY) ? "boot" : "",
	       console->name, console->index);
	if (console->flags & CONSOLE_FLAG_BRAILLE)
		return 0;

	console_lock();
	struct console **pp = &console_drivers;
	for (con = console_drivers; con; pp = &con->next, con = con->next)
		if (con == console)
			break;
	if (!con) {
		console->flags &= ~CONSOLE_FLAG_ON;
		console_unlock();
		return -ENODEV;
	}
	*pp = console->next;
	// The head always backs /dev/console.
	if (console_drivers && (console->flags & CONSOLE_FLAG_TTY))
		console_drivers->flags |= CONSOLE_FLAG_TTY;
	console->flags &= ~CONSOLE_FLAG_ON;
	if (early_console == console)
		early_console = nullptr;
	console_unlock();
	if (console->exit)
		res = console->exit(console);
	return res;
}

// ---- Late set-up ----

static int console_cpu_notify(unsigned int cpu)
{
	(void)cpu;
	// Tasks frozen for suspend leave the consoles alone; the freezer
	// check joins here once suspend exists.
	if (console_trylock())
		console_unlock();
	return 0;
}

// Bounds of the boot-only memory (linker script).
extern "C" char __init_begin[], __init_end[];

// Boot consoles in boot-only memory go before that memory is freed.
static bool in_init_memory(const void *p)
{
	return p && (const char *)p >= __init_begin && (const char *)p < __init_end;
}

static int __init printk_late_init(void)
{
	struct console *con;

	for (con = console_drivers; con;) {
		struct console *next = con->next;
		if ((con->flags & CONSOLE_FLAG_EARLY) &&
		    (in_init_memory(con) || in_init_memory((const void *)con->write) ||
		     in_init_memory((const void *)con->read) || in_init_memory((const void *)con->device) ||
		     in_init_memory((const void *)con->unblank) || in_init_memory(con->data))) {
			printk(KERN_WARNING "printk: bootconsole [%s%d] uses init memory and must be disabled even "
					    "before the real one is ready\n",
			       con->name, con->index);
			unregister_console(con);
		}
		con = next;
	}
	int ret = __cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "printk:online", false, console_cpu_notify, nullptr,
				      false);
	if (ret < 0)
		printk(KERN_WARNING "printk: console_cpu_notify registration failed: %d\n", ret);
	printk_sysctl_init();
	return 0;
}
late_initcall(printk_late_init);
