// The stack depot: each distinct call trace is stored once, in slabs that
// are never freed, and named by a 32-bit handle. Saving works in any
// context, with interrupts off and under allocator locks.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/types.h>

// 0 means no trace. Bits 0-15 slab index, 16-25 offset in 16-byte units,
// 26 valid (always 1 in a stored record), 27-31 caller data carried in the
// handle and not part of the trace's identity.
typedef u32 depot_stack_handle_t;

#define STACK_DEPOT_EXTRA_BITS 5

__BEGIN_DECLS
// The handle with the extra bits, or only the extra bits when the trace
// could not be stored (depot disabled or full, no memory, can_alloc false
// with no slab ready, or an empty trace).
depot_stack_handle_t __stack_depot_save(unsigned long *entries, unsigned int nr_entries,
					unsigned int extra_bits, gfp_t gfp_flags, bool can_alloc);
depot_stack_handle_t stack_depot_save(unsigned long *entries, unsigned int nr_entries, gfp_t gfp_flags);
// The number of entries and where they are, or 0 and NULL.
unsigned int stack_depot_fetch(depot_stack_handle_t handle, unsigned long **entries);
void stack_depot_print(depot_stack_handle_t stack);
int stack_depot_snprint(depot_stack_handle_t handle, char *buf, size_t size, int spaces);
unsigned int stack_depot_get_extra_bits(depot_stack_handle_t handle);

// Run-time set-up; callers initialise before their first save.
int stack_depot_init(void);
// Asks for the table at early boot (before stack_depot_early_init runs).
void stack_depot_want_early_init(void);
// Called once by the start routine.
int stack_depot_early_init(void);
__END_DECLS
