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

// RS-485 settings (TTYIO_GET_RS485, TTYIO_SET_RS485).
struct serial_rs485 {
	uint32_t flags;
	uint32_t delay_rts_before_send;
	uint32_t delay_rts_after_send;
	uint8_t addr_recv;
	uint8_t addr_dest;
	uint8_t padding0[2];
	uint32_t padding[4];
};
#define SER_RS485_ENABLED 0x01
#define SER_RS485_RTS_ON_SEND 0x02
#define SER_RS485_RTS_AFTER_SEND 0x04
#define SER_RS485_RX_DURING_TX 0x10
#define SER_RS485_TERMINATE_BUS 0x20
#define SER_RS485_ADDRESSING 0x40
#define SER_RS485_ADDR_RECV 0x80
#define SER_RS485_ADDR_DEST 0x100

// ISO 7816 settings (TTYIO_GET_ISO7816, TTYIO_SET_ISO7816).
struct serial_iso7816 {
	uint32_t flags;
	uint32_t tg;
	uint32_t sc_fi;
	uint32_t sc_di;
	uint32_t clk;
	uint32_t reserved[5];
};

// serial_struct.flags bits a user may see (the low word of the port flags).
#define ASYNCF_HUP_NOTIFY 0x0001
#define ASYNCF_CLOSING_WAIT_NONE 65535

static_assert(sizeof(struct serial_struct) == 72, "serial_struct is 72 bytes");
static_assert(sizeof(struct serial_icounter_struct) == 80, "serial_icounter_struct is 80 bytes");
static_assert(sizeof(struct serial_rs485) == 32, "serial_rs485 is 32 bytes");
static_assert(sizeof(struct serial_iso7816) == 40, "serial_iso7816 is 40 bytes");
