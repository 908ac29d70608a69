// Entry points of the delay accounting service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/delayacct.h>

// Empty until the delay accounting service is built.
extern "C" void delayacct_init(void)
{
}
