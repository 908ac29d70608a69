// Module loading for the text search test: request_module records the name
// and may register an algorithm the way a loaded module would.
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "module_double.h"

namespace testmod {
std::vector<std::string> requested;
std::function<void(const std::string &)> on_request;
}

extern "C" int request_module(const char *fmt, ...)
{
	char buf[128];
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	testmod::requested.push_back(buf);
	if (testmod::on_request)
		testmod::on_request(buf);
	return 0;
}
