// On-demand readahead windows: first windows, ramps at the marker, the
// merge of a window that would hit its own marker, interleaved streams,
// context readahead and random reads.
#include <gtest/gtest.h>

#include "../../../mm/readahead_window.h"

namespace {

// A cache holding pages [lo, hi).
struct fake_cache {
	unsigned long lo, hi;
};

unsigned long next_miss(void *ctx, unsigned long index, unsigned long max_scan)
{
	auto *c = static_cast<fake_cache *>(ctx);
	for (unsigned long i = 0; i < max_scan; i++, index++)
		if (index < c->lo || index >= c->hi)
			return index;
	return index;
}

unsigned long prev_miss(void *ctx, unsigned long index, unsigned long max_scan)
{
	auto *c = static_cast<fake_cache *>(ctx);
	for (unsigned long i = 0; i < max_scan; i++, index--) {
		if (index < c->lo || index >= c->hi)
			return index;
		if (index == 0)
			return ~0UL;
	}
	return index;
}

TEST(ReadaheadWindow, SizeSteps)
{
	struct {
		unsigned long req, max, init;
	} init_cases[] = {
		{1, 32, 4}, {2, 32, 4}, {3, 32, 8}, {4, 32, 8}, {8, 32, 16}, {9, 32, 32}, {64, 64, 64}, {1, 512, 4}, {16, 512, 64},
	};
	for (auto &c : init_cases)
		EXPECT_EQ(ra_init_size(c.req, c.max), c.init) << c.req << "/" << c.max;

	struct {
		unsigned long cur, max, next;
	} next_cases[] = {
		{1, 32, 4}, {2, 32, 4}, {4, 32, 8}, {16, 32, 32}, {17, 32, 32}, {32, 32, 32}, {8, 512, 32}, {256, 512, 512},
	};
	for (auto &c : next_cases)
		EXPECT_EQ(ra_next_size(c.cur, c.max), c.next) << c.cur << "/" << c.max;
}

TEST(ReadaheadWindow, Decisions)
{
	struct step {
		const char *what;
		ra_window before;
		unsigned long index, req, max;
		unsigned int order;
		bool marker;
		unsigned long prev_index;
		fake_cache cache;
		ra_verdict verdict;
		ra_window after;
	} steps[] = {
		{"first read of one page", {0, 0, 0}, 0, 1, 32, 0, false, ~0UL, {0, 0}, RA_WINDOW, {0, 4, 3}},
		{"marker on page 1 ramps to 8 at 4", {0, 4, 3}, 1, 1, 32, 0, true, 0, {0, 4}, RA_WINDOW, {4, 8, 8}},
		{"end of window reached", {4, 8, 8}, 12, 1, 32, 0, false, 11, {0, 12}, RA_WINDOW, {12, 32, 16}},
		{"ramp capped at max", {12, 16, 16}, 12, 1, 32, 0, true, 11, {0, 28}, RA_WINDOW, {28, 32, 32}},
		{"large request raises max", {0, 0, 0}, 0, 64, 64, 0, false, ~0UL, {0, 0}, RA_WINDOW, {0, 64, 32}},
		{"sequential miss starts afresh", {0, 0, 0}, 100, 2, 32, 0, false, 99, {0, 0}, RA_WINDOW, {100, 4, 2}},
		{"oversized request", {0, 0, 0}, 100, 40, 32, 0, false, 5, {0, 0}, RA_WINDOW, {100, 32, 16}},
		{"small random read", {7, 4, 2}, 100, 1, 32, 0, false, 5, {0, 0}, RA_RANDOM, {7, 4, 2}},
		{"context readahead from cached history", {0, 0, 0}, 100, 1, 32, 0, false, 5, {90, 100}, RA_WINDOW,
		 {100, 11, 1}},
		{"history back to page 0 counts double", {0, 0, 0}, 10, 1, 32, 0, false, 50, {0, 10}, RA_WINDOW,
		 {10, 21, 1}},
		{"interleaved marker continues after the cached run", {500, 4, 3}, 100, 1, 32, 0, true, 5, {100, 108},
		 RA_WINDOW, {108, 18, 18}},
		{"marker with the cached run too long", {500, 4, 3}, 100, 1, 32, 0, true, 5, {100, 200}, RA_NONE,
		 {500, 4, 3}},
		{"marker of an order-2 folio", {0, 16, 12}, 4, 1, 32, 2, true, 3, {0, 16}, RA_WINDOW, {16, 32, 32}},
	};

	for (auto &s : steps) {
		ra_window w = s.before;
		ra_cache_probe probe = {&s.cache, next_miss, prev_miss};
		EXPECT_EQ(ra_ondemand_window(&w, s.index, s.req, s.max, s.order, s.marker, s.prev_index, &probe),
			  s.verdict)
			<< s.what;
		EXPECT_EQ(w.start, s.after.start) << s.what;
		EXPECT_EQ(w.size, s.after.size) << s.what;
		EXPECT_EQ(w.async_size, s.after.async_size) << s.what;
	}
}

} // namespace
