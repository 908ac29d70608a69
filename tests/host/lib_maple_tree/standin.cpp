// Stand-ins only these tests need: the fatal stop (a consistency check that
// fires aborts the test binary) and a one-time creation of the node cache.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "kernel_names.h"

#include <orvek/maple_tree.h>
#include <orvek/panic.h>

// Weak: a stand-in the shared support may provide later takes precedence.
extern "C" __attribute__((weak)) void panic(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	::vfprintf(stderr, fmt, ap);
	va_end(ap);
	::abort();
}

namespace {
class maple_env : public ::testing::Environment {
public:
	void SetUp() override { maple_tree_init(); }
};
const auto *env = ::testing::AddGlobalTestEnvironment(new maple_env);
} // namespace
