// Flip buffers: insertion in segments, flag arrays, the memory limit,
// delivery with partial takes and the lookahead, and flushing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstring>
#include <orvek/tty.h>
#include <orvek/tty_flip.h>

#include "host_support.h"

namespace {

// A client that takes at most `take` bytes per call and records what it
// was given and what it was shown ahead.
struct Client {
	size_t take = ~(size_t)0;
	std::string received;
	std::vector<unsigned char> flags;
	std::string looked_ahead;
	int calls = 0;
};
Client *client;

size_t client_receive(struct tty_port *port, const u8 *cp, const u8 *fp, size_t count)
{
	(void)port;
	client->calls++;
	size_t n = count < client->take ? count : client->take;
	client->received.append((const char *)cp, n);
	for (size_t i = 0; i < n; i++)
		client->flags.push_back(fp ? fp[i] : FLIP_NORMAL);
	return n;
}

void client_lookahead(struct tty_port *port, const u8 *cp, const u8 *fp, size_t count)
{
	(void)port;
	(void)fp;
	client->looked_ahead.append((const char *)cp, count);
}

const struct tty_port_client_operations client_ops = {
	.receive_buf = client_receive,
	.lookahead_buf = client_lookahead,
	.write_wakeup = nullptr,
};

class TtyFlip : public ::testing::Test {
protected:
	struct tty_port port;
	Client c;

	void SetUp() override
	{
		memset(&port, 0, sizeof(port));
		tty_buffer_init(&port);
		port.client_ops = &client_ops;
		client = &c;
		host::run_work_inline(true);
	}
	void TearDown() override
	{
		host::run_work_inline(false);
		tty_buffer_free_all(&port);
		client = nullptr;
	}
	int segments()
	{
		int n = 0;
		for (struct tty_buffer *b = port.buf.head; b; b = b->next)
			n += b->size > 0;
		return n;
	}
};

TEST_F(TtyFlip, LargeInsertIsSplitIntoPageSizedSegments)
{
	std::string data(5000, 'x');
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (char)('a' + i % 26);

	EXPECT_EQ(tty_insert_flip_string(&port, (const u8 *)data.data(), data.size()), 5000u);
	for (struct tty_buffer *b = port.buf.head; b; b = b->next)
		EXPECT_LE(b->size, TTY_BUFFER_PAGE);
	EXPECT_GE(segments(), 2);

	tty_flip_buffer_push(&port);
	EXPECT_EQ(c.received, data);
}

TEST_F(TtyFlip, FlaggedCharacterStartsASegmentWithFlags)
{
	EXPECT_EQ(tty_insert_flip_string(&port, (const u8 *)"ab", 2), 2u);
	struct tty_buffer *plain = port.buf.tail;
	EXPECT_TRUE(plain->flags & FLIPBUF_NO_FLAGS);
	EXPECT_EQ(tty_insert_flip_char(&port, 'p', FLIP_PARITY), 1u);
	EXPECT_NE(port.buf.tail, plain);
	EXPECT_FALSE(port.buf.tail->flags & FLIPBUF_NO_FLAGS);
	EXPECT_EQ(tty_insert_flip_char(&port, 'c', FLIP_NORMAL), 1u);

	tty_flip_buffer_push(&port);
	EXPECT_EQ(c.received, "abpc");
	ASSERT_EQ(c.flags.size(), 4u);
	EXPECT_EQ(c.flags[2], FLIP_PARITY);
	EXPECT_EQ(c.flags[3], FLIP_NORMAL);
}

TEST_F(TtyFlip, FlaggedCharacterGetsNothingWhenNoSegmentCanBeMade)
{
	EXPECT_EQ(tty_insert_flip_string(&port, (const u8 *)"ab", 2), 2u);
	// The old segment has room, but not of the kind a flag needs.
	host::fail_allocs_after(0);
	EXPECT_EQ(tty_insert_flip_char(&port, 'p', FLIP_PARITY), 0u);
	EXPECT_EQ(tty_insert_flip_char(&port, 'n', FLIP_NORMAL), 1u);
	host::stop_failing_allocs();
}

TEST_F(TtyFlip, MemoryLimitLeavesOnlyRecycledSegments)
{
	EXPECT_EQ(tty_buffer_set_limit(&port, 255), -EINVAL);
	ASSERT_EQ(tty_buffer_set_limit(&port, 256), 0);

	std::string flags(1000, FLIP_NORMAL), data(1000, 'd');
	const u8 *d = (const u8 *)data.data(), *f = (const u8 *)flags.data();

	// A 256-character segment, then one of 512 as the tail.
	EXPECT_EQ(tty_insert_flip_string_flags(&port, d, f, 1), 1u);
	EXPECT_EQ(tty_insert_flip_string_flags(&port, d, f, 300), 300u);
	tty_flip_buffer_push(&port);
	// The consumed 256-character segment went to the free list; the tail
	// keeps the use above the limit.
	EXPECT_EQ(atomic_read(&port.buf.mem_used), 512);
	EXPECT_EQ(tty_buffer_space_avail(&port), 0u);

	// Only the room left in the tail can be had ...
	EXPECT_EQ(tty_insert_flip_string_flags(&port, d, f, 1000), 212u);
	// ... and then only the recycled segment, for a request that fits it.
	EXPECT_EQ(tty_insert_flip_string_flags(&port, d, f, 300), 0u);
	EXPECT_EQ(tty_insert_flip_string_flags(&port, d, f, 256), 256u);
	EXPECT_EQ(tty_insert_flip_string_flags(&port, d, f, 1), 0u);
}

TEST_F(TtyFlip, PartialTakeIsShownAheadOnce)
{
	c.take = 3;
	EXPECT_EQ(tty_insert_flip_string(&port, (const u8 *)"abcdef", 6), 6u);
	tty_flip_buffer_push(&port);
	// Three per call, until everything is taken; what the first call
	// left was shown ahead once.
	EXPECT_EQ(c.received, "abcdef");
	EXPECT_EQ(c.looked_ahead, "def");

	Client stingy;
	stingy.take = 0;
	client = &stingy;
	EXPECT_EQ(tty_insert_flip_string(&port, (const u8 *)"xyz", 3), 3u);
	tty_flip_buffer_push(&port);
	EXPECT_EQ(stingy.looked_ahead, "xyz");
	tty_buffer_restart_work(&port);
	EXPECT_EQ(stingy.looked_ahead, "xyz") << "bytes are shown ahead only once";

	stingy.take = ~(size_t)0;
	tty_buffer_restart_work(&port);
	EXPECT_EQ(stingy.received, "xyz");
}

TEST_F(TtyFlip, FlushDiscardsEverythingUnread)
{
	struct tty_struct tty;
	memset(&tty, 0, sizeof(tty));
	tty.port = &port;

	// A client with no room leaves everything queued.
	c.take = 0;
	EXPECT_EQ(tty_insert_flip_string(&port, (const u8 *)"gone", 4), 4u);
	EXPECT_EQ(tty_insert_flip_char(&port, 'p', FLIP_PARITY), 1u);
	tty_flip_buffer_push(&port);
	EXPECT_EQ(segments(), 2);

	tty_buffer_flush(&tty, nullptr);
	EXPECT_EQ(segments(), 1) << "only the last segment stays";
	c.take = ~(size_t)0;
	tty_buffer_restart_work(&port);
	EXPECT_EQ(c.received, "");

	EXPECT_EQ(tty_insert_flip_string(&port, (const u8 *)"new", 3), 3u);
	tty_flip_buffer_push(&port);
	EXPECT_EQ(c.received, "new");
}

TEST_F(TtyFlip, BytesAfterAPushWaitForTheNextPush)
{
	EXPECT_EQ(tty_insert_flip_string(&port, (const u8 *)"one", 3), 3u);
	tty_flip_buffer_push(&port);
	EXPECT_EQ(tty_insert_flip_string(&port, (const u8 *)"two", 3), 3u);
	tty_buffer_restart_work(&port);
	EXPECT_EQ(c.received, "one");
	tty_flip_buffer_push(&port);
	EXPECT_EQ(c.received, "onetwo");
}

} // namespace
