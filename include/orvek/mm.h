#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
// Page-frame limits of the machine, set by the architecture set-up.
extern unsigned long max_pfn, max_low_pfn, min_low_pfn, max_possible_pfn;
extern void *high_memory;
// Allocation flags allowed so far; all of them once the init thread runs.
extern gfp_t gfp_allowed_mask;
void build_all_zonelists(void *pgdat);
void page_alloc_init(void);
void init_mem_debugging_and_hardening(void);
bool want_init_on_alloc(gfp_t flags);
bool want_init_on_free(void);
void mem_init_print_info(void);
void setup_per_cpu_pageset(void);
void page_alloc_init_late(void);
void init_mm_internals(void);
void setup_initial_init_mm(void *start_code, void *end_code, void *end_data, void *brk);
void copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size);
__END_DECLS
