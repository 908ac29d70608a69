// Placeholders for services the slab allocator and non-faulting access
// call before their owners provide them. Each is empty until its service
// exists; the lead removes them as the real ones merge.
#include <orvek/highmem.h>

// Tasks and uaccess: the page-fault-disable count of the current task.
extern "C" void pagefault_disable(void) {}
// Tasks and uaccess: the page-fault-disable count of the current task.
extern "C" void pagefault_enable(void) {}
