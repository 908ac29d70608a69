// Memory-region numbers, from an ID allocator that does its own locking.
#include <orvek/bug.h>
#include <orvek/idr.h>
#include <orvek/kernel.h>
#include <orvek/memregion.h>

namespace {
DEFINE_IDA(memregion_ids);
} // namespace

extern "C" int memregion_alloc(gfp_t gfp)
{
	return ida_alloc_max(&memregion_ids, INT_MAX, gfp);
}

extern "C" void memregion_free(int id)
{
	// A negative number is an allocation error, never an allocated id.
	if (WARN_ON_ONCE(id < 0))
		return;
	ida_free(&memregion_ids, (unsigned int)id);
}
