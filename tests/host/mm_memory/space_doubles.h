// Address spaces over fabricated page tables for the fork copy and zap:
// table pages and data pages come from the host heap, with descriptors
// found by frame number; the stand-in's direct map is the identity.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "kernel_names.h"

#include <orvek/mm.h>
#include <orvek/rmap.h>
#include <orvek/swapops.h>

#undef min
#undef max

namespace copyt {
struct Space {
	struct mm_struct *mm;
	Space();
	~Space();
	Space(const Space &) = delete;
	Space &operator=(const Space &) = delete;
	struct vm_area_struct *area(unsigned long start, unsigned long end, unsigned long flags);
	// The PTE slot of addr, tables created on the way.
	pte_t *slot(unsigned long addr);
	// The PTE of addr, or an empty one when no table reaches it.
	pte_t entry(unsigned long addr);
	std::vector<struct vm_area_struct *> areas;
};
// A data page: host memory with its descriptor, not yet mapped.
struct page *new_page();
void *page_mem(struct page *page);
extern int swap_dups;
// TLB flushes of address spaces, and page-table pages freed by gathers.
extern int tlb_flushes, tables_freed;
// Data pages whose last reference went.
extern int pages_freed;
// The live spaces, for lookups by address space or area tree.
std::vector<Space *> &mm_list();
// Descriptors of the table pages below the top level.
std::set<struct page *> &table_pages();
} // namespace copyt
