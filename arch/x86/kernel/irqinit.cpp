// Interrupt set-up at boot: the legacy interrupts on the 8259, the IDT
// gates of the system and device vectors, and the vector matrix.
#include <arch/apic.h>
#include <arch/desc.h>
#include <arch/hw_irq.h>
#include <arch/i8259.h>
#include <arch/irq_vectors.h>
#include <arch/traps.h>
#include <arch/x86_init.h>
#include <orvek/acpi.h>
#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/irq.h>
#include <orvek/irqdesc.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/panic.h>
#include <orvek/smp.h>
#include <arch/irq.h>

void __init init_ISA_irqs(void)
{
	struct irq_chip *chip = legacy_pic->chip;

	init_bsp_APIC();
	legacy_pic->init(0);
	for (unsigned int i = 0; i < (unsigned int)nr_legacy_irqs(); i++) {
		irq_set_chip_and_handler_name(i, chip, handle_level_irq, nullptr);
		irq_modify_status(i, 0, IRQ_LEVEL);
	}
}

void __init native_init_IRQ(void)
{
	x86_init.irqs.pre_vector_init();
	idt_setup_apic_and_irq_gates();
	lapic_assign_system_vectors();
	if (!acpi_ioapic && nr_legacy_irqs()) {
		if (request_irq(2, no_action, IRQF_NO_THREAD, "cascade", nullptr))
			pr_err("%s: request_irq() failed\n", "cascade");
	}
}

extern "C" void __init init_IRQ(void)
{
	for (unsigned int i = 0; i < (unsigned int)nr_legacy_irqs(); i++)
		per_cpu(vector_irq, 0)[ISA_IRQ_VECTOR(i)] = irq_to_desc(i);
	if (irq_init_percpu_irqstack(smp_processor_id()))
		panic("Failed to allocate IRQ stack for CPU %u\n", smp_processor_id());
	x86_init.irqs.intr_init();
}
