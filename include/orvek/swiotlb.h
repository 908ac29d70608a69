#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
unsigned long swiotlb_size_or_default(void);
__END_DECLS
