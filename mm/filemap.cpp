// Entry points of the page cache service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/pagemap.h>

// Empty until the page cache service is built.
extern "C" void pagecache_init(void)
{
}
