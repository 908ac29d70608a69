// Tick devices: which device a CPU takes, the periodic tick and its
// one-shot emulation, the broadcast device, and one-shot programming.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles_tick.h"
#include "fake_clock.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/clockchips.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/tick.h>

namespace {

struct dev_log {
	int periodic = 0, oneshot = 0, shutdown = 0, stopped = 0, programs = 0;
	unsigned long last_ticks = 0;
	std::vector<unsigned int> broadcast_targets;
};

dev_log logs[4];
clock_event_device *devs_for_log[4];

dev_log &log_of(clock_event_device *dev)
{
	for (int i = 0; i < 4; i++)
		if (devs_for_log[i] == dev)
			return logs[i];
	static dev_log none;
	return none;
}

int op_periodic(clock_event_device *d) { log_of(d).periodic++; return 0; }
int op_oneshot(clock_event_device *d) { log_of(d).oneshot++; return 0; }
int op_shutdown(clock_event_device *d) { log_of(d).shutdown++; return 0; }
int op_stopped(clock_event_device *d) { log_of(d).stopped++; return 0; }
int op_next(unsigned long ticks, clock_event_device *d)
{
	log_of(d).programs++;
	log_of(d).last_ticks = ticks;
	return 0;
}

void bcast_to_log(const cpumask *mask)
{
	unsigned int cpu;
	for_each_cpu(cpu, mask)
		logs[3].broadcast_targets.push_back(cpu);
}

clock_event_device make_dev(const char *name, unsigned int features, int rating, const cpumask *mask, int irq = -1)
{
	clock_event_device d{};
	d.name = name;
	d.features = features;
	d.rating = rating;
	d.cpumask = mask;
	d.irq = irq;
	d.set_state_periodic = op_periodic;
	d.set_state_oneshot = op_oneshot;
	d.set_state_shutdown = op_shutdown;
	d.set_state_oneshot_stopped = op_stopped;
	d.set_next_event = op_next;
	d.min_delta_ticks = 2;
	d.max_delta_ticks = 0x7fffffff;
	if (features & CE_FEAT_ONESHOT)
		clockevents_config(&d, 1000000000); // one tick per ns
	return d;
}

void two_cpus()
{
	for (unsigned int cpu = 0; cpu < 2; cpu++) {
		set_cpu_possible(cpu, true);
		set_cpu_online(cpu, true);
	}
	host::set_cpu(0);
}

// Choice of a CPU's device (CPU 0 of two, tick in periodic mode).
TEST(TickDevice, ReplacementChoice)
{
	two_cpus();
	tickdouble::reset();
	const cpumask *local = cpumask_of(0), *other = cpumask_of(1), *all = cpu_possible_mask;
	struct Case {
		const char *what;
		unsigned int cur_feat;
		int cur_rating;
		const cpumask *cur_mask; // null: no current device
		unsigned int new_feat;
		int new_rating;
		const cpumask *new_mask;
		bool irq_movable;
		bool want;
	} cases[] = {
		{"first device", 0, 0, nullptr, CE_FEAT_PERIODIC, 10, all, true, true},
		{"mask without this CPU", 0, 0, nullptr, CE_FEAT_ONESHOT, 300, other, true, false},
		{"lower-rated local replaces global", CE_FEAT_ONESHOT, 250, all, CE_FEAT_ONESHOT, 100, local, true, true},
		{"higher-rated global never replaces local", CE_FEAT_ONESHOT, 100, local, CE_FEAT_ONESHOT, 250, all, true,
		 false},
		{"global with a fixed interrupt", 0, 0, nullptr, CE_FEAT_ONESHOT, 250, all, false, false},
		{"periodic-only loses to one-shot", CE_FEAT_ONESHOT, 10, local, CE_FEAT_PERIODIC, 500, local, true, false},
		{"same mask, lower rating", CE_FEAT_ONESHOT, 100, local, CE_FEAT_ONESHOT, 50, local, true, false},
		{"same mask, higher rating", CE_FEAT_ONESHOT, 100, local, CE_FEAT_ONESHOT, 150, local, true, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		tickdouble::can_set_affinity = c.irq_movable;
		clock_event_device cur = make_dev("cur", c.cur_feat, c.cur_rating, c.cur_mask);
		clock_event_device nd = make_dev("new", c.new_feat, c.new_rating, c.new_mask, 5);
		EXPECT_EQ(tick_check_replacement(c.cur_mask ? &cur : nullptr, &nd), c.want);
	}

	// Once the CPU runs one-shot, a device without one-shot is refused.
	tick_get_device(0)->mode = TICKDEV_MODE_ONESHOT;
	clock_event_device po = make_dev("po", CE_FEAT_PERIODIC, 500, local);
	EXPECT_FALSE(tick_check_replacement(nullptr, &po));
	tick_get_device(0)->mode = TICKDEV_MODE_PERIODIC;
	tickdouble::reset();
}

// One boot's story on CPU 0: the HPET-like global device ticks first, a
// CPU-local one-shot device takes over and the HPET becomes the broadcast
// device; a dummy device on CPU 1 gets its tick by broadcast.
TEST(TickDevice, RegistrationPeriodicAndBroadcast)
{
	two_cpus();
	tickdouble::reset();
	host::printk_clear();
	fakeclock::mono = 1000000000;

	static clock_event_device hpet, lapic, dummy;
	hpet = make_dev("hpet", CE_FEAT_PERIODIC | CE_FEAT_ONESHOT, 50, cpumask_of(0), 0);
	lapic = make_dev("lapic", CE_FEAT_ONESHOT, 100, cpumask_of(0));
	dummy = make_dev("dummy", CE_FEAT_DUMMY, 100, cpumask_of(1));
	dummy.broadcast = bcast_to_log;
	devs_for_log[0] = &hpet;
	devs_for_log[1] = &lapic;
	devs_for_log[2] = &dummy;

	clockevents_register_device(&hpet);
	struct tick_device *td = tick_get_device(0);
	EXPECT_EQ(td->evtdev, &hpet);
	EXPECT_EQ(td->mode, TICKDEV_MODE_PERIODIC);
	EXPECT_EQ(tick_do_timer_cpu, 0);
	EXPECT_EQ(tick_next_period, 1000000000);
	EXPECT_TRUE(clockevent_state_periodic(&hpet));
	EXPECT_EQ(logs[0].periodic, 1);
	EXPECT_EQ(hpet.event_handler, tick_handle_periodic);

	for (int i = 0; i < 3; i++)
		hpet.event_handler(&hpet);
	EXPECT_EQ(tickdouble::do_timer_ticks, 3);
	EXPECT_EQ(tickdouble::wall_updates, 3);
	EXPECT_EQ(tickdouble::process_ticks, 3);
	EXPECT_EQ(tick_next_period, 1003000000);

	// The local one-shot device wins; without periodic support it runs
	// one-shot at the next tick period.
	clockevents_register_device(&lapic);
	EXPECT_EQ(td->evtdev, &lapic);
	EXPECT_TRUE(clockevent_state_oneshot(&lapic));
	EXPECT_EQ(lapic.next_event, 1003000000);
	EXPECT_EQ(lapic.event_handler, tick_handle_periodic);
	// The HPET, given back, was offered again and became the broadcast
	// device, shut down while no CPU needs broadcast.
	EXPECT_TRUE(tick_is_broadcast_device(&hpet));
	EXPECT_TRUE(clockevent_state_shutdown(&hpet));
	EXPECT_EQ(hpet.next_event, KTIME_MAX);

	// Emulated periodic tick on time: one tick, next one a period later.
	fakeclock::mono = 1003000000;
	lapic.event_handler(&lapic);
	EXPECT_EQ(tickdouble::process_ticks, 4);
	EXPECT_EQ(lapic.next_event, 1004000000);

	// Three periods missed: one tick only when the clock source cannot
	// drive high resolution, one per missed period when it can.
	struct {
		bool hres;
		int ticks;
	} behind[] = {{false, 1}, {true, 4}};
	for (auto b : behind) {
		SCOPED_TRACE(b.hres);
		tickdouble::valid_for_hres = b.hres;
		int before = tickdouble::process_ticks;
		ktime_t due = lapic.next_event;
		fakeclock::mono = due + 3500000;
		lapic.event_handler(&lapic);
		EXPECT_EQ(tickdouble::process_ticks - before, b.ticks);
		EXPECT_EQ(lapic.next_event, due + 4000000);
	}
	tickdouble::valid_for_hres = false;

	// CPU 1's dummy device is served by periodic broadcast from the HPET.
	host::set_cpu(1);
	clockevents_register_device(&dummy);
	EXPECT_EQ(tick_get_device(1)->evtdev, &dummy);
	EXPECT_EQ(tick_do_timer_cpu, 0);
	EXPECT_TRUE(clockevent_state_periodic(&hpet));
	EXPECT_EQ(hpet.event_handler, tick_handle_periodic_broadcast);
	host::set_cpu(0);
	int before = tickdouble::process_ticks;
	hpet.event_handler(&hpet);
	EXPECT_EQ(logs[3].broadcast_targets, std::vector<unsigned int>{1});
	EXPECT_EQ(tickdouble::process_ticks, before); // CPU 0 is not a target

	// One-shot programming: KTIME_MAX stops the device, a finite time
	// restarts it.
	fakeclock::mono = 2000000000;
	EXPECT_EQ(tick_program_event(KTIME_MAX, 0), 0);
	EXPECT_TRUE(clockevent_state_oneshot_stopped(&lapic));
	EXPECT_EQ(lapic.next_event, KTIME_MAX);
	int programs = logs[1].programs;
	EXPECT_EQ(tick_program_event(2000500000, 0), 0);
	EXPECT_TRUE(clockevent_state_oneshot(&lapic));
	EXPECT_EQ(logs[1].programs, programs + 1);
	EXPECT_EQ(logs[1].last_ticks, 500000u);
	EXPECT_EQ(tick_program_event(1999000000, 0), -ETIME);

	// Switching to one-shot mode; CPU 1's dummy device cannot.
	EXPECT_EQ(tick_switch_to_oneshot(clockevents_handle_noop), 0);
	EXPECT_TRUE(tick_oneshot_mode_active());
	host::set_cpu(1);
	host::printk_clear();
	EXPECT_EQ(tick_switch_to_oneshot(clockevents_handle_noop), -EINVAL);
	EXPECT_EQ(host::printk_log(), "Clockevents: could not switch to one-shot mode: dummy is not functional.\n");
	host::set_cpu(0);
}

} // namespace
