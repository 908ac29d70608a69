#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host_ref.h"
#include "kernel_names.h"

#include <orvek/ctype.h>
#include <orvek/errno.h>
#include <orvek/string.h>

namespace {

TEST(String, StrscpyAtEveryLengthAndAlignment)
{
	// Every source length against every count, at every source and
	// destination offset within a word: the word loop and the byte tail
	// must agree, and nothing past count may be written.
	char src[64], dst[64];
	for (int i = 0; i < 40; i++)
		src[i + 8] = (char)('a' + i % 26);
	for (size_t soff = 0; soff < 8; soff++)
		for (size_t len = 0; len < 30; len++)
			for (size_t count = 0; count < 32; count++)
				for (size_t doff = 0; doff < 8; doff += 3) {
					char *s = src + 8 + soff;
					char saved = s[len];
					s[len] = '\0';
					memset(dst, 'Z', sizeof(dst));
					ssize_t r = strscpy(dst + doff, s, count);
					if (count == 0) {
						EXPECT_EQ(r, -E2BIG);
						EXPECT_EQ(dst[doff], 'Z');
					} else if (len < count) {
						EXPECT_EQ(r, (ssize_t)len);
						EXPECT_EQ(0, memcmp(dst + doff, s, len + 1));
					} else {
						EXPECT_EQ(r, -E2BIG);
						EXPECT_EQ(0, memcmp(dst + doff, s, count - 1));
						EXPECT_EQ(dst[doff + count - 1], '\0');
					}
					for (size_t k = doff + count; k < sizeof(dst); k++)
						ASSERT_EQ(dst[k], 'Z') << len << " " << count;
					s[len] = saved;
				}
}

TEST(String, StrscpyStopsAtTheSourcePage)
{
	// A short string at the very end of the last mapped page: the word
	// reads must not run into the unmapped page behind it.
	long page = sysconf(_SC_PAGESIZE);
	char *map = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(map, MAP_FAILED);
	ASSERT_EQ(munmap(map + page, page), 0);
	char *s = map + page - 3;
	memcpy(s, "ab", 3);
	char dst[64];
	EXPECT_EQ(strscpy(dst, s, sizeof(dst)), 2);
	EXPECT_STREQ(dst, "ab");
	munmap(map, page);
}

TEST(String, CopyEdgeCases)
{
	char buf[16];
	EXPECT_EQ(strscpy(buf, "abc", 4), 3);
	EXPECT_EQ(strscpy(buf, "abcd", 4), -E2BIG);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(strscpy(buf, "abcdefg", 8), 7);
	EXPECT_EQ(strscpy(buf, "x", (size_t)INT_MAX + 1), -E2BIG);

	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(strscpy_pad(buf, "ab", 8), 2);
	EXPECT_EQ(0, memcmp(buf, "ab\0\0\0\0\0\0Z", 9));
	EXPECT_EQ(strscpy_pad(buf, "abcdefghij", 8), -E2BIG);
	EXPECT_STREQ(buf, "abcdefg");

	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(strlcpy(buf, "hello", 3), 5u);
	EXPECT_STREQ(buf, "he");
	EXPECT_EQ(strlcpy(buf + 8, "hello", 0), 5u);
	EXPECT_EQ(buf[8], 'Z');

	char cat[5] = "ab";
	EXPECT_EQ(strlcat(cat, "cdef", 5), 6u);
	EXPECT_STREQ(cat, "abcd");
	char full[4] = {'a', 'b', 'c', 'd'};
	EXPECT_EQ(strlcat(full, "xy", 4), 6u); // unterminated dest: left alone
	EXPECT_EQ(0, memcmp(full, "abcd", 4));

	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(strncpy(buf, "ab", 5), buf);
	EXPECT_EQ(0, memcmp(buf, "ab\0\0\0Z", 6));
	strncpy(buf, "abcdef", 3);
	EXPECT_EQ(0, memcmp(buf, "abc\0\0Z", 6));

	strcpy(buf, "ab");
	EXPECT_EQ(strncat(buf, "cdef", 2), buf);
	EXPECT_STREQ(buf, "abcd");
	strncat(buf, "zz", 0);
	EXPECT_STREQ(buf, "abcd");
	EXPECT_EQ(stpcpy(buf, "xyz"), buf + 3);
	strcat(buf, "12");
	EXPECT_STREQ(buf, "xyz12");
}

TEST(String, Compare)
{
	EXPECT_EQ(strcmp("a", "b"), -1);
	EXPECT_EQ(strcmp("b", "a"), 1);
	EXPECT_EQ(strcmp("\xff", "a"), 1); // bytes are unsigned
	EXPECT_EQ(strcmp("ab", "ab"), 0);
	EXPECT_EQ(strcmp("ab", "abc"), -1);
	EXPECT_EQ(strncmp("abc", "abd", 2), 0);
	EXPECT_EQ(strncmp("abc", "abd", 3), -1);
	EXPECT_EQ(strncmp("x", "y", 0), 0);
	EXPECT_EQ(memcmp("a", "c", 1), -2);
	EXPECT_EQ(memcmp("abcdefghij", "abcdefghiz", 10), 'j' - 'z');
	EXPECT_EQ(memcmp("abcdXfghij", "abcdefghij", 10), 'X' - 'e');
	EXPECT_EQ(memcmp("\xff", "\x01", 1), 0xfe);
	EXPECT_EQ(bcmp("abc", "abc", 3), 0);
	EXPECT_EQ(strcasecmp("HeLLo", "hello"), 0);
	EXPECT_EQ(strcasecmp("\xc0", "\xe0"), 0);
	EXPECT_LT(strcasecmp("a", "B"), 0);
	EXPECT_EQ(strncasecmp("ABC", "abd", 2), 0);
	EXPECT_EQ(strncasecmp("A", "", 5), 65);
	EXPECT_EQ(strncasecmp("a", "C", 1), 'a' - 'c');
}

TEST(String, SysfsAndMatchString)
{
	EXPECT_TRUE(sysfs_streq("on\n", "on"));
	EXPECT_TRUE(sysfs_streq("on", "on\n"));
	EXPECT_FALSE(sysfs_streq("on", "on\n\n"));
	EXPECT_FALSE(sysfs_streq("on", "o"));
	EXPECT_TRUE(sysfs_streq("", "\n"));
	const char *arr[] = {"a", nullptr, "b"};
	EXPECT_EQ(match_string(arr, 3, "b"), -EINVAL);
	EXPECT_EQ(match_string(arr, 3, "a"), 0);
	EXPECT_EQ(match_string(arr, 0, "a"), -EINVAL);
	const char *modes[] = {"off", "on", "auto"};
	EXPECT_EQ(__sysfs_match_string(modes, 3, "auto\n"), 2);
	EXPECT_EQ(sysfs_match_string(modes, "on"), 1);
}

TEST(String, Search)
{
	const char *s = "abcabc";
	EXPECT_EQ(strchr(s, 'c'), s + 2);
	EXPECT_EQ(strchr(s, 0), s + 6);
	EXPECT_EQ(strchr(s, 'z'), nullptr);
	EXPECT_EQ(strchrnul(s, 'z'), s + 6);
	EXPECT_EQ(strrchr(s, 'a'), s + 3);
	EXPECT_EQ(strrchr(s, 0), s + 6);
	const char *t = "abc";
	EXPECT_EQ(strnchr(t, 5, 0), t + 3);
	EXPECT_EQ(strnchr(t, 2, 'c'), nullptr);
	EXPECT_EQ(strnchrnul(t, 2, 'z'), t + 2);
	EXPECT_EQ(strnchrnul(t, 9, 'z'), t + 3);
	EXPECT_EQ(strnlen(t, 0), 0u);
	EXPECT_EQ(strnlen(t, 2), 2u);
	EXPECT_EQ(strnlen(t, 9), 3u);
	EXPECT_EQ(strspn("aabxa", "ab"), 3u);
	EXPECT_EQ(strcspn("xyzab", "ba"), 3u);
	EXPECT_EQ(strpbrk(s, "cb"), s + 1);
	EXPECT_EQ(strstr(s, "ca"), s + 2);
	EXPECT_EQ(strstr(s, ""), s);
	EXPECT_EQ(strstr(s, "abcabcd"), nullptr);
	EXPECT_EQ(strnstr(s, "bca", 4), s + 1);
	EXPECT_EQ(strnstr(s, "bca", 3), nullptr);
	EXPECT_EQ(strnstr(s, "", 0), s);

	unsigned char m[40];
	memset(m, 0xff, sizeof(m));
	m[16] = 0xfe;
	EXPECT_EQ(memchr_inv(m, 0xff, 17), m + 16);
	EXPECT_EQ(memchr_inv(m, 0xff, 16), nullptr);
	EXPECT_EQ(memchr_inv(m, 0xff, 0), nullptr);
	// Unaligned heads, whole words and tails.
	for (size_t off = 0; off < 8; off++)
		for (size_t diff = off; diff < 40; diff++) {
			memset(m, 7, sizeof(m));
			m[diff] = 8;
			EXPECT_EQ(memchr_inv(m + off, 7, 40 - off), m + diff);
		}
	EXPECT_EQ(memchr(s, 'c', 2), nullptr);
	EXPECT_EQ(memchr(s, 'c', 3), s + 2);
	EXPECT_EQ(memscan(m, 99, 5), m + 5);
}

TEST(String, EditInPlace)
{
	char buf[] = "a,,b";
	char *p = buf;
	EXPECT_STREQ(strsep(&p, ","), "a");
	EXPECT_STREQ(strsep(&p, ","), "");
	EXPECT_STREQ(strsep(&p, ","), "b");
	EXPECT_EQ(p, nullptr);
	EXPECT_EQ(strsep(&p, ","), nullptr);

	char t[] = "  x \t";
	char *r = strim(t);
	EXPECT_EQ(r, t + 2);
	EXPECT_STREQ(r, "x");
	char e[] = "";
	EXPECT_EQ(strim(e), e);
	char sp[] = " \t ";
	EXPECT_STREQ(strim(sp), "");

	const char nb[] = "\xa0 y";
	EXPECT_EQ(skip_spaces(nb), nb + 2);

	char rep[] = "a/b/c";
	EXPECT_EQ(strreplace(rep, '/', '_'), rep + 5);
	EXPECT_STREQ(rep, "a_b_c");
}

TEST(String, MoveOverlapping)
{
	char buf[32];
	for (size_t shift = 1; shift < 9; shift++) {
		for (int i = 0; i < 32; i++)
			buf[i] = (char)i;
		memmove(buf + shift, buf, 20);
		for (int i = 0; i < 20; i++)
			ASSERT_EQ(buf[i + shift], i);
		for (int i = 0; i < 32; i++)
			buf[i] = (char)i;
		memmove(buf, buf + shift, 20);
		for (int i = 0; i < 20; i++)
			ASSERT_EQ(buf[i], (char)(i + shift));
	}
	EXPECT_EQ(memset(buf, 'q', 5), buf);
	EXPECT_EQ(0, memcmp(buf, "qqqqq", 5));
}

TEST(Ctype, ClassesFollowTheTable)
{
	for (int c = 0; c < 256; c++) {
		bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7);
		bool lower = (c >= 'a' && c <= 'z') || (c >= 0xdf && c != 0xf7);
		EXPECT_EQ(!!isupper(c), upper) << c;
		EXPECT_EQ(!!islower(c), lower) << c;
		EXPECT_EQ(!!isdigit(c), c >= '0' && c <= '9') << c;
		EXPECT_EQ(!!isxdigit(c), !!host_isxdigit(c)) << c; // same as C for every byte
		EXPECT_EQ(!!isspace(c), (c >= 9 && c <= 13) || c == ' ' || c == 0xa0) << c;
		EXPECT_EQ(!!iscntrl(c), c < 0x20 || c == 0x7f) << c;
		bool punct = (c > ' ' && c < 0x7f && !host_isalnum(c)) || (c >= 0xa1 && c <= 0xbf) || c == 0xd7 || c == 0xf7;
		EXPECT_EQ(!!ispunct(c), punct) << c;
		EXPECT_EQ(!!isprint(c), punct || upper || lower || isdigit(c) || c == ' ' || c == 0xa0) << c;
		EXPECT_EQ(_ctype[c] == 0, c >= 0x80 && c <= 0x9f) << c;
		EXPECT_EQ(tolower(c), upper ? c + 32 : c) << c;
		EXPECT_EQ(toupper(c), lower ? c - 32 : c) << c;
	}
}

} // namespace
