#include <gtest/gtest.h>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/time64.h>

TEST(Calendar, Mktime64)
{
	const struct {
		unsigned int y, mo, d, h, mi, s;
		time64_t want;
	} cases[] = {
		{1970, 1, 1, 0, 0, 0, 0},
		{2000, 2, 29, 12, 0, 0, 951825600},
		{2020, 1, 2, 3, 4, 5, 1577934245},
		{2038, 1, 19, 3, 14, 8, 2147483648LL},
		{2100, 3, 1, 0, 0, 0, 4107542400LL},
		{1999, 12, 31, 24, 0, 0, 946684800}, // hour 24 is the next midnight
	};
	for (const auto &c : cases)
		EXPECT_EQ(mktime64(c.y, c.mo, c.d, c.h, c.mi, c.s), c.want) << c.y << "-" << c.mo << "-" << c.d;
}
