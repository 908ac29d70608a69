// Throughput of the initramfs unpacker over a large generated archive,
// plain and gzip-compressed, into a VFS stand-in that only counts. Figures
// are archive bytes (uncompressed) per second.
#include <benchmark/benchmark.h>

#include <string>
#include <zlib.h>

#include "../../tests/host/start_initramfs/cpio.h"

#include "kernel_names.h"

#include <orvek/initrd.h>

extern unsigned long long bench_bytes_written;

namespace {

const std::string &plain()
{
	static std::string a = [] {
		std::vector<cpio::entry> entries;
		entries.push_back({"d", 040755, ""});
		for (int i = 0; i < 2000; i++) {
			std::string data(32768, '\0');
			for (size_t j = 0; j < data.size(); j++)
				data[j] = (char)((i * 31 + j * 7) & 0x3f);
			entries.push_back({"d/f" + std::to_string(i), 0100644, data, (unsigned long)i + 2});
		}
		return cpio::archive(entries);
	}();
	return a;
}

const std::string &gzipped()
{
	static std::string g = cpio::gzip(plain());
	return g;
}

void run(benchmark::State &state, const std::string &input)
{
	std::string buf = input;
	for (auto _ : state) {
		bench_bytes_written = 0;
		char *err = unpack_to_rootfs(buf.data(), buf.size());
		if (err)
			state.SkipWithError(err);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * plain().size());
	state.counters["file_bytes"] = (double)bench_bytes_written;
}

void BM_unpack_plain(benchmark::State &state)
{
	run(state, plain());
}
BENCHMARK(BM_unpack_plain)->Unit(benchmark::kMillisecond);

void BM_unpack_gzip(benchmark::State &state)
{
	run(state, gzipped());
}
BENCHMARK(BM_unpack_gzip)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
