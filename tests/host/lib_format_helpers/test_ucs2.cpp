#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel_names.h"
#include <orvek/string.h>
#include <orvek/ucs2_string.h>

namespace {

TEST(Ucs2, LengthAndCompare)
{
	const ucs2_char_t s[] = { 'a', 'b', 0x100, 0, 'x' };
	const ucs2_char_t t[] = { 'a', 'b', 0xff01, 0 };

	EXPECT_EQ(ucs2_strlen(s), 3u);
	EXPECT_EQ(ucs2_strnlen(s, 2), 2u);
	EXPECT_EQ(ucs2_strnlen(s, 10), 3u);
	EXPECT_EQ(ucs2_strsize(s, 5), 4u);
	EXPECT_EQ(ucs2_strsize(s, 100), 6u);
	EXPECT_EQ(ucs2_strncmp(s, t, 2), 0);
	/* Units compare unsigned: 0xff01 is above 0x100. */
	EXPECT_EQ(ucs2_strncmp(s, t, 3), -1);
	EXPECT_EQ(ucs2_strncmp(t, s, 3), 1);
	EXPECT_EQ(ucs2_strncmp(s, s, 100), 0);
	EXPECT_EQ(ucs2_utf8size(s), 1u + 1 + 2);
	EXPECT_EQ(ucs2_utf8size(t), 1u + 1 + 3);
}

struct Utf8Case {
	std::vector<ucs2_char_t> src;
	unsigned long maxlength;
	std::vector<u8> out;	/* bytes written, including any terminator */
	unsigned long ret;
};

TEST(Ucs2, AsUtf8)
{
	const Utf8Case cases[] = {
		{ { 'h', 'i', 0 }, 10, { 'h', 'i', 0 }, 2 },
		{ { 'h', 'i', 0 }, 2, { 'h', 'i' }, 2 },
		{ { 'h', 'i', 0 }, 0, {}, 0 },
		{ { 0 }, 5, { 0 }, 0 },
		{ { 0xe9, 0 }, 8, { 0xc3, 0xa9, 0 }, 2 },
		{ { 0x20ac, 0 }, 8, { 0xe2, 0x82, 0xac, 0 }, 3 },
		{ { 'a', 0x20ac, 0 }, 3, { 'a', 0 }, 1 },
		{ { 'a', 0xe9, 0 }, 2, { 'a', 0 }, 1 },
		{ { 0xd83d, 0xde00, 0 }, 10, { 0xed, 0xa0, 0xbd, 0xed, 0xb8, 0x80, 0 }, 6 },
	};
	for (const auto &c : cases) {
		u8 dest[16];
		memset(dest, 0x55, sizeof(dest));
		EXPECT_EQ(ucs2_as_utf8(dest, c.src.data(), c.maxlength), c.ret);
		for (size_t i = 0; i < c.out.size(); i++)
			EXPECT_EQ(dest[i], c.out[i]) << i;
		EXPECT_EQ(dest[c.out.size()], 0x55) << "wrote past the end";
	}
}

} // namespace
