// In-place heap sort of an array of fixed-size elements: not stable,
// O(n log n) comparisons in every case, no allocation, no recursion and a
// constant amount of stack, so any context may call it.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// Return < 0, 0 or > 0 as a sorts before, with or after b.
typedef int (*cmp_func_t)(const void *a, const void *b);
typedef int (*cmp_r_func_t)(const void *a, const void *b, const void *priv);
typedef void (*swap_func_t)(void *a, void *b, int size);
typedef void (*swap_r_func_t)(void *a, void *b, int size, const void *priv);

__BEGIN_DECLS
// swap_func may be NULL: the elements are then exchanged as 64-bit words,
// 32-bit words or bytes, the widest unit that divides size.
void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func,
	    const void *priv);
void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func);
__END_DECLS
