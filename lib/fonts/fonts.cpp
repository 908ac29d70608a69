#include <orvek/font.h>
#include <orvek/string.h>
#include <orvek/kernel.h>

static const struct font_desc *const fonts[] = {
	&font_vga_8x8,
	&font_vga_8x16,
};

const struct font_desc *find_font(const char *name)
{
	for (const struct font_desc *f : fonts)
		if (!strcmp(f->name, name))
			return f;
	return nullptr;
}

/* font_w / font_h: bit n - 1 set means a width / height of n is acceptable. */
static bool size_acceptable(u32 mask, unsigned int size)
{
	return size >= 1 && size <= 32 && (mask & (1U << (size - 1)));
}

const struct font_desc *get_default_font(int xres, int yres, u32 font_w, u32 font_h)
{
	const struct font_desc *best = nullptr;
	int best_score = -10000;

	for (const struct font_desc *f : fonts) {
		int score = f->pref;
		int cells;

		if ((yres < 400) == (f->height <= 8))
			score += 1000;
		cells = (xres / (int)f->width) * (yres / (int)f->height) / 1000;
		if (cells > 20)
			score += 20 - cells;
		if (size_acceptable(font_w, f->width) && size_acceptable(font_h, f->height))
			score += 1000;
		if (score > best_score) {
			best_score = score;
			best = f;
		}
	}
	return best;
}
