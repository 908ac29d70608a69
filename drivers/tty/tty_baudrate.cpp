// Rate codes of the c_cflag word and the user forms of the settings.
// Pure functions: no locks; callers hold termios_rwsem where the settings
// belong to a live tty.
#include <orvek/errno.h>
#include <orvek/string.h>
#include <orvek/termios.h>
#include <orvek/uaccess.h>

static const speed_t baud_table[] = {
	0,	 50,	  75,	   110,	    134,     150,     200,     300,	600,	 1200,	  1800,
	2400,	 4800,	  9600,	   19200,   38400,   57600,   115200,  230400,	460800,	 500000,  576000,
	921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
};

static const tcflag_t baud_bits[] = {
	B0,	   B50,	     B75,      B110,	 B134,	   B150,     B200,     B300,	 B600,	   B1200,    B1800,
	B2400,	   B4800,    B9600,    B19200,	 B38400,   B57600,   B115200,  B230400,	 B460800,  B500000,  B576000,
	B921600,   B1000000, B1152000, B1500000, B2000000, B2500000, B3000000, B3500000, B4000000,
};

static constexpr unsigned int n_baud_table = sizeof(baud_table) / sizeof(baud_table[0]);
static_assert(sizeof(baud_bits) / sizeof(baud_bits[0]) == n_baud_table);

// Table index of a rate code: codes 0..15 are entries 0..15, codes
// 0x1001..0x100f entries 16..30; anything else has none.
static int baud_code_index(tcflag_t code)
{
	if (code & CFLAG_BAUD_OTHER) {
		code &= ~CFLAG_BAUD_OTHER;
		if (code < 1 || code > 15)
			return -1;
		return (int)code + 15;
	}
	return (int)code;
}

extern "C" speed_t tty_termios_baud_rate(const struct ktermios *termios)
{
	tcflag_t cbaud = termios->c_cflag & CFLAG_BAUD_MASK;

	if (cbaud == CFLAG_BAUD_OTHER)
		return termios->c_ospeed;
	int i = baud_code_index(cbaud);
	return i < 0 ? 0 : baud_table[i];
}

extern "C" speed_t tty_termios_input_baud_rate(const struct ktermios *termios)
{
	tcflag_t cbaud = (termios->c_cflag >> CFLAG_INPUT_SHIFT) & CFLAG_BAUD_MASK;

	if (cbaud == B0)
		return tty_termios_baud_rate(termios);
	if (cbaud == CFLAG_BAUD_OTHER)
		return termios->c_ispeed;
	int i = baud_code_index(cbaud);
	return i < 0 ? 0 : baud_table[i];
}

extern "C" void tty_termios_encode_baud_rate(struct ktermios *termios, speed_t ibaud, speed_t obaud)
{
	int ibinput = (termios->c_cflag >> CFLAG_INPUT_SHIFT) & CFLAG_BAUD_MASK;
	int ifound = -1, ofound = -1;

	// With the carrier dropped the input rate is 0 too, and so is its
	// tolerance: a tolerance left from the old rate would match the low
	// table entries and OR their codes together.
	if (obaud == 0)
		ibaud = 0;
	int iclose = (int)(ibaud / 50), oclose = (int)(obaud / 50);
	termios->c_ispeed = ibaud;
	termios->c_ospeed = obaud;

	// A rate field already holding "other" asks for this exact rate.
	if ((termios->c_cflag & CFLAG_BAUD_MASK) == CFLAG_BAUD_OTHER) {
		oclose = 0;
		if (!ibinput)
			iclose = 0;
	}
	if (((termios->c_cflag >> CFLAG_INPUT_SHIFT) & CFLAG_BAUD_MASK) == CFLAG_BAUD_OTHER)
		iclose = 0;

	termios->c_cflag &= ~CFLAG_BAUD_MASK;
	termios->c_cflag &= ~CFLAG_INPUT_BAUD_MASK;

	for (unsigned int i = 0; i < n_baud_table; i++) {
		long rate = (long)baud_table[i];
		if (obaud - oclose <= rate && obaud + oclose >= rate) {
			termios->c_cflag |= baud_bits[i];
			ofound = (int)i;
		}
		if ((long)ibaud - iclose <= rate && (long)ibaud + iclose >= rate) {
			// The output match alone stands for the input rate when
			// none was asked for separately.
			if (ofound == (int)i && !ibinput) {
				ifound = (int)i;
			} else {
				ifound = (int)i;
				termios->c_cflag |= baud_bits[i] << CFLAG_INPUT_SHIFT;
			}
		}
	}
	if (ofound == -1)
		termios->c_cflag |= CFLAG_BAUD_OTHER;
	if (ifound == -1 && (ibaud != obaud || ibinput))
		termios->c_cflag |= CFLAG_BAUD_OTHER << CFLAG_INPUT_SHIFT;
}

extern "C" unsigned char tty_get_char_size(unsigned int cflag)
{
	switch (cflag & CSIZE) {
	case CS5:
		return 5;
	case CS6:
		return 6;
	case CS7:
		return 7;
	default:
		return 8;
	}
}

extern "C" unsigned char tty_get_frame_size(unsigned int cflag)
{
	unsigned char bits = 2 + tty_get_char_size(cflag);

	if (cflag & CSTOPB)
		bits++;
	if (cflag & PARENB)
		bits++;
	if (cflag & CFLAG_ADDRESS_BIT)
		bits++;
	return bits;
}

// The hardware part of c_cflag: everything but HUPCL, CREAD and CLOCAL.
static constexpr tcflag_t CFLAG_SOFT_BITS = HUPCL | CREAD | CLOCAL;

extern "C" void tty_termios_copy_hw(struct ktermios *new_termios, const struct ktermios *old)
{
	new_termios->c_cflag &= CFLAG_SOFT_BITS;
	new_termios->c_cflag |= old->c_cflag & ~CFLAG_SOFT_BITS;
	new_termios->c_ispeed = old->c_ispeed;
	new_termios->c_ospeed = old->c_ospeed;
}

extern "C" bool tty_termios_hw_change(const struct ktermios *a, const struct ktermios *b)
{
	if (a->c_ispeed != b->c_ispeed || a->c_ospeed != b->c_ospeed)
		return true;
	return ((a->c_cflag ^ b->c_cflag) & ~CFLAG_SOFT_BITS) != 0;
}

// ---- User forms ----

extern "C" int user_termio_to_kernel_termios(struct ktermios *k, const struct termio __user *u)
{
	struct termio v;

	if (copy_from_user(&v, u, sizeof(v)))
		return -EFAULT;
	k->c_iflag = (0xffff0000U & k->c_iflag) | v.c_iflag;
	k->c_oflag = (0xffff0000U & k->c_oflag) | v.c_oflag;
	k->c_cflag = (0xffff0000U & k->c_cflag) | v.c_cflag;
	k->c_lflag = (0xffff0000U & k->c_lflag) | v.c_lflag;
	k->c_line = v.c_line;
	memcpy(k->c_cc, v.c_cc, NCC);
	return 0;
}

extern "C" int kernel_termios_to_user_termio(struct termio __user *u, const struct ktermios *k)
{
	struct termio v;

	memset(&v, 0, sizeof(v));
	v.c_iflag = (unsigned short)k->c_iflag;
	v.c_oflag = (unsigned short)k->c_oflag;
	v.c_cflag = (unsigned short)k->c_cflag;
	v.c_lflag = (unsigned short)k->c_lflag;
	v.c_line = k->c_line;
	memcpy(v.c_cc, k->c_cc, NCC);
	return copy_to_user(u, &v, sizeof(v)) ? -EFAULT : 0;
}

extern "C" int user_termios_to_kernel_termios(struct ktermios *k, const struct termios2 __user *u)
{
	return copy_from_user(k, u, sizeof(struct termios2)) ? -EFAULT : 0;
}

extern "C" int kernel_termios_to_user_termios(struct termios2 __user *u, const struct ktermios *k)
{
	return copy_to_user(u, k, sizeof(struct termios2)) ? -EFAULT : 0;
}

extern "C" int user_termios_to_kernel_termios_1(struct ktermios *k, const struct termios __user *u)
{
	return copy_from_user(k, u, sizeof(struct termios)) ? -EFAULT : 0;
}

extern "C" int kernel_termios_to_user_termios_1(struct termios __user *u, const struct ktermios *k)
{
	return copy_to_user(u, k, sizeof(struct termios)) ? -EFAULT : 0;
}

extern "C" const struct ktermios tty_std_termios = {
	.c_iflag = ICRNL | IXON,
	.c_oflag = OPOST | ONLCR,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | LFLAG_ECHO_CTL | LFLAG_ECHO_KILL_ERASE | IEXTEN,
	.c_line = 0,
	.c_cc = INIT_C_CC,
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};
