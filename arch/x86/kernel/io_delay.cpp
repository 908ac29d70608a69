// Entry points of the I/O delay service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <arch/io.h>

// Empty until the I/O delay service is built.
extern "C" void io_delay_init(void)
{
}
