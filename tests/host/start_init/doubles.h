// Controls of the test doubles in doubles.cpp.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dbl {
extern unsigned long taint;
extern bool is_capable;
extern bool slab_up;
// Block devices by name and number.
extern std::vector<std::pair<std::string, unsigned>> devices;
// Recorded VFS and block calls, in order.
extern std::vector<std::string> calls;
// What init_mount returns, and the mount data it saw.
extern int mount_result;
extern std::string mount_data;
extern bool mount_data_terminated;
void reset();
} // namespace dbl

namespace dbl {
// Free ranges of the boot allocator, handed out in order.
extern std::vector<std::pair<unsigned long long, unsigned long long>> free_ranges;
extern std::vector<std::pair<unsigned long long, unsigned long long>> reserved;
}
