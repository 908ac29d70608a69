// Entry points of the VFS service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/errno.h>
#include <orvek/fs.h>

// Empty until the VFS service is built.
extern "C" int vfs_utimes(const struct path *path, struct timespec64 *times)
{
	return -ENOSYS;
}
