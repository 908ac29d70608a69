// std::map and std::unordered_map on the same index sets, for comparison.
#include <benchmark/benchmark.h>

#include <chrono>

#include <map>
#include <unordered_map>

#include "keys.h"

namespace {

template <typename Map> void BM_Store(benchmark::State &state, const std::vector<unsigned long> &set)
{
	{
		Map warm;
		for (unsigned long k : set)
			warm[k] = nullptr;
	}
	for (auto _ : state) {
		Map m;
		auto start = std::chrono::steady_clock::now();
		for (unsigned long k : set)
			m[k] = (void *)((k << 1) | 1);
		benchmark::DoNotOptimize(m);
		auto end = std::chrono::steady_clock::now();
		state.SetIterationTime(std::chrono::duration<double>(end - start).count());
	}
	state.SetItemsProcessed((int64_t)(state.iterations() * set.size()));
}

template <typename Map> void BM_Load(benchmark::State &state, const std::vector<unsigned long> &set)
{
	Map m;
	for (unsigned long k : set)
		m[k] = (void *)((k << 1) | 1);
	const auto &order = keys::shuffled(set);
	for (auto _ : state) {
		for (unsigned long k : order)
			benchmark::DoNotOptimize(m.find(k)->second);
	}
	state.SetItemsProcessed((int64_t)(state.iterations() * order.size()));
}

using ordered = std::map<unsigned long, void *>;
using hashed = std::unordered_map<unsigned long, void *>;

void BM_MapStore(benchmark::State &state, const std::vector<unsigned long> &set)
{
	BM_Store<ordered>(state, set);
}
void BM_MapLoad(benchmark::State &state, const std::vector<unsigned long> &set)
{
	BM_Load<ordered>(state, set);
}
void BM_UnorderedMapStore(benchmark::State &state, const std::vector<unsigned long> &set)
{
	BM_Store<hashed>(state, set);
}
void BM_UnorderedMapLoad(benchmark::State &state, const std::vector<unsigned long> &set)
{
	BM_Load<hashed>(state, set);
}

BENCHMARK_CAPTURE(BM_MapStore, dense, keys::dense())->UseManualTime();
BENCHMARK_CAPTURE(BM_MapStore, strided, keys::strided())->UseManualTime();
BENCHMARK_CAPTURE(BM_MapStore, sparse, keys::sparse())->UseManualTime();
BENCHMARK_CAPTURE(BM_UnorderedMapStore, dense, keys::dense())->UseManualTime();
BENCHMARK_CAPTURE(BM_UnorderedMapStore, strided, keys::strided())->UseManualTime();
BENCHMARK_CAPTURE(BM_UnorderedMapStore, sparse, keys::sparse())->UseManualTime();
BENCHMARK_CAPTURE(BM_MapLoad, dense, keys::dense());
BENCHMARK_CAPTURE(BM_MapLoad, strided, keys::strided());
BENCHMARK_CAPTURE(BM_MapLoad, sparse, keys::sparse());
BENCHMARK_CAPTURE(BM_UnorderedMapLoad, dense, keys::dense());
BENCHMARK_CAPTURE(BM_UnorderedMapLoad, strided, keys::strided());
BENCHMARK_CAPTURE(BM_UnorderedMapLoad, sparse, keys::sparse());

} // namespace
