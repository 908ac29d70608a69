// The clock-source registry: rating order, selection at and after late
// boot, overrides against one-shot mode, unbinding, and the platform's
// vDSO mask check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/clocksource.h>
#include <orvek/errno.h>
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

extern "C" {
bool tick_oneshot_mode_active(void)
{
	return oneshot;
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

} // namespace
