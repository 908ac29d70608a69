// The clock-source registry: rating order, selection at and after late
// boot, overrides against one-shot mode, unbinding, and the platform's
// vDSO mask check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles_no_wheel.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/clocksource.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/smp.h>
#include <orvek/jiffies.h>
#include <orvek/timer.h>
#include <orvek/workqueue.h>
#include <orvek/tick.h>
#include <orvek/timekeeping.h>

namespace {
bool oneshot;
bool refuse_switch;
std::vector<std::string> switches;

u64 read_zero(struct clocksource *)
{
	return 0;
}

struct clocksource tick_counter = {
	.read = read_zero,
	.mask = 0xffffffff,
	.mult = 256000000,
	.shift = 8,
	.name = "jiffies",
	.rating = 1,
};
} // namespace

int clock_notifies;

extern "C" {
volatile unsigned long jiffies = 1000;

bool tick_oneshot_mode_active(void)
{
	return oneshot;
}

void tick_clock_notify(void)
{
	clock_notifies++;
}

struct clocksource *clocksource_default_clock(void)
{
	return &tick_counter;
}

int timekeeping_notify(struct clocksource *clock)
{
	if (refuse_switch)
		return -1;
	switches.push_back(clock->name);
	return 0;
}
}

namespace {

struct source {
	struct clocksource cs;
	explicit source(const char *name, int rating, unsigned long flags = 0)
	{
		cs = {};
		cs.read = read_zero;
		cs.mask = CLOCKSOURCE_MASK(64);
		cs.name = name;
		cs.rating = rating;
		cs.flags = flags;
	}
};

// One registry for the whole binary: the cases run in order.
TEST(Clocksource, RegistryLifecycle)
{
	// Registered sources must outlive the registry: the last one stays.
	static source a("a", 200), b("b", 300, CS_FLAG_CONTINUOUS), c("c", 300), u("u", 400, CS_FLAG_MUST_VERIFY);

	// Before late boot registration only queues.
	ASSERT_EQ(clocksource_register_hz(&a.cs, 1000000), 0);
	EXPECT_TRUE(switches.empty());

	host::printk_clear();
	clocksource_done_booting();
	EXPECT_EQ(switches, std::vector<std::string>{"a"});
	EXPECT_NE(host::printk_log().find("clocksource: Switched to clocksource a\n"), std::string::npos);

	// Equal ratings: the first registered stays ahead.
	clocksource_register_hz(&b.cs, 1000000);
	clocksource_register_hz(&c.cs, 1000000);
	EXPECT_EQ(clocksource_current(), &b.cs);
	EXPECT_TRUE(b.cs.flags & CS_FLAG_VALID_FOR_HRES); // continuous and trusted

	// An unverified source is not valid for high resolution yet: in
	// one-shot mode it is skipped, and an override naming it deferred.
	oneshot = true;
	clocksource_register_hz(&u.cs, 1000000);
	EXPECT_EQ(clocksource_current(), &b.cs);
	oneshot = false;
	clocksource_change_rating(&a.cs, 500);
	EXPECT_EQ(clocksource_current(), &a.cs);

	// A refused switch leaves the current source.
	refuse_switch = true;
	clocksource_change_rating(&b.cs, 600);
	EXPECT_EQ(clocksource_current(), &a.cs);
	refuse_switch = false;

	// Unbinding the current source falls back to the next best.
	EXPECT_EQ(clocksource_unregister(&a.cs), 0);
	EXPECT_EQ(clocksource_current(), &b.cs);
	EXPECT_EQ(clocksource_unregister(&c.cs), 0);
	EXPECT_EQ(clocksource_unregister(&u.cs), 0);
	// The last source cannot be unbound.
	EXPECT_EQ(clocksource_unregister(&b.cs), -EBUSY);
	EXPECT_EQ(clocksource_current(), &b.cs);

	// A source never registered, its links still zero as a static
	// definition leaves them: nothing to undo.
	static struct clocksource never = {.read = read_zero, .mask = 0xff, .name = "never"};
	EXPECT_EQ(clocksource_unregister(&never), 0);
	EXPECT_EQ(clocksource_current(), &b.cs);
}

TEST(Clocksource, SysfsNameLimits)
{
	char name[CLKSRC_NAME_SIZE];
	EXPECT_EQ(sysfs_get_uname("x", name, 0), -EINVAL);
	std::string longname(32, 'n');
	EXPECT_EQ(sysfs_get_uname(longname.c_str(), name, 32), -EINVAL);
	std::string fits(31, 'n');
	EXPECT_EQ(sysfs_get_uname(fits.c_str(), name, 31), 31);
	EXPECT_EQ(std::string(name), fits);
	EXPECT_EQ(sysfs_get_uname("\n", name, 1), 1);
	EXPECT_STREQ(name, "");
}

TEST(Clocksource, VdsoNeedsA64BitCounter)
{
	source narrow("narrow", 10);
	narrow.cs.mask = CLOCKSOURCE_MASK(32);
	narrow.cs.vdso_clock_mode = VDSO_CLOCKMODE_TSC;
	source bad_mode("bad-mode", 10);
	bad_mode.cs.vdso_clock_mode = (enum vdso_clock_mode)7;
	host::printk_clear();
	clocksource_register_hz(&narrow.cs, 1000);
	clocksource_register_hz(&bad_mode.cs, 1000);
	EXPECT_EQ(narrow.cs.vdso_clock_mode, VDSO_CLOCKMODE_NONE);
	EXPECT_EQ(bad_mode.cs.vdso_clock_mode, VDSO_CLOCKMODE_NONE);
	std::string log = host::printk_log();
	EXPECT_NE(log.find("clocksource narrow registered with invalid mask 00000000ffffffff for VDSO. Disabling VDSO "
			   "support.\n"),
		  std::string::npos);
	EXPECT_NE(log.find("clocksource: clocksource bad-mode registered with invalid VDSO mode 7. Disabling VDSO "
			   "support.\n"),
		  std::string::npos);
	clocksource_unregister(&narrow.cs);
	clocksource_unregister(&bad_mode.cs);
}

// Counters the watchdog test moves by hand; the watchdog's read may also
// advance by itself on every read (a slow watchdog).
u64 wd_count, cs_count;
u64 wd_step;
int unstable_calls;

u64 read_wd(struct clocksource *)
{
	u64 v = wd_count;
	wd_count += wd_step;
	return v;
}

u64 read_cs(struct clocksource *)
{
	return cs_count;
}

void note_unstable(struct clocksource *)
{
	unstable_calls++;
}

// Twice a second the watched source's progress is compared with the
// watchdog's: the first run takes the baseline, an agreeing run makes it
// valid for high resolution, a skew beyond the two margins (200000 ns
// each at 1 GHz) marks it unstable and the demotion pass drops it to
// rating 0. A watchdog read slowly twice in a row skips the check and
// puts the next run 300 s further out.
TEST(Clocksource, Watchdog)
{
	static source wd("wd", 700, CS_FLAG_CONTINUOUS), vs("vs", 800, CS_FLAG_CONTINUOUS | CS_FLAG_MUST_VERIFY);
	wd.cs.read = read_wd;
	vs.cs.read = read_cs;
	vs.cs.mark_unstable = note_unstable;
	ASSERT_EQ(clocksource_register_hz(&wd.cs, 1000000000), 0);
	ASSERT_EQ(clocksource_register_hz(&vs.cs, 1000000000), 0);
	EXPECT_EQ(wd.cs.uncertainty_margin, 200000u);
	EXPECT_EQ(clocksource_current(), &vs.cs);
	ASSERT_NE(nowheel::last_timer, nullptr);
	EXPECT_EQ(nowheel::last_timer->expires, jiffies + 500);

	struct Run {
		const char *what;
		u64 wd_advance, cs_advance;
		unsigned long want_flags; // of vs, within VALID_FOR_HRES | WATCHDOG | UNSTABLE
	} runs[] = {
		{"baseline", 0, 0, CS_FLAG_WATCHDOG},
		{"skew at the margin sum", 500000000, 500400000, CS_FLAG_WATCHDOG | CS_FLAG_VALID_FOR_HRES},
		{"one ns beyond", 500000000, 500400001, CS_FLAG_UNSTABLE},
	};
	const unsigned long watched = CS_FLAG_VALID_FOR_HRES | CS_FLAG_WATCHDOG | CS_FLAG_UNSTABLE;
	for (const Run &r : runs) {
		SCOPED_TRACE(r.what);
		wd_count += r.wd_advance;
		cs_count += r.cs_advance;
		host::printk_clear();
		unsigned long before = nowheel::last_timer->expires;
		nowheel::fire();
		EXPECT_EQ(vs.cs.flags & watched, r.want_flags);
		EXPECT_EQ(nowheel::last_timer->expires, before + 500);
	}
	EXPECT_EQ(clock_notifies, 1); // the current source became valid
	EXPECT_EQ(unstable_calls, 1);
	EXPECT_EQ(host::printk_log(),
		  "clocksource: timekeeping watchdog on CPU0: Marking clocksource 'vs' as unstable because the skew is too large:\n"
		  "clocksource:                       'wd' wd_nsec: 500000000 wd_now: 3b9aca00 wd_last: 1dcd6500 mask: ffffffffffffffff\n"
		  "clocksource:                       'vs' cs_nsec: 500400001 cs_now: 3ba6ff01 cs_last: 1dd37f80 mask: ffffffffffffffff\n"
		  "clocksource:                       'vs' is current clocksource.\n");

	// The demotion pass, queued by the marking, drops it to rating 0.
	ASSERT_NE(nowheel::last_work, nullptr);
	nowheel::last_work->func(nowheel::last_work);
	EXPECT_EQ(vs.cs.rating, 0);
	EXPECT_EQ(clocksource_current(), &wd.cs);

	// A slow watchdog on a freshly watched source: the check is skipped.
	static source vs2("vs2", 100, CS_FLAG_CONTINUOUS | CS_FLAG_MUST_VERIFY);
	vs2.cs.read = read_cs;
	ASSERT_EQ(clocksource_register_hz(&vs2.cs, 1000000000), 0);
	wd_step = 200000;
	host::printk_clear();
	unsigned long before = nowheel::last_timer->expires;
	nowheel::fire();
	EXPECT_EQ(nowheel::last_timer->expires, before + 500 + 300000);
	EXPECT_FALSE(vs2.cs.flags & (CS_FLAG_WATCHDOG | CS_FLAG_UNSTABLE));
	EXPECT_NE(host::printk_log().find("clocksource: wd-vs2-wd read-back delay of 200000ns, clock-skew test skipped!\n"),
		  std::string::npos)
		<< host::printk_log();
	wd_step = 0;
}

// A counter that runs behind on CPU 2 and ahead on CPU 3 of four, read
// from CPU 0: both are named, with the check durations.
u64 percpu_base;
u64 read_percpu(struct clocksource *)
{
	percpu_base += 100;
	switch (smp_processor_id()) {
	case 2:
		return percpu_base - 1000000;
	case 3:
		return percpu_base + 1000000;
	default:
		return percpu_base;
	}
}

TEST(Clocksource, VerifyPercpu)
{
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		set_cpu_possible(cpu, true);
		set_cpu_online(cpu, true);
	}
	host::set_cpu(0);
	static source p("pc", 50);
	p.cs.read = read_percpu;
	p.cs.mask = CLOCKSOURCE_MASK(64);
	p.cs.mult = 1;
	p.cs.shift = 0;
	p.cs.max_cycles = ~0ULL;
	// The host log prints no CPU lists ("%*pbl"): the lines and their
	// order are checked, and which CPUs go where by the agreeing run.
	host::printk_clear();
	clocksource_verify_percpu(&p.cs);
	std::string log = host::printk_log();
	auto lines = [&](const std::string &text) {
		std::vector<std::string> out;
		size_t at = 0, nl;
		while ((nl = text.find('\n', at)) != std::string::npos) {
			out.push_back(text.substr(at, nl - at));
			at = nl + 1;
		}
		return out;
	};
	std::vector<std::string> got = lines(log);
	ASSERT_EQ(got.size(), 4u) << log;
	EXPECT_EQ(got[0].rfind("clocksource: Checking clocksource pc synchronization from CPU 0 to CPUs ", 0), 0u);
	EXPECT_NE(got[1].find(" ahead of CPU 0 for clocksource pc."), std::string::npos);
	EXPECT_NE(got[2].find(" behind CPU 0 for clocksource pc."), std::string::npos);
	EXPECT_EQ(got[3], "clocksource:         CPU 0 check durations 200ns - 200ns for clocksource pc.");

	// Only CPUs 2 and 3 are off: with them offline the rest agree.
	set_cpu_online(2, false);
	set_cpu_online(3, false);
	host::printk_clear();
	clocksource_verify_percpu(&p.cs);
	EXPECT_EQ(lines(host::printk_log()).size(), 1u) << host::printk_log();

	// A single online CPU has nobody to compare with.
	set_cpu_online(1, false);
	host::printk_clear();
	clocksource_verify_percpu(&p.cs);
	EXPECT_EQ(host::printk_log(), "clocksource: Not enough CPUs to check clocksource 'pc'.\n");
}

} // namespace
