// Test-only boot allocator: blocks from the host heap, counted so that a
// test can check that everything handed out came back, with the shared
// allocation-failure countdown.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "host_support.h"
#include "memblock_stand_in.h"

#include <orvek/types.h>

namespace {
std::mutex lock;
std::map<void *, size_t> live;
} // namespace

extern "C" {
// The kernel's physical-address translation reads these; with both 0 a
// host address is its own "physical" address.
unsigned long phys_base = 0;
unsigned long page_offset_base = 0;

void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr,
			     int nid)
{
	(void)min_addr;
	(void)max_addr;
	(void)nid;
	if (host::should_fail_alloc())
		return nullptr;
	void *p = aligned_alloc(align, (size + align - 1) / align * align);
	if (!p)
		return nullptr;
	// Boot memory is handed out dirty: the parser must not rely on zeroes.
	memset(p, 0xa5, size);
	std::lock_guard<std::mutex> g(lock);
	live[p] = size;
	return p;
}

void memblock_free(void *ptr, size_t size)
{
	std::lock_guard<std::mutex> g(lock);
	auto it = live.find(ptr);
	if (it == live.end() || it->second != size)
		abort();
	live.erase(it);
	free(ptr);
}

void memblock_free_late(phys_addr_t base, phys_addr_t size)
{
	memblock_free(reinterpret_cast<void *>(base), size);
	std::lock_guard<std::mutex> g(lock);
	host_memblock::late_frees++;
}
}

size_t host_memblock::late_frees;

size_t host_memblock::live_blocks()
{
	std::lock_guard<std::mutex> g(lock);
	return live.size();
}
