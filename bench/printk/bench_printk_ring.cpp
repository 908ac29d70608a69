// Reserve-and-commit rates of the kernel log ring on the host: 1 to 4
// writer threads storing 64-byte records into a 1 MiB ring that wraps
// many times. Prints records per second in total and per thread.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "kernel_names.h"

#include <orvek/string.h>

#include "../../kernel/printk/printk_ringbuffer.h"

namespace {

constexpr unsigned TEXT_BITS = 20, DESC_BITS = 15;
constexpr unsigned RECORD = 64;
constexpr unsigned PER_THREAD = 2000000;

double run(unsigned threads)
{
	std::vector<char> text(1UL << TEXT_BITS);
	std::vector<struct prb_desc> descs(1UL << DESC_BITS);
	std::vector<struct printk_info> infos(1UL << DESC_BITS);
	struct printk_ringbuffer rb;
	prb_init(&rb, text.data(), TEXT_BITS, descs.data(), DESC_BITS, infos.data());

	std::atomic<bool> go{false};
	std::atomic<unsigned long> failed{0};
	std::vector<std::thread> ts;
	for (unsigned t = 0; t < threads; t++)
		ts.emplace_back([&, t] {
			while (!go.load())
				;
			for (unsigned n = 0; n < PER_THREAD; n++) {
				struct prb_reserved_entry e;
				struct printk_record r;
				prb_rec_init_wr(&r, RECORD);
				if (!prb_reserve(&e, &rb, &r)) {
					failed++;
					continue;
				}
				memset(r.text_buf, 'a' + (int)t, RECORD);
				r.info->text_len = RECORD;
				r.info->caller_id = t;
				prb_final_commit(&e);
			}
		});
	auto start = std::chrono::steady_clock::now();
	go = true;
	for (auto &th : ts)
		th.join();
	double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	double rate = (double)threads * PER_THREAD / secs;
	printf("printk ring: %u writer(s): %.2f M records/s total, %.2f M/s per writer, %.1f ns per record, "
	       "%lu refused\n",
	       threads, rate / 1e6, rate / 1e6 / threads, 1e9 / (rate / threads), failed.load());
	return rate;
}

} // namespace

int main()
{
	for (unsigned threads = 1; threads <= 4; threads++)
		run(threads);
	return 0;
}
