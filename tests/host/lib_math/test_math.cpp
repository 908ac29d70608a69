// Integer math and small memory routines against exact references (128-bit
// arithmetic and brute force).
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/bitmap.h>
#include <orvek/errno.h>
#include <orvek/gcd.h>
#include <orvek/iommu-helper.h>
#include <orvek/lcm.h>
#include <orvek/math.h>
#include <orvek/math64.h>
#include <orvek/memregion.h>
#include <orvek/memutil.h>
#include <orvek/rational.h>
#include <orvek/reciprocal_div.h>
#include <orvek/slab.h>

extern "C" {
int __clzsi2(int val);
int __clzdi2(long val);
int __ctzsi2(int val);
int __ctzdi2(long val);
}

namespace {

typedef unsigned __int128 u128;

TEST(ReciprocalDiv, KnownValues)
{
	struct reciprocal_value r = reciprocal_value(1);
	EXPECT_EQ(r.m, 1u);
	EXPECT_EQ(r.sh1, 0);
	EXPECT_EQ(r.sh2, 0);
	EXPECT_EQ(reciprocal_divide(0xffffffffu, r), 0xffffffffu);

	r = reciprocal_value(7);
	EXPECT_EQ(r.m, 613566757u);
	EXPECT_EQ(r.sh1, 1);
	EXPECT_EQ(r.sh2, 2);
	EXPECT_EQ(reciprocal_divide(100, r), 14u);
}

TEST(ReciprocalDiv, ExactForRandomDivisorsAndDividends)
{
	std::mt19937_64 rng(1);
	std::vector<u32> divisors = {1, 2, 3, 5, 7, 10, 641, 65535, 65536, 65537, 0x7fffffffu, 0x80000000u,
				     0x80000001u, 0xfffffffeu, 0xffffffffu};
	for (int i = 0; i < 2000; i++) {
		u32 d = (u32)(rng() >> (rng() % 32 + 32));
		divisors.push_back(d ? d : 3);
	}
	for (u32 d : divisors) {
		struct reciprocal_value r = reciprocal_value(d);
		std::vector<u32> as = {0, 1, d - 1, d, d + 1, 0xffffffffu, 0xfffffffeu, (0xffffffffu / d) * d,
				       (0xffffffffu / d) * d - 1};
		for (int k = 0; k < 200; k++)
			as.push_back((u32)rng());
		for (u32 a : as)
			ASSERT_EQ(reciprocal_divide(a, r), a / d) << a << " / " << d;
	}
}

TEST(ReciprocalDiv, AdvancedMultiplierIsExactForThePrecision)
{
	std::mt19937_64 rng(2);
	for (int i = 0; i < 2000; i++) {
		u32 d = (u32)(rng() % 0x80000000u) + 1;
		u8 prec = (u8)(rng() % 32 + 1);
		struct reciprocal_value_adv r = reciprocal_value_adv(d, prec);
		// The multiplier with its 33rd bit, applied to a dividend of
		// prec bits: q = a * m / 2^(32 + sh).
		u128 m = (u128)r.m + (r.is_wide_m ? ((u128)1 << 32) : 0);
		ASSERT_EQ(r.exp, d == 1 ? 0 : 32 - __builtin_clz(d - 1));
		u64 amax = prec == 32 ? 0xffffffffULL : (1ULL << prec) - 1;
		std::vector<u64> as = {0, 1, amax, amax - 1, d, (amax / d) * d, (amax / d) * d ? (amax / d) * d - 1 : 0};
		for (int k = 0; k < 50; k++)
			as.push_back(rng() & amax);
		for (u64 a : as)
			ASSERT_EQ((u64)((a * m) >> (32 + r.sh)), a / d) << a << " / " << d << " prec " << (int)prec;
	}
}

TEST(IntSqrt, FloorOfTheSquareRoot)
{
	struct {
		unsigned long x, r;
	} table[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {15, 3}, {16, 4}, {17, 4},
		     {99, 9}, {100, 10}, {0xffffffffUL, 65535}, {0x100000000UL, 65536},
		     {0xfffffffe00000001UL, 0xffffffffUL}, {0xfffffffe00000000UL, 0xfffffffeUL},
		     {~0UL, 0xffffffffUL}};
	for (auto &t : table)
		EXPECT_EQ(int_sqrt(t.x), t.r) << t.x;

	std::mt19937_64 rng(3);
	for (int i = 0; i < 100000; i++) {
		unsigned long x = rng() >> (rng() % 64);
		u128 y = int_sqrt(x);
		ASSERT_LE(y * y, (u128)x) << x;
		ASSERT_GT((y + 1) * (y + 1), (u128)x) << x;
	}
}

// |p/q - n/d| compared exactly: the sign of |p1 d - n q1| q2 - |p2 d - n q2| q1.
int closer(u64 n, u64 d, u64 p1, u64 q1, u64 p2, u64 q2)
{
	auto err = [&](u64 p, u64 q) {
		__int128 e = (__int128)p * d - (__int128)n * q;
		return e < 0 ? -e : e;
	};
	__int128 a = err(p1, q1) * (__int128)q2, b = err(p2, q2) * (__int128)q1;
	return a < b ? -1 : a > b;
}

TEST(Rational, KnownApproximations)
{
	unsigned long n, d;
	rational_best_approximation(31415, 10000, 255, 255, &n, &d);
	EXPECT_EQ(n, 245u);
	EXPECT_EQ(d, 78u);
	rational_best_approximation(31415, 10000, 1000, 1000, &n, &d);
	EXPECT_EQ(n, 333u);
	EXPECT_EQ(d, 106u);
	rational_best_approximation(0, 7, 10, 10, &n, &d);
	EXPECT_EQ(n, 0u);
	EXPECT_EQ(d, 1u);
	rational_best_approximation(6, 4, 100, 100, &n, &d);
	EXPECT_EQ(n, 3u);
	EXPECT_EQ(d, 2u);
	// A numerator limit below the value: the largest numerator over 1.
	rational_best_approximation(1000, 1, 7, 100, &n, &d);
	EXPECT_EQ(n, 7u);
	EXPECT_EQ(d, 1u);
	// Huge operands: the tie-break products would overflow 64 bits.
	rational_best_approximation(~0UL, ~0UL - 1, ~0UL, ~0UL, &n, &d);
	EXPECT_EQ(n, ~0UL);
	EXPECT_EQ(d, ~0UL - 1);
}

TEST(Rational, NoFractionWithinTheLimitsIsCloser)
{
	std::mt19937_64 rng(4);
	for (int i = 0; i < 400; i++) {
		u64 gn = rng() % 100000, gd = rng() % 100000 + 1;
		u64 max_n = rng() % 200 + 1, max_d = rng() % 200 + 1;
		unsigned long bn, bd;
		rational_best_approximation(gn, gd, max_n, max_d, &bn, &bd);
		ASSERT_LE(bn, max_n);
		ASSERT_LE(bd, max_d);
		ASSERT_GE(bd, 1u);
		for (u64 q = 1; q <= max_d; q++) {
			// The best numerator for this denominator, within the limit.
			u64 p = (u64)(((u128)gn * q + gd / 2) / gd);
			for (u64 cand : {p ? p - 1 : 0, p, p + 1}) {
				if (cand > max_n)
					continue;
				ASSERT_LE(closer(gn, gd, bn, bd, cand, q), 0)
					<< gn << "/" << gd << " limits " << max_n << "," << max_d << " got " << bn << "/"
					<< bd << " but " << cand << "/" << q;
			}
			if (max_n < p) {
				ASSERT_LE(closer(gn, gd, bn, bd, max_n, q), 0);
			}
		}
	}
}

TEST(GcdLcm, AgainstTheStandardLibrary)
{
	EXPECT_EQ(gcd(0, 5), 5u);
	EXPECT_EQ(gcd(5, 0), 5u);
	EXPECT_EQ(gcd(0, 0), 0u);
	EXPECT_EQ(gcd(12, 18), 6u);
	EXPECT_EQ(gcd(1UL << 63, 1UL << 20), 1UL << 20);
	EXPECT_EQ(lcm(4, 6), 12u);
	EXPECT_EQ(lcm(0, 6), 0u);
	EXPECT_EQ(lcm_not_zero(0, 7), 7u);
	EXPECT_EQ(lcm_not_zero(7, 0), 7u);
	EXPECT_EQ(lcm_not_zero(0, 0), 0u);
	std::mt19937_64 rng(5);
	for (int i = 0; i < 100000; i++) {
		unsigned long a = rng() >> (rng() % 64), b = rng() >> (rng() % 64);
		if (i % 3 == 0)
			b = a * (rng() % 17);
		ASSERT_EQ(gcd(a, b), std::gcd(a, b)) << a << " " << b;
		if (a && b && a < (1UL << 31) && b < (1UL << 31))
			ASSERT_EQ(lcm(a, b), std::lcm(a, b));
	}
}

TEST(IntPowAndDivision, Values)
{
	EXPECT_EQ(int_pow(3, 4), 81u);
	EXPECT_EQ(int_pow(0, 0), 1u);
	EXPECT_EQ(int_pow(7, 0), 1u);
	EXPECT_EQ(int_pow(2, 63), 1ULL << 63);
	EXPECT_EQ(int_pow(2, 64), 0u);
	std::mt19937_64 rng(6);
	for (int i = 0; i < 1000; i++) {
		u64 b = rng(), want = 1;
		unsigned e = (unsigned)(rng() % 100);
		for (unsigned k = 0; k < e; k++)
			want *= b;
		ASSERT_EQ(int_pow(b, e), want);
	}

	u64 rem;
	EXPECT_EQ(iter_div_u64_rem(1000000007ULL, 1000, &rem), 1000000u);
	EXPECT_EQ(rem, 7u);
	EXPECT_EQ(iter_div_u64_rem(5, 9, &rem), 0u);
	EXPECT_EQ(rem, 5u);
	EXPECT_EQ(iter_div_u64_rem(3999999999ULL, 1000000000, &rem), 3u);
	EXPECT_EQ(rem, 999999999u);
}

TEST(CompilerSupport, LeadingAndTrailingZeros)
{
	EXPECT_EQ(__clzsi2(0), 32);
	EXPECT_EQ(__clzsi2(1), 31);
	EXPECT_EQ(__clzsi2(-1), 0);
	EXPECT_EQ(__clzdi2(0), 64);
	EXPECT_EQ(__clzdi2(1L << 40), 23);
	EXPECT_EQ(__ctzsi2(8), 3);
	EXPECT_EQ(__ctzsi2(INT32_MIN), 31);
	EXPECT_EQ(__ctzdi2(1L << 50), 50);
	EXPECT_EQ(__ctzdi2(-1L), 0);
}

TEST(Memweight, CountsBitsOnAnyAlignment)
{
	alignas(8) unsigned char buf[64] = {};
	buf[1] = buf[2] = buf[3] = 0xff;
	EXPECT_EQ(memweight(buf + 1, 3), 24u);
	EXPECT_EQ(memweight(buf, 0), 0u);

	std::mt19937_64 rng(7);
	std::vector<unsigned char> big(4096);
	for (auto &c : big)
		c = (unsigned char)rng();
	for (int i = 0; i < 500; i++) {
		size_t off = rng() % 64, len = rng() % (big.size() - off);
		size_t want = 0;
		for (size_t k = off; k < off + len; k++)
			want += (size_t)__builtin_popcount(big[k]);
		ASSERT_EQ(memweight(big.data() + off, len), want) << off << " " << len;
	}
}

TEST(MemcatP, ConcatenatesNullTerminatedArrays)
{
	void *empty[] = {nullptr};
	void **r = __memcat_p(empty, empty);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r[0], nullptr);
	kfree(r);

	int x, y, z;
	int *a[] = {&x, &y, nullptr};
	int *b[] = {&z, nullptr};
	int **c = memcat_p(a, b);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c[0], &x);
	EXPECT_EQ(c[1], &y);
	EXPECT_EQ(c[2], &z);
	EXPECT_EQ(c[3], nullptr);
	kfree(c);

	host::kmalloc_fail_nth(1);
	EXPECT_EQ(memcat_p(a, b), nullptr);
}

TEST(IommuHelper, AreasDoNotCrossTheBoundary)
{
	DECLARE_BITMAP(map, 256) = {};
	EXPECT_EQ(iommu_area_alloc(map, 256, 0, 4, 0, 16, 0), 0u);
	EXPECT_TRUE(test_bit(3, map));
	EXPECT_FALSE(test_bit(4, map));

	bitmap_zero(map, 256);
	bitmap_set(map, 0, 14);
	// 14..17 would straddle 16: the search restarts at the boundary.
	EXPECT_EQ(iommu_area_alloc(map, 256, 0, 4, 0, 16, 0), 16u);

	// The map's first page number shifts the boundaries.
	bitmap_zero(map, 256);
	EXPECT_EQ(iommu_area_alloc(map, 256, 0, 4, 14, 16, 0), 2u);

	// Alignment mask and the never-used last bit.
	bitmap_zero(map, 256);
	EXPECT_EQ(iommu_area_alloc(map, 256, 1, 2, 0, 16, 3), 4u);
	bitmap_zero(map, 256);
	bitmap_set(map, 0, 252);
	EXPECT_EQ(iommu_area_alloc(map, 256, 0, 4, 0, 256, 0), ULONG_MAX);
	EXPECT_EQ(iommu_area_alloc(map, 256, 0, 3, 0, 256, 0), 252u);
	EXPECT_EQ(iommu_area_alloc(map, 0, 0, 1, 0, 16, 0), ULONG_MAX);
	// An area larger than the boundary can never fit.
	bitmap_zero(map, 256);
	EXPECT_EQ(iommu_area_alloc(map, 256, 0, 17, 0, 16, 0), ULONG_MAX);
}

} // namespace

namespace {

TEST(Memregion, LowestFreeNumberFirst)
{
	int a = memregion_alloc(GFP_KERNEL), b = memregion_alloc(GFP_KERNEL), c = memregion_alloc(GFP_KERNEL);
	EXPECT_EQ(a, 0);
	EXPECT_EQ(b, 1);
	EXPECT_EQ(c, 2);
	memregion_free(b);
	EXPECT_EQ(memregion_alloc(GFP_KERNEL), 1);
	host::printk_clear();
	memregion_free(-ENOMEM);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	memregion_free(0);
	memregion_free(1);
	memregion_free(2);
	EXPECT_EQ(memregion_alloc(GFP_KERNEL), 0);
	memregion_free(0);
}

} // namespace
