/* Kernel stand-in: heap memory from the kernel allocator. Buffers may be
 * large (dictionaries, windows), so the virtually contiguous fallback is
 * allowed; kvfree releases either kind. */
#ifndef ORVEK_DEPSTUB_STDLIB_H
#define ORVEK_DEPSTUB_STDLIB_H
#include <stddef.h>
#include <stdbool.h>
#include <orvek/gfp.h>
void *kvmalloc(size_t size, gfp_t flags);
void kvfree(const void *p);
static inline void *malloc(size_t size)
{
	return kvmalloc(size, GFP_KERNEL);
}
static inline void *calloc(size_t n, size_t size)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return NULL;
	return kvmalloc(bytes, GFP_KERNEL | __GFP_ZERO);
}
static inline void free(void *p)
{
	kvfree(p);
}
#endif
