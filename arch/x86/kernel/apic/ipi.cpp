// Inter-processor interrupt sending: the xAPIC primitives behind the
// drivers' send slots, the shorthand policy and the generic entry points
// the scheduler and the cross-CPU call service use.
//
// Multi-register sequences (ICR2 then ICR, loops over a mask) run with
// interrupts off so that an IPI sent from an interrupt handler cannot
// come between them.
#include <arch/apic.h>
#include <arch/irq_vectors.h>
#include <arch/processor.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/kstrtox.h>
#include <orvek/printk.h>
#include <orvek/smp.h>
#include <arch/smp.h>

// Set by "no_ipi_broadcast=": forbids shorthands.
int apic_ipi_shorthand_off;
// The shorthand switch; flipped only by apic_smt_update on the CPU that
// brings CPUs up, read on every send.
static bool apic_use_ipi_shorthand;

bool apic_use_ipi_shorthand_enabled(void)
{
	return READ_ONCE(apic_use_ipi_shorthand);
}

static int __init apic_ipi_shorthand(char *str)
{
	if (!str || kstrtoint(str, 0, &apic_ipi_shorthand_off))
		return 1;
	return 1;
}
__setup("no_ipi_broadcast=", apic_ipi_shorthand);

static int __init print_ipi_mode(void)
{
	pr_info("IPI shorthand broadcast: %s\n", apic_ipi_shorthand_off ? "disabled" : "enabled");
	return 0;
}
late_initcall(print_ipi_mode);

// CPUs that were never booted may still be asleep in a state where a
// broadcast would wake them wrongly, so shorthands wait until every
// present CPU is online.
void apic_smt_update(void)
{
	bool on = !apic_ipi_shorthand_off && num_online_cpus() != 1 &&
		  cpumask_equal(cpu_present_mask, cpu_online_mask);

	WRITE_ONCE(apic_use_ipi_shorthand, on);
}

void apic_send_IPI_allbutself(unsigned int vector)
{
	if (num_online_cpus() < 2)
		return;
	if (apic_use_ipi_shorthand_enabled())
		apic->send_IPI_allbutself((int)vector);
	else
		apic->send_IPI_mask_allbutself(cpu_online_mask, (int)vector);
}

void native_smp_send_reschedule(int cpu)
{
	if (unlikely(!cpu_online((unsigned int)cpu))) {
		WARN(1, "sched: Unexpected reschedule of offline CPU#%d!\n", cpu);
		return;
	}
	apic->send_IPI(cpu, RESCHEDULE_VECTOR);
}

void native_send_call_func_single_ipi(int cpu)
{
	apic->send_IPI(cpu, CALL_FUNCTION_SINGLE_VECTOR);
}

void native_send_call_func_ipi(const struct cpumask *mask)
{
	if (apic_use_ipi_shorthand_enabled()) {
		unsigned int cpu = smp_processor_id();
		struct cpumask all;

		cpumask_copy(&all, mask);
		cpumask_set_cpu(cpu, &all);
		if (cpumask_equal(&all, cpu_online_mask)) {
			if (cpumask_test_cpu(cpu, mask))
				apic->send_IPI_all(CALL_FUNCTION_VECTOR);
			else if (num_online_cpus() > 1)
				apic->send_IPI_allbutself(CALL_FUNCTION_VECTOR);
			return;
		}
	}
	apic->send_IPI_mask(mask, CALL_FUNCTION_VECTOR);
}

static u32 ipi_delivery(int vector)
{
	return vector == NMI_VECTOR ? APIC_DM_NMI : (u32)vector;
}

static void ipi_wait_icr(int vector)
{
	if (unlikely(vector == NMI_VECTOR))
		apic->safe_wait_icr_idle();
	else
		native_apic_wait_icr_idle();
}

void __default_send_IPI_shortcut(unsigned int shortcut, int vector)
{
	ipi_wait_icr(vector);
	native_apic_mem_write(APIC_ICR, shortcut | ipi_delivery(vector));
}

void __default_send_IPI_dest_field(unsigned int mask, int vector, unsigned int dest)
{
	ipi_wait_icr(vector);
	native_apic_mem_write(APIC_ICR2, mask << 24);
	native_apic_mem_write(APIC_ICR, dest | ipi_delivery(vector));
}

void default_send_IPI_single_phys(int cpu, int vector)
{
	unsigned long flags;

	local_irq_save(flags);
	__default_send_IPI_dest_field(cpuid_to_physical_apicid((unsigned int)cpu), vector, APIC_DEST_PHYSICAL);
	local_irq_restore(flags);
}

void default_send_IPI_mask_sequence_phys(const struct cpumask *mask, int vector)
{
	unsigned long flags;
	unsigned int cpu;

	local_irq_save(flags);
	for_each_cpu(cpu, mask)
		__default_send_IPI_dest_field(cpuid_to_physical_apicid(cpu), vector, APIC_DEST_PHYSICAL);
	local_irq_restore(flags);
}

void default_send_IPI_mask_allbutself_phys(const struct cpumask *mask, int vector)
{
	unsigned int cpu, this_cpu = smp_processor_id();
	unsigned long flags;

	local_irq_save(flags);
	for_each_cpu(cpu, mask) {
		if (cpu == this_cpu)
			continue;
		__default_send_IPI_dest_field(cpuid_to_physical_apicid(cpu), vector, APIC_DEST_PHYSICAL);
	}
	local_irq_restore(flags);
}

void default_send_IPI_single(int cpu, int vector)
{
	apic->send_IPI_mask(cpumask_of((unsigned int)cpu), vector);
}

void default_send_IPI_allbutself(int vector)
{
	__default_send_IPI_shortcut(APIC_DEST_ALLBUT, vector);
}

void default_send_IPI_all(int vector)
{
	__default_send_IPI_shortcut(APIC_DEST_ALLINC, vector);
}

void default_send_IPI_self(int vector)
{
	__default_send_IPI_shortcut(APIC_DEST_SELF, vector);
}
