// Rate codes of c_cflag, frame sizes and the user forms of the settings.
#include <gtest/gtest.h>

#include <orvek/termios.h>

namespace {

struct EncodeCase {
	const char *what;
	tcflag_t cflag_before;
	speed_t ibaud, obaud;
	tcflag_t out_code, in_code;
	speed_t ispeed, ospeed;
};

const EncodeCase encode_cases[] = {
	{"exact table rate, both ways", CS8, 9600, 9600, B9600, 0, 9600, 9600},
	{"within 2% of 9600", CS8, 9700, 9700, B9600, 0, 9700, 9700},
	{"no entry near 100000", CS8, 100000, 100000, CFLAG_BAUD_OTHER, 0, 100000, 100000},
	{"other in the field asks for an exact rate", CS8 | CFLAG_BAUD_OTHER, 9601, 9601, CFLAG_BAUD_OTHER, 0, 9601,
	 9601},
	{"other in the field: exact 9600 still matches", CS8 | CFLAG_BAUD_OTHER, 9600, 9600, B9600, 0, 9600, 9600},
	{"different input and output rates", CS8, 4800, 9600, B9600, B4800, 4800, 9600},
	{"output 0 drops input too", CS8, 9600, 0, B0, 0, 0, 0},
	{"extended table rate", CS8, 115200, 115200, B115200, 0, 115200, 115200},
};

TEST(TtyBaud, EncodeTable)
{
	for (const auto &c : encode_cases) {
		struct ktermios t = {};
		t.c_cflag = c.cflag_before;
		tty_termios_encode_baud_rate(&t, c.ibaud, c.obaud);
		EXPECT_EQ(t.c_cflag & CFLAG_BAUD_MASK, c.out_code) << c.what;
		EXPECT_EQ((t.c_cflag >> CFLAG_INPUT_SHIFT) & CFLAG_BAUD_MASK, c.in_code) << c.what;
		EXPECT_EQ(t.c_ispeed, c.ispeed) << c.what;
		EXPECT_EQ(t.c_ospeed, c.ospeed) << c.what;
		EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8) << c.what << ": other bits kept";
	}
}

TEST(TtyBaud, DecodeCodes)
{
	struct ktermios t = {};
	t.c_cflag = B115200;
	EXPECT_EQ(tty_termios_baud_rate(&t), 115200u);
	// A zero input code means the output rate.
	EXPECT_EQ(tty_termios_input_baud_rate(&t), 115200u);

	t.c_cflag = CFLAG_BAUD_OTHER | (CFLAG_BAUD_OTHER << CFLAG_INPUT_SHIFT);
	t.c_ospeed = 12345;
	t.c_ispeed = 54321;
	EXPECT_EQ(tty_termios_baud_rate(&t), 12345u);
	EXPECT_EQ(tty_termios_input_baud_rate(&t), 54321u);

	t.c_cflag = B9600 | (B4800 << CFLAG_INPUT_SHIFT);
	EXPECT_EQ(tty_termios_baud_rate(&t), 9600u);
	EXPECT_EQ(tty_termios_input_baud_rate(&t), 4800u);
}

TEST(TtyBaud, EncodeThenDecodeRoundTrips)
{
	static const speed_t rates[] = {50, 75, 110, 300, 1200, 9600, 38400, 57600, 230400, 921600, 4000000};
	for (speed_t r : rates) {
		struct ktermios t = {};
		tty_termios_encode_baud_rate(&t, r, r);
		EXPECT_EQ(tty_termios_baud_rate(&t), r);
		EXPECT_EQ(tty_termios_input_baud_rate(&t), r);
	}
}

TEST(TtyBaud, FrameSize)
{
	EXPECT_EQ(tty_get_frame_size(CS8 | PARENB | CSTOPB), 12);
	EXPECT_EQ(tty_get_frame_size(CS5), 7);
	EXPECT_EQ(tty_get_frame_size(CS8), 10);
	EXPECT_EQ(tty_get_frame_size(CS7 | CFLAG_ADDRESS_BIT), 10);
	EXPECT_EQ(tty_get_char_size(CS6), 6);
}

TEST(TtyBaud, HardwareChange)
{
	struct ktermios a = {}, b = {};
	a.c_cflag = b.c_cflag = CS8 | B9600;
	b.c_cflag |= CLOCAL | HUPCL | CREAD;
	EXPECT_FALSE(tty_termios_hw_change(&a, &b)) << "soft bits are not hardware";
	b.c_cflag |= PARENB;
	EXPECT_TRUE(tty_termios_hw_change(&a, &b));

	tty_termios_copy_hw(&b, &a);
	EXPECT_EQ(b.c_cflag, (tcflag_t)(CS8 | B9600 | CLOCAL | HUPCL | CREAD));
}

TEST(TtyTermio, ReadKeepsHighHalvesAndWritesLowHalves)
{
	struct ktermios k = {};
	k.c_iflag = 0xabcd0000;
	k.c_cflag = 0x12340000;
	struct termio u = {};
	u.c_iflag = ICRNL;
	u.c_cflag = CS8 | B9600;
	u.c_line = 3;
	for (int i = 0; i < NCC; i++)
		u.c_cc[i] = (unsigned char)(i + 1);
	k.c_cc[NCC] = 0x77;

	ASSERT_EQ(user_termio_to_kernel_termios(&k, &u), 0);
	EXPECT_EQ(k.c_iflag, 0xabcd0000u | ICRNL);
	EXPECT_EQ(k.c_cflag, 0x12340000u | CS8 | B9600);
	EXPECT_EQ(k.c_line, 3);
	EXPECT_EQ(k.c_cc[NCC - 1], NCC);
	EXPECT_EQ(k.c_cc[NCC], 0x77) << "only 8 control characters are read";

	struct termio back;
	memset(&back, 0xff, sizeof(back));
	ASSERT_EQ(kernel_termios_to_user_termio(&back, &k), 0);
	EXPECT_EQ(back.c_iflag, (unsigned short)ICRNL);
	EXPECT_EQ(back.c_cflag, (unsigned short)(CS8 | B9600));
	EXPECT_EQ(back.c_cc[NCC - 1], NCC);
	EXPECT_EQ(((unsigned char *)&back)[17], 0) << "the pad byte is cleared";

	EXPECT_EQ(user_termio_to_kernel_termios(&k, nullptr), -EFAULT);
}

TEST(TtyTermio, OldFormIs36Bytes)
{
	struct ktermios k = {};
	k.c_ispeed = 1;
	struct termios2 u = {};
	u.c_lflag = ICANON;
	u.c_ispeed = 9600;
	ASSERT_EQ(user_termios_to_kernel_termios_1(&k, (const struct termios *)&u), 0);
	EXPECT_EQ(k.c_lflag, (tcflag_t)ICANON);
	EXPECT_EQ(k.c_ispeed, 1u) << "the 36-byte form carries no rates";
	ASSERT_EQ(user_termios_to_kernel_termios(&k, &u), 0);
	EXPECT_EQ(k.c_ispeed, 9600u);
}

} // namespace
