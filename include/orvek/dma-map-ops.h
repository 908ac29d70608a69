#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void dma_contiguous_reserve(phys_addr_t addr_limit);
__END_DECLS
