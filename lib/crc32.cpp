// CRC-32 and CRC-32C by slice-by-8 tables, and the register shift by a
// number of zero bytes for combining the CRCs of concatenated pieces.
#include <orvek/crc32.h>

namespace {

using crc32_tables = u32[8][256];

// Table 0 is the byte-wise table of the reflected polynomial; table k is
// table 0 advanced by k more zero bytes.
consteval void make_le_tables(u32 (&t)[8][256], u32 poly)
{
	for (u32 i = 0; i < 256; i++) {
		u32 crc = i;
		for (int b = 0; b < 8; b++)
			crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
		t[0][i] = crc;
	}
	for (int k = 1; k < 8; k++)
		for (u32 i = 0; i < 256; i++)
			t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
}

// Most significant bit first, stored byte-swapped so that the shared
// little-endian body computes it.
consteval void make_be_tables(u32 (&t)[8][256], u32 poly)
{
	u32 n[8][256] = {};
	for (u32 i = 0; i < 256; i++) {
		u32 crc = i << 24;
		for (int b = 0; b < 8; b++)
			crc = (crc << 1) ^ ((crc & 0x80000000u) ? poly : 0);
		n[0][i] = crc;
	}
	for (int k = 1; k < 8; k++)
		for (u32 i = 0; i < 256; i++)
			n[k][i] = (n[k - 1][i] << 8) ^ n[0][n[k - 1][i] >> 24];
	for (int k = 0; k < 8; k++)
		for (u32 i = 0; i < 256; i++)
			t[k][i] = __builtin_bswap32(n[k][i]);
}

struct le_tables {
	crc32_tables t;
	consteval le_tables(u32 poly) : t{} { make_le_tables(t, poly); }
};

struct be_tables {
	crc32_tables t;
	consteval be_tables(u32 poly) : t{} { make_be_tables(t, poly); }
};

constexpr u32 CRC32_POLY_LE = 0xedb88320;
constexpr u32 CRC32C_POLY_LE = 0x82f63b78;
constexpr u32 CRC32_POLY_BE = 0x04c11db7;

constexpr le_tables crc32table_le(CRC32_POLY_LE);
constexpr le_tables crc32ctable_le(CRC32C_POLY_LE);
constexpr be_tables crc32table_be(CRC32_POLY_BE);

inline u32 load_le32(const u8 *p)
{
	u32 v;
	__builtin_memcpy(&v, p, 4);
	return v;
}

// The shared body over little-endian tables: single bytes up to 4-byte
// alignment, eight bytes per step, then the tail.
u32 crc32_body(u32 crc, const u8 *p, size_t len, const crc32_tables &t)
{
	while (len && ((uintptr_t)p & 3)) {
		crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
		len--;
	}
	for (; len >= 8; len -= 8, p += 8) {
		u32 q = crc ^ load_le32(p);
		u32 r = load_le32(p + 4);
		crc = t[7][q & 0xff] ^ t[6][(q >> 8) & 0xff] ^ t[5][(q >> 16) & 0xff] ^ t[4][q >> 24] ^
		      t[3][r & 0xff] ^ t[2][(r >> 8) & 0xff] ^ t[1][(r >> 16) & 0xff] ^ t[0][r >> 24];
	}
	while (len--)
		crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
	return crc;
}

// x * y modulo the reflected polynomial, without carries.
u32 gf2_multiply(u32 x, u32 y, u32 modulus)
{
	u32 product = (x & 1) ? y : 0;
	for (int i = 0; i < 31; i++) {
		product = (product >> 1) ^ ((product & 1) ? modulus : 0);
		x >>= 1;
		if (x & 1)
			product ^= y;
	}
	return product;
}

// The register times x^(8 len) modulo the polynomial: bit steps for the
// len mod 4 leading bytes, then square-and-multiply over powers of x^32.
u32 crc32_generic_shift(u32 crc, size_t len, u32 polynomial)
{
	for (size_t i = 0; i < 8 * (len & 3); i++)
		crc = (crc >> 1) ^ ((crc & 1) ? polynomial : 0);
	len >>= 2;
	if (!len)
		return crc;
	u32 power = polynomial; // x^32 in the reflected representation
	for (;;) {
		if (len & 1)
			crc = gf2_multiply(crc, power, polynomial);
		len >>= 1;
		if (!len)
			break;
		power = gf2_multiply(power, power, polynomial);
	}
	return crc;
}

} // namespace

u32 crc32_le_base(u32 crc, const void *p, size_t len)
{
	return crc32_body(crc, static_cast<const u8 *>(p), len, crc32table_le.t);
}

u32 __crc32c_le_base(u32 crc, const void *p, size_t len)
{
	return crc32_body(crc, static_cast<const u8 *>(p), len, crc32ctable_le.t);
}

u32 crc32_be_base(u32 crc, const void *p, size_t len)
{
	return __builtin_bswap32(crc32_body(__builtin_bswap32(crc), static_cast<const u8 *>(p), len, crc32table_be.t));
}

u32 crc32_le(u32 crc, const void *p, size_t len) __attribute__((alias("crc32_le_base")));
u32 __crc32c_le(u32 crc, const void *p, size_t len) __attribute__((alias("__crc32c_le_base")));
u32 crc32_be(u32 crc, const void *p, size_t len) __attribute__((alias("crc32_be_base")));

u32 crc32_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32_POLY_LE);
}

u32 __crc32c_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32C_POLY_LE);
}
