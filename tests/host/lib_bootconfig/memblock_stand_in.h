#pragma once

#include <cstddef>

namespace host_memblock {
// Blocks handed out and not yet freed.
size_t live_blocks();
// Frees that went through the late (after boot allocator) path.
extern size_t late_frees;
} // namespace host_memblock
