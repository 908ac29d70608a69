#pragma once

#include <string>
#include <vector>

namespace atest {
// Order > 0 requests fail.
extern bool refuse_blocks;
// Pages the allocator still hands out; -1 for no limit.
extern long pages_left;
extern long live_pages;
// Messages of warn_alloc.
extern std::vector<std::string> warnings;
void setup();
void free_frames();
} // namespace atest
