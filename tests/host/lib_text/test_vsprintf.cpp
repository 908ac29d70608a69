#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_support.h"
#include "host_ref.h"
#include "kernel_names.h"

#include <orvek/sprintf.h>
#include <orvek/string.h>

namespace {

std::string kfmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string kfmt(const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	EXPECT_LT(n, (int)sizeof(buf));
	return std::string(buf, n);
}

// Formats the two engines share: every flag set, widths, precisions and
// length modifiers over the integer conversions, compared character for
// character with the host C library. Left out are the combinations where
// the kernel's documented rules differ from C: '0' together with a
// precision (the kernel keeps zero-padding), a precision of 0 with the
// value 0 (the kernel prints "0"), '#' hex of 0 (the kernel prints "0x0")
// and '#' octal with a precision.
TEST(Vsnprintf, MatchesHostOnSharedIntegerConversions)
{
	const char *convs = "diuxXo";
	const char *lens[] = {"hh", "h", "", "l", "ll", "z", "t"};
	const char *widths[] = {"", "1", "6", "22"};
	const char *precs[] = {"", ".0", ".3", ".21"};
	const long long values[] = {0, 1, -1, 7, 42, -42, 127, 128, 255, 256, -129, 32767, 65536,
				    INT_MAX, INT_MIN, 4294967295LL, 100000000LL, 99999999LL,
				    1234567890123LL, LLONG_MAX, LLONG_MIN};
	int compared = 0;

	for (unsigned flagset = 0; flagset < 32; flagset++) {
		std::string flags;
		for (int b = 0; b < 5; b++)
			if (flagset & (1u << b))
				flags += "-+ #0"[b];
		for (const char *w : widths)
			for (const char *p : precs)
				for (const char *l : lens)
					for (const char *c = convs; *c; c++)
						for (long long v : values) {
							bool zero = flagset & 16, alt = flagset & 8;
							long long nv = !strcmp(l, "hh") ? (signed char)v
								     : !strcmp(l, "h")  ? (short)v
								     : !*l              ? (int)v
											: v;
							if (zero && *p)
								continue;
							if (!strcmp(p, ".0") && nv == 0)
								continue;
							if (alt && (*c == 'x' || *c == 'X') && nv == 0)
								continue;
							if (alt && *c == 'o' && *p)
								continue;
							std::string fmt = "<%" + flags + w + p + l + *c + ">";
							bool wide = *l == 'l' || *l == 'z' || *l == 't';
							char kb[64], hb[64];
							int kn, hn;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat"
							if (wide) {
								kn = snprintf(kb, sizeof(kb), fmt.c_str(), v);
								hn = host_snprintf(hb, sizeof(hb), fmt.c_str(), v);
							} else {
								kn = snprintf(kb, sizeof(kb), fmt.c_str(), (int)v);
								hn = host_snprintf(hb, sizeof(hb), fmt.c_str(), (int)v);
							}
#pragma GCC diagnostic pop
							ASSERT_EQ(kn, hn) << fmt << " of " << v;
							ASSERT_STREQ(kb, hb) << fmt << " of " << v;
							compared++;
						}
	}
	EXPECT_GT(compared, 50000);
}

TEST(Vsnprintf, MatchesHostOnCharStringAndPercent)
{
	const char *flags[] = {"", "-"};
	const char *widths[] = {"", "1", "2", "7"};
	const char *precs[] = {"", ".0", ".1", ".3", ".9"};
	const char *strs[] = {"", "a", "abc", "hello world"};

	for (const char *f : flags)
		for (const char *w : widths) {
			for (const char *p : precs)
				for (const char *s : strs) {
					std::string fmt = std::string("[%") + f + w + p + "s]";
					char kb[64], hb[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
					int kn = snprintf(kb, sizeof(kb), fmt.c_str(), s);
					int hn = host_snprintf(hb, sizeof(hb), fmt.c_str(), s);
#pragma GCC diagnostic pop
					ASSERT_EQ(kn, hn) << fmt;
					ASSERT_STREQ(kb, hb) << fmt;
				}
			for (int ch : {(int)'x', (int)' ', 0xe9}) {
				std::string fmt = std::string("[%") + f + w + "c]";
				char kb[64], hb[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
				int kn = snprintf(kb, sizeof(kb), fmt.c_str(), ch);
				int hn = host_snprintf(hb, sizeof(hb), fmt.c_str(), ch);
#pragma GCC diagnostic pop
				ASSERT_EQ(kn, hn) << fmt;
				ASSERT_EQ(0, memcmp(kb, hb, kn + 1)) << fmt;
			}
		}
	EXPECT_EQ(kfmt("100%% %s", "x"), "100% x");
}

TEST(Vsnprintf, TruncationReturnsFullLength)
{
	char buf[8];

	EXPECT_EQ(snprintf(nullptr, 0, "abc%d", 42), 5);

	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(snprintf(buf, 0, "abcdef"), 6);
	EXPECT_EQ(buf[0], 'Z');

	EXPECT_EQ(snprintf(buf, 1, "abcdef"), 6);
	EXPECT_EQ(buf[0], '\0');
	EXPECT_EQ(buf[1], 'Z');

	EXPECT_EQ(snprintf(buf, 4, "abcdef"), 6);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(scnprintf(buf, 4, "abcdef"), 3);
	EXPECT_EQ(scnprintf(buf, 0, "abcdef"), 0);

	// Exact fit: six characters and the terminator in seven bytes.
	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(snprintf(buf, 7, "%s%d", "abc", 123), 6);
	EXPECT_STREQ(buf, "abc123");
	EXPECT_EQ(buf[7], 'Z');
	EXPECT_EQ(scnprintf(buf, 7, "%s%d", "abc", 123), 6);
	EXPECT_EQ(snprintf(buf, 6, "%s%d", "abc", 123), 6);
	EXPECT_STREQ(buf, "abc12");

	// Right-justified text that only partly fits.
	EXPECT_EQ(snprintf(buf, 5, "%6s", "ab"), 6);
	EXPECT_STREQ(buf, "    ");
	EXPECT_EQ(snprintf(buf, 7, "%5s|", "ab"), 6);
	EXPECT_STREQ(buf, "   ab|");
}

TEST(Vsnprintf, KernelRules)
{
	// Some of these formats are what C calls undefined or ignores.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-overflow"
	const struct {
		std::string got, want;
	} cases[] = {
		{kfmt("%5s|", "ab"), "   ab|"},
		{kfmt("%-5s|", "ab"), "ab   |"},
		{kfmt("%05s", "ab"), "   ab"},
		{kfmt("%s", (char *)nullptr), "(null)"},
		{kfmt("%s", (char *)16), "(efault)"},
		{kfmt("%s", (char *)-22L), "(efault)"},
		{kfmt("%3s", (char *)nullptr), "(null)"},
		{kfmt("%.2s", (char *)nullptr), "(n"},
		{kfmt("%3c|%-3c|", 'x', 'x'), "  x|x  |"},
		{kfmt("%*d|", -4, 7), "7   |"},
		{kfmt("%.*d", -1, 7), "7"},
		{kfmt("%hhd", 300), "44"},
		{kfmt("%hhx", -1), "ff"},
		{kfmt("%hu", 65537), "1"},
		{kfmt("%Lx", 0x123456789abcULL), "123456789abc"},
		{kfmt("%5%|"), "%|"},
		{kfmt("%#x %#o %#o", 0, 0, 8), "0x0 0 010"},
		{kfmt("%05d %-5d| %+d %.3d", -42, 42, 0, 7), "-0042 42   | +0 007"},
		{kfmt("%2d", 100), "100"},
		{kfmt("%.0d", 0), "0"},
		{kfmt("%05.3d", 7), "00007"},
		{kfmt("%llu", 18446744073709551615ULL), "18446744073709551615"},
		{kfmt("%lld", LLONG_MIN), "-9223372036854775808"},
		{kfmt("%p", (void *)nullptr), "0000000000000000"},
		{kfmt("%p", (void *)-12L), "fffffffffffffff4"},
		{kfmt("%p|", (void *)0x1234), "(____ptrval____)|"},
		{kfmt("%pI4x|", (const unsigned char[]){1, 2, 3, 4}), "1.2.3.4|"}, // 'x' is consumed
		{kfmt("%-20p|", (void *)0x1234), "(____ptrval____)|"}, // always 16 wide
	};
#pragma GCC diagnostic pop
	for (const auto &c : cases)
		EXPECT_EQ(c.got, c.want);

	char buf[8];
	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(snprintf(buf, sizeof(buf), "a%cb", 0), 3);
	EXPECT_EQ(0, memcmp(buf, "a\0b\0", 4));
}

TEST(Vsnprintf, InvalidConversionEndsOutputAndWarnsOnce)
{
	host::printk_clear();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
	EXPECT_EQ(kfmt("ab%nc", nullptr), "ab");
	EXPECT_EQ(kfmt("x%qdy", 1), "x");
	EXPECT_EQ(kfmt("%jd", (long long)1), "");
#pragma GCC diagnostic pop
	std::string log = host::printk_log();
	EXPECT_NE(log.find("Please remove unsupported %n in format string"), std::string::npos) << log;
	EXPECT_EQ(log.find("%q"), std::string::npos) << "warned twice: " << log;
}

TEST(Vsnprintf, ArgumentWidthAndPrecisionAreClamped)
{
	host::printk_clear();
	char buf[16];
	int n = snprintf(buf, sizeof(buf), "%*d", 10000000, 1);
	EXPECT_EQ(n, 8388607);
	EXPECT_NE(host::printk_log().find("field width 10000000 too large"), std::string::npos);
	n = snprintf(buf, sizeof(buf), "%.*d", 40000, 1);
	EXPECT_EQ(n, 32767);
	EXPECT_NE(host::printk_log().find("precision 40000 too large"), std::string::npos);

	EXPECT_EQ(snprintf(buf, (size_t)INT_MAX + 1, "abc"), 0);
}

TEST(Vsnprintf, NumToStr)
{
	char buf[8];
	EXPECT_EQ(num_to_str(buf, 2, 123, 0), 0);
	EXPECT_EQ(num_to_str(buf, 5, 123, 5), 5);
	EXPECT_EQ(std::string(buf, 5), "  123");
	EXPECT_EQ(num_to_str(buf, 3, 123, 4), 0);
	EXPECT_EQ(num_to_str(buf, 1, 0, 0), 1);
	EXPECT_EQ(buf[0], '0');
}

// NULL strings are part of what the buffer carries.
#pragma GCC diagnostic ignored "-Wformat-overflow"
TEST(Vsnprintf, BinaryBufferRoundTrip)
{
	u32 bin[32];
	memset(bin, 0xee, sizeof(bin));
	int words = bprintf(bin, 32, "%d %s %lld", -5, "xy", 0x1122334455667788LL);
	// 4 bytes, "xy" and its NUL, then 8 bytes at the next 4-byte boundary.
	EXPECT_EQ(words, 4);
	const unsigned char *b = (const unsigned char *)bin;
	int v;
	memcpy(&v, b, 4);
	EXPECT_EQ(v, -5);
	EXPECT_EQ(0, memcmp(b + 4, "xy", 3));
	long long ll;
	memcpy(&ll, b + 8, 8);
	EXPECT_EQ(ll, 0x1122334455667788LL);

	char out[64];
	EXPECT_EQ(bstr_printf(out, sizeof(out), "%d %s %lld", bin), 25);
	EXPECT_STREQ(out, "-5 xy 1234605616436508552");

	const char *fmt = "%hhu|%hd|%c|%*d|%-6s|%zx|%p|%%";
	words = bprintf(bin, 32, fmt, 300, -2, 'q', 4, 9, (const char *)nullptr, (size_t)0xabc, (void *)nullptr);
	ASSERT_LE(words, 32);
	char ref[64];
	snprintf(ref, sizeof(ref), fmt, 300, -2, 'q', 4, 9, (const char *)nullptr, (size_t)0xabc, (void *)nullptr);
	EXPECT_EQ(bstr_printf(out, sizeof(out), fmt, bin), (int)strlen(ref));
	EXPECT_STREQ(out, ref);

	// Too small a buffer still reports the words needed.
	EXPECT_EQ(bprintf(bin, 1, "%s", "abcdefgh"), 3);
	EXPECT_EQ(bprintf(bin, 0, "%d", 1), 1);
}

} // namespace
