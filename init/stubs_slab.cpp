// Entry points of services that are not built yet, as the slab allocator code
// calls them. Each is empty, or gives its service's "nothing there"
// answer, until that service is built and its own code replaces it.
#include <orvek/errno.h>
#include <orvek/highmem.h>
#include <orvek/prandom.h>
#include <orvek/rcupdate.h>
#include <orvek/stackdepot.h>
#include <orvek/stacktrace.h>

extern "C" {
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
