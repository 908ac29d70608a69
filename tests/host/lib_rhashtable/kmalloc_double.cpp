// Stand-ins for the services the hash table calls that the shared host
// stand-in does not provide: the random-number generator, bottom-half
// re-enabling, and allocation failures by size.
#include <atomic>
#include <random>

#include "kernel_names.h"

#include <orvek/gfp.h>
#include <orvek/interrupt.h>
#include <orvek/slab.h>

#include "kmalloc_double.h"

namespace {
std::atomic<size_t> fail_from{0};
}

extern "C" {
void *__real_kmalloc(size_t size, gfp_t flags);
void *__real_kvmalloc(size_t size, gfp_t flags);

void *__wrap_kvmalloc(size_t size, gfp_t flags)
{
	size_t limit = fail_from;
	if (limit && size >= limit && !(flags & __GFP_NOFAIL))
		return nullptr;
	return __real_kvmalloc(size, flags);
}

void *__wrap_kmalloc(size_t size, gfp_t flags)
{
	size_t limit = fail_from;
	if (limit && size >= limit && !(flags & __GFP_NOFAIL))
		return nullptr;
	return __real_kmalloc(size, flags);
}

u32 get_random_u32(void)
{
	static std::atomic<u32> state{0x9e3779b9};
	u32 x = state.fetch_add(0x6d2b79f5);
	x ^= x >> 15;
	x *= 0x2c1b3c6d;
	x ^= x >> 12;
	return x;
}

}

void rt::fail_allocs_from(size_t min_size)
{
	fail_from = min_size;
}

void rt::stop_failing()
{
	fail_from = 0;
}
