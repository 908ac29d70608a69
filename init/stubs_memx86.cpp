// Empty placeholders for entry points of services that other engineers
// are building; each is deleted when the real one merges.
#include <arch/pgtable_types.h>
#include <orvek/errno.h>
#include <orvek/memblock.h>
#include <orvek/mm_types.h>
#include <orvek/slab.h>

extern "C" {
}
