// Controls of this test's doubles of the user-copy primitives: a simulated
// user address space.
#pragma once

#include <cstddef>

namespace uaccess_double {
// The only readable and writable user memory is [base, base + len);
// bytes from fault_at on (within it) fault as if unmapped. nullptr: none.
void user_map(const void *base, size_t len, const void *fault_at = nullptr);
void user_unmap();
// Calls of the raw copy primitives since the last user_map.
unsigned long raw_copy_calls();
} // namespace uaccess_double
