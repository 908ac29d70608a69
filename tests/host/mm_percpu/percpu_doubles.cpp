// Test doubles for the per-CPU allocator's lower services: boot memory
// and large metadata from the host heap.
#include <cstdlib>
#include <cstring>

#include <orvek/gfp.h>
#include <orvek/types.h>

extern "C" void *__vmalloc(unsigned long size, gfp_t)
{
	return calloc(1, size);
}

extern "C" void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t, phys_addr_t, int)
{
	size_t a = align < sizeof(void *) ? sizeof(void *) : align;
	void *p = aligned_alloc(a, (size + a - 1) / a * a);
	if (p)
		memset(p, 0, size);
	return p;
}

extern "C" void memblock_free(void *ptr, size_t)
{
	free(ptr);
}
