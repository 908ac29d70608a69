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





// Delay-loop calibration.
void udelay(unsigned long usecs)
{
	(void)usecs;
}

// ACPI core: PCI interrupt-link penalties.
void acpi_penalize_sci_irq(int irq, int trigger, int polarity)
{
	(void)irq;
	(void)trigger;
	(void)polarity;
}

// PM timer clock source: the port read from the FADT.
u32 pmtmr_ioport;



// NUMA topology: one node holding every possible CPU until the node
// topology exists.
extern "C" cpumask_var_t node_to_cpumask_map[1];
cpumask_var_t node_to_cpumask_map[1] = { &__cpu_possible_mask };

// Processor stop (x86 exceptions service): halts this CPU for good.
void stop_this_cpu(void *)
{
	for (;;)
		asm volatile("cli; hlt");
}

#include <orvek/clockchips.h>
// Clock events and tick devices: no tick device exists until they land.
struct clock_event_device *global_clock_event;
// Clock events and tick devices: registration hands the device to the tick layer.
void clockevents_register_device(struct clock_event_device *dev)
{
	(void)dev;
}
// Clock events and tick devices.
void clockevents_config_and_register(struct clock_event_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta)
{
	(void)dev;
	(void)freq;
	(void)min_delta;
	(void)max_delta;
}
#include <arch/time.h>
// Tick devices (HPET and PIT): the legacy tick and its interrupt 0.
void hpet_time_init(void)
{
}

// PCI interrupt routing: the 8259's edge/level register is set by the
// PCI interrupt router once it exists.
void elcr_set_level_irq(unsigned int irq)
{
	(void)irq;
}

#include <orvek/syscore_ops.h>
// Device model: system-core operations run at suspend and resume once
// system sleep exists.
void register_syscore_ops(struct syscore_ops *ops)
{
	(void)ops;
}

#include <arch/reboot.h>
// Reboot and crash NMI shoot-down: no shoot-down is ever in progress
// before it exists.
void run_crash_ipi_callback(struct pt_regs *regs)
{
	(void)regs;
}
