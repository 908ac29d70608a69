#ifndef _ORVEK_FONT_H
#define _ORVEK_FONT_H

#include <orvek/types.h>
#include <orvek/compiler.h>

__BEGIN_DECLS

struct font_desc {
	int idx;
	const char *name;
	unsigned int width, height;
	unsigned int charcount;
	const void *data;
	int pref;
};

#define VGA8x8_IDX	0
#define VGA8x16_IDX	1

extern const struct font_desc font_vga_8x8, font_vga_8x16;

/*
 * Glyph data is preceded by four u32 words: 0, 0, size in bytes, 0.
 * Consoles read the size two words before the data.
 */
#define FONT_EXTRA_WORDS 4
#define FNTSIZE(fd) (((const u32 *)(fd))[-2])

const struct font_desc *find_font(const char *name);
const struct font_desc *get_default_font(int xres, int yres, u32 font_w, u32 font_h);

__END_DECLS

#endif
