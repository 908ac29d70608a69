// Hexadecimal conversion and hex-dump lines at every group size and row
// width, compared with a line built here from the layout rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/string.h>
#include <orvek/errno.h>
#include <orvek/hexdump.h>
#include <orvek/printk.h>

namespace {

TEST(Hex, ToBinAndBack)
{
	for (int c = 0; c < 256; c++) {
		int want = (c >= '0' && c <= '9')   ? c - '0'
			   : (c >= 'a' && c <= 'f') ? c - 'a' + 10
			   : (c >= 'A' && c <= 'F') ? c - 'A' + 10
						    : -1;
		EXPECT_EQ(hex_to_bin((unsigned char)c), want) << c;
	}

	u8 out[4] = {0xee, 0xee, 0xee, 0xee};
	EXPECT_EQ(hex2bin(out, "0aFF", 2), 0);
	EXPECT_EQ(out[0], 0x0a);
	EXPECT_EQ(out[1], 0xff);
	EXPECT_EQ(hex2bin(out, "zz", 1), -EINVAL);
	EXPECT_EQ(hex2bin(out, "12g4", 2), -EINVAL);
	EXPECT_EQ(out[0], 0x12) << "pairs before the bad one stay written";

	char text[9] = {};
	const u8 bytes[4] = {0x01, 0xab, 0xff, 0x00};
	EXPECT_EQ(bin2hex(text, bytes, 4), text + 8);
	EXPECT_STREQ(text, "01abff00");
}

// The line the rules describe: groups as little-endian numbers (single
// bytes when the group size does not fit), then the ASCII column.
std::string reference_line(const u8 *buf, size_t len, int rowsize, int groupsize, bool ascii)
{
	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	if (len > (size_t)rowsize)
		len = (size_t)rowsize;
	if (groupsize != 1 && groupsize != 2 && groupsize != 4 && groupsize != 8)
		groupsize = 1;
	if (len % (size_t)groupsize)
		groupsize = 1;
	std::string s;
	for (size_t g = 0; g < len / (size_t)groupsize; g++) {
		if (g)
			s += ' ';
		for (int b = groupsize - 1; b >= 0; b--) {
			u8 v = buf[g * (size_t)groupsize + (size_t)b];
			s += "0123456789abcdef"[v >> 4];
			s += "0123456789abcdef"[v & 15];
		}
	}
	if (ascii && len) {
		size_t column = (size_t)(rowsize * 2 + rowsize / groupsize + 1);
		s.resize(column, ' ');
		for (size_t i = 0; i < len; i++)
			s += (buf[i] >= 0x20 && buf[i] < 0x7f) ? (char)buf[i] : '.';
	}
	return s;
}

TEST(HexDumpToBuffer, EveryGroupSizeAndRowWidth)
{
	u8 data[40];
	for (int i = 0; i < 40; i++)
		data[i] = (u8)(i * 37 + 0x20);
	data[3] = 0xa0;
	data[5] = 0x7f;
	int compared = 0;

	for (int rowsize : {16, 32, 20})
		for (int groupsize : {0, 1, 2, 3, 4, 8, 16})
			for (size_t len : {0, 1, 6, 8, 15, 16, 24, 32, 40})
				for (bool ascii : {false, true}) {
					std::string want = reference_line(data, len, rowsize, groupsize, ascii);
					char line[200];
					int n = hex_dump_to_buffer(data, len, rowsize, groupsize, line, sizeof(line),
								   ascii);
					EXPECT_EQ(std::string(line), want)
						<< rowsize << "/" << groupsize << "/" << len << "/" << ascii;
					EXPECT_EQ(n, (int)want.size());
					if (!len)
						continue;
					// Any smaller buffer holds a terminated prefix and the
					// result is still the full length.
					for (size_t lb = 0; lb <= want.size(); lb++) {
						std::vector<char> small(lb + 4, '#');
						int m = hex_dump_to_buffer(data, len, rowsize, groupsize, small.data(), lb,
									   ascii);
						EXPECT_EQ(m, (int)want.size()) << lb;
						EXPECT_EQ(small[lb], '#') << "wrote past " << lb;
						if (lb) {
							std::string got(small.data());
							EXPECT_EQ(want.compare(0, got.size(), got), 0) << got;
						}
					}
					compared++;
				}
	EXPECT_GT(compared, 300);
}

TEST(HexDumpToBuffer, DocumentedLines)
{
	const u8 abcd[4] = {0x41, 0x42, 0x43, 0x44};
	char line[200];
	EXPECT_EQ(hex_dump_to_buffer(abcd, 4, 16, 1, line, sizeof(line), true), 53);
	EXPECT_EQ(std::string(line), "41 42 43 44" + std::string(49 - 11, ' ') + "ABCD");
	EXPECT_EQ(hex_dump_to_buffer(abcd, 4, 16, 4, line, sizeof(line), true), 41);
	EXPECT_EQ(std::string(line), "44434241" + std::string(37 - 8, ' ') + "ABCD");
	u8 sixteen[16] = {};
	EXPECT_EQ(hex_dump_to_buffer(sixteen, 16, 16, 1, nullptr, 0, true), 65);
	EXPECT_EQ(hex_dump_to_buffer(sixteen, 16, 16, 1, nullptr, 0, false), 47);
}

TEST(PrintHexDump, LinesWithPrefixes)
{
	u8 data[40];
	for (int i = 0; i < 40; i++)
		data[i] = (u8)i;
	host::printk_clear();
	print_hex_dump(KERN_INFO, "pfx: ", DUMP_PREFIX_OFFSET, 20, 1, data, sizeof(data), false);
	EXPECT_EQ(host::printk_log(),
		  "pfx: 00000000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
		  "pfx: 00000010: 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f\n"
		  "pfx: 00000020: 20 21 22 23 24 25 26 27\n");

	host::printk_clear();
	print_hex_dump(KERN_INFO, "", DUMP_PREFIX_NONE, 32, 8, data, 32, true);
	EXPECT_EQ(host::printk_log(), "0706050403020100 0f0e0d0c0b0a0908 1716151413121110 "
				      "1f1e1d1c1b1a1918  ................................\n");

	// Addresses are printed as hashed pointers.
	host::printk_clear();
	print_hex_dump(KERN_INFO, "", DUMP_PREFIX_ADDRESS, 16, 1, data, 4, false);
	EXPECT_EQ(host::printk_log(), "(____ptrval____): 00 01 02 03\n");
}

} // namespace
