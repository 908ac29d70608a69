#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void mtrr_bp_init(void);
int mtrr_trim_uncached_memory(unsigned long end_pfn);
__END_DECLS
