// The Internet checksum against a bytewise reference, at every start
// alignment and length around the block sizes.
#include <arch/checksum.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Ones' complement sum of little-endian 16-bit words starting at the
// buffer's first byte, plus the incoming sum, folded to 16 bits.
uint16_t Reference(const uint8_t *p, int len, uint32_t sum)
{
	uint64_t acc = sum;
	for (int i = 0; i < len; i++)
		acc += (uint64_t)p[i] << ((i & 1) * 8);
	while (acc >> 16)
		acc = (acc & 0xffff) + (acc >> 16);
	return (uint16_t)acc;
}

uint16_t Fold(uint32_t csum)
{
	return (uint16_t)~csum_fold(csum);
}

TEST(Csum, PartialMatchesReferenceAtEveryAlignment)
{
	std::vector<uint8_t> storage(512 + 16);
	for (size_t i = 0; i < storage.size(); i++)
		storage[i] = (uint8_t)(i * 131 + 7);
	static const int lengths[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 31, 32, 33, 63, 64, 65, 127, 128, 200, 511};
	static const uint32_t sums[] = {0, 1, 0xffff, 0x12345678, 0xffffffff};
	for (int off = 0; off < 8; off++)
		for (int len : lengths)
			for (uint32_t sum : sums) {
				const uint8_t *p = storage.data() + off;
				EXPECT_EQ(Fold(csum_partial(p, len, sum)), Reference(p, len, sum))
					<< "off " << off << " len " << len << " sum " << sum;
			}
}

// The same bytes give the same checksum at an odd and an even address.
TEST(Csum, OddAndEvenAddressesAgree)
{
	std::vector<uint8_t> a(300), b(301);
	for (size_t i = 0; i < a.size(); i++)
		a[i] = b[i + 1] = (uint8_t)(i ^ 0x5a);
	const uint8_t *even = a.data();
	const uint8_t *odd = b.data() + 1;
	ASSERT_EQ((uintptr_t)even & 1, 0u);
	ASSERT_EQ((uintptr_t)odd & 1, 1u);
	for (int len : {1, 2, 5, 64, 299})
		EXPECT_EQ(Fold(csum_partial(odd, len, 0x1234)), Fold(csum_partial(even, len, 0x1234))) << len;
	// An odd start with no bytes returns the sum unchanged.
	EXPECT_EQ(csum_partial(odd, 0, 0xabcdef01u), 0xabcdef01u);
}

TEST(Csum, KnownVectors)
{
	// An IPv4 header whose checksum field holds the correct value sums
	// to all ones.
	static const uint8_t hdr[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
					0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
	EXPECT_EQ(ip_compute_csum(hdr, sizeof(hdr)), 0);
	uint8_t zero[16] = {};
	EXPECT_EQ(ip_compute_csum(zero, sizeof(zero)), 0xffff);
}

TEST(Csum, Ipv6PseudoHeader)
{
	uint8_t s[16], d[16];
	for (int i = 0; i < 16; i++) {
		s[i] = (uint8_t)(i + 1);
		d[i] = (uint8_t)(0xf0 - i);
	}
	// The pseudo-header as bytes: addresses, 32-bit length and the
	// protocol in network order.
	uint8_t ph[40] = {};
	for (int i = 0; i < 16; i++) {
		ph[i] = s[i];
		ph[16 + i] = d[i];
	}
	uint32_t len = 1234;
	ph[32] = (uint8_t)(len >> 24);
	ph[33] = (uint8_t)(len >> 16);
	ph[34] = (uint8_t)(len >> 8);
	ph[35] = (uint8_t)len;
	ph[39] = 17;
	uint16_t expect = (uint16_t)~Reference(ph, sizeof(ph), 0x55);
	EXPECT_EQ(csum_ipv6_magic(s, d, len, 17, 0x55), expect);
}

} // namespace
