// Bitmaps and bit searches against a std::vector<bool> model, at lengths
// around word boundaries; the text forms by table and by round trip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "containers_support.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/bitmap.h>
#include <orvek/errno.h>
#include <orvek/find.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

namespace {

const unsigned int kLengths[] = {0, 1, 63, 64, 65, 127, 128, 4097};

// A bitmap in an exactly sized heap block, so that a read past its last
// word is caught by AddressSanitizer. Tail bits are random garbage: no
// query may look at them.
struct Bm {
	unsigned int n;
	std::unique_ptr<unsigned long[]> w;

	explicit Bm(unsigned int nbits) : n(nbits), w(new unsigned long[BITS_TO_LONGS(nbits)]()) {}
	unsigned long *p() { return w.get(); }
	size_t words() const { return BITS_TO_LONGS(n); }
	bool get(unsigned int i) const { return (w[i / 64] >> (i % 64)) & 1; }
	void put(unsigned int i, bool v)
	{
		if (v)
			w[i / 64] |= 1UL << (i % 64);
		else
			w[i / 64] &= ~(1UL << (i % 64));
	}
	std::vector<bool> model() const
	{
		std::vector<bool> m(n);
		for (unsigned int i = 0; i < n; i++)
			m[i] = get(i);
		return m;
	}
};

void fill_random(Bm &b, std::mt19937_64 &rng, int density_pct)
{
	for (size_t i = 0; i < b.words(); i++)
		b.w[i] = rng(); // garbage in the tail too
	for (unsigned int i = 0; i < b.n; i++)
		b.put(i, (int)(rng() % 100) < density_pct);
}

unsigned long model_next(const std::vector<bool> &m, unsigned long start, bool want)
{
	for (unsigned long i = start; i < m.size(); i++)
		if (m[i] == want)
			return i;
	return m.size();
}

// nexts[i]: the first position >= i whose value is want (size when none).
std::vector<unsigned long> model_nexts(const std::vector<bool> &m, bool want)
{
	std::vector<unsigned long> r(m.size() + 2, m.size());
	for (size_t i = m.size(); i-- > 0;)
		r[i] = m[i] == want ? i : r[i + 1];
	return r;
}

std::vector<bool> zip(const std::vector<bool> &a, const std::vector<bool> &b, bool andnot)
{
	std::vector<bool> r(a.size());
	for (size_t i = 0; i < a.size(); i++)
		r[i] = a[i] && (andnot ? !b[i] : b[i]);
	return r;
}

class BitmapModel : public ::testing::TestWithParam<unsigned int> {};

TEST_P(BitmapModel, SearchesMatchModel)
{
	const unsigned int n = GetParam();
	std::mt19937_64 rng(n * 7919 + 1);

	for (int density : {0, 3, 50, 97, 100}) {
		Bm a(n), b(n);
		fill_random(a, rng, density);
		fill_random(b, rng, 50);
		auto ma = a.model(), mb = b.model();
		auto mand = zip(ma, mb, false), mandnot = zip(ma, mb, true);
		unsigned long weight = std::count(ma.begin(), ma.end(), true);

		EXPECT_EQ(find_first_bit(a.p(), n), model_next(ma, 0, true));
		EXPECT_EQ(find_first_zero_bit(a.p(), n), model_next(ma, 0, false));
		EXPECT_EQ(find_first_and_bit(a.p(), b.p(), n), model_next(mand, 0, true));
		unsigned long last = n;
		for (unsigned long i = n; i-- > 0;)
			if (ma[i]) {
				last = i;
				break;
			}
		EXPECT_EQ(find_last_bit(a.p(), n), n ? last : 0);
		auto set = model_nexts(ma, true), zero = model_nexts(ma, false);
		auto andset = model_nexts(mand, true), andnotset = model_nexts(mandnot, true);
		for (unsigned long s = 0; s <= n + 1; s++) {
			ASSERT_EQ(find_next_bit(a.p(), n, s), set[s]) << "start " << s;
			ASSERT_EQ(find_next_zero_bit(a.p(), n, s), zero[s]) << "start " << s;
			ASSERT_EQ(find_next_and_bit(a.p(), b.p(), n, s), andset[s]);
			ASSERT_EQ(find_next_andnot_bit(a.p(), b.p(), n, s), andnotset[s]);
		}
		auto positions = [&](const std::vector<bool> &m) {
			std::vector<unsigned long> p;
			for (unsigned long i = 0; i < m.size(); i++)
				if (m[i])
					p.push_back(i);
			return p;
		};
		auto pa = positions(ma), pand = positions(mand), pandnot = positions(mandnot);
		auto nth = [&](const std::vector<unsigned long> &p, unsigned long k) { return k < p.size() ? p[k] : n; };
		for (unsigned long k = 0; k <= weight + 1; k++) {
			ASSERT_EQ(find_nth_bit(a.p(), n, k), nth(pa, k)) << "n " << k;
			ASSERT_EQ(__find_nth_bit(a.p(), n, k), nth(pa, k)) << "n " << k;
			ASSERT_EQ(find_nth_and_bit(a.p(), b.p(), n, k), nth(pand, k));
			ASSERT_EQ(find_nth_andnot_bit(a.p(), b.p(), n, k), nth(pandnot, k));
		}
		unsigned int seen = 0, bit;
		for_each_set_bit(bit, a.p(), n) {
			ASSERT_TRUE(ma[bit]);
			seen++;
		}
		EXPECT_EQ(seen, weight);
	}
}

TEST_P(BitmapModel, SetAlgebraMatchesModel)
{
	const unsigned int n = GetParam();
	std::mt19937_64 rng(n * 31 + 5);

	for (int round = 0; round < 20; round++) {
		Bm a(n), b(n), c(n), d(n);
		fill_random(a, rng, (int)(rng() % 101));
		fill_random(b, rng, (int)(rng() % 101));
		auto ma = a.model(), mb = b.model();
		auto mand = zip(ma, mb, false), mandnot = zip(ma, mb, true);

		EXPECT_EQ(bitmap_weight(a.p(), n), (unsigned)std::count(ma.begin(), ma.end(), true));
		EXPECT_EQ(bitmap_weight_and(a.p(), b.p(), n), (unsigned)std::count(mand.begin(), mand.end(), true));
		EXPECT_EQ(bitmap_equal(a.p(), b.p(), n), ma == mb);
		EXPECT_EQ(bitmap_intersects(a.p(), b.p(), n), std::count(mand.begin(), mand.end(), true) > 0);
		EXPECT_EQ(bitmap_subset(a.p(), b.p(), n), mand == ma);
		EXPECT_EQ(bitmap_empty(a.p(), n), std::count(ma.begin(), ma.end(), true) == 0);
		EXPECT_EQ(bitmap_full(a.p(), n), std::count(ma.begin(), ma.end(), true) == (long)n);

		// and / andnot: the tail of the destination is zero.
		fill_random(c, rng, 50);
		EXPECT_EQ(bitmap_and(c.p(), a.p(), b.p(), n), std::count(mand.begin(), mand.end(), true) > 0);
		EXPECT_EQ(c.model(), mand);
		if (n % 64) {
			EXPECT_EQ(c.w[n / 64] & ~BITMAP_LAST_WORD_MASK(n), 0UL);
		}
		EXPECT_EQ(bitmap_andnot(c.p(), a.p(), b.p(), n), std::count(mandnot.begin(), mandnot.end(), true) > 0);
		EXPECT_EQ(c.model(), mandnot);

		bitmap_or(c.p(), a.p(), b.p(), n);
		bitmap_xor(d.p(), a.p(), b.p(), n);
		for (unsigned int i = 0; i < n; i++) {
			ASSERT_EQ(c.get(i), ma[i] || mb[i]);
			ASSERT_EQ(d.get(i), ma[i] != mb[i]);
		}
		EXPECT_TRUE(bitmap_or_equal(a.p(), b.p(), c.p(), n));
		if (n) {
			c.put(n - 1, !c.get(n - 1));
			EXPECT_FALSE(bitmap_or_equal(a.p(), b.p(), c.p(), n));
		}
		bitmap_complement(c.p(), a.p(), n);
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(c.get(i), !ma[i]);
		bitmap_replace(d.p(), a.p(), b.p(), c.p(), n); // mask = ~a
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(d.get(i), ma[i] ? ma[i] : mb[i]);

		// Ranges set and cleared.
		if (n) {
			unsigned int start = rng() % n, len = rng() % (n - start + 1);
			auto m = ma;
			bitmap_set(a.p(), start, len);
			for (unsigned int i = start; i < start + len; i++)
				m[i] = true;
			ASSERT_EQ(a.model(), m);
			start = rng() % n;
			len = rng() % (n - start + 1);
			bitmap_clear(a.p(), start, len);
			for (unsigned int i = start; i < start + len; i++)
				m[i] = false;
			ASSERT_EQ(a.model(), m);
		}
	}
}

TEST_P(BitmapModel, ShiftsAndCutMatchModel)
{
	const unsigned int n = GetParam();
	std::mt19937_64 rng(n + 99);

	for (unsigned int shift : {0u, 1u, 5u, 63u, 64u, 65u, 130u, n ? n - 1 : 0u, n, n + 70}) {
		Bm a(n), r(n);
		fill_random(a, rng, 50);
		auto ma = a.model();

		bitmap_shift_right(r.p(), a.p(), shift, n);
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(r.get(i), (uint64_t)i + shift < n && ma[i + shift]) << "shr " << shift << " bit " << i;
		bitmap_shift_left(r.p(), a.p(), shift, n);
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(r.get(i), i >= shift && ma[i - shift]) << "shl " << shift << " bit " << i;

		// In place.
		Bm c(n);
		for (size_t i = 0; i < a.words(); i++)
			c.w[i] = a.w[i];
		bitmap_shift_right(c.p(), c.p(), shift, n);
		for (unsigned int i = 0; i < n; i++)
			ASSERT_EQ(c.get(i), (uint64_t)i + shift < n && ma[i + shift]);
	}

	// bitmap_cut with a clean tail: bits above the cut move down.
	for (int round = 0; round < 10 && n; round++) {
		Bm a(n), r(n);
		fill_random(a, rng, 50);
		bitmap_copy_clear_tail(a.p(), a.p(), n);
		auto ma = a.model();
		unsigned int first = rng() % n, cut = rng() % (n - first + 1);
		bitmap_cut(r.p(), a.p(), first, cut, n);
		std::vector<bool> m(ma.begin(), ma.begin() + first);
		m.insert(m.end(), ma.begin() + first + cut, ma.end());
		m.resize(n, false);
		ASSERT_EQ(r.model(), m) << "first " << first << " cut " << cut;
		bitmap_cut(a.p(), a.p(), first, cut, n);
		ASSERT_EQ(a.model(), m);
	}
}

TEST_P(BitmapModel, Arr32RoundTripAndTail)
{
	const unsigned int n = GetParam();
	std::mt19937_64 rng(n + 3);
	Bm a(n), b(n);
	fill_random(a, rng, 50);
	std::vector<u32> arr(BITS_TO_U32(n) + 1, 0xdeadbeef);

	bitmap_to_arr32(arr.data(), a.p(), n);
	EXPECT_EQ(arr.back(), 0xdeadbeefu); // nothing beyond ceil(n/32) values
	if (n % 32) {
		EXPECT_EQ(arr[BITS_TO_U32(n) - 1] >> (n % 32), 0u);
	}
	fill_random(b, rng, 50);
	bitmap_from_arr32(b.p(), arr.data(), n);
	EXPECT_EQ(b.model(), a.model());
	if (n % 64) {
		EXPECT_EQ(b.w[n / 64] & ~BITMAP_LAST_WORD_MASK(n), 0UL);
	}
}

TEST_P(BitmapModel, RemapOntoFoldMatchModel)
{
	const unsigned int n = GetParam();
	std::mt19937_64 rng(n + 11);
	if (!n)
		return;

	for (int round = 0; round < 10; round++) {
		Bm src(n), oldm(n), newm(n), dst(n);
		fill_random(src, rng, 40);
		fill_random(oldm, rng, 60);
		fill_random(newm, rng, round == 0 ? 0 : 30);
		auto ms = src.model(), mo = oldm.model(), mn = newm.model();
		unsigned long w = std::count(mn.begin(), mn.end(), true);

		std::vector<long> below(n + 1, 0); // set bits of old below i
		std::vector<unsigned long> newpos;
		for (unsigned int i = 0; i < n; i++) {
			below[i + 1] = below[i] + mo[i];
			if (mn[i])
				newpos.push_back(i);
		}
		std::vector<bool> expect(n);
		for (unsigned int i = 0; i < n; i++) {
			if (!ms[i])
				continue;
			long ord = mo[i] ? below[i] : -1;
			if (ord < 0 || !w)
				expect[i] = true;
			else
				expect[newpos[ord % w]] = true;
			if (i % 17 == 0 || n < 200) {
				EXPECT_EQ(bitmap_bitremap((int)i, oldm.p(), newm.p(), (int)n),
					  (ord < 0 || !w) ? (int)i : (int)newpos[ord % w]);
			}
		}
		bitmap_remap(dst.p(), src.p(), oldm.p(), newm.p(), n);
		ASSERT_EQ(dst.model(), expect);

		std::vector<bool> onto(n);
		unsigned long m = 0;
		for (unsigned int i = 0; i < n; i++)
			if (mo[i]) {
				if (ms[m])
					onto[i] = true;
				m++;
			}
		bitmap_onto(dst.p(), src.p(), oldm.p(), n);
		ASSERT_EQ(dst.model(), onto);

		unsigned int sz = 1 + rng() % n;
		std::vector<bool> fold(n);
		for (unsigned int i = 0; i < n; i++)
			if (ms[i])
				fold[i % sz] = true;
		bitmap_fold(dst.p(), src.p(), sz, n);
		ASSERT_EQ(dst.model(), fold);
	}
}

INSTANTIATE_TEST_SUITE_P(Lengths, BitmapModel, ::testing::ValuesIn(kLengths));

TEST(BitSearch, Edges)
{
	unsigned long w[2] = {0, 0};

	// Past the size: no memory is read (a null map would fault).
	EXPECT_EQ(_find_next_bit(nullptr, 100, 100), 100UL);
	EXPECT_EQ(_find_next_bit(nullptr, 100, 200), 100UL);
	EXPECT_EQ(__find_nth_bit(nullptr, 100, 100), 100UL);
	EXPECT_EQ(_find_first_bit(nullptr, 0), 0UL);
	EXPECT_EQ(_find_last_bit(nullptr, 0), 0UL);

	// A set bit in the tail is never reported.
	w[1] = 1UL << (75 - 64);
	EXPECT_EQ(_find_first_bit(w, 70), 70UL);
	EXPECT_EQ(_find_last_bit(w, 70), 70UL);
	w[0] = 1UL << 63;
	EXPECT_EQ(_find_last_bit(w, 64), 63UL);

	unsigned long a[1] = {0b1111}, b[1] = {0b0101};
	EXPECT_EQ(__find_nth_andnot_bit(a, b, 64, 0), 1UL);
	EXPECT_EQ(__find_nth_andnot_bit(a, b, 64, 1), 3UL);
	EXPECT_EQ(__find_nth_andnot_bit(a, b, 64, 2), 64UL);

	unsigned long clump = 0xdead, m[2] = {1UL << 13 | 1UL << 9, 0};
	EXPECT_EQ(find_next_clump8(&clump, m, 128, 0), 8UL);
	EXPECT_EQ(clump, 0x22UL);
	clump = 0xdead;
	EXPECT_EQ(find_next_clump8(&clump, m, 128, 16), 128UL);
	EXPECT_EQ(clump, 0xdeadUL);
}

// ---- Parsing and printing. ----

struct ParseCase {
	const char *text;
	int nbits;
	int ret;
	std::vector<unsigned int> bits; // bits set afterwards
};

std::vector<unsigned int> set_bits(const unsigned long *map, unsigned int n)
{
	std::vector<unsigned int> r;
	unsigned int bit;
	for_each_set_bit(bit, map, n)
		r.push_back(bit);
	return r;
}

TEST(BitmapParse, MaskTable)
{
	const ParseCase cases[] = {
		{"1ffffffff", 32, -EOVERFLOW, {}},
		{"1,0", 64, 0, {32}},
		{"1,0", 32, -EOVERFLOW, {}},
		{"g", 32, -EINVAL, {}},
		{"f", 3, -EOVERFLOW, {}},
		{"7", 3, 0, {0, 1, 2}},
		{"0x12345678", 32, -EINVAL, {}},
		{"012345678", 32, -EOVERFLOW, {}},
		{"", 64, 0, {}},
		{" ,, \t", 64, 0, {}},
		{" 80000000 , 00000001\n 5", 64, 0, {0, 63}},
		{"3,,  1", 64, 0, {0, 32, 33}},
		{"1,00000000,00000000", 65, 0, {64}},
		{"2,00000000,00000000", 65, -EOVERFLOW, {}},
		{"a b", 64, 0, {0, 1, 3, 33, 35}},
		{"1 2", 40, 0, {1, 32}},
		{"100 0", 40, -EOVERFLOW, {}},
		{"12:4", 32, -EINVAL, {}},
	};
	for (const auto &c : cases) {
		unsigned long map[3] = {~0UL, ~0UL, ~0UL};
		EXPECT_EQ(bitmap_parse(c.text, ~0U, map, c.nbits), c.ret) << '"' << c.text << '"';
		if (c.ret == 0) {
			EXPECT_EQ(set_bits(map, c.nbits), c.bits) << '"' << c.text << '"';
		}
	}
	unsigned long map[1] = {0};
	EXPECT_EQ(bitmap_parse("ffffffff", 8, map, 32), 0);
	EXPECT_EQ(map[0] & 0xffffffffUL, 0xffffffffUL);
	// buflen cuts the text; a newline ends it.
	EXPECT_EQ(bitmap_parse("1f", 1, map, 32), 0);
	EXPECT_EQ(map[0] & 0xffffffffUL, 1UL);
	EXPECT_EQ(bitmap_parse("4\nzz", ~0U, map, 32), 0);
	EXPECT_EQ(map[0] & 0xffffffffUL, 4UL);
}

TEST(BitmapParse, ListTable)
{
	const ParseCase cases[] = {
		{"0-3,8", 16, 0, {0, 1, 2, 3, 8}},
		{"0-9:2/5", 16, 0, {0, 1, 5, 6}},
		{"N", 10, 0, {9}},
		{"N-N", 64, 0, {63}},
		{"all:1/2", 8, 0, {0, 2, 4, 6}},
		{"ALL", 4, 0, {0, 1, 2, 3}},
		{"2-1", 8, -EINVAL, {}},
		{"3-8", 8, -ERANGE, {}},
		{"", 8, 0, {}},
		{" , ,\t", 8, 0, {}},
		{"0-3:1/0", 8, -EINVAL, {}},
		{"0-3:5/4", 8, -EINVAL, {}},
		{"0-3:0/4", 8, 0, {}},
		{"n", 8, -EINVAL, {}},
		{"0-3:1/2x", 8, -EINVAL, {0, 2}},
		{"1,3 5\n7", 8, 0, {1, 3, 5}},
		{"1-", 8, -EINVAL, {}},
		{"1:1/2", 8, -EINVAL, {}},
		{"1-2;", 8, -EINVAL, {}},
		{"0-3:1", 8, -EINVAL, {}},
		{"4294967296", 8, -EOVERFLOW, {}},
		{"99999999999999999999999", 8, -EOVERFLOW, {}},
		{"+1", 8, -EINVAL, {}},
		{"0x1", 8, -EINVAL, {}},
		{"1,2-3,4-9", 8, -ERANGE, {1, 2, 3}},
		// A group length near 2^32 must not wrap the run start.
		{"0-7:1/4294967295", 8, 0, {0}},
		{"1-7:1/4294967295", 8, 0, {1}},
	};
	for (const auto &c : cases) {
		unsigned long map[2] = {~0UL, ~0UL};
		EXPECT_EQ(bitmap_parselist(c.text, map, c.nbits), c.ret) << '"' << c.text << '"';
		EXPECT_EQ(set_bits(map, c.nbits), c.bits) << '"' << c.text << '"';
	}
	unsigned long map[1] = {~0UL};
	EXPECT_EQ(bitmap_parselist(nullptr, map, 64), 0);
	EXPECT_EQ(map[0], 0UL);
}

TEST(BitmapPrint, RoundTripsThroughParsers)
{
	std::mt19937_64 rng(42);
	std::unique_ptr<char, decltype(&free)> page((char *)aligned_alloc(4096, 4096), free);
	std::vector<char> text(16384);

	for (unsigned int n : kLengths) {
		for (int density : {0, 10, 50, 90, 100}) {
			Bm a(n), b(n);
			fill_random(a, rng, density);
			auto ma = a.model();

			// The whole list, however long, through the windowed printer.
			int len = bitmap_print_list_to_buf(text.data(), a.p(), (int)n, 0, text.size());
			ASSERT_GT(len, 1);
			ASSERT_EQ(text[len - 2], '\n');
			fill_random(b, rng, 50);
			ASSERT_EQ(bitmap_parselist(text.data(), b.p(), (int)n), 0) << text.data();
			ASSERT_EQ(b.model(), ma) << text.data();

			len = bitmap_print_to_pagebuf(false, page.get(), a.p(), (int)n);
			ASSERT_GT(len, 0);
			ASSERT_EQ(page.get()[len - 1], '\n');
			fill_random(b, rng, 50);
			ASSERT_EQ(bitmap_parse(page.get(), (unsigned)len, b.p(), (int)n), 0) << page.get();
			ASSERT_EQ(b.model(), ma) << page.get();
		}
	}
	unsigned long m[1] = {0x1f0f};
	EXPECT_EQ(bitmap_print_to_pagebuf(true, page.get(), m, 16), 9);
	EXPECT_STREQ(page.get(), "0-3,8-12\n");
	EXPECT_EQ(bitmap_print_to_pagebuf(false, page.get(), m, 40), 12);
	EXPECT_STREQ(page.get(), "00,00001f0f\n");
}

TEST(BitmapPrint, PagebufStopsAtPageEnd)
{
	char *pages = (char *)aligned_alloc(4096, 2 * 4096);
	memset(pages, 'x', 2 * 4096);
	unsigned long m[2] = {0x5555555555555555UL, 0x5555555555555555UL};

	int len = bitmap_print_to_pagebuf(true, pages + 4090, m, 128);
	EXPECT_EQ(len, 5);
	EXPECT_EQ(pages[4095], '\0');
	EXPECT_EQ(pages[4096], 'x');
	free(pages);
}

TEST(BitmapPrint, WindowedCopies)
{
	unsigned long m[1] = {0x1f0f};
	char buf[32];
	const char full[] = "0-3,8-12\n"; // 10 bytes with the NUL

	EXPECT_EQ(bitmap_print_list_to_buf(buf, m, 16, 0, sizeof(buf)), 10);
	EXPECT_STREQ(buf, full);
	EXPECT_EQ(bitmap_print_list_to_buf(buf, m, 16, 4, 3), 3);
	EXPECT_EQ(std::string(buf, 3), "8-1");
	EXPECT_EQ(bitmap_print_list_to_buf(buf, m, 16, 9, 5), 1);
	EXPECT_EQ(buf[0], '\0');
	EXPECT_EQ(bitmap_print_list_to_buf(buf, m, 16, 10, 5), 0);
	EXPECT_EQ(bitmap_print_list_to_buf(buf, m, 16, -1, 5), -EINVAL);
	EXPECT_EQ(bitmap_print_bitmask_to_buf(buf, m, 16, 0, sizeof(buf)), 6);
	EXPECT_STREQ(buf, "1f0f\n");
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(bitmap_print_bitmask_to_buf(buf, m, 16, 0, sizeof(buf)), -ENOMEM);
}

TEST(BitmapParse, UserTextCopiedFirst)
{
	unsigned long m[1] = {~0UL};
	char text[] = "1-3,5";

	EXPECT_EQ(bitmap_parselist_user(text, 5, m, 64), 0);
	EXPECT_EQ(m[0], 0b101110UL);
	EXPECT_EQ(bitmap_parse_user("ff\n", 3, m, 64), 0);
	EXPECT_EQ(m[0], 0xffUL);
	ctest::set_user_fault(text + 2);
	EXPECT_EQ(bitmap_parselist_user(text, 5, m, 64), -EFAULT);
	ctest::set_user_fault(nullptr);
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(bitmap_parse_user(text, 5, m, 64), -ENOMEM);
}

TEST(BitmapRegion, FindAllocateRelease)
{
	unsigned long m[4] = {};

	EXPECT_EQ(bitmap_find_free_region(m, 256, 2), 0);
	EXPECT_EQ(m[0], 0xfUL);
	EXPECT_EQ(bitmap_find_free_region(m, 256, 0), 4);
	EXPECT_EQ(bitmap_find_free_region(m, 256, 7), 128);
	EXPECT_EQ(m[2], ~0UL);
	EXPECT_EQ(m[3], ~0UL);
	EXPECT_EQ(bitmap_allocate_region(m, 64, 6), 0);
	EXPECT_EQ(bitmap_allocate_region(m, 64, 6), -EBUSY);
	EXPECT_EQ(bitmap_allocate_region(m, 8, 3), 0);
	EXPECT_EQ(bitmap_allocate_region(m, 8, 2), -EBUSY);
	bitmap_release_region(m, 128, 7);
	EXPECT_EQ(m[2] | m[3], 0UL);
	EXPECT_EQ(bitmap_find_free_region(m, 10, 4), -ENOMEM);

	// bits = 10, order 3: only position 0 is tried.
	unsigned long s[1] = {1UL << 0};
	EXPECT_EQ(bitmap_find_free_region(s, 10, 3), -ENOMEM);
	s[0] = ~0UL;
	EXPECT_EQ(bitmap_find_free_region(s, 64, 0), -ENOMEM);
	EXPECT_EQ(bitmap_find_free_region(s, 64, 40), -ENOMEM);
	EXPECT_EQ(bitmap_allocate_region(s, 0, -1), -EINVAL);
}

TEST(BitmapArea, NextZeroAreaWithAlignment)
{
	unsigned long m[2] = {0b1011, 0};

	EXPECT_EQ(bitmap_find_next_zero_area(m, 128, 0, 1, 0), 2UL);
	EXPECT_EQ(bitmap_find_next_zero_area(m, 128, 0, 2, 0), 4UL);
	EXPECT_EQ(bitmap_find_next_zero_area(m, 128, 0, 3, 7), 8UL);
	EXPECT_EQ(bitmap_find_next_zero_area_off(m, 128, 0, 3, 7, 1), 7UL);
	EXPECT_GT(bitmap_find_next_zero_area(m, 128, 0, 200, 0), 128UL);
	m[0] = ~0UL;
	m[1] = ~0UL >> 1;
	EXPECT_GT(bitmap_find_next_zero_area(m, 128, 0, 2, 0), 128UL);
	EXPECT_EQ(bitmap_find_next_zero_area(m, 128, 0, 1, 0), 127UL);
}

TEST(BitmapOrd, PosToOrdAndInPlaceRemap)
{
	unsigned long m[1] = {0b101100};

	EXPECT_EQ(bitmap_pos_to_ord(m, 5, 64), 2);
	EXPECT_EQ(bitmap_pos_to_ord(m, 4, 64), -1);
	EXPECT_EQ(bitmap_pos_to_ord(m, 5, 5), -1);

	unsigned long oldm[1] = {0xff}, newm[1] = {0xf0};
	unsigned long src[1] = {0b11};
	bitmap_remap(src, src, oldm, newm, 64);
	EXPECT_EQ(src[0], 0b11UL);
	unsigned long empty[1] = {0}, dst[1] = {~0UL};
	bitmap_remap(dst, src, oldm, empty, 64);
	EXPECT_EQ(dst[0], 0b11UL);
	bitmap_fold(dst, src, 0, 64);
	EXPECT_EQ(dst[0], 0UL);
	EXPECT_EQ(bitmap_bitremap(3, oldm, newm, -5), 3);

	// Cutting 1 bit at 0 of a 3-word bitmap moves bit 64 to 63.
	unsigned long c[3] = {0, 1, 1UL << 63};
	bitmap_cut(c, c, 0, 1, 192);
	EXPECT_EQ(c[0], 1UL << 63);
	EXPECT_EQ(c[1], 0UL);
	EXPECT_EQ(c[2], 1UL << 62);
	unsigned long k[1] = {0xff};
	bitmap_cut(k, k, 200, 3, 64); // beyond the bitmap: nothing moves
	EXPECT_EQ(k[0], 0xffUL);
}

TEST(BitmapAlloc, AllocZallocDevm)
{
	unsigned long *b = bitmap_zalloc(300, GFP_KERNEL);
	ASSERT_NE(b, nullptr);
	EXPECT_TRUE(bitmap_empty(b, 300));
	bitmap_free(b);
	bitmap_free(nullptr);
	b = bitmap_zalloc_node(65, GFP_KERNEL, 0);
	ASSERT_NE(b, nullptr);
	EXPECT_TRUE(bitmap_empty(b, 65));
	bitmap_free(b);
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(bitmap_alloc(10, GFP_KERNEL), nullptr);

	struct device *dev = ctest::new_device();
	b = devm_bitmap_zalloc(dev, 128, GFP_KERNEL);
	ASSERT_NE(b, nullptr);
	bitmap_set(b, 0, 128);
	ctest::devres_fail_nth(1);
	EXPECT_EQ(devm_bitmap_alloc(dev, 128, GFP_KERNEL), nullptr); // freed, not leaked
	ctest::release_device(dev);				       // frees b
}

} // namespace
