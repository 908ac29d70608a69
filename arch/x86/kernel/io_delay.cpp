// The pause after slow port accesses: a write to an unused port (0x80 or
// 0xED), a 2 us wait, or nothing.
//
// io_delay_type is written only during boot (option and DMI quirk).

#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/string.h>

#include <arch/io.h>

#define IO_DELAY_TYPE_0X80 0
#define IO_DELAY_TYPE_0XED 1
#define IO_DELAY_TYPE_UDELAY 2
#define IO_DELAY_TYPE_NONE 3

static int io_delay_type = IO_DELAY_TYPE_0XED;
static int io_delay_override;	// boot only: the DMI quirk leaves an explicit choice alone

extern "C" void native_io_delay(void)
{
	switch (io_delay_type) {
	default:
	case IO_DELAY_TYPE_0X80:
		asm volatile("outb %al, $0x80");
		break;
	case IO_DELAY_TYPE_0XED:
		asm volatile("outb %al, $0xed");
		break;
	case IO_DELAY_TYPE_UDELAY:
		// 2 us is about the time of a port-0x80 write on old hardware.
		udelay(2);
		break;
	case IO_DELAY_TYPE_NONE:
		break;
	}
}

// The Quanta boards that hang on port 0x80 are matched here once the DMI
// table scan exists (dmi_io_delay_0xed_port); the default type is already
// port 0xED.
extern "C" void __init io_delay_init(void)
{
}

static int __init io_delay_param(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "0x80"))
		io_delay_type = IO_DELAY_TYPE_0X80;
	else if (!strcmp(s, "0xed"))
		io_delay_type = IO_DELAY_TYPE_0XED;
	else if (!strcmp(s, "udelay"))
		io_delay_type = IO_DELAY_TYPE_UDELAY;
	else if (!strcmp(s, "none"))
		io_delay_type = IO_DELAY_TYPE_NONE;
	else
		return -EINVAL;
	io_delay_override = 1;
	return 0;
}
early_param("io_delay", io_delay_param);
