// The kernel log's entry points: printk and its relatives, the dispatch
// between immediate and deferred console output, delays, rate limits, the
// printk CPU lock, deferred wake-ups of log readers and the log-level boot
// options.
//
// Any context may call in. Console output is attempted only outside NMI,
// printk-safe sections and scheduler paths; from there it is deferred to
// this CPU's IRQ work.
#include <orvek/atomic.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/irq_work.h>
#include <orvek/jiffies.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>
#include <orvek/moduleparam.h>
#include <orvek/nmi.h>
#include <orvek/panic.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/ratelimit.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/sprintf.h>
#include <orvek/stop_machine.h>
#include <orvek/wait.h>

#include <arch/processor.h>

#include "internal.h"

extern "C" {
// The console level and its companions; see printk.h.
int console_loglevel = CONSOLE_LOGLEVEL_DEFAULT;
int minimum_console_loglevel = CONSOLE_LOGLEVEL_MIN;
int default_console_loglevel = CONSOLE_LOGLEVEL_DEFAULT;
bool ignore_loglevel;
bool printk_console_no_auto_verbose;
int suppress_printk;
int suppress_panic_printk;
int printk_delay_msec;
struct console *early_console;
DECLARE_WAIT_QUEUE_HEAD(log_wait);
}

DEFINE_RATELIMIT_STATE(printk_ratelimit_state, 5 * HZ, 10);

__module_param_call(ignore_loglevel, "printk.ignore_loglevel", param_ops_bool, &ignore_loglevel, 0644, -1, 0);
__module_param_call(console_no_auto_verbose, "printk.console_no_auto_verbose", param_ops_bool,
		    &printk_console_no_auto_verbose, 0644, -1, 0);

static int boot_delay;
static unsigned long long loops_per_msec;

static DEFINE_PER_CPU(int, printk_context);
static DEFINE_PER_CPU(int, printk_pending);

extern "C" void console_verbose(void)
{
	if (console_loglevel && !printk_console_no_auto_verbose)
		console_loglevel = CONSOLE_LOGLEVEL_MOTORMOUTH;
}

extern "C" void __printk_safe_enter(void)
{
	this_cpu_inc(printk_context);
}

extern "C" void __printk_safe_exit(void)
{
	this_cpu_dec(printk_context);
}

static bool suppress_message_printing(int level)
{
	return level >= console_loglevel && !ignore_loglevel;
}

static void boot_delay_msec(int level)
{
	if (boot_delay == 0 || system_state >= SYSTEM_RUNNING)
		return;
	if (level != LOGLEVEL_DEFAULT && suppress_message_printing(level))
		return;
	unsigned long long k = loops_per_msec * (unsigned long long)boot_delay;
	unsigned long timeout = jiffies + msecs_to_jiffies((unsigned int)boot_delay);
	while (k) {
		k--;
		cpu_relax();
		// The clock may not run yet: the loop count bounds the wait.
		if (time_after(jiffies, timeout))
			break;
		touch_nmi_watchdog();
		touch_softlockup_watchdog();
	}
}

static void printk_delay(void)
{
	int m = READ_ONCE(printk_delay_msec);

	while (m-- > 0) {
		udelay(1000);
		touch_nmi_watchdog();
		touch_softlockup_watchdog();
	}
}

extern "C" int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt,
			    va_list args)
{
	bool in_sched = false;

	if (unlikely(suppress_printk))
		return 0;
	if (unlikely(suppress_panic_printk) && other_cpu_in_panic())
		return 0;
	if (level == LOGLEVEL_SCHED) {
		level = LOGLEVEL_DEFAULT;
		in_sched = true;
	}
	boot_delay_msec(level);
	printk_delay();

	int printed_len = vprintk_store(facility, level, dev_info, fmt, args);

	if (!in_sched) {
		preempt_disable();
		if (console_trylock_spinning())
			console_unlock();
		preempt_enable();
	}
	if (in_sched)
		defer_console_output();
	else
		wake_up_klogd();
	return printed_len;
}

extern "C" int vprintk_default(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, fmt, args);
}

extern "C" int vprintk_deferred(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_SCHED, nullptr, fmt, args);
}

extern "C" int _printk_deferred(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int r = vprintk_deferred(fmt, args);
	va_end(args);
	return r;
}

// The debugger's diversion of printk output joins here once the debugger
// exists.
extern "C" int vprintk(const char *fmt, va_list args)
{
	if (this_cpu_read(printk_context) || in_nmi())
		return vprintk_deferred(fmt, args);
	return vprintk_default(fmt, args);
}

extern "C" int _printk(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int r = vprintk(fmt, args);
	va_end(args);
	return r;
}

extern "C" int printk(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int r = vprintk(fmt, args);
	va_end(args);
	return r;
}

extern "C" void early_printk(const char *fmt, ...)
{
	char buf[512];

	if (!early_console)
		return;
	va_list args;
	va_start(args, fmt);
	int n = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	early_console->write(early_console, buf, (unsigned int)n);
}

// ---- Rate limits ----

extern "C" int __printk_ratelimit(const char *func)
{
	return ___ratelimit(&printk_ratelimit_state, func);
}

extern "C" bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs)
{
	unsigned long elapsed = jiffies - *caller_jiffies;

	if (*caller_jiffies && elapsed <= msecs_to_jiffies(interval_msecs))
		return false;
	*caller_jiffies = jiffies;
	return true;
}

// ---- The printk CPU lock ----

static atomic_t printk_cpu_sync_owner = ATOMIC_INIT(-1);
static atomic_t printk_cpu_sync_nested = ATOMIC_INIT(0);

extern "C" void __printk_cpu_sync_wait(void)
{
	do {
		cpu_relax();
	} while (atomic_read(&printk_cpu_sync_owner) != -1);
}

extern "C" int __printk_cpu_sync_try_get(void)
{
	int cpu = (int)raw_smp_processor_id();
	int old = -1;

	if (atomic_try_cmpxchg(&printk_cpu_sync_owner, &old, cpu))
		return 1;
	if (old == cpu) {
		atomic_inc(&printk_cpu_sync_nested);
		return 1;
	}
	return 0;
}

extern "C" void __printk_cpu_sync_put(void)
{
	if (atomic_read(&printk_cpu_sync_nested)) {
		atomic_dec(&printk_cpu_sync_nested);
		return;
	}
	atomic_set_release(&printk_cpu_sync_owner, -1);
}

// ---- Deferred work ----

static void wake_up_klogd_work_func(struct irq_work *irq_work)
{
	(void)irq_work;
	int pending = __atomic_exchange_n(this_cpu_ptr(&printk_pending), 0, __ATOMIC_SEQ_CST);

	if (pending & PRINTK_PENDING_OUTPUT) {
		if (console_trylock())
			console_unlock();
	}
	if (pending & PRINTK_PENDING_WAKEUP)
		__wake_up(&log_wait, TASK_INTERRUPTIBLE, 1, nullptr);
}

static DEFINE_PER_CPU(struct irq_work, wake_up_klogd_work) = IRQ_WORK_INIT_LAZY(wake_up_klogd_work_func);

extern "C" void __wake_up_klogd(int val)
{
	if (!printk_percpu_data_ready())
		return;
	preempt_disable();
	// Pairs with the barrier of a reader that queued itself on log_wait
	// before testing for new records.
	smp_mb();
	if (waitqueue_active(&log_wait) || (val & PRINTK_PENDING_OUTPUT)) {
		__atomic_fetch_or(this_cpu_ptr(&printk_pending), val, __ATOMIC_SEQ_CST);
		irq_work_queue(this_cpu_ptr(&wake_up_klogd_work));
	}
	preempt_enable();
}

extern "C" void wake_up_klogd(void)
{
	__wake_up_klogd(PRINTK_PENDING_WAKEUP);
}

extern "C" void defer_console_output(void)
{
	__wake_up_klogd(PRINTK_PENDING_WAKEUP | PRINTK_PENDING_OUTPUT);
}

extern "C" void printk_trigger_flush(void)
{
	defer_console_output();
}

// ---- Boot options ----

static int __init loglevel(char *str)
{
	int level;

	if (!str || kstrtoint(str, 0, &level))
		return -EINVAL;
	console_loglevel = level;
	return 0;
}
early_param("loglevel", loglevel);

static int __init debug_kernel(char *str)
{
	(void)str;
	console_loglevel = CONSOLE_LOGLEVEL_DEBUG;
	return 0;
}
early_param("debug", debug_kernel);

static int __init quiet_kernel(char *str)
{
	(void)str;
	console_loglevel = CONSOLE_LOGLEVEL_QUIET;
	return 0;
}
early_param("quiet", quiet_kernel);

static int __init ignore_loglevel_setup(char *str)
{
	(void)str;
	ignore_loglevel = true;
	printk(KERN_INFO "debug: ignoring loglevel setting.\n");
	return 0;
}
early_param("ignore_loglevel", ignore_loglevel_setup);

static int __init boot_delay_setup(char *str)
{
	unsigned long lpj = preset_lpj ? preset_lpj : 1000000;

	loops_per_msec = (unsigned long long)lpj / 1000 * HZ;
	if (!str || kstrtoint(str, 0, &boot_delay))
		return -EINVAL;
	if (boot_delay > 10 * 1000)
		boot_delay = 0;
	printk(KERN_DEBUG "boot_delay: %u, preset_lpj: %ld, lpj: %lu, HZ: %d, loops_per_msec: %llu\n", boot_delay,
	       preset_lpj, lpj, HZ, loops_per_msec);
	return 0;
}
early_param("boot_delay", boot_delay_setup);
