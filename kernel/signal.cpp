// Entry points of the signals service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/signal.h>

// Empty until the signals service is built.
extern "C" void signals_init(void)
{
}
