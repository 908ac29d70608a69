// Entry points of the VFS service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/file.h>

// Empty until the VFS service is built.
extern "C" void flush_delayed_fput(void)
{
}
