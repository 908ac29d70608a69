// Entry points of the tracing core service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/ftrace.h>

// Empty until the tracing core service is built.
extern "C" void early_trace_init(void)
{
}

// Empty until the tracing core service is built.
extern "C" void trace_init(void)
{
}
