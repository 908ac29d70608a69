// memmove over overlapping ranges in both directions, against a copy
// through a separate buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

extern "C" void *k_memmove(void *dest, const void *src, size_t n);

namespace {

TEST(Memmove, OverlapsInBothDirections)
{
	static const struct {
		long shift;  // dest - src
		size_t n;
	} cases[] = {
		{1, 700}, {-1, 700}, {1, 31}, {-1, 31}, {8, 680}, {-8, 680}, {3, 1}, {-3, 5},
		{0, 100}, {64, 64}, {-64, 64}, {200, 100}, {-200, 100}, {1, 0}, {7, 4096},
	};
	for (const auto &c : cases) {
		std::vector<uint8_t> buf(8192), expect;
		for (size_t i = 0; i < buf.size(); i++)
			buf[i] = (uint8_t)(i * 37 + 11);
		size_t src = 2048, dst = (size_t)((long)src + c.shift);
		expect = buf;
		std::vector<uint8_t> tmp(expect.begin() + src, expect.begin() + src + c.n);
		std::copy(tmp.begin(), tmp.end(), expect.begin() + dst);
		EXPECT_EQ(k_memmove(buf.data() + dst, buf.data() + src, c.n), buf.data() + dst);
		EXPECT_EQ(buf, expect) << "shift " << c.shift << " n " << c.n;
	}
}

} // namespace
