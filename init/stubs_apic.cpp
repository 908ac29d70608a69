// Placeholders for services the interrupt-hardware code calls before
// their owners have built them. Each goes when the real one is merged.
#include <arch/apic.h>
#include <orvek/acpi.h>
#include <orvek/acpi_pmtmr.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/mutex.h>
#include <orvek/spinlock.h>

// Spinlocks: boot runs on one CPU with interrupts off, so nothing to take yet.
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock)
{
	(void)lock;
	return 0;
}

// Spinlocks.
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	(void)lock;
	(void)flags;
}

// Mutexes.
void mutex_lock(struct mutex *lock)
{
	(void)lock;
}

// Mutexes.
void mutex_unlock(struct mutex *lock)
{
	(void)lock;
}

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

// CPU count limit: its initial value until the nr_cpu_ids options exist.
unsigned int nr_cpu_ids = NR_CPUS;

// CPU masks: the possible and present maps.
struct cpumask __cpu_possible_mask;
struct cpumask __cpu_present_mask;
