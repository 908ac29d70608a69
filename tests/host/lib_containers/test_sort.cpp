// Heap sort against the host library's sort, and binary search.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "containers_support.h"
#include "kernel_names.h"

#include <orvek/bsearch.h>
#include <orvek/sort.h>
#include <orvek/string.h>

namespace {

int calls;

int cmp_int(const void *a, const void *b)
{
	calls++;
	int x = *(const int *)a, y = *(const int *)b;
	return (x > y) - (x < y);
}

void swap_int(void *a, void *b, int size)
{
	EXPECT_EQ(size, 4);
	int t = *(int *)a;
	*(int *)a = *(int *)b;
	*(int *)b = t;
}

std::vector<int> make(const char *kind, size_t n, std::mt19937 &rng)
{
	std::vector<int> v(n);
	for (size_t i = 0; i < n; i++) {
		if (!strcmp(kind, "random"))
			v[i] = (int)(rng() % 1000) - 500;
		else if (!strcmp(kind, "sorted"))
			v[i] = (int)i;
		else if (!strcmp(kind, "reversed"))
			v[i] = (int)(n - i);
		else
			v[i] = 7;
	}
	return v;
}

TEST(Sort, MatchesReferenceOnEveryShape)
{
	std::mt19937 rng(1);
	for (const char *kind : {"random", "sorted", "reversed", "equal"}) {
		for (size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 32, 33, 100, 1000, 4097}) {
			auto v = make(kind, n, rng), ref = v;
			ctest::ref_sort(ref);
			calls = 0;
			sort(v.data(), n, sizeof(int), cmp_int, nullptr);
			ASSERT_EQ(v, ref) << kind << " " << n;
			if (n < 2) {
				EXPECT_EQ(calls, 0);
			} else {
				// At most about 2 n log2 n comparisons in every case.
				EXPECT_LE(calls, (int)(2 * n * (32 - __builtin_clz((unsigned)n)) + n));
			}
			auto w = make(kind, n, rng);
			sort(w.data(), n, sizeof(int), cmp_int, swap_int);
			ref = w;
			ctest::ref_sort(ref);
			sort(w.data(), n, sizeof(int), cmp_int, swap_int);
			ASSERT_EQ(w, ref);
		}
	}
}

// Elements of 6, 12, 16 and 20 bytes, at an odd address: the built-in
// swaps move whole elements whatever their unit.
template <size_t N>
struct Elem {
	unsigned char b[N];
};

template <size_t N>
int cmp_elem(const void *a, const void *b)
{
	return memcmp(a, b, N);
}

template <size_t N>
void check_elem_size()
{
	std::mt19937 rng(N);
	const size_t n = 300;
	std::vector<unsigned char> storage(n * N + 1);
	unsigned char *base = storage.data() + 1;
	for (size_t i = 0; i < n * N; i++)
		base[i] = (unsigned char)(rng() % 4);
	std::vector<std::vector<unsigned char>> before;
	for (size_t i = 0; i < n; i++)
		before.emplace_back(base + i * N, base + (i + 1) * N);

	sort(base, n, N, cmp_elem<N>, nullptr);
	std::vector<std::vector<unsigned char>> after;
	for (size_t i = 0; i < n; i++) {
		after.emplace_back(base + i * N, base + (i + 1) * N);
		if (i) {
			ASSERT_LE(memcmp(base + (i - 1) * N, base + i * N, N), 0) << "size " << N;
		}
	}
	std::stable_sort(before.begin(), before.end());
	EXPECT_EQ(after, before) << "size " << N;
}

TEST(Sort, BuiltinSwapsForOddSizes)
{
	check_elem_size<1>();
	check_elem_size<6>();
	check_elem_size<12>();
	check_elem_size<16>();
	check_elem_size<20>();
	check_elem_size<24>();
}

int cmp_r(const void *a, const void *b, const void *priv)
{
	int sign = *(const int *)priv;
	int x = *(const int *)a, y = *(const int *)b;
	return sign * ((x > y) - (x < y));
}

TEST(Sort, SortRPassesPriv)
{
	int v[] = {3, 1, 2, 9, -4};
	int sign = -1;
	sort_r(v, 5, sizeof(int), cmp_r, nullptr, &sign);
	EXPECT_EQ(std::vector<int>(v, v + 5), (std::vector<int>{9, 3, 2, 1, -4}));
	int w[] = {3, 1, 2};
	sort(w, 3, sizeof(int), cmp_int, nullptr);
	EXPECT_EQ(std::vector<int>(w, w + 3), (std::vector<int>{1, 2, 3}));
	sort(w, 3, 0, cmp_int, nullptr); // size 0: nothing to do
}

TEST(Bsearch, FindsOrMisses)
{
	int a[] = {1, 3, 5, 7, 9, 11};
	for (int i = 0; i < 6; i++) {
		int key = a[i];
		EXPECT_EQ(bsearch(&key, a, 6, sizeof(int), cmp_int), &a[i]);
	}
	for (int key : {0, 2, 6, 10, 12}) {
		for (size_t n = 0; n <= 6; n++)
			EXPECT_EQ(bsearch(&key, a, n, sizeof(int), cmp_int), nullptr) << key;
	}
	int one = 1;
	calls = 0;
	int key = 4;
	EXPECT_EQ(bsearch(&key, &one, 1, sizeof(int), cmp_int), nullptr);
	EXPECT_EQ(calls, 1);
	int eq[] = {4, 4, 4, 4};
	EXPECT_NE(bsearch(&key, eq, 4, sizeof(int), cmp_int), nullptr);
}

} // namespace
