// Host stand-in for the boot allocator: blocks from the host heap, zeroed
// as the boot allocator's are, counted so that a test can check that
// everything handed out came back, with the shared allocation-failure
// injection. Weak, so that a test linking the real boot allocator gets
// that instead. Test-only.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "host_support.h"

#include <orvek/types.h>

namespace {
std::mutex lock;
std::map<void *, size_t> live;
} // namespace

extern "C" {
// The kernel's physical-address translation reads these; with both 0 a
// host address is its own "physical" address.
__attribute__((weak)) unsigned long phys_base = 0;
__attribute__((weak)) unsigned long page_offset_base = 0;

__attribute__((weak)) void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr,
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
	memset(p, 0, size);
	std::lock_guard<std::mutex> g(lock);
	live[p] = size;
	return p;
}

__attribute__((weak)) void memblock_free(void *ptr, size_t size)
{
	std::lock_guard<std::mutex> g(lock);
	auto it = live.find(ptr);
	if (it == live.end() || it->second != size)
		abort();
	live.erase(it);
	free(ptr);
}

__attribute__((weak)) void memblock_free_late(phys_addr_t base, phys_addr_t size)
{
	memblock_free(reinterpret_cast<void *>(base), size);
	std::lock_guard<std::mutex> g(lock);
	host::memblock_late_frees++;
}
}

size_t host::memblock_late_frees;

size_t host::memblock_live_blocks()
{
	std::lock_guard<std::mutex> g(lock);
	return live.size();
}
