// Formatted scanning: its conversions, the stop-at-first-mismatch rule,
// and round trips through the print engine.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "kernel_names.h"

#include <orvek/string.h>
#include <orvek/sprintf.h>
#include <orvek/sscanf.h>

namespace {

#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

TEST(Sscanf, IntegersAndMismatches)
{
	int a = -7, b = -7;
	EXPECT_EQ(sscanf("12 34", "%d %d", &a, &b), 2);
	EXPECT_EQ(a, 12);
	EXPECT_EQ(b, 34);
	b = -7;
	EXPECT_EQ(sscanf("12", "%d %d", &a, &b), 1);
	EXPECT_EQ(b, -7);
	EXPECT_EQ(sscanf("x", "%d", &a), 0);
	EXPECT_EQ(sscanf("1;2", "%d,%d", &a, &b), 1);
	EXPECT_EQ(sscanf("12345", "%2d%d", &a, &b), 2);
	EXPECT_EQ(a, 12);
	EXPECT_EQ(b, 345);
	EXPECT_EQ(sscanf("-5", "%1d", &a), 0);
	EXPECT_EQ(sscanf("-5", "%2d", &a), 1);
	EXPECT_EQ(a, -5);
	// Values stored before a mismatch stay stored.
	a = b = 0;
	EXPECT_EQ(sscanf("4:x", "%d:%d", &a, &b), 1);
	EXPECT_EQ(a, 4);
	EXPECT_EQ(sscanf("  \t9", "%d", &a), 1);
	EXPECT_EQ(a, 9);
	EXPECT_EQ(sscanf("\xa0" "8", "%d", &a), 1) << "0xA0 is white space";
	EXPECT_EQ(a, 8);
	EXPECT_EQ(sscanf("", "%d", &a), 0);
	EXPECT_EQ(sscanf("5", "%0d", &a), 0);
}

TEST(Sscanf, BasesAndWidths)
{
	int i = 0;
	unsigned int u = 0;
	EXPECT_EQ(sscanf("0x1f", "%i", &i), 1);
	EXPECT_EQ(i, 31);
	EXPECT_EQ(sscanf("017", "%i", &i), 1);
	EXPECT_EQ(i, 15);
	EXPECT_EQ(sscanf("-0x10", "%i", &i), 1);
	EXPECT_EQ(i, -16);
	EXPECT_EQ(sscanf("x1", "%i", &i), 0);
	EXPECT_EQ(sscanf("0x1f", "%x", &u), 1);
	EXPECT_EQ(u, 31u);
	EXPECT_EQ(sscanf("FFg", "%X", &u), 1);
	EXPECT_EQ(u, 255u);
	EXPECT_EQ(sscanf("778", "%o", &u), 1);
	EXPECT_EQ(u, 63u);
	EXPECT_EQ(sscanf("8", "%o", &u), 0);
	EXPECT_EQ(sscanf("g", "%x", &u), 0);

	unsigned char uc = 0;
	signed char sc = 0;
	short h = 0;
	unsigned short uh = 0;
	long l = 0;
	unsigned long long ull = 0;
	long long ll = 0;
	size_t z = 0;
	EXPECT_EQ(sscanf("300", "%hhu", &uc), 1);
	EXPECT_EQ(uc, 44);
	EXPECT_EQ(sscanf("-1", "%hhd", &sc), 1);
	EXPECT_EQ(sc, -1);
	EXPECT_EQ(sscanf("-1", "%hd", &h), 1);
	EXPECT_EQ(h, -1);
	EXPECT_EQ(sscanf("65537", "%hu", &uh), 1);
	EXPECT_EQ(uh, 1);
	EXPECT_EQ(sscanf("-9000000000", "%ld", &l), 1);
	EXPECT_EQ(l, -9000000000L);
	EXPECT_EQ(sscanf("18446744073709551615", "%llu", &ull), 1);
	EXPECT_EQ(ull, ULLONG_MAX);
	EXPECT_EQ(sscanf("-42", "%Ld", &ll), 1);
	EXPECT_EQ(ll, -42);
	EXPECT_EQ(sscanf("123456789012", "%zu", &z), 1);
	EXPECT_EQ(z, 123456789012u);
	// Numbers wrap silently into the destination.
	EXPECT_EQ(sscanf("4294967297", "%u", &u), 1);
	EXPECT_EQ(u, 1u);
}

TEST(Sscanf, StringsCharactersAndSets)
{
	char s[16], t[16];
	memset(s, 'Z', sizeof(s));
	EXPECT_EQ(sscanf("  abc def", "%s", s), 1);
	EXPECT_STREQ(s, "abc");
	EXPECT_EQ(sscanf("abcdef", "%3s%s", s, t), 2);
	EXPECT_STREQ(s, "abc");
	EXPECT_STREQ(t, "def");
	EXPECT_EQ(sscanf("   ", "%s", s), 1) << "only white space stores an empty string";
	EXPECT_STREQ(s, "");

	char c[4] = {'Z', 'Z', 'Z', 'Z'};
	EXPECT_EQ(sscanf(" x", "%c", c), 1);
	EXPECT_EQ(c[0], ' ');
	EXPECT_EQ(sscanf("ab", "%3c", c), 1);
	EXPECT_EQ(std::string(c, 4), "abZZ");

	EXPECT_EQ(sscanf("00:0a", "%2[^:]:%2[^:]", s, t), 2);
	EXPECT_STREQ(s, "00");
	EXPECT_STREQ(t, "0a");
	EXPECT_EQ(sscanf("abc", "%[abc]", s), 0);
	EXPECT_EQ(sscanf("a-c", "%5[a-c]", s), 1);
	EXPECT_STREQ(s, "a-c");
	EXPECT_EQ(sscanf("b", "%5[a-c]", s), 0);
	EXPECT_EQ(sscanf("xyz", "%5[]", s), 0);
	EXPECT_EQ(sscanf("xyz", "%5[xy", s), 0);
	EXPECT_EQ(sscanf("aab:", "%2[ab]", s), 1);
	EXPECT_STREQ(s, "aa");
}

TEST(Sscanf, SkipsCountsAndPercent)
{
	int a = 0, n = -1, b = 0;
	EXPECT_EQ(sscanf("42abc", "%d%n", &a, &n), 1);
	EXPECT_EQ(a, 42);
	EXPECT_EQ(n, 2);
	EXPECT_EQ(sscanf("1 2", "%*d %d", &a), 1);
	EXPECT_EQ(a, 2);
	char s[8];
	EXPECT_EQ(sscanf("aaa", "%*[a]", s), 0);
	EXPECT_EQ(sscanf("", "%*d %d", &a), 0);
	EXPECT_EQ(sscanf("50% 3", "%d%% %d", &a, &b), 2);
	EXPECT_EQ(b, 3);
	EXPECT_EQ(sscanf("50x 3", "%d%% %d", &a, &b), 1);
	EXPECT_EQ(sscanf("7", "%d%", &a), 1);
	EXPECT_EQ(sscanf("7 8", "%d %q", &a, &b), 1);
	EXPECT_EQ(sscanf("7", "%l", &a), 0);
}

// What the print engine writes, the scanner reads back.
TEST(Sscanf, RoundTripsThroughThePrintEngine)
{
	const long long values[] = {0, 1, -1, 42, -42, 127, -128, 32767, INT_MAX, INT_MIN,
				    4294967295LL, 1234567890123LL, LLONG_MAX, LLONG_MIN + 1};
	for (long long v : values) {
		char buf[128];
		snprintf(buf, sizeof(buf), "v=%lld hex=%llx oct=%llo name=%s-%lld end", v,
			 (unsigned long long)v, (unsigned long long)v, "dev", v);
		long long d = 0, d2 = 0;
		unsigned long long x = 0, o = 0;
		char name[16] = {};
		int n = -1;
		ASSERT_EQ(sscanf(buf, "v=%lld hex=%llx oct=%llo name=%15[^-]-%lld end%n", &d, &x, &o,
				 name, &d2, &n),
			  5)
			<< buf;
		EXPECT_EQ(d, v);
		EXPECT_EQ(x, (unsigned long long)v);
		EXPECT_EQ(o, (unsigned long long)v);
		EXPECT_STREQ(name, "dev");
		EXPECT_EQ(d2, v);
		EXPECT_EQ(n, (int)strlen(buf));
	}
}

} // namespace
