#include <gtest/gtest.h>
#include <cstring>

#include "kernel_names.h"
#include <orvek/etherdevice.h>
#include <orvek/string.h>
#include <orvek/font.h>

namespace {

TEST(Mac, Parse)
{
	struct { const char *s; bool ok; u8 mac[6]; } cases[] = {
		{ "00:1a:2B:3c:4D:ff", true, { 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xff } },
		{ "00:1a:2B:3c:4D:ffjunk", true, { 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xff } },
		{ "00:1a:2B:3c:4D:f", false, {} },
		{ "", false, {} },
		{ "00-1a-2B-3c-4D-ff", false, {} },
		{ "00:1a:2B:3c:4D:fg", false, {} },
		{ "0:01a:2B:3c:4D:ff", false, {} },
		{ "00:1a:2B:3c:4D:ff:", true, { 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xff } },
	};
	for (auto &c : cases) {
		u8 mac[6];
		memset(mac, 0xee, sizeof(mac));
		/* An exactly sized heap copy lets ASan catch reads past a short string. */
		char *copy = strdup(c.s);
		EXPECT_EQ(mac_pton(copy, mac), c.ok) << c.s;
		free(copy);
		if (c.ok) {
			EXPECT_EQ(memcmp(mac, c.mac, 6), 0) << c.s;
		} else {
			for (u8 b : mac)
				EXPECT_EQ(b, 0xee) << c.s;
		}
	}
}

TEST(Font, TableAndLookup)
{
	const font_desc *f8 = find_font("VGA8x8");
	const font_desc *f16 = find_font("VGA8x16");

	ASSERT_NE(f8, nullptr);
	ASSERT_NE(f16, nullptr);
	EXPECT_EQ(f8, &font_vga_8x8);
	EXPECT_EQ(f8->idx, 0);
	EXPECT_EQ(f16->idx, 1);
	EXPECT_EQ(f8->height, 8u);
	EXPECT_EQ(f16->height, 16u);
	EXPECT_EQ(f16->charcount, 256u);
	EXPECT_EQ(find_font("vga8x8"), nullptr);
	EXPECT_EQ(find_font("VGA8x8 "), nullptr);
	EXPECT_EQ(FNTSIZE(f8->data), 2048u);
	EXPECT_EQ(FNTSIZE(f16->data), 4096u);
	EXPECT_EQ(((const u32 *)f16->data)[-4], 0u);
	EXPECT_EQ(((const u32 *)f16->data)[-1], 0u);

	/* The blank is blank, the full block full, a letter has ink. */
	const u8 *g16 = static_cast<const u8 *>(f16->data);
	for (int r = 0; r < 16; r++) {
		EXPECT_EQ(g16[' ' * 16 + r], 0);
		EXPECT_EQ(g16[0xdb * 16 + r], 0xff);
	}
	int ink = 0;
	const u8 *g8 = static_cast<const u8 *>(f8->data);
	for (int r = 0; r < 8; r++)
		ink += __builtin_popcount(g8['A' * 8 + r]);
	EXPECT_GT(ink, 8);
}

TEST(Font, DefaultChoice)
{
	const u32 any = ~0u;
	EXPECT_EQ(get_default_font(640, 480, any, any), &font_vga_8x16);
	EXPECT_EQ(get_default_font(320, 200, any, any), &font_vga_8x8);
	/* Screen-size and size-mask bonuses tie: the earlier font wins. */
	EXPECT_EQ(get_default_font(1024, 768, any, 1u << 7), &font_vga_8x8);
	/* A huge screen penalises the small font more. */
	EXPECT_EQ(get_default_font(8000, 399, any, any), &font_vga_8x8);
	EXPECT_EQ(get_default_font(8000, 4000, any, 1u << 7), &font_vga_8x16);
}

} // namespace
