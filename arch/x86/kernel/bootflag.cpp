// The Simple Boot Flag: a CMOS byte through which the operating system
// tells the firmware that the last boot succeeded.
#include <orvek/init.h>
#include <orvek/mc146818rtc.h>
#include <orvek/printk.h>

#include "bootflag.h"

#define SBF_RESERVED (0x78)
#define SBF_PNPOS (1 << 0)
#define SBF_BOOTING (1 << 1)
#define SBF_DIAG (1 << 2)
#define SBF_PARITY (1 << 7)

// Odd parity: the byte as a whole must have an odd number of set bits.
static bool parity_odd(u8 v)
{
	return __builtin_popcount(v) & 1;
}

u8 sbf_repair(u8 v)
{
	if ((v & SBF_RESERVED) || !parity_odd(v))
		printk(KERN_WARNING "Simple Boot Flag value 0x%x read from CMOS RAM was invalid\n", v);
	// The firmware's booting and diagnostics requests are answered; PNPOS
	// stays as it was.
	v &= ~(SBF_RESERVED | SBF_BOOTING | SBF_DIAG);
	v &= ~SBF_PARITY;
	if (!parity_odd(v))
		v |= SBF_PARITY;
	return v;
}

static int __init sbf_init(void)
{
	if (sbf_port == -1)
		return 0;
	spin_lock(&rtc_lock);
	u8 v = CMOS_READ(sbf_port);
	spin_unlock(&rtc_lock);
	v = sbf_repair(v);
	printk(KERN_INFO "Simple Boot Flag at 0x%x set to 0x%x\n", sbf_port, v);
	spin_lock(&rtc_lock);
	CMOS_WRITE(v, sbf_port);
	spin_unlock(&rtc_lock);
	return 0;
}
arch_initcall(sbf_init);
