// Entry points of the ramfs service, empty until it is built.
#include <orvek/errno.h>
#include <orvek/fs.h>

// Empty until the ramfs service is built.
extern "C" int ramfs_init_fs_context(struct fs_context *fc)
{
	(void)fc;
	return -ENOSYS;
}
