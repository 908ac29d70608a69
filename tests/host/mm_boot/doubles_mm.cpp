// Page allocator doubles for the hand-over, kept apart from the C library
// headers that clash with the kernel's bit helpers.
#include <orvek/mm.h>

extern "C" {
void mmdouble_record_freed(unsigned long pfn, unsigned int order);

// Never dereferenced: descriptors only turn back into frame numbers.
unsigned long vmemmap_base = 1UL << 40;
atomic_long_t _totalram_pages;

void __free_pages_core(struct page *page, unsigned int order)
{
	mmdouble_record_freed((unsigned long)(page - vmemmap), order);
}

void reserve_bootmem_region(phys_addr_t start, phys_addr_t end)
{
	(void)start, (void)end;
}

struct pglist_data *first_online_pgdat(void)
{
	return nullptr;
}

struct pglist_data *next_online_pgdat(struct pglist_data *pgdat)
{
	(void)pgdat;
	return nullptr;
}
}

