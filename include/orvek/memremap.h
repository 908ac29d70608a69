// Device memory with page descriptors (ZONE_DEVICE): the page map that
// owns a range of such frames.
#pragma once

#include <orvek/compiler.h>

struct dev_pagemap;

__BEGIN_DECLS
// The page map owning pfn with a reference taken (pgmap: one already held
// that may be reused), or null.
struct dev_pagemap *get_dev_pagemap(unsigned long pfn, struct dev_pagemap *pgmap);
void put_dev_pagemap(struct dev_pagemap *pgmap);
__END_DECLS

// ---- device-private pages in faults (address spaces) ----
#include <orvek/mm_types.h>
__BEGIN_DECLS
// The migrate_to_ram operation of the owner of vmf->page, a
// device-private page.
vm_fault_t pgmap_migrate_to_ram(struct vm_fault *vmf);
__END_DECLS
