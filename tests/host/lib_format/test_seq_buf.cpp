// Sequence buffers: what fits, sticky overflow, hexadecimal forms, hex
// dumps and the copy to user space.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_support.h"
#include "uaccess_double.h"
#include "kernel_names.h"

#include <orvek/string.h>
#include <orvek/errno.h>
#include <orvek/hexdump.h>
#include <orvek/seq_buf.h>
#include <orvek/sprintf.h>

namespace {

struct SeqBuf : ::testing::Test {
	char storage[64];
	struct seq_buf s;

	void init(unsigned int size)
	{
		memset(storage, '#', sizeof(storage));
		seq_buf_init(&s, storage, size);
	}
	std::string text() const { return std::string(s.buffer, seq_buf_used(&s)); }
};

TEST_F(SeqBuf, PutsPutcAndStickyOverflow)
{
	init(5);
	EXPECT_EQ(seq_buf_puts(&s, "abcd"), 0);
	EXPECT_EQ(s.len, 4u);
	EXPECT_EQ(storage[4], '\0') << "the terminator is stored";
	EXPECT_EQ(seq_buf_putc(&s, 'e'), 0);
	EXPECT_EQ(s.len, 5u);
	EXPECT_FALSE(seq_buf_has_overflowed(&s));
	EXPECT_EQ(seq_buf_putc(&s, 'f'), -1);
	EXPECT_EQ(s.len, 6u);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
	EXPECT_EQ(text(), "abcde");
	// Overflow is sticky: nothing fits any more, not even nothing.
	EXPECT_EQ(seq_buf_puts(&s, ""), -1);
	EXPECT_EQ(seq_buf_putmem(&s, "", 0), -1);
	EXPECT_EQ(seq_buf_printf(&s, "%s", ""), -1);
	EXPECT_EQ(s.len, 6u);
	EXPECT_EQ(storage[5], '#');

	seq_buf_clear(&s);
	EXPECT_EQ(seq_buf_puts(&s, "abcde"), -1) << "no room for the terminator";
	EXPECT_EQ(s.len, 6u);
}

TEST_F(SeqBuf, PrintfKeepsRoomForTheTerminator)
{
	init(5);
	EXPECT_EQ(seq_buf_printf(&s, "%s", "abcd"), 0);
	EXPECT_EQ(text(), "abcd");
	init(5);
	EXPECT_EQ(seq_buf_printf(&s, "%s", "abcde"), -1);
	EXPECT_EQ(s.len, 6u);
	EXPECT_EQ(std::string(storage, 4), "abcd") << "written but not counted";

	init(16);
	EXPECT_EQ(seq_buf_printf(&s, "%d-", 12), 0);
	EXPECT_EQ(seq_buf_printf(&s, "%x", 255), 0);
	EXPECT_EQ(text(), "12-ff");

	u32 bin[16];
	bprintf(bin, 16, "%s=%d", "k", 7);
	EXPECT_EQ(seq_buf_bprintf(&s, "%s=%d", bin), 0);
	EXPECT_EQ(text(), "12-ffk=7");
	init(3);
	EXPECT_EQ(seq_buf_bprintf(&s, "%s=%d", bin), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
}

TEST_F(SeqBuf, PutmemExactFit)
{
	init(4);
	EXPECT_EQ(seq_buf_putmem(&s, "wxyz", 4), 0);
	EXPECT_EQ(text(), "wxyz");
	EXPECT_EQ(seq_buf_putmem(&s, "q", 1), -1);
	EXPECT_EQ(text(), "wxyz");
}

TEST_F(SeqBuf, PutmemHex)
{
	init(64);
	const unsigned char three[] = {1, 2, 3};
	EXPECT_EQ(seq_buf_putmem_hex(&s, three, 3), 0);
	EXPECT_EQ(text(), "030201 ");
	init(64);
	const unsigned char ten[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
	EXPECT_EQ(seq_buf_putmem_hex(&s, ten, 10), 0);
	EXPECT_EQ(text(), "0706050403020100 0908 ");
	init(10);
	EXPECT_EQ(seq_buf_putmem_hex(&s, ten, 10), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
}

TEST_F(SeqBuf, SizeZeroWarnsOnEveryWrite)
{
	seq_buf_init(&s, nullptr, 0);
	host::printk_clear();
	EXPECT_EQ(seq_buf_putc(&s, 'a'), -1);
	EXPECT_EQ(seq_buf_puts(&s, "a"), -1);
	EXPECT_EQ(seq_buf_printf(&s, "a"), -1);
	std::string log = host::printk_log();
	size_t n = 0;
	for (size_t at = log.find("seq_buf.cpp"); at != std::string::npos; at = log.find("seq_buf.cpp", at + 1))
		n++;
	EXPECT_EQ(n, 3u) << log;
}

TEST_F(SeqBuf, HexDumpStopsAtTheFirstRowThatDoesNotFit)
{
	char big[512];
	struct seq_buf b;
	seq_buf_init(&b, big, sizeof(big));
	u8 data[20];
	for (int i = 0; i < 20; i++)
		data[i] = (u8)('a' + i);
	EXPECT_EQ(seq_buf_hex_dump(&b, "> ", DUMP_PREFIX_OFFSET, 20, 4, data, sizeof(data), true), 0);
	EXPECT_EQ(std::string(big, seq_buf_used(&b)),
		  "> 00000000: 64636261 68676665 6c6b6a69 706f6e6d  abcdefghijklmnop\n"
		  "> 00000010: 74737271                             qrst\n");

	init(40);
	EXPECT_EQ(seq_buf_hex_dump(&s, "", DUMP_PREFIX_NONE, 16, 1, data, sizeof(data), false), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
}

TEST_F(SeqBuf, ToUser)
{
	init(16);
	seq_buf_puts(&s, "hello");
	char user[8];
	memset(user, 0, sizeof(user));
	uaccess_double::user_map(user, sizeof(user));
	EXPECT_EQ(seq_buf_to_user(&s, user, 0), 0);
	EXPECT_EQ(seq_buf_to_user(&s, user, 3), 3);
	EXPECT_EQ(std::string(user, 3), "hel");
	EXPECT_EQ(seq_buf_to_user(&s, user + 3, 3), 2);
	EXPECT_EQ(std::string(user, 5), "hello");
	EXPECT_EQ(seq_buf_to_user(&s, user, 3), -EBUSY);

	// A fault part-way hands out what was copied; nothing at all is -EFAULT.
	s.readpos = 0;
	uaccess_double::user_map(user, sizeof(user), user + 2);
	EXPECT_EQ(seq_buf_to_user(&s, user, 5), 2);
	EXPECT_EQ(s.readpos, 2);
	EXPECT_EQ(seq_buf_to_user(&s, user + 2, 3), -EFAULT);
	EXPECT_EQ(s.readpos, 2);

	host::printk_clear();
	uaccess_double::user_map(user, sizeof(user));
	EXPECT_EQ(seq_buf_to_user(&s, user, -1), -EFAULT);
	EXPECT_EQ(uaccess_double::raw_copy_calls(), 0u);
	uaccess_double::user_unmap();
}

} // namespace
