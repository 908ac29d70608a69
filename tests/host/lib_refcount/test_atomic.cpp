// The atomic_t family's conditional add: it wraps like the processor's add
// (the test binary runs with UBSan aborting on signed overflow) and refuses
// only the excluded value.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "kernel_names.h"

#include <orvek/atomic.h>

namespace {

template <typename A, typename T> struct ops {
	bool (*add_unless)(A *, T, T);
	bool (*inc_not_zero)(A *);
	void (*set)(A *, T);
	T (*read)(const A *);
};

template <typename A, typename T> void check_add_unless(const ops<A, T> &o)
{
	constexpr T max = std::numeric_limits<T>::max();
	constexpr T min = std::numeric_limits<T>::min();
	struct row {
		T start, add, unless;
		bool added;
		T result;
	} const rows[] = {
		{5, 3, 0, true, 8},
		{0, 3, 0, false, 0},
		{7, -2, 7, false, 7},
		{max, 1, 0, true, min},	 // wraps at the top
		{min, -1, 0, true, max}, // wraps at the bottom
		{max, max, min, true, (T)-2},
		{min, min, max, true, 0},
		{-1, 1, 5, true, 0},
	};
	for (const row &r : rows) {
		A v;
		o.set(&v, r.start);
		EXPECT_EQ(o.add_unless(&v, r.add, r.unless), r.added) << r.start << " + " << r.add;
		EXPECT_EQ(o.read(&v), r.result) << r.start << " + " << r.add;
	}
	A v;
	o.set(&v, max);
	EXPECT_TRUE(o.inc_not_zero(&v));
	EXPECT_EQ(o.read(&v), min);
	o.set(&v, 0);
	EXPECT_FALSE(o.inc_not_zero(&v));
	EXPECT_EQ(o.read(&v), 0);
}

TEST(Atomic, AddUnlessWrapsAcrossTheSignedRange)
{
	check_add_unless(ops<atomic_t, int>{
		[](atomic_t *v, int i, int u) { return atomic_add_unless(v, i, u); },
		[](atomic_t *v) { return atomic_inc_not_zero(v); },
		[](atomic_t *v, int i) { atomic_set(v, i); },
		[](const atomic_t *v) { return atomic_read(v); }});
	check_add_unless(ops<atomic64_t, s64>{
		[](atomic64_t *v, s64 i, s64 u) { return atomic64_add_unless(v, i, u); },
		[](atomic64_t *v) { return atomic64_inc_not_zero(v); },
		[](atomic64_t *v, s64 i) { atomic64_set(v, i); },
		[](const atomic64_t *v) { return atomic64_read(v); }});
	check_add_unless(ops<atomic_long_t, long>{
		[](atomic_long_t *v, long i, long u) { return atomic_long_add_unless(v, i, u); },
		[](atomic_long_t *v) { return atomic_long_inc_not_zero(v); },
		[](atomic_long_t *v, long i) { atomic_long_set(v, i); },
		[](const atomic_long_t *v) { return atomic_long_read(v); }});
}

} // namespace
