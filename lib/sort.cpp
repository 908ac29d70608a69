// Heap sort with a bottom-up sift-down: the element is first carried down
// along the path of larger children to a leaf (one comparison per level),
// then backed up to where it belongs. Offsets are kept pre-multiplied by
// the element size so that the loop needs no multiplication.
#include <orvek/sort.h>

namespace {

// The swap argument may hold one of these small values in place of a
// function: none of them can be a function's address.
#define SWAP_WORDS_64 ((swap_r_func_t)0)
#define SWAP_WORDS_32 ((swap_r_func_t)1)
#define SWAP_BYTES ((swap_r_func_t)2)
#define SWAP_WRAPPER ((swap_r_func_t)3)

// Carries the two-argument functions of sort() through sort_r's priv.
struct wrapper {
	cmp_func_t cmp;
	swap_func_t swap;
};

// Unaligned word access is allowed on this processor, so the unit is
// chosen by the size alone. The units are exchanged from the last to the
// first.
void swap_words_64(void *a, void *b, size_t n)
{
	do {
		u64 t;
		n -= 8;
		__builtin_memcpy(&t, (char *)a + n, 8);
		__builtin_memcpy((char *)a + n, (char *)b + n, 8);
		__builtin_memcpy((char *)b + n, &t, 8);
	} while (n);
}

void swap_words_32(void *a, void *b, size_t n)
{
	do {
		u32 t;
		n -= 4;
		__builtin_memcpy(&t, (char *)a + n, 4);
		__builtin_memcpy((char *)a + n, (char *)b + n, 4);
		__builtin_memcpy((char *)b + n, &t, 4);
	} while (n);
}

void swap_bytes(void *a, void *b, size_t n)
{
	do {
		char t = ((char *)a)[--n];
		((char *)a)[n] = ((char *)b)[n];
		((char *)b)[n] = t;
	} while (n);
}

inline void do_swap(void *a, void *b, size_t size, swap_r_func_t swap_func, const void *priv)
{
	if (swap_func == SWAP_WRAPPER) {
		((const struct wrapper *)priv)->swap(a, b, (int)size);
		return;
	}
	if (swap_func == SWAP_WORDS_64)
		swap_words_64(a, b, size);
	else if (swap_func == SWAP_WORDS_32)
		swap_words_32(a, b, size);
	else if (swap_func == SWAP_BYTES)
		swap_bytes(a, b, size);
	else
		swap_func(a, b, (int)size, priv);
}

// A NULL comparison means the two-argument one of the wrapper in priv.
inline int do_cmp(const void *a, const void *b, cmp_r_func_t cmp, const void *priv)
{
	if (cmp == nullptr)
		return ((const struct wrapper *)priv)->cmp(a, b);
	return cmp(a, b, priv);
}

// Offset of the parent of the element at offset i: ((i/size - 1) / 2) *
// size computed without dividing by size. (i - size) is an odd multiple of
// size exactly when it has size's lowest set bit set.
inline size_t parent(size_t i, unsigned int lsbit, size_t size)
{
	i -= size;
	i -= size & -(i & lsbit);
	return i / 2;
}

} // namespace

extern "C" void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func,
		       const void *priv)
{
	char *b0 = (char *)base;
	size_t n = num * size, a = (num / 2) * size;
	const unsigned int lsbit = (unsigned int)(size & -size);

	if (!a)
		return;
	if (swap_func == SWAP_WRAPPER && !((const struct wrapper *)priv)->swap)
		swap_func = nullptr;
	if (!swap_func) {
		if (size % 8 == 0)
			swap_func = SWAP_WORDS_64;
		else if (size % 4 == 0)
			swap_func = SWAP_WORDS_32;
		else
			swap_func = SWAP_BYTES;
	}

	// a > 0: building the heap, sifting the element at a down. Then each
	// round moves the largest element (the root) to its final place n.
	for (;;) {
		size_t b, c, d;

		if (a)
			a -= size;
		else if (n -= size)
			do_swap(b0, b0 + n, size, swap_func, priv);
		else
			break;

		for (b = a; c = 2 * b + size, (d = c + size) < n;)
			b = do_cmp(b0 + c, b0 + d, cmp_func, priv) >= 0 ? c : d;
		if (d == n)
			b = c;

		while (b != a && do_cmp(b0 + a, b0 + b, cmp_func, priv) >= 0)
			b = parent(b, lsbit, size);
		c = b;
		while (b != a) {
			b = parent(b, lsbit, size);
			do_swap(b0 + b, b0 + c, size, swap_func, priv);
		}
	}
}

extern "C" void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	struct wrapper w = {
		.cmp = cmp_func,
		.swap = swap_func,
	};

	sort_r(base, num, size, nullptr, SWAP_WRAPPER, &w);
}
