// Flexible proportions: period aging, lazy catch-up of each type, the
// fraction's clamping and the limited add.
#include <gtest/gtest.h>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/flex_proportions.h>

namespace {

class FlexPropTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host::set_cpu(0);
		ASSERT_EQ(fprop_global_init(&p, GFP_KERNEL), 0);
		ASSERT_EQ(fprop_local_init_single(&single), 0);
		ASSERT_EQ(fprop_local_init_percpu(&pcpu, GFP_KERNEL), 0);
	}
	void TearDown() override
	{
		fprop_local_destroy_percpu(&pcpu);
		fprop_local_destroy_single(&single);
		fprop_global_destroy(&p);
	}
	struct fprop_global p;
	struct fprop_local_single single;
	struct fprop_local_percpu pcpu;
};

TEST_F(FlexPropTest, NewPeriodAgesTheTotal)
{
	EXPECT_EQ(percpu_counter_sum(&p.events), 1);
	EXPECT_FALSE(fprop_new_period(&p, 1));
	EXPECT_EQ(p.period, 0u);
	EXPECT_EQ(percpu_counter_sum(&p.events), 1);

	percpu_counter_set(&p.events, 1000);
	EXPECT_TRUE(fprop_new_period(&p, 1));
	EXPECT_EQ(percpu_counter_sum(&p.events), 500);
	EXPECT_EQ(p.period, 1u);

	EXPECT_TRUE(fprop_new_period(&p, 70));
	EXPECT_EQ(percpu_counter_sum(&p.events), 0);
	EXPECT_EQ(p.period, 71u);
}

TEST_F(FlexPropTest, SingleTypeCatchesUpLazily)
{
	unsigned long num, den;

	fprop_fraction_single(&p, &single, &num, &den);
	EXPECT_EQ(num, 0u);
	EXPECT_GE(den, 1u);

	single.events = 40;
	percpu_counter_set(&p.events, 1000);
	ASSERT_TRUE(fprop_new_period(&p, 3));
	fprop_fraction_single(&p, &single, &num, &den);
	EXPECT_EQ(num, 5u);
	EXPECT_EQ(den, 125u);
	EXPECT_EQ(single.period, 3u);

	__fprop_inc_single(&p, &single);
	EXPECT_EQ(single.events, 6u);
	EXPECT_EQ(percpu_counter_sum(&p.events), 126);

	percpu_counter_set(&p.events, 1000);
	ASSERT_TRUE(fprop_new_period(&p, 64));
	fprop_fraction_single(&p, &single, &num, &den);
	EXPECT_EQ(num, 0u);
	EXPECT_EQ(den, 1u);
}

TEST_F(FlexPropTest, FractionNeverExceedsOne)
{
	unsigned long num, den;

	// The type claims more events than the (stale) total: clamped to 1.
	single.events = 50;
	percpu_counter_set(&p.events, 20);
	fprop_fraction_single(&p, &single, &num, &den);
	EXPECT_EQ(num, 50u);
	EXPECT_EQ(den, 50u);
}

TEST_F(FlexPropTest, PercpuTypeCatchesUpAndCounts)
{
	unsigned long num, den;

	percpu_counter_set(&pcpu.events, 40);
	percpu_counter_set(&p.events, 1000);
	ASSERT_TRUE(fprop_new_period(&p, 3));
	fprop_fraction_percpu(&p, &pcpu, &num, &den);
	EXPECT_EQ(percpu_counter_sum(&pcpu.events), 5);
	EXPECT_EQ(num, 5u);
	EXPECT_EQ(den, 125u);

	__fprop_add_percpu(&p, &pcpu, 100);
	EXPECT_EQ(percpu_counter_sum(&pcpu.events), 105);
	EXPECT_EQ(percpu_counter_sum(&p.events), 225);
}

TEST_F(FlexPropTest, LimitedAddStopsAtTheMaximumFraction)
{
	percpu_counter_set(&pcpu.events, 100);
	percpu_counter_set(&p.events, 200);

	// Already at 1/2: nothing more under a limit of 512/1024.
	__fprop_add_percpu_max(&p, &pcpu, 512, 10);
	EXPECT_EQ(percpu_counter_sum(&pcpu.events), 100);
	EXPECT_EQ(percpu_counter_sum(&p.events), 200);

	// No limit: everything is added.
	__fprop_add_percpu_max(&p, &pcpu, 1024, 10);
	EXPECT_EQ(percpu_counter_sum(&pcpu.events), 110);

	// Room for a few: 100/400 with a limit of 3/8 leaves t = 400*384 -
	// 100*1024 = 51200; each event costs 1024 - 384 = 640, so 80 fit.
	percpu_counter_set(&pcpu.events, 100);
	percpu_counter_set(&p.events, 400);
	__fprop_add_percpu_max(&p, &pcpu, 384, 1000);
	EXPECT_EQ(percpu_counter_sum(&pcpu.events), 180);
	EXPECT_EQ(percpu_counter_sum(&p.events), 480);
	percpu_counter_sync(&pcpu.events);
	percpu_counter_sync(&p.events);
	unsigned long num, den;
	fprop_fraction_percpu(&p, &pcpu, &num, &den);
	EXPECT_EQ(num * 8, den * 3);
}

} // namespace
