#include <gtest/gtest.h>

#include "kernel_names.h"
#include <orvek/errno.h>
#include <orvek/linear_range.h>

namespace {

const linear_range r1000 = LINEAR_RANGE(1000, 0, 10, 100);

TEST(LinearRange, ValueAndSelectors)
{
	unsigned int v = 0, sel = 99;
	bool found = true;

	EXPECT_EQ(linear_range_values_in_range(&r1000), 11u);
	EXPECT_EQ(linear_range_values_in_range(nullptr), 0u);
	EXPECT_EQ(linear_range_get_max_value(&r1000), 2000u);
	EXPECT_EQ(linear_range_get_value(&r1000, 4, &v), 0);
	EXPECT_EQ(v, 1400u);
	EXPECT_EQ(linear_range_get_value(&r1000, 11, &v), -EINVAL);

	EXPECT_EQ(linear_range_get_selector_low(&r1000, 1450, &sel, &found), 0);
	EXPECT_TRUE(found);
	EXPECT_EQ(sel, 4u);
	EXPECT_EQ(linear_range_get_selector_high(&r1000, 1450, &sel, &found), 0);
	EXPECT_TRUE(found);
	EXPECT_EQ(sel, 5u);

	EXPECT_EQ(linear_range_get_selector_low(&r1000, 2500, &sel, &found), 0);
	EXPECT_FALSE(found);
	EXPECT_EQ(sel, 10u);
	EXPECT_EQ(linear_range_get_selector_high(&r1000, 2500, &sel, &found), -EINVAL);
	EXPECT_FALSE(found);

	EXPECT_EQ(linear_range_get_selector_low(&r1000, 999, &sel, &found), -EINVAL);
	EXPECT_EQ(linear_range_get_selector_high(&r1000, 999, &sel, &found), 0);
	EXPECT_FALSE(found);
	EXPECT_EQ(sel, 0u);
}

TEST(LinearRange, ZeroStep)
{
	const linear_range flat = LINEAR_RANGE(500, 3, 7, 0);
	unsigned int sel = 0;
	bool found = false;

	EXPECT_EQ(linear_range_get_selector_low(&flat, 500, &sel, &found), 0);
	EXPECT_EQ(sel, 3u);
	EXPECT_EQ(linear_range_get_selector_high(&flat, 500, &sel, &found), 0);
	EXPECT_EQ(sel, 7u);
	linear_range_get_selector_within(&flat, 500, &sel);
	EXPECT_EQ(sel, 3u);
}

TEST(LinearRange, Within)
{
	struct { unsigned int val, sel; } cases[] = {
		{ 0, 0 }, { 999, 0 }, { 1000, 0 }, { 1099, 0 }, { 1100, 1 }, { 2000, 10 }, { 5000, 10 },
	};
	for (auto &c : cases) {
		unsigned int sel = 77;
		linear_range_get_selector_within(&r1000, c.val, &sel);
		EXPECT_EQ(sel, c.sel) << c.val;
	}
}

TEST(LinearRange, Arrays)
{
	/* 0..4 -> 100..500 step 100; 5..9 -> 1000..1400 step 100 (a gap 600..900). */
	const linear_range rs[] = { LINEAR_RANGE(100, 0, 4, 100), LINEAR_RANGE(1000, 5, 9, 100) };
	unsigned int v = 0, sel = 0;
	bool found = false;

	EXPECT_EQ(linear_range_values_in_range_array(rs, 2), 10u);
	EXPECT_EQ(linear_range_values_in_range_array(rs, 0), 0u);
	EXPECT_EQ(linear_range_values_in_range_array(nullptr, 2), 0u);

	EXPECT_EQ(linear_range_get_value_array(rs, 2, 6, &v), 0);
	EXPECT_EQ(v, 1100u);
	EXPECT_EQ(linear_range_get_value_array(rs, 2, 10, &v), -EINVAL);
	EXPECT_EQ(linear_range_get_value_array(rs, 0, 1, &v), -EINVAL);

	EXPECT_EQ(linear_range_get_selector_low_array(rs, 2, 1250, &sel, &found), 0);
	EXPECT_TRUE(found);
	EXPECT_EQ(sel, 7u);
	/* In the gap: the first range's top selector, not found. */
	EXPECT_EQ(linear_range_get_selector_low_array(rs, 2, 700, &sel, &found), 0);
	EXPECT_FALSE(found);
	EXPECT_EQ(sel, 4u);
	EXPECT_EQ(linear_range_get_selector_low_array(rs, 2, 50, &sel, &found), -EINVAL);
	EXPECT_EQ(linear_range_get_selector_low_array(rs, 0, 150, &sel, &found), -EINVAL);
}

} // namespace
