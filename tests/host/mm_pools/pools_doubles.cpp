// Test doubles for the pools' lower services.
#include <chrono>
#include <cstddef>
#include <thread>

extern "C" long io_schedule_timeout(long timeout)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(1));
	return timeout;
}

// Page allocations are not used by these tests; the element functions for
// pages only need to link.
struct page;
extern "C" struct page *alloc_pages(unsigned int, unsigned int)
{
	return nullptr;
}
extern "C" void __free_pages(struct page *, unsigned int) {}

#include <orvek/slab.h>

extern "C" void *__kmalloc_node(size_t size, gfp_t flags, int)
{
	return kmalloc(size, flags);
}
