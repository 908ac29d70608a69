#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_names.h"
#include <orvek/errno.h>
#include <orvek/packing.h>

namespace {

struct PackCase {
	u64 val;
	int start, end;
	u8 quirks;
	std::vector<u8> buf;
};

TEST(Packing, Table)
{
	const PackCase cases[] = {
		{ 0x1234, 15, 0, 0, { 0x00, 0x00, 0x12, 0x34 } },
		{ 0x1234, 15, 0, QUIRK_LITTLE_ENDIAN, { 0x34, 0x12, 0x00, 0x00 } },
		{ 0x1234, 15, 0, QUIRK_LSW32_IS_FIRST, { 0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00, 0x00 } },
		{ 0x1234, 15, 0, QUIRK_LITTLE_ENDIAN | QUIRK_LSW32_IS_FIRST,
		  { 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 } },
		{ 0x01, 7, 0, QUIRK_MSB_ON_THE_RIGHT, { 0x00, 0x00, 0x00, 0x80 } },
		{ 0x1234, 15, 0, QUIRK_MSB_ON_THE_RIGHT, { 0x00, 0x00, 0x48, 0x2c } },
		{ 0x5, 11, 9, 0, { 0x00, 0x00, 0x0a, 0x00 } },
		{ 0xabcdef, 27, 4, 0, { 0x0a, 0xbc, 0xde, 0xf0 } },
		{ 0x0123456789abcdefULL, 63, 0, 0, { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef } },
	};
	for (const auto &c : cases) {
		std::vector<u8> buf(c.buf.size(), 0);
		u64 v = c.val;
		ASSERT_EQ(packing(buf.data(), &v, c.start, c.end, buf.size(), PACK, c.quirks), 0);
		EXPECT_EQ(buf, c.buf) << std::hex << c.val << " quirks " << int(c.quirks);
		u64 out = ~0ULL;
		ASSERT_EQ(packing(buf.data(), &out, c.start, c.end, buf.size(), UNPACK, c.quirks), 0);
		EXPECT_EQ(out, c.val);
	}
}

TEST(Packing, Errors)
{
	u8 buf[16] = {};
	u64 v = 0x100;

	EXPECT_EQ(packing(buf, &v, 7, 0, 4, PACK, 0), -ERANGE);
	EXPECT_EQ(packing(buf, &v, 3, 4, 4, PACK, 0), -EINVAL);
	EXPECT_EQ(packing(buf, &v, 64, 0, 16, UNPACK, 0), -ERANGE);
	v = ~0ULL;
	EXPECT_EQ(packing(buf, &v, 63, 0, 16, PACK, 0), 0);
}

TEST(Packing, KeepsOtherBitsAndRoundTrips)
{
	std::mt19937_64 rng(7);
	for (int iter = 0; iter < 2000; iter++) {
		u8 quirks = rng() & 7;
		size_t len = 4 * (1 + rng() % 4);
		int end = (int)(rng() % (8 * len));
		int maxw = std::min<int>(64, (int)(8 * len) - end);
		int width = 1 + (int)(rng() % maxw);
		int start = end + width - 1;
		u64 val = rng();
		if (width < 64)
			val &= (1ULL << width) - 1;

		std::vector<u8> buf(len);
		for (auto &b : buf)
			b = (u8)rng();
		std::vector<u8> orig = buf;
		ASSERT_EQ(packing(buf.data(), &val, start, end, len, PACK, quirks), 0);
		u64 out = 0;
		ASSERT_EQ(packing(buf.data(), &out, start, end, len, UNPACK, quirks), 0);
		EXPECT_EQ(out, val);

		/* Writing back the original field restores every byte. */
		u64 old = 0;
		ASSERT_EQ(packing(orig.data(), &old, start, end, len, UNPACK, quirks), 0);
		ASSERT_EQ(packing(buf.data(), &old, start, end, len, PACK, quirks), 0);
		EXPECT_EQ(buf, orig);

		/* Exactly width bits change when the field is inverted. */
		u64 inv = width < 64 ? (~val & ((1ULL << width) - 1)) : ~val;
		std::vector<u8> b2 = buf;
		ASSERT_EQ(packing(b2.data(), &inv, start, end, len, PACK, quirks), 0);
		int diff = 0;
		for (size_t i = 0; i < len; i++)
			diff += __builtin_popcount(b2[i] ^ buf[i]);
		EXPECT_EQ(diff, width ? __builtin_popcountll(inv ^ old) : 0);
	}
}

} // namespace
