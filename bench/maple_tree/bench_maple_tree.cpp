// Lookup, store and free-range-search rates of a maple tree shaped like a
// process address space (a few thousand mappings with gaps between them),
// beside std::map used as an interval map on the same ranges.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "kernel_names.h"

#include <orvek/gfp.h>
#include <orvek/maple_tree.h>

namespace {

constexpr unsigned long kPage = 4096;

struct range {
	unsigned long start, end; // [start, end)
};

// Mappings from 4 MiB up: mostly small (a few pages), some large, with
// gaps of a few pages to a few megabytes; plus a stack near the top.
std::vector<range> address_space(unsigned int n, uint64_t seed)
{
	std::mt19937_64 rng(seed);
	std::vector<range> out;
	unsigned long at = 0x400000;

	for (unsigned int i = 0; i < n; i++) {
		unsigned long pages = (rng() % 10 < 8) ? 1 + rng() % 16 : 16 + rng() % 2048;
		unsigned long gap = (rng() % 10 < 7) ? rng() % 4 : rng() % 1024;

		at += gap * kPage;
		out.push_back({at, at + pages * kPage});
		at += pages * kPage;
	}
	out.push_back({0x7ffffffde000UL, 0x7ffffffff000UL});
	return out;
}

void *vma_of(unsigned int i)
{
	// Stand-ins for memory-area pointers: aligned, never internal entries.
	return (void *)(0x10000UL + 64UL * i);
}

using interval_map = std::map<unsigned long, std::pair<unsigned long, void *>>; // start -> (end, vma)

void *map_find(const interval_map &m, unsigned long addr)
{
	auto it = m.upper_bound(addr);
	if (it == m.begin())
		return nullptr;
	--it;
	return addr < it->second.first ? it->second.second : nullptr;
}

// The lowest / highest free range of len bytes inside [low, high): walks
// over the mappings, as an interval map without gap summaries must.
unsigned long map_gap_fwd(const interval_map &m, unsigned long low, unsigned long high, unsigned long len)
{
	unsigned long start = low;
	auto it = m.upper_bound(low);

	if (it != m.begin() && std::prev(it)->second.first > low)
		start = std::prev(it)->second.first;
	for (; it != m.end() && it->first < high; ++it) {
		if (it->first >= start && it->first - start >= len)
			return start;
		if (it->second.first > start)
			start = it->second.first;
	}
	return high - start >= len ? start : 0;
}

unsigned long map_gap_rev(const interval_map &m, unsigned long low, unsigned long high, unsigned long len)
{
	unsigned long end = high;
	auto it = m.lower_bound(high);

	while (it != m.begin()) {
		--it;
		unsigned long gap_start = it->second.first > low ? it->second.first : low;
		if (gap_start < end && end - gap_start >= len)
			return end - len;
		if (it->first < end)
			end = it->first;
		if (end <= low)
			return 0;
	}
	return end - low >= len ? end - len : 0;
}

struct fixture {
	std::vector<range> ranges;
	struct maple_tree mt;
	interval_map map;
	std::vector<unsigned long> probes;
	std::vector<unsigned int> gaps;	   // mappings followed by a free page
	std::vector<unsigned int> touching; // mappings followed by another
	unsigned long dense_end;

	fixture(unsigned int n, unsigned int flags)
	{
		ranges = address_space(n, 42);
		mt_init_flags(&mt, flags);
		for (unsigned int i = 0; i < ranges.size(); i++) {
			mtree_store_range(&mt, ranges[i].start, ranges[i].end - 1, vma_of(i), GFP_KERNEL);
			map[ranges[i].start] = {ranges[i].end, vma_of(i)};
		}
		for (unsigned int i = 0; i + 1 < ranges.size(); i++)
			(ranges[i + 1].start > ranges[i].end ? gaps : touching).push_back(i);
		dense_end = ranges[ranges.size() - 2].end;
		std::mt19937_64 rng(7);
		for (int i = 0; i < 4096; i++) {
			const range &r = ranges[rng() % ranges.size()];
			// Nine in ten probes hit a mapping, like page faults.
			probes.push_back(rng() % 10 ? r.start + rng() % (r.end - r.start) : r.start - 1 - rng() % kPage);
		}
	}
	~fixture()
	{
		mtree_destroy(&mt);
		rcu_barrier();
	}
};

// Address-space trees are allocation-range trees in RCU mode. In RCU mode
// every replaced node goes through call_rcu, which on the host is a queue
// to a thread; the store rates are also given outside RCU mode, where
// they show the tree's own work.
fixture &shared(unsigned int n, bool rcu = true)
{
	static std::map<std::pair<unsigned int, bool>, fixture *> all;
	auto &f = all[{n, rcu}];
	if (!f)
		f = new fixture(n, MT_FLAGS_ALLOC_RANGE | (rcu ? MT_FLAGS_USE_RCU : 0));
	return *f;
}

void BM_MapleLookup(benchmark::State &state)
{
	fixture &f = shared(state.range(0));
	size_t i = 0;

	for (auto _ : state) {
		benchmark::DoNotOptimize(mtree_load(&f.mt, f.probes[i++ & 4095]));
	}
	state.SetItemsProcessed(state.iterations());
}

void BM_MapLookup(benchmark::State &state)
{
	fixture &f = shared(state.range(0));
	size_t i = 0;

	for (auto _ : state) {
		benchmark::DoNotOptimize(map_find(f.map, f.probes[i++ & 4095]));
	}
	state.SetItemsProcessed(state.iterations());
}

// A map of one page in a gap after a mapping, and its unmap.
void BM_MapleMapUnmap(benchmark::State &state)
{
	fixture &f = shared(state.range(0), state.range(1));
	size_t i = 0;

	for (auto _ : state) {
		const range &r = f.ranges[f.gaps[(i++ * 7919) % f.gaps.size()]];

		mtree_store_range(&f.mt, r.end, r.end + kPage - 1, vma_of(1), GFP_KERNEL);
		mtree_store_range(&f.mt, r.end, r.end + kPage - 1, nullptr, GFP_KERNEL);
	}
	state.SetItemsProcessed(state.iterations() * 2);
}

void BM_MapMapUnmap(benchmark::State &state)
{
	fixture &f = shared(state.range(0));
	size_t i = 0;

	for (auto _ : state) {
		const range &r = f.ranges[f.gaps[(i++ * 7919) % f.gaps.size()]];

		f.map[r.end] = {r.end + kPage, vma_of(1)};
		f.map.erase(r.end);
	}
	state.SetItemsProcessed(state.iterations() * 2);
}

// A mapping's area replaced by another over exactly the same range.
void BM_MapleReplace(benchmark::State &state)
{
	fixture &f = shared(state.range(0), state.range(1));
	size_t i = 0;

	for (auto _ : state) {
		unsigned int k = (i++ * 7919) % (f.ranges.size() - 1);
		const range &r = f.ranges[k];

		mtree_store_range(&f.mt, r.start, r.end - 1, vma_of(k + (i & 1)), GFP_KERNEL);
	}
	state.SetItemsProcessed(state.iterations());
}

void BM_MapReplace(benchmark::State &state)
{
	fixture &f = shared(state.range(0));
	size_t i = 0;

	for (auto _ : state) {
		unsigned int k = (i++ * 7919) % (f.ranges.size() - 1);
		const range &r = f.ranges[k];

		f.map[r.start] = {r.end, vma_of(k + (i & 1))};
	}
	state.SetItemsProcessed(state.iterations());
}

// Free-range searches over the dense part of the address space, for one
// to 1024 pages, upwards (bottom-up layout) and downwards (top-down).
const unsigned long kSizes[] = {kPage, 16 * kPage, 256 * kPage, 1024 * kPage};

template <bool rev>
void BM_MapleGap(benchmark::State &state)
{
	fixture &f = shared(state.range(0));
	size_t i = 0;

	for (auto _ : state) {
		MA_STATE(mas, &f.mt, 0, 0);
		unsigned long len = kSizes[i++ & 3];

		mtree_lock(&f.mt);
		if (rev)
			benchmark::DoNotOptimize(mas_empty_area_rev(&mas, 0x400000, f.dense_end - 1, len));
		else
			benchmark::DoNotOptimize(mas_empty_area(&mas, 0x400000, f.dense_end - 1, len));
		mtree_unlock(&f.mt);
	}
	state.SetItemsProcessed(state.iterations());
}

template <bool rev>
void BM_MapGap(benchmark::State &state)
{
	fixture &f = shared(state.range(0));
	size_t i = 0;

	for (auto _ : state) {
		unsigned long len = kSizes[i++ & 3];

		if (rev)
			benchmark::DoNotOptimize(map_gap_rev(f.map, 0x400000, f.dense_end, len));
		else
			benchmark::DoNotOptimize(map_gap_fwd(f.map, 0x400000, f.dense_end, len));
	}
	state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MapleLookup)->Arg(1000)->Arg(5000);
BENCHMARK(BM_MapLookup)->Arg(1000)->Arg(5000);
BENCHMARK(BM_MapleMapUnmap)->ArgNames({"ranges", "rcu"})->ArgsProduct({{1000, 5000}, {0, 1}});
BENCHMARK(BM_MapMapUnmap)->Arg(1000)->Arg(5000);
BENCHMARK(BM_MapleReplace)->ArgNames({"ranges", "rcu"})->ArgsProduct({{1000, 5000}, {0, 1}});
BENCHMARK(BM_MapReplace)->Arg(1000)->Arg(5000);
BENCHMARK_TEMPLATE(BM_MapleGap, false)->Arg(1000)->Arg(5000);
BENCHMARK_TEMPLATE(BM_MapGap, false)->Arg(1000)->Arg(5000);
BENCHMARK_TEMPLATE(BM_MapleGap, true)->Arg(1000)->Arg(5000);
BENCHMARK_TEMPLATE(BM_MapGap, true)->Arg(1000)->Arg(5000);

} // namespace

int main(int argc, char **argv)
{
	maple_tree_init();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
