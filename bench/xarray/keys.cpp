#include <algorithm>
#include <map>
#include <random>
#include <unordered_set>

#include "keys.h"

const std::vector<unsigned long> &keys::dense()
{
	static const std::vector<unsigned long> v = [] {
		std::vector<unsigned long> d(N);
		for (size_t i = 0; i < N; i++)
			d[i] = i;
		return d;
	}();
	return v;
}

const std::vector<unsigned long> &keys::strided()
{
	static const std::vector<unsigned long> v = [] {
		std::vector<unsigned long> d(N);
		for (size_t i = 0; i < N; i++)
			d[i] = i * 4099;
		return d;
	}();
	return v;
}

const std::vector<unsigned long> &keys::sparse()
{
	static const std::vector<unsigned long> v = [] {
		std::mt19937_64 rng(12345);
		std::unordered_set<unsigned long> seen;
		std::vector<unsigned long> s;
		while (s.size() < N) {
			unsigned long k = rng();
			if (seen.insert(k).second)
				s.push_back(k);
		}
		return s;
	}();
	return v;
}

const std::vector<unsigned long> &keys::shuffled(const std::vector<unsigned long> &set)
{
	static std::map<const void *, std::vector<unsigned long>> cache;
	auto it = cache.find(&set);
	if (it == cache.end()) {
		std::vector<unsigned long> s = set;
		std::shuffle(s.begin(), s.end(), std::mt19937_64(777));
		it = cache.emplace(&set, std::move(s)).first;
	}
	return it->second;
}
