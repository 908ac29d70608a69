// Test inputs shared by the codec tests.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace samples {

inline std::vector<uint8_t> random(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	std::vector<uint8_t> v(n);
	for (auto &b : v)
		b = rng();
	return v;
}

// Compressible text-like data: words from a small vocabulary.
inline std::vector<uint8_t> text(size_t n, unsigned seed)
{
	static const char *words[] = {"the ", "kernel ", "maps ", "a ", "page ", "of ", "memory ", "into ",
				      "every ", "address ", "space\n", "while ", "zero ", "runs ", "repeat "};
	std::mt19937 rng(seed);
	std::vector<uint8_t> v;
	while (v.size() < n) {
		const char *w = words[rng() % (sizeof(words) / sizeof(words[0]))];
		v.insert(v.end(), w, w + std::char_traits<char>::length(w));
	}
	v.resize(n);
	return v;
}

// Runs of zeros, runs of one byte, random stretches and repeats at long
// distances: every instruction kind of an LZ77 coder.
inline std::vector<uint8_t> mixed(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	std::vector<uint8_t> v;
	while (v.size() < n) {
		switch (rng() % 5) {
		case 0:
			v.insert(v.end(), rng() % 5000, 0);
			break;
		case 1:
			v.insert(v.end(), rng() % 300, (uint8_t)rng());
			break;
		case 2:
			for (unsigned i = rng() % 200; i; i--)
				v.push_back(rng());
			break;
		default:
			if (v.size() > 16) {
				size_t from = rng() % v.size();
				size_t len = 3 + rng() % 400;
				for (size_t i = 0; i < len; i++)
					v.push_back(v[from + i % (v.size() - from)]);
			}
			break;
		}
	}
	v.resize(n);
	return v;
}

} // namespace samples
