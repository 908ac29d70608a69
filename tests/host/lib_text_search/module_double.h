#pragma once
#include <functional>
#include <string>
#include <vector>

// A module is any object; its references are the shared stand-in's.
struct module {
	char name[8];
};

namespace testmod {
extern std::vector<std::string> requested;
extern std::function<void(const std::string &)> on_request;
}
