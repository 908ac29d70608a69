// Entry points of the credentials service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/cred.h>

// Empty until the credentials service is built.
extern "C" void cred_init(void)
{
}
