// Bulk copy, move and fill with the string instructions. Every x86-64
// processor this kernel runs on has fast "rep movsb"/"rep stosb", and the
// kernel may not touch vector registers, so these are the whole routines.
#include <orvek/string.h>

extern "C" {

void *__memcpy(void *dest, const void *src, size_t n)
{
	void *d = dest;

	asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
	return dest;
}

void *memcpy(void *dest, const void *src, size_t n)
{
	return __memcpy(dest, src, n);
}

void *__memset(void *s, int c, size_t n)
{
	void *d = s;

	asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
	return s;
}

void *memset(void *s, int c, size_t n)
{
	return __memset(s, c, n);
}

// Copies backwards with the direction flag set when the destination
// starts inside the source, so overlapping bytes are read before they
// are overwritten. The flag is cleared again at once: the ABI requires
// it clear at every call boundary.
void *__memmove(void *dest, const void *src, size_t n)
{
	uintptr_t d = (uintptr_t)dest;
	uintptr_t s = (uintptr_t)src;

	if (d - s >= n)
		return __memcpy(dest, src, n);
	if (n == 0)
		return dest;

	void *dl = (char *)dest + n - 1;
	const void *sl = (const char *)src + n - 1;
	asm volatile("std\n\trep movsb\n\tcld" : "+D"(dl), "+S"(sl), "+c"(n) : : "memory");
	return dest;
}

void *memmove(void *dest, const void *src, size_t n)
{
	return __memmove(dest, src, n);
}

} // extern "C"
