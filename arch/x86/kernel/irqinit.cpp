// Entry points of the x86 interrupt entry service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/irq.h>

// Empty until the x86 interrupt entry service is built.
extern "C" void init_IRQ(void)
{
}
