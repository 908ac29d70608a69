// Entry points of the lock-up detector service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/nmi.h>

// Empty until the lock-up detector service is built.
extern "C" void lockup_detector_init(void)
{
}
