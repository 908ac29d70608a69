// Starting and stopping secondary processors: sizing the possible map,
// the INIT/STARTUP sequence through the real-mode trampoline, the
// bring-up handshake, the code an AP runs until it idles, and taking a
// processor offline down to its parking loop.
//
// Context: native_cpu_up and native_cpu_die run in the hotplug control
// thread with the hotplug lock held for writing and may sleep;
// start_secondary and the offline path run on the processor concerned
// with interrupts off. The handshake masks change by atomic bit
// operations only.
#include <arch/apic.h>
#include <arch/apicdef.h>
#include <arch/desc.h>
#include <arch/hw_irq.h>
#include <arch/io.h>
#include <arch/irq.h>
#include <arch/mpspec.h>
#include <arch/processor.h>
#include <arch/realmode.h>
#include <arch/setup.h>
#include <arch/smp.h>
#include <arch/syscall.h>
#include <arch/timer.h>
#include <arch/traps.h>
#include <arch/fpu.h>
#include <arch/x86_init.h>
#include <orvek/cpu.h>
#include <orvek/cpuhotplug.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/kernel.h>
#include <orvek/nodemask.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/task.h>
#include <orvek/sched/hotplug.h>
#include <orvek/smp.h>
#include <orvek/smpboot.h>
#include <orvek/spinlock.h>
#include <orvek/stop_machine.h>
#include <orvek/string.h>
#include <orvek/errno.h>

#include <orvek/rcutree.h>
#include <arch/topology.h>
#include <arch/mtrr.h>
#include <arch/tboot.h>
#include <arch/tsc.h>
#include <arch/qspinlock.h>
#include <arch/io_apic.h>
#include <orvek/cpuidle.h>
#include <orvek/cmdline.h>
#include <orvek/mm.h>
#include <arch/pgtable.h>

#define BAD_APICID 0xffffu
#define SMPBOOT_WAIT_JIFFIES (10 * HZ)
#define CPUDEAD_MWAIT_WAIT 0xDEADBEEFu
#define CPUDEAD_MWAIT_KEXEC_HLT 0x4A17DEADu

struct cpumask cpu_callin_mask;
struct cpumask cpu_callout_mask;
struct cpumask cpu_initialized_mask;
struct cpumask smpboot_test_silent_cpus;

// Boot-time options and sizes; written before other processors run.
static u32 init_udelay = UINT_MAX;
int setup_possible_cpus = -1;
unsigned int total_cpus;
static int enable_start_cpu0;

// Each processor's own GDT: the TSS descriptor differs per processor and
// loading the task register marks it busy, so the boot GDT cannot be
// shared. Filled from the boot GDT before the processor starts.
struct gdt_page {
	u64 gdt[16];
} __aligned(64);
static DEFINE_PER_CPU_ALIGNED(struct gdt_page, gdt_page);
extern "C" u64 boot_gdt[16];

// Written by a parked processor (status) and by the kexec kick (control).
struct mwait_cpu_dead {
	u32 control;
	u32 status;
} __aligned(64);
static DEFINE_PER_CPU_ALIGNED(struct mwait_cpu_dead, mwait_cpu_dead);

static int __init cpu_init_udelay(char *str)
{
	int v;
	if (!get_option(&str, &v) || v < 0)
		return -EINVAL;
	init_udelay = (u32)v;
	return 0;
}
early_param("cpu_init_udelay", cpu_init_udelay);

static int __init _setup_possible_cpus(char *str)
{
	int v;
	if (!get_option(&str, &v))
		return -EINVAL;
	setup_possible_cpus = v;
	return 0;
}
early_param("possible_cpus", _setup_possible_cpus);

// ---- the possible map ----

void __init prefill_possible_map(void)
{
	if (!num_processors) {
		if (boot_cpu_data.x86_capability[0] & (1u << 9)) {
			int apicid = (int)boot_cpu_physical_apicid;
			pr_warn("smpboot: Boot CPU (id %d) not listed by BIOS\n", apicid);
			if (apic->cpu_present_to_apicid(0) == (int)BAD_APICID && apic->apic_id_valid((u32)apicid))
				generic_processor_info(apicid, boot_cpu_apic_version);
		}
		if (!num_processors)
			num_processors = 1;
	}

	struct possible_cpus_result r = smp_size_possible_map((int)num_processors, (int)disabled_cpus,
							      setup_max_cpus, setup_possible_cpus, nr_cpu_ids);
	total_cpus = (unsigned int)r.total_cpus;
	if (r.over_nr_cpus)
		pr_warn("smpboot: %d Processors exceeds NR_CPUS limit of %u\n", r.over_nr_cpus, nr_cpu_ids);
	if (r.over_max_cpus)
		pr_warn("smpboot: %d Processors exceeds max_cpus limit of %u\n", r.over_max_cpus, setup_max_cpus);

	nr_cpu_ids = (unsigned int)r.possible;
	int hotplug = r.possible - (int)num_processors;
	pr_info("smpboot: Allowing %d CPUs, %d hotplug CPUs\n", r.possible, hotplug > 0 ? hotplug : 0);
	for (unsigned int i = 0; i < NR_CPUS; i++)
		set_cpu_possible(i, i < (unsigned int)r.possible);
}

// ---- preparation on the boot processor ----

void native_smp_prepare_boot_cpu(void)
{
	unsigned int me = smp_processor_id();
	switch_to_new_gdt((int)me);
	cpumask_set_cpu(me, &cpu_callout_mask);
	cpu_set_state_online(me);
	native_pv_lock_init();
}

static void disable_smp(void)
{
	pr_info("smpboot: SMP disabled\n");
	disable_ioapic_support();
	for (unsigned int i = 1; i < nr_cpu_ids; i++) {
		set_cpu_present(i, false);
		set_cpu_possible(i, false);
	}
	memset(phys_cpu_present_map, 0, sizeof(phys_cpu_present_map));
	__set_bit(smp_found_config ? boot_cpu_physical_apicid : 0, phys_cpu_present_map);
}

static void __init smp_quirk_init_udelay(void)
{
	if (init_udelay != UINT_MAX)
		return;
	const struct cpuinfo_x86 *c = &boot_cpu_data;
	if ((c->x86_vendor == X86_VENDOR_INTEL && c->x86 == 6) ||
	    (c->x86_vendor == X86_VENDOR_HYGON && c->x86 >= 0x18) ||
	    (c->x86_vendor == X86_VENDOR_AMD && c->x86 >= 0xf))
		init_udelay = 0;
	else
		init_udelay = 10000;
}

void __init native_smp_prepare_cpus(unsigned int max_cpus)
{
	(void)max_cpus;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		per_cpu(cpu_info, cpu).cpu_index = (u16)nr_cpu_ids;
	smp_store_boot_cpu_info();
	cpumask_copy(&cpu_callin_mask, cpumask_of(0));
	smp_mb();
	x86_topology_alloc_masks();
	set_cpu_sibling_map(0);
	cpu_smt_check_topology();

	preempt_disable();
	u32 hard_id = read_apic_id();
	if (!test_bit(hard_id, phys_cpu_present_map)) {
		pr_warn("smpboot: weird, boot CPU (#%d) not listed by the BIOS\n", (int)hard_id);
		__set_bit(hard_id, phys_cpu_present_map);
	}
	if (!apic->check_phys_apicid_present((int)boot_cpu_physical_apicid)) {
		pr_notice("smpboot: weird, boot CPU (#%d) not listed by the BIOS\n", (int)boot_cpu_physical_apicid);
		__set_bit(hard_id, phys_cpu_present_map);
	}
	preempt_enable();

	switch (apic_intr_mode) {
	case APIC_PIC:
	case APIC_VIRTUAL_WIRE_NO_CONFIG:
		disable_smp();
		return;
	case APIC_SYMMETRIC_IO_NO_ROUTING:
		disable_smp();
		x86_init.timers.setup_percpu_clockev();
		return;
	case APIC_VIRTUAL_WIRE:
	case APIC_SYMMETRIC_IO:
		break;
	}

	x86_init.timers.setup_percpu_clockev();
	pr_info("smpboot: CPU0: %s family 0x%x model 0x%x stepping 0x%x\n", boot_cpu_data.x86_vendor_id,
		boot_cpu_data.x86, boot_cpu_data.x86_model, boot_cpu_data.x86_stepping);
	set_mtrr_aps_delayed_init();
	smp_quirk_init_udelay();
	speculative_store_bypass_ht_init();
}

void native_smp_cpus_done(unsigned int max_cpus)
{
	(void)max_cpus;
	unsigned long bogosum = 0;
	unsigned int cpu;

	pr_debug("smpboot: Boot done\n");
	calculate_max_logical_packages();
	for_each_possible_cpu(cpu)
		if (cpumask_test_cpu(cpu, &cpu_callout_mask))
			bogosum += per_cpu(cpu_info, cpu).loops_per_jiffy;
	pr_info("smpboot: Total of %d processors activated (%lu.%02lu BogoMIPS)\n", num_online_cpus(),
		bogosum / (500000 / HZ), (bogosum / (5000 / HZ)) % 100);
	mtrr_aps_init();
}

// ---- starting one AP ----

static int wakeup_secondary_cpu_via_init(u32 phys_apicid, unsigned long start_eip)
{
	u32 send_status = 0, accept_status = 0;
	int maxlvt = lapic_get_maxlvt();

	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);

	pr_debug("smpboot: Asserting INIT\n");
	apic->icr_write(APIC_INT_LEVELTRIG | APIC_INT_ASSERT | APIC_DM_INIT, phys_apicid);
	send_status = apic->safe_wait_icr_idle();
	udelay(init_udelay);

	pr_debug("smpboot: Deasserting INIT\n");
	apic->icr_write(APIC_INT_LEVELTRIG | APIC_DM_INIT, phys_apicid);
	pr_debug("smpboot: Waiting for send to finish...\n");
	send_status = apic->safe_wait_icr_idle();
	smp_mb();

	for (int j = 1; j <= 2; j++) {
		pr_debug("smpboot: Sending STARTUP #%d\n", j);
		if (maxlvt > 3)
			apic_write(APIC_ESR, 0);
		apic_read(APIC_ESR);
		apic->icr_write(APIC_DM_STARTUP | (u32)(start_eip >> 12), phys_apicid);
		udelay(init_udelay == 0 ? 10 : 300);
		pr_debug("smpboot: Waiting for send to finish...\n");
		send_status = apic->safe_wait_icr_idle();
		udelay(init_udelay == 0 ? 10 : 200);
		if (maxlvt > 3)
			apic_write(APIC_ESR, 0);
		accept_status = apic_read(APIC_ESR) & 0xef;
		if (send_status || accept_status)
			break;
	}
	if (send_status)
		pr_err("smpboot: APIC never delivered???\n");
	if (accept_status)
		pr_err("smpboot: APIC delivery error (%x)\n", accept_status);
	return (int)(send_status | accept_status);
}

static int num_digits(int v)
{
	int d = 1;
	while (v >= 10) {
		v /= 10;
		d++;
	}
	return d;
}

static void announce_cpu(int cpu, u32 apicid)
{
	static int current_node = NUMA_NO_NODE;
	static int width, node_width;
	int node = early_cpu_to_node(cpu);

	if (!width) {
		width = num_digits((int)num_possible_cpus()) + 1;
		node_width = num_digits((int)nr_node_ids) + 1;
	}
	if (cpu == 1)
		printk(KERN_INFO "x86: Booting SMP configuration:\n");
	if (system_state < SYSTEM_RUNNING) {
		if (node != current_node) {
			if (current_node > NUMA_NO_NODE)
				pr_cont("\n");
			current_node = node;
			printk(KERN_INFO ".... node %*s#%d, CPUs:  ", node_width - num_digits(node), " ", node);
		}
		if (cpu == 1)
			pr_cont("%*s", width + 1, " ");
		pr_cont("%*s#%d", width - num_digits(cpu), " ", cpu);
	} else {
		pr_info("smpboot: Booting Node %d Processor %d APIC 0x%x\n", node, cpu, apicid);
	}
}

static void smpboot_setup_warm_reset_vector(unsigned long start_eip)
{
	unsigned long flags;

	spin_lock_irqsave(&rtc_lock, flags);
	rtc_cmos_write(0xa, 0xf);
	spin_unlock_irqrestore(&rtc_lock, flags);
	*(volatile u16 *)__va(0x469) = (u16)(start_eip >> 4);
	*(volatile u16 *)__va(0x467) = (u16)(start_eip & 0xf);
}

static void smpboot_restore_warm_reset_vector(void)
{
	unsigned long flags;

	spin_lock_irqsave(&rtc_lock, flags);
	rtc_cmos_write(0, 0xf);
	spin_unlock_irqrestore(&rtc_lock, flags);
	*(volatile u32 *)__va(0x467) = 0;
}

extern "C" __noreturn void start_secondary(void *unused);

static int common_cpu_up(unsigned int cpu, struct task_struct *idle)
{
	per_cpu(fixed_percpu_data, cpu).current_task = idle;
	// The context switch does not load per-task canaries, so a task that
	// sleeps on one CPU and wakes on another must find the same value:
	// every CPU carries the boot CPU's canary.
	per_cpu(fixed_percpu_data, cpu).stack_canary = per_cpu(fixed_percpu_data, 0).stack_canary;
	int ret = irq_init_percpu_irqstack(cpu);
	if (ret)
		return ret;
	initial_gs = (unsigned long)per_cpu_ptr(&fixed_percpu_data, cpu);
	return 0;
}

static int do_boot_cpu(u32 apicid, unsigned int cpu, struct task_struct *idle)
{
	unsigned long start_ip = real_mode_header->trampoline_start;
	unsigned long timeout;
	int boot_error = 0;

	memcpy(per_cpu_ptr(&gdt_page, cpu)->gdt, boot_gdt, sizeof(boot_gdt));
	idle->thread.sp = (unsigned long)idle->stack + THREAD_SIZE - sizeof(struct pt_regs);
	early_gdt_descr_base = (unsigned long)per_cpu_ptr(&gdt_page, cpu)->gdt;
	initial_code = (unsigned long)start_secondary;
	initial_stack = idle->thread.sp;
	init_espfix_ap((int)cpu);

	announce_cpu((int)cpu, apicid);

	if (x86_platform.legacy.warm_reset) {
		pr_debug("smpboot: Setting warm reset code and vector.\n");
		smpboot_setup_warm_reset_vector(start_ip);
		if ((boot_cpu_apic_version & 0xf0)) {
			apic_write(APIC_ESR, 0);
			apic_read(APIC_ESR);
		}
	}

	cpumask_clear_cpu(cpu, &cpu_initialized_mask);
	smp_mb();

	if (apic->wakeup_secondary_cpu_64)
		boot_error = apic->wakeup_secondary_cpu_64((int)apicid, real_mode_header->trampoline_start64);
	else if (apic->wakeup_secondary_cpu)
		boot_error = apic->wakeup_secondary_cpu((int)apicid, start_ip);
	else {
		preempt_disable();
		boot_error = wakeup_secondary_cpu_via_init(apicid, start_ip);
		preempt_enable();
	}

	if (!boot_error) {
		boot_error = -1;
		timeout = jiffies + SMPBOOT_WAIT_JIFFIES;
		while (time_before(jiffies, timeout)) {
			if (cpumask_test_cpu(cpu, &cpu_initialized_mask)) {
				cpumask_set_cpu(cpu, &cpu_callout_mask);
				boot_error = 0;
				break;
			}
			schedule();
		}
		if (!boot_error) {
			while (!cpumask_test_cpu(cpu, &cpu_callin_mask))
				schedule();
		}
	}

	if (x86_platform.legacy.warm_reset)
		smpboot_restore_warm_reset_vector();
	return boot_error;
}

int native_cpu_up(unsigned int cpu, struct task_struct *tidle)
{
	int apicid = apic->cpu_present_to_apicid((int)cpu);
	unsigned long flags;
	int err;

	if (apicid == (int)BAD_APICID || !test_bit((unsigned long)apicid, phys_cpu_present_map) ||
	    !apic->apic_id_valid((u32)apicid)) {
		pr_err("smpboot: %s: bad cpu %d\n", __func__, cpu);
		return -EINVAL;
	}
	if (cpumask_test_cpu(cpu, &cpu_callin_mask)) {
		pr_debug("smpboot: do_boot_cpu %d Already started\n", cpu);
		return -ENOSYS;
	}
	mtrr_save_state();

	err = cpu_check_up_prepare((int)cpu);
	if (err && err != -EBUSY)
		return err;

	err = common_cpu_up(cpu, tidle);
	if (err)
		return err;

	err = do_boot_cpu((u32)apicid, cpu, tidle);
	if (err) {
		pr_err("smpboot: do_boot_cpu failed(%d) to wakeup CPU#%u\n", err, cpu);
		return -EIO;
	}

	local_irq_save(flags);
	check_tsc_sync_source((int)cpu);
	local_irq_restore(flags);

	while (!cpu_online(cpu)) {
		cpu_relax();
		touch_nmi_watchdog();
	}
	return 0;
}

// ---- the AP's own path ----

static void smp_store_cpu_info(int id)
{
	struct cpuinfo_x86 *c = &per_cpu(cpu_info, id);

	if (!c->initialized)
		*c = boot_cpu_data;
	c->cpu_index = (u16)id;
	identify_secondary_cpu(c);
	detect_cpu_topology(c);
	c->initialized = 1;
}

// Per-processor state the boot processor set up through trap_init,
// syscall_init and the FPU set-up; then the handshake with native_cpu_up.
static void cpu_init_secondary(void)
{
	unsigned int cpu = smp_processor_id();

	cpu_init_exception_handling();
	syscall_init();
	fpu__init_cpu();
	if (x2apic_enabled())
		x2apic_setup();

	// Test hook: a processor kept silent never reports, so its bring-up
	// runs into the time-out.
	if (cpumask_test_cpu(cpu, &smpboot_test_silent_cpus)) {
		for (;;)
			native_halt();
	}
	cpumask_set_cpu(cpu, &cpu_initialized_mask);
	while (!cpumask_test_cpu(cpu, &cpu_callout_mask))
		cpu_relax();
}

static void smp_callin(void)
{
	int cpu = (int)smp_processor_id();

	apic_ap_setup();
	smp_store_cpu_info(cpu);
	set_cpu_sibling_map(cpu);
	calibrate_delay();
	per_cpu(cpu_info, cpu).loops_per_jiffy = loops_per_jiffy;
	pr_debug("smpboot: Stack at about %p\n", &cpu);
	smp_wmb();
	notify_cpu_starting((unsigned int)cpu);
	cpumask_set_cpu((unsigned int)cpu, &cpu_callin_mask);
}

extern "C" __noreturn void start_secondary(void *unused)
{
	(void)unused;
	unsigned int cpu;

	// Every processor runs with the boot processor's CR4 features.
	native_write_cr4(cr4_shadow);
	cpu_init_secondary();
	cpu = smp_processor_id();
	rcu_cpu_starting(cpu);
	x86_cpuinit.early_percpu_clock_init();
	per_cpu(mwait_cpu_dead, cpu).control = 0;
	per_cpu(mwait_cpu_dead, cpu).status = 0;
	smp_callin();

	enable_start_cpu0 = 0;
	check_tsc_sync_target();
	speculative_store_bypass_ht_init();

	lock_vector_lock();
	set_cpu_online(cpu, true);
	lapic_online();
	unlock_vector_lock();
	cpu_set_state_online(cpu);
	x86_platform.nmi_init();

	local_irq_enable();
	x86_cpuinit.setup_percpu_clockev();
	smp_wmb();
	cpu_startup_entry(CPUHP_AP_ONLINE_IDLE);
}

// ---- offline ----

void cpu_disable_common(void)
{
	int cpu = (int)smp_processor_id();

	remove_siblinginfo(cpu);
	lock_vector_lock();
	set_cpu_online((unsigned int)cpu, false);
	cpumask_clear_cpu((unsigned int)cpu, &cpu_callout_mask);
	cpumask_clear_cpu((unsigned int)cpu, &cpu_callin_mask);
	cpumask_clear_cpu((unsigned int)cpu, &cpu_initialized_mask);
	unlock_vector_lock();
	fixup_irqs();
	lapic_offline();
}

int native_cpu_disable(void)
{
	int ret = lapic_can_unplug_cpu();
	if (ret)
		return ret;
	cpu_disable_common();
	apic_soft_disable();
	return 0;
}

int common_cpu_die(unsigned int cpu)
{
	if (!cpu_wait_death(cpu, 5)) {
		pr_err("smpboot: CPU %u didn't die...\n", cpu);
		return -1;
	}
	if (system_state == SYSTEM_RUNNING)
		pr_info("smpboot: CPU %u is now offline\n", cpu);
	return 0;
}

void native_cpu_die(unsigned int cpu)
{
	common_cpu_die(cpu);
}

void play_dead_common(void)
{
	idle_task_exit();
	cpu_report_death();
	local_irq_disable();
}

void cond_wakeup_cpu0(void)
{
	if (smp_processor_id() == 0 && enable_start_cpu0)
		start_cpu0();
}

static bool mwait_play_dead_supported(void)
{
	const struct cpuinfo_x86 *c = this_cpu_ptr(&cpu_info);
	if (c->x86_vendor == X86_VENDOR_AMD || c->x86_vendor == X86_VENDOR_HYGON)
		return false;
	if (!(c->x86_capability[2] & (1u << 3)) || !(c->x86_capability[0] & (1u << 19)))
		return false;
	return c->cpuid_level >= 5;
}

static void mwait_play_dead(void)
{
	struct mwait_cpu_dead *md = this_cpu_ptr(&mwait_cpu_dead);
	u32 eax, ebx, ecx, edx;

	cpuid_count(5, 0, &eax, &ebx, &ecx, &edx);
	u32 hint = mwait_play_dead_hint(ecx, edx);

	WRITE_ONCE(md->control, CPUDEAD_MWAIT_WAIT);
	WRITE_ONCE(md->status, CPUDEAD_MWAIT_WAIT);
	asm volatile("wbinvd" ::: "memory");
	for (;;) {
		smp_mb();
		asm volatile("clflush %0" : "+m"(*(volatile char *)md));
		smp_mb();
		asm volatile("monitor" : : "a"(md), "c"(0), "d"(0));
		smp_mb();
		asm volatile("mwait" : : "a"(hint), "c"(0));
		if (READ_ONCE(md->control) == CPUDEAD_MWAIT_KEXEC_HLT) {
			WRITE_ONCE(md->status, CPUDEAD_MWAIT_KEXEC_HLT);
			for (;;)
				native_halt();
		}
		cond_wakeup_cpu0();
	}
}

void hlt_play_dead(void)
{
	if (this_cpu_ptr(&cpu_info)->x86 > 3)
		asm volatile("wbinvd" ::: "memory");
	for (;;) {
		native_halt();
		cond_wakeup_cpu0();
	}
}

void native_play_dead(void)
{
	play_dead_common();
	tboot_shutdown(5);
	if (mwait_play_dead_supported())
		mwait_play_dead();
	if (cpuidle_play_dead())
		hlt_play_dead();
	hlt_play_dead();
}

void smp_kick_mwait_play_dead(void)
{
	static bool warned;
	unsigned int cpu;

	for_each_cpu(cpu, cpu_present_mask) {
		if (cpu_online(cpu))
			continue;
		struct mwait_cpu_dead *md = per_cpu_ptr(&mwait_cpu_dead, cpu);
		if (READ_ONCE(md->status) != CPUDEAD_MWAIT_WAIT)
			continue;
		for (int i = 0; READ_ONCE(md->status) != CPUDEAD_MWAIT_KEXEC_HLT && i < 1000; i++) {
			WRITE_ONCE(md->control, CPUDEAD_MWAIT_KEXEC_HLT);
			udelay(5);
		}
		if (READ_ONCE(md->status) != CPUDEAD_MWAIT_KEXEC_HLT && !warned) {
			warned = true;
			pr_err("smpboot: CPU%u is stuck in mwait_play_dead()\n", cpu);
		}
	}
}

void arch_thaw_secondary_cpus_begin(void)
{
	set_mtrr_aps_delayed_init();
}

void arch_thaw_secondary_cpus_end(void)
{
	mtrr_aps_init();
}

extern "C" void arch_disable_smp_support(void)
{
	disable_ioapic_support();
}

// ---- the generic entry points ----

extern "C" void smp_prepare_boot_cpu(void)
{
	smp_ops.smp_prepare_boot_cpu();
}

extern "C" void smp_prepare_cpus(unsigned int max_cpus)
{
	smp_ops.smp_prepare_cpus(max_cpus);
}

extern "C" void smp_cpus_done(unsigned int max_cpus)
{
	smp_ops.smp_cpus_done(max_cpus);
}

extern "C" int __cpu_up(unsigned int cpu, struct task_struct *tidle)
{
	return smp_ops.cpu_up(cpu, tidle);
}

extern "C" int __cpu_disable(void)
{
	return smp_ops.cpu_disable();
}

extern "C" void __cpu_die(unsigned int cpu)
{
	smp_ops.cpu_die(cpu);
}

extern "C" void arch_cpu_idle_dead(void)
{
	smp_ops.play_dead();
	__builtin_unreachable();
}
