#include "fake_firmware.h"

#include <cstring>
#include <map>

#include "kernel_names.h"
#include <arch/x86_init.h>
#include <orvek/early_ioremap.h>
#include <orvek/memblock.h>
#include <orvek/string.h>

namespace fw {
uint8_t phys[kPhysSize];
uint64_t root_pointer;
int live_mappings;
int bad_unmaps;
std::vector<std::pair<uint64_t, uint64_t>> reserved;
static std::multimap<void *, unsigned long> mappings;

void reset()
{
	memset(phys, 0, sizeof(phys));
	root_pointer = 0;
	live_mappings = 0;
	bad_unmaps = 0;
	reserved.clear();
	mappings.clear();
}

void put(uint64_t pa, const std::vector<uint8_t> &bytes)
{
	memcpy(phys + pa, bytes.data(), bytes.size());
}
} // namespace fw

static u64 fake_get_root_pointer(void)
{
	return fw::root_pointer;
}

extern "C" {
struct x86_init_ops x86_init = { .acpi = { .get_root_pointer = fake_get_root_pointer } };

// A mapping outside the fake space fails as an unusable range would.
void *early_memremap(resource_size_t phys, unsigned long size)
{
	if (phys + size > fw::kPhysSize || size == 0)
		return nullptr;
	void *p = fw::phys + phys;
	fw::mappings.emplace(p, size);
	fw::live_mappings++;
	return p;
}

void early_memunmap(void *addr, unsigned long size)
{
	auto [lo, hi] = fw::mappings.equal_range(addr);
	while (lo != hi && lo->second != size)
		++lo;
	if (lo == hi)
		fw::bad_unmaps++;
	else
		fw::mappings.erase(lo);
	fw::live_mappings--;
}

int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	fw::reserved.emplace_back(base, size);
	return 0;
}
}
