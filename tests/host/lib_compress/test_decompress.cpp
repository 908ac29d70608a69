#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "guarded.h"
#include "host_support.h"
#include "samples.h"
#include "tools_ref.h"

#include "kernel_names.h"

#include <orvek/crc32.h>
#include <orvek/decompress/bunzip2.h>
#include <orvek/decompress/generic.h>
#include <orvek/decompress/inflate.h>
#include <orvek/decompress/unlz4.h>
#include <orvek/decompress/unlzma.h>
#include <orvek/decompress/unlzo.h>
#include <orvek/decompress/unxz.h>
#include <orvek/decompress/unzstd.h>
#include <orvek/lzo.h>

namespace {

using bytes = std::vector<u8>;

// The callbacks are plain functions: their state lives here.
struct io_state {
	const u8 *src = nullptr;
	size_t src_len = 0, src_pos = 0;
	size_t max_read = ~(size_t)0; // a fill returns at most this many bytes
	std::mt19937 rng{1};
	bool random_reads = false;
	bytes out;
	size_t max_flush = 0;	    // largest piece offered to flush
	long flush_short_after = -1; // bytes accepted before flush fails
	std::vector<std::string> errors;
} io;

long test_fill(void *buf, unsigned long size)
{
	size_t n = std::min<size_t>({size, io.src_len - io.src_pos, io.max_read});
	// The first read is whole: gzip needs its header in it.
	if (io.random_reads && n > 1 && io.src_pos)
		n = 1 + io.rng() % n;
	std::copy(io.src + io.src_pos, io.src + io.src_pos + n, static_cast<u8 *>(buf));
	io.src_pos += n;
	return (long)n;
}

long test_flush(void *buf, unsigned long size)
{
	io.max_flush = std::max<size_t>(io.max_flush, size);
	const u8 *p = static_cast<const u8 *>(buf);
	if (io.flush_short_after >= 0 && io.out.size() + size > (size_t)io.flush_short_after) {
		size_t take = io.flush_short_after - io.out.size();
		io.out.insert(io.out.end(), p, p + take);
		return (long)take;
	}
	io.out.insert(io.out.end(), p, p + size);
	return (long)size;
}

void test_error(const char *message)
{
	io.errors.push_back(message);
}

void reset_io(const bytes &src)
{
	io = io_state{};
	io.src = src.data();
	io.src_len = src.size();
}

std::string last_error()
{
	return io.errors.empty() ? std::string() : io.errors.back();
}

enum class Mode {
	Buffers,	// input and output buffers, no callbacks
	BufferFlush,	// input buffer, output through flush
	FillFlush,	// input through fill (small reads), output through flush
	FillBuffer,	// input through fill, output buffer
};

struct Result {
	int rc;
	bytes out;
	long pos;
	std::string error;
};

// Runs a decompressor in one of the calling modes. Input and output
// buffers end at an inaccessible page, so any access past them faults.
Result run(decompress_fn fn, const bytes &in, Mode mode, size_t out_capacity, bool small_reads = true)
{
	reset_io(in);
	io.random_reads = small_reads;
	guarded_buffer inbuf(in.size()), outbuf(out_capacity);
	std::copy(in.begin(), in.end(), inbuf.data());
	long pos = -12345;
	int rc;

	switch (mode) {
	case Mode::Buffers:
		rc = fn(inbuf.data(), in.size(), nullptr, nullptr, outbuf.data(), &pos, test_error);
		break;
	case Mode::BufferFlush:
		rc = fn(inbuf.data(), in.size(), nullptr, test_flush, nullptr, &pos, test_error);
		break;
	case Mode::FillFlush:
		rc = fn(nullptr, 0, test_fill, test_flush, nullptr, &pos, test_error);
		break;
	case Mode::FillBuffer:
	default:
		rc = fn(nullptr, 0, test_fill, nullptr, outbuf.data(), &pos, test_error);
		break;
	}
	Result r{rc, {}, pos, last_error()};
	if (mode == Mode::Buffers || mode == Mode::FillBuffer)
		r.out.assign(outbuf.data(), outbuf.data() + out_capacity);
	else
		r.out = io.out;
	return r;
}

struct Format {
	const char *name; // decompress_method's name
	decompress_fn fn;
	const char *command;
	bool partial_fill; // tolerates fills that return fewer bytes than asked
	bool reports_pos;  // *pos is the exact compressed length
};

const Format formats[] = {
	{"gzip", gunzip, "gzip -c -n", true, true},
	{"bzip2", bunzip2, "bzip2 -c", true, true},
	{"lzma", unlzma, "xz --format=lzma -c", true, true},
	{"xz", unxz, "xz -c --check=crc32", true, true},
	{"lz4", unlz4, "lz4 -l -c", false, true},
	{"lzo", unlzo, "lzop -c", false, true},
	{"zstd", unzstd, "zstd -q -c", true, true},
};

std::vector<bytes> sample_inputs()
{
	return {bytes{}, bytes{'x'}, samples::text(100000, 1), samples::mixed(400000, 2), samples::random(70000, 3)};
}

TEST(Decompress, MethodByMagic)
{
	const char *name = "unset";
	const u8 one[] = {0x1f};
	EXPECT_EQ(decompress_method(one, 1, &name), nullptr);
	EXPECT_EQ(name, nullptr);
	const u8 gz[] = {0x1f, 0x8b};
	EXPECT_EQ(decompress_method(gz, 2, &name), gunzip);
	EXPECT_STREQ(name, "gzip");
	const u8 zip[] = {0x50, 0x4b};
	EXPECT_EQ(decompress_method(zip, 2, &name), nullptr);
	EXPECT_EQ(name, nullptr);
	for (const auto &f : formats) {
		bytes z = ref::run_tool(f.command, bytes{'a', 'b'});
		ASSERT_GE(z.size(), 2u) << f.name;
		EXPECT_EQ(decompress_method(z.data(), z.size(), &name), f.fn) << f.name;
		EXPECT_STREQ(name, f.name);
	}
	EXPECT_EQ(decompress_method(gz, 2, nullptr), gunzip);
}

// Every format, made by its real tool, through every calling mode.
TEST(Decompress, RealToolOutputRoundTrips)
{
	for (const auto &f : formats) {
		for (const bytes &in : sample_inputs()) {
			SCOPED_TRACE(std::string(f.name) + " " + std::to_string(in.size()));
			bytes z = ref::run_tool(f.command, in);
			for (Mode mode : {Mode::Buffers, Mode::BufferFlush, Mode::FillFlush, Mode::FillBuffer}) {
				SCOPED_TRACE((int)mode);
				Result r = run(f.fn, z, mode, in.size(), f.partial_fill);
				ASSERT_EQ(r.rc, 0) << r.error;
				EXPECT_TRUE(io.errors.empty()) << r.error;
				EXPECT_EQ(r.out, in);
				if (f.reports_pos && (mode == Mode::Buffers || mode == Mode::BufferFlush)) {
					EXPECT_EQ(r.pos, (long)z.size());
				}
			}
		}
	}
}

// What an initramfs unpacker does: decompress, then go on where the
// decompressor stopped, choosing the next decompressor by its magic.
TEST(Decompress, ConcatenatedStreams)
{
	bytes a = samples::text(50000, 5), b = samples::mixed(70000, 6);
	for (const auto &f : formats) {
		if (std::string(f.name) == "lz4")
			continue; // legacy frames have no end: see Lz4FramesBackToBack
		SCOPED_TRACE(f.name);
		bytes za = ref::run_tool(f.command, a), zb = ref::run_tool("gzip -c -n", b);
		bytes image = za;
		image.insert(image.end(), zb.begin(), zb.end());
		image.insert(image.end(), za.begin(), za.end());

		bytes out;
		size_t off = 0;
		int pieces = 0;
		while (off < image.size()) {
			const char *name;
			bytes rest(image.begin() + off, image.end());
			decompress_fn fn = decompress_method(rest.data(), rest.size(), &name);
			ASSERT_NE(fn, nullptr) << off;
			Result r = run(fn, rest, Mode::BufferFlush, 0);
			ASSERT_EQ(r.rc, 0) << r.error;
			ASSERT_GT(r.pos, 0);
			out.insert(out.end(), r.out.begin(), r.out.end());
			off += r.pos;
			pieces++;
		}
		EXPECT_EQ(pieces, 3);
		bytes expect = a;
		expect.insert(expect.end(), b.begin(), b.end());
		expect.insert(expect.end(), a.begin(), a.end());
		EXPECT_EQ(out, expect);
	}
}

TEST(Decompress, GzipMultiMemberAndHeaders)
{
	bytes a = samples::text(1000, 7);
	// gzip records the name only for files: build a named member by hand
	// from a nameless one.
	bytes plain = ref::run_tool("gzip -c -n", a);
	ASSERT_EQ(plain[3] & 0x08, 0);
	bytes with_name(plain.begin(), plain.begin() + 10);
	with_name[3] |= 0x08;
	for (char c : std::string("initrd.img"))
		with_name.push_back(c);
	with_name.push_back(0);
	with_name.insert(with_name.end(), plain.begin() + 10, plain.end());
	Result r = run(gunzip, with_name, Mode::Buffers, a.size());
	EXPECT_EQ(r.rc, 0);
	EXPECT_EQ(r.out, a);
	EXPECT_EQ(r.pos, (long)with_name.size());

	bytes no_end(with_name.begin(), with_name.begin() + 16);
	r = run(gunzip, no_end, Mode::BufferFlush, 0);
	EXPECT_EQ(r.rc, -1);
	EXPECT_EQ(r.error, "header error");

	// An extra field (not skipped) reaches inflate as deflate data: here
	// a block of the reserved type.
	bytes extra(plain.begin(), plain.begin() + 10);
	extra[3] |= 0x04;
	extra.insert(extra.end(), {6, 0, 6, 6, 6, 6, 6, 6});
	extra.insert(extra.end(), plain.begin() + 10, plain.end());
	r = run(gunzip, extra, Mode::BufferFlush, 0);
	EXPECT_EQ(r.rc, -1);
	EXPECT_EQ(r.error, "uncompression error");

	r = run(gunzip, bytes(plain.begin(), plain.begin() + 9), Mode::BufferFlush, 0);
	EXPECT_EQ(r.rc, -1);
	EXPECT_EQ(r.error, "Not a gzip file");
	EXPECT_EQ(r.pos, 0);

	bytes old = plain;
	old[1] = 0x9e;
	const char *name;
	EXPECT_EQ(decompress_method(old.data(), old.size(), &name), gunzip);
	r = run(gunzip, old, Mode::BufferFlush, 0);
	EXPECT_EQ(r.error, "Not a gzip file");

	// Large output reaches flush in pieces of at most 32 KiB.
	bytes big = samples::mixed(300000, 8);
	r = run(gunzip, ref::run_tool("gzip -c -n", big), Mode::FillFlush, 0);
	EXPECT_EQ(r.rc, 0);
	EXPECT_EQ(r.out, big);
	EXPECT_LE(io.max_flush, 32768u);
	EXPECT_GT(io.max_flush, 0u);

	// A member followed by another archive: *pos stops at its trailer.
	bytes two = plain;
	bytes other = ref::run_tool("bzip2 -c", a);
	two.insert(two.end(), other.begin(), other.end());
	r = run(gunzip, two, Mode::Buffers, a.size());
	EXPECT_EQ(r.rc, 0);
	EXPECT_EQ(r.pos, (long)plain.size());

	// With an output limit, inflating past it is an error, not an overrun.
	std::unique_ptr<u8[]> small(new u8[100]);
	reset_io(plain);
	EXPECT_EQ(__gunzip(plain.data(), plain.size(), nullptr, nullptr, small.get(), 100, nullptr, test_error), -1);
	EXPECT_EQ(last_error(), "uncompression error");
}

struct Damage {
	const char *format;
	const char *what;
	std::function<bytes(bytes)> change;
	std::vector<std::string> messages; // any of these; empty: no message
	int rc;				   // expected result, 0: any negative
};

// Truncated and corrupted copies fail with the format's message and never
// write past the output (flush mode: the decompressor's own buffer).
TEST(Decompress, DamagedInputFails)
{
	bytes in = samples::mixed(200000, 9);
	auto cut = [](size_t keep) { return [keep](bytes z) { z.resize(std::min(keep, z.size())); return z; }; };
	auto half = [](bytes z) { z.resize(z.size() / 2); return z; };
	auto minus1 = [](bytes z) { z.pop_back(); return z; };
	const std::vector<Damage> cases = {
		// nofill fails the read; a fill at its end returns 0 and
		// inflate finds the data cut.
		{"gzip", "half", half, {"read error", "uncompression error"}, -1},
		{"gzip", "bad block type", [](bytes z) { z[10] |= 0x06; return z; }, {"uncompression error"}, -1},
		{"bzip2", "half", half, {}, 0},
		{"bzip2", "block CRC", [](bytes z) { z[10] ^= 0x55; return z; }, {"Data integrity error when decompressing."}, -1},
		{"bzip2", "stream CRC", [](bytes z) { z[z.size() - 2] ^= 0x55; return z; }, {"Data integrity error when decompressing."}, -1},
		{"lzma", "half", half, {"unexpected EOF"}, -1},
		{"lzma", "header only", cut(13), {"unexpected EOF"}, -1},
		{"lzma", "short header", cut(7), {"unexpected EOF"}, -1},
		{"lzma", "properties", [](bytes z) { z[0] = 0xe1; return z; }, {"bad header"}, -1},
		{"lzma", "corrupt", [](bytes z) { for (size_t i = 100; i < z.size(); i += 97) z[i] ^= 0xa5; return z; },
		 {"LZMA data is corrupt", "unexpected EOF"}, -1},
		{"xz", "half", half, {"XZ-compressed data is corrupt"}, -1},
		{"xz", "minus one", minus1, {"XZ-compressed data is corrupt"}, -1},
		{"xz", "flipped", [](bytes z) { z[z.size() / 2] ^= 1; return z; }, {"XZ-compressed data is corrupt"}, -1},
		{"xz", "magic", [](bytes z) { z[1] = 0; return z; }, {"Input is not in the XZ format (wrong magic bytes)"}, -1},
		{"lz4", "half", half, {"data corrupted"}, -1},
		{"lz4", "header", cut(3), {"invalid header", "data corrupted"}, -1},
		{"lz4", "short chunk", [](bytes z) { z[4] -= 1; z.pop_back(); return z; }, {"Decoding failed"}, 0},
		{"lzo", "half", half, {"file corrupted"}, -1},
		{"lzo", "header", cut(20), {"invalid header"}, -1},
		{"zstd", "half", half, {"ZSTD-compressed data is truncated"}, -1},
		{"zstd", "magic", [](bytes z) { z[0] = 0x29; return z; }, {"Input is not in the ZSTD format (wrong magic bytes)"}, -1},
		{"zstd", "flipped", [](bytes z) { for (size_t i = 20; i < z.size(); i += 501) z[i] ^= 0x5a; return z; },
		 {"ZSTD-compressed data is corrupt", "ZSTD-compressed data is probably corrupt"}, -1},
	};
	for (const auto &c : cases) {
		const Format *f = std::find_if(std::begin(formats), std::end(formats),
					       [&](const Format &f) { return std::string(f.name) == c.format; });
		bytes z = c.change(ref::run_tool(f->command, in));
		for (Mode mode : {Mode::BufferFlush, Mode::FillFlush}) {
			SCOPED_TRACE(std::string(c.format) + " " + c.what + " mode " + std::to_string((int)mode));
			Result r = run(f->fn, z, mode, 0, f->partial_fill);
			if (c.rc) {
				EXPECT_EQ(r.rc, c.rc);
			} else {
				EXPECT_LT(r.rc, 0);
			}
			if (c.messages.empty()) {
				EXPECT_TRUE(io.errors.empty()) << r.error;
			} else {
				EXPECT_NE(std::find(c.messages.begin(), c.messages.end(), r.error), c.messages.end())
					<< r.error;
			}
			EXPECT_LE(r.out.size(), in.size());
		}
	}
}

// Single-call modes of xz and zstd on truncated input.
TEST(Decompress, SingleCallTruncated)
{
	bytes in = samples::text(50000, 10);
	bytes xz = ref::run_tool("xz -c", in);
	xz.resize(xz.size() - 5);
	Result r = run(unxz, xz, Mode::Buffers, in.size());
	EXPECT_EQ(r.rc, -1);
	EXPECT_EQ(r.error, "XZ-compressed data is corrupt");

	// A frame that declares its size is decoded in one call, into
	// exactly that much output; one without goes through the stream
	// decoder.
	std::string sized = "zstd -q -c --stream-size=" + std::to_string(in.size());
	bytes zs = ref::run_tool(sized, in);
	r = run(unzstd, zs, Mode::Buffers, in.size());
	EXPECT_EQ(r.rc, 0);
	EXPECT_TRUE(r.out == in);
	EXPECT_EQ(r.pos, (long)zs.size());
	zs.resize(zs.size() / 2);
	r = run(unzstd, zs, Mode::Buffers, in.size());
	EXPECT_EQ(r.rc, -1);
	EXPECT_EQ(r.error, "ZSTD-compressed data is probably corrupt");

	zs = ref::run_tool("zstd -q -c", in);
	zs.resize(zs.size() / 2);
	r = run(unzstd, zs, Mode::Buffers, in.size());
	EXPECT_EQ(r.rc, -1);
	EXPECT_EQ(r.error, "ZSTD-compressed data is truncated");
}

// Bits, most significant first, as bzip2 packs them.
struct bit_writer {
	bytes out;
	int used = 8;
	void put(u64 value, int n)
	{
		while (n--) {
			if (used == 8) {
				out.push_back(0);
				used = 0;
			}
			if ((value >> n) & 1)
				out.back() |= 0x80 >> used;
			used++;
		}
	}
	void put_bits(const char *bits)
	{
		for (; *bits; bits++)
			put(*bits == '1', 1);
	}
};

// A bzip2 stream of one block over the single byte 'a' (symbols RUNA,
// RUNB and end of block), with the given group count, selector bits and
// Huffman-coded symbol bits; every code length is 2.
bytes bzip2_block(int groups, const char *selector_bits, const char *symbol_bits, int start_len = 2)
{
	bit_writer w;
	w.put_bits("01000010010110100110100000110001"); // "BZh1"
	w.put(0x314159, 24);
	w.put(0x265359, 24);
	w.put(0, 32);	    // block CRC
	w.put(0, 1);	    // not randomised
	w.put(0, 24);	    // origin pointer
	w.put(0x8000 >> ('a' / 16), 16);
	w.put(0x8000 >> ('a' % 16), 16);
	w.put(groups, 3);
	w.put(1, 15); // one selector
	w.put_bits(selector_bits);
	for (int g = 0; g < groups; g++) {
		w.put(start_len, 5);
		w.put_bits("000");
	}
	w.put_bits(symbol_bits);
	w.put(0, 64);
	return w.out;
}

TEST(Bunzip2, MalformedBlocks)
{
	struct {
		const char *what;
		bytes stream;
		int rc;
	} cases[] = {
		{"header digit 0", {'B', 'Z', 'h', '0', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0}, -2},
		{"not h", {'B', 'Z', 'x', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0}, -2},
		{"one group", bzip2_block(1, "0", "10"), -5},
		{"seven groups", bzip2_block(7, "0", "10"), -5},
		{"selector past the groups", bzip2_block(3, "1110", "10"), -5},
		{"code length 0", bzip2_block(2, "0", "10", 0), -5},
		{"code length 21", bzip2_block(2, "0", "10", 21), -5},
		// Forty RUNB symbols: a run far beyond any block, which must
		// neither wrap nor go negative.
		{"endless run", bzip2_block(2, "0",
			"01010101010101010101010101010101010101010101010101010101010101010101010101010101" "10"), -5},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Result r = run(bunzip2, c.stream, Mode::BufferFlush, 0);
		EXPECT_EQ(r.rc, c.rc);
		EXPECT_TRUE(io.errors.empty()) << r.error;
		EXPECT_TRUE(r.out.empty());
	}
	// The same block with a short run (RUNA RUNB: 1 + 2 = 3 bytes)
	// decodes; its CRC field does not match, so its bytes are withheld.
	bytes ok = bzip2_block(2, "0", "0001" "10");
	Result r = run(bunzip2, ok, Mode::BufferFlush, 0);
	EXPECT_EQ(r.rc, -1);
	EXPECT_EQ(r.error, "Data integrity error when decompressing.");
	EXPECT_TRUE(r.out.empty());

	// A zero selector count.
	bit_writer w;
	w.put_bits("01000010010110100110100000110001");
	w.put(0x314159, 24);
	w.put(0x265359, 24);
	w.put(0, 32 + 1 + 24);
	w.put(0x8000 >> 6, 16);
	w.put(0x8000 >> 1, 16);
	w.put(2, 3);
	w.put(0, 15);
	w.put(0, 64);
	EXPECT_EQ(run(bunzip2, w.out, Mode::BufferFlush, 0).rc, -5);
}

TEST(Bunzip2, RunLengthBytesAndShortFlush)
{
	for (size_t n : {4, 5, 7, 8, 259, 260, 1000}) {
		bytes in(n, 'q');
		bytes z = ref::run_tool("bzip2 -c", in);
		Result r = run(bunzip2, z, Mode::Buffers, n);
		EXPECT_EQ(r.rc, 0) << n;
		EXPECT_TRUE(r.out == in) << n;
	}
	bytes in = samples::text(20000, 11);
	bytes z = ref::run_tool("bzip2 -c", in);
	reset_io(z);
	io.flush_short_after = 5000;
	long pos;
	EXPECT_EQ(bunzip2(z.data(), z.size(), nullptr, test_flush, nullptr, &pos, test_error), -4);
	EXPECT_EQ(last_error(), "Compressed file ends unexpectedly");
}

// A raw LZMA header and range-coder bytes that make the first decisions
// "match" and then "repeat": a repeat before any byte has no source.
TEST(Unlzma, CraftedStreams)
{
	bytes first_repeat = {0x5d, 0, 0, 1, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
	first_repeat.insert(first_repeat.end(), 64, 0xff);
	Result r = run(unlzma, first_repeat, Mode::BufferFlush, 0);
	EXPECT_EQ(r.rc, -1);
	EXPECT_EQ(r.error, "LZMA data is corrupt");
	EXPECT_TRUE(r.out.empty());

	// Distance-1 data decodes with the dictionary size field 0 (taken
	// as 1).
	bytes in(5000, 'z');
	bytes z = ref::run_tool("xz --format=lzma -c", in);
	for (int i = 1; i <= 4; i++)
		z[i] = 0;
	for (Mode mode : {Mode::Buffers, Mode::BufferFlush}) {
		r = run(unlzma, z, mode, in.size());
		EXPECT_EQ(r.rc, 0) << r.error;
		EXPECT_TRUE(r.out == in);
	}
	// A real stream with its dictionary shrunk to 1 byte refers past it.
	bytes text = samples::text(5000, 12);
	z = ref::run_tool("xz --format=lzma -c", text);
	z[1] = 1;
	z[2] = z[3] = z[4] = 0;
	r = run(unlzma, z, Mode::BufferFlush, 0);
	EXPECT_EQ(r.rc, -1);
	EXPECT_EQ(r.error, "LZMA data is corrupt");
}

TEST(Unxz, UnsupportedFilter)
{
	bytes in = samples::text(10000, 13);
	// The x86 branch filter is supported.
	bytes z = ref::run_tool("xz -c --x86 --lzma2", in);
	Result r = run(unxz, z, Mode::FillFlush, 0);
	EXPECT_EQ(r.rc, 0) << r.error;
	EXPECT_TRUE(r.out == in);

	// The same stream with an unknown filter ID in its block header
	// (after the 12-byte stream header: size, flags, then the first
	// filter's ID), the header's CRC-32 made right again.
	size_t hdr = 12, hsize = (z[hdr] + 1) * 4;
	ASSERT_EQ(z[hdr + 1] & 0xc3, 0x01); // no size fields, two filters
	ASSERT_EQ(z[hdr + 2], 0x04);
	z[hdr + 2] = 0x3f;
	u32 crc = ~crc32_le(~0u, z.data() + hdr, hsize - 4);
	for (int i = 0; i < 4; i++)
		z[hdr + hsize - 4 + i] = crc >> (8 * i);
	r = run(unxz, z, Mode::BufferFlush, 0);
	EXPECT_EQ(r.rc, -1);
	EXPECT_EQ(r.error, "Input was encoded with settings that are not supported by this XZ decoder");
}

TEST(Unlz4, FramesAndContract)
{
	bytes a = samples::text(30000, 14), b = samples::mixed(40000, 15);
	bytes za = ref::run_tool("lz4 -l -c", a), zb = ref::run_tool("lz4 -l -c", b);
	bytes two = za;
	two.insert(two.end(), zb.begin(), zb.end());
	bytes ab = a;
	ab.insert(ab.end(), b.begin(), b.end());
	for (Mode mode : {Mode::Buffers, Mode::BufferFlush, Mode::FillFlush}) {
		Result r = run(unlz4, two, mode, ab.size(), false);
		EXPECT_EQ(r.rc, 0) << r.error;
		EXPECT_TRUE(r.out == ab);
	}
	// A chunk size of 0 ends the stream without fill.
	bytes ended = za;
	ended.insert(ended.end(), {0, 0, 0, 0, 0xde, 0xad});
	Result r = run(unlz4, ended, Mode::BufferFlush, 0);
	EXPECT_EQ(r.rc, 0);
	EXPECT_TRUE(r.out == a);

	reset_io(za);
	u8 out[16];
	EXPECT_EQ(unlz4(za.data(), za.size(), test_fill, test_flush, nullptr, nullptr, test_error), -1);
	EXPECT_EQ(last_error(), "Both input pointer and fill function provided,");
	EXPECT_EQ(unlz4(za.data(), za.size(), nullptr, nullptr, nullptr, nullptr, test_error), -1);
	EXPECT_EQ(last_error(), "NULL output pointer and no flush function provided");
	EXPECT_EQ(unlz4(nullptr, 0, nullptr, nullptr, out, nullptr, test_error), -1);
	EXPECT_EQ(last_error(), "NULL input pointer and missing fill function");
}

TEST(Unzstd, WindowTooLarge)
{
	// Magic, a frame header without single-segment flag, and a window
	// descriptor for 2^31 + 2^28 bytes.
	bytes frame = {0x28, 0xb5, 0x2f, 0xfd, 0x00, (21 << 3) | 1, 0, 0, 0, 0, 0, 0};
	Result r = run(unzstd, frame, Mode::BufferFlush, 0);
	EXPECT_EQ(r.rc, -1);
	EXPECT_EQ(r.error, "ZSTD-compressed data has too large a window size");
	bytes partial = {0x28, 0xb5, 0x2f, 0xfd, 0x00};
	r = run(unzstd, partial, Mode::BufferFlush, 0);
	EXPECT_EQ(r.error, "ZSTD-compressed data has an incomplete frame header");
}

// An lzop file built by hand: the header of the given version, then
// blocks (uncompressed length, compressed length, checksum, data).
bytes lzop_file(u16 version, const std::vector<std::pair<u32, bytes>> &blocks, bool filter = false)
{
	bytes f = {0x89, 0x4c, 0x5a, 0x4f, 0x00, 0x0d, 0x0a, 0x1a, 0x0a};
	auto be = [&](u32 v, int n) {
		for (int i = n - 1; i >= 0; i--)
			f.push_back(v >> (8 * i));
	};
	be(version, 2);
	be(0x2080, 2); // library version
	be(0x0940, 2); // version needed to extract
	f.push_back(1); // method
	if (version >= 0x0940)
		f.push_back(5); // level
	be(filter ? 0x800 : 0, 4);
	if (filter)
		be(0x12345678, 4);
	be(0100644, 4); // mode
	be(0, 4);	// mtime
	if (version >= 0x0940)
		be(0, 4);
	f.push_back(4);
	f.insert(f.end(), {'n', 'a', 'm', 'e'});
	be(0xdeadbeef, 4); // header checksum, not checked
	for (const auto &[ulen, data] : blocks) {
		be(ulen, 4);
		be(data.size(), 4);
		be(0, 4);
		f.insert(f.end(), data.begin(), data.end());
	}
	be(0, 4);
	return f;
}

bytes lzo_block(const bytes &in)
{
	bytes out(lzo1x_worst_compress(in.size()));
	std::vector<u8> wrk(LZO1X_1_MEM_COMPRESS);
	size_t len = out.size();
	EXPECT_EQ(lzo1x_1_compress(in.data(), in.size(), out.data(), &len, wrk.data()), LZO_E_OK);
	out.resize(len);
	return out;
}

TEST(Unlzo, HandBuiltFiles)
{
	bytes a = samples::text(10000, 16), b = samples::random(300, 17);
	bytes ab = a;
	ab.insert(ab.end(), b.begin(), b.end());
	for (u16 version : {0x0930, 0x1040}) {
		for (bool filter : {false, true}) {
			// The second block is stored: its "compressed" length
			// equals its length, and it is copied, not decoded.
			bytes f = lzop_file(version, {{a.size(), lzo_block(a)}, {b.size(), b}}, filter);
			for (Mode mode : {Mode::Buffers, Mode::BufferFlush, Mode::FillFlush}) {
				Result r = run(unlzo, f, mode, ab.size(), false);
				EXPECT_EQ(r.rc, 0) << version << " " << r.error;
				EXPECT_TRUE(r.out == ab);
				if (mode != Mode::FillFlush) {
					EXPECT_EQ(r.pos, (long)f.size());
				}
			}
		}
	}
	Result r = run(unlzo, lzop_file(0x1040, {{262145, bytes(10, 0)}}), Mode::BufferFlush, 0);
	EXPECT_EQ(r.error, "dest len longer than block size");
	r = run(unlzo, lzop_file(0x1040, {{a.size() + 1, lzo_block(a)}}), Mode::BufferFlush, 0);
	EXPECT_EQ(r.error, "Compressed data violation");
	r = run(unlzo, lzop_file(0x1040, {{5, bytes(6, 0)}}), Mode::BufferFlush, 0);
	EXPECT_EQ(r.error, "file corrupted");
}

// Each allocation of each decompressor fails in turn: the call fails
// cleanly (the leak checker sees what it forgot to free). Then the failure
// point is swept with the failure staying armed, so that the clean-up runs
// without memory too: a failed call returns a negative status (some
// decoders say nothing about a failed allocation), and nothing it
// allocated stays allocated.
TEST(Decompress, AllocationFailures)
{
	bytes in = samples::text(20000, 18);
	for (const auto &f : formats) {
		bytes z = ref::run_tool(f.command, in);
		for (unsigned long nth = 1; nth <= 8; nth++) {
			SCOPED_TRACE(std::string(f.name) + " allocation " + std::to_string(nth));
			for (Mode mode : {Mode::FillFlush, Mode::Buffers}) {
				reset_io(z);
				host::kmalloc_fail_nth(nth);
				Result r = run(f.fn, z, mode, in.size(), f.partial_fill);
				host::kmalloc_fail_nth(0);
				if (r.rc == 0) {
					EXPECT_TRUE(r.out == in);
				}
			}
		}
		unsigned long failures = 0;
		for (Mode mode : {Mode::FillFlush, Mode::Buffers, Mode::BufferFlush, Mode::FillBuffer}) {
			SCOPED_TRACE(std::string(f.name) + " mode " + std::to_string((int)mode));
			const long live_before = host::live_allocs();
			failures += host::sweep_alloc_failures([&](unsigned long n) {
				reset_io(z);
				host::fail_allocs_after(n);
				Result r = run(f.fn, z, mode, in.size(), f.partial_fill);
				host::stop_failing_allocs();
				if (r.rc == 0) {
					EXPECT_TRUE(r.out == in) << "n=" << n;
				} else {
					EXPECT_LT(r.rc, 0) << "n=" << n;
				}
				EXPECT_EQ(host::live_allocs(), live_before) << "n=" << n;
				return !::testing::Test::HasFatalFailure();
			});
		}
		EXPECT_GE(failures, 2UL) << f.name;
	}
}

} // namespace

namespace {

// gzip: every allocation fails in turn, in each calling mode. Each failure
// is reported as the allocation failure it is, nothing leaks, and with the
// input in a buffer and no flush callback zlib allocates only its inflate
// state (the output buffer is all the history it needs).
TEST(Gunzip, EachAllocationFailureIsReportedAsSuch)
{
	bytes in = samples::text(60000, 19);
	bytes z = ref::run_tool("gzip -c -n", in);
	struct {
		Mode mode;
		const char *name;
		unsigned long allocations; // 0: not checked
	} const modes[] = {
		{Mode::Buffers, "buffers", 2}, // stream record, inflate state
		{Mode::BufferFlush, "buffer+flush", 0},
		{Mode::FillFlush, "fill+flush", 0},
		{Mode::FillBuffer, "fill+buffer", 0},
	};
	for (const auto &m : modes) {
		const long live_before = host::live_allocs();
		unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
			reset_io(z);
			host::fail_allocs_after(n);
			Result r = run(gunzip, z, m.mode, in.size());
			host::stop_failing_allocs();
			if (r.rc == 0) {
				EXPECT_TRUE(r.out == in) << m.name;
			} else {
				EXPECT_EQ(r.rc, -1) << m.name << " n=" << n;
				EXPECT_EQ(r.error.rfind("Out of memory while allocating ", 0), 0U)
					<< m.name << " n=" << n << ": " << r.error;
			}
			EXPECT_EQ(host::live_allocs(), live_before) << m.name << " n=" << n;
			return !::testing::Test::HasFatalFailure();
		});
		EXPECT_GE(failures, 2UL) << m.name;
		if (m.allocations)
			EXPECT_EQ(failures, m.allocations) << m.name;
	}
}

} // namespace
