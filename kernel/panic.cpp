// Panic, warnings and taint.
//
// Until other processors, the reboot machinery, the crash kernel and the
// panic notifiers exist, a panic prints its reason and the stack and halts
// the processor for good.
#include <arch/processor.h>
#include <orvek/atomic.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/kstrtox.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/sprintf.h>
#include <orvek/stackdump.h>
#include <orvek/string.h>

extern "C" {
int panic_on_warn;
int panic_on_oops;
unsigned int warn_limit;
int oops_in_progress;
}

// Bits 1 to 18: the taints this system defines.
#define TAINT_DEFINED_MASK (((1UL << TAINT_FLAGS_COUNT) - 1) & ~1UL)

static atomic_t warn_count = ATOMIC_INIT(0);
static atomic_t panic_cpu = ATOMIC_INIT(-1);
static unsigned long tainted_mask;
unsigned long panic_on_taint;
bool panic_on_taint_nousertaint;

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
	// Modules do not exist yet: the list is always empty.
	printk(KERN_DEFAULT "Modules linked in:\n");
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

extern "C" void panic(const char *fmt, ...)
{
	static char buf[1024];

	if (panic_on_warn)
		panic_on_warn = 0;
	local_irq_disable();
	int this_cpu = (int)raw_smp_processor_id(), old = -1;
	if (!atomic_try_cmpxchg(&panic_cpu, &old, this_cpu) && old != this_cpu)
		for (;;)
			cpu_relax(); // another processor owns the panic
	console_verbose();
	bust_spinlocks(1);

	va_list args;
	va_start(args, fmt);
	size_t len = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = 0;
	printk(KERN_EMERG "Kernel panic - not syncing: %s\n", buf);
	if (!test_taint(TAINT_DIE) && oops_in_progress <= 1)
		dump_stack();
	printk(KERN_EMERG "---[ end Kernel panic - not syncing: %s ]---\n", buf);
	for (;;)
		native_halt();
}

// Called by stack-protected functions whose canary was overwritten.
extern "C" __noreturn __cold void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %pB\n", __builtin_return_address(0));
}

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
