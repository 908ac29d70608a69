// SipHash-2-4 against the published reference vectors (key 00..0f,
// messages 00..len-1), hsiphash (SipHash-1-3) against an independent
// implementation's values, and the fixed-width forms against the
// byte-string form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel_names.h"

#include <orvek/string.h>
#include <orvek/siphash.h>

namespace {

const uint64_t siphash24_vectors[64] = {
	0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
	0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
	0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
	0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
	0x3f2acc7f57c29bdbULL, 0x699ae9f52cbe4794ULL, 0x4bc1b3f0968dd39cULL, 0xbb6dc91da77961bdULL,
	0xbed65cf21aa2ee98ULL, 0xd0f2cbb02e3b67c7ULL, 0x93536795e3a33e88ULL, 0xa80c038ccd5ccec8ULL,
	0xb8ad50c6f649af94ULL, 0xbce192de8a85b8eaULL, 0x17d835b85bbb15f3ULL, 0x2f2e6163076bcfadULL,
	0xde4daaaca71dc9a5ULL, 0xa6a2506687956571ULL, 0xad87a3535c49ef28ULL, 0x32d892fad841c342ULL,
	0x7127512f72f27cceULL, 0xa7f32346f95978e3ULL, 0x12e0b01abb051238ULL, 0x15e034d40fa197aeULL,
	0x314dffbe0815a3b4ULL, 0x027990f029623981ULL, 0xcadcd4e59ef40c4dULL, 0x9abfd8766a33735cULL,
	0x0e3ea96b5304a7d0ULL, 0xad0c42d6fc585992ULL, 0x187306c89bc215a9ULL, 0xd4a60abcf3792b95ULL,
	0xf935451de4f21df2ULL, 0xa9538f0419755787ULL, 0xdb9acddff56ca510ULL, 0xd06c98cd5c0975ebULL,
	0xe612a3cb9ecba951ULL, 0xc766e62cfcadaf96ULL, 0xee64435a9752fe72ULL, 0xa192d576b245165aULL,
	0x0a8787bf8ecb74b2ULL, 0x81b3e73d20b49b6fULL, 0x7fa8220ba3b2eceaULL, 0x245731c13ca42499ULL,
	0xb78dbfaf3a8d83bdULL, 0xea1ad565322a1a0bULL, 0x60e61c23a3795013ULL, 0x6606d7e446282b93ULL,
	0x6ca4ecb15c5f91e1ULL, 0x9f626da15c9625f3ULL, 0xe51b38608ef25f57ULL, 0x958a324ceb064572ULL,
};

// SipHash-1-3 with the all-zero key over 00..len-1, low 32 bits; len 0
// is left out (the independent source special-cases empty input).
const uint32_t siphash13_zero_key_vectors[16] = {
	0x00000000U, 0x8e01e473U, 0xc41e3669U, 0x8ef6e0adU, 0x813e4dbdU, 0xdff36275U, 0x624f1cdbU, 0xc751325aU,
	0x7ebe2eeaU, 0x95124362U, 0x5ab51a1dU, 0x6617fcffU, 0x0f9fe1c2U, 0x850f8e0dU, 0x79fbfe67U, 0xbb91c9eaU,
};

siphash_key_t reference_key()
{
	uint8_t k[16];
	for (int i = 0; i < 16; i++)
		k[i] = (uint8_t)i;
	siphash_key_t key;
	memcpy(&key.key, k, 16);
	return key;
}

TEST(SipHash, ReferenceVectorsAtEveryAlignment)
{
	const siphash_key_t key = reference_key();
	std::vector<uint8_t> storage(64 + 8);
	for (size_t offset = 0; offset < 8; offset++) {
		uint8_t *msg = storage.data() + offset;
		for (size_t i = 0; i < 64; i++)
			msg[i] = (uint8_t)i;
		for (size_t len = 0; len < 64; len++)
			EXPECT_EQ(__siphash_unaligned(msg, len, &key), siphash24_vectors[len])
				<< "len " << len << " offset " << offset;
	}
	// The paper's worked example: 15 bytes.
	const uint8_t example[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
	EXPECT_EQ(siphash(example, sizeof(example), &key), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, HalfStrengthVectors)
{
	const hsiphash_key_t zero = {{0, 0}};
	uint8_t msg[16];
	for (int i = 0; i < 16; i++)
		msg[i] = (uint8_t)i;
	for (size_t len = 1; len < 16; len++)
		EXPECT_EQ(__hsiphash_unaligned(msg, len, &zero), siphash13_zero_key_vectors[len])
			<< "len " << len;
}

TEST(SipHash, FixedWidthFormsMatchTheByteString)
{
	const siphash_key_t key = reference_key();
	const hsiphash_key_t hkey = {{0x0706050403020100UL, 0x0f0e0d0c0b0a0908UL}};
	const uint64_t w[4] = {0x0123456789abcdefULL, 0xfedcba9876543210ULL, 42, ~0ULL};
	const uint32_t h[4] = {0xdeadbeef, 7, 0x80000000u, 0};

	EXPECT_EQ(siphash_1u64(w[0], &key), siphash(w, 8, &key));
	EXPECT_EQ(siphash_2u64(w[0], w[1], &key), siphash(w, 16, &key));
	EXPECT_EQ(siphash_3u64(w[0], w[1], w[2], &key), siphash(w, 24, &key));
	EXPECT_EQ(siphash_4u64(w[0], w[1], w[2], w[3], &key), siphash(w, 32, &key));
	EXPECT_EQ(siphash_1u32(h[0], &key), siphash(h, 4, &key));
	EXPECT_EQ(siphash_2u32(h[0], h[1], &key), siphash(h, 8, &key));
	EXPECT_EQ(siphash_3u32(h[0], h[1], h[2], &key), siphash(h, 12, &key));
	EXPECT_EQ(siphash_4u32(h[0], h[1], h[2], h[3], &key), siphash(h, 16, &key));

	EXPECT_EQ(hsiphash_1u32(h[0], &hkey), hsiphash(h, 4, &hkey));
	EXPECT_EQ(hsiphash_2u32(h[0], h[1], &hkey), hsiphash(h, 8, &hkey));
	EXPECT_EQ(hsiphash_3u32(h[0], h[1], h[2], &hkey), hsiphash(h, 12, &hkey));
	EXPECT_EQ(hsiphash_4u32(h[0], h[1], h[2], h[3], &hkey), hsiphash(h, 16, &hkey));

	// The key matters, and so does every word.
	const siphash_key_t other = {{1, 0}};
	EXPECT_NE(siphash_1u64(w[0], &key), siphash_1u64(w[0], &other));
	EXPECT_NE(siphash_2u64(w[0], w[1], &key), siphash_2u64(w[0], w[2], &key));
}

} // namespace
