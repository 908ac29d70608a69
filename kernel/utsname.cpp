// Entry points of the UTS namespaces service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/utsname.h>

// Empty until the UTS namespaces service is built.
extern "C" void uts_ns_init(void)
{
}
