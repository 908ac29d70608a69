// Entry points of the module loader service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/module.h>

// Empty until the module loader service is built.
extern "C" void flush_module_init_free_work(void)
{
}
