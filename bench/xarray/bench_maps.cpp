// std::map and std::unordered_map on the same index sets, for comparison.
#include <benchmark/benchmark.h>

#include <map>
#include <unordered_map>

#include "keys.h"

namespace {

template <typename Map> void BM_Store(benchmark::State &state, const std::vector<unsigned long> &set)
{
	for (auto _ : state) {
		Map m;
		for (unsigned long k : set)
			m[k] = (void *)((k << 1) | 1);
		benchmark::DoNotOptimize(m);
		state.PauseTiming();
		m.clear();
		state.ResumeTiming();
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

BENCHMARK_CAPTURE(BM_MapStore, dense, keys::dense());
BENCHMARK_CAPTURE(BM_MapStore, strided, keys::strided());
BENCHMARK_CAPTURE(BM_MapStore, sparse, keys::sparse());
BENCHMARK_CAPTURE(BM_UnorderedMapStore, dense, keys::dense());
BENCHMARK_CAPTURE(BM_UnorderedMapStore, strided, keys::strided());
BENCHMARK_CAPTURE(BM_UnorderedMapStore, sparse, keys::sparse());
BENCHMARK_CAPTURE(BM_MapLoad, dense, keys::dense());
BENCHMARK_CAPTURE(BM_MapLoad, strided, keys::strided());
BENCHMARK_CAPTURE(BM_MapLoad, sparse, keys::sparse());
BENCHMARK_CAPTURE(BM_UnorderedMapLoad, dense, keys::dense());
BENCHMARK_CAPTURE(BM_UnorderedMapLoad, strided, keys::strided());
BENCHMARK_CAPTURE(BM_UnorderedMapLoad, sparse, keys::sparse());

} // namespace
