#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <orvek/vmalloc.h>

#include <orvek/err.h>
#include <orvek/kernel.h>
#include <orvek/slab.h>

#include "../../../mm/vmalloc_internal.h"

// The kernel's min/max macros would shadow the standard ones here.
#undef min
#undef max

namespace vtest {
extern std::vector<std::pair<unsigned long, unsigned long>> flushes;
extern std::vector<std::pair<unsigned long, unsigned long>> unmaps;
extern std::vector<std::pair<unsigned long, unsigned long>> maps;
// Page mapped at each page address of the vmalloc space.
extern std::map<unsigned long, struct page *> mapped;
// Optional: really map pages at [addr, end) and unmap one page.
extern int (*map_hook)(unsigned long addr, unsigned long end, struct page **pages);
extern void (*unmap_hook)(unsigned long addr);

struct range {
	unsigned long start, end;
	bool operator<(const range &o) const { return start < o.start; }
	bool operator==(const range &o) const { return start == o.start && end == o.end; }
};

// Starts the address space once per process.
void ensure_init();
// Makes every stand-in processor possible; starts the xarray nodes.
void set_all_possible();
// Checks every invariant of the three sets; returns a description of the
// first violation, or "" when there is none.
std::string check_sets();
std::vector<range> free_ranges();
std::vector<range> lazy_ranges();
void purge_all();
} // namespace vtest
