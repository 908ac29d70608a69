// Early command-line lookups, signature decoding, bit counts and decimal
// widths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <arch/cmdline.h>
#include <arch/cpu_sig.h>

namespace {

TEST(Cmdline, FindOptionBool)
{
	static const struct {
		const char *cmdline, *option;
		int pos;
	} cases[] = {
		{"a nosmp", "nosmp", 3},
		{"nosmpx", "nosmp", 0},
		{"nosmp", "nosmp", 1},
		{"nosmp=1 nosmp", "nosmp", 9},
		{"\t nosmp\n", "nosmp", 3},
		{"xnosmp", "nosmp", 0},
		{"", "nosmp", 0},
		{"quiet splash", "splash", 7},
	};
	for (const auto &c : cases)
		EXPECT_EQ(cmdline_find_option_bool(c.cmdline, c.option), c.pos) << c.cmdline;
	EXPECT_EQ(cmdline_find_option_bool(nullptr, "nosmp"), -1);
}

TEST(Cmdline, FindOptionLastWins)
{
	static const struct {
		const char *cmdline;
		int bufsize;
		int ret;
		const char *value;
	} cases[] = {
		{"console=ttyS0 console=tty1", 16, 4, "tty1"},
		{"console=ttyS0 console=tty1", 3, 4, "tt"},
		{"console=ttyS0 quiet", 16, 5, "ttyS0"},
		{"console= quiet", 16, 0, ""},
		{"consoles=x", 16, -1, nullptr},
		{"console", 16, -1, nullptr},
		{"xconsole=1", 16, -1, nullptr},
		{"console=abc", 1, 3, ""},
	};
	for (const auto &c : cases) {
		char buf[16];
		std::memset(buf, 'z', sizeof(buf));
		EXPECT_EQ(cmdline_find_option(c.cmdline, "console", buf, c.bufsize), c.ret) << c.cmdline;
		if (c.value) {
			EXPECT_STREQ(buf, c.value) << c.cmdline;
		}
	}
	char buf[4];
	EXPECT_EQ(cmdline_find_option(nullptr, "console", buf, sizeof(buf)), -1);
	// Nothing is written when the buffer has no room at all.
	buf[0] = 'q';
	EXPECT_EQ(cmdline_find_option("console=ab", "console", buf, 0), 2);
	EXPECT_EQ(buf[0], 'q');
}

// Words beyond the first 2048 characters are not looked at.
TEST(Cmdline, ScanStopsAtTheLimit)
{
	std::string line(2046, 'x');
	line += " nosmp";
	EXPECT_EQ(cmdline_find_option_bool(line.c_str(), "nosmp"), 0);
	std::string shorter(2040, 'x');
	shorter += " nosmp";
	EXPECT_EQ(cmdline_find_option_bool(shorter.c_str(), "nosmp"), 2042);
}

TEST(CpuSignature, FamilyModelStepping)
{
	static const struct {
		unsigned sig, family, model, stepping;
	} cases[] = {
		{0x00100f00, 0x10, 0x0, 0},	 // family 15 + extended 1
		{0x000906ea, 0x6, 0x9e, 0xa},	 // family 6, extended model 9, model 14
		{0x00000f41, 0xf, 0x4, 1},	 // family 15: extended model counts too
		{0x00050f41, 0xf, 0x54, 1},
		{0x00010521, 0x5, 0x2, 1},	 // family 5: extended model ignored
		{0x00a00f11, 0x19, 0x1, 1},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(x86_family(c.sig), c.family) << std::hex << c.sig;
		EXPECT_EQ(x86_model(c.sig), c.model) << std::hex << c.sig;
		EXPECT_EQ(x86_stepping(c.sig), c.stepping) << std::hex << c.sig;
	}
}

TEST(Hweight, AgainstBuiltin)
{
	for (uint64_t w : {0ULL, 1ULL, ~0ULL, 0x8000000000000001ULL, 0x123456789abcdef0ULL, 0xf0f0f0f00f0f0f0fULL}) {
		EXPECT_EQ(__sw_hweight64(w), (unsigned long)__builtin_popcountll(w));
		EXPECT_EQ(__sw_hweight32((unsigned)w), (unsigned)__builtin_popcount((unsigned)w));
	}
}

TEST(NumDigits, SignCounts)
{
	static const struct {
		int val, digits;
	} cases[] = {{0, 1}, {9, 1}, {10, 2}, {-10, 3}, {-1, 2}, {99999, 5}, {2147483647, 10}, {-2147483647 - 1, 11}};
	for (const auto &c : cases)
		EXPECT_EQ(num_digits(c.val), c.digits) << c.val;
}

} // namespace
