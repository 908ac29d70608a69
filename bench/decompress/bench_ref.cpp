// The reference decoders (libbz2, liblzma, liblzo2) and the sample data.
// No kernel header here: these are the host libraries' own names.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <lzma.h>
#include <lzo/lzo1x.h>

#include <random>
#include <stdexcept>
#include <string>

#include "bench_data.h"

namespace bench {

const std::vector<uint8_t> &original()
{
	static const std::vector<uint8_t> data = [] {
		static const char *words[] = {"the ", "kernel ", "maps ", "a ", "page ", "of ", "memory ", "into ",
					      "every ", "address ", "space\n", "while ", "zero ", "runs ", "repeat ",
					      "initramfs ", "cpio ", "archive "};
		std::mt19937 rng(42);
		std::vector<uint8_t> v;
		const size_t n = 4 << 20;
		while (v.size() < n) {
			unsigned k = rng() % 16;
			if (k == 0) {
				v.insert(v.end(), rng() % 2000, 0);
			} else if (k == 1 && v.size() > 100000) {
				size_t from = v.size() - 1 - rng() % 100000;
				size_t len = 20 + rng() % 500;
				for (size_t i = 0; i < len; i++)
					v.push_back(v[from + i]);
			} else if (k == 2) {
				for (int i = rng() % 64; i; i--)
					v.push_back(rng());
			} else {
				const char *w = words[rng() % (sizeof(words) / sizeof(words[0]))];
				v.insert(v.end(), w, w + std::char_traits<char>::length(w));
			}
		}
		v.resize(n);
		return v;
	}();
	return data;
}

const std::vector<uint8_t> &bzip2_data()
{
	static const std::vector<uint8_t> data = [] {
		const auto &in = original();
		std::vector<uint8_t> out(in.size() + in.size() / 100 + 600);
		unsigned len = out.size();
		if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &len,
					     const_cast<char *>(reinterpret_cast<const char *>(in.data())), in.size(), 9,
					     0, 0) != BZ_OK)
			throw std::runtime_error("bzip2");
		out.resize(len);
		return out;
	}();
	return data;
}

const std::vector<uint8_t> &lzma_data()
{
	static const std::vector<uint8_t> data = [] {
		const auto &in = original();
		lzma_options_lzma opt;
		lzma_lzma_preset(&opt, 6);
		lzma_stream s = LZMA_STREAM_INIT;
		if (lzma_alone_encoder(&s, &opt) != LZMA_OK)
			throw std::runtime_error("lzma");
		std::vector<uint8_t> out(in.size() + 4096);
		s.next_in = in.data();
		s.avail_in = in.size();
		s.next_out = out.data();
		s.avail_out = out.size();
		if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END)
			throw std::runtime_error("lzma");
		out.resize(s.total_out);
		lzma_end(&s);
		return out;
	}();
	return data;
}

const std::vector<uint8_t> &lzo_data()
{
	static const std::vector<uint8_t> data = [] {
		const auto &in = original();
		if (lzo_init() != LZO_E_OK)
			throw std::runtime_error("lzo");
		std::vector<uint8_t> out(in.size() + in.size() / 16 + 64 + 3);
		std::vector<uint8_t> wrk(LZO1X_1_MEM_COMPRESS);
		lzo_uint len = out.size();
		if (lzo1x_1_compress(in.data(), in.size(), out.data(), &len, wrk.data()) != LZO_E_OK)
			throw std::runtime_error("lzo");
		out.resize(len);
		return out;
	}();
	return data;
}

} // namespace bench

static void finish(benchmark::State &state)
{
	state.SetBytesProcessed(int64_t(state.iterations()) * bench::original().size());
}

static void BM_bzip2_libbz2(benchmark::State &state)
{
	const auto &in = bench::bzip2_data();
	std::vector<char> out(bench::original().size());
	for (auto _ : state) {
		unsigned len = out.size();
		if (BZ2_bzBuffToBuffDecompress(out.data(), &len, const_cast<char *>(reinterpret_cast<const char *>(in.data())),
					       in.size(), 0, 0) != BZ_OK ||
		    len != out.size())
			state.SkipWithError("libbz2 failed");
	}
	finish(state);
}
BENCHMARK(BM_bzip2_libbz2)->Unit(benchmark::kMillisecond);

static void BM_lzma_liblzma(benchmark::State &state)
{
	const auto &in = bench::lzma_data();
	std::vector<uint8_t> out(bench::original().size());
	for (auto _ : state) {
		lzma_stream s = LZMA_STREAM_INIT;
		if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK)
			state.SkipWithError("liblzma failed");
		s.next_in = in.data();
		s.avail_in = in.size();
		s.next_out = out.data();
		s.avail_out = out.size();
		if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END || s.total_out != out.size())
			state.SkipWithError("liblzma failed");
		lzma_end(&s);
	}
	finish(state);
}
BENCHMARK(BM_lzma_liblzma)->Unit(benchmark::kMillisecond);

static void BM_lzo_liblzo2(benchmark::State &state)
{
	const auto &in = bench::lzo_data();
	std::vector<uint8_t> out(bench::original().size());
	for (auto _ : state) {
		lzo_uint len = out.size();
		if (lzo1x_decompress_safe(in.data(), in.size(), out.data(), &len, nullptr) != LZO_E_OK ||
		    len != out.size())
			state.SkipWithError("liblzo2 failed");
	}
	finish(state);
}
BENCHMARK(BM_lzo_liblzo2)->Unit(benchmark::kMillisecond);
