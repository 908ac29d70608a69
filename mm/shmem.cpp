// shmem: tmpfs files and the kernel's shared memory, kept in the page
// cache.
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/pagemap.h>
#include <orvek/shmem_fs.h>

// The mapping operations of shmem files. Its address identifies shmem
// mappings; the slots are filled as the shmem file service is built.
constinit const struct address_space_operations shmem_aops = {};

extern "C" bool shmem_mapping(struct address_space *mapping)
{
	return mapping->a_ops == &shmem_aops;
}

// Empty until the tmpfs service is built.
extern "C" int shmem_init_fs_context(struct fs_context *fc)
{
	(void)fc;
	return -ENOSYS;
}
