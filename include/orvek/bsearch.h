// Binary search over a sorted array of fixed-size elements.
#pragma once

#include <orvek/compiler.h>
#include <orvek/sort.h>
#include <orvek/types.h>

__BEGIN_DECLS
// An element for which cmp(key, element) is 0, or NULL. The array must be
// sorted consistently with cmp; of several equal elements any one may be
// returned.
void *bsearch(const void *key, const void *base, size_t num, size_t size, cmp_func_t cmp);
__END_DECLS
