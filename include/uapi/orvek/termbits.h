// Terminal settings as user programs see them: the flag bits of the four
// mode words, the control-character slots and the rate codes.
#pragma once

#include <stdint.h>

typedef unsigned char cc_t;
typedef unsigned int speed_t;
typedef unsigned int tcflag_t;

#define NCCS 19

// c_cc slots.
#define VINTR 0
#define VQUIT 1
#define VERASE 2
#define VKILL 3
#define VEOF 4
#define VTIME 5
#define VMIN 6
#define CC_SWITCH 7
#define VSTART 8
#define VSTOP 9
#define VSUSP 10
#define VEOL 11
#define CC_REPRINT 12
#define CC_DISCARD 13
#define CC_WORD_ERASE 14
#define CC_LITERAL_NEXT 15
#define CC_EOL2 16

// c_iflag.
#define IGNBRK 0x0001
#define BRKINT 0x0002
#define IGNPAR 0x0004
#define PARMRK 0x0008
#define INPCK 0x0010
#define ISTRIP 0x0020
#define INLCR 0x0040
#define IGNCR 0x0080
#define ICRNL 0x0100
#define IFLAG_UPPER_TO_LOWER 0x0200
#define IXON 0x0400
#define IXANY 0x0800
#define IXOFF 0x1000
#define IFLAG_MAX_BELL 0x2000
#define IFLAG_UTF8 0x4000

// c_oflag.
#define OPOST 0x0001
#define OFLAG_LOWER_TO_UPPER 0x0002
#define ONLCR 0x0004
#define OCRNL 0x0008
#define ONOCR 0x0010
#define ONLRET 0x0020
#define OFILL 0x0040
#define OFDEL 0x0080
#define NLDLY 0x0100
#define NL0 0x0000
#define NL1 0x0100
#define CRDLY 0x0600
#define CR0 0x0000
#define CR1 0x0200
#define CR2 0x0400
#define CR3 0x0600
#define TABDLY 0x1800
#define TAB0 0x0000
#define TAB1 0x0800
#define TAB2 0x1000
#define TAB3 0x1800
#define BSDLY 0x2000
#define BS0 0x0000
#define BS1 0x2000
#define VTDLY 0x4000
#define VT0 0x0000
#define VT1 0x4000
#define FFDLY 0x8000
#define FF0 0x0000
#define FF1 0x8000

// c_cflag. The output rate code is in CFLAG_BAUD_MASK; the input rate code
// is the same field shifted left by CFLAG_INPUT_SHIFT (0: same as output).
#define CFLAG_BAUD_MASK 0x100f
#define B0 0x0000
#define B50 0x0001
#define B75 0x0002
#define B110 0x0003
#define B134 0x0004
#define B150 0x0005
#define B200 0x0006
#define B300 0x0007
#define B600 0x0008
#define B1200 0x0009
#define B1800 0x000a
#define B2400 0x000b
#define B4800 0x000c
#define B9600 0x000d
#define B19200 0x000e
#define B38400 0x000f
#define CSIZE 0x0030
#define CS5 0x0000
#define CS6 0x0010
#define CS7 0x0020
#define CS8 0x0030
#define CSTOPB 0x0040
#define CREAD 0x0080
#define PARENB 0x0100
#define PARODD 0x0200
#define HUPCL 0x0400
#define CLOCAL 0x0800
// An arbitrary rate kept in c_ospeed / c_ispeed.
#define CFLAG_BAUD_OTHER 0x1000
#define B57600 0x1001
#define B115200 0x1002
#define B230400 0x1003
#define B460800 0x1004
#define B500000 0x1005
#define B576000 0x1006
#define B921600 0x1007
#define B1000000 0x1008
#define B1152000 0x1009
#define B1500000 0x100a
#define B2000000 0x100b
#define B2500000 0x100c
#define B3000000 0x100d
#define B3500000 0x100e
#define B4000000 0x100f
#define CFLAG_INPUT_BAUD_MASK 0x100f0000
#define CFLAG_INPUT_SHIFT 16
#define CFLAG_ADDRESS_BIT 0x20000000
#define CFLAG_STICK_PARITY 0x40000000
#define CFLAG_HW_FLOW 0x80000000U

// c_lflag.
#define ISIG 0x0001
#define ICANON 0x0002
#define LFLAG_XCASE 0x0004
#define ECHO 0x0008
#define ECHOE 0x0010
#define ECHOK 0x0020
#define ECHONL 0x0040
#define NOFLSH 0x0080
#define TOSTOP 0x0100
#define LFLAG_ECHO_CTL 0x0200
#define LFLAG_ECHO_PRINT 0x0400
#define LFLAG_ECHO_KILL_ERASE 0x0800
#define LFLAG_FLUSHO 0x1000
#define LFLAG_PENDIN 0x4000
#define IEXTEN 0x8000
#define LFLAG_EXTPROC 0x10000

// tcflow, tcflush and tcsetattr arguments.
#define TCOOFF 0
#define TCOON 1
#define TCIOFF 2
#define TCION 3
#define TCIFLUSH 0
#define TCOFLUSH 1
#define TCIOFLUSH 2
#define TCSANOW 0
#define TCSADRAIN 1
#define TCSAFLUSH 2

// The 36-byte form of TTYIO_GET_TERMIOS and TTYIO_SET_TERMIOS.
struct termios {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
};

// The 44-byte form with explicit rates.
struct termios2 {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
	speed_t c_ispeed;
	speed_t c_ospeed;
};

// The old 18-byte form: 16-bit mode words and 8 control characters.
#define NCC 8
struct termio {
	unsigned short c_iflag;
	unsigned short c_oflag;
	unsigned short c_cflag;
	unsigned short c_lflag;
	unsigned char c_line;
	unsigned char c_cc[NCC];
};

struct winsize {
	unsigned short ws_row;
	unsigned short ws_col;
	unsigned short ws_xpixel;
	unsigned short ws_ypixel;
};

static_assert(sizeof(struct termios) == 36, "termios is 36 bytes");
static_assert(sizeof(struct termios2) == 44, "termios2 is 44 bytes");
static_assert(__builtin_offsetof(struct termios2, c_ispeed) == 36, "termios2 rates follow c_cc");
static_assert(sizeof(struct termio) == 18, "termio is 18 bytes");
static_assert(sizeof(struct winsize) == 8, "winsize is 8 bytes");
