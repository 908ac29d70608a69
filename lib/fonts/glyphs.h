#ifndef _LIB_FONTS_GLYPHS_H
#define _LIB_FONTS_GLYPHS_H

/*
 * Glyph bitmaps are generated at compile time from small 5x7 drawings of
 * the printable ASCII characters plus rules for the shade, block and
 * box-drawing ranges of code page 437.  Code points without a drawing or
 * rule stay blank.  Row r of a glyph has bit 7 as its leftmost pixel.
 */
#include <orvek/types.h>
#include <array>

namespace fontgen {

/* 5 columns x 7 rows per character, '#' set, anything else clear. */
inline constexpr const char *ascii_art[95] = {
	"...................................",	/* ' ' */
	"..#....#....#....#....#.........#..",	/* ! */
	".#.#..#.#..#.#.....................",	/* " */
	".#.#..#.#.#####.#.#.#####.#.#..#.#.",	/* # */
	"..#...#####.#...###...#.#####...#..",	/* $ */
	"##...##..#...#...#...#..##...##....",	/* % */
	".#...#.#..#.#...#...#.#.##..#..##.#",	/* & */
	"..#....#...........................",	/* ' */
	"...#...#...#....#....#.....#.....#.",	/* ( */
	".#.....#.....#....#....#...#...#...",	/* ) */
	"......#.#...#...#####...#...#.#....",	/* * */
	"..........#....#..#####..#....#....",	/* + */
	"....................##....#...#....",	/* , */
	"...............#####...............",	/* - */
	"..........................##...##..",	/* . */
	"..........#...#...#...#...#........",	/* / */
	".###.#...##..###.#.###..##...#.###.",	/* 0 */
	"..#...##....#....#....#....#...###.",	/* 1 */
	".###.#...#....#...#...#...#...#####",	/* 2 */
	"#####...#...#.....#.....##...#.###.",	/* 3 */
	"...#...##..#.#.#..#.#####...#....#.",	/* 4 */
	"#####.....####.....#....##...#.###.",	/* 5 */
	"..##..#...#....####.#...##...#.###.",	/* 6 */
	"#####....#...#...#...#....#....#...",	/* 7 */
	".###.#...##...#.###.#...##...#.###.",	/* 8 */
	".###.#...##...#.####....#...#..##..",	/* 9 */
	".......##...##.........##...##.....",	/* : */
	".......##...##.........##....#...#.",	/* ; */
	"...#...#...#...#.....#.....#.....#.",	/* < */
	"..........#####.....#####..........",	/* = */
	".#.....#.....#.....#...#...#...#...",	/* > */
	".###.#...#....#...#...#.........#..",	/* ? */
	".###.#...#....#.##.##.#.##.#.#.###.",	/* @ */
	".###.#...##...##...#######...##...#",	/* A */
	"####.#...##...#####.#...##...#####.",	/* B */
	".###.#...##....#....#....#...#.###.",	/* C */
	"###..#..#.#...##...##...##..#.###..",	/* D */
	"######....#....####.#....#....#####",	/* E */
	"######....#....####.#....#....#....",	/* F */
	".###.#...##....#.####...##...#.####",	/* G */
	"#...##...##...#######...##...##...#",	/* H */
	".###...#....#....#....#....#...###.",	/* I */
	"..###...#....#....#....##..#..##...",	/* J */
	"#...##..#.#.#..##...#.#..#..#.#...#",	/* K */
	"#....#....#....#....#....#....#####",	/* L */
	"#...###.###.#.##.#.##...##...##...#",	/* M */
	"#...##...###..##.#.##..###...##...#",	/* N */
	".###.#...##...##...##...##...#.###.",	/* O */
	"####.#...##...#####.#....#....#....",	/* P */
	".###.#...##...##...##.#.##..#..##.#",	/* Q */
	"####.#...##...#####.#.#..#..#.#...#",	/* R */
	".####.....#.....###.....#....#####.",	/* S */
	"#####..#....#....#....#....#....#..",	/* T */
	"#...##...##...##...##...##...#.###.",	/* U */
	"#...##...##...##...##...#.#.#...#..",	/* V */
	"#...##...##...##.#.##.#.##.#.#.#.#.",	/* W */
	"#...##...#.#.#...#...#.#.#...##...#",	/* X */
	"#...##...##...#.#.#...#....#....#..",	/* Y */
	"#####....#...#...#...#...#....#####",	/* Z */
	".###..#....#....#....#....#....###.",	/* [ */
	".....#.....#.....#.....#.....#.....",	/* \ */
	".###....#....#....#....#....#..###.",	/* ] */
	"..#...#.#.#...#....................",	/* ^ */
	"..............................#####",	/* _ */
	".#.....#.....#.....................",	/* ` */
	"..........###......#.#####...#.####",	/* a */
	"#....#....#.##.##..##...##...#####.",	/* b */
	"..........###.#....#....#...#.###..",	/* c */
	"....#....#.##.##..###...##...#.####",	/* d */
	"...........###.#...#######.....###.",	/* e */
	"..##..#..#.#....###...#....#....#..",	/* f */
	".....####.#...#.####....#.###......",	/* g */
	"#....#....#.##.##..##...##...##...#",	/* h */
	"..#........##....#....#....#...###.",	/* i */
	"...#.........##....#....##..#.##...",	/* j */
	"#....#....#..#.#.#..##...#.#..#..#.",	/* k */
	".##....#....#....#....#....#...###.",	/* l */
	"..........##.#.#.#.##.#.##...##...#",	/* m */
	"..........#.##.##..##...##...##...#",	/* n */
	"...........###.#...##...##...#.###.",	/* o */
	"..........####.#...#####.#....#....",	/* p */
	"...........##.#..#.####....#....#..",	/* q */
	"..........#.##.##...#....#....#....",	/* r */
	"...........####.....###.....#####..",	/* s */
	".#....#...###...#....#....#..#..##.",	/* t */
	"..........#...##...##...##..##.##.#",	/* u */
	"..........#...##...##...#.#.#...#..",	/* v */
	"..........#...##...##.#.##.#.#.#.#.",	/* w */
	"..........#...#.#.#...#...#.#.#...#",	/* x */
	"..........#...##...#.####....#.###.",	/* y */
	"..........#####...#...#...#...#####",	/* z */
	"...#...#....#...#.....#....#.....#.",	/* { */
	"..#....#....#.........#....#....#..",	/* | */
	".#.....#....#.....#...#....#...#...",	/* } */
	".....#.#.#.#.#.....................",	/* ~ */
};

/*
 * Pixel of a 5x7 drawing, drawn one column in from the left and one row
 * down so the cell keeps a gap to its neighbours.  Short drawings read as
 * blank past their end.
 */
consteval bool all_drawings_complete()
{
	for (const char *art : ascii_art) {
		int n = 0;
		while (art[n])
			n++;
		if (n != 35)
			return false;
	}
	return true;
}
static_assert(all_drawings_complete(), "every drawing is 5 x 7 pixels");

constexpr bool art_pixel(const char *art, int row, int col)
{
	int idx = row * 5 + col;
	for (int i = 0; i <= idx; i++)
		if (!art[i])
			return false;
	return art[idx] == '#';
}

constexpr u8 art_row(const char *art, int row)
{
	u8 bits = 0;
	if (row < 0 || row >= 7)
		return 0;
	for (int col = 0; col < 5; col++)
		if (art_pixel(art, row, col))
			bits |= (u8)(0x40 >> col);
	return bits;
}

/* Box drawing: which arms of a glyph are single (1) or double (2). */
struct arms { u8 up, down, left, right; };

constexpr arms box_arms(unsigned int c)
{
	switch (c) {
	case 0xb3: return {1, 1, 0, 0};
	case 0xb4: return {1, 1, 1, 0};
	case 0xb5: return {1, 1, 2, 0};
	case 0xb6: return {2, 2, 1, 0};
	case 0xb7: return {0, 2, 1, 0};
	case 0xb8: return {0, 1, 2, 0};
	case 0xb9: return {2, 2, 2, 0};
	case 0xba: return {2, 2, 0, 0};
	case 0xbb: return {0, 2, 2, 0};
	case 0xbc: return {2, 0, 2, 0};
	case 0xbd: return {2, 0, 1, 0};
	case 0xbe: return {1, 0, 2, 0};
	case 0xbf: return {0, 1, 1, 0};
	case 0xc0: return {1, 0, 0, 1};
	case 0xc1: return {1, 0, 1, 1};
	case 0xc2: return {0, 1, 1, 1};
	case 0xc3: return {1, 1, 0, 1};
	case 0xc4: return {0, 0, 1, 1};
	case 0xc5: return {1, 1, 1, 1};
	case 0xc6: return {1, 1, 0, 2};
	case 0xc7: return {2, 2, 0, 1};
	case 0xc8: return {2, 0, 0, 2};
	case 0xc9: return {0, 2, 0, 2};
	case 0xca: return {2, 0, 2, 2};
	case 0xcb: return {0, 2, 2, 2};
	case 0xcc: return {2, 2, 0, 2};
	case 0xcd: return {0, 0, 2, 2};
	case 0xce: return {2, 2, 2, 2};
	case 0xcf: return {1, 0, 2, 2};
	case 0xd0: return {2, 0, 1, 1};
	case 0xd1: return {0, 1, 2, 2};
	case 0xd2: return {0, 2, 1, 1};
	case 0xd3: return {2, 0, 0, 1};
	case 0xd4: return {1, 0, 0, 2};
	case 0xd5: return {0, 1, 0, 2};
	case 0xd6: return {0, 2, 0, 1};
	case 0xd7: return {2, 2, 1, 1};
	case 0xd8: return {1, 1, 2, 2};
	case 0xd9: return {1, 0, 1, 0};
	case 0xda: return {0, 1, 0, 1};
	default: return {0, 0, 0, 0};
	}
}

/*
 * Rule-drawn row of glyph c in a cell of height h (shades, blocks and box
 * drawing).  Single lines sit on column 3 / row mid; double lines on
 * columns 2 and 5 / rows mid-1 and mid+1.
 */
constexpr u8 rule_row(unsigned int c, int row, int h)
{
	int mid = h / 2;

	if (c == 0xb0)
		return (row % 2) ? 0x22 : 0x88;
	if (c == 0xb1)
		return (row % 2) ? 0x55 : 0xaa;
	if (c == 0xb2)
		return (row % 2) ? 0xdd : 0x77;
	if (c == 0xdb)
		return 0xff;
	if (c == 0xdc)
		return row >= mid ? 0xff : 0;
	if (c == 0xdd)
		return 0xf0;
	if (c == 0xde)
		return 0x0f;
	if (c == 0xdf)
		return row < mid ? 0xff : 0;

	arms a = box_arms(c);
	if (!a.up && !a.down && !a.left && !a.right)
		return 0;

	u8 bits = 0;
	bool vert_double = a.up == 2 || a.down == 2;
	bool horiz_double = a.left == 2 || a.right == 2;
	int hrow_lo = horiz_double ? mid - 1 : mid;
	int hrow_hi = horiz_double ? mid + 1 : mid;
	u8 vcols = vert_double ? 0x24 : 0x10;

	if ((a.up && row <= hrow_hi) || (a.down && row >= hrow_lo))
		bits |= vcols;
	if (row == hrow_lo || row == hrow_hi) {
		if (a.left)
			bits |= 0xf0;
		if (a.right)
			bits |= 0x0f | 0x10;
	}
	return bits;
}

template <int H>
constexpr std::array<u8, 256 * H> make_font()
{
	std::array<u8, 256 * H> out{};
	/* The 7-row drawings are centred; in tall cells each row is doubled. */
	int scale = H >= 16 ? 2 : 1;
	int top = (H - 7 * scale) / 2;

	for (unsigned int c = 0; c < 256; c++) {
		for (int row = 0; row < H; row++) {
			u8 bits;

			if (c >= 0x20 && c < 0x7f) {
				int src = row - top;
				bits = src < 0 ? 0 : art_row(ascii_art[c - 0x20], src / scale);
			} else {
				bits = rule_row(c, row, H);
			}
			out[c * H + row] = bits;
		}
	}
	return out;
}

} // namespace fontgen

#endif
