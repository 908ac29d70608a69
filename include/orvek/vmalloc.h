// Virtually contiguous kernel memory: the declarations the page
// allocator's start-up uses.
#pragma once

#include <orvek/gfp.h>
#include <orvek/types.h>

__BEGIN_DECLS
void vmalloc_init(void);
void *vmalloc_huge(unsigned long size, gfp_t gfp_mask);
__END_DECLS
