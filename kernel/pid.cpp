// Entry points of the PID allocation service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/pid.h>

// Empty until the PID allocation service is built.
extern "C" void pid_idr_init(void)
{
}
