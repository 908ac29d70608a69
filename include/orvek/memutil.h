// Small routines over memory areas and pointer arrays.
#pragma once

#include <orvek/compiler.h>
#include <orvek/gfp.h>
#include <orvek/types.h>

__BEGIN_DECLS
// The number of set bits in bytes bytes at ptr, the same on any byte order.
size_t memweight(const void *ptr, size_t bytes);
// A new NULL-terminated array holding a's pointers, then b's (both
// NULL-terminated); NULL when the allocation fails. The caller frees it.
void **__memcat_p(void **a, void **b);
__END_DECLS

// Type-checked front end of __memcat_p.
template <typename T>
static inline T **memcat_p(T **a, T **b)
{
	return (T **)__memcat_p((void **)a, (void **)b);
}
