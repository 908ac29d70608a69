// Controls of this test's stand-ins for the services the user-copy and
// allocating helpers call: a simulated user address space, the
// allocator's caller-tracking allocation and its read-only-data test.
#pragma once

#include <cstddef>

namespace standin {
// The only readable and writable user memory is [base, base + len);
// bytes from fault_at on (within it) fault as if unmapped. nullptr: none.
void user_map(const void *base, size_t len, const void *fault_at = nullptr);
void user_unmap();
// Calls of the raw copy primitives since the last user_map.
unsigned long raw_copy_calls();
// Strings inside [base, base + len) count as read-only kernel data.
void rodata(const void *base, size_t len);
// Size of the last caller-tracking allocation.
size_t last_tracked_size();
} // namespace standin
