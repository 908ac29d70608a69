// Entry points of the network namespaces service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/net_namespace.h>

// Empty until the network namespaces service is built.
extern "C" void net_ns_init(void)
{
}
