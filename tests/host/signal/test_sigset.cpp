// Signal sets of 64 signals: signal n is bit n - 1, the edges included;
// the class tests cover signals 1..31 only; one unsigned test bounds the
// numbers.
#include <gtest/gtest.h>
#include "probe.h"

namespace {

TEST(Sigset, EverySignalIsItsOwnBit)
{
	for (int sig = 1; sig <= 64; sig++) {
		uint64_t s = probe_set_add(0, sig);
		EXPECT_EQ(s, 1ULL << (sig - 1)) << sig;
		for (int other = 1; other <= 64; other++)
			EXPECT_EQ(probe_set_has(s, other), other == sig);
		EXPECT_EQ(probe_set_del(s, sig), 0u);
	}
}

TEST(Sigset, SetOperations)
{
	uint64_t a = probe_set_add(probe_set_add(0, 1), 64);
	uint64_t b = probe_set_add(probe_set_add(0, 64), 33);
	EXPECT_EQ(probe_set_or(a, b), 0x8000000100000001ULL);
	EXPECT_EQ(probe_set_and(a, b), 0x8000000000000000ULL);
	EXPECT_EQ(probe_set_andn(a, b), 1ULL);
	EXPECT_EQ(probe_set_not(a), 0x7ffffffffffffffeULL);
	uint64_t all = probe_set_without_kernel_only(~0ULL);
	EXPECT_FALSE(probe_set_has(all, 9));
	EXPECT_FALSE(probe_set_has(all, 19));
	EXPECT_TRUE(probe_set_has(all, 64));
	EXPECT_EQ(__builtin_popcountll(all), 62);
}

TEST(Sigset, ClassesAndValidNumbers)
{
	static const struct {
		int sig;
		bool only, stop, ignore, core;
	} cases[] = {
		{9, true, false, false, false},	  {19, true, true, false, false},  {20, true && false, true, false, false},
		{17, false, false, true, false},  {28, false, false, true, false}, {3, false, false, false, true},
		{31, false, false, false, true},  {15, false, false, false, false}, {32, false, false, false, false},
		{64, false, false, false, false}, {0, false, false, false, false},  {-1, false, false, false, false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(probe_class(c.sig, P_CLASS_ONLY), c.only) << c.sig;
		EXPECT_EQ(probe_class(c.sig, P_CLASS_STOP), c.stop) << c.sig;
		EXPECT_EQ(probe_class(c.sig, P_CLASS_IGNORE), c.ignore) << c.sig;
		EXPECT_EQ(probe_class(c.sig, P_CLASS_CORE), c.core) << c.sig;
	}
	EXPECT_TRUE(probe_valid_signal(0));
	EXPECT_TRUE(probe_valid_signal(64));
	EXPECT_FALSE(probe_valid_signal(65));
	EXPECT_FALSE(probe_valid_signal((unsigned long)(unsigned int)-1));
	EXPECT_FALSE(probe_valid_signal((unsigned long)-1L));
}

} // namespace
