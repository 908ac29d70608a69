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
