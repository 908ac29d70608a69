// Entry points of the tmpfs service, empty until it is built.
#include <orvek/errno.h>
#include <orvek/fs.h>

// Empty until the tmpfs service is built.
extern "C" int shmem_init_fs_context(struct fs_context *fc)
{
	(void)fc;
	return -ENOSYS;
}
