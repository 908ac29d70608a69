#include "doubles.h"

#include <arch/bootparam.h>
#include <arch/pgtable.h>
#include <arch/x86_init.h>
#include <arch/e820.h>
#include <orvek/memblock.h>
#include <orvek/slab.h>

#include <cstring>
#include <sys/mman.h>

extern "C" {
unsigned long phys_base;
unsigned long page_offset_base;
u64 physical_mask = (1ULL << 52) - 1;
u64 __supported_pte_mask = ~0ULL;
struct boot_params boot_params;
bool mirrored_kernelcore;
struct x86_init_ops x86_init = {.resources = {.memory_setup = e820__memory_setup_default}};

void *early_memremap(resource_size_t phys, unsigned long size)
{
	(void)size;
	if (mmdouble::fail_memremap)
		return nullptr;
	return (void *)(page_offset_base + phys);
}

void early_memunmap(void *addr, unsigned long size)
{
	(void)addr, (void)size;
}

void early_printk(const char *fmt, ...)
{
	(void)fmt;
}

void dump_stack(void)
{
}

bool slab_is_available(void)
{
	return false;
}

void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	(void)node;
	return kmalloc(size, flags);
}

void mmdouble_record_freed(unsigned long pfn, unsigned int order)
{
	mmdouble::freed_pages.push_back({pfn, order});
}
}

namespace mmdouble {
bool fail_memremap;
std::vector<freed> freed_pages;

void init_phys()
{
	static void *buf;
	if (!buf) {
		buf = mmap(nullptr, phys_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
			   0);
		page_offset_base = (unsigned long)buf;
	}
}

void reset_memblock()
{
	static struct memblock initial;
	static bool saved;
	if (!saved) {
		initial = memblock;
		saved = true;
	}
	memblock = initial;
	for (struct memblock_type *t : {&memblock.memory, &memblock.reserved}) {
		memset(t->regions, 0, sizeof(*t->regions) * t->max);
		t->regions[0].nid = MAX_NUMNODES;
	}
	max_low_pfn = 0;
	freed_pages.clear();
}
} // namespace mmdouble
