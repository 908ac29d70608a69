// Test-only controls of the netlink stand-ins (socket buffer, trace hook).
#pragma once

#include <string>
#include <vector>

namespace nltest {
// Messages passed to the extended-ack trace hook since the last clear.
std::vector<std::string> traced();
void clear_traced();
} // namespace nltest
