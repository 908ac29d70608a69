#pragma once

#include <string>
#include <vector>

namespace kotest {
bool dir_exists(const std::string &path);
void reset_dirs();
} // namespace kotest
