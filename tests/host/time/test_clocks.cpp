// Clock-source and clock-event factor arithmetic against worked figures
// and against 128-bit references.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/clockchips.h>
#include <orvek/clocksource.h>
#include <orvek/errno.h>

using u128 = unsigned __int128;

namespace {

struct FreqCase {
	const char *what;
	u64 mask;
	u32 scale, freq;
	u32 mult, shift, maxadj, margin;
	u64 max_cycles, max_idle_ns; // 0: checked against the reference only
};

const FreqCase freq_cases[] = {
	{"64-bit at 1 GHz, range capped at 600 s", ~0ULL, 1, 1000000000, 8388608, 23, 922746, 200000, 0, 0},
	{"64-bit at 3 GHz", ~0ULL, 1, 3000000000U, 5592405, 24, 615164, 200000, 0, 0},
	{"32-bit at 25 MHz", 0xffffffffULL, 1, 25000000, 2684354560U, 26, 295279001, 200000, 0xffffffffULL,
	 76450417870ULL},
};

TEST(Clocksource, UpdateFreqScaleWorkedFigures)
{
	for (const auto &c : freq_cases) {
		SCOPED_TRACE(c.what);
		clocksource cs{};
		cs.name = "test";
		cs.mask = c.mask;
		__clocksource_update_freq_scale(&cs, c.scale, c.freq);
		EXPECT_EQ(cs.mult, c.mult);
		EXPECT_EQ(cs.shift, c.shift);
		EXPECT_EQ(cs.maxadj, c.maxadj);
		EXPECT_EQ(cs.uncertainty_margin, c.margin);

		// The cycle bound is the largest that the upward-corrected
		// factor multiplies without overflow, capped by the mask.
		u128 up = (u128)cs.mult + cs.maxadj;
		EXPECT_LE((u128)cs.max_cycles * up, (u128)~0ULL);
		if (cs.max_cycles < cs.mask) {
			EXPECT_GT((u128)(cs.max_cycles + 1) * up, (u128)~0ULL);
		}
		u64 idle = (u64)(((u128)cs.max_cycles * (cs.mult - cs.maxadj)) >> cs.shift) / 2;
		EXPECT_EQ(cs.max_idle_ns, idle);
		if (c.max_cycles) {
			EXPECT_EQ(cs.max_cycles, c.max_cycles);
		}
		if (c.max_idle_ns) {
			EXPECT_EQ(cs.max_idle_ns, c.max_idle_ns);
		}
	}
}

TEST(Clocksource, UncertaintyMargin)
{
	struct {
		u32 scale, freq, preset, want;
	} cases[] = {
		{1, 1000, 0, 1000000},          // slow counter: one period
		{1000, 1, 0, 1000000},          // the same rate given in kHz
		{1, 100000000, 0, 200000},      // fast counter: the floor
		{1, 0, 0, WD_DEFAULT_MARGIN_NS}, // no frequency known
		{1, 1000, 5000000, 5000000},    // preset margin kept
	};
	for (const auto &c : cases) {
		clocksource cs{};
		cs.name = "margin";
		cs.mask = 0xffffffff;
		cs.mult = 1 << 20;
		cs.shift = 20;
		cs.uncertainty_margin = c.preset;
		__clocksource_update_freq_scale(&cs, c.scale, c.freq);
		EXPECT_EQ(cs.uncertainty_margin, c.want) << c.scale << " " << c.freq;
	}
}

TEST(Clocksource, UpdateFreqPrintsInfoLine)
{
	host::printk_clear();
	clocksource cs{};
	cs.name = "tsc-test";
	cs.mask = 0xffffffff;
	__clocksource_update_freq_scale(&cs, 1, 25000000);
	EXPECT_NE(host::printk_log().find("clocksource: tsc-test: mask: 0xffffffff max_cycles: 0xffffffff, "
					  "max_idle_ns: 76450417870 ns\n"),
		  std::string::npos)
		<< host::printk_log();
}

// Whatever the rates, maxsec seconds of counts times mult fit in 64 bits,
// the ratio is the nearest one at that shift, and one more bit of shift
// would not have fitted.
TEST(Clocksource, CalcMultShiftAgainstReference)
{
	std::mt19937_64 rng(23);
	for (int i = 0; i < 20000; i++) {
		u32 from = (u32)(rng() % 4000000000U) + 1;
		u32 to = (u32)(rng() % 4000000000U) + 1;
		u32 maxsec = (u32)(rng() % 1200) + 1;
		u32 mult, shift;
		clocks_calc_mult_shift(&mult, &shift, from, to, maxsec);
		SCOPED_TRACE(testing::Message() << from << " -> " << to << " over " << maxsec);

		u128 ideal = (((u128)to << shift) + from / 2) / from;
		if (ideal > 0xffffffffULL)
			continue; // the 32-bit result truncates by design at shift 0
		ASSERT_EQ(mult, (u32)ideal);
		u128 span = (u128)maxsec * from;
		unsigned bits = 0;
		for (u128 t = span >> 32; t; t >>= 1)
			bits++;
		u64 allowance = 32 - bits;
		if (shift > 0) {
			ASSERT_EQ((u64)ideal >> allowance, 0u);
		}
		if (shift < 32) {
			u128 next = (((u128)to << (shift + 1)) + from / 2) / from;
			ASSERT_NE((u64)(next >> allowance), 0u);
		}
	}
}

TEST(Clocksource, CyclesToNsecSafe)
{
	clocksource cs{};
	cs.name = "c";
	cs.mask = 0xffffffff;
	__clocksource_update_freq_scale(&cs, 1, 25000000);
	struct {
		u64 start, end, want;
	} cases[] = {
		{100, 125, 1000},                        // 25 cycles at 25 MHz
		{0xfffffff0, 0x0000000f, 31 * 40},        // across the wrap
		{125, 100, 0},                            // backwards: negative
		{0, 0x7fffffff, (u64)0x7fffffff * 40},    // largest positive
		{0, 0x80000000, 0},                       // top bit: negative
	};
	for (const auto &c : cases)
		EXPECT_EQ(cycles_to_nsec_safe(&cs, c.start, c.end), c.want) << c.start << " " << c.end;

	// Above max_cycles the product takes 128 bits.
	clocksource big{};
	big.name = "big";
	big.mask = ~0ULL;
	big.mult = 1u << 31;
	big.shift = 1;
	big.max_cycles = 1000;
	EXPECT_EQ(cycles_to_nsec_safe(&big, 0, 1ULL << 40), (u64)((u128(1) << 40) * (1u << 31) >> 1));
}

TEST(Clocksource, RefinedJiffiesForLegacyTimer)
{
	// 1193 cycles per tick at 1193182 Hz last 999847.6 ns.
	u32 mult = refined_jiffies_mult(1193182);
	EXPECT_EQ(mult & 0xff, 0u);
	EXPECT_NEAR((double)(mult >> 8), 1193.0 / 1193182 * 1e9, 1.0);
	// An exact 1 kHz multiple gives exactly one millisecond: the jiffies factor.
	EXPECT_EQ(refined_jiffies_mult(1000000), 256000000u);
}

struct DeviceCase {
	const char *what;
	u32 freq;
	unsigned long min_ticks, max_ticks;
	u32 mult, shift;
	u64 min_ns, max_ns;
};

TEST(Clockevents, ConfigWorkedFigures)
{
	clock_event_device dev{};
	dev.features = CE_FEAT_ONESHOT;
	dev.min_delta_ticks = 2;
	dev.max_delta_ticks = 0x7fffffff;
	clockevents_config(&dev, 1000000);
	EXPECT_EQ(dev.mult, 4294967u);
	EXPECT_EQ(dev.shift, 32u);
	EXPECT_EQ(dev.min_delta_ns, 2001u);
	EXPECT_EQ(dev.max_delta_ns, 2147483795001ULL);
}

// Converting a delta back to ticks never yields fewer ticks than the
// minimum; the maximum of a device above 1 GHz is not rounded up, so it
// never exceeds the device's limit.
TEST(Clockevents, DeltaConversionBounds)
{
	const struct {
		u32 freq;
		unsigned long min_ticks, max_ticks;
	} cases[] = {
		{3000000000U, 0xf, 0x7fffffffUL},
		{3000000000U, 3000, 0xffffffffffUL},
		{1000000, 2, 0x7fffffff},
		{14318180, 0x11, 0xffffffffUL},
		{1193182, 1, 0xffff},
		{1000000000U, 1, 0xffffffffUL},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.freq << " Hz");
		clock_event_device dev{};
		dev.features = CE_FEAT_ONESHOT;
		dev.min_delta_ticks = c.min_ticks;
		dev.max_delta_ticks = c.max_ticks;
		clockevents_config(&dev, c.freq);
		u64 min_back = (u64)(((u128)dev.min_delta_ns * dev.mult) >> dev.shift);
		u64 max_back = (u64)(((u128)dev.max_delta_ns * dev.mult) >> dev.shift);
		EXPECT_GE(dev.min_delta_ns, 1000u);
		if (dev.min_delta_ns > 1000) {
			EXPECT_GE(min_back, c.min_ticks);
		}
		EXPECT_LE(max_back, c.max_ticks);
		if (dev.mult > (1ULL << dev.shift)) {
			// Above 1 GHz: the maximum is the plain quotient.
			u128 c_max = (u128)c.max_ticks << dev.shift;
			EXPECT_EQ(dev.max_delta_ns, (u64)(c_max / dev.mult));
		}
	}
}

TEST(Clockevents, Delta2nsSaturatesAndFloors)
{
	clock_event_device dev{};
	dev.mult = 1u << 31;
	dev.shift = 32; // half a tick per ns
	EXPECT_EQ(clockevent_delta2ns(1, &dev), 1000u);
	EXPECT_EQ(clockevent_delta2ns(4000, &dev), 8000u);
	// latch << shift overflows: saturate at 2^64 - 1 instead of wrapping.
	EXPECT_EQ(clockevent_delta2ns(1UL << 40, &dev), ~0ULL / (1u << 31));
}

int fake_calls;
int fake_result;
int fake_op(clock_event_device *)
{
	fake_calls++;
	return fake_result;
}

TEST(Clockevents, SwitchStateTable)
{
	const struct {
		const char *what;
		unsigned features;
		bool ops;
		clock_event_state from, to;
		int driver_result;
		int want;
		int want_calls;
		clock_event_state after;
	} cases[] = {
		{"same state: nothing", CE_FEAT_PERIODIC, true, CLOCK_EVT_STATE_PERIODIC, CLOCK_EVT_STATE_PERIODIC, 0, 0, 0,
		 CLOCK_EVT_STATE_PERIODIC},
		{"periodic without the feature", CE_FEAT_ONESHOT, true, CLOCK_EVT_STATE_SHUTDOWN, CLOCK_EVT_STATE_PERIODIC,
		 0, -ENOSYS, 0, CLOCK_EVT_STATE_SHUTDOWN},
		{"one-shot without the feature", CE_FEAT_PERIODIC, true, CLOCK_EVT_STATE_SHUTDOWN, CLOCK_EVT_STATE_ONESHOT,
		 0, -ENOSYS, 0, CLOCK_EVT_STATE_SHUTDOWN},
		{"periodic", CE_FEAT_PERIODIC, true, CLOCK_EVT_STATE_SHUTDOWN, CLOCK_EVT_STATE_PERIODIC, 0, 0, 1,
		 CLOCK_EVT_STATE_PERIODIC},
		{"driver refuses: state stays", CE_FEAT_ONESHOT, true, CLOCK_EVT_STATE_SHUTDOWN, CLOCK_EVT_STATE_ONESHOT,
		 -EIO, -EIO, 1, CLOCK_EVT_STATE_SHUTDOWN},
		{"shutdown without op", 0, false, CLOCK_EVT_STATE_PERIODIC, CLOCK_EVT_STATE_SHUTDOWN, 0, 0, 0,
		 CLOCK_EVT_STATE_SHUTDOWN},
		{"detach calls shutdown", 0, true, CLOCK_EVT_STATE_SHUTDOWN, CLOCK_EVT_STATE_DETACHED, 0, 0, 1,
		 CLOCK_EVT_STATE_DETACHED},
		{"stopped only from one-shot", CE_FEAT_ONESHOT, true, CLOCK_EVT_STATE_PERIODIC,
		 CLOCK_EVT_STATE_ONESHOT_STOPPED, 0, -EINVAL, 0, CLOCK_EVT_STATE_PERIODIC},
		{"stopped without op", CE_FEAT_ONESHOT, false, CLOCK_EVT_STATE_ONESHOT, CLOCK_EVT_STATE_ONESHOT_STOPPED, 0,
		 -ENOSYS, 0, CLOCK_EVT_STATE_ONESHOT},
		{"stopped from one-shot", CE_FEAT_ONESHOT, true, CLOCK_EVT_STATE_ONESHOT, CLOCK_EVT_STATE_ONESHOT_STOPPED,
		 0, 0, 1, CLOCK_EVT_STATE_ONESHOT_STOPPED},
		{"dummy: recorded without the driver", CE_FEAT_DUMMY, true, CLOCK_EVT_STATE_SHUTDOWN,
		 CLOCK_EVT_STATE_PERIODIC, -EIO, 0, 0, CLOCK_EVT_STATE_PERIODIC},
		{"unknown state", CE_FEAT_PERIODIC | CE_FEAT_ONESHOT, true, CLOCK_EVT_STATE_SHUTDOWN,
		 (clock_event_state)7, 0, -ENOSYS, 0, CLOCK_EVT_STATE_SHUTDOWN},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		clock_event_device dev{};
		dev.features = c.features;
		dev.mult = 1;
		if (c.ops) {
			dev.set_state_periodic = fake_op;
			dev.set_state_oneshot = fake_op;
			dev.set_state_oneshot_stopped = fake_op;
			dev.set_state_shutdown = fake_op;
		}
		clockevent_set_state(&dev, c.from);
		fake_calls = 0;
		fake_result = c.driver_result;
		EXPECT_EQ(clockevents_switch_state(&dev, c.to), c.want);
		EXPECT_EQ(fake_calls, c.want_calls);
		EXPECT_EQ(clockevent_get_state(&dev), c.after);
	}
}

} // namespace

#include "fake_clock.h"

namespace {

struct program_log {
	int calls = 0;
	int fail_first = 0; // refuse this many calls (-1: always)
	unsigned long last_ticks = 0;
} plog;

int record_next_event(unsigned long ticks, clock_event_device *)
{
	plog.calls++;
	plog.last_ticks = ticks;
	if (plog.fail_first < 0 || plog.calls <= plog.fail_first)
		return -ETIME;
	return 0;
}

clock_event_device oneshot_device()
{
	clock_event_device dev{};
	dev.name = "fake";
	dev.features = CE_FEAT_ONESHOT;
	dev.min_delta_ticks = 1;
	dev.max_delta_ticks = 0xffffffff;
	dev.set_next_event = record_next_event;
	clockevents_config(&dev, 1000000000); // one tick per ns
	clockevent_set_state(&dev, CLOCK_EVT_STATE_ONESHOT);
	return dev;
}

TEST(Clockevents, ProgramEvent)
{
	fakeclock::mono = 1000000;
	clock_event_device dev = oneshot_device();
	plog = {};

	// In the past without force: refused, but next_event records it.
	EXPECT_EQ(clockevents_program_event(&dev, 999000, false), -ETIME);
	EXPECT_EQ(dev.next_event, 999000);
	EXPECT_EQ(plog.calls, 0);

	EXPECT_EQ(clockevents_program_event(&dev, 1000000 + 50000, false), 0);
	EXPECT_NEAR((double)plog.last_ticks, 50000, 1);
	// Beyond the device's range: clamped to its maximum.
	EXPECT_EQ(clockevents_program_event(&dev, KTIME_MAX - 1, false), 0);
	EXPECT_LE(plog.last_ticks, 0xffffffffUL);
	// Below its minimum: raised to it.
	EXPECT_EQ(clockevents_program_event(&dev, 1000001, false), 0);
	EXPECT_EQ(plog.last_ticks, (unsigned long)((dev.min_delta_ns * dev.mult) >> dev.shift));

	// A shut-down device is left alone.
	clockevent_set_state(&dev, CLOCK_EVT_STATE_SHUTDOWN);
	int before = plog.calls;
	EXPECT_EQ(clockevents_program_event(&dev, 2000000, true), 0);
	EXPECT_EQ(plog.calls, before);
	EXPECT_EQ(dev.next_event, 2000000);
	clockevents_shutdown(&dev);
	EXPECT_EQ(dev.next_event, KTIME_MAX);
}

// A device that never accepts: three tries at each minimum, raised from
// 5000 ns by half each time up to one tick, then the device is given up.
TEST(Clockevents, MinDeltaBackOffGivesUp)
{
	fakeclock::mono = 5000000;
	clock_event_device dev = oneshot_device();
	plog = {};
	plog.fail_first = -1;
	host::printk_clear();

	EXPECT_EQ(clockevents_program_event(&dev, 4000000, true), -ETIME);
	EXPECT_EQ(dev.next_event, KTIME_MAX);

	std::vector<unsigned long long> mins;
	for (unsigned long long m = 5000; m < 1000000; m += m / 2)
		mins.push_back(m);
	mins.push_back(1000000);
	std::string want;
	for (auto m : mins)
		want += "CE: fake increased min_delta_ns to " + std::to_string(m) + " nsec\n";
	want += "CE: Reprogramming failure. Giving up\n";
	EXPECT_EQ(host::printk_log(), want);
	// Three tries at the configured minimum and at every raised one.
	EXPECT_EQ(plog.calls, (int)(3 * (mins.size() + 1)));
	EXPECT_EQ(dev.retries, (unsigned long)plog.calls);
	EXPECT_EQ(dev.min_delta_ns, 1000000u);
}

TEST(Clockevents, ForcedProgrammingRecoversOnRetry)
{
	fakeclock::mono = 5000000;
	clock_event_device dev = oneshot_device();
	plog = {};
	plog.fail_first = 4; // refused at the first minimum, accepted at 5000 ns
	host::printk_clear();
	EXPECT_EQ(clockevents_program_event(&dev, 5000000 + 10, true), 0);
	EXPECT_EQ(dev.min_delta_ns, 5000u);
	EXPECT_EQ(dev.next_event, 5000000 + 5000);
	EXPECT_EQ(host::printk_log(), "CE: fake increased min_delta_ns to 5000 nsec\n");
}

} // namespace
