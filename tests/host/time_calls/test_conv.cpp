// Unit conversions and the calendar: the table's saturations and rounding,
// and time64_to_tm against an independent civil-calendar model.
#include <gtest/gtest.h>

#include "host_support.h"
#include "kernel_names.h"
#include "time_names.h"

#include <orvek/jiffies.h>
#include <orvek/time.h>

#include <random>

static constexpr unsigned long kMaxJiffyOffset = (1UL << 62) - 2;

TEST(Conversions, JiffiesSaturation)
{
	EXPECT_EQ(MAX_JIFFY_OFFSET, kMaxJiffyOffset);
	const struct {
		unsigned int us;
		unsigned long want;
	} us_cases[] = {{0, 0}, {1, 1}, {1000, 1}, {1001, 2}, {4294965296U, 4294966}, {4294965297U, kMaxJiffyOffset}};
	for (const auto &c : us_cases)
		EXPECT_EQ(usecs_to_jiffies(c.us), c.want) << c.us;

	EXPECT_EQ(msecs_to_jiffies(0x7fffffffU), 0x7fffffffUL);
	EXPECT_EQ(msecs_to_jiffies(0x80000000U), kMaxJiffyOffset);

	const struct {
		time64_t sec;
		long nsec;
		unsigned long want;
	} ts_cases[] = {
		{0, 1, 1},
		{1, 0, 1000},
		{0, 999999, 1},
		{0, 1000001, 2},
		{2199023254LL, 999999999, 2199023254999UL + 1},
		{2199023255LL, 0, 2199023255000UL},
		{2199023255LL, 5, 2199023255000UL},
		{TIME64_MAX, 999999999, 2199023255000UL},
	};
	for (const auto &c : ts_cases) {
		struct timespec64 ts = {c.sec, c.nsec};
		EXPECT_EQ(timespec64_to_jiffies(&ts), c.want) << c.sec << "." << c.nsec;
	}

	EXPECT_EQ(clock_t_to_jiffies(1844674407370955161UL), ~0UL);
	EXPECT_EQ(clock_t_to_jiffies(1844674407370955160UL), 18446744073709551600UL);
	EXPECT_EQ(jiffies_to_clock_t(12345), 1234);
	EXPECT_EQ(nsec_to_clock_t(19999999), 1U);
	EXPECT_EQ(jiffies_to_msecs(0x1234567890UL), 0x34567890U);
	EXPECT_EQ(jiffies_to_usecs(5000000UL), (unsigned int)(5000000000ULL & 0xffffffff));
}

TEST(Conversions, NanosecondsToTimespec)
{
	const struct {
		s64 ns;
		time64_t sec;
		long nsec;
	} cases[] = {
		{0, 0, 0},
		{-1, -1, 999999999},
		{-1000000000LL, -1, 0},
		{-1000000001LL, -2, 999999999},
		{1999999999LL, 1, 999999999},
		{INT64_MIN, -9223372037LL, 145224192},
	};
	for (const auto &c : cases) {
		struct timespec64 ts = ns_to_timespec64(c.ns);
		EXPECT_EQ(ts.tv_sec, c.sec) << c.ns;
		EXPECT_EQ(ts.tv_nsec, c.nsec) << c.ns;
	}
	struct __kernel_old_timeval tv = ns_to_kernel_old_timeval(-1);
	EXPECT_EQ(tv.tv_sec, -1);
	EXPECT_EQ(tv.tv_usec, 999999);

	struct timespec64 j;
	jiffies_to_timespec64(1500, &j);
	EXPECT_EQ(j.tv_sec, 1);
	EXPECT_EQ(j.tv_nsec, 500000000);
}

TEST(Conversions, AddSafeSaturates)
{
	struct timespec64 big = {TIME64_MAX - 1, 600000000};
	struct timespec64 r = timespec64_add_safe(big, big);
	EXPECT_EQ(r.tv_sec, TIME64_MAX);
	EXPECT_EQ(r.tv_nsec, 0);
	r = timespec64_add_safe({1, 600000000}, {2, 600000000});
	EXPECT_EQ(r.tv_sec, 4);
	EXPECT_EQ(r.tv_nsec, 200000000);
}

// The reference calendar: a plain proleptic Gregorian count, written
// independently of the kernel's shifted-year arithmetic (no shared
// constants). Days since 1970-01-01 to a date, walking 400-year eras.
struct civil {
	long year;
	int mon;  // 0..11
	int mday; // 1..31
	int yday; // 0..365
};

static bool leap(long y)
{
	return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

static civil civil_from_days(s64 days)
{
	static const int mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	const s64 era_days = 146097;
	// Move to a day count from 2000-01-01, whose era starts a 400-year
	// cycle, and split off whole eras.
	s64 d = days - 10957;
	s64 era = d >= 0 ? d / era_days : -((-d + era_days - 1) / era_days);
	d -= era * era_days;
	long year = 2000 + (long)era * 400;
	for (;;) {
		int len = leap(year) ? 366 : 365;
		if (d < len)
			break;
		d -= len;
		year++;
	}
	civil c{year, 0, 1, (int)d};
	int m = 0;
	for (;; m++) {
		int len = mdays[m] + (m == 1 && leap(year));
		if (d < len)
			break;
		d -= len;
	}
	c.mon = m;
	c.mday = (int)d + 1;
	return c;
}

static void expect_matches_model(time64_t secs, int offset)
{
	struct tm tm;
	time64_to_tm(secs, offset, &tm);

	// Floor division of the shifted seconds into days.
	__int128 t = (__int128)secs + offset;
	__int128 days = t / 86400;
	__int128 rem = t % 86400;
	if (rem < 0) {
		rem += 86400;
		days -= 1;
	}
	civil c = civil_from_days((s64)days);
	int wday = (int)(((days + 4) % 7 + 7) % 7);

	ASSERT_EQ(tm.tm_year, c.year - 1900) << secs << " " << offset;
	ASSERT_EQ(tm.tm_mon, c.mon) << secs << " " << offset;
	ASSERT_EQ(tm.tm_mday, c.mday) << secs << " " << offset;
	ASSERT_EQ(tm.tm_yday, c.yday) << secs << " " << offset;
	ASSERT_EQ(tm.tm_wday, wday) << secs << " " << offset;
	ASSERT_EQ(tm.tm_hour, (int)(rem / 3600)) << secs;
	ASSERT_EQ(tm.tm_min, (int)(rem % 3600 / 60)) << secs;
	ASSERT_EQ(tm.tm_sec, (int)(rem % 60)) << secs;
}

TEST(Calendar, FixedDates)
{
	struct tm tm;
	time64_to_tm(0, 0, &tm);
	EXPECT_EQ(tm.tm_year, 70);
	EXPECT_EQ(tm.tm_mon, 0);
	EXPECT_EQ(tm.tm_mday, 1);
	EXPECT_EQ(tm.tm_wday, 4);
	EXPECT_EQ(tm.tm_yday, 0);

	time64_to_tm(951782400, 0, &tm);
	EXPECT_EQ(tm.tm_mon, 1);
	EXPECT_EQ(tm.tm_mday, 29);
	EXPECT_EQ(tm.tm_yday, 59);

	time64_to_tm(-1, 0, &tm);
	EXPECT_EQ(tm.tm_year, 69);
	EXPECT_EQ(tm.tm_mon, 11);
	EXPECT_EQ(tm.tm_mday, 31);
	EXPECT_EQ(tm.tm_hour, 23);
	EXPECT_EQ(tm.tm_sec, 59);
	EXPECT_EQ(tm.tm_wday, 3);

	time64_to_tm(0, -3600, &tm);
	EXPECT_EQ(tm.tm_year, 69);
	EXPECT_EQ(tm.tm_hour, 23);
	EXPECT_EQ(tm.tm_min, 0);

	EXPECT_EQ(mktime64(1970, 1, 1, 0, 0, 0), 0);
	EXPECT_EQ(mktime64(2000, 3, 1, 0, 0, 0), 951868800);
}

TEST(Calendar, MatchesModelOverRandomTimes)
{
	std::mt19937_64 rng(20261217);
	// Years within a few hundred million either way keep the model's
	// year walk short while crossing many eras and both signs.
	std::uniform_int_distribution<s64> secs(-(s64)1e16, (s64)1e16);
	std::uniform_int_distribution<int> offs(-86400 * 2, 86400 * 2);
	for (int i = 0; i < 20000; i++)
		expect_matches_model(secs(rng), offs(rng));
	for (s64 s : {(s64)0, (s64)-1, (s64)951782399, (s64)951868800, (s64)4107542399LL, (s64)-62135596800LL})
		for (int o : {-86400, -1, 0, 1, 86399})
			expect_matches_model(s, o);
}

TEST(Calendar, MktimeInvertsTimeToTm)
{
	std::mt19937_64 rng(7);
	std::uniform_int_distribution<s64> secs(0, 253402300799LL); // through 9999-12-31
	for (int i = 0; i < 5000; i++) {
		time64_t s = secs(rng);
		struct tm tm;
		time64_to_tm(s, 0, &tm);
		EXPECT_EQ(mktime64((unsigned int)(tm.tm_year + 1900), (unsigned int)tm.tm_mon + 1, (unsigned int)tm.tm_mday,
				   (unsigned int)tm.tm_hour, (unsigned int)tm.tm_min, (unsigned int)tm.tm_sec),
			  s);
	}
}
