#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lzo_ref.h"
#include "samples.h"

#include "kernel_names.h"

#include <orvek/lzo.h>

namespace {

using bytes = std::vector<u8>;

enum class Compressor { V0, V1, V0Safe, V1Safe };

bytes compress(const bytes &in, Compressor c)
{
	bytes out(lzo1x_worst_compress(in.size()));
	std::vector<u8> wrk(LZO1X_1_MEM_COMPRESS);
	size_t len = out.size();
	int r = -100;
	switch (c) {
	case Compressor::V0:
		r = lzo1x_1_compress(in.data(), in.size(), out.data(), &len, wrk.data());
		break;
	case Compressor::V1:
		r = lzorle1x_1_compress(in.data(), in.size(), out.data(), &len, wrk.data());
		break;
	case Compressor::V0Safe:
		r = lzo1x_1_compress_safe(in.data(), in.size(), out.data(), &len, wrk.data());
		break;
	case Compressor::V1Safe:
		r = lzorle1x_1_compress_safe(in.data(), in.size(), out.data(), &len, wrk.data());
		break;
	}
	EXPECT_EQ(r, LZO_E_OK);
	out.resize(len);
	return out;
}

// Decompresses into a heap buffer of exactly capacity bytes, so that the
// sanitizer catches any write past it.
int decompress(const bytes &in, size_t capacity, bytes &out)
{
	std::unique_ptr<u8[]> buf(new u8[capacity ? capacity : 1]);
	std::unique_ptr<u8[]> src(new u8[in.size() ? in.size() : 1]);
	if (!in.empty())
		std::copy(in.begin(), in.end(), src.get());
	size_t len = capacity;
	int r = lzo1x_decompress_safe(src.get(), in.size(), buf.get(), &len);
	EXPECT_LE(len, capacity);
	out.assign(buf.get(), buf.get() + len);
	return r;
}

TEST(Lzo, KnownStreams)
{
	EXPECT_EQ(compress({}, Compressor::V0), (bytes{0x11, 0, 0}));
	EXPECT_EQ(compress({}, Compressor::V1), (bytes{0x11, 1, 0x11, 0, 0}));
	EXPECT_EQ(compress({0x41, 0x42, 0x43, 0x44, 0x45}, Compressor::V0),
		  (bytes{0x16, 0x41, 0x42, 0x43, 0x44, 0x45, 0x11, 0, 0}));

	bytes out;
	EXPECT_EQ(decompress({0x11, 0, 0}, 0, out), LZO_E_OK);
	EXPECT_EQ(decompress({0x11, 1, 0x11, 0, 0}, 0, out), LZO_E_OK);
	EXPECT_TRUE(out.empty());
}

TEST(Lzo, ZeroPageUsesZeroRuns)
{
	bytes page(4096, 0);
	bytes v1 = compress(page, Compressor::V1);
	ASSERT_EQ(v1.size(), 41u);
	// Marker, a 5-byte literal run, zero runs of 2051 and 2020 bytes
	// (r = len - 4 as 0x18 + (r & 7), 0xfc, 0xff, r >> 3), a 20-byte
	// literal tail (0, 20 - 18) and the end marker.
	EXPECT_EQ(bytes(v1.begin(), v1.begin() + 3), (bytes{0x11, 0x01, 0x02}));
	EXPECT_EQ(bytes(v1.begin() + 8, v1.begin() + 16),
		  (bytes{0x18 + (2047 & 7), 0xfc, 0xff, 2047 >> 3, 0x18 + (2016 & 7), 0xfc, 0xff, 2016 >> 3}));
	EXPECT_EQ(bytes(v1.begin() + 16, v1.begin() + 18), (bytes{0x00, 0x02}));
	EXPECT_EQ(bytes(v1.end() - 3, v1.end()), (bytes{0x11, 0, 0}));

	bytes out;
	ASSERT_EQ(decompress(v1, 4096, out), LZO_E_OK);
	EXPECT_EQ(out, page);

	bytes v0 = compress(page, Compressor::V0);
	ASSERT_EQ(decompress(v0, 4096, out), LZO_E_OK);
	EXPECT_EQ(out, page);

	// Without its marker the version-1 body is misread.
	bytes body(v1.begin() + 2, v1.end());
	int r = decompress(body, 8192, out);
	EXPECT_TRUE(r != LZO_E_OK || out != page);
}

struct Input {
	const char *name;
	bytes data;
};

std::vector<Input> inputs()
{
	std::vector<Input> v;
	v.push_back({"one byte", {7}});
	v.push_back({"short", samples::text(19, 1)});
	v.push_back({"21 bytes", samples::text(21, 2)});
	v.push_back({"random 64K", samples::random(65536, 3)});
	v.push_back({"text 200K", samples::text(200000, 4)});
	v.push_back({"mixed 300K", samples::mixed(300000, 5)});
	v.push_back({"zeros 100K", bytes(100000, 0)});
	for (size_t n : {49151, 49152, 49153})
		v.push_back({"chunk edge", samples::mixed(n, (unsigned)n)});
	return v;
}

TEST(Lzo, RoundTripsAndCrossChecksWithLiblzo2)
{
	for (const auto &in : inputs()) {
		SCOPED_TRACE(in.name + std::string(" ") + std::to_string(in.data.size()));
		for (auto c : {Compressor::V0, Compressor::V1, Compressor::V0Safe, Compressor::V1Safe}) {
			bytes z = compress(in.data, c);
			bytes out;
			ASSERT_EQ(decompress(z, in.data.size(), out), LZO_E_OK);
			EXPECT_EQ(out, in.data);
			if (c == Compressor::V0 || c == Compressor::V0Safe) {
				ASSERT_TRUE(ref::lzo1x_decompress(z.data(), z.size(), out, in.data.size()));
				EXPECT_EQ(out, in.data);
			}
		}
		EXPECT_EQ(compress(in.data, Compressor::V0), compress(in.data, Compressor::V0Safe));
		EXPECT_EQ(compress(in.data, Compressor::V1), compress(in.data, Compressor::V1Safe));

		for (bytes z : {ref::lzo1x_1(in.data), ref::lzo1x_999(in.data)}) {
			bytes out;
			ASSERT_EQ(decompress(z, in.data.size(), out), LZO_E_OK);
			EXPECT_EQ(out, in.data);
		}
	}
}

TEST(Lzo, CheckedCompressorStopsAtCapacity)
{
	std::vector<u8> wrk(LZO1X_1_MEM_COMPRESS);
	for (const bytes &in : {samples::mixed(70000, 9), samples::text(3000, 10), bytes(5000, 0)}) {
		for (bool rle : {false, true}) {
			bytes z = compress(in, rle ? Compressor::V1 : Compressor::V0);
			for (size_t cap : {z.size(), z.size() - 1, z.size() / 2, (size_t)2, (size_t)0}) {
				std::unique_ptr<u8[]> out(new u8[cap ? cap : 1]);
				size_t len = cap;
				int r = rle ? lzorle1x_1_compress_safe(in.data(), in.size(), out.get(), &len, wrk.data())
					    : lzo1x_1_compress_safe(in.data(), in.size(), out.get(), &len, wrk.data());
				if (cap == z.size()) {
					EXPECT_EQ(r, LZO_E_OK);
					EXPECT_EQ(bytes(out.get(), out.get() + len), z);
				} else {
					EXPECT_EQ(r, LZO_E_OUTPUT_OVERRUN) << cap;
				}
			}
		}
	}
}

TEST(Lzo, DecompressorErrors)
{
	bytes in = samples::text(5000, 11);
	bytes z = compress(in, Compressor::V0);
	bytes out;

	EXPECT_EQ(decompress(z, in.size() - 1, out), LZO_E_OUTPUT_OVERRUN);
	EXPECT_LE(out.size(), in.size() - 1);
	EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));

	bytes trailing = z;
	trailing.push_back(0);
	EXPECT_EQ(decompress(trailing, in.size(), out), LZO_E_INPUT_NOT_CONSUMED);

	// Every cut of the stream fails with a short input, never succeeds.
	for (size_t cut = 0; cut < z.size(); cut++) {
		bytes part(z.begin(), z.begin() + cut);
		int r = decompress(part, in.size(), out);
		EXPECT_EQ(r, LZO_E_INPUT_OVERRUN) << cut;
	}
	EXPECT_EQ(decompress({0x11, 0}, 10, out), LZO_E_INPUT_OVERRUN);
	EXPECT_EQ(out.size(), 0u);

	// One literal, then a two-byte match at distance 2.
	EXPECT_EQ(decompress({18, 'A', 0x04, 0, 0x11, 0, 0}, 10, out), LZO_E_LOOKBEHIND_OVERRUN);
	// End marker with an extended length.
	EXPECT_EQ(decompress({18, 'A', 0x10, 1, 0, 0}, 10, out), LZO_E_ERROR);
}

TEST(Lzo, OverlappingMatchRepeatsByte)
{
	// 'A', then an M2 match of 8 bytes at distance 1.
	bytes out;
	ASSERT_EQ(decompress({18, 'A', 0xe0, 0x00, 0x11, 0, 0}, 9, out), LZO_E_OK);
	EXPECT_EQ(out, bytes(9, 'A'));
}

// Damaged streams may decode to anything or fail, but never touch memory
// outside the buffers (the sanitizer checks).
TEST(Lzo, CorruptStreamsStayInBounds)
{
	bytes in = samples::mixed(20000, 12);
	std::mt19937 rng(13);
	for (bool rle : {false, true}) {
		bytes z = compress(in, rle ? Compressor::V1 : Compressor::V0);
		for (int i = 0; i < 300; i++) {
			bytes bad = z;
			for (int k = 0; k < 1 + i % 4; k++)
				bad[rng() % bad.size()] ^= 1 << (rng() % 8);
			bytes out;
			decompress(bad, in.size() + rng() % 64, out);
		}
	}
}

} // namespace
