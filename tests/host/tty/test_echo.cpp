// The n_tty echo buffer and its interpreter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "n_tty_echo.h"

namespace {

// A device with a given write room that records its output; output
// processing is the plain one (a character costs one column).
struct Device {
	int room = 1000;
	std::string out;
};

int dev_room(void *ctx)
{
	return ((Device *)ctx)->room;
}

void dev_put(void *ctx, u8 c)
{
	((Device *)ctx)->out.push_back((char)c);
}

int dev_output(void *ctx, u8 c, int space)
{
	if (!space)
		return -1;
	dev_put(ctx, c);
	return 1;
}

class TtyEcho : public ::testing::Test {
protected:
	struct n_tty_echo *e;
	Device dev;
	struct n_tty_echo_io io;

	void SetUp() override
	{
		e = new n_tty_echo;
		memset(e, 0, sizeof(*e));
		io = {&dev, dev_room, nullptr, dev_put, false};
		io.output_char = dev_output;
	}
	void TearDown() override { delete e; }

	size_t run()
	{
		e->echo_commit = e->echo_head;
		return n_tty_echo_process(e, &io);
	}
};

TEST_F(TtyEcho, ControlCharactersAsCaretAndLetter)
{
	n_tty_echo_char(e, 0x03, true);
	n_tty_echo_char(e, 0x7f, true);
	n_tty_echo_char(e, '\t', true);
	n_tty_echo_char(e, 'a', true);
	n_tty_echo_char(e, 0x03, false);
	EXPECT_EQ(run(), 7u);
	EXPECT_EQ(dev.out, std::string("^C^?\ta\x03"));
	EXPECT_EQ(e->column, 4u) << "the plain characters go through output processing, not counted here";
}

TEST_F(TtyEcho, LiteralFFIsDoubledAndPrintedOnce)
{
	n_tty_echo_char_raw(e, 0xff);
	EXPECT_EQ(e->echo_head, 2u);
	run();
	EXPECT_EQ(dev.out, std::string("\xff"));
	EXPECT_EQ(e->column, 1u);
}

TEST_F(TtyEcho, TabEraseMovesBackToTheTabStop)
{
	// A tab typed after two letters at the start of the line (canonical
	// column 0) took the cursor to column 8; erasing it moves back 6.
	e->column = 8;
	n_tty_echo_erase_tab(e, 2, 0);
	run();
	EXPECT_EQ(dev.out, std::string(6, '\b'));
	EXPECT_EQ(e->column, 2u);

	// After a previous tab the count starts there, not at the line start.
	dev.out.clear();
	e->canon_column = 5;
	e->column = 16;
	n_tty_echo_erase_tab(e, 3, 1);
	run();
	EXPECT_EQ(dev.out, std::string(5, '\b'));
}

TEST_F(TtyEcho, ColumnMarksAndMoves)
{
	e->column = 7;
	n_tty_echo_set_canon_col(e);
	n_tty_echo_move_back_col(e);
	run();
	EXPECT_EQ(e->canon_column, 7u);
	EXPECT_EQ(e->column, 6u);
	EXPECT_EQ(dev.out, "");
}

TEST_F(TtyEcho, HalfStoredOperationWaitsForTheRest)
{
	n_tty_echo_char(e, 'x', true);
	n_tty_echo_erase_tab(e, 1, 0);
	// The commit point falls inside the tab-erase operation.
	e->echo_commit = e->echo_head - 1;
	n_tty_echo_process(e, &io);
	EXPECT_EQ(dev.out, "x");
	EXPECT_EQ(e->echo_tail, 1u) << "the interpreter stops before the operation";
	run();
	EXPECT_EQ(dev.out.size(), 1u + 7u);
}

TEST_F(TtyEcho, NoRoomKeepsOperationsWhole)
{
	dev.room = 1;
	n_tty_echo_char(e, 0x01, true);
	run();
	EXPECT_EQ(dev.out, "") << "a caret pair needs two bytes of room";
	EXPECT_EQ(e->echo_tail, 0u);
}

TEST_F(TtyEcho, StalledDeviceDiscardsWholeItemsOnly)
{
	dev.room = 0;
	// Items of one, two and three bytes, repeated well past the discard
	// mark.
	while (e->echo_head < ECHO_BUF_SIZE - 8) {
		n_tty_echo_char(e, 'a', false);
		n_tty_echo_char(e, 0x02, true);
		n_tty_echo_erase_tab(e, 3, 0);
	}
	run();
	size_t left = e->echo_commit - e->echo_tail;
	EXPECT_LT(left, (size_t)ECHO_DISCARD_WATERMARK);
	EXPECT_GE(left, (size_t)ECHO_DISCARD_WATERMARK - 3);
	// The tail is at an item boundary: every item here starts with 'a'.
	EXPECT_EQ(e->echo_buf[e->echo_tail % ECHO_BUF_SIZE] == 'a' ||
			  e->echo_buf[e->echo_tail % ECHO_BUF_SIZE] == ECHO_OP_START,
		  true);

	// What is left still decodes into the same pattern.
	dev.room = 100000;
	e->column = 64;
	run();
	ASSERT_FALSE(dev.out.empty());
	for (char ch : dev.out)
		EXPECT_TRUE(ch == 'a' || ch == '^' || ch == 'B' || ch == '\b') << "no operation was split: " << (int)ch;
}

} // namespace
