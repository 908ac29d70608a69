// Terminal settings inside the kernel: the kernel form of termios, the
// rate table and the conversions between the kernel form and the three
// user forms.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>
#include <uapi/orvek/termbits.h>

#ifndef __user
#define __user
#endif

// The settings of one line. Same layout as the 44-byte user form.
struct ktermios {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
	speed_t c_ispeed;
	speed_t c_ospeed;
};
static_assert(sizeof(struct ktermios) == 44, "ktermios mirrors termios2");

// Options of a settings change request.
#define TERMIOS_FLUSH 1
#define TERMIOS_WAIT 2
#define TERMIOS_TERMIO 4
#define TERMIOS_OLD 8

// The settings every new line starts with unless its driver says otherwise:
// canonical input with echo, CR to NL on input, NL to CR-NL on output.
#define INIT_C_CC {3, 28, 127, 21, 4, 0, 1, 0, 17, 19, 26, 0, 18, 15, 23, 22, 0, 0, 0}

__BEGIN_DECLS
extern const struct ktermios tty_std_termios;

speed_t tty_termios_baud_rate(const struct ktermios *termios);
speed_t tty_termios_input_baud_rate(const struct ktermios *termios);
void tty_termios_encode_baud_rate(struct ktermios *termios, speed_t ibaud, speed_t obaud);
unsigned char tty_get_char_size(unsigned int cflag);
unsigned char tty_get_frame_size(unsigned int cflag);
void tty_termios_copy_hw(struct ktermios *new_termios, const struct ktermios *old);
bool tty_termios_hw_change(const struct ktermios *a, const struct ktermios *b);

// User forms: -EFAULT on a bad pointer. Reading a termio keeps the high
// halves of the mode words.
int user_termio_to_kernel_termios(struct ktermios *k, const struct termio __user *u);
int kernel_termios_to_user_termio(struct termio __user *u, const struct ktermios *k);
int user_termios_to_kernel_termios(struct ktermios *k, const struct termios2 __user *u);
int kernel_termios_to_user_termios(struct termios2 __user *u, const struct ktermios *k);
int user_termios_to_kernel_termios_1(struct ktermios *k, const struct termios __user *u);
int kernel_termios_to_user_termios_1(struct termios __user *u, const struct ktermios *k);
__END_DECLS
