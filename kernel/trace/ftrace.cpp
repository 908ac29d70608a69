// Entry points of the function tracer service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/ftrace.h>

// Empty until the function tracer service is built.
extern "C" void ftrace_init(void)
{
}

// Empty until the function tracer service is built.
extern "C" void ftrace_free_init_mem(void)
{
}
