// Entry points of the tty core service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/console.h>

// Empty until the tty core service is built.
extern "C" void console_init(void)
{
}
