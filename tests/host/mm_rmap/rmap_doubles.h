// Stand-ins for the reverse map's host tests: the services rmap.cpp calls
// below it, with counters a test can read, and small area fixtures.
#pragma once

#include <string>
#include <vector>

#include "kernel_names.h"

#include <orvek/mm.h>
#include <orvek/rmap.h>

#include <vector>

// The kernel's min/max macros would shadow the standard ones here.
#undef min
#undef max

namespace rmapt {
// anon_vma_init, once per process (the caches live until exit).
void init_caches();
// Node/cgroup counter deltas seen by __mod_lruvec_page_state.
long stat(enum node_stat_item item);
void reset_stats();
int mlocks();
int munlocks();
int deferred_splits();
// The anon_vma find_mergeable_anon_vma hands out next (null: none).
void set_mergeable(struct anon_vma *av);

// An address space and areas in it, allocated from the host heap.
struct Mm {
	struct mm_struct *mm;
	Mm();
	~Mm();
	Mm(const Mm &) = delete;
	Mm &operator=(const Mm &) = delete;
};
struct vm_area_struct *new_vma(struct mm_struct *mm, unsigned long start, unsigned long end, unsigned long pgoff);
void free_vma(struct vm_area_struct *vma);
} // namespace rmapt
