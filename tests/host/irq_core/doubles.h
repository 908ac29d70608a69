// Records of the interrupt-core host doubles.
#pragma once

#include <string>

namespace irqt {
// Chip calls and handler runs in order, space separated.
extern std::string log;
extern int bad_acks;
extern int wakeups;
} // namespace irqt
