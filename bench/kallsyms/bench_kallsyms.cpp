// Symbol lookups per second on a generated table of 100000 symbols: by
// address (binary search plus the skip from a marker and one expansion)
// and by name (binary search over the sorted index, one expansion a step).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "table_view.h"
#include "kernel_names.h"

#include <orvek/kallsyms.h>

namespace {

constexpr uint64_t kBase = 0xffffffff81000000ULL;
constexpr size_t kSyms = 100000;

struct Table {
	std::vector<kallsyms_gen::Sym> syms;
	kallsyms_gen::Table gen;
	kallsyms_table t;

	Table()
	{
		const char *words[] = {"page", "alloc", "free", "lock", "init", "task", "sched", "irq", "cpu",
				       "rcu", "work", "timer", "map", "node", "zone", "slab", "cache"};
		std::mt19937 rng(1);
		for (size_t i = 0; i < kSyms; i++) {
			std::string n = "T";
			for (int w = 0; w < 3; w++)
				n += std::string(w ? "_" : "") + words[rng() % 17];
			n += "_" + std::to_string(i);
			syms.push_back({kBase + 64 * i, n});
		}
		gen = kallsyms_gen::build(syms, kBase);
		t = view_of(gen, kSyms, kBase + 64 * kSyms);
	}
};

Table &table()
{
	static Table t;
	return t;
}

void BM_LookupByAddress(benchmark::State &state)
{
	Table &tb = table();
	std::mt19937 rng(2);
	char name[KSYM_NAME_LEN];
	for (auto _ : state) {
		unsigned long addr = kBase + rng() % (64 * kSyms), size, off;
		u32 pos = kallsyms_get_symbol_pos(&tb.t, addr, &size, &off);
		kallsyms_expand_symbol(&tb.t, kallsyms_get_symbol_offset(&tb.t, pos), name, sizeof(name));
		benchmark::DoNotOptimize(name);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupByAddress);

void BM_LookupByName(benchmark::State &state)
{
	Table &tb = table();
	std::mt19937 rng(3);
	for (auto _ : state) {
		const std::string &n = tb.syms[rng() % kSyms].text;
		u32 start;
		benchmark::DoNotOptimize(kallsyms_lookup_names_in(&tb.t, n.c_str() + 1, &start, nullptr));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupByName);

} // namespace

BENCHMARK_MAIN();
