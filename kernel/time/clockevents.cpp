// Clock event devices: the ns-to-ticks conversion and the state machine
// that the tick layer drives each device through.
//
// Context: callers own the device's CPU with interrupts disabled.

#include <orvek/bug.h>
#include <orvek/clockchips.h>
#include <orvek/clocksource.h>
#include <orvek/cpumask.h>
#include <orvek/irqflags.h>
#include <orvek/list.h>
#include <orvek/smp.h>
#include <orvek/spinlock.h>
#include <orvek/tick.h>
#include <orvek/errno.h>
#include <orvek/jiffies.h>
#include <orvek/kernel.h>
#include <orvek/math64.h>
#include <orvek/printk.h>
#include <orvek/timekeeping.h>

#define CE_MAX_PROGRAM_SECONDS 600UL
// Minimum-delta back-off: start, ceiling (one tick), tries per step.
#define MIN_DELTA_LIMIT 5000ULL
#define MIN_DELTA_CEILING (NSEC_PER_SEC / HZ)
#define MIN_DELTA_TRIES 3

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

extern "C" void clockevents_shutdown(struct clock_event_device *dev)
{
	clockevents_switch_state(dev, CLOCK_EVT_STATE_SHUTDOWN);
	dev->next_event = KTIME_MAX;
}

extern "C" int clockevents_tick_resume(struct clock_event_device *dev)
{
	return dev->tick_resume ? dev->tick_resume(dev) : 0;
}

// The minimum-delta warnings are printed from under scheduler and timer
// locks; they go through the deferred console path once it exists.
static int clockevents_increase_min_delta(struct clock_event_device *dev)
{
	if (dev->min_delta_ns >= MIN_DELTA_CEILING) {
		printk(KERN_WARNING "CE: Reprogramming failure. Giving up\n");
		dev->next_event = KTIME_MAX;
		return -ETIME;
	}
	if (dev->min_delta_ns < MIN_DELTA_LIMIT)
		dev->min_delta_ns = MIN_DELTA_LIMIT;
	else
		dev->min_delta_ns += dev->min_delta_ns >> 1;
	if (dev->min_delta_ns > MIN_DELTA_CEILING)
		dev->min_delta_ns = MIN_DELTA_CEILING;
	printk(KERN_WARNING "CE: %s increased min_delta_ns to %llu nsec\n", dev->name ? dev->name : "?",
	       (unsigned long long)dev->min_delta_ns);
	return 0;
}

// Programs the device's minimum delta, raising it while the device keeps
// refusing: three tries at each minimum.
static int clockevents_program_min_delta(struct clock_event_device *dev)
{
	for (int i = 0;;) {
		dev->next_event = ktime_add(ktime_get(), (ktime_t)dev->min_delta_ns);
		if (clockevent_get_state(dev) == CLOCK_EVT_STATE_SHUTDOWN)
			return 0;
		dev->retries++;
		unsigned long clc = (unsigned long)((dev->min_delta_ns * dev->mult) >> dev->shift);
		if (dev->set_next_event(clc, dev) == 0)
			return 0;
		if (++i > MIN_DELTA_TRIES - 1) {
			if (clockevents_increase_min_delta(dev))
				return -ETIME;
			i = 0;
		}
	}
}

extern "C" int clockevents_program_event(struct clock_event_device *dev, ktime_t expires, bool force)
{
	if (WARN_ON_ONCE(expires < 0))
		return -ETIME;

	dev->next_event = expires;
	if (clockevent_get_state(dev) == CLOCK_EVT_STATE_SHUTDOWN)
		return 0;
	WARN_ONCE(clockevent_get_state(dev) != CLOCK_EVT_STATE_ONESHOT, "Current state: %d\n",
		  clockevent_get_state(dev));

	if (dev->features & CE_FEAT_KTIME)
		return dev->set_next_ktime(expires, dev);

	s64 delta = ktime_to_ns(ktime_sub(expires, ktime_get()));
	if (delta <= 0)
		return force ? clockevents_program_min_delta(dev) : -ETIME;

	if ((u64)delta > dev->max_delta_ns)
		delta = (s64)dev->max_delta_ns;
	if ((u64)delta < dev->min_delta_ns)
		delta = (s64)dev->min_delta_ns;
	unsigned long clc = (unsigned long)(((u64)delta * dev->mult) >> dev->shift);
	int rc = dev->set_next_event(clc, dev);
	return (rc && force) ? clockevents_program_min_delta(dev) : rc;
}

// Both lists and every call into the tick layer made from here are
// guarded by clockevents_lock, taken with interrupts disabled.
static LIST_HEAD(clockevent_devices);	// guarded by clockevents_lock, newest first
static LIST_HEAD(clockevents_released);	// guarded by clockevents_lock
static DEFINE_RAW_SPINLOCK(clockevents_lock);

// Offers every released device again; a device the tick layer gives up
// while one is offered lands back on the released list and is offered in
// turn, until the list is empty.
static void clockevents_notify_released(void)
{
	while (!list_empty(&clockevents_released)) {
		struct clock_event_device *dev =
			list_entry(clockevents_released.next, struct clock_event_device, list);
		list_move(&dev->list, &clockevent_devices);
		tick_check_new_device(dev);
	}
}

extern "C" void clockevents_register_device(struct clock_event_device *dev)
{
	unsigned long flags;

	clockevent_set_state(dev, CLOCK_EVT_STATE_DETACHED);
	if (!dev->cpumask) {
		WARN_ON(num_possible_cpus() > 1);
		dev->cpumask = cpumask_of(smp_processor_id());
	}

	raw_spin_lock_irqsave(&clockevents_lock, flags);
	list_add(&dev->list, &clockevent_devices);
	tick_check_new_device(dev);
	clockevents_notify_released();
	raw_spin_unlock_irqrestore(&clockevents_lock, flags);
}

extern "C" void clockevents_config_and_register(struct clock_event_device *dev, u32 freq, unsigned long min_delta,
						unsigned long max_delta)
{
	dev->min_delta_ticks = min_delta;
	dev->max_delta_ticks = max_delta;
	clockevents_config(dev, freq);
	clockevents_register_device(dev);
}

// Called with interrupts disabled, by the broadcast layer under its lock
// or from clockevents_update_freq.
extern "C" int __clockevents_update_freq(struct clock_event_device *dev, u32 freq)
{
	clockevents_config(dev, freq);
	if (clockevent_get_state(dev) == CLOCK_EVT_STATE_ONESHOT)
		return clockevents_program_event(dev, dev->next_event, false);
	if (clockevent_get_state(dev) == CLOCK_EVT_STATE_PERIODIC)
		return __clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
	return 0;
}

extern "C" int clockevents_update_freq(struct clock_event_device *dev, u32 freq)
{
	unsigned long flags;

	local_irq_save(flags);
	int ret = tick_broadcast_update_freq(dev, freq);
	if (ret == -ENODEV)
		ret = __clockevents_update_freq(dev, freq);
	local_irq_restore(flags);
	return ret;
}

// Called by the tick layer with clockevents_lock held. Devices are built
// in (no module references exist to drop).
extern "C" void clockevents_exchange_device(struct clock_event_device *old, struct clock_event_device *dev)
{
	if (old) {
		clockevents_switch_state(old, CLOCK_EVT_STATE_DETACHED);
		list_move(&old->list, &clockevents_released);
	}
	if (dev) {
		clockevents_shutdown(dev);
	}
}

extern "C" void clockevents_suspend(void)
{
	struct clock_event_device *dev;

	list_for_each_entry_reverse(dev, &clockevent_devices, list)
		if (dev->suspend && clockevent_get_state(dev) != CLOCK_EVT_STATE_DETACHED)
			dev->suspend(dev);
}

extern "C" void clockevents_resume(void)
{
	struct clock_event_device *dev;

	list_for_each_entry(dev, &clockevent_devices, list)
		if (dev->resume && clockevent_get_state(dev) != CLOCK_EVT_STATE_DETACHED)
			dev->resume(dev);
}

extern "C" void tick_offline_cpu(unsigned int cpu)
{
	raw_spin_lock(&clockevents_lock);
	tick_broadcast_offline(cpu);
	raw_spin_unlock(&clockevents_lock);
}

extern "C" void tick_cleanup_dead_cpu(int cpu)
{
	struct clock_event_device *dev, *tmp;
	unsigned long flags;

	raw_spin_lock_irqsave(&clockevents_lock, flags);
	tick_shutdown((unsigned int)cpu);
	list_for_each_entry_safe(dev, tmp, &clockevents_released, list)
		list_del(&dev->list);
	list_for_each_entry_safe(dev, tmp, &clockevent_devices, list) {
		if (cpumask_test_cpu((unsigned int)cpu, dev->cpumask) && cpumask_weight(dev->cpumask) == 1 &&
		    !tick_is_broadcast_device(dev)) {
			BUG_ON(clockevent_get_state(dev) != CLOCK_EVT_STATE_DETACHED);
			list_del(&dev->list);
		}
	}
	raw_spin_unlock_irqrestore(&clockevents_lock, flags);
}
