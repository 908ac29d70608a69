// Entry points of the VFS service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/fs.h>

// Empty until the VFS service is built.
extern "C" struct file_system_type * get_fs_type(const char *name)
{
	return nullptr;
}

// Empty until the VFS service is built.
extern "C" int list_bdev_fs_names(char *buf, size_t size)
{
	return 0;
}

// Empty until the VFS service is built.
extern "C" void put_filesystem(struct file_system_type *fs)
{
}
