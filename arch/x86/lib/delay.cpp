// Entry points of the x86 delay routines, empty until they are built.
#include <orvek/delay.h>

// Empty until the x86 delay routines are built: no delay timer yet.
extern "C" int read_current_timer(unsigned long *timer_val)
{
	(void)timer_val;
	return -1;
}

// Empty until the x86 delay routines are built.
extern "C" void __delay(unsigned long loops)
{
	(void)loops;
}
