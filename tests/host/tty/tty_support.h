// What the doubles of tty_support.cpp record.
#pragma once

// uart_set_options: calls so far and the last rate asked for.
extern int set_options_calls;
extern int set_options_baud;
