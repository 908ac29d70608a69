// Empty placeholders for entry points of services that other engineers
// are building; each is deleted when the real one merges.
#include <arch/pgtable_types.h>
#include <orvek/errno.h>
#include <orvek/memblock.h>
#include <orvek/mm_types.h>
#include <orvek/mmzone.h>
#include <orvek/slab.h>

extern "C" {
// slab allocator (slab)
bool slab_is_available(void) { return false; }
// slab allocator (slab)
void *kmalloc(size_t size, gfp_t flags) { (void)size, (void)flags; return nullptr; }
// slab allocator (slab)
void *__kmalloc_node(size_t size, gfp_t flags, int node) { (void)size, (void)flags, (void)node; return nullptr; }
// slab allocator (slab)
void kfree(const void *p) { (void)p; }
}
