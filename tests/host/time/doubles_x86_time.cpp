// The x86 timer start-up in arch/x86/kernel/time.cpp calls the HPET, PIT,
// TSC and interrupt set-up; binaries that test only its clock-source check
// get these weak stand-ins, which a binary linking the real code overrides.
// None of them is reached by those tests.
#include <orvek/interrupt.h>

#include <arch/hpet.h>
#include <arch/time.h>
#include <arch/tsc.h>
#include <arch/x86_init.h>

extern "C" {
__attribute__((weak)) struct x86_init_ops x86_init;

__attribute__((weak)) int hpet_enable(void)
{
	return 0;
}

__attribute__((weak)) bool pit_timer_init(void)
{
	return false;
}

__attribute__((weak)) void tsc_init(void)
{
}

__attribute__((weak)) int request_threaded_irq(unsigned int, irq_handler_t, irq_handler_t, unsigned long, const char *,
					       void *)
{
	return -1;
}
}
