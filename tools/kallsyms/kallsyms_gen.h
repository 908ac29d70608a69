// The symbol table builder shared by tools/kallsyms and its host tests:
// from a list of (address, type letter + name) to the arrays the kernel's
// lookups decode.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <string>
#include <vector>

namespace kallsyms_gen {

struct Sym {
	uint64_t addr;
	std::string text;  // type letter, then the name
};

constexpr size_t kMaxName = 511;

// C++ names are stored demangled, without the parameter list and without
// the anonymous-namespace qualifier, so that reports name functions as the
// source does ("number", "vsprintf_impl::pointer"); overloads share a name.
inline std::string display_name(const std::string &name)
{
	if (name.rfind("_Z", 0) != 0)
		return name;
	int status = 0;
	char *d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
	if (status || !d)
		return name;
	std::string s(d);
	free(d);
	if (s.size() > 6 && s.compare(s.size() - 6, 6, " const") == 0)
		s.resize(s.size() - 6);
	if (!s.empty() && s.back() == ')') {
		int depth = 0;
		for (size_t i = s.size(); i-- > 0;) {
			if (s[i] == ')') {
				depth++;
			} else if (s[i] == '(' && --depth == 0) {
				s.resize(i);
				break;
			}
		}
	}
	const std::string anon = "(anonymous namespace)::";
	for (size_t at; (at = s.find(anon)) != std::string::npos;)
		s.erase(at, anon.size());
	if (s.empty())
		return name;
	if (s.size() > kMaxName - 1)
		s.resize(kMaxName - 1);
	return s;
}

struct Table {
	uint64_t relative_base = 0;
	std::vector<int32_t> offsets;
	std::vector<uint8_t> names;
	std::vector<uint32_t> markers;
	std::vector<uint8_t> seqs_of_names;
	std::vector<char> token_table;
	std::vector<uint16_t> token_index;
};

// syms must be in ascending address order, every address in
// [base, base + 2 GiB).
inline Table build(const std::vector<Sym> &syms, uint64_t base)
{
	// Token choice: every byte value that appears in a name stands for
	// itself; the free byte values go, one at a time, to the most frequent
	// pair of adjacent tokens.
	std::string table[256];
	bool used[256] = {};
	std::vector<std::vector<uint8_t>> entries;
	for (auto &s : syms) {
		for (unsigned char c : s.text)
			used[c] = true;
		entries.emplace_back(s.text.begin(), s.text.end());
	}
	for (int b = 0; b < 256; b++)
		if (used[b])
			table[b] = std::string(1, (char)b);
	std::vector<uint32_t> count(65536);
	for (int b = 1; b < 256; b++) {
		if (used[b])
			continue;
		std::fill(count.begin(), count.end(), 0);
		for (auto &e : entries)
			for (size_t i = 0; i + 1 < e.size(); i++)
				count[e[i] << 8 | e[i + 1]]++;
		size_t best = std::max_element(count.begin(), count.end()) - count.begin();
		if (count[best] < 2)
			break;
		uint8_t x = best >> 8, y = best & 0xff;
		table[b] = table[x] + table[y];
		used[b] = true;
		for (auto &e : entries) {
			size_t w = 0;
			for (size_t i = 0; i < e.size(); i++) {
				if (i + 1 < e.size() && e[i] == x && e[i + 1] == y) {
					e[w++] = (uint8_t)b;
					i++;
				} else {
					e[w++] = e[i];
				}
			}
			e.resize(w);
		}
	}

	Table t;
	t.relative_base = base;
	for (auto &s : syms)
		t.offsets.push_back((int32_t)((int64_t)base - 1 - (int64_t)s.addr));
	for (size_t i = 0; i < entries.size(); i++) {
		if (i % 256 == 0)
			t.markers.push_back((uint32_t)t.names.size());
		size_t len = entries[i].size();
		if (len < 128) {
			t.names.push_back((uint8_t)len);
		} else {
			t.names.push_back((uint8_t)(0x80 | (len & 0x7f)));
			t.names.push_back((uint8_t)(len >> 7));
		}
		t.names.insert(t.names.end(), entries[i].begin(), entries[i].end());
	}
	// Sorted by name without the type letter, byte-wise; equal names keep
	// address order.
	std::vector<uint32_t> order(syms.size());
	for (size_t i = 0; i < order.size(); i++)
		order[i] = (uint32_t)i;
	std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
		return strcmp(syms[a].text.c_str() + 1, syms[b].text.c_str() + 1) < 0;
	});
	for (uint32_t i : order) {
		t.seqs_of_names.push_back((uint8_t)(i >> 16));
		t.seqs_of_names.push_back((uint8_t)(i >> 8));
		t.seqs_of_names.push_back((uint8_t)i);
	}
	for (int b = 0; b < 256; b++) {
		t.token_index.push_back((uint16_t)t.token_table.size());
		t.token_table.insert(t.token_table.end(), table[b].begin(), table[b].end());
		t.token_table.push_back(0);
	}
	return t;
}

} // namespace kallsyms_gen
