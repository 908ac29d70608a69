// vsnprintf throughput on a typical log line with "%pI4", "%pM" and
// "%*pbl", beside the host C library's snprintf on the same text with the
// address, MAC and CPU list spelled out by the caller.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "host_line.h"
#include "kernel_names.h"

#include <orvek/sprintf.h>

namespace {

const uint8_t ip[4] = {192, 168, 10, 42};
const uint8_t mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
const unsigned long cpus[1] = {0xf | (1UL << 8) | (0x3UL << 12)};

void BM_KernelVsnprintf(benchmark::State &state)
{
	char buf[256];
	size_t bytes = 0;
	for (auto _ : state) {
		int n = snprintf(buf, sizeof(buf), "eth0: link up, addr %pI4 hw %pM cpus %*pbl speed %u Mb/s\n",
				 ip, mac, 16, cpus, 10000u);
		benchmark::DoNotOptimize(buf);
		bytes += (size_t)n;
	}
	state.SetBytesProcessed((int64_t)bytes);
	state.SetLabel(buf);
}
BENCHMARK(BM_KernelVsnprintf);

void BM_HostSnprintf(benchmark::State &state)
{
	char buf[256];
	size_t bytes = 0;
	for (auto _ : state) {
		int n = host_log_line(buf, sizeof(buf), ip, mac, "0-3,8,12-13", 10000u);
		benchmark::DoNotOptimize(buf);
		bytes += (size_t)n;
	}
	state.SetBytesProcessed((int64_t)bytes);
	state.SetLabel(buf);
}
BENCHMARK(BM_HostSnprintf);

} // namespace

BENCHMARK_MAIN();
