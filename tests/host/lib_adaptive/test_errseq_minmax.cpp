// Error sequences and the windowed running minimum and maximum.
#include <gtest/gtest.h>

#include <string>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/errseq.h>
#include <orvek/win_minmax.h>

namespace {

TEST(Errseq, RecordingAndCounting)
{
	errseq_t e = 0;
	host::printk_clear();
	EXPECT_EQ(errseq_set(&e, 0), 0u);
	EXPECT_EQ(errseq_set(&e, 5), 0u);
	EXPECT_EQ(errseq_set(&e, -4096), 0u);
	EXPECT_EQ(e, 0u);
	EXPECT_NE(host::printk_log().find("err = 0\n"), std::string::npos);
	EXPECT_NE(host::printk_log().find("err = -4096\n"), std::string::npos);

	errseq_set(&e, -EIO);
	EXPECT_EQ(e, (errseq_t)EIO);
	// Unseen: a repeat changes nothing, another error just replaces it.
	errseq_set(&e, -EIO);
	EXPECT_EQ(e, (errseq_t)EIO);
	errseq_set(&e, -ENOSPC);
	EXPECT_EQ(e, (errseq_t)ENOSPC);

	errseq_t since = 0;
	EXPECT_EQ(errseq_check_and_advance(&e, &since), -ENOSPC);
	EXPECT_EQ(e, ENOSPC | ERRSEQ_SEEN);
	EXPECT_EQ(since, e);
	EXPECT_EQ(errseq_check_and_advance(&e, &since), 0);

	// After it was seen the counter advances and SEEN clears.
	errseq_set(&e, -ENOSPC);
	EXPECT_EQ(e, ENOSPC + ERRSEQ_CTR_INC);
	EXPECT_EQ(errseq_check(&e, since), -ENOSPC);
	EXPECT_EQ(errseq_set(&e, -4095), ENOSPC + ERRSEQ_CTR_INC);
	EXPECT_EQ(e & ERRSEQ_ERRNO_MASK, 4095u);
}

TEST(Errseq, EveryOpenerLearnsOfEachErrorOnce)
{
	errseq_t e = 0;
	// An error nobody has seen reaches openers that sample afterwards.
	errseq_set(&e, -EIO);
	errseq_t a = errseq_sample(&e);
	EXPECT_EQ(a, 0u);
	errseq_t b = errseq_sample(&e);
	EXPECT_EQ(errseq_check(&e, a), -EIO);
	EXPECT_EQ(errseq_check_and_advance(&e, &a), -EIO);
	// Once seen, new openers start after it.
	errseq_t c = errseq_sample(&e);
	EXPECT_EQ(errseq_check(&e, c), 0);
	EXPECT_EQ(errseq_check_and_advance(&e, &b), -EIO);
	EXPECT_EQ(errseq_check_and_advance(&e, &b), 0);

	errseq_set(&e, -EIO);
	EXPECT_EQ(errseq_check_and_advance(&e, &a), -EIO);
	EXPECT_EQ(errseq_check_and_advance(&e, &b), -EIO);
	EXPECT_EQ(errseq_check_and_advance(&e, &c), -EIO);
}

TEST(WinMinmax, RunningMaxKeepsThreeChoices)
{
	struct minmax m;
	minmax_reset(&m, 0, 10);

	// A new maximum resets all three samples.
	EXPECT_EQ(minmax_running_max(&m, 100, 10, 50), 50u);
	for (auto &s : m.s) {
		EXPECT_EQ(s.t, 10u);
		EXPECT_EQ(s.v, 50u);
	}
	// A lower value in the second quarter: second and third choice.
	EXPECT_EQ(minmax_running_max(&m, 100, 40, 30), 50u);
	EXPECT_EQ(m.s[1].v, 30u);
	EXPECT_EQ(m.s[2].v, 30u);
	// A lower one in the last half: third choice only.
	EXPECT_EQ(minmax_running_max(&m, 100, 70, 20), 50u);
	EXPECT_EQ(m.s[1].v, 30u);
	EXPECT_EQ(m.s[2].v, 20u);
	// The best leaves the window: the second choice takes over.
	EXPECT_EQ(minmax_running_max(&m, 100, 111, 5), 30u);
	EXPECT_EQ(m.s[0].t, 40u);
	EXPECT_EQ(m.s[2].v, 5u);
	// Everything older than the window: reset to the measurement.
	EXPECT_EQ(minmax_running_max(&m, 100, 300, 1), 1u);
	EXPECT_EQ(m.s[0].t, 300u);
}

TEST(WinMinmax, RunningMinAndTimeWrap)
{
	struct minmax m;
	minmax_reset(&m, 0, 10);
	// A lower value at t 30 with a window of 100 becomes the second and
	// third choice (dt 30 > 25) under the mirrored rules.
	EXPECT_EQ(minmax_running_min(&m, 100, 30, 20), 10u);
	EXPECT_EQ(m.s[1].t, 30u);
	EXPECT_EQ(m.s[2].v, 20u);
	EXPECT_EQ(minmax_running_min(&m, 100, 35, 3), 3u);

	// Times are compared by difference and may wrap.
	minmax_reset(&m, 0xfffffff0u, 10);
	EXPECT_EQ(minmax_running_min(&m, 100, 0x20, 15), 10u);
	EXPECT_EQ(minmax_running_min(&m, 100, 0x70, 15), 15u);
}

TEST(WinMinmax, MatchesABruteForceWindowForASlowlyChangingSignal)
{
	// The estimate is never better than the true best in the window and
	// never older than the window: check both against a brute force.
	struct minmax m;
	u32 vals[2000];
	u32 seed = 12345;
	minmax_reset(&m, 0, 500);
	vals[0] = 500;
	for (u32 t = 1; t < 2000; t++) {
		seed = seed * 1103515245 + 12345;
		vals[t] = 400 + (seed >> 16) % 200;
		u32 est = minmax_running_max(&m, 50, t, vals[t]);
		u32 best = 0;
		for (u32 k = t >= 50 ? t - 50 : 0; k <= t; k++)
			best = vals[k] > best ? vals[k] : best;
		ASSERT_LE(est, best) << t;
		ASSERT_GE(est, vals[t]) << t;
		ASSERT_LE(t - m.s[0].t, 50u) << t;
	}
}

} // namespace
