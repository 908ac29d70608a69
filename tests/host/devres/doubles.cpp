// Test-only stand-ins for what managed resources call below them: node
// allocation, the allocator's block size, pages, the read-only data
// bounds and a device's node.
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include <orvek/device.h>
#include <orvek/slab.h>

extern "C" {
// Strings placed here count as read-only kernel data.
char __start_rodata[64] = "constant";
char __end_rodata[1];

void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	(void)node;
	return kmalloc(size, flags);
}

size_t ksize(const void *p)
{
	return malloc_usable_size(const_cast<void *>(p));
}

unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	(void)gfp;
	return (unsigned long)aligned_alloc(4096, 4096UL << order);
}

void free_pages(unsigned long addr, unsigned int order)
{
	(void)order;
	free((void *)addr);
}

int dev_to_node(struct device *dev)
{
	(void)dev;
	return -1;
}
}
