// The 8250 family of UARTs: the port record that extends uart_port, the
// 16550 registers and their bits, and the registration entry of the
// bus front ends.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/serial_core.h>
#include <orvek/timer.h>
#include <orvek/types.h>
#include <orvek/workqueue.h>

// Registers (offsets in units of 1 << regshift bytes).
#define UART_RX 0	// RBR, read
#define UART_TX 0	// THR, write
#define UART_DLL 0	// with DLAB
#define UART_DLM 1	// with DLAB
#define UART_IER 1
#define UART_IIR 2	// read
#define UART_FCR 2	// write
#define UART_EFR 2	// with LCR = 0xBF
#define UART_LCR 3
#define UART_MCR 4
#define UART_LSR 5
#define UART_ICR 5	// 16C950 indexed-register data, write
#define UART_MSR 6
#define UART_SCR 7
#define UART_EXAR_EFR 9
#define UART_EXCR1 2	// National Semiconductor bank 2
#define UART_EXCR2 4
#define UART_FCTR 1	// XR16850 feature control, with LCR = 0xBF
#define UART_TRG 0	// XR16850 trigger level, with LCR = 0xBF
#define UART_DA830_PWREMU_MGMT 12
#define UART_ALTR_AFR 0x40	// Altera FIFO control
#define UART_ALTR_TX_LOW 0x41	// Altera transmit low-water mark

#define UART_IER_RDI 0x01
#define UART_IER_THRI 0x02
#define UART_IER_RLSI 0x04
#define UART_IER_MSI 0x08
#define UART_IER_SLEEP 0x10
#define UART_IER_RTOIE 0x10
#define UART_IER_UUE 0x40
#define UART_IER_ALL_INTR 0x0F

#define UART_IIR_NO_INT 0x01
#define UART_IIR_ID 0x3F
#define UART_IIR_THRI 0x02
#define UART_IIR_RDI 0x04
#define UART_IIR_RLSI 0x06
#define UART_IIR_RX_TIMEOUT 0x0C
#define UART_IIR_FIFO_MASK 0xC0
#define UART_IIR_FIFO_ENABLED_16550 0x80
#define UART_IIR_FIFO_ENABLED_16550A 0xC0
#define UART_IIR_64BYTE_FIFO 0x20

#define UART_FCR_ENABLE_FIFO 0x01
#define UART_FCR_CLEAR_RCVR 0x02
#define UART_FCR_CLEAR_XMIT 0x04
#define UART_FCR_DMA_SELECT 0x08
#define UART_FCR7_64BYTE 0x20
#define UART_FCR_R_TRIG_MASK 0xC0
#define UART_FCR_R_TRIG_SHIFT 6

#define UART_LCR_WLEN5 0x00
#define UART_LCR_WLEN6 0x01
#define UART_LCR_WLEN7 0x02
#define UART_LCR_WLEN8 0x03
#define UART_LCR_STOP 0x04
#define UART_LCR_PARITY 0x08
#define UART_LCR_EPAR 0x10
#define UART_LCR_SPAR 0x20
#define UART_LCR_SBC 0x40
#define UART_LCR_DLAB 0x80
#define UART_LCR_CONF_MODE_A UART_LCR_DLAB
#define UART_LCR_CONF_MODE_B 0xBF

#define UART_MCR_DTR 0x01
#define UART_MCR_RTS 0x02
#define UART_MCR_OUT1 0x04
#define UART_MCR_OUT2 0x08
#define UART_MCR_LOOP 0x10
#define UART_MCR_AFE 0x20

#define UART_LSR_DR 0x01
#define UART_LSR_OE 0x02
#define UART_LSR_PE 0x04
#define UART_LSR_FE 0x08
#define UART_LSR_BI 0x10
#define UART_LSR_THRE 0x20
#define UART_LSR_TEMT 0x40
#define UART_LSR_FIFOE 0x80
#define UART_LSR_BRK_ERROR_BITS 0x1E
#define UART_LSR_BOTH_EMPTY 0x60

#define UART_MSR_DCTS 0x01
#define UART_MSR_DDSR 0x02
#define UART_MSR_TERI 0x04
#define UART_MSR_DDCD 0x08
#define UART_MSR_CTS 0x10
#define UART_MSR_DSR 0x20
#define UART_MSR_RI 0x40
#define UART_MSR_DCD 0x80
#define UART_MSR_ANY_DELTA 0x0F

#define UART_EFR_ECB 0x10
#define UART_EFR_CTS 0x80

// 16C950 indexed registers.
#define UART_ACR 0x00
#define UART_ACR_ICRRD 0x40
#define UART_ACR_TXDIS 0x02
#define UART_ID1 0x08
#define UART_ID2 0x09
#define UART_ID3 0x0A
#define UART_REV 0x0B
#define UART_CSR 0x0C

// RSA boards: registers 8 units below the UART.
#define UART_RSA_BASE (-8)
#define UART_RSA_MSR (-8 + 0)
#define UART_RSA_MSR_FIFO 0x04
#define UART_RSA_FRR (-8 + 2)
// The RSA register block: 8 units at UART_RSA_BASE.
#define UART_RSA_SIZE 8
// The clocks of an RSA board with its FIFO on and off.
#define SERIAL_RSA_BAUD_BASE 921600
#define SERIAL_RSA_BAUD_BASE_LO (SERIAL_RSA_BAUD_BASE / 8)

// Port types.
#define PORT_UNKNOWN 0
#define PORT_8250 1
#define PORT_16450 2
#define PORT_16550 3
#define PORT_16550A 4
#define PORT_CIRRUS 5
#define PORT_16650 6
#define PORT_16650V2 7
#define PORT_16750 8
#define PORT_STARTECH 9
#define PORT_16C950 10
#define PORT_16654 11
#define PORT_16850 12
#define PORT_RSA 13
#define PORT_NS16550A 14
#define PORT_XSCALE 15
#define PORT_OCTEON 17
#define PORT_AR7 18
#define PORT_U6_16550A 19
#define PORT_TEGRA 20
#define PORT_XR17D15X 21
#define PORT_LPC3220 22
#define PORT_8250_CIR 23
#define PORT_XR17V35X 24
#define PORT_BRCM_TRUMANAGE 25
#define PORT_ALTR_16550_F32 26
#define PORT_ALTR_16550_F64 27
#define PORT_ALTR_16550_F128 28
#define PORT_RT2880 29
#define PORT_16550A_FSL64 30
#define PORT_NPCM 40
#define PORT_ASPEED_VUART 42
#define PORT_DA830 95
#define PORT_MTK_BTIF 117
#define PORT_SUNIX 121
#define PORT_MAX_8250 121

// Capability bits.
#define UCAP_NATSEMI 0x00000008U
#define UCAP_FIFO 0x00000100U
#define UCAP_EFR 0x00000200U
#define UCAP_SLEEP 0x00000400U
#define UCAP_AFE 0x00000800U
#define UCAP_UUE 0x00001000U
#define UCAP_RTOIE 0x00002000U
#define UCAP_HFIFO 0x00004000U
#define UCAP_RPM 0x00008000U
#define UCAP_MINI 0x00020000U
#define UCAP_NOTEMT 0x00040000U

// Bug bits.
#define UBUG_QUOT 0x01
#define UBUG_TXEN 0x02
#define UBUG_NOMSR 0x04
#define UBUG_THRE 0x08
#define UBUG_TXRACE 0x20

// Quirk: skip the transmit-interrupt test at start-up.
#define UPQ_NO_TXEN_TEST 0x01

// probe bits.
#define UART_PROBE_RSA 0x01

struct uart_8250_port;

struct uart_8250_ops {
	int (*setup_irq)(struct uart_8250_port *);
	void (*release_irq)(struct uart_8250_port *);
	void (*setup_timer)(struct uart_8250_port *);
};

struct uart_8250_port {
	struct uart_port port;
	struct timer_list timer;
	struct list_head list;		// the interrupt chain; under its lock
	u32 capabilities;
	u16 bugs;
	unsigned int tx_loadsz;
	unsigned char acr;
	unsigned char fcr;
	unsigned char ier;
	unsigned char lcr;
	unsigned char mcr;
	unsigned char cur_iotype;
	unsigned int rpm_tx_active;
	unsigned char canary;
	unsigned char probe;
	void *gpios;
	u16 lsr_saved_flags;
	u16 lsr_save_mask;
	unsigned char msr_saved_flags;
	void *dma;
	const struct uart_8250_ops *ops;
	u32 (*dl_read)(struct uart_8250_port *up);
	void (*dl_write)(struct uart_8250_port *up, u32 value);
	void *em485;
	void (*rs485_start_tx)(struct uart_8250_port *);
	void (*rs485_stop_tx)(struct uart_8250_port *);
	struct delayed_work overrun_backoff;
	u32 overrun_backoff_time_ms;
};

static inline struct uart_8250_port *up_to_u8250p(struct uart_port *up)
{
	return container_of(up, struct uart_8250_port, port);
}

// One row of the port-type table.
struct serial8250_config {
	const char *name;
	unsigned short fifo_size;
	unsigned short tx_loadsz;
	unsigned char fcr;
	unsigned char rxtrig_bytes[4];
	unsigned int flags;
};

// A port described by board code (the legacy platform device's data).
struct plat_serial8250_port {
	unsigned long iobase;
	void *membase;
	u64 mapbase;
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;
	void *private_data;
	unsigned char regshift;
	unsigned char iotype;
	unsigned char hub6;
	unsigned char has_sysrq;
	unsigned long flags;
	unsigned int type;
	unsigned int (*serial_in)(struct uart_port *, int);
	void (*serial_out)(struct uart_port *, int, int);
};

__BEGIN_DECLS
extern const struct serial8250_config *const uart_config;

static inline int serial_in(struct uart_8250_port *up, int offset)
{
	return (int)up->port.serial_in(&up->port, offset);
}

static inline void serial_out(struct uart_8250_port *up, int offset, int value)
{
	up->port.serial_out(&up->port, offset, value);
}

void serial8250_init_port(struct uart_8250_port *up);
void serial8250_set_defaults(struct uart_8250_port *up);
void serial8250_set_isa_configurator(void (*v)(int port, struct uart_port *up, u32 *capabilities));
int serial8250_register_8250_port(const struct uart_8250_port *);
void serial8250_unregister_port(int line);
struct uart_8250_port *serial8250_get_port(int line);
int serial8250_handle_irq(struct uart_port *port, unsigned int iir);
u16 serial8250_rx_chars(struct uart_8250_port *up, u16 lsr);
void serial8250_read_char(struct uart_8250_port *up, u16 lsr);
unsigned int serial8250_modem_status(struct uart_8250_port *up);
void serial8250_tx_chars(struct uart_8250_port *up);
void serial8250_do_set_termios(struct uart_port *port, struct ktermios *termios, const struct ktermios *old);
int serial8250_do_startup(struct uart_port *port);
void serial8250_do_shutdown(struct uart_port *port);
void serial8250_do_set_mctrl(struct uart_port *port, unsigned int mctrl);
unsigned int serial8250_do_get_mctrl(struct uart_port *port);
void serial8250_clear_and_reinit_fifos(struct uart_8250_port *p);
void serial8250_console_write(struct uart_8250_port *up, const char *s, unsigned int count);
int serial8250_console_setup(struct uart_port *port, char *options, bool probe);
int serial8250_console_exit(struct uart_port *port);
unsigned int serial8250_get_baud_rate(struct uart_port *port, struct ktermios *termios, const struct ktermios *old);
unsigned int serial8250_get_divisor(struct uart_port *port, unsigned int baud, unsigned int *frac);
int early_serial_setup(struct uart_port *port);
int univ8250_console_init(void);

// Type probing (8250_probe.cpp).
void serial8250_autoconfig(struct uart_8250_port *up);
void serial8250_autoconfig_irq(struct uart_8250_port *up);
int serial8250_size_fifo(struct uart_8250_port *up);
bool __enable_rsa(struct uart_8250_port *up);
bool __disable_rsa(struct uart_8250_port *up);
u16 serial8250_read_divisor_id(struct uart_8250_port *up);
void serial8250_clear_fifos(struct uart_8250_port *p);
void serial8250_out_MCR(struct uart_8250_port *up, int value);
int serial8250_in_MCR(struct uart_8250_port *up);
__END_DECLS

// LSR read that keeps the error bits it saw for the receive path.
static inline u16 serial_lsr_in(struct uart_8250_port *up)
{
	u16 lsr = up->lsr_saved_flags;

	lsr |= (u16)serial_in(up, UART_LSR);
	up->lsr_saved_flags = lsr & up->lsr_save_mask;
	return lsr;
}

static inline int serial_dl_read(struct uart_8250_port *up)
{
	return (int)up->dl_read(up);
}

static inline void serial_dl_write(struct uart_8250_port *up, u32 value)
{
	up->dl_write(up, value);
}
