// Entry points of the profiling service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/profile.h>

// Empty until the profiling service is built.
extern "C" int profile_init(void)
{
	return 0;
}
