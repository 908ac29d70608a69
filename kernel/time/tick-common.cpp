// Tick devices: which clock event device drives each CPU's tick, the
// periodic tick handler and the CPU that advances jiffies.
//
// Context: a CPU's tick device is changed only on that CPU with interrupts
// disabled, under clockevents_lock for installation and shutdown. Jiffies
// and tick_next_period change only under jiffies_lock with jiffies_seq
// open; lockless readers retry on the sequence.

#include <orvek/bug.h>
#include <orvek/clockchips.h>
#include <orvek/cpumask.h>
#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/smp.h>
#include <orvek/tick.h>
#include <orvek/timekeeping.h>
#include <orvek/timer.h>

#include <arch/irq.h>
#include <arch/traps.h>

static DEFINE_PER_CPU(struct tick_device, tick_cpu_device);

extern "C" {
int tick_do_timer_cpu = DO_TIMER_CPU_BOOT;
ktime_t tick_next_period;	// guarded by jiffies_lock + jiffies_seq
raw_spinlock_t jiffies_lock = __RAW_SPIN_LOCK_UNLOCKED(jiffies_lock);
seqcount_t jiffies_seq = SEQCNT_ZERO(jiffies_seq);
}

extern "C" struct tick_device *tick_get_device(int cpu)
{
	return per_cpu_ptr(&tick_cpu_device, (unsigned int)cpu);
}

static bool tick_device_is_functional(const struct clock_event_device *dev)
{
	return !(dev->features & CE_FEAT_DUMMY);
}

extern "C" int tick_is_oneshot_available(void)
{
	struct clock_event_device *dev = this_cpu_ptr(&tick_cpu_device)->evtdev;

	if (!dev || !(dev->features & CE_FEAT_ONESHOT))
		return 0;
	if (!(dev->features & CE_FEAT_C3STOP))
		return 1;
	return tick_broadcast_oneshot_available();
}

extern "C" int tick_broadcast_oneshot_control(enum tick_broadcast_state state)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);

	if (!td->evtdev || !(td->evtdev->features & CE_FEAT_C3STOP))
		return 0;
	return __tick_broadcast_oneshot_control(state);
}

static void tick_periodic(int cpu)
{
	if (tick_do_timer_cpu == cpu) {
		raw_spin_lock(&jiffies_lock);
		write_seqcount_begin(&jiffies_seq);
		tick_next_period = ktime_add(tick_next_period, TICK_NSEC_PERIOD);
		do_timer(1);
		write_seqcount_end(&jiffies_seq);
		raw_spin_unlock(&jiffies_lock);
		update_wall_time();
	}

	struct pt_regs *regs = get_irq_regs();
	update_process_times(regs && user_mode(regs));
	// The kernel profiler's per-tick hook (profile_tick) runs here once
	// the profiler exists.
}

extern "C" void tick_handle_periodic(struct clock_event_device *dev)
{
	int cpu = (int)smp_processor_id();
	ktime_t next = dev->next_event;

	tick_periodic(cpu);

	// The CPU switched to high resolution or NOHZ during this tick, or
	// the hardware is truly periodic: nothing to emulate.
	if (dev->event_handler != tick_handle_periodic)
		return;
	if (!clockevent_state_oneshot(dev))
		return;
	for (;;) {
		next = ktime_add(next, TICK_NSEC_PERIOD);
		if (!clockevents_program_event(dev, next, false))
			return;
		// The next tick is already past: account it now, but only when
		// the clock source can tell how much time went by.
		if (timekeeping_valid_for_hres())
			tick_periodic(cpu);
	}
}

extern "C" void tick_setup_periodic(struct clock_event_device *dev, int broadcast)
{
	tick_set_periodic_handler(dev, broadcast);
	if (!tick_device_is_functional(dev))
		return;

	if ((dev->features & CE_FEAT_PERIODIC) && !tick_broadcast_oneshot_active()) {
		clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
		return;
	}

	ktime_t next;
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&jiffies_seq);
		next = tick_next_period;
	} while (read_seqcount_retry(&jiffies_seq, seq));

	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	while (clockevents_program_event(dev, next, false))
		next = ktime_add(next, TICK_NSEC_PERIOD);
}

static void tick_setup_device(struct tick_device *td, struct clock_event_device *newdev, int cpu,
			      const struct cpumask *cpumask)
{
	void (*handler)(struct clock_event_device *) = nullptr;
	ktime_t next_event = 0;

	if (!td->evtdev) {
		if (tick_do_timer_cpu == DO_TIMER_CPU_BOOT) {
			tick_do_timer_cpu = cpu;
			tick_next_period = ktime_get();
		}
		td->mode = TICKDEV_MODE_PERIODIC;
	} else {
		handler = td->evtdev->event_handler;
		next_event = td->evtdev->next_event;
		td->evtdev->event_handler = clockevents_handle_noop;
	}

	td->evtdev = newdev;
	if (!cpumask_equal(newdev->cpumask, cpumask))
		irq_set_affinity((unsigned int)newdev->irq, cpumask);

	if (tick_device_uses_broadcast(newdev, cpu))
		return;

	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(newdev, 0);
	else
		tick_setup_oneshot(newdev, handler, next_event);
}

extern "C" void tick_install_replacement(struct clock_event_device *newdev)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);
	int cpu = (int)smp_processor_id();

	clockevents_exchange_device(td->evtdev, newdev);
	tick_setup_device(td, newdev, cpu, cpumask_of((unsigned int)cpu));
	if (newdev->features & CE_FEAT_ONESHOT)
		tick_oneshot_notify();
}

static bool tick_check_percpu(struct clock_event_device *curdev, struct clock_event_device *newdev, int cpu)
{
	if (!cpumask_test_cpu((unsigned int)cpu, newdev->cpumask))
		return false;
	if (cpumask_equal(newdev->cpumask, cpumask_of((unsigned int)cpu)))
		return true;
	if (newdev->irq >= 0 && !irq_can_set_affinity((unsigned int)newdev->irq))
		return false;
	// A CPU-local device wins against any non-local one.
	if (curdev && cpumask_equal(curdev->cpumask, cpumask_of((unsigned int)cpu)))
		return false;
	return true;
}

static bool tick_check_preferred(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	if (!(newdev->features & CE_FEAT_ONESHOT)) {
		if (curdev && (curdev->features & CE_FEAT_ONESHOT))
			return false;
		if (tick_oneshot_mode_active())
			return false;
	}
	// With the CPU test above, differing masks let a CPU-local device
	// replace a non-local one whatever their ratings.
	return !curdev || newdev->rating > curdev->rating || !cpumask_equal(curdev->cpumask, newdev->cpumask);
}

extern "C" bool tick_check_replacement(struct clock_event_device *curdev, struct clock_event_device *newdev)
{
	if (!tick_check_percpu(curdev, newdev, (int)smp_processor_id()))
		return false;
	return tick_check_preferred(curdev, newdev);
}

// Called with clockevents_lock held, for each new or released device.
extern "C" void tick_check_new_device(struct clock_event_device *newdev)
{
	int cpu = (int)smp_processor_id();
	struct tick_device *td = per_cpu_ptr(&tick_cpu_device, (unsigned int)cpu);
	struct clock_event_device *curdev = td->evtdev;

	if (!tick_check_replacement(curdev, newdev)) {
		tick_install_broadcast_device(newdev, cpu);
		return;
	}

	// The broadcast device keeps serving broadcast: it is not given
	// back to the clock event layer.
	if (tick_is_broadcast_device(curdev)) {
		clockevents_shutdown(curdev);
		curdev = nullptr;
	}
	clockevents_exchange_device(curdev, newdev);
	tick_setup_device(td, newdev, cpu, cpumask_of((unsigned int)cpu));
	if (newdev->features & CE_FEAT_ONESHOT)
		tick_oneshot_notify();
}

extern "C" void tick_handover_do_timer(void)
{
	if (tick_do_timer_cpu == (int)smp_processor_id())
		tick_do_timer_cpu = (int)cpumask_first(cpu_online_mask);
}

// After the CPU died; called with clockevents_lock held.
extern "C" void tick_shutdown(unsigned int cpu)
{
	struct tick_device *td = per_cpu_ptr(&tick_cpu_device, cpu);
	struct clock_event_device *dev = td->evtdev;

	td->mode = TICKDEV_MODE_PERIODIC;
	if (dev) {
		clockevent_set_state(dev, CLOCK_EVT_STATE_DETACHED);
		clockevents_exchange_device(dev, nullptr);
		dev->event_handler = clockevents_handle_noop;
		td->evtdev = nullptr;
	}
}

extern "C" void tick_suspend_local(void)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);

	if (td->evtdev)
		clockevents_shutdown(td->evtdev);
}

extern "C" void tick_resume_local(void)
{
	struct tick_device *td = this_cpu_ptr(&tick_cpu_device);
	bool broadcast = tick_resume_check_broadcast();

	if (!td->evtdev)
		return;
	clockevents_tick_resume(td->evtdev);
	if (!broadcast) {
		if (td->mode == TICKDEV_MODE_PERIODIC)
			tick_setup_periodic(td->evtdev, 0);
		else
			tick_resume_oneshot();
	}
	// hrtimers_resume_local runs here once suspend and resume exist.
}

extern "C" void tick_suspend(void)
{
	tick_suspend_local();
	tick_suspend_broadcast();
}

extern "C" void tick_resume(void)
{
	tick_resume_broadcast();
	tick_resume_local();
}

extern "C" void tick_init(void)
{
	tick_broadcast_init();
}
