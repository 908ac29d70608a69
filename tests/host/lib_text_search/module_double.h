#pragma once
#include <functional>
#include <string>
#include <vector>

struct module {
	int refs;
	bool going;
};

namespace testmod {
extern std::vector<std::string> requested;
extern std::function<void(const std::string &)> on_request;
}
