// Setting the wall clock and the timezone: the settable range, the
// timezone bounds, the one-time warp and the order of the checks.
#include <gtest/gtest.h>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"
#include "time_names.h"

#include <orvek/errno.h>
#include <orvek/time.h>
#include <uapi/orvek/timex.h>

// The first-setting flag lives for the life of the process, so the warp
// cases run in one test in a fixed order.
TEST(SetTimeOfDay, TimezoneWarpHappensOnceAndOnlyWithoutTime)
{
	settime_log = {};
	struct timezone tz = {60, 0};
	ASSERT_EQ(do_sys_settimeofday64(nullptr, &tz), 0);
	EXPECT_EQ(settime_log.warp_calls, 1);
	EXPECT_EQ(settime_log.last_warp.tv_sec, 3600);
	EXPECT_EQ(sys_tz.tz_minuteswest, 60);

	ASSERT_EQ(do_sys_settimeofday64(nullptr, &tz), 0);
	EXPECT_EQ(settime_log.warp_calls, 1) << "a second timezone setting must not warp";
}

TEST(SetTimeOfDay, SettableRange)
{
	const struct {
		time64_t sec;
		long nsec;
		int want;
	} cases[] = {
		{0, 0, 0},
		{8277292035LL, 999999999, 0},
		{8277292036LL, 0, -EINVAL},
		{-1, 0, -EINVAL},
		{5, 1000000000, -EINVAL},
		{5, -1, -EINVAL},
	};
	for (const auto &c : cases) {
		settime_log = {};
		struct timespec64 ts = {c.sec, c.nsec};
		EXPECT_EQ(do_sys_settimeofday64(&ts, nullptr), c.want) << c.sec << "." << c.nsec;
		EXPECT_EQ(settime_log.set_calls, c.want == 0 ? 1 : 0);
		if (c.want) {
			EXPECT_EQ(settime_log.security_calls, 0) << "range is checked before the security hook";
		}
	}
}

TEST(SetTimeOfDay, TimezoneBounds)
{
	const struct {
		int minuteswest;
		int want;
	} cases[] = {{900, 0}, {-900, 0}, {901, -EINVAL}, {-901, -EINVAL}, {0, 0}};
	for (const auto &c : cases) {
		settime_log = {};
		sys_tz = {7, 7};
		struct timezone tz = {c.minuteswest, 1};
		EXPECT_EQ(do_sys_settimeofday64(nullptr, &tz), c.want) << c.minuteswest;
		EXPECT_EQ(sys_tz.tz_minuteswest, c.want ? 7 : c.minuteswest) << "a bad timezone changes nothing";
	}
}

TEST(SetTimeOfDay, SecurityRefusalChangesNothing)
{
	settime_log = {};
	settime_log.security_result = -EPERM;
	sys_tz = {3, 0};
	struct timespec64 ts = {100, 0};
	struct timezone tz = {120, 0};
	EXPECT_EQ(do_sys_settimeofday64(&ts, &tz), -EPERM);
	EXPECT_EQ(do_sys_settimeofday64(nullptr, &tz), -EPERM) << "timezone-only settings are checked too";
	EXPECT_EQ(settime_log.set_calls, 0);
	EXPECT_EQ(sys_tz.tz_minuteswest, 3);
	settime_log.security_result = 0;
}

TEST(Adjtimex, PermissionTable)
{
	const struct {
		unsigned int modes;
		int with_cap, without_cap;
	} cases[] = {
		{0, 0, 0},
		{TXM_SINGLESHOT, 0, -EPERM},
		{TXM_SINGLESHOT_READONLY, 0, 0},
		{TXM_ADJTIME, -EINVAL, -EINVAL},
		{TXM_FREQUENCY, 0, -EPERM},
		{TXM_SETOFFSET, 0, -EPERM},
		{TXM_TICK | TXM_STATUS, 0, -EPERM},
	};
	for (const auto &c : cases) {
		struct __kernel_timex tx = {};
		tx.modes = c.modes;
		settime_log.no_capability = false;
		EXPECT_EQ(adjtimex_permitted(&tx), c.with_cap) << std::hex << c.modes;
		settime_log.no_capability = true;
		EXPECT_EQ(adjtimex_permitted(&tx), c.without_cap) << std::hex << c.modes;
	}
	settime_log.no_capability = false;
}
