// Kernel entry points of the random-number generator: exact-length
// fills around the key-erasure and block seams, the typed getters across
// a batch refill, bounded draws, and readiness once start-up has seeded.
#include <orvek/ktest.h>
#include <orvek/random.h>
#include <orvek/string.h>

namespace {

bool all_bytes(const u8 *p, size_t n, u8 v)
{
	for (size_t i = 0; i < n; i++)
		if (p[i] != v)
			return false;
	return true;
}

} // namespace

KTEST(random, fills_exactly_the_requested_bytes)
{
	static const size_t sizes[] = { 0, 1, 31, 32, 33, 64, 95, 96, 97, 4096 };
	static u8 buf[4096 + 64];

	for (size_t n : sizes) {
		memset(buf, 0xa5, sizeof(buf));
		get_random_bytes(buf, n);
		KT_EXPECT(all_bytes(buf + n, 64, 0xa5));
		if (n >= 16)
			KT_EXPECT(!all_bytes(buf + n - 16, 16, 0xa5));
	}
}

KTEST(random, typed_getters_and_bounded_draws)
{
	u64 seen_or = 0, seen_and = ~0ULL;
	bool u8_varies = false;
	u8 first = get_random_u8();

	// 300 draws cross several 96-byte batch refills.
	for (int i = 0; i < 300; i++) {
		u64 v = get_random_u64();
		seen_or |= v;
		seen_and &= v;
		if (get_random_u8() != first)
			u8_varies = true;
		KT_EXPECT_EQ(__get_random_u32_below(1), 0u);
		KT_EXPECT(__get_random_u32_below(7) < 7);
	}
	KT_EXPECT_EQ(seen_or, ~0ULL);
	KT_EXPECT_EQ(seen_and, 0ULL);
	KT_EXPECT(u8_varies);
}

KTEST(random, ready_after_start_up)
{
	KT_EXPECT(rng_is_initialized());
	KT_EXPECT_EQ(wait_for_random_bytes(), 0);
}
