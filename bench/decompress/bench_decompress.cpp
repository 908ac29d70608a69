// Decompression throughput of the kernel's own bzip2, LZMA and LZO
// decoders; bench_ref.cpp measures the Debian libraries on the same data.
// Figures are bytes of decompressed output per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_data.h"

#include "kernel_names.h"

#include <orvek/decompress/bunzip2.h>
#include <orvek/decompress/unlzma.h>
#include <orvek/lzo.h>

static void error(const char *)
{
}

static void finish(benchmark::State &state)
{
	state.SetBytesProcessed(int64_t(state.iterations()) * bench::original().size());
}

static void BM_bzip2_orvek(benchmark::State &state)
{
	std::vector<uint8_t> in = bench::bzip2_data();
	std::vector<uint8_t> out(bench::original().size());
	for (auto _ : state) {
		long pos;
		if (bunzip2(in.data(), in.size(), nullptr, nullptr, out.data(), &pos, error))
			state.SkipWithError("bunzip2 failed");
	}
	if (out != bench::original())
		state.SkipWithError("bunzip2 output differs");
	finish(state);
}
BENCHMARK(BM_bzip2_orvek)->Unit(benchmark::kMillisecond);

static void BM_lzma_orvek(benchmark::State &state)
{
	std::vector<uint8_t> in = bench::lzma_data();
	std::vector<uint8_t> out(bench::original().size());
	for (auto _ : state) {
		long pos;
		if (unlzma(in.data(), in.size(), nullptr, nullptr, out.data(), &pos, error))
			state.SkipWithError("unlzma failed");
	}
	if (out != bench::original())
		state.SkipWithError("unlzma output differs");
	finish(state);
}
BENCHMARK(BM_lzma_orvek)->Unit(benchmark::kMillisecond);

static void BM_lzo_orvek(benchmark::State &state)
{
	const auto &in = bench::lzo_data();
	std::vector<uint8_t> out(bench::original().size());
	for (auto _ : state) {
		size_t len = out.size();
		if (lzo1x_decompress_safe(in.data(), in.size(), out.data(), &len) != LZO_E_OK || len != out.size())
			state.SkipWithError("lzo1x_decompress_safe failed");
	}
	if (out != bench::original())
		state.SkipWithError("lzo output differs");
	finish(state);
}
BENCHMARK(BM_lzo_orvek)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
