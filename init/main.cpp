// The generic start routine and the early boot-option pass.
//
// TEMPORARY: start_kernel runs only the steps that need no memory
// allocator, then the in-kernel test suites named by "ktest=", then stops
// the machine. The full start order replaces it once the core services
// (allocators, scheduler, interrupts, init thread) exist.
#include <arch/io.h>
#include <arch/processor.h>
#include <arch/qspinlock.h>
#include <orvek/irqflags.h>
#include <arch/setup.h>
#include <orvek/buildid.h>
#include <orvek/extable.h>
#include <orvek/init.h>
#include <arch/tsc.h>
#include <orvek/hrtimer.h>
#include <orvek/timekeeping.h>
#include <orvek/timer.h>
#include <orvek/interrupt.h>
#include <orvek/ktest.h>
#include <orvek/moduleparam.h>
#include <orvek/printk.h>
#include <orvek/smp.h>
#include <orvek/string.h>
#include <orvek/utsname.h>

// Scratch copy of the command line that the early pass cuts into words.
static __initdata char tmp_cmdline[COMMAND_LINE_SIZE];
static bool early_params_done;

// Every early option whose name matches is applied, not only the first;
// "console" also reaches the "earlycon" handlers.
static int __init do_early_param(char *param, char *val, const char *unused, void *arg)
{
	(void)unused;
	(void)arg;
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		if ((p->early && parameq(param, p->str)) || (strcmp(param, "console") == 0 && strcmp(p->str, "earlycon") == 0)) {
			if (p->setup_func(val) != 0)
				printk(KERN_WARNING "Malformed early option '%s'\n", param);
		}
	}
	return 0;
}

extern "C" void __init parse_early_options(char *cmdline)
{
	parse_args("early options", cmdline, nullptr, 0, 0, 0, nullptr, do_early_param);
}

extern "C" void __init parse_early_param(void)
{
	if (early_params_done)
		return;
	strscpy(tmp_cmdline, boot_command_line, COMMAND_LINE_SIZE);
	parse_early_options(tmp_cmdline);
	early_params_done = true;
}

// isa-debug-exit (QEMU): a write of v makes the machine exit with status
// (v << 1) | 1. Success must differ from 0, which a triple fault gives.
#define DEBUG_EXIT_PORT 0xf4
#define DEBUG_EXIT_SUCCESS 0x10
#define DEBUG_EXIT_FAILURE 0x11

static __noreturn void stop_machine_with(int code)
{
	outl(code, DEBUG_EXIT_PORT);
	for (;;) {
		local_irq_disable();
		native_halt();
	}
}

static const char *ktest_list;

static int __init ktest_setup(char *str)
{
	ktest_list = str;
	return 0;
}
early_param("ktest", ktest_setup);

extern "C" __noreturn void __init start_kernel(void)
{
	char *command_line;

	init_vmorvek_build_id();
	local_irq_disable();
	boot_cpu_init();
	printk(KERN_NOTICE "%s", orvek_banner);
	setup_arch(&command_line);
	parse_early_param();
	// Temporary here: setup_arch calls it once the architecture set-up
	// reaches its place in the start order.
	tsc_early_init();
	native_pv_lock_init();
	setup_nr_cpu_ids();
	call_function_init();
	init_timers();
	hrtimers_init();
	softirq_init();
	timekeeping_init();
	sort_main_extable();

	int failures = 0;
	if (ktest_list)
		failures = ktest_run_suites(ktest_list);
	else
		printk(KERN_INFO "Orvek: early boot complete; nothing further is started yet\n");
	stop_machine_with(failures ? DEBUG_EXIT_FAILURE : DEBUG_EXIT_SUCCESS);
}
