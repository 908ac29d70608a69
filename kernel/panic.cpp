// Panic, the oops bracket, warnings and taint.
//
// panic_cpu is the single arbiter of a panic (compare-exchange, -1 to a
// CPU, never back). Every step of the panic path must work with other CPUs
// stopped while they hold locks: console output only tries its lock.
// tainted_mask bits are set atomically and never cleared here. The oops
// pause has its own spinlock.
#include <arch/io.h>
#include <arch/processor.h>
#include <orvek/atomic.h>
#include <orvek/console.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kexec.h>
#include <orvek/irqflags.h>
#include <orvek/kgdb.h>
#include <orvek/kmsg_dump.h>
#include <orvek/kobject.h>
#include <orvek/kstrtox.h>
#include <orvek/module.h>
#include <orvek/moduleparam.h>
#include <orvek/nmi.h>
#include <orvek/notifier.h>
#include <orvek/panic.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/reboot.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/spinlock.h>
#include <orvek/sprintf.h>
#include <orvek/stackdump.h>
#include <orvek/stop_machine.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>
#include <orvek/sysfs.h>

extern "C" {
int panic_on_warn;
int panic_on_oops;
unsigned int warn_limit;
int oops_in_progress;
int panic_timeout;
unsigned long panic_print;
int pause_on_oops;
bool crash_kexec_post_notifiers;
atomic_t panic_cpu = ATOMIC_INIT(PANIC_CPU_INVALID);
long (*panic_blink)(int state);
unsigned long panic_on_taint;
bool panic_on_taint_nousertaint;
int sysctl_oops_all_cpu_backtrace;
}

core_param(panic, panic_timeout, int, 0644);
core_param(panic_print, panic_print, ulong, 0644);
core_param(pause_on_oops, pause_on_oops, int, 0644);
core_param(panic_on_warn, panic_on_warn, int, 0644);
core_param(crash_kexec_post_notifiers, crash_kexec_post_notifiers, bool, 0644);

#define PANIC_PRINT_ALL_PRINTK_MSG 0x20

// Bits 1 to 18: the taints this system defines.
#define TAINT_DEFINED_MASK (((1UL << TAINT_FLAGS_COUNT) - 1) & ~1UL)

static atomic_t warn_count = ATOMIC_INIT(0);
static unsigned long tainted_mask;

struct taint_flag {
	char c_true;  // shown when the flag is set
	char c_false; // shown when it is clear
	bool module;  // also kept per module
};

// Indexed by taint bit; bit 0 is not a taint of this system.
static constexpr struct taint_flag taint_flags[TAINT_FLAGS_COUNT] = {
	{0, 0, false}, {'F', ' ', true}, {'S', ' ', false}, {'R', ' ', false}, {'M', ' ', false},
	{'B', ' ', false}, {'U', ' ', false}, {'D', ' ', false}, {'A', ' ', false}, {'W', ' ', false},
	{'C', ' ', true}, {'I', ' ', false}, {'O', ' ', true}, {'E', ' ', true}, {'L', ' ', false},
	{'K', ' ', true}, {'X', ' ', true}, {'T', ' ', true}, {'N', ' ', true},
};

extern "C" const char *print_tainted(void)
{
	static char buf[sizeof("Tainted: ") + TAINT_FLAGS_COUNT];
	unsigned long mask = READ_ONCE(tainted_mask);

	if (!mask)
		return "Not tainted";
	char *s = buf + scnprintf(buf, sizeof(buf), "Tainted: ");
	for (unsigned i = 1; i < TAINT_FLAGS_COUNT; i++)
		*s++ = (mask & (1UL << i)) ? taint_flags[i].c_true : taint_flags[i].c_false;
	*s = 0;
	return buf;
}

extern "C" int test_taint(unsigned flag)
{
	return !!(READ_ONCE(tainted_mask) & (1UL << flag));
}

extern "C" unsigned long get_taint(void)
{
	return READ_ONCE(tainted_mask);
}

extern "C" void add_taint(unsigned flag, int lockdep_ok)
{
	if (lockdep_ok == LOCKDEP_NOW_UNRELIABLE && debug_locks_off())
		printk(KERN_WARNING "Disabling lock debugging due to kernel taint\n");
	__atomic_fetch_or(&tainted_mask, 1UL << flag, __ATOMIC_SEQ_CST);
	if (READ_ONCE(tainted_mask) & panic_on_taint) {
		// Cleared first: the panic path must not come back here.
		panic_on_taint = 0;
		panic("panic_on_taint set ...");
	}
}

// ---- Panic ----

extern "C" void panic_smp_self_stop(void)
{
	for (;;)
		cpu_relax();
}

static long no_blink(int state)
{
	(void)state;
	return 0;
}

static void panic_wait_100ms(long *i, long *i_next, int *state)
{
	if (*i >= *i_next) {
		*state ^= 1;
		*i += panic_blink(*state);
		*i_next = *i + 200;
	}
	for (int ms = 0; ms < 100; ms++)
		udelay(1000);
}

extern "C" void panic(const char *fmt, ...)
{
	static char buf[1024];
	long i, i_next = 0, len;
	int state = 0;
	va_list args;
	bool post_notifiers = READ_ONCE(crash_kexec_post_notifiers);

	// A warning on the panic path must not recurse into a panic.
	if (panic_on_warn)
		panic_on_warn = 0;

	local_irq_disable();
	preempt_disable();

	int this_cpu = (int)raw_smp_processor_id();
	int old_cpu = PANIC_CPU_INVALID;
	if (!atomic_try_cmpxchg(&panic_cpu, &old_cpu, this_cpu) && old_cpu != this_cpu)
		panic_smp_self_stop();

	console_verbose();
	bust_spinlocks(1);
	va_start(args, fmt);
	len = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = '\0';
	printk(KERN_EMERG "Kernel panic - not syncing: %s\n", buf);

	// An oops that already printed a stack does not print it again.
	if (!test_taint(TAINT_DIE) && oops_in_progress <= 1)
		dump_stack();

	kgdb_panic(buf);
	if (!post_notifiers)
		__crash_kexec(nullptr);

	if (post_notifiers)
		crash_smp_send_stop();
	else
		smp_send_stop();

	atomic_notifier_call_chain(&panic_notifier_list, 0, buf);
	kmsg_dump(KMSG_DUMP_PANIC);
	if (post_notifiers)
		__crash_kexec(nullptr);

	console_unblank();
	debug_locks_off();
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	if (panic_print & PANIC_PRINT_ALL_PRINTK_MSG)
		console_flush_on_panic(CONSOLE_REPLAY_ALL);

	if (!panic_blink)
		panic_blink = no_blink;

	if (panic_timeout > 0) {
		printk(KERN_EMERG "Rebooting in %d seconds..\n", panic_timeout);
		for (i = 0; i < (long)panic_timeout * 1000; i += 100) {
			touch_nmi_watchdog();
			touch_softlockup_watchdog();
			panic_wait_100ms(&i, &i_next, &state);
		}
	}
	if (panic_timeout != 0) {
		// The reboot mode chosen for panics applies once the reboot
		// service exists.
		emergency_restart();
	}

	printk(KERN_EMERG "---[ end Kernel panic - not syncing: %s ]---\n", buf);
	suppress_printk = 1;
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	local_irq_enable();
	for (i = 0;; i += 100) {
		touch_softlockup_watchdog();
		panic_wait_100ms(&i, &i_next, &state);
	}
}

extern "C" void nmi_panic(struct pt_regs *regs, const char *msg)
{
	(void)regs;
	int this_cpu = (int)raw_smp_processor_id();
	int old_cpu = PANIC_CPU_INVALID;

	if (atomic_try_cmpxchg(&panic_cpu, &old_cpu, this_cpu))
		panic("%s", msg);
	else if (old_cpu != this_cpu)
		panic_smp_self_stop();
}

// ---- Oops ----

static DEFINE_SPINLOCK(pause_on_oops_lock);
static int pause_on_oops_flag; // guarded by pause_on_oops_lock
static int spin_counter;       // guarded by pause_on_oops_lock

static void spin_msec(int msecs)
{
	for (int i = 0; i < msecs; i++) {
		touch_nmi_watchdog();
		touch_softlockup_watchdog();
		udelay(1000);
	}
}

// The first CPU to oops prints; at its exit it holds the others back for
// pause_on_oops seconds so that its report can be read.
static void do_oops_enter_exit(void)
{
	unsigned long flags;

	if (!pause_on_oops)
		return;
	spin_lock_irqsave(&pause_on_oops_lock, flags);
	if (pause_on_oops_flag == 0) {
		pause_on_oops_flag = 1;
	} else if (!spin_counter) {
		spin_counter = pause_on_oops;
		do {
			spin_unlock(&pause_on_oops_lock);
			spin_msec(1000);
			spin_lock(&pause_on_oops_lock);
		} while (--spin_counter);
		pause_on_oops_flag = 0;
	} else {
		while (spin_counter) {
			spin_unlock(&pause_on_oops_lock);
			spin_msec(1);
			spin_lock(&pause_on_oops_lock);
		}
	}
	spin_unlock_irqrestore(&pause_on_oops_lock, flags);
}

extern "C" bool oops_may_print(void)
{
	return pause_on_oops_flag == 0;
}

// Tracing and the all-CPU back trace join here once they exist.
extern "C" void oops_enter(void)
{
	debug_locks_off();
	do_oops_enter_exit();
}

extern "C" void oops_exit(void)
{
	do_oops_enter_exit();
	printk(KERN_WARNING "---[ end trace %016llx ]---\n", 0ULL);
	kmsg_dump(KMSG_DUMP_OOPS);
}

// ---- Warnings ----

extern "C" void check_panic_on_warn(const char *origin)
{
	if (panic_on_warn)
		panic("%s: panic_on_warn set ...\n", origin);
	unsigned int limit = READ_ONCE(warn_limit);
	if (atomic_inc_return(&warn_count) >= (int)limit && limit)
		panic("%s: system warned too often (kernel.warn_limit is %d)", origin, limit);
}

extern "C" void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
		       const char *msg)
{
	if (file)
		printk(KERN_WARNING "WARNING: CPU: %d PID: %d at %s:%d %pS\n", raw_smp_processor_id(),
		       task_pid_nr(current), file, line, caller);
	else
		printk(KERN_WARNING "WARNING: CPU: %d PID: %d at %pS\n", raw_smp_processor_id(), task_pid_nr(current),
		       caller);
	if (msg)
		printk(KERN_WARNING "%s", msg);
	print_modules();
	if (regs) {
		show_regs(regs);
		check_panic_on_warn("kernel");
	} else {
		check_panic_on_warn("kernel");
		dump_stack();
	}
	printk(KERN_WARNING "---[ end trace %016llx ]---\n", 0ULL);
	add_taint(taint, LOCKDEP_STILL_OK);
}

extern "C" void __warn_printk(const char *fmt, ...)
{
	printk(KERN_WARNING "------------[ cut here ]------------\n");
	va_list args;
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

// Called by stack-protected functions whose canary was overwritten.
extern "C" __noreturn __cold void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %pB\n", __builtin_return_address(0));
}

static struct ctl_table kern_panic_table[] = {
	{
		.procname = "oops_all_cpu_backtrace",
		.data = &sysctl_oops_all_cpu_backtrace,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = SYSCTL_ZERO,
		.extra2 = SYSCTL_ONE,
	},
	{
		.procname = "warn_limit",
		.data = &warn_limit,
		.maxlen = sizeof(warn_limit),
		.mode = 0644,
		.proc_handler = proc_douintvec,
	},
	{},
};

static int __init kernel_panic_sysctls_init(void)
{
	register_sysctl("kernel", kern_panic_table);
	return 0;
}
late_initcall(kernel_panic_sysctls_init);

static ssize_t warn_count_show(struct kobject *kobj, struct kobj_attribute *attr, char *page)
{
	(void)kobj;
	(void)attr;
	return scnprintf(page, 4096, "%d\n", atomic_read(&warn_count));
}

static struct kobj_attribute warn_count_attr = {{"warn_count", 0444}, warn_count_show, nullptr};
static struct attribute *kernel_panic_attrs[] = {&warn_count_attr.attr, nullptr};
static const struct attribute_group kernel_panic_attr_group = {.attrs = kernel_panic_attrs};

// /sys/kernel/warn_count.
static int __init kernel_panic_sysfs_init(void)
{
	sysfs_create_group(kernel_kobj, &kernel_panic_attr_group);
	return 0;
}
late_initcall(kernel_panic_sysfs_init);

static int __init oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}
early_param("oops", oops_setup);

static int __init panic_on_taint_setup(char *s)
{
	if (!s)
		return -EINVAL;
	char *taint_str = strsep(&s, ",");
	unsigned long mask;
	if (kstrtoul(taint_str, 16, &mask))
		return -EINVAL;
	mask &= TAINT_DEFINED_MASK;
	if (!mask)
		return -EINVAL;
	panic_on_taint = mask;
	if (s && !strcmp(s, "nousertaint"))
		panic_on_taint_nousertaint = true;
	printk(KERN_INFO "panic_on_taint: bitmask=0x%lx nousertaint_mode=%sabled\n", panic_on_taint,
	       panic_on_taint_nousertaint ? "en" : "dis");
	return 0;
}
early_param("panic_on_taint", panic_on_taint_setup);
