// The SMP operations table, the receiving side of the reschedule,
// call-function and reboot IPIs, and stopping the other CPUs before a
// reboot, a crash or a panic.
#include <arch/apic.h>
#include <arch/hw_irq.h>
#include <arch/irq_vectors.h>
#include <arch/nmi.h>
#include <arch/irq_stack.h>
#include <arch/processor.h>
#include <arch/smp.h>
#include <arch/traps.h>
#include <orvek/atomic.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/entry-common.h>
#include <orvek/hardirq.h>
#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/irqflags.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>

struct smp_ops smp_ops = {
	.smp_prepare_boot_cpu = native_smp_prepare_boot_cpu,
	.smp_prepare_cpus = native_smp_prepare_cpus,
	.smp_cpus_done = native_smp_cpus_done,
	.stop_other_cpus = native_stop_other_cpus,
	.crash_stop_other_cpus = nullptr,
	.smp_send_reschedule = native_smp_send_reschedule,
	.cpu_up = native_cpu_up,
	.cpu_disable = native_cpu_disable,
	.cpu_die = native_cpu_die,
	.play_dead = native_play_dead,
	.send_call_func_ipi = native_send_call_func_ipi,
	.send_call_func_single_ipi = native_send_call_func_single_ipi,
};

void smp_send_reschedule(int cpu)
{
	smp_ops.smp_send_reschedule(cpu);
}

void arch_send_call_function_single_ipi(int cpu)
{
	smp_ops.send_call_func_single_ipi(cpu);
}

void arch_send_call_function_ipi_mask(const struct cpumask *mask)
{
	smp_ops.send_call_func_ipi(mask);
}

// The processor that started stopping the others; -1 while none has.
static atomic_t stopping_cpu = ATOMIC_INIT(-1);
// CPUs still to reach their halt loop; each clears its own bit.
static struct cpumask cpus_stop_mask;
static bool smp_no_nmi_ipi;

static int __init nonmi_ipi_setup(char *)
{
	smp_no_nmi_ipi = true;
	return 1;
}
__setup("nonmi_ipi", nonmi_ipi_setup);

// Never returns: the CPU leaves the online mask, quiets its local APIC,
// reports itself stopped and halts for good.
void stop_this_cpu(void *)
{
	u32 eax, ebx, ecx, edx;

	local_irq_disable();
	set_cpu_online(smp_processor_id(), false);
	disable_local_APIC();
	// mcheck_cpu_clear: the machine-check service, once it exists.
	// With memory encryption, dirty cache lines must not be written back
	// later under another key.
	cpuid(0x80000000, &eax, &ebx, &ecx, &edx);
	if (eax >= 0x8000001f) {
		cpuid(0x8000001f, &eax, &ebx, &ecx, &edx);
		if (eax & 1)
			asm volatile("wbinvd" ::: "memory");
	}
	cpumask_clear_cpu(smp_processor_id(), &cpus_stop_mask);
	for (;;)
		native_halt();
}

static int smp_stop_nmi_callback(unsigned int, struct pt_regs *)
{
	// The local chain runs on every CPU, the stopping one included.
	if ((int)smp_processor_id() == atomic_read(&stopping_cpu))
		return NMI_HANDLED;
	// cpu_emergency_disable_virtualization: nothing runs guests yet.
	stop_this_cpu(nullptr);
	return NMI_HANDLED;
}

static struct nmiaction smp_stop_nmi = {
	.list = LIST_HEAD_INIT(smp_stop_nmi.list),
	.handler = smp_stop_nmi_callback,
	.max_duration = 0,
	.flags = NMI_FLAG_FIRST,
	.name = "smp_stop",
};

void native_stop_other_cpus(int wait)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags, timeout;
	int old = -1;

	// reboot_force: a forced reboot leaves the others running once the
	// reboot service exists.
	if (!atomic_try_cmpxchg(&stopping_cpu, &old, (int)cpu))
		return;
	// kexec_in_progress: the play-dead kick comes with processor offline
	// support.
	cpumask_copy(&cpus_stop_mask, cpu_online_mask);
	cpumask_clear_cpu(cpu, &cpus_stop_mask);

	if (!cpumask_empty(&cpus_stop_mask)) {
		apic_send_IPI_allbutself(REBOOT_VECTOR);
		// The wait flag is not looked at here: the NMI stage must still
		// run when some CPU does not react.
		for (timeout = 1000000; !cpumask_empty(&cpus_stop_mask) && timeout; timeout--)
			udelay(1);
	}
	if (!cpumask_empty(&cpus_stop_mask)) {
		if (!smp_no_nmi_ipi && !__register_nmi_handler(NMI_LOCAL, &smp_stop_nmi)) {
			unsigned int target;

			pr_emerg("Shutting down cpus with NMI\n");
			for_each_cpu(target, &cpus_stop_mask)
				apic->send_IPI((int)target, NMI_VECTOR);
		}
		for (timeout = 10000; !cpumask_empty(&cpus_stop_mask) && (wait || timeout); timeout--)
			udelay(1);
	}
	local_irq_save(flags);
	disable_local_APIC();
	// mcheck_cpu_clear: the machine-check service, once it exists.
	local_irq_restore(flags);
	cpumask_clear(&cpus_stop_mask);
}

void sysvec_reboot(struct pt_regs *regs)
{
	sysvec_full(regs, [] {
		apic_eoi();
		// cpu_emergency_disable_virtualization: nothing runs guests yet.
		stop_this_cpu(nullptr);
	});
}

void sysvec_reschedule_ipi(struct pt_regs *regs)
{
	sysvec_simple(regs, [] {
		apic_eoi();
		inc_irq_stat(irq_resched_count);
		// Fold the task's need-resched flag into the preemption count so
		// that the interrupt exit reschedules.
		if (need_resched())
			set_preempt_need_resched();
	});
}

void sysvec_call_function(struct pt_regs *regs)
{
	sysvec_full(regs, [] {
		apic_eoi();
		inc_irq_stat(irq_call_count);
		generic_smp_call_function_single_interrupt();
	});
}

void sysvec_call_function_single(struct pt_regs *regs)
{
	sysvec_full(regs, [] {
		apic_eoi();
		inc_irq_stat(irq_call_count);
		generic_smp_call_function_single_interrupt();
	});
}
