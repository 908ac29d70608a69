// The allocation-free helpers inside the booted kernel, under the kernel's
// own flags: linear ranges, bit-field packing, UCS-2 strings, the built-in
// font table and MAC address parsing.
#include <orvek/errno.h>
#include <orvek/etherdevice.h>
#include <orvek/font.h>
#include <orvek/ktest.h>
#include <orvek/linear_range.h>
#include <orvek/packing.h>
#include <orvek/ucs2_string.h>

KTEST(lib_format_helpers, linear_range)
{
	const struct linear_range r = LINEAR_RANGE(1000, 0, 10, 100);
	unsigned int v = 0, sel = 0;
	bool found = false;

	KT_EXPECT_EQ(linear_range_get_value(&r, 4, &v), 0);
	KT_EXPECT_EQ(v, 1400u);
	KT_EXPECT_EQ(linear_range_get_selector_high(&r, 1450, &sel, &found), 0);
	KT_EXPECT_EQ(sel, 5u);
	KT_EXPECT_EQ(linear_range_get_selector_high(&r, 2500, &sel, &found), -EINVAL);
}

KTEST(lib_format_helpers, packing_quirks)
{
	u8 buf[4] = {};
	u64 v = 0x1234;

	KT_EXPECT_EQ(packing(buf, &v, 15, 0, 4, PACK, QUIRK_LITTLE_ENDIAN), 0);
	KT_EXPECT_EQ(buf[0], 0x34);
	KT_EXPECT_EQ(buf[1], 0x12);
	v = 0;
	KT_EXPECT_EQ(packing(buf, &v, 15, 0, 4, UNPACK, QUIRK_LITTLE_ENDIAN), 0);
	KT_EXPECT_EQ(v, 0x1234u);
	v = 0x100;
	KT_EXPECT_EQ(packing(buf, &v, 7, 0, 4, PACK, 0), -ERANGE);
}

KTEST(lib_format_helpers, ucs2_mac_fonts)
{
	const ucs2_char_t s[] = { 'a', 0x20ac, 0 };
	u8 out[8];
	u8 mac[ETH_ALEN];

	KT_EXPECT_EQ(ucs2_as_utf8(out, s, sizeof(out)), 4u);
	KT_EXPECT_EQ(out[1], 0xe2);
	KT_EXPECT_EQ(out[4], 0);
	KT_EXPECT(mac_pton("02:00:5e:10:00:01", mac));
	KT_EXPECT_EQ(mac[2], 0x5e);
	KT_EXPECT(!mac_pton("02:00:5e:10:00", mac));
	KT_EXPECT(find_font("VGA8x16") == &font_vga_8x16);
	KT_EXPECT_EQ(FNTSIZE(font_vga_8x8.data), 2048u);
	KT_EXPECT(get_default_font(640, 480, ~0u, ~0u) == &font_vga_8x16);
}
