// Set bits in a memory area.
#include <orvek/bitmap.h>
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/kernel.h>
#include <orvek/memutil.h>

// The unaligned head and the tail are counted byte by byte and the middle
// word by word, so the count does not depend on the byte order.
extern "C" size_t memweight(const void *ptr, size_t bytes)
{
	size_t ret = 0;
	const unsigned char *bitmap = (const unsigned char *)ptr;

	for (; bytes > 0 && ((unsigned long)bitmap) % sizeof(long); bytes--, bitmap++)
		ret += hweight8(*bitmap);

	size_t longs = bytes / sizeof(long);
	if (longs) {
		// bitmap_weight counts an unsigned int number of bits.
		BUG_ON(longs >= INT_MAX / BITS_PER_LONG);
		ret += bitmap_weight((const unsigned long *)bitmap, (unsigned int)(longs * BITS_PER_LONG));
		bytes -= longs * sizeof(long);
		bitmap += longs * sizeof(long);
	}
	for (; bytes > 0; bytes--, bitmap++)
		ret += hweight8(*bitmap);

	return ret;
}
