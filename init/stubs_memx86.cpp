// Entry points of services that are not built yet, as the x86 memory code
// calls them. Each is empty, or gives its service's "nothing there"
// answer, until that service is built and its own code replaces it.
#include <arch/pgtable_types.h>
#include <orvek/errno.h>
#include <orvek/memblock.h>
#include <orvek/mm_types.h>
#include <orvek/slab.h>

extern "C" {
}
