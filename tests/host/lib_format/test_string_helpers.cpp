// Sizes in human units, escaping and unescaping, quotable copies, string
// arrays, padded copies and integer lists from user space.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_support.h"
#include "uaccess_double.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/string_helpers.h>

namespace {

std::string get_size(u64 size, u64 blk, enum string_size_units units, int len = 32)
{
	char buf[32];
	memset(buf, '#', sizeof(buf));
	string_get_size(size, blk, units, buf, len);
	return buf;
}

TEST(StringGetSize, Table)
{
	const struct {
		u64 size, blk;
		enum string_size_units units;
		const char *want;
	} cases[] = {
		{8192, 512, STRING_UNITS_2, "4.00 MiB"},
		{8192, 512, STRING_UNITS_10, "4.19 MB"},
		{1, 1500, STRING_UNITS_10, "1.50 kB"},
		{999999, 1, STRING_UNITS_10, "1000 kB"},
		{12345, 0, STRING_UNITS_2, "0 B"},
		{0, 512, STRING_UNITS_10, "0 B"},
		{1, 1, STRING_UNITS_10, "1.00 B"},
		{999, 1, STRING_UNITS_10, "999 B"},
		{1023, 1, STRING_UNITS_2, "1023 B"},
		{1024, 1, STRING_UNITS_2, "1.00 KiB"},
		{1536, 1, STRING_UNITS_2, "1.50 KiB"},
		{12345678, 1, STRING_UNITS_10, "12.3 MB"},
		{123456789, 1, STRING_UNITS_10, "123 MB"},
		{~0ULL, 1, STRING_UNITS_10, "18.4 EB"},
		{~0ULL, ~0ULL, STRING_UNITS_2, "UNK"},
		{1ULL << 40, 1ULL << 40, STRING_UNITS_2, "1.00 YiB"},
	};
	for (const auto &c : cases) {
		std::string got = get_size(c.size, c.blk, c.units);
		if (!strcmp(c.want, "UNK")) {
			EXPECT_EQ(got.substr(got.size() - 4), " UNK") << got;
		} else {
			EXPECT_EQ(got, c.want) << c.size << " x " << c.blk;
		}
	}
	EXPECT_EQ(get_size(8192, 512, STRING_UNITS_2, 5), "4.00");
}

std::string unescape(const std::string &in, unsigned int flags, size_t size = 0)
{
	std::vector<char> src(in.begin(), in.end());
	src.push_back('\0');
	std::vector<char> dst(in.size() + 8, '#');
	int n = string_unescape(src.data(), dst.data(), size, flags);
	EXPECT_EQ(dst[(size_t)n], '\0');
	return std::string(dst.data(), (size_t)n);
}

TEST(StringUnescape, Table)
{
	const struct {
		const char *in;
		unsigned int flags;
		std::string want;
	} cases[] = {
		{"\\x41", UNESCAPE_ANY, "A"},
		{"\\777", UNESCAPE_ANY, "\x3f" "7"},
		{"\\101\\0", UNESCAPE_ANY, std::string("A\0", 2)},
		{"\\q", UNESCAPE_ANY, "\\q"},
		{"abc\\", UNESCAPE_ANY, "abc\\"},
		{"\\n\\t\\r\\v\\f", UNESCAPE_SPACE, "\n\t\r\v\f"},
		{"\\n\\x41", UNESCAPE_HEX, "\\nA"},
		{"\\xg", UNESCAPE_ANY, "\\xg"},
		{"\\x4g", UNESCAPE_ANY, "\x04g"},
		{"\\\"\\\\\\a\\e", UNESCAPE_SPECIAL, "\"\\\a\e"},
		{"\\\"\\101", UNESCAPE_OCTAL, "\\\"A"},
		{"\\1234", UNESCAPE_OCTAL, "S4"},
		{"plain", 0, "plain"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(unescape(c.in, c.flags), c.want) << c.in;

	// size bounds the output, terminator included.
	EXPECT_EQ(unescape("abcdef", UNESCAPE_ANY, 4), "abc");
	EXPECT_EQ(unescape("ab\\ncd", UNESCAPE_ANY, 4), "ab\\");
	EXPECT_EQ(unescape("ab\\ncd", UNESCAPE_ANY, 5), "ab\nc");
	EXPECT_EQ(unescape("ab\\qcd", UNESCAPE_ANY, 4), "ab\\");
	EXPECT_EQ(unescape("abc", UNESCAPE_ANY, 1), "");

	char inplace[] = "a\\tb\\x42";
	EXPECT_EQ(string_unescape_inplace(inplace, UNESCAPE_ANY), 4);
	EXPECT_STREQ(inplace, "a\tbB");
}

std::string escape(const std::string &in, unsigned int flags, const char *only = nullptr)
{
	int need = string_escape_mem(in.data(), in.size(), nullptr, 0, flags, only);
	std::vector<char> out((size_t)need + 4, '#');
	EXPECT_EQ(string_escape_mem(in.data(), in.size(), out.data(), (size_t)need, flags, only), need);
	EXPECT_EQ(out[(size_t)need], '#') << "wrote past osz";
	return std::string(out.data(), (size_t)need);
}

TEST(StringEscapeMem, Table)
{
	const struct {
		std::string in;
		unsigned int flags;
		const char *only;
		std::string want;
	} cases[] = {
		{"\t", ESCAPE_ANY_NP, nullptr, "\\t"},
		{"\x01", ESCAPE_ANY_NP, nullptr, "\\001"},
		{"a", ESCAPE_ANY_NP, nullptr, "a"},
		{"a\"b", ESCAPE_HEX, "\"", "a\\x22b"},
		{std::string("\0", 1), ESCAPE_NULL, nullptr, "\\0"},
		{std::string("\0", 1), ESCAPE_SPACE, nullptr, std::string("\0", 1)},
		{"\n\\\a\e\"", ESCAPE_SPACE | ESCAPE_SPECIAL, nullptr, "\\n\\\\\\a\\e\\\""},
		{"az", ESCAPE_OCTAL, nullptr, "\\141\\172"},
		{"a\xff", ESCAPE_HEX, nullptr, "\\x61\\xff"},
		{"a\xff", ESCAPE_HEX | ESCAPE_NA, nullptr, "a\\xff"},
		{"a\xe9\x85", ESCAPE_HEX | ESCAPE_NP, nullptr, "a\xe9\\x85"},
		{"a\xe9\x01", ESCAPE_HEX | ESCAPE_NAP, nullptr, "a\\xe9\\x01"},
		// Outside the set: untouched; inside it: the classes apply.
		{"a\tb\n", ESCAPE_SPACE, "\n", "a\tb\\n"},
		// Append: the set's bytes are escaped even if printable.
		{"ab\t", ESCAPE_SPACE | ESCAPE_HEX | ESCAPE_NP | ESCAPE_APPEND, "a", "\\x61b\\t"},
		{"ab", ESCAPE_HEX | ESCAPE_NP, "", "ab"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(escape(c.in, c.flags, c.only), c.want) << c.in;

	// Truncation shows only in the returned length.
	char out[3] = {'#', '#', '#'};
	EXPECT_EQ(string_escape_mem("\x01\x02", 2, out, 2, ESCAPE_OCTAL, nullptr), 8);
	EXPECT_EQ(std::string(out, 3), "\\0#");
}

TEST(KstrdupQuotable, EscapesOnlyTheQuotingCharacters)
{
	const struct {
		const char *in, *want;
	} cases[] = {
		{"a\nb", "a\\x0ab"},
		{"\f\n\r\t\v\a\e\\\"", "\\x0c\\x0a\\x0d\\x09\\x0b\\x07\\x1b\\x5c\\x22"},
		{"x\x01y\xe9", "x\x01y\xe9"},
		{"", ""},
	};
	for (const auto &c : cases) {
		char *q = kstrdup_quotable(c.in, GFP_KERNEL);
		ASSERT_NE(q, nullptr);
		EXPECT_STREQ(q, c.want);
		kfree(q);
	}
	EXPECT_EQ(kstrdup_quotable(nullptr, GFP_KERNEL), nullptr);
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(kstrdup_quotable("abc", GFP_KERNEL), nullptr);
}

TEST(KasprintfStrarray, NamesAndFailure)
{
	char **names = kasprintf_strarray(GFP_KERNEL, "gpio", 2);
	ASSERT_NE(names, nullptr);
	EXPECT_STREQ(names[0], "gpio-0");
	EXPECT_STREQ(names[1], "gpio-1");
	EXPECT_EQ(names[2], nullptr);
	kfree_strarray(names, 2);
	kfree_strarray(nullptr, 5);

	// A failure part-way frees what was made (the leak checker watches).
	for (unsigned long nth = 1; nth <= 4; nth++) {
		host::kmalloc_fail_nth(nth);
		EXPECT_EQ(kasprintf_strarray(GFP_KERNEL, "x", 3), nullptr) << nth;
	}
	host::kmalloc_fail_nth(0);
	EXPECT_EQ(kasprintf_strarray(GFP_KERNEL, "x", (size_t)-1), nullptr);
}

TEST(MemcpyAndPad, PadsOrCuts)
{
	unsigned char d[8];
	memset(d, 0, sizeof(d));
	memcpy_and_pad(d, 4, "ab", 2, 0xff);
	EXPECT_EQ(0, memcmp(d, "ab\xff\xff\0", 5));
	memset(d, 0, sizeof(d));
	memcpy_and_pad(d, 4, "abcdefgh", 8, 0xff);
	EXPECT_EQ(0, memcmp(d, "abcd\0", 5));
}

TEST(ParseIntArrayUser, ListsAndErrors)
{
	char user[32] = "1,3-5";
	uaccess_double::user_map(user, sizeof(user));
	int *array = nullptr;
	ASSERT_EQ(parse_int_array_user(user, strlen(user), &array), 0);
	EXPECT_EQ(std::vector<int>(array, array + 5), (std::vector<int>{4, 1, 3, 4, 5}));
	kfree(array);

	strcpy(user, "x");
	EXPECT_EQ(parse_int_array_user(user, 1, &array), -ENOENT);
	strcpy(user, "7,8");
	host::kmalloc_fail_nth(2);
	EXPECT_EQ(parse_int_array_user(user, 3, &array), -ENOMEM);
	uaccess_double::user_map(user, sizeof(user), user + 2);
	EXPECT_EQ(parse_int_array_user(user, 3, &array), -EFAULT);
	uaccess_double::user_unmap();
}

} // namespace
