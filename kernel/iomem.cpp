// Entry points of memory remapping, empty until the device model's
// remapping service is built.
#include <orvek/io.h>

// Empty until the memory-remapping service is built: nothing can be
// mapped yet.
extern "C" void *memremap(resource_size_t offset, size_t size, unsigned long flags)
{
	(void)offset;
	(void)size;
	(void)flags;
	return nullptr;
}

// Empty until the memory-remapping service is built.
extern "C" void memunmap(void *addr)
{
	(void)addr;
}
