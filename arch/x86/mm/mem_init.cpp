// The platform's step of the page allocator's start-up: free boot memory
// goes to the buddy lists, and page-table pages come from the page
// allocator from then on.
#include <arch/pgtable_types.h>
#include <arch/x86_init.h>
#include <orvek/init.h>
#include <orvek/memblock.h>

extern "C" void __init mem_init(void)
{
	memblock_free_all();
	after_bootmem = 1;
	x86_init.hyper.init_after_bootmem();
}
