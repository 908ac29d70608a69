#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/cmdline.h>
#include <orvek/errno.h>
#include <orvek/glob.h>
#include <orvek/parser.h>
#include <orvek/slab.h>

namespace {

std::string piece(const substring_t &s)
{
	return std::string(s.from, s.to);
}

enum { OPT_SIZE, OPT_MODE, OPT_NAME, OPT_TAG, OPT_PCT, OPT_PAIR, OPT_HEX, OPT_NEG, OPT_FLAG, OPT_ERR };

const struct match_token tokens[] = {
	{OPT_SIZE, "size=%u"},
	{OPT_MODE, "mode=%o"},
	{OPT_NAME, "name=%3s"},
	{OPT_TAG, "tag=%s"},
	{OPT_PCT, "100%%"},
	{OPT_PAIR, "pair=%d:%d"},
	{OPT_HEX, "hex=%x"},
	{OPT_NEG, "neg=%d"},
	{OPT_FLAG, "flag"},
	{OPT_ERR, nullptr},
};

TEST(Parser, MatchTokenTable)
{
	const struct {
		const char *opt;
		int token;
		std::vector<std::string> args;
	} cases[] = {
		{"size=10", OPT_SIZE, {"10"}},
		{"size=0x10", OPT_SIZE, {"0x10"}},
		{"size=10k", OPT_ERR, {}},
		{"size=", OPT_ERR, {}},
		{"mode=0755", OPT_MODE, {"0755"}},
		{"mode=8", OPT_ERR, {}},
		{"name=abc", OPT_NAME, {"abc"}},
		{"name=ab", OPT_NAME, {"ab"}},
		{"name=abcdef", OPT_ERR, {}},
		{"tag=x y", OPT_TAG, {"x y"}},
		{"tag=", OPT_ERR, {}},
		{"100%", OPT_PCT, {}},
		{"100", OPT_ERR, {}},
		{"pair=-3:0x1f", OPT_PAIR, {"-3", "0x1f"}},
		{"pair=3:", OPT_ERR, {}},
		{"hex=ff", OPT_HEX, {"ff"}},
		{"hex=0x", OPT_ERR, {}},  // a prefix alone is no number
		{"neg=-", OPT_ERR, {}},   // nor is a lone sign
		{"flag", OPT_FLAG, {}},
		{"flags", OPT_ERR, {}},
		{"", OPT_ERR, {}},
	};
	for (const auto &c : cases) {
		std::string s = c.opt;
		substring_t args[MAX_OPT_ARGS];
		int tok = match_token(s.data(), tokens, args);
		EXPECT_EQ(tok, c.token) << c.opt;
		if (tok != c.token)
			continue;
		for (size_t i = 0; i < c.args.size(); i++)
			EXPECT_EQ(piece(args[i]), c.args[i]) << c.opt;
	}

	// A fourth conversion never matches.
	const struct match_token four[] = {{1, "%d,%d,%d,%d"}, {2, "%d,%d,%d"}, {0, nullptr}};
	std::string s = "1,2,3,4";
	substring_t args[MAX_OPT_ARGS];
	EXPECT_EQ(match_token(s.data(), four, args), 0);
	s = "1,2,3";
	EXPECT_EQ(match_token(s.data(), four, args), 2);
}

TEST(Parser, Converters)
{
	const struct {
		const char *text;
		int (*conv)(substring_t *, int *);
		int err;
		int val;
	} cases[] = {
		{"0755", match_octal, 0, 493},
		{"2147483647", match_int, 0, 2147483647},
		{"-2147483648", match_int, 0, -2147483647 - 1},
		{"2147483648", match_int, -ERANGE, 0},
		{"x", match_int, -EINVAL, 0},
		{"-", match_int, -EINVAL, 0},
		{"12abc", match_int, 0, 12},
		{"0x1f", match_int, 0, 31},
		{"010", match_int, 0, 8},
		{"1f", match_hex, 0, 31},
		{"0x", match_hex, -EINVAL, 0},
		{"9", match_octal, -EINVAL, 0},
	};
	for (const auto &c : cases) {
		std::string s = c.text;
		substring_t sub = {s.data(), s.data() + s.size()};
		int v = 77;
		EXPECT_EQ(c.conv(&sub, &v), c.err) << c.text;
		EXPECT_EQ(v, c.err ? 77 : c.val) << c.text;
	}

	std::string s = "4294967295xx";
	substring_t sub = {s.data(), s.data() + 10};
	unsigned int u = 1;
	EXPECT_EQ(match_uint(&sub, &u), 0);
	EXPECT_EQ(u, 4294967295u);
	sub.to = s.data() + 11;
	EXPECT_EQ(match_uint(&sub, &u), -EINVAL);
	s = "0x10000000000";
	sub = {s.data(), s.data() + s.size()};
	u64 big = 0;
	EXPECT_EQ(match_u64(&sub, &big), 0);
	EXPECT_EQ(big, 0x10000000000ULL);

	host::kmalloc_fail_nth(1);
	int v = 5;
	EXPECT_EQ(match_int(&sub, &v), -ENOMEM);
	EXPECT_EQ(v, 5);

	s = "hello";
	sub = {s.data(), s.data() + 5};
	char buf[4] = "zzz";
	EXPECT_EQ(match_strlcpy(buf, &sub, 4), 5u);
	EXPECT_STREQ(buf, "hel");
	EXPECT_EQ(match_strlcpy(buf, &sub, 0), 5u);
	char *dup = match_strdup(&sub);
	EXPECT_STREQ(dup, "hello");
	kfree(dup);
}

TEST(Parser, Wildcards)
{
	const struct {
		const char *pat, *str;
		bool want;
	} wild[] = {
		{"a*c", "abbc", true}, {"a*c", "abcd", false}, {"*", "", true}, {"?", "", false},
		{"a?c", "abc", true}, {"*b*", "abc", true}, {"a*b*c", "aXbYbZc", true},
		{"ab", "abc", false}, {"", "", true}, {"**", "x", true},
	};
	for (const auto &c : wild)
		EXPECT_EQ(match_wildcard(c.pat, c.str), c.want) << c.pat << " ~ " << c.str;

	const struct {
		const char *pat, *str;
		bool want;
	} globs[] = {
		{"[!a-c]x", "dx", true}, {"[!a-c]x", "bx", false}, {"[]]", "]", true},
		{"[a", "[a", true}, {"a\\*", "a*", true}, {"a\\*", "ab", false},
		{"*.c", "dir/x.c", true}, {"*.c", "x.h", false}, {"a*b*c", "abbbc", true},
		{"[a-]", "-", true}, {"[z-a]", "m", false}, {"?", "", false}, {"[!a]", "", false},
		{"[!a]*", "", false}, {"x*", "x", true}, {"*x", "yyx", true}, {"\\", "", true},
		{"[\xe0-\xff]", "\xe9", true},
	};
	for (const auto &c : globs)
		EXPECT_EQ(glob_match(c.pat, c.str), c.want) << c.pat << " ~ " << c.str;
	EXPECT_TRUE(glob_match_len("ab*", "abcdef", 2));
	EXPECT_FALSE(glob_match_len("abc", "abcdef", 2));
	EXPECT_TRUE(glob_match_len("a?", "ab\0cd", 9));
}

TEST(Cmdline, GetOptionsTable)
{
	const struct {
		const char *text;
		int nints;
		std::vector<int> want; // want[0] is the count
		int consumed;
	} cases[] = {
		{"1,3-5,9", 10, {5, 1, 3, 4, 5, 9}, 7},
		{"1,3-5,9", 3, {2, 1, 3}, 4},
		{"1,3-5,9", 0, {5}, 7},
		{"5-2", 10, {0}, 2},
		{"5-5", 10, {1, 5}, 3},
		{"0x10,-2,010", 10, {3, 16, -2, 8}, 11},
		{"7,x", 10, {1, 7}, 2},
		{"", 10, {0}, 0},
		{"1,2,3", 2, {1, 1}, 2},
	};
	for (const auto &c : cases) {
		int ints[10] = {};
		char *end = get_options(c.text, c.nints, ints);
		EXPECT_EQ(end - c.text, c.consumed) << c.text << " / " << c.nints;
		for (size_t i = 0; i < c.want.size(); i++)
			EXPECT_EQ(ints[i], c.want[i]) << c.text << " / " << c.nints << " [" << i << "]";
	}

	const struct {
		const char *text;
		int ret, val, consumed;
	} one[] = {
		{"-12,", 2, -12, 4}, {"x", 0, 0, 0}, {"-x", 0, 0, 0}, {"3-4", 3, 3, 1}, {"9", 1, 9, 1},
	};
	for (const auto &c : one) {
		char *p = (char *)c.text;
		int v = 99;
		EXPECT_EQ(get_option(&p, &v), c.ret) << c.text;
		EXPECT_EQ(v, c.val) << c.text;
		EXPECT_EQ(p - c.text, c.consumed) << c.text;
	}
	char *nul = nullptr;
	EXPECT_EQ(get_option(&nul, nullptr), 0);
}

TEST(Cmdline, MemparseTable)
{
	const struct {
		const char *text;
		unsigned long long val;
		int consumed;
	} cases[] = {
		{"16M", 16ULL << 20, 3}, {"0x10k", 16384, 5}, {"3q", 3, 1}, {"1G", 1ULL << 30, 2},
		{"2t", 2ULL << 40, 2}, {"1P", 1ULL << 50, 2}, {"1e", 1ULL << 60, 2}, {"16E", 0, 3},
		{"010", 8, 3}, {"", 0, 0},
	};
	for (const auto &c : cases) {
		char *end;
		EXPECT_EQ(memparse(c.text, &end), c.val) << c.text;
		EXPECT_EQ(end - c.text, c.consumed) << c.text;
	}
	EXPECT_EQ(memparse("4K", nullptr), 4096u);

	EXPECT_TRUE(parse_option_str("on,off", "off"));
	EXPECT_FALSE(parse_option_str("on,off", "of"));
	EXPECT_TRUE(parse_option_str("a", "a"));
	EXPECT_FALSE(parse_option_str("", "a"));
	EXPECT_TRUE(parse_option_str("xa,,a", "a"));
}

TEST(Cmdline, NextArg)
{
	const struct {
		const char *line;
		std::vector<std::pair<std::string, const char *>> want;
	} cases[] = {
		{"foo=\"a b\" bar", {{"foo", "a b"}, {"bar", nullptr}}},
		{"\"foo=a b\" bar", {{"foo", "a b"}, {"bar", nullptr}}},
		{"a=1   b=  c", {{"a", "1"}, {"b", ""}, {"c", nullptr}}},
		{"=x y=", {{"=x", nullptr}, {"y", ""}}},
		{"k=v=w", {{"k", "v=w"}}},
		{"x\t\ny", {{"x", nullptr}, {"y", nullptr}}},
	};
	for (const auto &c : cases) {
		std::string line = c.line;
		char *args = line.data();
		for (const auto &w : c.want) {
			ASSERT_NE(*args, '\0') << c.line;
			char *param, *val;
			args = next_arg(args, &param, &val);
			EXPECT_EQ(std::string(param), w.first) << c.line;
			if (w.second)
				EXPECT_STREQ(val, w.second) << c.line;
			else
				EXPECT_EQ(val, nullptr) << c.line;
		}
		EXPECT_EQ(*args, '\0') << c.line;
	}
}

TEST(Cmdline, ArgvSplit)
{
	int argc = -1;
	char **argv = argv_split(GFP_KERNEL, "  a\tbb ", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 2);
	EXPECT_STREQ(argv[0], "a");
	EXPECT_STREQ(argv[1], "bb");
	EXPECT_EQ(argv[2], nullptr);
	argv_free(argv);

	argv = argv_split(GFP_KERNEL, "", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 0);
	EXPECT_EQ(argv[0], nullptr);
	argv_free(argv);

	// Either allocation failing leaves nothing allocated (the leak
	// checker watches).
	for (int nth = 1; nth <= 2; nth++) {
		host::kmalloc_fail_nth(nth);
		EXPECT_EQ(argv_split(GFP_KERNEL, "x y", nullptr), nullptr);
	}
	host::kmalloc_fail_nth(0);
}

} // namespace
