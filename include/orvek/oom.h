// The out-of-memory killer entry the page allocator calls.
#pragma once

#include <orvek/gfp.h>
#include <orvek/mmzone.h>

__BEGIN_DECLS
// Picks and kills a victim for the failed request; true when that made
// progress.
bool out_of_memory(struct zonelist *zonelist, nodemask_t *nodemask, gfp_t gfp_mask, int order);
__END_DECLS

// ---- the fault path's out-of-memory exit (address spaces) ----
__BEGIN_DECLS
// A user fault ended in VM_FAULT_OOM: memory is freed or a task killed,
// and the access repeats.
void pagefault_out_of_memory(void);
__END_DECLS
