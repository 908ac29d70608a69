// The misc registry's dynamic minors and the position arithmetic of the
// raw memory and port devices.
#include <gtest/gtest.h>

#include "kernel_names.h"

#include "../../../drivers/char/mem_lseek.h"
#include "../../../drivers/char/misc_minors.h"

namespace {

TEST(MiscMinors, CountDownFromTheTopAndReuseTheHighestFree)
{
	unsigned long bits[DYNAMIC_MINORS / (8 * sizeof(long))] = {};

	EXPECT_EQ(misc_minor_take(bits), 127);
	EXPECT_EQ(misc_minor_take(bits), 126);
	misc_minor_free(bits, 127);
	EXPECT_EQ(misc_minor_take(bits), 127);
	misc_minor_free(bits, 200); // a fixed minor outside the dynamic range
	misc_minor_free(bits, -1);
	EXPECT_EQ(misc_minor_take(bits), 125);
}

TEST(MiscMinors, The129thDynamicMinorIsRefused)
{
	unsigned long bits[DYNAMIC_MINORS / (8 * sizeof(long))] = {};

	for (int want = 127; want >= 0; want--)
		ASSERT_EQ(misc_minor_take(bits), want);
	EXPECT_EQ(misc_minor_take(bits), -1);
	misc_minor_free(bits, 0);
	EXPECT_EQ(misc_minor_take(bits), 0);
	misc_minor_free(bits, 64); // the second word
	EXPECT_EQ(misc_minor_take(bits), 64);
}

TEST(MemoryLseek, Cases)
{
	const struct {
		loff_t pos, offset;
		int whence;
		loff_t want;
	} cases[] = {
		{ 0, 4096, 0, 4096 },
		{ 100, -50, 1, 50 },
		{ 100, 28, 1, 128 },
		{ 0, (loff_t)(~0ULL - 4095), 0, (loff_t)(~0ULL - 4095) }, // 2^64 - 4096: still a position
		{ 0, (loff_t)(~0ULL - 4094), 0, -EOVERFLOW },		  // 2^64 - 4095: reads as an error
		{ (loff_t)(~0ULL - 4095), 1, 1, -EOVERFLOW },
		{ 0, -1, 0, -EOVERFLOW },
		{ 5, 0, 2, -EINVAL }, // from the end: not supported
		{ 5, 0, 3, -EINVAL },
	};
	for (const auto &c : cases)
		EXPECT_EQ(memory_lseek_position(c.pos, c.offset, c.whence), c.want)
			<< "pos " << c.pos << " offset " << c.offset << " whence " << c.whence;
}

} // namespace
