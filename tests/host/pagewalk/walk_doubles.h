// Fabricated page tables and areas for the walker's host tests. Table
// pages come from the host heap; the stand-in's direct map is the
// identity, so an entry holds the host address of the table below it.
#pragma once

#include <string>
#include <vector>

#include "kernel_names.h"

#include <orvek/mm.h>
#include <orvek/pagewalk.h>

#include <string>
#include <vector>

// The kernel's min/max macros would shadow the standard ones here.
#undef min
#undef max

namespace walkt {
struct Space {
	struct mm_struct *mm;
	std::vector<struct vm_area_struct *> areas; // sorted by address
	std::vector<void *> tables;
	Space();
	~Space();
	Space(const Space &) = delete;
	Space &operator=(const Space &) = delete;

	struct vm_area_struct *area(unsigned long start, unsigned long end, unsigned long flags = 0);
	// Fills the tables down to the given level for addr: 1 pud table,
	// 2 pmd table, 3 PTE table. Returns the entry of the lowest level.
	void *populate(unsigned long addr, int level);
	void *new_table();
	// A 2 MiB leaf at addr's pmd (the pmd table must exist).
	void set_huge_pmd(unsigned long addr);
	void set_pte(unsigned long addr, unsigned long val);
};
// Calls of the huge-entry split and of pmd_clear_bad so far.
extern int pmd_splits, pud_splits, pmd_bad_clears;
} // namespace walkt
