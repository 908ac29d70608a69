// Entry points of the integrity measurement service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/integrity.h>

// Empty until the integrity measurement service is built.
extern "C" void integrity_load_keys(void)
{
}
