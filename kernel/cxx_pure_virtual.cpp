// The C++ runtime hook for a call through a pure virtual slot: never
// legitimate, so it stops the system.
#include <orvek/panic.h>

extern "C" __noreturn void __cxa_pure_virtual(void)
{
	panic("pure virtual function called\n");
}
