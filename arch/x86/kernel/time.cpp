// x86 time set-up: the platform's checks of clock sources.

#include <orvek/bug.h>
#include <orvek/clocksource.h>
#include <orvek/printk.h>

#include <arch/time.h>
#include <arch/x86_init.h>
#include <orvek/init.h>

// User-space time reads a counter directly only if it is 64 bits wide.
extern "C" void clocksource_arch_init(struct clocksource *cs)
{
	if (cs->vdso_clock_mode == VDSO_CLOCKMODE_NONE)
		return;
	if (cs->mask != CLOCKSOURCE_MASK(64)) {
		pr_warn("clocksource %s registered with invalid mask %016llx for VDSO. Disabling VDSO support.\n",
			cs->name, (unsigned long long)cs->mask);
		cs->vdso_clock_mode = VDSO_CLOCKMODE_NONE;
	}
}

extern "C" {
// Set by time_init when part of the timer start-up must wait.
void (*late_time_init)(void);
}

// The final TSC set-up (tsc_init) joins this sequence with the TSC clock
// source service.
void __init x86_late_time_init(void)
{
	x86_init.irqs.intr_mode_select();
	x86_init.timers.timer_init();
	x86_init.irqs.intr_mode_init();
}

extern "C" void time_init(void)
{
	late_time_init = x86_late_time_init;
}
