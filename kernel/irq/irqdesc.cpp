// Entry points of the interrupt core service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/irq.h>

// Empty until the interrupt core service is built.
extern "C" int early_irq_init(void)
{
	return 0;
}
