// Test controls for the hash table tests.
#pragma once

#include <cstddef>

namespace rt {
// While armed, allocations of at least min_size bytes fail (those that
// must not fail excepted).
void fail_allocs_from(size_t min_size);
void stop_failing();
} // namespace rt
