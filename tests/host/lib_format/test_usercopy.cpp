// The user-copy contract, through a stand-in for the x86 fault-tolerant
// copy that faults from a chosen byte on: range checks, the zero-fill of
// a short _copy_from_user, and the word-at-a-time string helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_support.h"
#include "uaccess_double.h"
#include "kernel_names.h"

#include <orvek/string.h>
#include <orvek/errno.h>
#include <orvek/uaccess.h>

namespace {

// Simulated user memory: page-aligned so that word reads stay inside.
struct UserCopy : ::testing::Test {
	alignas(4096) char user[4096];

	void SetUp() override
	{
		memset(user, 0, sizeof(user));
		uaccess_double::user_map(user, sizeof(user));
	}
	void TearDown() override { uaccess_double::user_unmap(); }
	// Bytes from user + off on fault, as if the page ended there.
	void fault_from(size_t off) { uaccess_double::user_map(user, sizeof(user), user + off); }
};

TEST_F(UserCopy, CopyFromUserZeroFillsWhatFaulted)
{
	for (int i = 0; i < 100; i++)
		user[i] = (char)(i + 1);
	char dst[100];

	memset(dst, 0x55, sizeof(dst));
	EXPECT_EQ(_copy_from_user(dst, user, 100), 0u);
	EXPECT_EQ(0, memcmp(dst, user, 100));

	fault_from(50);
	memset(dst, 0x55, sizeof(dst));
	EXPECT_EQ(_copy_from_user(dst, user, 100), 50u);
	EXPECT_EQ(0, memcmp(dst, user, 50));
	for (int i = 50; i < 100; i++)
		ASSERT_EQ(dst[i], 0) << i;

	// Outside the user range nothing is read and all is zeroed.
	memset(dst, 0x55, sizeof(dst));
	uaccess_double::user_map(user, sizeof(user));
	EXPECT_EQ(_copy_from_user(dst, (const void *)TASK_SIZE_MAX, 10), 10u);
	EXPECT_EQ(_copy_from_user(dst, (const void *)(TASK_SIZE_MAX - 5), 10), 10u);
	EXPECT_EQ(uaccess_double::raw_copy_calls(), 0u);
	for (int i = 0; i < 10; i++)
		ASSERT_EQ(dst[i], 0);
	EXPECT_EQ(dst[10], 0x55);
	EXPECT_EQ(_copy_from_user(dst, (const void *)(TASK_SIZE_MAX - 10), 10), 10u)
		<< "in range, but unmapped here";
	EXPECT_EQ(uaccess_double::raw_copy_calls(), 1u);
}

TEST_F(UserCopy, CopyToUserChecksTheRange)
{
	const char src[8] = "abcdefg";
	EXPECT_EQ(_copy_to_user(user, src, 8), 0u);
	EXPECT_STREQ(user, "abcdefg");
	fault_from(3);
	EXPECT_EQ(_copy_to_user(user + 10, src, 8), 8u);
	EXPECT_EQ(_copy_to_user(user, src, 8), 5u);
	EXPECT_EQ(_copy_to_user((void *)(TASK_SIZE_MAX - 4), src, 8), 8u);
	EXPECT_EQ(uaccess_double::raw_copy_calls(), 2u);
}

TEST_F(UserCopy, WrappersRefuseHugeSizes)
{
	char dst[4] = {1, 2, 3, 4};
	host::printk_clear();
	EXPECT_EQ(copy_from_user(dst, user, (unsigned long)INT_MAX + 1), (unsigned long)INT_MAX + 1);
	EXPECT_EQ(dst[0], 1) << "the destination is left alone";
	EXPECT_EQ(copy_to_user(user, dst, ~0UL), ~0UL);
	EXPECT_EQ(uaccess_double::raw_copy_calls(), 0u);
	EXPECT_EQ(copy_from_user(dst, user, 4), 0u);
	EXPECT_EQ(dst[0], 0);
}

TEST_F(UserCopy, CheckZeroedUser)
{
	EXPECT_EQ(check_zeroed_user(user + 3, 0), 1);
	EXPECT_EQ(check_zeroed_user((const void *)~0UL, 0), 1);
	EXPECT_EQ(check_zeroed_user(user + 1, 100), 1);

	// Non-zero bytes just outside the range, on both sides, do not count.
	user[16] = 1;
	user[30] = 1;
	EXPECT_EQ(check_zeroed_user(user + 17, 13), 1);
	EXPECT_EQ(check_zeroed_user(user + 16, 13), 0);
	EXPECT_EQ(check_zeroed_user(user + 17, 14), 0);
	EXPECT_EQ(check_zeroed_user(user + 17, 3), 1);
	user[16] = user[30] = 0;

	for (size_t at = 0; at < 40; at++) {
		user[at] = (char)0x80;
		for (size_t start = 0; start < 24; start++)
			for (size_t size = 1; size < 24; size++) {
				int want = (at >= start && at < start + size) ? 0 : 1;
				ASSERT_EQ(check_zeroed_user(user + start, size), want)
					<< at << " " << start << " " << size;
			}
		user[at] = 0;
	}

	fault_from(64);
	EXPECT_EQ(check_zeroed_user(user + 8, 100), -EFAULT);
	EXPECT_EQ(check_zeroed_user((const void *)(TASK_SIZE_MAX - 4), 8), -EFAULT);
}

TEST_F(UserCopy, StrncpyFromUser)
{
	char dst[32];
	strcpy(user + 5, "abc");
	memset(dst, '#', sizeof(dst));
	EXPECT_EQ(strncpy_from_user(dst, user + 5, 10), 3);
	EXPECT_STREQ(dst, "abc");
	memset(dst, '#', sizeof(dst));
	EXPECT_EQ(strncpy_from_user(dst, user + 5, 3), 3);
	EXPECT_EQ(std::string(dst, 4), "abc#") << "no terminator when the string fills count";
	EXPECT_EQ(strncpy_from_user(dst, user + 5, 0), 0);
	EXPECT_EQ(strncpy_from_user(dst, user + 5, -1), 0);

	// Longer strings through the word loop, at every alignment; nothing
	// beyond count is written.
	const char *text = "the quick brown fox jumps";
	for (size_t off = 0; off < 8; off++) {
		memset(user, 'z', 64);
		strcpy(user + 64 + off, text);
		memset(dst, '#', sizeof(dst));
		EXPECT_EQ(strncpy_from_user(dst, user + 64 + off, 30), (long)strlen(text));
		EXPECT_STREQ(dst, text);
		memset(dst, '#', sizeof(dst));
		EXPECT_EQ(strncpy_from_user(dst, user + 64 + off, 11), 11);
		EXPECT_EQ(std::string(dst, 12), "the quick b#");
	}

	// A string running into an unmapped page before its NUL.
	memset(user, 'x', 64);
	fault_from(20);
	EXPECT_EQ(strncpy_from_user(dst, user + 3, 30), -EFAULT);
	fault_from(40);
	// A NUL just before the unmapped page: the word read that crosses
	// into it falls back to single bytes.
	strcpy(user + 35, "abcd");
	EXPECT_EQ(strncpy_from_user(dst, user + 35, 100), 4);
	EXPECT_STREQ(dst, "abcd");

	EXPECT_EQ(strncpy_from_user(dst, (const char *)TASK_SIZE_MAX, 10), -EFAULT);
}

TEST_F(UserCopy, StrnlenUser)
{
	strcpy(user + 5, "abc");
	EXPECT_EQ(strnlen_user(user + 5, 10), 4);
	EXPECT_EQ(strnlen_user(user + 5, 0), 0);
	memset(user + 64, 'a', 20);
	EXPECT_EQ(strnlen_user(user + 64, 3), 4) << "count + 1: too long";
	strcpy(user + 128, "abcde");
	EXPECT_EQ(strnlen_user(user + 128, 3), 6) << "the NUL lies in the first word read";
	for (size_t off = 0; off < 16; off++) {
		memset(user + 256, 'q', 64);
		user[256 + off + 21] = '\0';
		EXPECT_EQ(strnlen_user(user + 256 + off, 100), 22) << off;
	}
	fault_from(0);
	EXPECT_EQ(strnlen_user(user + 5, 10), 0);
	EXPECT_EQ(strnlen_user((const char *)TASK_SIZE_MAX, 10), 0);
}

} // namespace
