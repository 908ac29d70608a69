// Entry points of the VFS service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/errno.h>
#include <orvek/fs.h>

// Empty until the VFS service is built.
extern "C" ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	return -ENOSYS;
}
