// The window arithmetic of on-demand readahead, free of kernel state so
// that it can be checked on its own. Sizes are in pages.
#pragma once

#include <stdbool.h>

// The state kept per open file (the leading fields of file_ra_state).
struct ra_window {
	unsigned long start;
	unsigned int size;
	unsigned int async_size;
};

// What the window decision asks of the page cache.
struct ra_cache_probe {
	void *ctx;
	// First index at or after index (scanning max_scan) without a folio;
	// 0 when the search wrapped.
	unsigned long (*next_miss)(void *ctx, unsigned long index, unsigned long max_scan);
	// First index at or before index without a folio; all-ones when the
	// search ran past index 0.
	unsigned long (*prev_miss)(void *ctx, unsigned long index, unsigned long max_scan);
};

enum ra_verdict {
	RA_NONE = 0,	   // read nothing
	RA_WINDOW = 1,	   // read the window now in the state
	RA_RANDOM = 2,	   // a small random read: just the request, state untouched
};

// A first window for a request of req pages: req rounded up to a power of
// two, widened 4x while small and 2x while moderate.
static inline unsigned long ra_init_size(unsigned long req, unsigned long max)
{
	unsigned long r = req <= 1 ? 1 : 1UL << (64 - __builtin_clzl(req - 1));

	if (r <= max / 32)
		return r * 4;
	if (r <= max / 4)
		return r * 2;
	return max;
}

// The window that follows one of cur pages.
static inline unsigned long ra_next_size(unsigned long cur, unsigned long max)
{
	if (cur < max / 16)
		return 4 * cur;
	if (cur <= max / 2)
		return 2 * cur;
	return max;
}

// Decides the window for a read of req pages at index. max is the window
// cap; order is the order of the marker folio (0 without one); marker says
// the read met a readahead marker; prev_index is the page of the previous
// read's end.
static inline enum ra_verdict ra_ondemand_window(struct ra_window *ra, unsigned long index, unsigned long req,
						 unsigned long max, unsigned int order, bool marker,
						 unsigned long prev_index, const struct ra_cache_probe *probe)
{
	unsigned long expected, start, size, async;

	if (!index)
		goto initial;

	// The stream reached the marker or the end of the window: ramp up.
	expected = (ra->start + ra->size - ra->async_size) & ~((1UL << order) - 1);
	if (index == expected || index == ra->start + ra->size) {
		start = ra->start + ra->size;
		size = ra_next_size(ra->size, max);
		if (size < ra->size)
			size = ra->size;
		async = size;
		goto readit;
	}

	// A marker without matching state (interleaved streams): continue
	// after the cached run that follows.
	if (marker) {
		start = probe->next_miss(probe->ctx, index + 1, max);
		if (!start || start - index > max)
			return RA_NONE;
		size = ra_next_size(start - index + req, max);
		async = size;
		goto readit;
	}

	if (req > max)
		goto initial;
	if (index - prev_index <= 1)
		goto initial;

	// Context readahead: as much as is already cached just before index.
	{
		unsigned long miss = probe->prev_miss(probe->ctx, index - 1, max);
		unsigned long history = index - 1 - miss;

		if (history > req) {
			if (miss == ~0UL)
				history *= 2;
			start = index;
			size = history + req < max ? history + req : max;
			async = 1;
			goto readit;
		}
	}
	return RA_RANDOM;

initial:
	start = index;
	size = ra_init_size(req, max);
	async = size > req ? size - req : size;

readit:
	// A read that would hit its own marker at once gets the next window
	// merged in.
	if (index == start && size == async) {
		unsigned long add = ra_next_size(size, max);

		if (size + add <= max) {
			async = add;
			size += add;
		} else {
			size = max;
			async = max / 2;
		}
	}
	ra->start = start;
	ra->size = (unsigned int)size;
	ra->async_size = (unsigned int)async;
	return RA_WINDOW;
}
