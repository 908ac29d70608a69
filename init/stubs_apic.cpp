// Entry points of services that are not built yet, as the interrupt-hardware code
// calls them. Each is empty, or gives its service's "nothing there"
// answer, until that service is built and its own code replaces it.
#include <arch/apic.h>
#include <orvek/acpi.h>
#include <orvek/acpi_pmtmr.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/mutex.h>
#include <orvek/spinlock.h>
#include <arch/io_apic.h>
#include <arch/smp.h>
#include <arch/reboot.h>
#include <arch/time.h>
#include <orvek/clockchips.h>
#include <orvek/syscore_ops.h>


// ACPI core: PCI interrupt-link penalties.
void acpi_penalize_sci_irq(int irq, int trigger, int polarity)
{
	(void)irq;
	(void)trigger;
	(void)polarity;
}


// NUMA topology: one node holding every possible CPU until the node
// topology exists.
extern "C" cpumask_var_t node_to_cpumask_map[1];

cpumask_var_t node_to_cpumask_map[1] = { &__cpu_possible_mask };




// PCI interrupt routing: the 8259's edge/level register is set by the
// PCI interrupt router once it exists.
void elcr_set_level_irq(unsigned int irq)
{
	(void)irq;
}




