// The PIT as the x86 boot tick when nothing better exists.

#include <orvek/clockchips.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>

#include <arch/apic.h>
#include <arch/i8253.h>
#include <arch/setup.h>
#include <arch/time.h>

#define X86_FEATURE_TSC_BIT 4 // leaf 1 EDX

// Without a TSC the local APIC timer cannot be calibrated; otherwise the
// local APIC code knows whether its timer can stand in.
static bool __init use_pit(void)
{
	if (!(boot_cpu_data.x86_capability[0] & (1U << X86_FEATURE_TSC_BIT)))
		return true;
	return apic_needs_pit();
}

extern "C" bool __init pit_timer_init(void)
{
	if (!use_pit()) {
		unsigned long flags;
		// The firmware may have left channel 0 running.
		local_irq_save(flags);
		clockevent_i8253_disable();
		local_irq_restore(flags);
		return false;
	}
	clockevent_i8253_init(true);
	global_clock_event = &i8253_clockevent;
	return true;
}
