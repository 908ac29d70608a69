// The host's compressors, run at test time: every sample is made by the
// real tool from bytes the test chose.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ref {
// Runs "command < input > output" through the shell and returns the
// output; fails the test when the command fails.
std::vector<uint8_t> run_tool(const std::string &command, const std::vector<uint8_t> &input);
} // namespace ref
