#include <orvek/font.h>
#include "glyphs.h"

namespace {
struct font_8x16_block {
	u32 extra[FONT_EXTRA_WORDS];
	std::array<u8, 4096> data;
};

/* Consoles find the glyph data size two words before the data. */
constinit const font_8x16_block fontdata_8x16 = {
	{ 0, 0, 4096, 0 },
	fontgen::make_font<16>(),
};
static_assert(__builtin_offsetof(font_8x16_block, data) == FONT_EXTRA_WORDS * sizeof(u32));
} // namespace

const struct font_desc font_vga_8x16 = {
	.idx = VGA8x16_IDX,
	.name = "VGA8x16",
	.width = 8,
	.height = 16,
	.charcount = 256,
	.data = fontdata_8x16.data.data(),
	.pref = 0,
};
