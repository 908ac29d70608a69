// Test doubles for the per-CPU allocator's lower services: boot memory
// from the host heap, the possible processors and a static section.
#include <cstdlib>
#include <cstring>

#include "kernel_names.h"

#include <orvek/gfp.h>
#include <orvek/types.h>

extern "C" void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t, phys_addr_t, int)
{
	size_t a = align < sizeof(void *) ? sizeof(void *) : align;
	void *p = aligned_alloc(a, (size + a - 1) / a * a);
	if (p)
		__builtin_memset(p, 0, size);
	return p;
}

extern "C" void memblock_free(void *ptr, size_t)
{
	free(ptr);
}

#include <orvek/cpumask.h>

// The processors the layout tests set possible.
struct cpumask __cpu_possible_mask;

// A 4 KiB static per-CPU section for the layout computation.
extern "C" {
char pcpu_test_static[8192] __attribute__((aligned(4096)));
}
__asm__(".globl __per_cpu_start\n.set __per_cpu_start, pcpu_test_static\n"
	".globl __per_cpu_load\n.set __per_cpu_load, pcpu_test_static\n"
	".globl __per_cpu_end\n.set __per_cpu_end, pcpu_test_static + 4096\n");
