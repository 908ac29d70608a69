// Entry points of the CMOS clock access, empty until the time
// initialisation service builds them.
#include <orvek/mc146818rtc.h>

DEFINE_SPINLOCK(rtc_lock);

// Empty until the CMOS clock service is built: no CMOS byte is read yet.
extern "C" unsigned char CMOS_READ(unsigned char addr)
{
	(void)addr;
	return 0;
}

// Empty until the CMOS clock service is built.
extern "C" void CMOS_WRITE(unsigned char val, unsigned char addr)
{
	(void)val;
	(void)addr;
}
