#include <orvek/font.h>
#include "glyphs.h"

namespace {
struct font_8x8_block {
	u32 extra[FONT_EXTRA_WORDS];
	std::array<u8, 2048> data;
};

/* Consoles find the glyph data size two words before the data. */
constinit const font_8x8_block fontdata_8x8 = {
	{ 0, 0, 2048, 0 },
	fontgen::make_font<8>(),
};
static_assert(__builtin_offsetof(font_8x8_block, data) == FONT_EXTRA_WORDS * sizeof(u32));
} // namespace

const struct font_desc font_vga_8x8 = {
	.idx = VGA8x8_IDX,
	.name = "VGA8x8",
	.width = 8,
	.height = 8,
	.charcount = 256,
	.data = fontdata_8x8.data.data(),
	.pref = 0,
};
