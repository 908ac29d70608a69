// The PIT's channel 0 as a clock event device: periodic at HZ through
// the rate generator, one-shot through the software-triggered strobe.
//
// Locking: i8253_lock (raw) keeps each mode-then-count port sequence
// together; the event callbacks run with interrupts disabled.

#include <orvek/clockchips.h>
#include <orvek/cpumask.h>
#include <orvek/smp.h>
#include <orvek/spinlock.h>

#include <arch/i8253.h>
#include <arch/io.h>
#include <arch/tsc.h>

extern "C" {
DEFINE_RAW_SPINLOCK(i8253_lock);
}

// Every PIT port write is followed by the platform's I/O delay.
static void pit_out(u8 val, u16 port)
{
	outb_p(val, port);
}

extern "C" void clockevent_i8253_disable(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8253_lock, flags);
	pit_out(0x30, PIT_MODE);
	pit_out(0, PIT_CH0);
	pit_out(0, PIT_CH0);
	pit_out(0x30, PIT_MODE);
	raw_spin_unlock_irqrestore(&i8253_lock, flags);
}

static int pit_shutdown(struct clock_event_device *evt)
{
	if (!clockevent_state_oneshot(evt) && !clockevent_state_periodic(evt))
		return 0;
	clockevent_i8253_disable();
	return 0;
}

static int pit_set_oneshot(struct clock_event_device *)
{
	raw_spin_lock(&i8253_lock);
	pit_out(0x38, PIT_MODE);
	raw_spin_unlock(&i8253_lock);
	return 0;
}

static int pit_set_periodic(struct clock_event_device *)
{
	raw_spin_lock(&i8253_lock);
	pit_out(0x34, PIT_MODE);
	pit_out(PIT_LATCH & 0xff, PIT_CH0);
	pit_out(PIT_LATCH >> 8, PIT_CH0);
	raw_spin_unlock(&i8253_lock);
	return 0;
}

static int pit_next_event(unsigned long delta, struct clock_event_device *)
{
	raw_spin_lock(&i8253_lock);
	pit_out(delta & 0xff, PIT_CH0);
	pit_out((delta >> 8) & 0xff, PIT_CH0);
	raw_spin_unlock(&i8253_lock);
	return 0;
}

extern "C" {
struct clock_event_device i8253_clockevent = {
	.name = "pit",
	.rating = 0,
	.irq = 0,
};
}

extern "C" void clockevent_i8253_init(bool oneshot)
{
	struct clock_event_device *ce = &i8253_clockevent;

	ce->features = CE_FEAT_PERIODIC;
	ce->set_state_periodic = pit_set_periodic;
	ce->set_state_shutdown = pit_shutdown;
	if (oneshot) {
		ce->features |= CE_FEAT_ONESHOT;
		ce->set_state_oneshot = pit_set_oneshot;
		ce->set_next_event = pit_next_event;
	}
	ce->cpumask = cpumask_of(smp_processor_id());
	clockevents_config_and_register(ce, PIT_TICK_RATE, 0xF, 0x7FFF);
}
