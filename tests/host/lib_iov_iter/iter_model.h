// A flat-buffer model of an iterator's segments: the segments, in stream
// order, are pieces of one backing region whose expected contents (the
// shadow) the tests keep up to date, so that every write through the
// iterator, and nothing else, shows up in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

namespace model {

struct piece {
	char *addr;
	size_t len;
};

struct stream {
	std::vector<piece> pieces; // stream order; empty pieces included
	size_t total = 0;

	void add(char *addr, size_t len)
	{
		pieces.push_back({addr, len});
		total += len;
	}

	// Calls f(addr, len, stream_offset) for the non-empty parts of
	// [pos, pos + n).
	template <typename F>
	void for_range(size_t pos, size_t n, F f) const
	{
		size_t off = 0;
		for (const piece &p : pieces) {
			if (!n)
				return;
			size_t end = off + p.len;
			if (pos < end && p.len) {
				size_t skip = pos > off ? pos - off : 0;
				size_t len = p.len - skip < n ? p.len - skip : n;
				f(p.addr + skip, len, pos);
				pos += len;
				n -= len;
			}
			off = end;
		}
	}

	char *addr_of(size_t pos) const
	{
		char *a = nullptr;
		for_range(pos, 1, [&](char *addr, size_t, size_t) { a = addr; });
		return a;
	}
};

// Backing memory (one or more spans) and its expected contents.
struct region {
	struct span {
		char *base;
		size_t size;
		std::vector<char> shadow;
	};
	std::vector<span> spans;
	char *base = nullptr; // the first span's

	void init(char *b, size_t n, std::mt19937 &rng)
	{
		if (spans.empty())
			base = b;
		spans.push_back({b, n, std::vector<char>(n)});
		for (size_t k = 0; k < n; k++)
			b[k] = spans.back().shadow[k] = (char)rng();
	}
	char &expect(const char *addr)
	{
		for (span &s : spans) {
			if (addr >= s.base && addr < s.base + s.size)
				return s.shadow[(size_t)(addr - s.base)];
		}
		abort();
	}
	// Index of the first byte that differs from the shadow, or -1.
	long first_mismatch() const
	{
		long at = 0;
		for (const span &s : spans) {
			for (size_t k = 0; k < s.size; k++, at++) {
				if (s.base[k] != s.shadow[k])
					return at;
			}
		}
		return -1;
	}
};

// Segment lengths that exercise the engine: empty, tiny, page-crossing,
// whole pages.
inline size_t random_len(std::mt19937 &rng)
{
	switch (rng() % 6) {
	case 0:
		return 0;
	case 1:
		return 1 + rng() % 16;
	case 2:
		return 4096;
	case 3:
		return 4096 - rng() % 64 + rng() % 128;
	default:
		return 1 + rng() % 3000;
	}
}

// Non-overlapping pieces inside [0, size): (offset, length), in a random
// order when shuffle is set.
inline std::vector<std::pair<size_t, size_t>> random_layout(std::mt19937 &rng, size_t size, size_t nsegs,
							     bool shuffle)
{
	std::vector<std::pair<size_t, size_t>> out;
	size_t at = rng() % 200;
	for (size_t k = 0; k < nsegs; k++) {
		size_t len = random_len(rng);
		if (at + len > size)
			break;
		out.emplace_back(at, len);
		at += len + rng() % 300;
	}
	if (shuffle)
		std::shuffle(out.begin(), out.end(), rng);
	return out;
}

} // namespace model
