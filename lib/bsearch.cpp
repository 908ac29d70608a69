// Binary search: each step halves the remaining range around its middle
// element, so a search of n elements makes at most log2(n) + 1 comparisons.
#include <orvek/bsearch.h>

extern "C" void *bsearch(const void *key, const void *base, size_t num, size_t size, cmp_func_t cmp)
{
	const char *lo = (const char *)base;

	while (num > 0) {
		const char *pivot = lo + (num >> 1) * size;
		int result = cmp(key, pivot);

		if (result == 0)
			return (void *)pivot;
		if (result > 0) {
			lo = pivot + size;
			num--;
		}
		num >>= 1;
	}
	return nullptr;
}
