// x86 time set-up: the order of the timer start-up, the choice between
// the HPET and the PIT as boot tick, the legacy timer interrupt on line 0,
// and the platform's checks of clock sources.
//
// Context: the start-up runs once on the boot CPU with interrupts
// disabled; timer_interrupt runs in hard interrupt context.

#include <orvek/bug.h>
#include <orvek/clockchips.h>
#include <orvek/clocksource.h>
#include <orvek/init.h>
#include <orvek/interrupt.h>
#include <orvek/printk.h>

#include <arch/apic.h>
#include <arch/hpet.h>
#include <arch/i8253.h>
#include <arch/time.h>
#include <arch/tsc.h>
#include <arch/x86_init.h>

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
struct clock_event_device *global_clock_event;	// written once at boot
}

static irqreturn_t timer_interrupt(int, void *)
{
	global_clock_event->event_handler(global_clock_event);
	return IRQ_HANDLED;
}

// Requested even without a legacy PIC: HPET channel 0 in legacy
// replacement mode also raises line 0.
static void __init setup_default_timer_irq(void)
{
	unsigned long flags = IRQA_NOBALANCING | IRQA_IRQPOLL | IRQA_TIMER | IRQA_NO_SUSPEND | IRQA_NO_THREAD;

	if (request_irq(0, timer_interrupt, flags, "timer", nullptr))
		pr_info("Failed to register legacy timer interrupt\n");
}

extern "C" void __init hpet_time_init(void)
{
	if (!hpet_enable()) {
		if (!pit_timer_init())
			return;
	}
	setup_default_timer_irq();
}

extern "C" void __init x86_late_time_init(void)
{
	// The PIT decision below depends on the interrupt delivery mode.
	x86_init.irqs.intr_mode_select();
	x86_init.timers.timer_init();
	// The final interrupt mode checks the timer through the IO-APIC.
	x86_init.irqs.intr_mode_init();
	tsc_init();
	// Processors with the timed-pause instruction switch the delays to it
	// here (use_tpause_delay) once the feature words exist.
}

extern "C" void __init time_init(void)
{
	late_time_init = x86_late_time_init;
}
