#pragma once
#include <atomic>
// Files closed through filp_close since the start.
extern std::atomic<long> closes;
