// The generator's pure arithmetic: the bounded draw with rejection and
// the re-key interval during and after early boot.
#include <gtest/gtest.h>

#include <deque>

#include "kernel_names.h"

#include <orvek/string.h>

#include "../../../drivers/char/random_internal.h"

namespace {

u32 below(u32 ceil, std::deque<u32> draws, size_t *used = nullptr)
{
	size_t n = 0;
	u32 r = random_u32_below_from(ceil, [&]() {
		EXPECT_FALSE(draws.empty()) << "more draws than the case supplies";
		// 0xffffffff is never rejected, so a wrong case still ends.
		u32 v = draws.empty() ? 0xffffffffu : draws.front();
		if (!draws.empty())
			draws.pop_front();
		n++;
		return v;
	});
	if (used)
		*used = n;
	return r;
}

TEST(RandomBelow, Cases)
{
	const struct {
		u32 ceil;
		std::deque<u32> draws;
		u32 want;
		size_t draws_used;
	} cases[] = {
		{ 0, { 0xdeadbeef }, 0xdeadbeef, 1 },	  // 0: a plain 32-bit value
		{ 1, { 0xffffffff }, 0, 1 },		  // 1: always 0
		{ 10, { 0x80000001 }, 5, 1 },		  // the high word of ceil * r
		{ 3, { 0, 0xffffffff }, 2, 2 },		  // low word 0 < 2^32 mod 3: drawn again
		{ 3, { 0x55555556, 7 }, 1, 1 },		  // low word 2 >= bound 1: kept
		{ 0x80000001, { 2, 4, 0xffffffff }, 0x80000000, 3 }, // both biased draws rejected
	};
	for (const auto &c : cases) {
		size_t used;
		EXPECT_EQ(below(c.ceil, c.draws, &used), c.want) << "ceil " << c.ceil;
		EXPECT_EQ(used, c.draws_used) << "ceil " << c.ceil;
	}
}

TEST(RandomBelow, StaysBelowCeil)
{
	u32 x = 12345;
	for (u32 ceil : { 2u, 3u, 7u, 1000u, 0x7fffffffu, 0xfffffffeu }) {
		for (int i = 0; i < 1000; i++) {
			u32 r = random_u32_below_from(ceil, [&]() { return x = x * 1664525u + 1013904223u; });
			ASSERT_LT(r, ceil);
		}
	}
}

TEST(ReseedInterval, GrowsDuringEarlyBootThenStaysAtOneMinute)
{
	const struct {
		unsigned long uptime;
		unsigned int want;
		bool early_after;
	} cases[] = {
		{ 0, HZ, true }, { 1, HZ, true }, { 3, HZ, true }, { 4, 2 * HZ, true },
		{ 50, 25 * HZ, true }, { 119, 59 * HZ, true }, { 120, 60 * HZ, false },
	};
	for (const auto &c : cases) {
		bool early = true;
		EXPECT_EQ(crng_reseed_interval_at(&early, c.uptime), c.want) << "uptime " << c.uptime;
		EXPECT_EQ(early, c.early_after) << "uptime " << c.uptime;
	}
	bool early = false;
	EXPECT_EQ(crng_reseed_interval_at(&early, 10), 60u * HZ) << "after early boot the uptime no longer matters";
}

} // namespace
