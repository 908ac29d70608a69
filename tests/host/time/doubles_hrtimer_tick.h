#pragma once

#include <vector>

#include <orvek/ktime.h>

namespace hrtick {
struct Program {
	ktime_t expires;
	bool force;
};
// The next mode check reports that the CPU may switch.
extern bool allow_switch;
// Unforced programmings to refuse with -ETIME.
extern int fail_unforced;
extern std::vector<Program> programs;
} // namespace hrtick
