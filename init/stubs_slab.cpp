// Placeholders for services the slab allocator and non-faulting access
// call before their owners provide them. Each is empty until its service
// exists; the lead removes them as the real ones merge.
#include <orvek/errno.h>
#include <orvek/highmem.h>
#include <orvek/prandom.h>
#include <orvek/rcupdate.h>
#include <orvek/stackdepot.h>
#include <orvek/stacktrace.h>

extern "C" {
// Tasks and uaccess: the page-fault-disable count of the current task.
void pagefault_disable(void) {}
// Tasks and uaccess: the page-fault-disable count of the current task.
void pagefault_enable(void) {}
// Random-number generator: no entropy source yet; the buffer is left as is.
void get_random_bytes(void *buf, size_t len) { (void)buf, (void)len; }
// Stack traces (library): no frames are recorded yet.
unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr) { (void)store, (void)size, (void)skipnr; return 0; }
// Stack depot (library): nothing is stored, every handle is 0.
depot_stack_handle_t stack_depot_save(unsigned long *entries, unsigned int nr_entries, gfp_t gfp_flags) { (void)entries, (void)nr_entries, (void)gfp_flags; return 0; }
// Stack depot (library).
unsigned int stack_depot_fetch(depot_stack_handle_t handle, unsigned long **entries) { (void)handle; *entries = nullptr; return 0; }
// Stack depot (library).
void stack_depot_print(depot_stack_handle_t stack) { (void)stack; }
// Stack depot (library).
int stack_depot_init(void) { return -ENOMEM; }
// Stack depot (library).
void stack_depot_want_early_init(void) {}
}
