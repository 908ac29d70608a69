#include <cstddef>
#include <deque>
#include <mutex>
#include <random>

#include "random_double.h"

namespace {
std::mutex lock;
std::deque<uint8_t> script;
std::mt19937 rng(12345);
} // namespace

void host::random_script(std::vector<uint8_t> bytes)
{
	std::lock_guard<std::mutex> g(lock);
	script.assign(bytes.begin(), bytes.end());
}

extern "C" void get_random_bytes(void *buf, size_t len)
{
	std::lock_guard<std::mutex> g(lock);
	auto *p = static_cast<uint8_t *>(buf);
	for (size_t i = 0; i < len; i++) {
		if (!script.empty()) {
			p[i] = script.front();
			script.pop_front();
		} else {
			p[i] = static_cast<uint8_t>(rng());
		}
	}
}
