#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void hugetlb_cma_reserve(int order);
__END_DECLS
