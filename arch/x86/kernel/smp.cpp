// The SMP operations table, the receiving side of the reschedule,
// call-function and reboot IPIs, and stopping the other CPUs before a
// reboot, a crash or a panic.
#include <arch/apic.h>
#include <arch/hw_irq.h>
#include <arch/irq_vectors.h>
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
	.stop_other_cpus = native_stop_other_cpus,
	.smp_send_reschedule = native_smp_send_reschedule,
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

// The NMI stage (vector 2 to the CPUs that ignored the reboot vector)
// needs the NMI handler registry; until it exists only the reboot vector
// and the waits run.
void native_stop_other_cpus(int wait)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags, timeout;
	int old = -1;

	if (!atomic_try_cmpxchg(&stopping_cpu, &old, (int)cpu))
		return;
	cpumask_copy(&cpus_stop_mask, cpu_online_mask);
	cpumask_clear_cpu(cpu, &cpus_stop_mask);

	if (!cpumask_empty(&cpus_stop_mask)) {
		apic_send_IPI_allbutself(REBOOT_VECTOR);
		for (timeout = 1000000; !cpumask_empty(&cpus_stop_mask) && timeout; timeout--)
			udelay(1);
	}
	if (!cpumask_empty(&cpus_stop_mask)) {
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
		cpumask_clear_cpu(smp_processor_id(), &cpus_stop_mask);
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
