#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "zlib_ref.h"

#include "kernel_names.h"

#include <orvek/crc-ccitt.h>
#include <orvek/crc-t10dif.h>
#include <orvek/crc16.h>
#include <orvek/crc32.h>
#include <orvek/crc64.h>

namespace {

const u8 check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

std::vector<u8> random_bytes(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	std::vector<u8> v(n);
	for (auto &b : v)
		b = rng();
	return v;
}

// Bit-at-a-time reference over a reflected polynomial.
u32 bitwise_le32(u32 crc, const u8 *p, size_t len, u32 poly)
{
	while (len--) {
		crc ^= *p++;
		for (int i = 0; i < 8; i++)
			crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
	}
	return crc;
}

u32 bitwise_be32(u32 crc, const u8 *p, size_t len, u32 poly)
{
	while (len--) {
		crc ^= (u32)*p++ << 24;
		for (int i = 0; i < 8; i++)
			crc = (crc << 1) ^ ((crc & 0x80000000u) ? poly : 0);
	}
	return crc;
}

TEST(Crc, CatalogueCheckValues)
{
	EXPECT_EQ(~crc32_le(~0u, check, 9), 0xCBF43926u);
	EXPECT_EQ(~__crc32c_le(~0u, check, 9), 0xE3069283u);
	EXPECT_EQ(~crc32_be(~0u, check, 9), 0xFC891918u);
	EXPECT_EQ(crc16(0, check, 9), 0xBB3D);
	EXPECT_EQ(crc_ccitt(0, check, 9), 0x2189);
	EXPECT_EQ((u16)~crc_ccitt(0xffff, check, 9), 0x906E);
	EXPECT_EQ(crc_ccitt_false(0xffff, check, 9), 0x29B1);
	EXPECT_EQ(crc_t10dif_generic(0, check, 9), 0xD0DB);
	EXPECT_EQ(crc64_be(0, check, 9), 0x6C40DF5F0B497347ull);
	EXPECT_EQ(crc64_rocksoft_generic(0, check, 9), 0xAE8B14860A799888ull);
}

TEST(Crc, EmptyBufferLeavesRegister)
{
	const u32 c32 = 0x12345678;
	EXPECT_EQ(crc32_le(c32, check, 0), c32);
	EXPECT_EQ(crc32_be(c32, check, 0), c32);
	EXPECT_EQ(__crc32c_le(c32, check, 0), c32);
	EXPECT_EQ(crc16(0x1234, check, 0), 0x1234);
	EXPECT_EQ(crc_ccitt(0x1234, check, 0), 0x1234);
	EXPECT_EQ(crc_ccitt_false(0x1234, check, 0), 0x1234);
	EXPECT_EQ(crc_t10dif_generic(0x1234, check, 0), 0x1234);
	EXPECT_EQ(crc64_be(0x123456789abcull, check, 0), 0x123456789abcull);
	EXPECT_EQ(crc64_rocksoft_generic(0x123456789abcull, check, 0), 0x123456789abcull);
}

// Every length and alignment around the eight-byte body, against zlib and
// bit-at-a-time references.
TEST(Crc, Crc32MatchesReferencesAtEveryAlignment)
{
	auto buf = random_bytes(4096 + 64, 1);
	std::mt19937 rng(2);
	for (size_t off = 0; off < 8; off++) {
		for (size_t len : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 63, 100, 1000, 4096}) {
			const u8 *p = buf.data() + off;
			u32 seed = rng();
			EXPECT_EQ(~crc32_le(~seed, p, len), zlib_crc32(seed, p, len)) << off << "/" << len;
			EXPECT_EQ(__crc32c_le(seed, p, len), bitwise_le32(seed, p, len, 0x82f63b78)) << off << "/" << len;
			EXPECT_EQ(crc32_be(seed, p, len), bitwise_be32(seed, p, len, 0x04c11db7)) << off << "/" << len;
		}
	}
}

TEST(Crc, PiecesEqualWhole)
{
	auto buf = random_bytes(3000, 3);
	for (size_t cut : {0, 1, 5, 8, 1499, 2999, 3000}) {
		EXPECT_EQ(crc32_le(crc32_le(7, buf.data(), cut), buf.data() + cut, buf.size() - cut),
			  crc32_le(7, buf.data(), buf.size()));
		EXPECT_EQ(crc32_be(crc32_be(7, buf.data(), cut), buf.data() + cut, buf.size() - cut),
			  crc32_be(7, buf.data(), buf.size()));
		EXPECT_EQ(crc16(crc16(7, buf.data(), cut), buf.data() + cut, buf.size() - cut),
			  crc16(7, buf.data(), buf.size()));
		EXPECT_EQ(crc64_be(crc64_be(7, buf.data(), cut), buf.data() + cut, buf.size() - cut),
			  crc64_be(7, buf.data(), buf.size()));
		EXPECT_EQ(crc64_rocksoft_generic(crc64_rocksoft_generic(7, buf.data(), cut), buf.data() + cut,
						 buf.size() - cut),
			  crc64_rocksoft_generic(7, buf.data(), buf.size()));
	}
}

TEST(Crc, ShiftCombinesPieces)
{
	auto buf = random_bytes(5000, 4);
	for (size_t cut : {0, 1, 2, 3, 4, 5, 100, 2501, 4999, 5000}) {
		const u8 *a = buf.data(), *b = buf.data() + cut;
		size_t blen = buf.size() - cut;
		EXPECT_EQ(crc32_le_shift(crc32_le(~0u, a, cut), blen) ^ crc32_le(0, b, blen),
			  crc32_le(~0u, a, buf.size()))
			<< cut;
		EXPECT_EQ(__crc32c_le_shift(__crc32c_le(~0u, a, cut), blen) ^ __crc32c_le(0, b, blen),
			  __crc32c_le(~0u, a, buf.size()))
			<< cut;
	}
	// A shift by n bytes is the register after n zero bytes.
	std::vector<u8> zeros(777, 0);
	EXPECT_EQ(crc32_le_shift(0xdeadbeef, zeros.size()), crc32_le(0xdeadbeef, zeros.data(), zeros.size()));
	EXPECT_EQ(crc32_le_shift(0xdeadbeef, 0), 0xdeadbeefu);
}

} // namespace
