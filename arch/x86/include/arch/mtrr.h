#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void mtrr_bp_init(void);
void mtrr_save_state(void);
void set_mtrr_aps_delayed_init(void);
void mtrr_aps_init(void);
int mtrr_trim_uncached_memory(unsigned long end_pfn);
__END_DECLS
