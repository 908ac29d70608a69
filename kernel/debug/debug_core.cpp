// Entry points of the kernel debugger service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/kgdb.h>

// Empty until the kernel debugger service is built.
extern "C" void dbg_late_init(void)
{
}

// Empty until the kernel debugger service is built.
extern "C" void kgdb_free_init_mem(void)
{
}
