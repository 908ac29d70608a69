// The generic start routine: the fixed start order, the boot command line
// and its passes, the bootconfig block, and the init thread with the
// initcall levels.
//
// Everything here runs on the boot processor alone, before any other
// thread exists; no locks are taken.
#include <arch/fpu.h>
#include <arch/io.h>
#include <arch/mm_init.h>
#include <arch/processor.h>
#include <arch/qspinlock.h>
#include <arch/setup.h>
#include <arch/smp.h>
#include <arch/time.h>
#include <arch/tsc.h>
#include <arch/traps.h>
#include <orvek/posix-timers.h>
#include <orvek/acpi.h>
#include <orvek/async.h>
#include <orvek/binfmts.h>
#include <orvek/vmalloc.h>
#include <orvek/bootconfig.h>
#include <orvek/bug.h>
#include <orvek/buildid.h>
#include <orvek/cgroup.h>
#include <orvek/console.h>
#include <orvek/cpu.h>
#include <orvek/cpuset.h>
#include <orvek/cred.h>
#include <orvek/delayacct.h>
#include <orvek/device.h>
#include <orvek/efi.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/extable.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/ftrace.h>
#include <orvek/hrtimer.h>
#include <orvek/init.h>
#include <orvek/init_syscalls.h>
#include <orvek/cache.h>
#include <orvek/config.h>
#include <orvek/initrd.h>
#include <orvek/integrity.h>
#include <orvek/interrupt.h>
#include <orvek/irq.h>
#include <orvek/irqflags.h>
#include <orvek/jump_label.h>
#include <orvek/kallsyms.h>
#include <orvek/key.h>
#include <orvek/kgdb.h>
#include <orvek/kprobes.h>
#include <orvek/ktest.h>
#include <orvek/ktime.h>
#include <orvek/list.h>
#include <orvek/maple_tree.h>
#include <orvek/memblock.h>
#include <orvek/mempolicy.h>
#include <orvek/mm.h>
#include <orvek/mmzone.h>
#include <orvek/vmstat.h>
#include <orvek/module.h>
#include <orvek/moduleparam.h>
#include <orvek/net_namespace.h>
#include <orvek/nmi.h>
#include <orvek/padata.h>
#include <orvek/pagemap.h>
#include <orvek/panic.h>
#include <orvek/percpu.h>
#include <orvek/percpu_counter.h>
#include <orvek/mman.h>
#include <orvek/perf_event.h>
#include <orvek/pid.h>
#include <orvek/cpuhotplug.h>
#include <orvek/cpumask.h>
#include <orvek/sched/signal.h>
#include <orvek/pid_namespace.h>
#include <orvek/kthread.h>
#include <orvek/completion.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/proc_fs.h>
#include <orvek/proc_ns.h>
#include <orvek/profile.h>
#include <orvek/radix-tree.h>
#include <orvek/random.h>
#include <orvek/rcupdate.h>
#include <orvek/rmap.h>
#include <orvek/sched.h>
#include <orvek/sched/init.h>
#include <orvek/sched/task.h>
#include <orvek/security.h>
#include <orvek/seq_file.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/sprintf.h>
#include <orvek/srcu.h>
#include <orvek/stackdepot.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>
#include <orvek/taskstats.h>
#include <orvek/tick.h>
#include <orvek/timekeeping.h>
#include <orvek/timer.h>
#include <orvek/utsname.h>
#include <orvek/workqueue.h>

#include "boot_options.h"

extern "C" {
enum system_states system_state = SYSTEM_BOOTING;
bool early_boot_irqs_disabled;
char *saved_command_line;
unsigned int saved_command_line_len;
}

// The early pass's scratch copy of the command line, cut into words.
static __initdata char tmp_cmdline[COMMAND_LINE_SIZE];
static bool early_params_done;

// TEMPORARY: the boot allocator and the slab allocator are placeholders
// that hand out nothing until they merge; the start routine's own few
// allocations then come from this boot-only pool instead. Removed once
// memblock_alloc and kmalloc return memory. Not boot-only: the command-line
// copies and blacklist entries made from it are permanent.
static char start_pool[3 * COMMAND_LINE_SIZE + 4096] __aligned(64);
static size_t start_pool_used;

void *start_alloc(size_t size, bool slab)
{
	void *p = slab ? kzalloc(size, GFP_KERNEL) : memblock_alloc(size, SMP_CACHE_BYTES);
	if (p)
		return p;
	size_t at = (start_pool_used + SMP_CACHE_BYTES - 1) & ~(size_t)(SMP_CACHE_BYTES - 1);
	if (at + size > sizeof(start_pool))
		return nullptr;
	start_pool_used = at + size;
	memset(start_pool + at, 0, size);
	return start_pool + at;
}

void start_free(void *p, size_t size, bool slab)
{
	if ((char *)p >= start_pool && (char *)p < start_pool + sizeof(start_pool))
		return;
	if (slab)
		kfree(p);
	else
		memblock_free(p, size);
}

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

// The stack canary: random bits mixed with the time-stamp counter, lowest
// byte zero so that string overruns stop at it.
static __always_inline void boot_init_stack_canary(void)
{
	u64 canary;
	get_random_bytes(&canary, sizeof(canary));
	u64 tsc = rdtsc();
	canary += tsc + (tsc << 32UL);
	canary &= ~0xffUL;
	this_cpu_write(fixed_percpu_data.stack_canary, canary);
}

// Initcalls.

bool initcall_debug;
core_param(initcall_debug, initcall_debug, bool, 0644);

static ktime_t initcall_calltime;

struct blacklist_entry {
	struct list_head next;
	char *buf;
};
static LIST_HEAD(blacklisted_initcalls);

static int __init initcall_blacklist(char *str)
{
	char *str_entry;
	do {
		str_entry = strsep(&str, ",");
		if (str_entry) {
			printk(KERN_DEBUG "blacklisting initcall %s\n", str_entry);
			struct blacklist_entry *entry = (struct blacklist_entry *)start_alloc(sizeof(struct blacklist_entry), false);
			if (!entry)
				panic("%s: Failed to allocate %zu bytes\n", __func__, sizeof(struct blacklist_entry));
			entry->buf = (char *)start_alloc(strlen(str_entry) + 1, false);
			if (!entry->buf)
				panic("%s: Failed to allocate %zu bytes\n", __func__, strlen(str_entry) + 1);
			strcpy(entry->buf, str_entry);
			list_add(&entry->next, &blacklisted_initcalls);
		}
	} while (str_entry);
	return 1;
}
__setup("initcall_blacklist=", initcall_blacklist);

extern "C" bool initcall_blacklisted(initcall_t fn)
{
	if (list_empty(&blacklisted_initcalls))
		return false;
	char fn_name[KSYM_SYMBOL_LEN];
	sprint_symbol_no_offset(fn_name, (unsigned long)fn);
	// A module suffix behind a blank never takes part in the match.
	strreplace(fn_name, ' ', '\0');
	struct blacklist_entry *entry;
	list_for_each_entry(entry, &blacklisted_initcalls, next) {
		if (strcmp(fn_name, entry->buf) == 0) {
			printk(KERN_DEBUG "initcall %s blacklisted\n", fn_name);
			return true;
		}
	}
	return false;
}

// The initcall trace points. TEMPORARY: until the trace-event machinery
// exists each point has one probe slot, enough for the initcall debug
// probes; the trace events replace them.
typedef void (*initcall_start_probe_t)(void *data, initcall_t fn);
typedef void (*initcall_finish_probe_t)(void *data, initcall_t fn, int ret);
static initcall_start_probe_t initcall_start_probe;
static initcall_finish_probe_t initcall_finish_probe;
static void *initcall_start_data, *initcall_finish_data;

static int register_trace_initcall_start(initcall_start_probe_t probe, void *data)
{
	if (initcall_start_probe)
		return -EEXIST;
	initcall_start_probe = probe;
	initcall_start_data = data;
	return 0;
}

static int register_trace_initcall_finish(initcall_finish_probe_t probe, void *data)
{
	if (initcall_finish_probe)
		return -EEXIST;
	initcall_finish_probe = probe;
	initcall_finish_data = data;
	return 0;
}

static void trace_initcall_start(initcall_t fn)
{
	if (initcall_start_probe)
		initcall_start_probe(initcall_start_data, fn);
}

static void trace_initcall_finish(initcall_t fn, int ret)
{
	if (initcall_finish_probe)
		initcall_finish_probe(initcall_finish_data, fn, ret);
}

static void trace_initcall_level(const char *level)
{
	(void)level;
}

static void trace_initcall_start_cb(void *data, initcall_t fn)
{
	ktime_t *calltime = (ktime_t *)data;
	printk(KERN_DEBUG "calling  %pS @ %i\n", (void *)fn, task_pid_nr(current));
	*calltime = ktime_get();
}

static void trace_initcall_finish_cb(void *data, initcall_t fn, int ret)
{
	ktime_t *calltime = (ktime_t *)data;
	ktime_t rettime = ktime_get();
	printk(KERN_DEBUG "initcall %pS returned %d after %lld usecs\n", (void *)fn, ret,
	       (long long)(rettime - *calltime) / 1000);
}

static void __init initcall_debug_enable(void)
{
	int ret = register_trace_initcall_start(trace_initcall_start_cb, &initcall_calltime);
	ret |= register_trace_initcall_finish(trace_initcall_finish_cb, &initcall_calltime);
	WARN(ret, "Failed to register initcall tracepoints\n");
}

extern "C" int do_one_initcall(initcall_t fn)
{
	int count = preempt_count() & 0x7fffffff;
	char msgbuf[64];

	if (initcall_blacklisted(fn))
		return -EPERM;

	trace_initcall_start(fn);
	int ret = fn();
	trace_initcall_finish(fn, ret);

	msgbuf[0] = 0;
	if ((preempt_count() & 0x7fffffff) != count) {
		strscpy(msgbuf, "preemption imbalance ", sizeof(msgbuf));
		preempt_count_sub((preempt_count() & 0x7fffffff) - count);
	}
	if (irqs_disabled()) {
		strlcat(msgbuf, "disabled interrupts ", sizeof(msgbuf));
		local_irq_enable();
	}
	WARN(msgbuf[0], "initcall %pS returned with %s\n", (void *)fn, msgbuf);
	add_device_randomness(nullptr, 0);
	return ret;
}

static initcall_entry_t *initcall_levels[] __initdata = {
	__initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start, __initcall4_start,
	__initcall5_start, __initcall6_start, __initcall7_start, __initcall_end,
};

static const char *initcall_level_names[] __initdata = {
	"pure", "core", "postcore", "arch", "subsys", "fs", "device", "late",
};

static int __init ignore_unknown_bootoption(char *param, char *val, const char *doing, void *arg)
{
	(void)param;
	(void)val;
	(void)doing;
	(void)arg;
	return 0;
}

static void __init do_initcall_level(int level, char *command_line)
{
	// The parser cuts the copy into words, so it is restored every time.
	strcpy(command_line, saved_command_line);
	parse_args(initcall_level_names[level], command_line, __start___param, __stop___param - __start___param,
		   level, level, nullptr, ignore_unknown_bootoption);
	trace_initcall_level(initcall_level_names[level]);
	for (initcall_entry_t *fn = initcall_levels[level]; fn < initcall_levels[level + 1]; fn++)
		do_one_initcall(initcall_from_entry(fn));
}

static void __init do_initcalls(void)
{
	size_t len = saved_command_line_len + 1;
	char *command_line = (char *)start_alloc(len, true);
	if (!command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, len);
	for (int level = 0; level < (int)ARRAY_SIZE(initcall_levels) - 1; level++)
		do_initcall_level(level, command_line);
	start_free(command_line, len, true);
}

static void __init do_pre_smp_initcalls(void)
{
	trace_initcall_level("early");
	for (initcall_entry_t *fn = __initcall_start; fn < __initcall0_start; fn++)
		do_one_initcall(initcall_from_entry(fn));
}

// The in-kernel test suites named by "ktest=" run from the init thread once
// the initcall levels are done; the machine then stops with their status.
static const char *ktest_list;

static int __init ktest_setup(char *str)
{
	ktest_list = str;
	return 0;
}
early_param("ktest", ktest_setup);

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

bool rodata_enabled = true;

static int __init set_debug_rodata(char *str)
{
	if (str && strcmp(str, "on") == 0)
		rodata_enabled = true;
	else if (str && strcmp(str, "off") == 0)
		rodata_enabled = false;
	else
		printk(KERN_WARNING "Invalid option string for rodata: '%s'\n", str ?: "");
	return 0;
}
early_param("rodata", set_debug_rodata);

static void __init kernel_init_freeable(void)
{
	gfp_allowed_mask = 0x7ffffff;
	smp_prepare_cpus(NR_CPUS);
	workqueue_init();
	init_mm_internals();
	rcu_init_tasks_generic();
	do_pre_smp_initcalls();
	lockup_detector_init();
	smp_init();
	sched_init_smp();
	padata_init();
	page_alloc_init_late();
	page_alloc_bench();
	cpuset_init_smp();
	driver_init();
	init_irq_proc();
	do_initcalls();
	wait_for_initramfs();
	console_on_rootfs();
	int err = init_eaccess(ramdisk_execute_command);
	if (err) {
		ramdisk_execute_command = nullptr;
		prepare_namespace();
	}
	integrity_load_keys();
}

extern "C" void console_on_rootfs(void)
{
	struct file *file = filp_open("/dev/console", O_RDWR, 0);
	if (IS_ERR(file)) {
		printk(KERN_ERR "Warning: unable to open an initial console.\n");
		return;
	}
	init_dup(file);
	init_dup(file);
	init_dup(file);
	fput(file);
}

static int run_init_process(const char *init_filename)
{
	argv_init[0] = init_filename;
	printk(KERN_INFO "Run %s as init process\n", init_filename);
	printk(KERN_DEBUG "  with arguments:\n");
	for (const char *const *p = argv_init; *p; p++)
		printk(KERN_DEBUG "    %s\n", *p);
	printk(KERN_DEBUG "  with environment:\n");
	for (const char *const *p = envp_init; *p; p++)
		printk(KERN_DEBUG "    %s\n", *p);
	return kernel_execve(init_filename, argv_init, envp_init);
}

static int try_to_run_init_process(const char *init_filename)
{
	int ret = run_init_process(init_filename);
	if (ret && ret != -ENOENT)
		printk(KERN_ERR "Starting init: %s exists but couldn't execute it (error %d)\n", init_filename, ret);
	return ret;
}

static int run_first_program(void)
{
	if (ramdisk_execute_command) {
		int ret = run_init_process(ramdisk_execute_command);
		if (!ret)
			return 0;
		printk(KERN_ERR "Failed to execute %s (error %d)\n", ramdisk_execute_command, ret);
	}
	if (execute_command) {
		int ret = run_init_process(execute_command);
		if (!ret)
			return 0;
		panic("Requested init %s failed (error %d).", execute_command, ret);
	}
	int ret = run_init_process("/sbin/init");
	if (!ret)
		return 0;
	printk(KERN_ERR "Default init %s failed (error %d)\n", "/sbin/init", ret);
	if (!try_to_run_init_process("/sbin/init") || !try_to_run_init_process("/etc/init") ||
	    !try_to_run_init_process("/bin/init") || !try_to_run_init_process("/bin/sh"))
		return 0;
	panic("No working init found.  Try passing init= option to kernel. "
	      "See Orvek Documentation/admin-guide/init.rst for guidance.");
}

// Completed once kthreadd_task is set.
static DECLARE_COMPLETION(kthreadd_done);

extern "C" int kernel_init(void *unused)
{
	(void)unused;
	// kthreadd_task must be set before this thread creates a kernel thread.
	wait_for_completion(&kthreadd_done);
	kernel_init_freeable();
	async_synchronize_full();

	// TEMPORARY: until programs can run, the init thread runs the test
	// suites named on the command line here and stops the machine with
	// their status.
	if (ktest_list)
		stop_machine_with(ktest_run_suites(ktest_list) ? DEBUG_EXIT_FAILURE : DEBUG_EXIT_SUCCESS);

	system_state = SYSTEM_FREEING_INITMEM;
	kprobe_free_init_mem();
	ftrace_free_init_mem();
	kgdb_free_init_mem();
	xbc_exit();
	free_initmem();
	if (rodata_enabled) {
		flush_module_init_free_work();
		mark_rodata_ro();
	} else {
		printk(KERN_INFO "Kernel memory protection disabled.\n");
	}
	pti_finalize();
	system_state = SYSTEM_RUNNING;
	numa_default_policy();
	rcu_end_inkernel_boot();
	do_sysctl_args();

	return run_first_program();
}

extern "C" void __init rest_init(void)
{
	rcu_scheduler_starting();

	// The init thread gets PID 1, bound to this processor until the
	// scheduler's SMP set-up widens it.
	pid_t pid = user_mode_thread(kernel_init, nullptr, CLONE_FS);
	rcu_read_lock();
	struct task_struct *tsk = find_task_by_pid_ns(pid, &init_pid_ns);
	tsk->flags |= PF_NO_SETAFFINITY;
	set_cpus_allowed_ptr(tsk, cpumask_of(smp_processor_id()));
	rcu_read_unlock();

	numa_default_policy();
	pid = kernel_thread(kthreadd, nullptr, nullptr, CLONE_FS | CLONE_FILES);
	rcu_read_lock();
	kthreadd_task = find_task_by_pid_ns(pid, &init_pid_ns);
	rcu_read_unlock();

	system_state = SYSTEM_SCHEDULING;
	complete(&kthreadd_done);

	// The boot task is the idle task now: let the new threads run, then
	// idle for good.
	schedule_preempt_disabled();
	cpu_startup_entry(CPUHP_ONLINE);
}

static void __init arch_call_rest_init(void)
{
	rest_init();
}

static void __init mm_init_steps(void)
{
	init_mem_debugging_and_hardening();
	printk(KERN_INFO "mem auto-init: stack:%s, heap alloc:%s, heap free:%s\n", "off",
	       want_init_on_alloc(GFP_KERNEL) ? "on" : "off", want_init_on_free() ? "on" : "off");
	if (want_init_on_free())
		printk(KERN_INFO "mem auto-init: clearing system memory may take some time...\n");
	stack_depot_early_init();
	mem_init();
	mem_init_print_info();
	kmem_cache_init();
	pgtable_cache_init();
	vmalloc_init();
	init_espfix_bsp();
	pti_init();
	mm_cache_init();
}

// The overwritten-RAM-disk check: a RAM disk below the lowest page the
// allocator manages has been handed out as free memory.
static void __init check_initrd_overwritten(void)
{
	if (initrd_start && !initrd_below_start_ok && (initrd_start - page_offset_base) >> PAGE_SHIFT < min_low_pfn) {
		printk(KERN_CRIT "initrd overwritten (0x%08lx < 0x%08lx) - disabling it.\n",
		       (initrd_start - page_offset_base) >> PAGE_SHIFT, min_low_pfn);
		initrd_start = 0;
	}
}

// The stack canary changes in the middle of this function, which never
// returns, so it carries no canary check of its own.
extern "C" __noreturn __no_stack_protector void __init start_kernel(void)
{
	char *command_line;
	char *after_dashes;

	set_task_stack_end_magic(&init_task);
	smp_setup_processor_id();
	init_vmorvek_build_id();
	cgroup_init_early();

	local_irq_disable();
	early_boot_irqs_disabled = true;

	boot_cpu_init();
	printk(KERN_NOTICE "%s", orvek_banner);
	early_security_init();
	setup_arch(&command_line);
	setup_boot_config();
	setup_command_line(command_line);
	setup_nr_cpu_ids();
	setup_per_cpu_areas();
	smp_prepare_boot_cpu();
	boot_cpu_hotplug_init();

	build_all_zonelists(nullptr);
	page_alloc_init();

	printk(KERN_NOTICE "Kernel command line: %s\n", saved_command_line);
	jump_label_init();
	parse_early_param();
	after_dashes = parse_args("Booting kernel", static_command_line, __start___param,
				  __stop___param - __start___param, -1, -1, nullptr, &unknown_bootoption);
	print_unknown_bootoptions();
	if (!IS_ERR_OR_NULL(after_dashes))
		parse_args("Setting init args", after_dashes, nullptr, 0, -1, -1, nullptr, set_init_arg);
	if (extra_init_args)
		parse_args("Setting extra init args", extra_init_args, nullptr, 0, -1, -1, nullptr, set_init_arg);

	random_init_early(command_line);
	setup_log_buf(0);
	vfs_caches_init_early();
	sort_main_extable();
	trap_init();
	// Temporary: the processor identification of the x86 support work calls
	// this from early_cpu_init once it exists.
	fpu__init_system();
	mm_init_steps();
	mmap_init();

	poking_init();
	ftrace_init();
	early_trace_init();
	sched_init();
	// Before the first tick looks at the boot task's CPU-time timers.
	posix_cputimers_init_work();

	if (WARN(!irqs_disabled(), "Interrupts were enabled *very* early, fixing it\n"))
		local_irq_disable();
	radix_tree_init();
	maple_tree_init();
	housekeeping_init();
	workqueue_init_early();
	rcu_init();
	trace_init();

	if (initcall_debug)
		initcall_debug_enable();

	early_irq_init();
	init_IRQ();
	tick_init();
	init_timers();
	srcu_init();
	hrtimers_init();
	softirq_init();
	timekeeping_init();
	time_init();

	random_init();
	boot_init_stack_canary();

	perf_event_init();
	profile_init();
	call_function_init();
	WARN(!irqs_disabled(), "Interrupts were enabled early\n");
	early_boot_irqs_disabled = false;
	local_irq_enable();

	kmem_cache_init_late();
	console_init();
	if (panic_later)
		panic("Too many boot %s vars at `%s'", panic_later, panic_param);

	check_initrd_overwritten();
	setup_per_cpu_pageset();
	numa_policy_init();
	acpi_early_init();
	if (late_time_init)
		late_time_init();
	sched_clock_init();
	// TEMPORARY: the tick does not run until the time services land, and
	// the measuring calibrations wait for it; until then only "lpj=" gives
	// the delay loop its value.
	if (preset_lpj)
		calibrate_delay();

	arch_cpu_finalize_init();

	pid_idr_init();
	anon_vma_init();
	if (efi_runtime_in_use())
		efi_enter_virtual_mode();
	thread_stack_cache_init();
	cred_init();
	fork_init();
	proc_caches_init();
	uts_ns_init();
	key_init();
	security_init();
	dbg_late_init();
	net_ns_init();
	vfs_caches_init();
	pagecache_init();
	signals_init();
	seq_file_init();
	proc_root_init();
	nsfs_init();
	cpuset_init();
	cgroup_init();
	taskstats_init_early();
	delayacct_init();

	acpi_subsystem_init();
	arch_post_acpi_subsys_init();

	arch_call_rest_init();
	__sync_synchronize();
	for (;;)
		native_halt();
}
