// Text routines inside the booted kernel: the string routines, the print
// engine and the parsers under the kernel's own flags and memory.
#include <orvek/cmdline.h>
#include <orvek/errno.h>
#include <orvek/glob.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>
#include <orvek/ktest.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

KTEST(lib_text, string_routines)
{
	char buf[16];

	KT_EXPECT_EQ(strscpy(buf, "abcd", 4), -E2BIG);
	KT_EXPECT_STREQ(buf, "abc");
	KT_EXPECT_EQ(strscpy(buf, "0123456789", sizeof(buf)), 10);
	KT_EXPECT_STREQ(buf, "0123456789");
	KT_EXPECT_EQ(strcmp("a", "b"), -1);
	KT_EXPECT_EQ(memcmp("abcdefghij", "abcdefghiz", 10), 'j' - 'z');
	memmove(buf + 1, buf, 11);
	KT_EXPECT_STREQ(buf, "00123456789");
	char trim[] = "  x \t";
	KT_EXPECT_STREQ(strim(trim), "x");
	KT_EXPECT(glob_match("[!a-c]*.c", "dx.c"));
}

KTEST(lib_text, print_engine)
{
	char buf[64];

	KT_EXPECT_EQ(snprintf(buf, sizeof(buf), "%05d|%-4x|%#o|%s|%c", -42, 255, 8, "ok", 'z'), 19);
	KT_EXPECT_STREQ(buf, "-0042|ff  |010|ok|z");
	KT_EXPECT_EQ(snprintf(buf, sizeof(buf), "%llu %lld", 18446744073709551615ULL, -9223372036854775807LL - 1), 41);
	KT_EXPECT_STREQ(buf, "18446744073709551615 -9223372036854775808");
	KT_EXPECT_EQ(snprintf(buf, 4, "abcdef"), 6);
	KT_EXPECT_STREQ(buf, "abc");
	KT_EXPECT_EQ(scnprintf(buf, 4, "abcdef"), 3);
	// Seeded at start-up: a hashed value, never the placeholder.
	snprintf(buf, sizeof(buf), "%p %p", (void *)buf, (void *)nullptr);
	KT_EXPECT_EQ(strlen(buf), 16 + 1 + 16);
	KT_EXPECT(strstr(buf, "ptrval") == nullptr);
	KT_EXPECT_STREQ(buf + 17, "0000000000000000");
}

KTEST(lib_text, parsers)
{
	unsigned int u = 0;
	long long ll = 0;
	int ints[8];

	KT_EXPECT_EQ(kstrtouint("0x1f\n", 0, &u), 0);
	KT_EXPECT_EQ(u, 31);
	KT_EXPECT_EQ(kstrtouint("4294967296", 10, &u), -ERANGE);
	KT_EXPECT_EQ(kstrtoll("-9223372036854775808", 10, &ll), 0);
	KT_EXPECT_EQ(ll, LLONG_MIN);
	KT_EXPECT_EQ(memparse("16M", nullptr), 16 << 20);
	get_options("1,3-5,9", ARRAY_SIZE(ints), ints);
	KT_EXPECT_EQ(ints[0], 5);
	KT_EXPECT_EQ(ints[5], 9);

	char line[] = "foo=\"a b\" bar";
	char *param, *val;
	char *next = next_arg(line, &param, &val);
	KT_EXPECT_STREQ(param, "foo");
	KT_EXPECT_STREQ(val, "a b");
	KT_EXPECT_STREQ(next, "bar");
}
