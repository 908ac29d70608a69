// XArray store and load rates on dense and sparse indices (one store or
// load per index through the normal interface, with the host stand-in's
// lock and RCU), beside std::map and std::unordered_map (bench_maps.cpp).
#include <benchmark/benchmark.h>

#include <chrono>

#include "keys.h"
#include "kernel_names.h"

#include <orvek/radix-tree.h>
#include <orvek/xarray.h>

namespace {

// The node cache exists once, as at boot.
const bool node_cache = [] {
	radix_tree_init();
	return true;
}();

void build(struct xarray *xa, const std::vector<unsigned long> &set)
{
	xa_init(xa);
	for (unsigned long k : set)
		xa_store(xa, k, xa_mk_value(k & LONG_MAX), GFP_KERNEL);
}

void BM_XArrayStore(benchmark::State &state, const std::vector<unsigned long> &set)
{
	struct xarray xa;

	(void)node_cache;
	// One untimed round first: the host heap's first touch of fresh
	// pages (page faults) would otherwise dominate the figure.
	build(&xa, set);
	xa_destroy(&xa);
	rcu_barrier();
	for (auto _ : state) {
		auto start = std::chrono::steady_clock::now();
		build(&xa, set);
		auto end = std::chrono::steady_clock::now();
		state.SetIterationTime(std::chrono::duration<double>(end - start).count());
		xa_destroy(&xa);
		rcu_barrier();
	}
	state.SetItemsProcessed((int64_t)(state.iterations() * set.size()));
}

void BM_XArrayLoad(benchmark::State &state, const std::vector<unsigned long> &set)
{
	struct xarray xa;
	xa_init(&xa);
	for (unsigned long k : set)
		xa_store(&xa, k, xa_mk_value(k & LONG_MAX), GFP_KERNEL);
	const auto &order = keys::shuffled(set);
	for (auto _ : state) {
		for (unsigned long k : order)
			benchmark::DoNotOptimize(xa_load(&xa, k));
	}
	state.SetItemsProcessed((int64_t)(state.iterations() * order.size()));
	xa_destroy(&xa);
	rcu_barrier();
}

// The walk alone: the advanced interface, one read-side section per 64
// loads (the stand-in's read lock is a full fence on the host).
void BM_XArrayLoadBatched(benchmark::State &state, const std::vector<unsigned long> &set)
{
	struct xarray xa;
	xa_init(&xa);
	for (unsigned long k : set)
		xa_store(&xa, k, xa_mk_value(k & LONG_MAX), GFP_KERNEL);
	const auto &order = keys::shuffled(set);
	for (auto _ : state) {
		XA_STATE(xas, &xa, 0);
		for (size_t i = 0; i < order.size(); i += 64) {
			rcu_read_lock();
			for (size_t j = i; j < i + 64 && j < order.size(); j++) {
				xas_set(&xas, order[j]);
				benchmark::DoNotOptimize(xas_load(&xas));
			}
			rcu_read_unlock();
		}
	}
	state.SetItemsProcessed((int64_t)(state.iterations() * order.size()));
	xa_destroy(&xa);
	rcu_barrier();
}

// A walk in index order with the advanced interface under one read lock.
void BM_XArrayIterate(benchmark::State &state, const std::vector<unsigned long> &set)
{
	struct xarray xa;
	xa_init(&xa);
	for (unsigned long k : set)
		xa_store(&xa, k, xa_mk_value(k & LONG_MAX), GFP_KERNEL);
	for (auto _ : state) {
		XA_STATE(xas, &xa, 0);
		void *entry;
		rcu_read_lock();
		xas_for_each(&xas, entry, ULONG_MAX) benchmark::DoNotOptimize(entry);
		rcu_read_unlock();
	}
	state.SetItemsProcessed((int64_t)(state.iterations() * set.size()));
	xa_destroy(&xa);
	rcu_barrier();
}

BENCHMARK_CAPTURE(BM_XArrayStore, dense, keys::dense())->UseManualTime();
BENCHMARK_CAPTURE(BM_XArrayStore, strided, keys::strided())->UseManualTime();
BENCHMARK_CAPTURE(BM_XArrayStore, sparse, keys::sparse())->UseManualTime();
BENCHMARK_CAPTURE(BM_XArrayLoad, dense, keys::dense());
BENCHMARK_CAPTURE(BM_XArrayLoad, strided, keys::strided());
BENCHMARK_CAPTURE(BM_XArrayLoad, sparse, keys::sparse());
BENCHMARK_CAPTURE(BM_XArrayLoadBatched, dense, keys::dense());
BENCHMARK_CAPTURE(BM_XArrayLoadBatched, strided, keys::strided());
BENCHMARK_CAPTURE(BM_XArrayLoadBatched, sparse, keys::sparse());
BENCHMARK_CAPTURE(BM_XArrayIterate, dense, keys::dense());
BENCHMARK_CAPTURE(BM_XArrayIterate, strided, keys::strided());
BENCHMARK_CAPTURE(BM_XArrayIterate, sparse, keys::sparse());

} // namespace

BENCHMARK_MAIN();
