// Tick broadcast: a device that keeps running while CPU-local timers stop
// delivers the tick to the CPUs whose own device cannot.
//
// This is the periodic part: the broadcast device is chosen among the
// devices no CPU took as its tick device, CPUs with a dummy or stopping
// device get their periodic tick from it. One-shot broadcast for deep
// idle arrives with the idle states that stop the local timer; until then
// entering broadcast for deep idle answers -EBUSY, so the idle code keeps
// to shallow states.
//
// Locking: tick_broadcast_lock (raw, interrupts disabled or interrupt
// context) guards the masks and the broadcast device; the CPU's own tick
// handler runs after it is released.

#include <orvek/bug.h>
#include <orvek/clockchips.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/smp.h>
#include <orvek/spinlock.h>
#include <orvek/tick.h>

static struct tick_device tick_broadcast_device;	// guarded by tick_broadcast_lock
static struct cpumask tick_broadcast_mask;		// guarded by tick_broadcast_lock
static struct cpumask tick_broadcast_on;		// guarded by tick_broadcast_lock
static struct cpumask tmpmask;				// guarded by tick_broadcast_lock
static int tick_broadcast_forced;			// guarded by tick_broadcast_lock
static DEFINE_RAW_SPINLOCK(tick_broadcast_lock);

extern "C" struct tick_device *tick_get_broadcast_device(void)
{
	return &tick_broadcast_device;
}

extern "C" int tick_is_broadcast_device(struct clock_event_device *dev)
{
	return dev && tick_broadcast_device.evtdev == dev;
}

extern "C" int tick_broadcast_oneshot_active(void)
{
	return tick_broadcast_device.mode == TICKDEV_MODE_ONESHOT;
}

extern "C" bool tick_broadcast_oneshot_available(void)
{
	struct clock_event_device *bc = tick_broadcast_device.evtdev;

	return bc && (bc->features & CE_FEAT_ONESHOT);
}

static bool tick_check_broadcast_device(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	if (newdev->features & (CE_FEAT_DUMMY | CE_FEAT_PERCPU | CE_FEAT_C3STOP))
		return false;
	if (tick_broadcast_device.mode == TICKDEV_MODE_ONESHOT && !(newdev->features & CE_FEAT_ONESHOT))
		return false;
	return !curdev || newdev->rating > curdev->rating;
}

static void tick_broadcast_start_periodic(struct clock_event_device *bc)
{
	if (bc)
		tick_setup_periodic(bc, 1);
}

// Offered every device that did not become a CPU's tick device.
extern "C" void tick_install_broadcast_device(struct clock_event_device *dev, int)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&tick_broadcast_lock, flags);
	struct clock_event_device *cur = tick_broadcast_device.evtdev;
	if (!tick_check_broadcast_device(cur, dev)) {
		raw_spin_unlock_irqrestore(&tick_broadcast_lock, flags);
		return;
	}
	clockevents_exchange_device(cur, dev);
	if (cur)
		cur->event_handler = clockevents_handle_noop;
	tick_broadcast_device.evtdev = dev;
	if (!cpumask_empty(&tick_broadcast_mask))
		tick_broadcast_start_periodic(dev);
	raw_spin_unlock_irqrestore(&tick_broadcast_lock, flags);

	if (!(dev->features & CE_FEAT_ONESHOT))
		return;
	if (tick_broadcast_oneshot_active())
		tick_broadcast_switch_to_oneshot();
	else
		// CPUs kept periodic for lack of a one-shot broadcast device
		// re-check at their next tick.
		tick_clock_notify();
}

static void err_broadcast(const struct cpumask *)
{
	static bool warned;

	if (!warned) {
		warned = true;
		pr_crit("Failed to broadcast timer tick. Some CPUs may be unresponsive.\n");
	}
}

static void tick_device_setup_broadcast_func(struct clock_event_device *dev)
{
	if (!dev->broadcast) {
		dev->broadcast = err_broadcast;
		WARN_ONCE(1, "%s depends on broadcast, but no broadcast function available\n", dev->name);
	}
}

// Called by tick_setup_device with clockevents_lock held: non-zero when
// the CPU's tick comes from the broadcast device.
extern "C" int tick_device_uses_broadcast(struct clock_event_device *dev, int cpu)
{
	unsigned long flags;
	int ret = 0;

	raw_spin_lock_irqsave(&tick_broadcast_lock, flags);
	struct clock_event_device *bc = tick_broadcast_device.evtdev;
	if (dev->features & CE_FEAT_DUMMY) {
		dev->event_handler = tick_handle_periodic;
		tick_device_setup_broadcast_func(dev);
		cpumask_set_cpu((unsigned int)cpu, &tick_broadcast_mask);
		tick_broadcast_start_periodic(bc);
		ret = 1;
	} else {
		if (!(dev->features & CE_FEAT_C3STOP))
			cpumask_clear_cpu((unsigned int)cpu, &tick_broadcast_mask);
		else
			tick_device_setup_broadcast_func(dev);
		if (!cpumask_test_cpu((unsigned int)cpu, &tick_broadcast_on))
			cpumask_clear_cpu((unsigned int)cpu, &tick_broadcast_mask);

		if (tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC) {
			if (cpumask_empty(&tick_broadcast_mask) && bc)
				clockevents_shutdown(bc);
			if (bc && !(bc->features & CE_FEAT_HRTIMER))
				ret = cpumask_test_cpu((unsigned int)cpu, &tick_broadcast_mask);
		}
	}
	raw_spin_unlock_irqrestore(&tick_broadcast_lock, flags);
	return ret;
}

// Returns whether this CPU was in mask and must run its own handler.
static bool tick_do_broadcast(struct cpumask *mask)
{
	unsigned int cpu = smp_processor_id();
	bool local = false;

	if (cpumask_test_cpu(cpu, mask)) {
		struct clock_event_device *bc = tick_broadcast_device.evtdev;
		cpumask_clear_cpu(cpu, mask);
		local = !(bc->features & CE_FEAT_HRTIMER);
	}
	if (!cpumask_empty(mask)) {
		struct tick_device *td = tick_get_device((int)cpumask_first(mask));
		td->evtdev->broadcast(mask);
	}
	return local;
}

extern "C" void tick_handle_periodic_broadcast(struct clock_event_device *dev)
{
	struct tick_device *td = tick_get_device((int)smp_processor_id());
	bool local;

	raw_spin_lock(&tick_broadcast_lock);
	if (clockevent_state_shutdown(tick_broadcast_device.evtdev)) {
		raw_spin_unlock(&tick_broadcast_lock);
		return;
	}
	cpumask_and(&tmpmask, cpu_online_mask, &tick_broadcast_mask);
	local = tick_do_broadcast(&tmpmask);
	if (clockevent_state_oneshot(dev))
		clockevents_program_event(dev, ktime_add(dev->next_event, TICK_NSEC_PERIOD), true);
	raw_spin_unlock(&tick_broadcast_lock);

	if (local)
		td->evtdev->event_handler(td->evtdev);
}

extern "C" void tick_set_periodic_handler(struct clock_event_device *dev, int broadcast)
{
	dev->event_handler = broadcast ? tick_handle_periodic_broadcast : tick_handle_periodic;
}

extern "C" void tick_broadcast_control(enum tick_broadcast_mode mode)
{
	struct tick_device *td = tick_get_device((int)smp_processor_id());
	struct clock_event_device *dev = td->evtdev;
	unsigned int cpu = smp_processor_id();
	unsigned long flags;

	if (!dev || !(dev->features & CE_FEAT_C3STOP) || (dev->features & CE_FEAT_DUMMY))
		return;

	raw_spin_lock_irqsave(&tick_broadcast_lock, flags);
	struct clock_event_device *bc = tick_broadcast_device.evtdev;
	bool bc_stopped = cpumask_empty(&tick_broadcast_mask);

	switch (mode) {
	case TICK_BROADCAST_FORCE:
		tick_broadcast_forced = 1;
		[[fallthrough]];
	case TICK_BROADCAST_ON:
		cpumask_set_cpu(cpu, &tick_broadcast_on);
		if (!cpumask_test_and_set_cpu(cpu, &tick_broadcast_mask)) {
			if (bc && !(bc->features & CE_FEAT_HRTIMER) &&
			    tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC)
				clockevents_shutdown(dev);
		}
		break;
	case TICK_BROADCAST_OFF:
		if (tick_broadcast_forced)
			break;
		cpumask_clear_cpu(cpu, &tick_broadcast_on);
		if (cpumask_test_and_clear_cpu(cpu, &tick_broadcast_mask) &&
		    tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC)
			tick_setup_periodic(dev, 0);
		break;
	}

	if (bc) {
		if (cpumask_empty(&tick_broadcast_mask)) {
			if (!bc_stopped)
				clockevents_shutdown(bc);
		} else if (bc_stopped && tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC) {
			tick_broadcast_start_periodic(bc);
		}
	}
	raw_spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}

extern "C" int tick_broadcast_update_freq(struct clock_event_device *dev, u32 freq)
{
	int ret = -ENODEV;

	if (tick_is_broadcast_device(dev)) {
		raw_spin_lock(&tick_broadcast_lock);
		ret = __clockevents_update_freq(dev, freq);
		raw_spin_unlock(&tick_broadcast_lock);
	}
	return ret;
}

// The broadcast mode turns one-shot once, with the first CPU's tick.
extern "C" void tick_broadcast_switch_to_oneshot(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&tick_broadcast_lock, flags);
	tick_broadcast_device.mode = TICKDEV_MODE_ONESHOT;
	struct clock_event_device *bc = tick_broadcast_device.evtdev;
	if (bc && cpumask_empty(&tick_broadcast_mask))
		clockevents_shutdown(bc);
	raw_spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}

// Deep idle needs one-shot broadcast wake-ups, which are not provided:
// the idle code must stay in states that keep the local timer running.
extern "C" int __tick_broadcast_oneshot_control(enum tick_broadcast_state)
{
	return -EBUSY;
}

extern "C" void tick_broadcast_offline(unsigned int cpu)
{
	raw_spin_lock(&tick_broadcast_lock);
	cpumask_clear_cpu(cpu, &tick_broadcast_mask);
	cpumask_clear_cpu(cpu, &tick_broadcast_on);
	if (tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC && cpumask_empty(&tick_broadcast_mask) &&
	    tick_broadcast_device.evtdev)
		clockevents_shutdown(tick_broadcast_device.evtdev);
	raw_spin_unlock(&tick_broadcast_lock);
}

extern "C" void tick_suspend_broadcast(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&tick_broadcast_lock, flags);
	if (tick_broadcast_device.evtdev)
		clockevents_shutdown(tick_broadcast_device.evtdev);
	raw_spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}

extern "C" void tick_resume_broadcast(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&tick_broadcast_lock, flags);
	struct clock_event_device *bc = tick_broadcast_device.evtdev;
	if (bc) {
		clockevents_tick_resume(bc);
		if (!cpumask_empty(&tick_broadcast_mask)) {
			if (tick_broadcast_device.mode == TICKDEV_MODE_PERIODIC)
				tick_broadcast_start_periodic(bc);
			else
				clockevents_switch_state(bc, CLOCK_EVT_STATE_ONESHOT);
		}
	}
	raw_spin_unlock_irqrestore(&tick_broadcast_lock, flags);
}

extern "C" bool tick_resume_check_broadcast(void)
{
	if (tick_broadcast_device.mode == TICKDEV_MODE_ONESHOT)
		return false;
	return cpumask_test_cpu(smp_processor_id(), &tick_broadcast_mask);
}

extern "C" void tick_broadcast_init(void)
{
	cpumask_clear(&tick_broadcast_mask);
	cpumask_clear(&tick_broadcast_on);
	cpumask_clear(&tmpmask);
}
