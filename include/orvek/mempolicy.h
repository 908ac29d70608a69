#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void numa_policy_init(void);
void numa_default_policy(void);
__END_DECLS

// ---- NUMA policies of areas at fork and teardown ----
struct mempolicy;
struct vm_area_struct;
__BEGIN_DECLS
void mpol_put(struct mempolicy *pol);
// The child area's own copy of the parent area's policy.
int vma_dup_policy(struct vm_area_struct *src, struct vm_area_struct *dst);
// The node the policy of the area wants page on, or NUMA_NO_NODE when it
// is where it belongs.
struct page;
int mpol_misplaced(struct page *page, struct vm_area_struct *vma, unsigned long addr);
__END_DECLS
