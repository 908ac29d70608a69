// Clock event devices: the ns-to-ticks conversion and the state machine
// that the tick layer drives each device through.
//
// Context: callers own the device's CPU with interrupts disabled.

#include <orvek/bug.h>
#include <orvek/clockchips.h>
#include <orvek/clocksource.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/math64.h>
#include <orvek/printk.h>

#define CE_MAX_PROGRAM_SECONDS 600UL

// Rounding up keeps the converted-back tick count at or above latch; for
// the maximum of a device faster than 1 GHz the round-up could push the
// result past the device's limit, so it is left out there.
static u64 cev_delta2ns(unsigned long latch, struct clock_event_device *evt, bool ismax)
{
	u64 clc = (u64)latch << evt->shift;

	if (WARN_ON(!evt->mult))
		evt->mult = 1;
	u64 rnd = (u64)evt->mult - 1;

	if ((clc >> evt->shift) != (u64)latch)
		clc = ~0ULL;
	if ((~0ULL - clc > rnd) && (!ismax || evt->mult <= (1ULL << evt->shift)))
		clc += rnd;
	clc = div64_u64(clc, evt->mult);
	return clc > CE_MIN_DELTA_FLOOR_NS ? clc : CE_MIN_DELTA_FLOOR_NS;
}

extern "C" u64 clockevent_delta2ns(unsigned long latch, struct clock_event_device *evt)
{
	return cev_delta2ns(latch, evt, false);
}

extern "C" void clockevents_config(struct clock_event_device *dev, u32 freq)
{
	if (!(dev->features & CE_FEAT_ONESHOT))
		return;

	u64 sec = dev->max_delta_ticks / freq;
	if (!sec)
		sec = 1;
	else if (sec > CE_MAX_PROGRAM_SECONDS && dev->max_delta_ticks > UINT_MAX)
		sec = CE_MAX_PROGRAM_SECONDS;

	clocks_calc_mult_shift(&dev->mult, &dev->shift, NSEC_PER_SEC, freq, (u32)sec);
	dev->min_delta_ns = cev_delta2ns(dev->min_delta_ticks, dev, false);
	dev->max_delta_ns = cev_delta2ns(dev->max_delta_ticks, dev, true);
}

static int __clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	if (dev->features & CE_FEAT_DUMMY)
		return 0;

	switch (state) {
	case CLOCK_EVT_STATE_DETACHED:
	case CLOCK_EVT_STATE_SHUTDOWN:
		return dev->set_state_shutdown ? dev->set_state_shutdown(dev) : 0;
	case CLOCK_EVT_STATE_PERIODIC:
		if (!(dev->features & CE_FEAT_PERIODIC))
			return -ENOSYS;
		return dev->set_state_periodic ? dev->set_state_periodic(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT:
		if (!(dev->features & CE_FEAT_ONESHOT))
			return -ENOSYS;
		return dev->set_state_oneshot ? dev->set_state_oneshot(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT_STOPPED:
		if (WARN_ONCE(clockevent_get_state(dev) != CLOCK_EVT_STATE_ONESHOT, "Current state: %d\n",
			      clockevent_get_state(dev)))
			return -EINVAL;
		return dev->set_state_oneshot_stopped ? dev->set_state_oneshot_stopped(dev) : -ENOSYS;
	}
	return -ENOSYS;
}

extern "C" int clockevents_switch_state(struct clock_event_device *dev, enum clock_event_state state)
{
	if (clockevent_get_state(dev) == state)
		return 0;
	int ret = __clockevents_switch_state(dev, state);
	if (ret)
		return ret;
	clockevent_set_state(dev, state);
	if (state == CLOCK_EVT_STATE_ONESHOT && WARN_ON(!dev->mult))
		dev->mult = 1;
	return 0;
}

extern "C" void clockevents_handle_noop(struct clock_event_device *)
{
}
