// Entry points of the VFS service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/fs.h>

// Empty until the VFS service is built.
extern "C" void vfs_caches_init_early(void)
{
}

// Empty until the VFS service is built.
extern "C" void vfs_caches_init(void)
{
}
