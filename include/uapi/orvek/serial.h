// Serial-line records of TTYIO_GET_SERIAL, TTYIO_SET_SERIAL and
// TTYIO_GET_LINE_COUNTERS.
#pragma once

#include <stdint.h>

struct serial_struct {
	int type;
	int line;
	unsigned int port;
	int irq;
	int flags;
	int xmit_fifo_size;
	int custom_divisor;
	int baud_base;
	unsigned short close_delay;
	char io_type;
	char reserved_char[1];
	int hub6;
	unsigned short closing_wait;
	unsigned short closing_wait2;
	unsigned char *iomem_base;
	unsigned short iomem_reg_shift;
	unsigned int port_high;
	unsigned long iomap_base;
};

struct serial_icounter_struct {
	int cts, dsr, rng, dcd;
	int rx, tx;
	int frame, overrun, parity, brk;
	int buf_overrun;
	int reserved[9];
};

// serial_struct.flags bits a user may see (the low word of the port flags).
#define ASYNCF_HUP_NOTIFY 0x0001
#define ASYNCF_CLOSING_WAIT_NONE 65535

static_assert(sizeof(struct serial_struct) == 72, "serial_struct is 72 bytes");
static_assert(sizeof(struct serial_icounter_struct) == 80, "serial_icounter_struct is 80 bytes");
