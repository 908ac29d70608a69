// The identification line above every stack and register dump, the
// serialised stack dump, and the switches oops handling flips.
#include <orvek/atomic.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/sprintf.h>
#include <orvek/stackdump.h>
#include <orvek/string.h>
#include <orvek/utsname.h>

extern "C" {
char dump_stack_arch_desc_str[128];
int debug_locks = 1;
int debug_locks_silent;
}

extern "C" void __init dump_stack_set_arch_desc(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vsnprintf(dump_stack_arch_desc_str, sizeof(dump_stack_arch_desc_str), fmt, args);
	va_end(args);
}

extern "C" void dump_stack_print_info(const char *log_lvl)
{
	const char *version = init_uts_ns.name.version;
	int version_len = (int)strcspn(version, " ");
	// No crash kernel can be loaded yet, and no build identifier is shown.
	printk("%sCPU: %d PID: %d Comm: %.20s %s%s %s %.*s%s\n", log_lvl, raw_smp_processor_id(),
	       task_pid_nr(current), current->comm, "", print_tainted(), init_uts_ns.name.release, version_len,
	       version, "");
	if (dump_stack_arch_desc_str[0])
		printk("%sHardware name: %s\n", log_lvl, dump_stack_arch_desc_str);
}

extern "C" void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
}

extern "C" void dump_stack_lvl(const char *log_lvl)
{
	// Only the boot processor runs so far: disabling interrupts is all
	// the serialisation a dump needs.
	unsigned long flags;
	local_irq_save(flags);
	dump_stack_print_info(log_lvl);
	show_stack(nullptr, nullptr, log_lvl);
	local_irq_restore(flags);
}

extern "C" void dump_stack(void)
{
	dump_stack_lvl(KERN_DEFAULT);
}

extern "C" int debug_locks_off(void)
{
	if (debug_locks && __atomic_exchange_n(&debug_locks, 0, __ATOMIC_SEQ_CST)) {
		if (!debug_locks_silent) {
			console_verbose();
			return 1;
		}
	}
	return 0;
}

extern "C" void bust_spinlocks(int yes)
{
	if (yes) {
		++oops_in_progress;
	} else {
		// No console can be unblanked and no log reader woken yet.
		--oops_in_progress;
	}
}
