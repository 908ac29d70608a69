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
#include <orvek/interrupt.h>
#include <orvek/irq.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/moduleparam.h>
#include <orvek/percpu.h>
#include <orvek/percpu_counter.h>
#include <orvek/printk.h>
#include <orvek/radix-tree.h>
#include <orvek/smp.h>
#include <orvek/rcutree.h>
#include <orvek/srcu.h>
#include <orvek/string.h>
#include <orvek/utsname.h>
#include <orvek/vmstat.h>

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
	native_pv_lock_init();
	setup_nr_cpu_ids();
	setup_per_cpu_areas();
	call_function_init();
	softirq_init();
	sort_main_extable();
	mm_core_init();
	// Temporary: mmap_init of the address-space service replaces this.
	percpu_counter_init(&vm_committed_as, 0, GFP_KERNEL);
	radix_tree_init();
	// Temporary: initcalls (postcore and device level) once they run.
	init_per_zone_wmark_min();
	mm_compute_batch_init();
	// Temporary: the init thread's steps once it exists.
	init_mm_internals();
	page_alloc_init_late();
	page_alloc_bench();
	rcu_init();
	srcu_init();
	early_irq_init();

	int failures = 0;
	if (ktest_list)
		failures = ktest_run_suites(ktest_list);
	else
		printk(KERN_INFO "Orvek: early boot complete; nothing further is started yet\n");
	stop_machine_with(failures ? DEBUG_EXIT_FAILURE : DEBUG_EXIT_SUCCESS);
}
