// Reference counts, integer math, error sequences and the windowed min/max
// inside the booted kernel, under the kernel's own flags and atomics.
#include <orvek/errno.h>
#include <orvek/errseq.h>
#include <orvek/gcd.h>
#include <orvek/ktest.h>
#include <orvek/lcm.h>
#include <orvek/math.h>
#include <orvek/math64.h>
#include <orvek/memutil.h>
#include <orvek/rational.h>
#include <orvek/reciprocal_div.h>
#include <orvek/refcount.h>
#include <orvek/win_minmax.h>

KTEST(lib_refcount, counts_and_last_reference)
{
	refcount_t r = REFCOUNT_INIT(1);

	refcount_inc(&r);
	refcount_add(3, &r);
	KT_EXPECT_EQ(refcount_read(&r), 5);
	KT_EXPECT(refcount_inc_not_zero(&r));
	KT_EXPECT(!refcount_sub_and_test(4, &r));
	refcount_dec(&r);
	KT_EXPECT_EQ(refcount_read(&r), 1);
	KT_EXPECT(!refcount_dec_not_one(&r));
	KT_EXPECT(refcount_dec_and_test(&r));
	KT_EXPECT_EQ(refcount_read(&r), 0);
	KT_EXPECT(!refcount_inc_not_zero(&r));
	KT_EXPECT_EQ(refcount_read(&r), 0);

	refcount_set(&r, 2);
	KT_EXPECT(!refcount_dec_if_one(&r));
	KT_EXPECT(refcount_dec_not_one(&r));
	KT_EXPECT(refcount_dec_if_one(&r));
	KT_EXPECT_EQ(refcount_read(&r), 0);
}

// The saturation report goes through the kernel's warning trap.
KTEST(lib_refcount, saturation_pins_the_count)
{
	refcount_t r = REFCOUNT_INIT(REFCOUNT_MAX);

	refcount_inc(&r);
	KT_EXPECT_EQ((int)refcount_read(&r), REFCOUNT_SATURATED);
	for (int i = 0; i < 1000; i++)
		KT_EXPECT(!refcount_dec_and_test(&r));
	KT_EXPECT_EQ((int)refcount_read(&r), REFCOUNT_SATURATED);
	KT_EXPECT(refcount_inc_not_zero(&r));
	KT_EXPECT_EQ((int)refcount_read(&r), REFCOUNT_SATURATED);
}

KTEST(lib_refcount, integer_math)
{
	struct reciprocal_value r7 = reciprocal_value(7);
	KT_EXPECT_EQ(r7.m, 613566757);
	KT_EXPECT_EQ(reciprocal_divide(100, r7), 14);
	u32 divisors[] = {1, 3, 10, 641, 0x80000001u, 0xffffffffu};
	for (u32 d : divisors) {
		struct reciprocal_value r = reciprocal_value(d);
		for (u32 a = 0; a < 0xffff0000u; a += 0x01010101u)
			KT_EXPECT_EQ(reciprocal_divide(a, r), a / d);
	}

	unsigned long n, d;
	rational_best_approximation(31415, 10000, 255, 255, &n, &d);
	KT_EXPECT_EQ(n, 245);
	KT_EXPECT_EQ(d, 78);
	rational_best_approximation(31415, 10000, 1000, 1000, &n, &d);
	KT_EXPECT_EQ(n, 333);
	KT_EXPECT_EQ(d, 106);

	KT_EXPECT_EQ(gcd(0, 5), 5);
	KT_EXPECT_EQ(gcd(12, 18), 6);
	KT_EXPECT_EQ(lcm(4, 6), 12);
	KT_EXPECT_EQ(lcm_not_zero(0, 7), 7);
	KT_EXPECT_EQ(int_sqrt(15), 3);
	KT_EXPECT_EQ(int_sqrt(16), 4);
	KT_EXPECT_EQ(int_sqrt(~0UL), 0xffffffffUL);
	KT_EXPECT_EQ(int_pow(3, 4), 81);
	u64 rem;
	KT_EXPECT_EQ(iter_div_u64_rem(1000000007ULL, 1000, &rem), 1000000);
	KT_EXPECT_EQ(rem, 7);

	unsigned char bytes[5] = {0, 0xff, 0xff, 0xff, 0};
	KT_EXPECT_EQ(memweight(bytes + 1, 3), 24);
}

KTEST(lib_refcount, error_sequences)
{
	errseq_t e = 0, since = errseq_sample(&e);

	errseq_set(&e, -EIO);
	KT_EXPECT_EQ(e, EIO);
	KT_EXPECT_EQ(errseq_check(&e, since), -EIO);
	KT_EXPECT_EQ(errseq_check_and_advance(&e, &since), -EIO);
	KT_EXPECT_EQ(errseq_check_and_advance(&e, &since), 0);
	errseq_set(&e, -EIO);
	KT_EXPECT_EQ(e, EIO + ERRSEQ_CTR_INC);
	KT_EXPECT_EQ(errseq_check_and_advance(&e, &since), -EIO);
}

KTEST(lib_refcount, windowed_min_max)
{
	struct minmax m;

	minmax_reset(&m, 0, 10);
	KT_EXPECT_EQ(minmax_running_max(&m, 100, 10, 50), 50);
	KT_EXPECT_EQ(minmax_running_max(&m, 100, 40, 30), 50);
	KT_EXPECT_EQ(minmax_running_max(&m, 100, 70, 20), 50);
	KT_EXPECT_EQ(minmax_running_max(&m, 100, 111, 5), 30);
	KT_EXPECT_EQ(minmax_running_max(&m, 100, 300, 1), 1);

	minmax_reset(&m, 0, 10);
	KT_EXPECT_EQ(minmax_running_min(&m, 100, 30, 20), 10);
	KT_EXPECT_EQ(m.s[1].t, 30);
	KT_EXPECT_EQ(minmax_running_min(&m, 100, 35, 3), 3);
}
