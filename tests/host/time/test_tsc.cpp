// TSC frequency decisions from fake platform calibrators, and the
// scheduler clock's per-CPU conversion against exact arithmetic.
#include <gtest/gtest.h>

#include <string>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <arch/hpet.h>
#include <arch/i8259.h>
#include <arch/setup.h>
#include <arch/tsc.h>
#include <arch/x86_init.h>
#include <orvek/acpi_pmtmr.h>
#include <orvek/clocksource.h>
#include <orvek/jiffies.h>
#include <orvek/ktime.h>
#include <orvek/workqueue.h>

static unsigned long fake_cpu_khz, fake_tsc_khz;

static unsigned long fake_calibrate_cpu(void)
{
	return fake_cpu_khz;
}

static unsigned long fake_calibrate_tsc(void)
{
	return fake_tsc_khz;
}

extern "C" {
struct x86_platform_ops x86_platform;
struct cpuinfo_x86 boot_cpu_data;
}

// A virtual TSC that advances a little on every read and more on every
// port access, and PIT counter 2 counting down at its own rate against it,
// as if the TSC ran at fakepit::tsc_hz. Its output (port 0x61 bit 5) goes
// high when the count reaches 0, unless the latch is one the test makes
// fail, in which case it is high at once (a loop too short to count).
namespace fakepit {
double tsc_hz = 3e9;
u64 vtsc = 1000000;
u64 start;
unsigned int reload, writes;
bool high_next, frozen;
unsigned int failing_latch; // 0: none; ~0u: every latch
} // namespace fakepit

extern "C" u64 rdtsc(void)
{
	return fakepit::vtsc += 40;
}

extern "C" void outb(u8 value, u16 port)
{
	fakepit::vtsc += 900;
	if (port == 0x43) {
		fakepit::writes = 0;
		fakepit::reload = 0;
		fakepit::high_next = false;
	} else if (port == 0x42) {
		fakepit::reload |= (unsigned int)value << (8 * fakepit::writes++);
		if (fakepit::writes == 2)
			fakepit::start = fakepit::vtsc;
	}
}

extern "C" u8 inb(u16 port)
{
	fakepit::vtsc += 900;
	if (port == 0x61) {
		if (fakepit::failing_latch == ~0u || fakepit::failing_latch == fakepit::reload)
			return 0x20;
		double elapsed = (double)(fakepit::vtsc - fakepit::start) / fakepit::tsc_hz * PIT_TICK_RATE;
		return elapsed >= fakepit::reload ? 0x20 : 0;
	}
	if (port != 0x42)
		return 0;
	double elapsed = (double)(fakepit::vtsc - fakepit::start) / fakepit::tsc_hz * PIT_TICK_RATE;
	unsigned int count = fakepit::frozen ? fakepit::reload : (unsigned int)(fakepit::reload - (u64)elapsed) & 0xffff;
	bool high = fakepit::high_next;
	fakepit::high_next = !fakepit::high_next;
	return high ? (u8)(count >> 8) : (u8)count;
}

// The work the TSC code queued last (doubles_tsc_platform.cpp) and the
// clock the registry last handed to the timekeeper (doubles_registry.cpp).
extern "C" {
extern struct delayed_work *tsc_test_queued_work;
extern unsigned long tsc_test_queued_delay;
}
extern struct clocksource *registry_last_notified;

// The reference counters, driven by the same virtual TSC: an HPET at
// 100 MHz (period 10,000,000 fs) that may run off by a factor, and the
// 24-bit PM timer at 3.579545 MHz.
namespace fakeref {
bool hpet_on, pm_on;
double hpet_skew = 1.0;
} // namespace fakeref

extern "C" {
u32 pmtmr_ioport;

int is_hpet_enabled(void)
{
	return fakeref::hpet_on;
}

u32 hpet_readl(unsigned int offset)
{
	if (offset == HPET_PERIOD)
		return 10000000;
	double secs = (double)fakepit::vtsc / fakepit::tsc_hz;
	return (u32)(u64)(secs * 1e8 * fakeref::hpet_skew);
}

u32 acpi_pm_read_verified(void)
{
	double secs = (double)fakepit::vtsc / fakepit::tsc_hz;
	return (u32)(u64)(secs * ACPI_PM_FREQ_HZ) & ACPI_PM_MASK;
}
}

namespace {

// Reference frequencies from two readings, with the counters' wraps.
TEST(Tsc, ReferenceFrequency)
{
	EXPECT_EQ(calc_hpet_ref(30000000, 1000, 1000 + 1000000), 3000000u); // 10 ms at 100 MHz
	EXPECT_EQ(calc_hpet_ref(30000000, 0xffff0000ULL, 0xffff0000ULL + 1000000 - 0x100000000ULL), 3000000u);
	// 35795 PM ticks are 9,999,874 ns (the divisor truncated).
	EXPECT_EQ(calc_pmtimer_ref(30000000, 100, 100 + 35795), 3000037u);
	EXPECT_EQ(calc_pmtimer_ref(30000000, 0, 0), ULONG_MAX);
	// 10 ms of PM ticks across the 24-bit wrap gives the same as without.
	EXPECT_EQ(calc_pmtimer_ref(30000000, 0xfff000, 0xfff000 + 35795 - 0x1000000),
		  calc_pmtimer_ref(30000000, 0x1000, 0x1000 + 35795));
}

// The slow calibration's decision between the PIT and the reference.
TEST(Tsc, SlowCalibrationDecisions)
{
	const struct {
		const char *what;
		bool hpet, pm;
		unsigned int failing_latch;
		double hpet_skew;
		bool want_zero;
		const char *log;
	} cases[] = {
		{"PIT matches the HPET", true, false, 0, 1.0, false, "tsc: PIT calibration matches HPET. 1 loops\n"},
		{"PIT matches the PM timer", false, true, 0, 1.0, false, "tsc: PIT calibration matches PMTIMER. 1 loops\n"},
		{"PIT too short twice: 50 ms on the third pass", true, false, 11931, 1.0, false,
		 "tsc: PIT calibration matches HPET. 3 loops\n"},
		{"PIT failing, HPET used", true, false, ~0u, 1.0, false,
		 "tsc: Unable to calibrate against PIT\ntsc: using HPET reference calibration\n"},
		{"PIT failing, no reference", false, false, ~0u, 1.0, true,
		 "tsc: Unable to calibrate against PIT\ntsc: No reference (HPET/PMTIMER) available\n"},
		{"no reference: the PIT value", false, false, 0, 1.0, false, "tsc: Using PIT calibration value\n"},
		{"HPET 20 % off: the PIT value", true, false, 0, 1.2, false,
		 "tsc: PIT calibration deviates from HPET: "},
	};
	fakepit::frozen = false;
	fakepit::tsc_hz = 2445417000.0;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fakeref::hpet_on = c.hpet;
		fakeref::pm_on = c.pm;
		pmtmr_ioport = c.pm ? 0x608 : 0;
		fakeref::hpet_skew = c.hpet_skew;
		fakepit::failing_latch = c.failing_latch;
		tsc_khz = 0;
		host::printk_clear();
		unsigned long khz = pit_hpet_ptimer_calibrate_cpu();
		if (c.want_zero)
			EXPECT_EQ(khz, 0u);
		else
			EXPECT_NEAR((double)khz, 2445417, 2445417 * 2e-3);
		EXPECT_EQ(host::printk_log().rfind(c.log, 0), 0u) << host::printk_log();
	}
	fakepit::failing_latch = 0;
	fakeref::hpet_skew = 1.0;
	fakeref::hpet_on = false;
	pmtmr_ioport = 0;
}

// Boot with a TSC 0.5 % off its early value: "tsc-early" is registered,
// the refinement measures one second against the HPET, corrects the
// frequency and puts "tsc" in its place.
TEST(Tsc, RefinementReplacesEarlySource)
{
	boot_cpu_data.x86_capability[0] |= 1U << 4;
	boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
	x86_platform.calibrate_cpu = fake_calibrate_cpu;
	fakepit::tsc_hz = 2445417000.0 * 1.005;
	fakeref::hpet_on = true;
	tsc_khz = 2445417;
	clocksource_done_booting();

	host::printk_clear();
	tsc_init();
	ASSERT_NE(registry_last_notified, nullptr);
	EXPECT_STREQ(registry_last_notified->name, "tsc-early");

	tsc_test_queued_work = nullptr;
	EXPECT_EQ(init_tsc_clocksource(), 0);
	ASSERT_NE(tsc_test_queued_work, nullptr);
	EXPECT_EQ(tsc_test_queued_delay, 0u);
	struct delayed_work *dw = tsc_test_queued_work;

	// First run: the start readings, then again one second later.
	dw->work.func(&dw->work);
	EXPECT_EQ(tsc_test_queued_delay, (unsigned long)HZ);
	EXPECT_STREQ(registry_last_notified->name, "tsc-early");
	fakepit::vtsc += (u64)fakepit::tsc_hz;
	dw->work.func(&dw->work);

	EXPECT_NEAR((double)tsc_khz, 2445417 * 1.005, 2445417 * 1e-4);
	EXPECT_NE(host::printk_log().find("tsc: Refined TSC clocksource calibration: 2457."), std::string::npos)
		<< host::printk_log();
	EXPECT_STREQ(registry_last_notified->name, "tsc");
	fakeref::hpet_on = false;
}

TEST(Tsc, FrequencyDecisions)
{
	x86_platform.calibrate_cpu = fake_calibrate_cpu;
	x86_platform.calibrate_tsc = fake_calibrate_tsc;
	const struct {
		const char *what;
		unsigned long cpu, tsc;
		bool ok;
		unsigned int want_cpu, want_tsc;
		const char *log;
	} cases[] = {
		{"only the processor measured", 2445417, 0, true, 2445417, 2445417,
		 "tsc: Detected 2445.417 MHz processor\n"},
		{"within 10 %: both kept", 2000000, 2100000, true, 2000000, 2100000,
		 "tsc: Detected 2000.000 MHz processor\ntsc: Detected 2100.000 MHz TSC"},
		{"more than 10 % apart: the TSC wins", 1000000, 2000000, true, 2000000, 2000000,
		 "tsc: Detected 2000.000 MHz processor\n"},
		{"nothing measured", 0, 0, false, 0, 0, ""},
		{"only the TSC reported", 0, 1500001, true, 1500001, 1500001, "tsc: Detected 1500.001 MHz processor\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		cpu_khz = tsc_khz = 0;
		fake_cpu_khz = c.cpu;
		fake_tsc_khz = c.tsc;
		host::printk_clear();
		EXPECT_EQ(determine_cpu_tsc_frequencies(true), c.ok);
		EXPECT_EQ(cpu_khz, c.want_cpu);
		EXPECT_EQ(tsc_khz, c.want_tsc);
		EXPECT_EQ(host::printk_log(), c.log);
	}
	cpu_khz = tsc_khz = 0;
}

// A new conversion continues from the old one's value at tsc_now, and a
// second of cycles is a second of nanoseconds, including above 1 GHz
// where the shift must be reduced to 31 and the multiplier halved.
TEST(Tsc, Cyc2nsContinuityAndRate)
{
	host::set_cpu(0);
	const unsigned long khzs[] = {1193182, 2445417, 3000000, 999999, 4294967};
	u64 tsc_now = 1000000000000ULL;
	for (unsigned long khz : khzs) {
		SCOPED_TRACE(khz);
		u64 before = native_sched_clock_from_tsc(tsc_now);
		__set_cyc2ns_scale(khz, 0, tsc_now);
		u64 at = native_sched_clock_from_tsc(tsc_now);
		EXPECT_LE(at > before ? at - before : before - at, 1u);
		u64 one_second = native_sched_clock_from_tsc(tsc_now + (u64)khz * 1000) - at;
		EXPECT_NEAR((double)one_second, 1e9, 1e9 * 1e-6);
		tsc_now += (u64)khz * 12345;
	}
}

TEST(Tsc, QuickPitCalibration)
{
	// The model's TSC rate is read back within the method's 500 ppm,
	// whatever the host's real rate.
	const double rates[] = {3e9, 1.5e9, 4.2e9, 2445417000.0};
	fakepit::frozen = false;
	for (double hz : rates) {
		fakepit::tsc_hz = hz;
		host::printk_clear();
		unsigned long khz = quick_pit_calibrate();
		EXPECT_NEAR((double)khz, hz / 1000, hz / 1000 * 1e-3) << hz;
		EXPECT_EQ(host::printk_log(), "tsc: Fast TSC calibration using PIT\n");
	}
	// A counter that never moves: no measurement, and it says so.
	fakepit::frozen = true;
	host::printk_clear();
	EXPECT_EQ(quick_pit_calibrate(), 0u);
	EXPECT_EQ(host::printk_log(), "tsc: Fast TSC calibration failed\n");
	fakepit::frozen = false;
}

} // namespace
