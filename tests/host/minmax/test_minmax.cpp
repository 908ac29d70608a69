// min, max and clamp: the mixes they accept and the values they give. The
// mixes they refuse are compile-failure tests (minmax_refused.cpp).
#include <gtest/gtest.h>

#include <cstdint>

#include "kernel_names.h"

#include <orvek/kernel.h>

namespace {

TEST(MinMax, AcceptedMixesKeepTheirValues)
{
	unsigned long len = 100;
	unsigned char c = 200;
	int neg = -3;
	long l = -7;
	EXPECT_EQ(min(len, 16), 16UL);
	EXPECT_EQ(max(len, sizeof(int)), 100UL);
	EXPECT_EQ(min(min(len, 50), 40UL), 40UL);
	EXPECT_EQ(max(c, neg), 200); // u8 promotes to int
	EXPECT_EQ(min(l, neg), -7L);
	EXPECT_EQ(max(ULONG_MAX, 0), ULONG_MAX);
	EXPECT_EQ(min_t(long, len, neg), -3L);
	EXPECT_EQ(max_t(int, c, neg), 200);
}

TEST(MinMax, ClampBounds)
{
	struct {
		long v, lo, hi, want;
	} const rows[] = {
		{5, 0, 10, 5}, {-5, 0, 10, 0}, {50, 0, 10, 10}, {LONG_MIN, -1, 1, -1}, {LONG_MAX, -1, 1, 1},
	};
	for (auto &r : rows)
		EXPECT_EQ(clamp(r.v, r.lo, r.hi), r.want) << r.v;
	unsigned int u = 70000;
	EXPECT_EQ(clamp(u, 0, 65535), 65535U);
	EXPECT_EQ(clamp(-20, -10, 5), -10);
}

} // namespace
