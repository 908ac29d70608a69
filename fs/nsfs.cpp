// Entry points of the VFS service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/proc_ns.h>

// Empty until the VFS service is built.
extern "C" void nsfs_init(void)
{
}
