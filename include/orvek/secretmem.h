// Secret memory: areas removed from the kernel's direct map.
#pragma once

#include <orvek/compiler.h>

struct vm_area_struct;

__BEGIN_DECLS
bool vma_is_secretmem(struct vm_area_struct *vma);
__END_DECLS
