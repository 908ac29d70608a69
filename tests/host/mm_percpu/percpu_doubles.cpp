// Test doubles for the per-CPU allocator's lower services: boot memory
// from the host heap (frees of parts of a block are accepted and the block
// goes when the test releases it), the possible processors and a static
// section.
#include <cstdlib>
#include <cstring>
#include <set>

#include "kernel_names.h"

#include "percpu_doubles.h"

#include <orvek/cpumask.h>
#include <orvek/gfp.h>
#include <orvek/types.h>

namespace {
std::set<void *> boot_blocks;
unsigned long spread_calls;
} // namespace

bool pcpu_test::spread_boot_memory;

extern "C" void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t, phys_addr_t, int)
{
	// Far-apart fake addresses for the distance check; never dereferenced
	// on the refused path.
	if (pcpu_test::spread_boot_memory && size >= (1UL << 20))
		return (void *)((1UL << 30) + spread_calls++ * (30UL << 40));
	size_t a = align < sizeof(void *) ? sizeof(void *) : align;
	void *p = aligned_alloc(a, (size + a - 1) / a * a);
	if (p) {
		__builtin_memset(p, 0, size);
		boot_blocks.insert(p);
	}
	return p;
}

extern "C" void memblock_free(void *ptr, size_t)
{
	if (boot_blocks.erase(ptr))
		free(ptr);
}

void pcpu_test::free_boot_memory()
{
	for (void *p : boot_blocks)
		free(p);
	boot_blocks.clear();
}

// The processors the layout tests set possible.
struct cpumask __cpu_possible_mask;

// A 4 KiB static per-CPU section for the layout computation.
extern "C" {
char pcpu_test_static[8192] __attribute__((aligned(4096)));
}
__asm__(".globl __per_cpu_start\n.set __per_cpu_start, pcpu_test_static\n"
	".globl __per_cpu_load\n.set __per_cpu_load, pcpu_test_static\n"
	".globl __per_cpu_end\n.set __per_cpu_end, pcpu_test_static + 4096\n");
