// Compile-time generation of the byte-wise CRC tables: entry i is the
// register after shifting in the byte i.
#pragma once

#include <orvek/types.h>

template <typename T, size_t N = 256>
struct crc_table {
	T v[N];
};

// Least significant bit first, with the reflected polynomial.
template <typename T>
consteval crc_table<T> crc_table_lsb(T poly)
{
	crc_table<T> t{};
	for (unsigned i = 0; i < 256; i++) {
		T crc = (T)i;
		for (int b = 0; b < 8; b++)
			crc = (T)((crc >> 1) ^ ((crc & 1) ? poly : 0));
		t.v[i] = crc;
	}
	return t;
}

// Most significant bit first, with the polynomial in normal form.
template <typename T>
consteval crc_table<T> crc_table_msb(T poly)
{
	constexpr int width = sizeof(T) * 8;
	constexpr T top = (T)((T)1 << (width - 1));
	crc_table<T> t{};
	for (unsigned i = 0; i < 256; i++) {
		T crc = (T)((T)i << (width - 8));
		for (int b = 0; b < 8; b++)
			crc = (T)((crc & top) ? (T)(crc << 1) ^ poly : (T)(crc << 1));
		t.v[i] = crc;
	}
	return t;
}

// The 256 entries of a generated table as an initialiser list, for tables
// exported as plain arrays.
#define CRC_TABLE_E(g, i) g.v[i]
#define CRC_TABLE_R8(g, i)                                                                          \
	CRC_TABLE_E(g, i), CRC_TABLE_E(g, i + 1), CRC_TABLE_E(g, i + 2), CRC_TABLE_E(g, i + 3),         \
		CRC_TABLE_E(g, i + 4), CRC_TABLE_E(g, i + 5), CRC_TABLE_E(g, i + 6), CRC_TABLE_E(g, i + 7)
#define CRC_TABLE_R64(g, i)                                                                         \
	CRC_TABLE_R8(g, i), CRC_TABLE_R8(g, i + 8), CRC_TABLE_R8(g, i + 16), CRC_TABLE_R8(g, i + 24), \
		CRC_TABLE_R8(g, i + 32), CRC_TABLE_R8(g, i + 40), CRC_TABLE_R8(g, i + 48),            \
		CRC_TABLE_R8(g, i + 56)
#define CRC_TABLE_INIT(g) {CRC_TABLE_R64(g, 0), CRC_TABLE_R64(g, 64), CRC_TABLE_R64(g, 128), CRC_TABLE_R64(g, 192)}
