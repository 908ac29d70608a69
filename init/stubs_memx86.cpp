// Empty placeholders for entry points of services that other engineers
// are building; each is deleted when the real one merges.
#include <arch/pgtable_types.h>
#include <orvek/errno.h>
#include <orvek/memblock.h>
#include <orvek/mm_types.h>
#include <orvek/mmzone.h>
#include <orvek/slab.h>

extern "C" {
// page allocator (pagealloc)
unsigned long __get_free_pages(gfp_t gfp, unsigned int order) { (void)gfp, (void)order; return 0; }
// page allocator (pagealloc)
unsigned long page_to_pfn(const struct page *page) { (void)page; return 0; }
// zone sizing (pagealloc)
void free_area_init(unsigned long *max_zone_pfn) { (void)max_zone_pfn; }
// sparse memory model (pagealloc)
void sparse_init(void) {}
// zone sizing (pagealloc)
void set_dma_reserve(unsigned long new_dma_reserve) { (void)new_dma_reserve; }
// sparse memory model (pagealloc)
int vmemmap_populate_basepages(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap) { (void)start, (void)end, (void)node, (void)altmap; return -ENOMEM; }
// zone sizing (pagealloc)
bool mirrored_kernelcore;
// node records of the page allocator; the real one is arch/x86/mm/numa.cpp,
// linked together with it (pagealloc)
void alloc_node_data(int nid) { (void)nid; }
// slab allocator (slab)
bool slab_is_available(void) { return false; }
// slab allocator (slab)
void *kmalloc(size_t size, gfp_t flags) { (void)size, (void)flags; return nullptr; }
// slab allocator (slab)
void *__kmalloc_node(size_t size, gfp_t flags, int node) { (void)size, (void)flags, (void)node; return nullptr; }
// slab allocator (slab)
void kfree(const void *p) { (void)p; }
}
