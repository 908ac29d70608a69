// Entry points of services that are not built yet, as the start-order code
// calls them. Each is empty, or gives its service's "nothing there"
// answer, until that service is built and its own code replaces it.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/errno.h>
#include <arch/e820.h>
#include <orvek/memblock.h>
#include <orvek/early_ioremap.h>
#include <arch/mm_init.h>
#include <orvek/mm.h>
#include <orvek/mmzone.h>
#include <orvek/vmstat.h>
#include <orvek/slab.h>
#include <orvek/percpu.h>
#include <orvek/vmalloc.h>
#include <orvek/uaccess.h>
#include <orvek/rcupdate.h>
#include <orvek/srcu.h>
#include <orvek/smp.h>
#include <orvek/mutex.h>
#include <orvek/spinlock.h>
#include <orvek/rwlock.h>
#include <orvek/notifier.h>
#include <orvek/radix-tree.h>
#include <orvek/maple_tree.h>
#include <orvek/stackdepot.h>

// memx86: memory map
extern "C" void e820__reserve_resources(void)
{
}

// memx86: memory map
extern "C" void e820__register_nosave_regions(unsigned long limit_pfn)
{
}


// memx86: page tables
extern "C" void early_alloc_pgt_buf(void)
{
}

// memx86: page tables
extern "C" void kernel_randomize_memory(void)
{
}


// memx86: page tables
extern "C" void pti_init(void)
{
}

// memx86: page tables
extern "C" void pti_finalize(void)
{
}

// memx86: page tables
extern "C" void poking_init(void)
{
}

// memx86: page tables
extern "C" void mark_rodata_ro(void)
{
}

// memx86: page tables
extern "C" void free_initmem(void)
{
}

// memx86: page tables
extern "C" void free_initrd_mem(unsigned long start, unsigned long end)
{
}

// memx86: page tables
extern "C" void early_gart_iommu_check(void)
{
}

// memx86: page tables
extern "C" void init_cpu_to_node(void)
{
}

// memx86: page tables
extern "C" void init_gi_nodes(void)
{
}




// pagealloc: page allocator start-up
extern "C" bool want_init_on_alloc(gfp_t flags)
{
	return false;
}

// pagealloc: page allocator start-up
extern "C" bool want_init_on_free(void)
{
	return false;
}


















// stack depot (lib, enters the image with the page allocator)
extern "C" int stack_depot_early_init(void)
{
	return 0;
}

extern "C" {
// pagealloc: page-frame limits
void *high_memory;
}

